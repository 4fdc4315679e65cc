#include "number/real6_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <optional>

#include "number/shortest_decimal.h"
#include "runtime/ascii.h"

namespace runtime {
namespace {

using real6_detail::Exponent;
using real6_detail::HiddenBit;
using real6_detail::IsNegative;
using real6_detail::IsZero;
using real6_detail::Pack;
using real6_detail::Significand;
using real6_detail::SmallWholeNumber;
using real6_detail::ToRegister;

constexpr int DoubleFractionBits = 52;
constexpr int DroppedBits = DoubleFractionBits - real6_detail::FractionBits;  // 13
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

// Reading decimals: the text's number is rounded to the format's 40 significant bits
// exactly, in integers. Short decimals (up to 19 significant digits, as nearly all amounts
// are) take 128-bit arithmetic; the rest a natural number of fixed size. Nothing is
// allocated, and memory stays the same whatever the length of the text.

__extension__ using Wide = unsigned __int128;

// The places of a leading digit that are read at all: the format reaches from about
// 2.9e-39 to 1.7e38, and anything outside these places is out of range.
constexpr std::int64_t HighestLead = 38;
constexpr std::int64_t LowestLead = -40;

// Significant digits kept from a text. From 1e-40 up (below 2^-132), every value that
// reading must tell apart, the 40-bit values and the halfways between them, is a multiple
// of 2^-173 and so of 10^-173. With the leading digit at place 38 at most, the 212th digit
// lies at place -173 or below: a text that goes on with nonzero digits lies strictly
// between two neighbouring multiples of that place, as does the kept digits followed by a
// single 1, so that 1 stands in for all of them, and rounds and compares the same.
constexpr int KeptDigits = 212;
static_assert(HighestLead - KeptDigits + 1 <= -173);

// 10^n for n from 0 to 19.
constexpr std::array<std::uint64_t, 20> PowersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t power = 1;
  for (std::uint64_t& entry : powers) {
    entry = power;
    power *= 10;
  }
  return powers;
}();

// 5^n for n from 0 to 27, the largest below 2^64.
constexpr int FastFractionDigits = 27;
constexpr std::array<std::uint64_t, FastFractionDigits + 1> PowersOfFive = [] {
  std::array<std::uint64_t, FastFractionDigits + 1> powers{};
  std::uint64_t power = 1;
  for (std::uint64_t& entry : powers) {
    entry = power;
    power *= 5;
  }
  return powers;
}();

// A decimal read from text: its significant digits, the first KeptDigits of them kept (and
// a 1 after them standing for any nonzero digits dropped), no trailing zeros, and the place
// of the leading one: the number is 0.d1d2d3... * 10^(lead + 1).
struct DecimalText {
  bool negative = false;
  std::array<char, KeptDigits + 1> digits;  // '0' to '9'
  int count = 0;                            // 0 for zero
  std::int64_t lead = 0;
};

// Exponents past this are held at it: no text in memory has that many digits, so the
// cap never changes a result, and sums of it with a place cannot overflow.
constexpr std::int64_t ExponentCap = 100'000'000'000'000'000;

// [sign] digits [. digits] [e|E [sign] digits], or [sign] . digits [exponent]; nothing
// else, not even blanks.
bool ParseDecimalText(std::string_view text, DecimalText& decimal) {
  std::size_t at = 0;
  const auto digit = [&] { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    decimal.negative = text[at++] == '-';
  }
  bool any = false;
  bool dropped = false;              // a nonzero digit past the kept ones
  std::int64_t integerPlaces = 0;    // significant digits before the point
  std::int64_t zerosAfterPoint = 0;  // leading zeros after the point
  const auto take = [&](char c) {
    if (decimal.count < KeptDigits) {
      decimal.digits[static_cast<std::size_t>(decimal.count++)] = c;
    } else {
      dropped = dropped || c != '0';
    }
  };
  for (; digit(); ++at, any = true) {
    if (decimal.count > 0 || text[at] != '0') {
      take(text[at]);
      ++integerPlaces;
    }
  }
  if (at < text.size() && text[at] == '.') {
    for (++at; digit(); ++at, any = true) {
      if (decimal.count > 0 || text[at] != '0') {
        take(text[at]);
      } else {
        ++zerosAfterPoint;
      }
    }
  }
  if (!any) {
    return false;
  }
  std::int64_t power = 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negativeExponent = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      negativeExponent = text[at++] == '-';
    }
    if (!digit()) {
      return false;
    }
    for (; digit(); ++at) {
      power = std::min(power * 10 + (text[at] - '0'), ExponentCap);
    }
    power = negativeExponent ? -power : power;
  }
  if (dropped) {
    decimal.digits[static_cast<std::size_t>(decimal.count++)] = '1';
  }
  while (decimal.count > 0 && decimal.digits[static_cast<std::size_t>(decimal.count - 1)] == '0') {
    --decimal.count;
  }
  decimal.lead = (integerPlaces > 0 ? integerPlaces - 1 : -zerosAfterPoint - 1) + power;
  return at == text.size();
}

