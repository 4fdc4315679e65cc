#pragma once

// Wide unsigned primitives for the six-byte real arithmetic. Each has a portable form
// built from 64-bit operations and, where the compiler offers a 128-bit type, a fast
// form; the portable one stays compiled so that tests can compare the two.

#include <array>
#include <bit>
#include <cstdint>

namespace runtime::wide {

struct Product128 {
  std::uint64_t high;
  std::uint64_t low;
};

// The full 128-bit product of a and b, from four 32 x 32 -> 64 partial products.
constexpr Product128 MultiplyPortable(std::uint64_t a, std::uint64_t b) noexcept {
  const std::uint64_t aLow = a & 0xFFFFFFFFU;
  const std::uint64_t aHigh = a >> 32;
  const std::uint64_t bLow = b & 0xFFFFFFFFU;
  const std::uint64_t bHigh = b >> 32;
  const std::uint64_t lowLow = aLow * bLow;
  const std::uint64_t lowHigh = aLow * bHigh;
  const std::uint64_t highLow = aHigh * bLow;
  const std::uint64_t highHigh = aHigh * bHigh;
  const std::uint64_t middle = (lowLow >> 32) + (lowHigh & 0xFFFFFFFFU) + (highLow & 0xFFFFFFFFU);
  return {highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32),
          (middle << 32) | (lowLow & 0xFFFFFFFFU)};
}

constexpr Product128 Multiply(std::uint64_t a, std::uint64_t b) noexcept {
#if defined(__SIZEOF_INT128__)
  __extension__ using Wide = unsigned __int128;
  const Wide product = static_cast<Wide>(a) * b;
  return {static_cast<std::uint64_t>(product >> 64), static_cast<std::uint64_t>(product)};
#else
  return MultiplyPortable(a, b);
#endif
}

// Leading zero bits of a byte (8 for zero), for the portable count below.
inline constexpr std::array<std::uint8_t, 256> ByteLeadingZeros = [] {
  std::array<std::uint8_t, 256> table{};
  for (int value = 0; value < 256; ++value) {
    int zeros = 8;
    for (int bits = value; bits != 0; bits >>= 1) {
      --zeros;
    }
    table[static_cast<std::size_t>(value)] = static_cast<std::uint8_t>(zeros);
  }
  return table;
}();

// Leading zero bits of every 16-bit value (16 for zero), from the byte table.
inline constexpr std::array<std::uint8_t, 65536> HalfwordLeadingZeros = [] {
  std::array<std::uint8_t, 65536> table{};
  for (std::size_t value = 0; value < table.size(); ++value) {
    table[value] = static_cast<std::uint8_t>(value >= 256 ? ByteLeadingZeros[value >> 8]
                                                          : 8 + ByteLeadingZeros[value]);
  }
  return table;
}();

// Leading zero bits of a 32-bit value (32 for zero): one look-up of its upper or lower
// half. On x86 processors without a leading-zero count instruction this is faster than
// their bit-scan instruction.
constexpr int CountLeadingZerosPortable(std::uint32_t x) noexcept {
  return x >= (1U << 16) ? HalfwordLeadingZeros[x >> 16] : 16 + HalfwordLeadingZeros[x];
}

constexpr int CountLeadingZeros(std::uint32_t x) noexcept {
#if defined(__LZCNT__) || defined(__aarch64__) || defined(__ARM_ARCH)
  return std::countl_zero(x);  // one instruction on these targets
#else
  return CountLeadingZerosPortable(x);
#endif
}

constexpr int CountLeadingZeros(std::uint64_t x) noexcept {
  const auto high = static_cast<std::uint32_t>(x >> 32);
  return high != 0 ? CountLeadingZeros(high)
                   : 32 + CountLeadingZeros(static_cast<std::uint32_t>(x));
}

// floor(numerator * 2^41 / divisor) for numerator < 2^40 and 2^39 <= divisor < 2^40, exact.
// The shifted numerator needs 81 bits, so the division runs in two 64-bit steps: the
// remainder of the first (below 2^40) is shifted on and divided again.
constexpr std::uint64_t ShiftedQuotient41(std::uint64_t numerator, std::uint64_t divisor) noexcept {
  constexpr int FirstShift = 23;  // numerator * 2^23 < 2^63
  constexpr int SecondShift = 41 - FirstShift;
  const std::uint64_t first = (numerator << FirstShift) / divisor;
  const std::uint64_t remainder = (numerator << FirstShift) % divisor;
  return (first << SecondShift) + (remainder << SecondShift) / divisor;
}

}  // namespace runtime::wide
