#pragma once

// Six-byte reals as text, for people reading the data files.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "number/real6.h"

namespace runtime {

// The shortest decimal that reads back to the same six bytes, reading meaning rounding to
// the nearest six-byte real. Positional for magnitudes from 1e-5 up to 1e15, whole
// numbers without a fraction; scientific ("1.2345e+20") outside. Any zero gives "0".
[[nodiscard]] std::string ShortestDecimal(Real6 value);
// The same, written at out, which has room for ShortestDecimalMaxLength characters;
// returns the end of what was written.
inline constexpr std::size_t ShortestDecimalMaxLength = 24;
char* WriteShortestDecimal(Real6 value, char* out) noexcept;
// Its length, found without writing it for zeros and whole numbers.
[[nodiscard]] constexpr std::size_t ShortestDecimalLength(Real6 value) noexcept;
// At least that length, found from the value's exponent and sign alone, for a reader
// that wants only the longest of many: a value whose bound is no longer than the longest
// so far need not be measured.
[[nodiscard]] constexpr std::size_t ShortestDecimalLengthBound(Real6 value) noexcept;
// The same written right-aligned in a column of width characters that starts at column
// (from column on when it is wider), found once; returns the end of what was written.
char* WriteShortestDecimalAligned(Real6 value, std::size_t width, char* column) noexcept;
// The same for zeros and whole numbers only, 0 for the others: a writer that must know the
// length first (to right-align it) then writes those straight into place.
[[nodiscard]] constexpr std::size_t CountedShortestDecimalLength(Real6 value) noexcept;

// The six bytes in hex, as they lie in the file: "86 00 00 00 00 48", HexBytesLength
// characters at out; returns their end.
inline constexpr std::size_t HexBytesLength = 17;
char* WriteHexBytes(Real6 value, char* out) noexcept;

// The exact decimal expansion of the value: every six-byte real is a finite decimal.
[[nodiscard]] std::string ExactDecimal(Real6 value);
inline constexpr std::size_t ExactDecimalMaxLength = 220;
char* WriteExactDecimal(Real6 value, char* out) noexcept;

// A decimal typed by a person, read as the six-byte real nearest to it, halves away from
// zero: [sign] digits [. digits] [e|E [sign] digits], blanks around it ignored, of any
// length. Refused, with the reason: an empty text, anything else that is not such a
// number (inf and nan among them), and a nonzero number that, rounded to 40 significant
// bits, lies beyond the largest value or below the smallest, 2^-128: from 2^-128 - 2^-169
// (halfway to the 40-bit value below, which goes up) it reads as 2^-128, and anything
// smaller is refused, 2^-129 (halfway between zero and 2^-128) too. That is the rule the
// shortest decimals are made for, and the arithmetic's flush to zero below 2^-128.
struct AmountText {
  std::optional<Real6> value;
  bool exact = false;      // the value is the text's number exactly
  std::string_view error;  // why there is no value
};
[[nodiscard]] AmountText ReadAmount(std::string_view text);

// The six-byte real nearest to a double, halves away from zero, or nothing when the
// nearest lies outside the format (beyond the largest, or below the smallest nonzero).
[[nodiscard]] std::optional<Real6> NearestReal6(double value) noexcept;

namespace real6_detail {

// The magnitude of a whole value below 2^40, or 0 when the value has a fraction or more
// digits than that: those digits are its shortest decimal.
constexpr std::uint64_t SmallWholeNumber(Real6 value) noexcept {
  const int fractionBits = 168 - Exponent(value);
  if (fractionBits < 0 || fractionBits > 39) {
    return 0;
  }
  const std::uint64_t significand = Significand(value);
  const std::uint64_t fraction = significand & ((std::uint64_t{1} << fractionBits) - 1);
  return fraction != 0 ? 0 : significand >> fractionBits;
}

// For DigitCount: the digits of the smallest number of each bit width up to 40, and the
// powers of ten up to 10^13.
inline constexpr std::array<std::uint8_t, 41> DigitsOfBitWidth = [] {
  std::array<std::uint8_t, 41> digits{};
  for (std::size_t bits = 1; bits < digits.size(); ++bits) {
    for (std::uint64_t smallest = std::uint64_t{1} << (bits - 1); smallest != 0; smallest /= 10) {
      ++digits[bits];
    }
  }
  return digits;
}();
inline constexpr std::array<std::uint64_t, 14> PowersOfTen = [] {
  std::array<std::uint64_t, 14> powers{};
  std::uint64_t power = 1;
  for (std::uint64_t& entry : powers) {
    entry = power;
    power *= 10;
  }
  return powers;
}();

// The number of decimal digits of a number from 1 to 2^40 - 1, without a loop: the digits
// of the smallest number of its bit width, one more from the next power of ten on.
constexpr std::size_t DigitCount(std::uint64_t number) noexcept {
  const std::size_t guess = DigitsOfBitWidth[static_cast<std::size_t>(std::bit_width(number))];
  return guess + (number >= PowersOfTen[guess] ? 1 : 0);
}

// For ShortestDecimalLengthBound, the bound of a positive value of each exponent. The
// value is c * 2^q with c from 2^39 below 2^40; its shortest decimal d lies from the
// midpoint below it, at least 2^(q+39) - 2^(q-2), to the midpoint above, below 2^(q+40),
// so d's decimal exponent s runs from floor(log10 2^(q+39)) - 1 to floor(log10 2^(q+40)).
// The interval is at least 0.75 * 2^q wide, so it holds a multiple of a power of ten that
// leaves at most 14 significant digits, as many as the shortest has at most. Each
// notation's length follows from s and those digits.
inline constexpr std::array<std::uint8_t, 256> LengthBoundOfExponent = [] {
  constexpr int MostDigits = 14;
  // floor(log10 2^x), exact for |x| up to 1650; the shift of a negative number floors it.
  const auto log10OfPowerOfTwo = [](int x) { return (x * 78913) >> 18; };
  std::array<std::uint8_t, 256> bounds{};
  for (int exponent = 1; exponent < 256; ++exponent) {
    const int q = exponent - 168;
    int longest = 0;
    for (int s = log10OfPowerOfTwo(q + 39) - 1; s <= log10OfPowerOfTwo(q + 40); ++s) {
      int length = 0;
      if (s < -5 || s >= 15) {
        length = MostDigits + 1 + 2 + (s > -100 && s < 100 ? 2 : 3);  // d.ddde+ss
      } else if (s >= 0) {
        length = s + 1 > MostDigits + 1 ? s + 1 : MostDigits + 1;  // whole, or with a point
      } else {
        length = 1 - s + MostDigits;  // 0.000ddd
      }
      longest = length > longest ? length : longest;
    }
    bounds[static_cast<std::size_t>(exponent)] = static_cast<std::uint8_t>(longest);
  }
  bounds[0] = 1;  // "0"
  return bounds;
}();

}  // namespace real6_detail

// The length of the shortest decimal of a value neither zero nor whole, found without
// writing it.
std::size_t ShortestDecimalLengthWritten(Real6 value) noexcept;

// In the header, as a listing measures millions of amounts: most are zeros or whole (the
// pass rounds what it writes to whole numbers).
constexpr std::size_t CountedShortestDecimalLength(Real6 value) noexcept {
  if (real6_detail::IsZero(value)) {
    return 1;
  }
  const std::uint64_t whole = real6_detail::SmallWholeNumber(value);
  if (whole == 0) {
    return 0;
  }
  return (real6_detail::IsNegative(value) ? 1 : 0) + real6_detail::DigitCount(whole);
}

constexpr std::size_t ShortestDecimalLengthBound(Real6 value) noexcept {
  return real6_detail::LengthBoundOfExponent[static_cast<std::size_t>(
             real6_detail::Exponent(value))] +
         (real6_detail::IsZero(value) || !real6_detail::IsNegative(value) ? 0 : 1);
}

constexpr std::size_t ShortestDecimalLength(Real6 value) noexcept {
  const std::size_t counted = CountedShortestDecimalLength(value);
  return counted != 0 ? counted : ShortestDecimalLengthWritten(value);
}

}  // namespace runtime