// A natural number in fixed storage, for the exact reading of long or extreme decimals.
class Natural {
 public:
  static constexpr int Limbs = 32;
  static constexpr int Bits = 32 * Limbs;

  explicit Natural(std::uint32_t value) noexcept : used_(value != 0 ? 1 : 0) { limbs_[0] = value; }

  // this = this * factor + addend.
  void MultiplyAdd(std::uint32_t factor, std::uint32_t addend) noexcept {
    std::uint64_t carry = addend;
    for (int i = 0; i < used_; ++i) {
      const std::uint64_t product = std::uint64_t{Limb(i)} * factor + carry;
      Limb(i) = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) {
      Limb(used_++) = static_cast<std::uint32_t>(carry);
    }
  }
  void MultiplyByPowerOfTen(std::int64_t power) noexcept {
    for (; power >= 9; power -= 9) {
      MultiplyAdd(1'000'000'000, 0);
    }
    MultiplyAdd(static_cast<std::uint32_t>(PowersOfTen[static_cast<std::size_t>(power)]), 0);
  }
  void ShiftLeft(int bits) noexcept {
    if (used_ == 0 || bits == 0) {
      return;
    }
    const int limbShift = bits / 32;
    const int bitShift = bits % 32;
    const int used = used_ + limbShift + 1;
    for (int i = used - 1; i >= 0; --i) {  // from the top, so each source is read first
      const std::uint32_t high = LimbOrZero(i - limbShift);
      const std::uint32_t low = LimbOrZero(i - limbShift - 1);
      Limb(i) = bitShift == 0 ? high : (high << bitShift) | (low >> (32 - bitShift));
    }
    used_ = used;
    Trim();
  }
  // this = this - smaller, for smaller <= this.
  void Subtract(const Natural& smaller) noexcept {
    std::uint32_t borrow = 0;
    for (int i = 0; i < used_; ++i) {
      const std::uint64_t subtrahend = std::uint64_t{smaller.LimbOrZero(i)} + borrow;
      borrow = Limb(i) < subtrahend ? 1 : 0;
      Limb(i) = static_cast<std::uint32_t>(Limb(i) - subtrahend);
    }
    Trim();
  }
  [[nodiscard]] int BitLength() const noexcept {
    return used_ == 0 ? 0 : 32 * used_ - std::countl_zero(LimbOrZero(used_ - 1));
  }
  [[nodiscard]] bool IsZero() const noexcept { return used_ == 0; }
  [[nodiscard]] bool AtLeast(const Natural& other) const noexcept {
    if (used_ != other.used_) {
      return used_ > other.used_;
    }
    for (int i = used_ - 1; i >= 0; --i) {
      if (LimbOrZero(i) != other.LimbOrZero(i)) {
        return LimbOrZero(i) > other.LimbOrZero(i);
      }
    }
    return true;
  }

 private:
  std::uint32_t& Limb(int i) noexcept { return limbs_[static_cast<std::size_t>(i)]; }
  [[nodiscard]] std::uint32_t LimbOrZero(int i) const noexcept {
    return i >= 0 && i < used_ ? limbs_[static_cast<std::size_t>(i)] : 0;
  }
  void Trim() noexcept {
    while (used_ > 0 && Limb(used_ - 1) == 0) {
      --used_;
    }
  }

  std::array<std::uint32_t, Limbs> limbs_{};
  int used_;
};
// The divisor is at most 10^(KeptDigits + 1 - LowestLead) (a bit length of 3.33 per
// digit), the dividend is aligned with it and then held below twice it, and a shift
// needs one limb more while it runs.
static_assert((KeptDigits + 1 - LowestLead) * 3322 / 1000 + 1 + 2 + 32 <= Natural::Bits);

// The leading bits of a positive number v: 2^40 <= bits < 2^41 and
// v = (bits + rest) * 2^(binary - 40), 0 <= rest < 1; whether rest is nonzero.
struct LeadingBits {
  std::uint64_t bits;
  std::int64_t binary;  // 2^binary <= v < 2^(binary + 1)
  bool rest;
};

int BitLength(Wide n) noexcept {
  const auto high = static_cast<std::uint64_t>(n >> 64);
  return high != 0 ? 128 - std::countl_zero(high)
                   : 64 - std::countl_zero(static_cast<std::uint64_t>(n));
}

// v = (n + rest) * 2^scale with 0 <= rest < 1, n nonzero, and n >= 2^40 when rest is set.
LeadingBits LeadingBitsOf(Wide n, std::int64_t scale, bool rest) noexcept {
  const int length = BitLength(n);
  if (length > 41) {
    const int shift = length - 41;
    rest = rest || (n & ((Wide{1} << shift) - 1)) != 0;
    n >>= shift;
    scale += shift;
  } else {
    n <<= 41 - length;
    scale -= 41 - length;
  }
  return {static_cast<std::uint64_t>(n), scale + 40, rest};
}

// digits * 10^power for digits below 10^19, power from 0 to 19: exact in 128 bits.
LeadingBits WholeNumberBits(std::uint64_t digits, std::int64_t power) noexcept {
  const Wide n = Wide{digits} * PowersOfTen[static_cast<std::size_t>(power)];
  return LeadingBitsOf(n, 0, false);
}

// digits / 10^places = digits / 5^places * 2^-places for places up to FastFractionDigits:
// digits shifted up until the quotient by 5^places has 41 bits or more (below 2^105).
LeadingBits ShortFractionBits(std::uint64_t digits, std::int64_t places) noexcept {
  const std::uint64_t five = PowersOfFive[static_cast<std::size_t>(places)];
  const int shift = std::max(0, 41 + BitLength(five) - BitLength(digits));
  const Wide dividend = Wide{digits} << shift;
  return LeadingBitsOf(dividend / five, -shift - places, dividend % five != 0);
}

// Any decimal, by long division of natural numbers, one bit at a time.
LeadingBits ExactBits(const DecimalText& decimal) noexcept {
  Natural dividend(0);
  for (int i = 0; i < decimal.count; ++i) {
    dividend.MultiplyAdd(
        10, static_cast<std::uint32_t>(decimal.digits[static_cast<std::size_t>(i)] - '0'));
  }
  Natural divisor(1);
  const std::int64_t power = decimal.lead + 1 - decimal.count;
  if (power >= 0) {
    dividend.MultiplyByPowerOfTen(power);
  } else {
    divisor.MultiplyByPowerOfTen(-power);
  }
  // Aligned so that divisor <= dividend < 2 * divisor: v = dividend / divisor * 2^binary.
  int binary = dividend.BitLength() - divisor.BitLength();
  divisor.ShiftLeft(std::max(0, binary));
  dividend.ShiftLeft(std::max(0, -binary));
  if (!dividend.AtLeast(divisor)) {
    dividend.ShiftLeft(1);
    --binary;
  }
  std::uint64_t bits = 0;
  for (int i = 0; i <= 40; ++i) {
    bits <<= 1;
    if (dividend.AtLeast(divisor)) {
      dividend.Subtract(divisor);
      bits |= 1;
    }
    dividend.ShiftLeft(1);
  }
  return {bits, binary, !dividend.IsZero()};
}

LeadingBits LeadingBitsOf(const DecimalText& decimal) noexcept {
  const std::int64_t power = decimal.lead + 1 - decimal.count;
  if (decimal.count <= 19) {
    std::uint64_t digits = 0;
    for (int i = 0; i < decimal.count; ++i) {
      digits = digits * 10 +
               static_cast<std::uint64_t>(decimal.digits[static_cast<std::size_t>(i)] - '0');
    }
    if (power >= 0 && power <= 19) {
      return WholeNumberBits(digits, power);
    }
    if (power < 0 && -power <= FastFractionDigits) {
      return ShortFractionBits(digits, -power);
    }
  }
  return ExactBits(decimal);
}

// A number read: the nearest six-byte real, or nothing when it lies outside the format.
struct Reading {
  std::optional<Real6> value;
  bool exact;  // the number is that value exactly
};

// The low-end rule. The number is rounded to 40 significant bits, halves away from zero,
// as if the exponent had no lower bound; the result is refused when it lies below the
// smallest normal value 2^-128 (as when it lies beyond the largest). So from
// 2^-128 - 2^-169, halfway between 2^-128 and the 40-bit value below it, which goes up,
// a number reads as 2^-128; anything smaller is refused, 2^-129 (halfway between zero and
// 2^-128) among them. Shortest decimals, and the arithmetic's flush to zero of results
// below 2^-128, follow the same rule.
Reading Round(const LeadingBits& leading, bool negative) noexcept {
  const std::uint64_t half = leading.bits & 1;
  std::uint64_t significand = (leading.bits >> 1) + half;  // a half goes away from zero
  std::int64_t exponent = leading.binary + 129;
  if (significand >> 40 != 0) {  // rounded up to the next power of two
    significand >>= 1;
    ++exponent;
  }
  const bool exact = half == 0 && !leading.rest;
  if (exponent < 1 || exponent > real6_detail::MaxExponent) {
    return {std::nullopt, exact};
  }
  return {Pack(static_cast<int>(exponent), negative, ToRegister(significand)), exact};
}

// Writes digits * 10^exponent (digits without trailing zeros): positional from 1e-5 up to
// 1e15, scientific outside.
char* Format(bool negative, std::uint64_t digits, int exponent, char* out) noexcept {
  if (negative) {
    *out++ = '-';
  }
  char text[20] = {};
  const int count = static_cast<int>(std::to_chars(text, text + sizeof text, digits).ptr - text);
  const int scientific = exponent + count - 1;  // the exponent of d.ddd
  const auto put = [&](const char* from, int length) { out = std::copy_n(from, length, out); };
  if (scientific < -5 || scientific >= 15) {
    *out++ = text[0];
    if (count > 1) {
      *out++ = '.';
      put(text + 1, count - 1);
    }
    *out++ = 'e';
    *out++ = scientific < 0 ? '-' : '+';
    const int magnitude = scientific < 0 ? -scientific : scientific;
    if (magnitude < 10) {
      *out++ = '0';
    }
    return std::to_chars(out, out + 3, magnitude).ptr;
  }
  if (exponent >= 0) {
    put(text, count);
    return std::fill_n(out, exponent, '0');
  }
  if (scientific >= 0) {
    put(text, scientific + 1);
    *out++ = '.';
    put(text + scientific + 1, count - scientific - 1);
    return out;
  }
  *out++ = '0';
  *out++ = '.';
  out = std::fill_n(out, -scientific - 1, '0');
  put(text, count);
  return out;
}

// The length of what Format writes, without writing it.
std::size_t FormattedLength(bool negative, std::uint64_t digits, int exponent) noexcept {
  int count = 1;
  for (std::uint64_t power = 10; count < 20 && digits >= power; power *= 10) {
    ++count;
  }
  const int scientific = exponent + count - 1;
  const int sign = negative ? 1 : 0;
  int length = 0;
  if (scientific < -5 || scientific >= 15) {
    const int magnitude = scientific < 0 ? -scientific : scientific;
    length = (count > 1 ? count + 1 : 1) + 2 + (magnitude < 100 ? 2 : 3);
  } else if (exponent >= 0) {
    length = count + exponent;
  } else if (scientific >= 0) {
    length = count + 1;
  } else {
    length = 2 + (-scientific - 1) + count;
  }
  return static_cast<std::size_t>(sign + length);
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

char* WriteShortestDecimal(Real6 value, char* out) noexcept {
  if (IsZero(value)) {
    *out++ = '0';
    return out;
  }
  if (const std::uint64_t whole = SmallWholeNumber(value); whole != 0) {
    if (IsNegative(value)) {
      *out++ = '-';
    }
    return std::to_chars(out, out + 16, whole).ptr;
  }
  const shortest_decimal::Decimal decimal = shortest_decimal::Shortest(value);
  return Format(IsNegative(value), decimal.digits, decimal.exponent, out);
}

static_assert(real6_detail::DigitCount(1) == 1 && real6_detail::DigitCount(9) == 1 &&
              real6_detail::DigitCount(10) == 2 && real6_detail::DigitCount(99) == 2 &&
              real6_detail::DigitCount(100) == 3 && real6_detail::DigitCount(999'999) == 6 &&
              real6_detail::DigitCount(1'000'000) == 7 &&
              real6_detail::DigitCount(999'999'999'999) == 12 &&
              real6_detail::DigitCount(1'000'000'000'000) == 13 &&
              real6_detail::DigitCount((std::uint64_t{1} << 40) - 1) == 13);

std::size_t ShortestDecimalLengthWritten(Real6 value) noexcept {
  const shortest_decimal::Decimal decimal = shortest_decimal::Shortest(value);
  return FormattedLength(IsNegative(value), decimal.digits, decimal.exponent);
}

char* WriteShortestDecimalAligned(Real6 value, std::size_t width, char* column) noexcept {
  if (const std::size_t counted = CountedShortestDecimalLength(value); counted != 0) {
    return WriteShortestDecimal(value, column + (width > counted ? width - counted : 0));
  }
  const shortest_decimal::Decimal decimal = shortest_decimal::Shortest(value);
  const std::size_t length = FormattedLength(IsNegative(value), decimal.digits, decimal.exponent);
  return Format(IsNegative(value), decimal.digits, decimal.exponent,
                column + (width > length ? width - length : 0));
}

std::string ShortestDecimal(Real6 value) {
  char text[ShortestDecimalMaxLength];
  return {text, WriteShortestDecimal(value, text)};
}

char* WriteExactDecimal(Real6 value, char* out) noexcept {
  if (IsZero(value)) {
    *out++ = '0';
    return out;
  }
  // value = m * 2^-n has exactly n decimals when n > 0; the double holds it exactly, and
  // its fixed form with that many decimals is its exact expansion.
  const int decimals = std::max(0, 168 - Exponent(value));
  char* end = std::to_chars(out, out + ExactDecimalMaxLength, ToDouble(value),
                            std::chars_format::fixed, decimals)
                  .ptr;
  if (decimals > 0) {
    while (end[-1] == '0') {
      --end;
    }
    if (end[-1] == '.') {
      --end;
    }
  }
  return end;
}

std::string ExactDecimal(Real6 value) {
  char text[ExactDecimalMaxLength];
  return {text, WriteExactDecimal(value, text)};
}

AmountText ReadAmount(std::string_view text) {
  AmountText result;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  if (text.empty()) {
    result.error = "empty";
    return result;
  }
  DecimalText decimal;
  if (!ParseDecimalText(text, decimal)) {
    const std::string_view word = text.substr(text.front() == '+' || text.front() == '-' ? 1 : 0);
    result.error = EqualIgnoringCase(word, "inf") || EqualIgnoringCase(word, "infinity")
                       ? "infinity is not an amount"
                   : EqualIgnoringCase(word, "nan") ? "nan is not an amount"
                                                    : "not a number";
    return result;
  }
  if (decimal.count == 0) {
    result.value = Real6();  // any zero, "-0" too, is six zero bytes
    result.exact = true;
    return result;
  }
  if (decimal.lead > HighestLead || decimal.lead < LowestLead) {
    result.error = "out of range";
    return result;
  }
  const Reading reading = Round(LeadingBitsOf(decimal), decimal.negative);
  if (!reading.value) {
    result.error = "out of range";
    return result;
  }
  // The value itself, not the optional around it: that would read back at once the
  // value and the flag Round has just written apart, which waits on every amount.
  result.value = *reading.value;
  result.exact = reading.exact;
  return result;
}

char* WriteHexBytes(Real6 value, char* out) noexcept {
  // "00" to "FF", two characters a byte: one look-up each, as every row of a listing has six.
  static constexpr std::array<std::array<char, 2>, 256> Pairs = [] {
    std::array<std::array<char, 2>, 256> pairs{};
    for (std::size_t b = 0; b < pairs.size(); ++b) {
      WriteHex(b, 2, pairs[b].data());
    }
    return pairs;
  }();
  const Real6::Bytes bytes = value.ToBytes();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      *out++ = ' ';
    }
    *out++ = Pairs[bytes[i]][0];
    *out++ = Pairs[bytes[i]][1];
  }
  return out;
}

}  // namespace runtime
