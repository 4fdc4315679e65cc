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

// The power of ten of the text's last digit ("2.50" -2, "1e3" 3), or nothing when the
// text is not a decimal.
[[nodiscard]] std::optional<long> LastPlace(std::string_view text);
// 10^n.
[[nodiscard]] double PowerOfTen(long n);

// Why the typed amount (a decimal with '.' as its point), which differs from stored, looks
// like stored as a spreadsheet or program displayed or misread it; nothing when it does
// not. nearest is the six-byte real the text reads as. A typed amount within half a unit
// of its last digit of stored, or of the decimal exported for stored, is rounded (a tie
// included, rounded either way); positional whole numbers count their last digit as the
// units, so 150 is no rounding of 149.7's neighbour 149. An amount whose nearest 32-bit
// float is that of stored passed through such a float. storedDecimal is stored's shortest
// decimal where the caller has made it already, else empty: it is made at most once.
[[nodiscard]] std::optional<std::string> LooksRounded(runtime::Real6 stored, std::string_view typed,
                                                      runtime::Real6 nearest,
                                                      std::string_view storedDecimal = {});

// The decimal places that an .ods keeps of a number as LibreOffice writes it: it writes
// 1.23456789012e-12 as 0.00000000000123456789.
inline constexpr long OdsPlaces = 20;
// Whether the text is the stored amount rounded to the given decimal places, written
// positionally ("0.00000000000123456789"), and so a cell that the file could not hold with
// more digits.
[[nodiscard]] bool RoundedAtPlaces(runtime::Real6 stored, std::string_view typed, long places);

// The smallest or largest amount (with the text's sign) when the text lies beyond the
// format's range within half a unit of its last digit of it ("2.938735877e-39", the
// smallest cut to ten digits); nothing otherwise.
[[nodiscard]] std::optional<runtime::Real6> ExtremeRounded(std::string_view text);

}  // namespace edit
