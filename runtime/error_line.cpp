
/*
 * Builds the error line in place, each helper writing at out and returning the position where the
 * next piece starts.
 */
#include "runtime/error_line.h"

#include <string_view>

#include "runtime/ascii.h"

namespace runtime {
namespace {

char* PutText(char* out, std::string_view text) noexcept {
  for (const char c : text) {
    *out++ = c;
  }
  return out;
}

// Pads with zeros: 5 gives 005. The value must stay below 1000 for the first character to be a
// digit.
char* PutDecimal3(char* out, unsigned value) noexcept {
  *out++ = static_cast<char>('0' + value / 100);
  *out++ = static_cast<char>('0' + value / 10 % 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

}  // namespace

ErrorLine FormatErrorLine(const RunError& error) noexcept {
  ErrorLine line{};
  char* out = PutText(line.data(), "Runtime error ");
  out = PutDecimal3(out, error.Code());
  out = PutText(out, " at ");
  out = WriteHex(error.Where().point, 4, out);
  out = PutText(out, ":");
  out = WriteHex(error.Where().record, 4, out);
  // Fills the last 3 of the 33 characters, leaving no terminating null.
  PutText(out, ".\r\n");
  return line;
}

}  // namespace runtime
