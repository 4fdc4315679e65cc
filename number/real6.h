#pragma once

// Six-byte base-2 floating-point numbers, the format in which amounts are stored and
// computed. Byte 0 is the exponent (bias 129, 0 means zero); bytes 1 to 5 hold a 39-bit
// fraction, least significant byte first, with the sign in the top bit of byte 5. The
// significand carries an implied leading 1: value = (-1)^s * (2^39 + f) * 2^(E - 168).
//
// The arithmetic is done in integers, step by step as the stored files require, so that
// every result matches other programs that read and write these bytes. Results pass
// through a 48-bit working register that holds the significand and 8 guard bits.

#include <array>
#include <bit>
#include <cstdint>

#include "number/wide_math.h"
#include "runtime/run_error.h"

namespace runtime {

class Real6 {
 public:
  using Bytes = std::array<std::uint8_t, 6>;

  constexpr Real6() noexcept = default;  // zero: six zero bytes
  constexpr explicit Real6(const Bytes& b) noexcept
      : bits_(std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 |
              std::uint64_t{b[3]} << 24 | std::uint64_t{b[4]} << 32 | std::uint64_t{b[5]} << 40) {}

  [[nodiscard]] constexpr Bytes ToBytes() const noexcept {
    return {static_cast<std::uint8_t>(bits_),       static_cast<std::uint8_t>(bits_ >> 8),
            static_cast<std::uint8_t>(bits_ >> 16), static_cast<std::uint8_t>(bits_ >> 24),
            static_cast<std::uint8_t>(bits_ >> 32), static_cast<std::uint8_t>(bits_ >> 40)};
  }

  // The six bytes as one little-endian 48-bit integer: exponent in bits 0 to 7, fraction
  // in bits 8 to 46, sign in bit 47. Held this way so that the operations work in
  // registers rather than on single bytes.
  [[nodiscard]] static constexpr Real6 FromBits(std::uint64_t bits) noexcept {
    Real6 value;
    value.bits_ = bits & BitsMask;
    return value;
  }
  [[nodiscard]] constexpr std::uint64_t Bits() const noexcept { return bits_; }

  // Byte equality: two zeros with different fraction bytes are different values here.
  friend constexpr bool operator==(const Real6&, const Real6&) noexcept = default;

