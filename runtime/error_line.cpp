#include "runtime/error_line.h"

#include <string_view>

namespace runtime {
namespace {

char* PutText(char* out, std::string_view text) noexcept {
  for (const char c : text) {
    *out++ = c;
  }
  return out;
}

char* PutDecimal3(char* out, unsigned value) noexcept {
  *out++ = static_cast<char>('0' + value / 100);
  *out++ = static_cast<char>('0' + value / 10 % 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

char* PutHex4(char* out, unsigned value) noexcept {
  constexpr std::string_view Digits = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) {
    *out++ = Digits[(value >> shift) & 0xFU];
  }
  return out;
}

}  // namespace

ErrorLine FormatErrorLine(const RunError& error) noexcept {
  ErrorLine line{};
  char* out = PutText(line.data(), "Runtime error ");
  out = PutDecimal3(out, error.Code());
  out = PutText(out, " at ");
  out = PutHex4(out, error.Where().point);
  out = PutText(out, ":");
  out = PutHex4(out, error.Where().record);
  PutText(out, ".\r\n");
  return line;
}

}  // namespace runtime
