#pragma once

// Letters and hex digits of plain ASCII text, the same in every locale: file names matched
// ignoring case, words of a CSV header, bytes shown in hex.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace runtime {

[[nodiscard]] constexpr char AsciiLower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] constexpr bool EqualIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

// Writes the low `digits` hex digits of value at out, upper case, most significant first;
// returns their end.
constexpr char* WriteHex(std::uint64_t value, int digits, char* out) noexcept {
  constexpr std::string_view Digits = "0123456789ABCDEF";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    *out++ = Digits[(value >> shift) & 0xFU];
  }
  return out;
}

}  // namespace runtime
