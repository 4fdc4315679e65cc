/*
 * Builds data file paths in either system's style and makes names fit to show, working on the text
 * alone.
 */
#include "market/file_names.h"

#include <algorithm>

#include "runtime/ascii.h"

namespace market {

namespace {

bool EndsWithSeparatorOrDrive(const std::string& path, PathStyle style) {
  // The path must not be empty, as back() requires; PathIn returns early for an empty directory.
  const char last = path.back();
  if (style == PathStyle::Posix) {
    return last == '/';
  }
  // "D:" gets no backslash, since "D:\" would mean the drive's root.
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
  std::string text;
  for (const char c : name) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without this cast.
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
