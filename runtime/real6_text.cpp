#include "runtime/real6_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace runtime {
namespace {

using real6_detail::Exponent;
using real6_detail::HiddenBit;
using real6_detail::IsNegative;
using real6_detail::IsZero;
using real6_detail::Pack;
using real6_detail::Significand;
using real6_detail::ToRegister;

constexpr int DoubleFractionBits = 52;
constexpr int DroppedBits = DoubleFractionBits - real6_detail::FractionBits;  // 13
constexpr std::uint64_t DroppedMask = (std::uint64_t{1} << DroppedBits) - 1;
constexpr std::uint64_t DroppedHalf = std::uint64_t{1} << (DroppedBits - 1);

struct DoubleFields {
  bool negative;
  int exponent;            // unbiased
  std::uint64_t fraction;  // 52 bits
  bool normal;
};

DoubleFields Split(double value) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  return {(bits >> 63) != 0, biased - 1023, bits & ((std::uint64_t{1} << 52) - 1),
          biased != 0 && biased != 0x7FF};
}

// Whether a double lies exactly halfway between two six-byte reals: the decimal it was
// read from may then lie on either side, and only an exact comparison tells.
bool OnAHalfway(double value) noexcept {
  const DoubleFields fields = Split(value);
  return fields.normal && (fields.fraction & DroppedMask) == DroppedHalf;
}

// The six-byte real just below a halfway double in magnitude.
Real6 BelowHalfway(double value) noexcept {
  const DoubleFields fields = Split(value);
  return Pack(fields.exponent + 129, fields.negative,
              ToRegister(HiddenBit | fields.fraction >> DroppedBits));
}

// Decimal digits, most significant first, as small numbers.
using Digits = std::vector<std::uint8_t>;

void MultiplyDigits(Digits& digits, int factor) {
  int carry = 0;
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) {
    const int product = *digit * factor + carry;
    *digit = static_cast<std::uint8_t>(product % 10);
    carry = product / 10;
  }
  while (carry != 0) {
    digits.insert(digits.begin(), static_cast<std::uint8_t>(carry % 10));
    carry /= 10;
  }
}

Digits DigitsOf(std::uint64_t n) {
  Digits digits;
  do {
    digits.insert(digits.begin(), static_cast<std::uint8_t>(n % 10));
    n /= 10;
  } while (n != 0);
  return digits;
}

std::string Text(const Digits& digits) {
  std::string text;
  for (const std::uint8_t digit : digits) {
    text += static_cast<char>('0' + digit);
  }
  return text;
}

// A decimal N * 10^exponent, N holding at most 17 digits.
struct Decimal {
  bool negative = false;
  std::uint64_t digits = 0;
  int exponent = 0;
};

// The value rounded to a number of significant digits, correctly, by to_chars.
Decimal Rounded(double value, int significant) {
  char buffer[40];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
                                     std::chars_format::scientific, significant - 1);
  Decimal decimal;
  const char* at = buffer;
  decimal.negative = *at == '-';
  at += decimal.negative ? 1 : 0;
  for (; *at != 'e'; ++at) {
    if (*at != '.') {
      decimal.digits = decimal.digits * 10 + static_cast<std::uint64_t>(*at - '0');
    }
  }
  ++at;
  at += *at == '+' ? 1 : 0;
  std::from_chars(at, written.ptr, decimal.exponent);
  decimal.exponent -= significant - 1;
  return decimal;
}