 private:
  static constexpr std::uint64_t BitsMask = (std::uint64_t{1} << 48) - 1;
  std::uint64_t bits_ = 0;
};

namespace real6_detail {

inline constexpr int FractionBits = 39;
inline constexpr std::uint64_t HiddenBit = std::uint64_t{1} << FractionBits;
inline constexpr std::uint64_t FractionMask = HiddenBit - 1;
inline constexpr int GuardBits = 8;
inline constexpr std::uint64_t HalfUnit = std::uint64_t{1} << (GuardBits - 1);
inline constexpr int RegisterBits = 48;  // bit 47 is set when the register is normalised
inline constexpr int RegisterLeadingZeros = 64 - RegisterBits;
inline constexpr int MaxExponent = 255;

inline constexpr int FractionShift = 8;
inline constexpr int SignShift = 47;
// Packing moves nothing: the register's significand sits above its guard bits exactly
// where the six bytes keep the fraction.
static_assert(FractionShift == GuardBits);

constexpr int Exponent(const Real6& x) noexcept { return static_cast<int>(x.Bits() & 0xFF); }
constexpr bool IsZero(const Real6& x) noexcept { return Exponent(x) == 0; }
constexpr bool IsNegative(const Real6& x) noexcept { return (x.Bits() >> SignShift) != 0; }
// The significand with its implied leading 1: 2^39 <= m < 2^40. Shifted down, the sign
// lands on the implied bit, which is set in any case.
constexpr std::uint64_t Significand(const Real6& x) noexcept {
  return (x.Bits() >> FractionShift) | HiddenBit;
}

// Working register: the significand with its guard bits.
constexpr std::uint64_t ToRegister(std::uint64_t significand) noexcept {
  return significand << GuardBits;
}

// Writes a nonzero result from a normalised register. The register's significand sits
// above its 8 guard bits exactly where the six bytes keep the fraction, so packing drops
// the guard bits and the implied leading 1 (bit 47, where the sign goes) and nothing moves.
constexpr Real6 Pack(int exponent, bool negative, std::uint64_t work) noexcept {
  constexpr std::uint64_t FractionField = FractionMask << FractionShift;
  return Real6::FromBits(std::uint64_t{static_cast<std::uint8_t>(exponent)} |
                         (work & FractionField) | std::uint64_t{negative} << SignShift);
}

// An exponent outside 1 to 255 after rounding: above overflows, below is zero.
constexpr Real6 OutOfRange(int exponent) {
  if (exponent > MaxExponent) {
    throw RunError(ErrorCode::Overflow);
  }
  return Real6();
}

// The one rounding point of Add, Multiply and Divide. The register must be normalised
// and below 2^48. Adds half a unit; a carry out of the register raises the exponent.
// (The carry leaves 2^48 plus less than half a unit; halved, that is 2^47 plus guard
// bits, which are dropped.)
constexpr Real6 RoundAndPack(int exponent, bool negative, std::uint64_t work) {
  work += HalfUnit;
  const int carry = static_cast<int>(work >> RegisterBits);
  work >>= carry;
  exponent += carry;
  if (static_cast<unsigned>(exponent - 1) > MaxExponent - 1) [[unlikely]] {
    return OutOfRange(exponent);
  }
  return Pack(exponent, negative, work);
}

// Operands of one sign: the sum may carry into bit 48, which costs the lowest bit.
constexpr Real6 AddMagnitudes(int exponent, bool negative, std::uint64_t larger,
                              std::uint64_t smaller) {
  const std::uint64_t work = larger + smaller;
  const int carry = static_cast<int>(work >> RegisterBits);  // halving drops the lowest bit
  return RoundAndPack(exponent + carry, negative, work >> carry);
}

// Operands of opposite signs: the difference takes the sign of the larger magnitude and
// is shifted up until bit 47 is set; reaching exponent 0 on the way gives zero. That
// flush comes before rounding, as the steps fix it: a difference that would round up to
// the smallest nonzero value is zero all the same.
constexpr Real6 SubtractMagnitudes(int exponent, std::uint64_t smaller, bool smallerNegative,
                                   std::uint64_t larger) {
  if (smaller == larger) {
    return Real6();
  }
  const bool smallerWins = smaller > larger;
  const std::uint64_t difference = smallerWins ? smaller - larger : larger - smaller;
  const bool negative = smallerWins ? smallerNegative : !smallerNegative;
  const int shift = wide::CountLeadingZeros(difference) - RegisterLeadingZeros;
  exponent -= shift;
  if (exponent <= 0) {
    return Real6();
  }
  return RoundAndPack(exponent, negative, difference << shift);
}

// The top 48 bits of the 80-bit product of two significands.
constexpr std::uint64_t ProductTop48(std::uint64_t a, std::uint64_t b) noexcept {
  const wide::Product128 product = wide::Multiply(a, b);
  return (product.high << 32) | (product.low >> 32);
}

// A register with bit 47 or bit 46 set is brought to bit 47 by one doubling.
struct Normalised {
  int exponent;
  std::uint64_t work;
};

constexpr Normalised NormaliseOnce(int exponent, std::uint64_t work) noexcept {
  const int shift = static_cast<int>((work >> (RegisterBits - 1)) ^ 1);  // 1 when bit 47 is clear
  return {exponent - shift, work << shift};
}

}  // namespace real6_detail

// Exact for every 32-bit integer.
constexpr Real6 FromInt32(std::int32_t n) noexcept {
  using namespace real6_detail;
  if (n == 0) {
    return Real6();
  }
  const std::uint32_t magnitude =
      n < 0 ? 0U - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
  // m = M * 2^8 at exponent 160, doubled until bit 39 is set: as many times as the
  // 32-bit magnitude has leading zeros. In the register, m sits 8 bits higher again.
  const int shift = wide::CountLeadingZeros(magnitude);
  return Pack(160 - shift, n < 0, std::uint64_t{magnitude} << (8 + GuardBits + shift));
}

// a + b. Raises RunError 205 on overflow.
constexpr Real6 Add(Real6 a, Real6 b) {
  using namespace real6_detail;
  if (IsZero(b)) {
    return a;
  }
  if (IsZero(a)) {
    return b;
  }
  const bool aIsSmaller = Exponent(a) <= Exponent(b);  // equal exponents: a is the smaller
  const Real6 smaller = aIsSmaller ? a : b;
  const Real6 larger = aIsSmaller ? b : a;
  const int distance = Exponent(larger) - Exponent(smaller);
  if (distance >= 41) {
    return larger;
  }
  const std::uint64_t largerWork = ToRegister(Significand(larger));
  const std::uint64_t smallerWork = ToRegister(Significand(smaller)) >> distance;
  if (IsNegative(smaller) == IsNegative(larger)) {
    return AddMagnitudes(Exponent(larger), IsNegative(larger), largerWork, smallerWork);
  }
  return SubtractMagnitudes(Exponent(larger), smallerWork, IsNegative(smaller), largerWork);
}

// a * b. Raises RunError 205 on overflow.
constexpr Real6 Multiply(Real6 a, Real6 b) {
  using namespace real6_detail;
  if (IsZero(a) || IsZero(b)) {
    return Real6();
  }
  const auto [exponent, work] =
      NormaliseOnce(Exponent(a) + Exponent(b) - 128, ProductTop48(Significand(a), Significand(b)));
  return RoundAndPack(exponent, IsNegative(a) != IsNegative(b), work);
}

// a / b. Raises RunError 200 when b is zero and 205 on overflow.
constexpr Real6 Divide(Real6 a, Real6 b) {
  using namespace real6_detail;
  if (IsZero(b)) {
    throw RunError(ErrorCode::DivisionByZero);
  }
  if (IsZero(a)) {
    return Real6();
  }
  const std::uint64_t quotient = wide::ShiftedQuotient41(Significand(a), Significand(b));
  const auto [exponent, work] = NormaliseOnce(Exponent(a) - Exponent(b) + 129, quotient << 6);
  return RoundAndPack(exponent, IsNegative(a) != IsNegative(b), work);
}

// The nearest 32-bit integer, halves away from zero. Raises RunError 207 when it does not fit.
constexpr std::int32_t RoundToInt32(Real6 a) {
  using namespace real6_detail;
  constexpr std::uint64_t Limit = std::uint64_t{1} << 31;
  const int exponent = Exponent(a);
  if (exponent > 160) {
    throw RunError(ErrorCode::OutOfIntegerRange);
  }
  if (exponent <= 127) {  // |a| < 1/2, zero included
    return 0;
  }
  const int fractionBits = 168 - exponent;  // 8 to 40
  const std::uint64_t significand = Significand(a);
  const std::uint64_t half = (significand >> (fractionBits - 1)) & 1U;
  const std::uint64_t magnitude = (significand >> fractionBits) + half;
  if (IsNegative(a)) {
    if (magnitude > Limit) {
      throw RunError(ErrorCode::OutOfIntegerRange);
    }
    return static_cast<std::int32_t>(0 - magnitude);
  }
  if (magnitude > Limit - 1) {
    throw RunError(ErrorCode::OutOfIntegerRange);
  }
  return static_cast<std::int32_t>(magnitude);
}

// The value as a double; exact, as every six-byte real fits a double's range and precision.
double ToDouble(Real6 a) noexcept;

}  // namespace runtime
