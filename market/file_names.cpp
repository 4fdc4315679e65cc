#include "market/file_names.h"

#include <algorithm>

namespace market {

namespace {

bool EndsWithSeparatorOrDrive(const std::string& path, PathStyle style) {
  const char last = path.back();
  if (style == PathStyle::Posix) {
    return last == '/';
  }
  return last == '\\' || (path.size() == 2 && last == ':');
}

}  // namespace

std::string NativePath(std::string path, PathStyle style) {
  if (style == PathStyle::Windows) {
    std::replace(path.begin(), path.end(), '/', '\\');
  }
  return path;
}

std::string PathIn(const std::string& directory, std::string_view name, PathStyle style) {
  if (directory.empty() || directory == ".") {
    return std::string(name);
  }
  std::string path = NativePath(directory, style);
  if (!EndsWithSeparatorOrDrive(path, style)) {
    path += style == PathStyle::Windows ? '\\' : '/';
  }
  return path += name;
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
