#include "market/file_names.h"

#include "runtime/ascii.h"

namespace market {

std::string PathIn(const std::string& directory, std::string_view name) {
  if (directory.empty() || directory == ".") {
    return std::string(name);
  }
  return directory + (directory.back() == '/' ? "" : "/") + std::string(name);
}

std::string Printable(std::string_view name) {
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char hex[4] = {'\\', 'x'};
      runtime::WriteHex(byte, 2, hex + 2);
      text.append(hex, sizeof hex);
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace market
