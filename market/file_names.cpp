#include "market/file_names.h"

namespace market {

std::string PathIn(const std::string& directory, std::string_view name) {
  if (directory.empty() || directory == ".") {
    return std::string(name);
  }
  return directory + (directory.back() == '/' ? "" : "/") + std::string(name);
}

std::string Printable(std::string_view name) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      text += "\\x";
      text += Hex[byte >> 4];
      text += Hex[byte & 0xF];
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace market