double Parse(const Decimal& decimal) {
  const std::string text = (decimal.negative ? "-" : "") + std::to_string(decimal.digits) + "e" +
                           std::to_string(decimal.exponent);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The digits of a positive double's exact value m * 2^e, as digits * 10^exponent.
struct ExactDigits {
  Digits digits;
  int exponent;
};

ExactDigits ExactDigitsOf(double value) {
  const DoubleFields fields = Split(value);
  const int power = fields.exponent - DoubleFractionBits;
  ExactDigits exact{DigitsOf((std::uint64_t{1} << DoubleFractionBits) | fields.fraction), 0};
  for (int i = 0; i < (power >= 0 ? power : -power); ++i) {
    MultiplyDigits(exact.digits, power >= 0 ? 2 : 5);
  }
  exact.exponent = power >= 0 ? 0 : power;
  return exact;
}

// Compares the magnitudes of a decimal and of a double exactly: -1, 0 or 1.
int CompareMagnitudes(const Decimal& decimal, double binary) {
  const ExactDigits exact = ExactDigitsOf(binary);
  Digits left = DigitsOf(decimal.digits);
  Digits right = exact.digits;
  // Bring both to the smaller exponent by appending zeros.
  const int common = std::min(decimal.exponent, exact.exponent);
  left.insert(left.end(), static_cast<std::size_t>(decimal.exponent - common), 0);
  right.insert(right.end(), static_cast<std::size_t>(exact.exponent - common), 0);
  if (left.size() != right.size()) {
    return left.size() < right.size() ? -1 : 1;
  }
  return left < right ? -1 : left == right ? 0 : 1;
}

// The six-byte real a decimal reads as: the nearest, halves away from zero.
std::optional<Real6> ReadBack(const Decimal& decimal) {
  const double parsed = Parse(decimal);
  if (OnAHalfway(parsed) && CompareMagnitudes(decimal, std::abs(parsed)) < 0) {
    return BelowHalfway(parsed);
  }
  return NearestReal6(parsed);
}

bool ReadsBackTo(const Decimal& decimal, Real6 value) { return ReadBack(decimal) == value; }

// Positional from 1e-5 up to 1e15, scientific outside, without trailing zeros.
std::string Format(Decimal decimal) {
  while (decimal.digits % 10 == 0) {
    decimal.digits /= 10;
    ++decimal.exponent;
  }
  const std::string digits = std::to_string(decimal.digits);
  const int count = static_cast<int>(digits.size());
  const int scientific = decimal.exponent + count - 1;  // the exponent of d.ddd
  std::string text;
  if (scientific < -5 || scientific >= 15) {
    text = digits.substr(0, 1) + (count > 1 ? "." + digits.substr(1) : "") + "e" +
           (scientific < 0 ? "-" : "+") + (std::abs(scientific) < 10 ? "0" : "") +
           std::to_string(std::abs(scientific));
  } else if (decimal.exponent >= 0) {
    text = digits + std::string(static_cast<std::size_t>(decimal.exponent), '0');
  } else if (scientific >= 0) {
    text = digits.substr(0, static_cast<std::size_t>(scientific) + 1) + "." +
           digits.substr(static_cast<std::size_t>(scientific) + 1);
  } else {
    text = "0." + std::string(static_cast<std::size_t>(-scientific - 1), '0') + digits;
  }
  return decimal.negative ? "-" + text : text;
}

}  // namespace

std::optional<Real6> NearestReal6(double value) noexcept {
  if (value == 0) {
    return Real6();
  }
  const DoubleFields fields = Split(value);
  if (!fields.normal) {
    return std::nullopt;  // too small for the format, or not a number
  }
  std::uint64_t fraction = fields.fraction + DroppedHalf;  // halves away from zero
  int exponent = fields.exponent + 129;
  if (fraction >> DoubleFractionBits != 0) {  // rounded up to the next power of two
    fraction = 0;
    ++exponent;
  }
  if (exponent < 1 || exponent > 255) {
    return std::nullopt;
  }
  return Pack(exponent, fields.negative, ToRegister(HiddenBit | fraction >> DroppedBits));
}

std::string ShortestDecimal(Real6 value) {
  if (IsZero(value)) {
    return "0";
  }
  const double exact = ToDouble(value);
  // A six-byte real has 40 significant bits: 13 digits tell most values apart, a few
  // need 14, and 17 always suffice.
  for (int significant = 1; significant <= 17; ++significant) {
    const Decimal nearest = Rounded(exact, significant);
    if (ReadsBackTo(nearest, value)) {
      return Format(nearest);
    }
    // Just above a power of two the values below lie closer together: the nearest
    // candidate may miss on that narrow side while its neighbour on the other side reads
    // back.
    Decimal neighbour = nearest;
    const bool below = std::abs(Parse(nearest)) < std::abs(exact);
    neighbour.digits = below ? nearest.digits + 1 : nearest.digits - 1;
    if (neighbour.digits != 0 && ReadsBackTo(neighbour, value)) {
      return Format(neighbour);
    }
  }
  return ExactDecimal(value);
}

std::string ExactDecimal(Real6 value) {
  if (IsZero(value)) {
    return "0";
  }
  // value = m * 2^k. For k >= 0 double m k times; otherwise m * 2^k = m * 5^-k / 10^-k.
  const int power = Exponent(value) - 168;
  Digits digits = DigitsOf(Significand(value));
  for (int i = 0; i < (power >= 0 ? power : -power); ++i) {
    MultiplyDigits(digits, power >= 0 ? 2 : 5);
  }
  std::string text = Text(digits);
  if (power < 0) {
    const auto decimals = static_cast<std::size_t>(-power);
    if (text.size() <= decimals) {
      text.insert(0, decimals - text.size() + 1, '0');
    }
    text.insert(text.size() - decimals, ".");
    while (text.back() == '0') {
      text.pop_back();
    }
    if (text.back() == '.') {
      text.pop_back();
    }
  }
  return IsNegative(value) ? "-" + text : text;
}

}  // namespace runtime
