#pragma once

// How market-edit reads and shows the text of a cell or of a --set amount.

#include <string>
#include <string_view>

namespace edit {

// The text without the blanks and tabs around it; inline, as every field of an import is
// trimmed and most have nothing to take off.
[[nodiscard]] inline std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const auto printable = [](char c) { return static_cast<unsigned char>(c) > ' '; };
  if (!text.empty() && printable(text.front()) && printable(text.back())) {
    return text;  // neither end is a blank or a tab
  }
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// The text as a message quotes it: its first 40 characters, control characters as \xNN.
[[nodiscard]] std::string Quoted(std::string_view text);

}  // namespace edit
