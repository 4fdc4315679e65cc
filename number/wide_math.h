#pragma once

// Wide unsigned primitives for the six-byte real arithmetic, each with a one-line
// contract: the compiler's 128-bit type for the product of two significands, the
// standard leading-zero count, and an exact 81-bit by 40-bit division in two steps.

#include <bit>
#include <cstdint>

#if !defined(__SIZEOF_INT128__)
#error "the six-byte real arithmetic needs a compiler with unsigned __int128"
#endif
#if !defined(__cpp_lib_bitops)
#error "the six-byte real arithmetic needs std::countl_zero (C++20 <bit>)"
#endif

namespace runtime::wide {

struct Product128 {
  std::uint64_t high;
  std::uint64_t low;
};

// The full 128-bit product of a and b.
constexpr Product128 Multiply(std::uint64_t a, std::uint64_t b) noexcept {
  __extension__ using Wide = unsigned __int128;
  const Wide product = static_cast<Wide>(a) * b;
  return {static_cast<std::uint64_t>(product >> 64), static_cast<std::uint64_t>(product)};
}

// Leading zero bits (32 or 64 for zero).
constexpr int CountLeadingZeros(std::uint32_t x) noexcept { return std::countl_zero(x); }
constexpr int CountLeadingZeros(std::uint64_t x) noexcept { return std::countl_zero(x); }

// floor(numerator * 2^41 / divisor) for numerator < 2^40 and 2^39 <= divisor < 2^40, exact.
// The shifted numerator needs 81 bits, so the division runs in two 64-bit steps (a
// 128-bit division would be a library call): the remainder of the first (below 2^40) is
// shifted on and divided again.
constexpr std::uint64_t ShiftedQuotient41(std::uint64_t numerator, std::uint64_t divisor) noexcept {
  constexpr int FirstShift = 23;  // numerator * 2^23 < 2^63
  constexpr int SecondShift = 41 - FirstShift;
  const std::uint64_t first = (numerator << FirstShift) / divisor;
  const std::uint64_t remainder = (numerator << FirstShift) % divisor;
  return (first << SecondShift) + (remainder << SecondShift) / divisor;
}

}  // namespace runtime::wide
