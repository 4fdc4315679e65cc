#pragma once

// Six-byte reals as text, for people reading the data files.

#include <optional>
#include <string>

#include "runtime/real6.h"

namespace runtime {

// The shortest decimal that reads back to the same six bytes, reading meaning rounding to
// the nearest six-byte real. Positional for magnitudes from 1e-5 up to 1e15, whole
// numbers without a fraction; scientific ("1.2345e+20") outside. Any zero gives "0".
[[nodiscard]] std::string ShortestDecimal(Real6 value);

// The exact decimal expansion of the value: every six-byte real is a finite decimal.
[[nodiscard]] std::string ExactDecimal(Real6 value);

// The six-byte real nearest to a double, halves away from zero, or nothing when the
// nearest lies outside the format (beyond the largest, or below the smallest nonzero).
[[nodiscard]] std::optional<Real6> NearestReal6(double value) noexcept;

}  // namespace runtime
