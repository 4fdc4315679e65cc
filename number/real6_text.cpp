
#include "number/real6_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// A decimal read from text: digits, most significant first and without leading zeros
// (none for zero), times 10^exponent.
struct DecimalText {
  bool negative = false;
  Digits digits;
  long exponent = 0;
};

// [sign] digits [. digits] [e|E [sign] digits], or [sign] . digits [exponent]; nothing
// else, not even blanks.
bool ParseDecimalText(std::string_view text, DecimalText& decimal) {
  std::size_t at = 0;
  const auto digit = [&] { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    decimal.negative = text[at++] == '-';
  }
  bool any = false;
  for (; digit(); ++at, any = true) {
    if (!decimal.digits.empty() || text[at] != '0') {
      decimal.digits.push_back(static_cast<std::uint8_t>(text[at] - '0'));
    }
  }
  if (at < text.size() && text[at] == '.') {
    for (++at; digit(); ++at, any = true) {
      --decimal.exponent;
      if (!decimal.digits.empty() || text[at] != '0') {
        decimal.digits.push_back(static_cast<std::uint8_t>(text[at] - '0'));
      }
    }
  }
  if (!any) {
    return false;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negativeExponent = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      negativeExponent = text[at++] == '-';
    }
    if (!digit()) {
      return false;
    }
    long power = 0;
    for (; digit(); ++at) {
      power = std::min(power * 10 + (text[at] - '0'), 1'000'000L);  // far past any range
    }
    decimal.exponent += negativeExponent ? -power : power;
  }
  return at == text.size();
}

// The exact digits of a positive double, m * 2^e, as digits * 10^exponent.
struct ExactDigits {
  Digits digits;
  long exponent;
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

// Compares the magnitudes of a nonzero decimal and of a positive double exactly: -1, 0 or 1.
int CompareMagnitudes(const DecimalText& decimal, double binary) {
  const ExactDigits exact = ExactDigitsOf(binary);
  // The position of the leading digit decides, then the digits from there on.
  const long leadLeft = decimal.exponent + static_cast<long>(decimal.digits.size());
  const long leadRight = exact.exponent + static_cast<long>(exact.digits.size());
  if (leadLeft != leadRight) {
    return leadLeft < leadRight ? -1 : 1;
  }
  const std::size_t length = std::max(decimal.digits.size(), exact.digits.size());
  for (std::size_t i = 0; i < length; ++i) {
    const int left = i < decimal.digits.size() ? decimal.digits[i] : 0;
    const int right = i < exact.digits.size() ? exact.digits[i] : 0;
    if (left != right) {
      return left < right ? -1 : 1;
    }
  }
  return 0;
}

// Writes digits * 10^exponent (digits without trailing zeros): positional from 1e-5 up to
// 1e15, scientific outside.
char* Format(bool negative, std::uint64_t digits, int exponent, char* out) noexcept {
  if (negative) {
    *out++ = '-';
  }
  char text[20];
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

// The magnitude of a whole value below 2^40, or 0 when the value has a fraction or more
// digits than that: those digits are its shortest decimal.
std::uint64_t SmallWholeNumber(Real6 value) noexcept {
  const int fractionBits = 168 - Exponent(value);
  if (fractionBits < 0 || fractionBits > 39) {
    return 0;
  }
  const std::uint64_t significand = Significand(value);
  const std::uint64_t fraction = significand & ((std::uint64_t{1} << fractionBits) - 1);
  return fraction != 0 ? 0 : significand >> fractionBits;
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
    const std::string_view word =
        text.substr(text.front() == '+' || text.front() == '-' ? 1 : 0);
    result.error = EqualIgnoringCase(word, "inf") || EqualIgnoringCase(word, "infinity")
                       ? "infinity is not an amount"
                   : EqualIgnoringCase(word, "nan") ? "nan is not an amount"
                                                    : "not a number";
    return result;
  }
  if (decimal.digits.empty()) {
    result.value = Real6();  // any zero, "-0" too, is six zero bytes
    result.exact = true;
    return result;
  }
  // The leading digit's place: the format reaches from about 2.9e-39 to 1.7e38.
  const long lead = decimal.exponent + static_cast<long>(decimal.digits.size()) - 1;
  if (lead > 38 || lead < -40) {
    result.error = "out of range";
    return result;
  }
  // The double nearest to the decimal; only where it lies exactly halfway between two
  // six-byte reals can the decimal lie on either side, and only an exact comparison tells.
  std::string canonical;
  for (const std::uint8_t digit : decimal.digits) {
    canonical += static_cast<char>('0' + digit);
  }
  canonical += "e" + std::to_string(decimal.exponent);
  double magnitude = 0;
  std::from_chars(canonical.data(), canonical.data() + canonical.size(), magnitude);
  std::optional<Real6> nearest;
  if (OnAHalfway(magnitude) && CompareMagnitudes(decimal, magnitude) < 0) {
    nearest = BelowHalfway(magnitude);
  } else {
    nearest = NearestReal6(magnitude);
  }
  if (!nearest) {
    result.error = "out of range";
    return result;
  }
  // A nonzero magnitude, so the sign goes on as a bit.
  result.value =
      decimal.negative ? Real6::FromBits(nearest->Bits() | std::uint64_t{1} << 47) : *nearest;
  result.exact = CompareMagnitudes(decimal, std::abs(ToDouble(*nearest))) == 0;
  return result;
}

char* WriteHexBytes(Real6 value, char* out) noexcept {
  const Real6::Bytes bytes = value.ToBytes();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      *out++ = ' ';
    }
    out = WriteHex(bytes[i], 2, out);
  }
  return out;
}

}  // namespace runtime
