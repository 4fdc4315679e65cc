#pragma once

// The text of an amount cell as locales and spreadsheets write it, made into the decimal
// that ReadAmount reads: the minus sign U+2212 read as '-', a decimal comma as a point.
// What cannot be read so is named with its likely cause and what to do: thousands
// separators, a comma in a file separated by commas, invisible or foreign characters.

#include <optional>
#include <string>
#include <string_view>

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

// The text with its comma as the decimal point, in scratch.
[[nodiscard]] std::string_view CommaAsPoint(std::string_view text, std::string& scratch);
// The text with its mark taken for a thousands separator (dropped), in scratch.
[[nodiscard]] std::string_view MarkDropped(std::string_view text, std::string& scratch);

}  // namespace edit
