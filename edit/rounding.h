#pragma once

// Amounts that a spreadsheet showed or read otherwise than they were exported: the stored
// amount rounded to the digits a display format keeps (fewer significant digits or
// decimal places, zero included), or times a power of 1000, as a locale that takes the
// decimal point for a thousands separator reads it. Such a row is almost never an
// intended change.

#include <optional>
#include <string>
#include <string_view>

#include "number/real6.h"

namespace edit {

// Why the typed amount (a decimal with '.' as its point), which reads as typedValue and
// differs from stored, looks like stored as a spreadsheet displayed or misread it; nothing
// when it does not. A typed amount within half a unit of its last digit of stored is
// rounded (a tie included); positional whole numbers count their last digit as the units,
// so 150 is no rounding of 149.7's neighbour 149.
// nearest is the six-byte real the text reads as.
[[nodiscard]] std::optional<std::string> LooksRounded(runtime::Real6 stored, std::string_view typed,
                                                      runtime::Real6 nearest);

}  // namespace edit
