#pragma once

// The text of an amount cell as locales and spreadsheets write it, made into the decimal
// that ReadAmount reads: the minus sign U+2212 read as '-', a decimal comma as a point.
// What cannot be read so is named with its likely cause and what to do: thousands
// separators, a comma in a file separated by commas, invisible or foreign characters.

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "number/real6.h"

namespace edit {

// The decimal mark of an amount: the one '.' or ',' it holds, and whether its form tells
// on its own that it is a decimal mark. A mark with one to three digits before it (not a
// lone 0) and exactly three after it, and no exponent, could as well be a thousands
// separator ("1.500"); any other is a decimal mark ("0,125", "1,00E-30", "2,5").
struct DecimalMark {
  char mark = 0;  // 0: none
  bool couldGroup = false;
};

// The plain text of an amount, its minus signs U+2212 as '-' (in scratch when changed),
// or why it cannot be read: a character outside ASCII, named with where it stands.
struct PlainAmount {
  std::string_view text;
  std::optional<std::string> refused;
};
[[nodiscard]] PlainAmount Plain(std::string_view text, std::string& scratch);

// The mark of a plain amount, or why it has none that can be read: both marks, or one
// repeated, are thousands separators.
[[nodiscard]] std::optional<std::string> MarkOf(std::string_view text, DecimalMark& mark);

// A whole number of up to twelve digits, '-' before them or not: below 10^12, so under
// 2^40, which a six-byte real holds exactly. Read here as ReadAmount reads it, without its
// general steps, as most amounts of an export are such numbers; whole is false for any
// other text. Inline, as every row of an import asks.
struct WholeNumber {
  bool whole = false;
  bool negative = false;
  std::uint64_t magnitude = 0;

  // The six-byte real of a whole number: any zero, "-0" too, is six zero bytes.
  [[nodiscard]] runtime::Real6 Amount() const noexcept {
    if (magnitude == 0) {
      return {};
    }
    using namespace runtime::real6_detail;
    const int width = std::bit_width(magnitude);  // 1 to 40: the exponent's excess
    return Pack(128 + width, negative, magnitude << (40 - width + GuardBits));
  }
};

[[nodiscard]] inline WholeNumber ReadWholeNumber(std::string_view text) {
  constexpr std::size_t MostDigits = 12;
  WholeNumber number;
  number.negative = text.starts_with('-');
  const std::string_view digits = text.substr(number.negative ? 1 : 0);
  if (digits.empty() || digits.size() > MostDigits) {
    return number;
  }
  bool all = true;
  for (const char c : digits) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
    all &= digit < 10;
    number.magnitude = number.magnitude * 10 + digit;
  }
  number.whole = all;
  return number;
}

// Whether the text is a date as a locale's short date format writes it, and no amount:
// "30.12.99", "12/30/1999", "1999-12-30".
[[nodiscard]] bool LooksLikeDate(std::string_view text);
// Why such a text cannot be an amount, for the message.
[[nodiscard]] std::string DateRefused(std::string_view text);

// The text with its comma as the decimal point, in scratch.
[[nodiscard]] std::string_view CommaAsPoint(std::string_view text, std::string& scratch);
// The text with its mark taken for a thousands separator (dropped), in scratch.
[[nodiscard]] std::string_view MarkDropped(std::string_view text, std::string& scratch);

}  // namespace edit
