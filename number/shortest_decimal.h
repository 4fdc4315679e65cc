#pragma once

// The shortest decimal of a six-byte real, found exactly with integers.
//
// A decimal reads back to the value v = c * 2^q (c the 40-bit significand) when it lies
// in the interval of the decimals that round to v: from the midpoint below v, included
// (halves go away from zero, so that midpoint rounds up to v), to the midpoint above,
// excluded. Scaled by 10^-k, where 10^k is at most the interval's width and more than a
// tenth of it, the interval holds one or two whole numbers, or a multiple of ten: the
// candidates of the shortest decimal. The scaling multiplies by a 128-bit approximation
// of 10^-k kept in a table; where the approximation could hide whether a product is a
// whole number, it is decided again exactly.

#include <cstdint>

#include "number/real6.h"

namespace runtime::shortest_decimal {

// digits * 10^exponent, digits without trailing zeros (1 for 10^exponent itself).
struct Decimal {
  std::uint64_t digits = 0;
  int exponent = 0;
};

// The shortest decimal in the interval of a nonzero value's magnitude; among two of the
// same length, the nearer one (the even one on a tie).
[[nodiscard]] Decimal Shortest(Real6 value) noexcept;

}  // namespace runtime::shortest_decimal
