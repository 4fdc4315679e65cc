#pragma once

// How market-edit reads and shows the text of a cell or of a --set amount.

#include <string>
#include <string_view>

namespace edit {

// The text without the blanks and tabs around it.
[[nodiscard]] std::string_view Trimmed(std::string_view text);

// The text as a message quotes it: its first 40 characters, control characters as \xNN.
[[nodiscard]] std::string Quoted(std::string_view text);

}  // namespace edit
