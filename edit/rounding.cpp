#include "edit/rounding.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "number/real6_text.h"

namespace edit {
namespace {

using runtime::Real6;

// Exponents are kept within this: far beyond any amount's (an amount is under 400
// characters, so its digits move the exponent by less than 400), and no sum of them can
// overflow. 10^n is then zero or infinite, as for the exponent typed.
constexpr long ExponentLimit = 1'000'000;

// The exponent after an 'e' (the rest of the text), or nothing when it is not a number.
// One too large for a long is as far beyond the limit as one that fits ("0e9999999999999999999"
// as "0e999999").
std::optional<long> ReadExponent(const char* first, const char* last) {
  long exponent = 0;
  const auto parsed = std::from_chars(first, last, exponent);
  if (parsed.ptr != last ||
      (parsed.ec != std::errc() && parsed.ec != std::errc::result_out_of_range)) {
    return std::nullopt;
  }
  if (parsed.ec == std::errc::result_out_of_range) {
    return first != last && *first == '-' ? -ExponentLimit : ExponentLimit;
  }
  return std::clamp(exponent, -ExponentLimit, ExponentLimit);
}

// A decimal's digits without leading and trailing zeros, and the power of ten of the last
// one: value = sign * digits * 10^exponent.
struct Digits {
  bool negative = false;
  std::string digits;
  long exponent = 0;
  long lastPlace = 0;  // of the last digit as typed, trailing zeros of a fraction included
  bool scientific = false;
  long fractionDigits = 0;
  long shownDigits = 0;  // significant digits as typed
};

std::optional<Digits> Split(std::string_view text) {
  Digits d;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    d.negative = text[i++] == '-';
  }
  std::string all;
  long pointAt = -1;
  for (; i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.'); ++i) {
    if (text[i] == '.') {
      pointAt = static_cast<long>(all.size());
    } else {
      all += text[i];
    }
  }
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    d.scientific = true;
    const char* first = text.data() + i + 1 + (i + 1 < text.size() && text[i + 1] == '+');
    const std::optional<long> read = ReadExponent(first, text.data() + text.size());
    if (!read) {
      return std::nullopt;
    }
    exponent = *read;
  } else if (i != text.size()) {
    return std::nullopt;
  }
  d.fractionDigits = pointAt < 0 ? 0 : static_cast<long>(all.size()) - pointAt;
  d.lastPlace = exponent - d.fractionDigits;
  std::size_t lead = all.find_first_not_of('0');
  if (lead == std::string::npos) {
    return d;  // zero
  }
  const std::size_t trail = all.find_last_not_of('0');
  d.shownDigits = static_cast<long>(all.size() - lead);
  d.digits = all.substr(lead, trail - lead + 1);
  d.exponent = d.lastPlace + static_cast<long>(all.size() - 1 - trail);
  return d;
}

std::string Plural(long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A display format that shows places digits after the point, as a spreadsheet writes it;
// past a handful of places the example stops being one a user would recognise.
std::string FormatWithPlaces(long places, const char* after) {
  constexpr long Shown = 6;
  const std::string point = places > 0 ? "." + std::string(std::min(places, Shown), '0') : "";
  return "0" + point + (places > Shown ? "..." : "") + after;
}

// How the typed text keeps its digits, for the message.
std::string Precision(const Digits& typed) {
  if (typed.scientific) {
    const long digits = std::max(1L, typed.shownDigits);
    return Plural(digits, "significant digit", "significant digits") +
           " (a display format such as " + FormatWithPlaces(digits - 1, "E+00") + ")";
  }
  if (typed.fractionDigits > 0) {
    return Plural(typed.fractionDigits, "decimal place", "decimal places") +
           " (a display format such as " + FormatWithPlaces(typed.fractionDigits, "") + ")";
  }
  return "a whole number (a display format without decimals)";
}

}  // namespace

// 10^n: from a table for the places amounts have, which every changed row asks for.
double PowerOfTen(long n) {
  static constexpr auto Table = [] {
    std::array<double, 81> table{};
    double up = 1;
    double down = 1;
    for (int i = 0; i <= 40; ++i) {
      table[static_cast<std::size_t>(40 + i)] = up;
      table[static_cast<std::size_t>(40 - i)] = 1 / down;
      up *= 10;
      down *= 10;
    }
    return table;
  }();
  return n >= -40 && n <= 40 ? Table[static_cast<std::size_t>(n + 40)]
                             : std::pow(10.0, static_cast<double>(n));
}

// The power of ten of the typed text's last digit, without building its digits: most
// changes are not roundings, and every row that changes asks.
std::optional<long> LastPlace(std::string_view text) {
  // The digits after the first point: all that follow it, but the points.
  std::size_t point = std::string_view::npos;
  long points = 0;
  std::size_t i = text.starts_with('-') || text.starts_with('+') ? 1 : 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      point = points++ == 0 ? i : point;
    } else if (c < '0' || c > '9') {
      break;
    }
  }
  const long fraction = points == 0 ? 0 : static_cast<long>(i - point) - points;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    const char* first = text.data() + i + 1 + (i + 1 < text.size() && text[i + 1] == '+');
    const std::optional<long> read = ReadExponent(first, text.data() + text.size());
    if (!read) {
      return std::nullopt;
    }
    exponent = *read;
  } else if (i != text.size()) {
    return std::nullopt;
  }
  return exponent - fraction;
}

// Whether value lies within half a unit of the last digit shown (half) of exact. The
// doubles' own error is allowed for, so a tie counts as rounded, in either direction.
bool WithinHalf(double exact, double value, double half) {
  const double slack = (std::abs(exact) + std::abs(value) + half) * 0x1p-50;
  return std::abs(exact - value) <= half + slack;
}

// The stored amount passed through a 32-bit float, as a program that reads the column as
// float32 writes it back: the float nearest to the text is the float nearest to the
// amount. Beyond the floats' range (or in their zero) nothing is told.
bool ThroughFloat32(double exact, double near) {
  const double largest = std::numeric_limits<float>::max();
  if (std::abs(exact) > largest || std::abs(near) > largest) {
    return false;
  }
  const auto single = static_cast<float>(exact);
  return single != 0 && single == static_cast<float>(near);
}

namespace {

// The stored amount's shortest decimal: the one the caller made, if it did.
std::string StoredDecimal(Real6 stored, std::string_view made) {
  return made.empty() ? runtime::ShortestDecimal(stored) : std::string(made);
}

// Why a positive typed amount looks like the negative stored one shown without its minus,
// exactly or rounded (a number format such as 0.00;[RED]0.00, saved as shown); nothing when
// it does not. Any other positive amount for a negative one is a change like another.
std::optional<std::string> WithoutMinus(Real6 stored, std::string_view typed, long lastPlace,
                                        double exact, double near, std::string_view made) {
  const double half = 0.5 * PowerOfTen(lastPlace);
  if (std::abs(exact + near) > half + (std::abs(exact) + std::abs(near)) * 0x1p-38) {
    return std::nullopt;
  }
  double value = 0;
  const auto parsed = std::from_chars(typed.data() + (typed.starts_with('+') ? 1 : 0),
                                      typed.data() + typed.size(), value);
  const std::optional<Digits> shown = Split(typed);
  if (parsed.ec != std::errc() || !shown) {
    return std::nullopt;
  }
  const std::string was = StoredDecimal(stored, made);
  double exported = exact;
  std::from_chars(was.data(), was.data() + was.size(), exported);
  if (!WithinHalf(-exact, value, half) && !WithinHalf(-exported, value, half)) {
    return std::nullopt;
  }
  const bool same = value == -exported || value == -exact;
  return "is " + was +
         " without its minus (a number format that shows negative amounts without one, in red "
         "say, saved as shown)" +
         (same ? "" : ", rounded to " + Precision(*shown));
}

}  // namespace

std::optional<std::string> LooksRounded(Real6 stored, std::string_view typed, Real6 nearest,
                                        std::string_view storedDecimal) {
  if (stored.ToBytes()[0] == 0) {  // a zero: no amount rounds to another one
    return std::nullopt;
  }
  const std::optional<long> lastPlace = LastPlace(typed);
  if (!lastPlace) {
    return std::nullopt;
  }
  const double exact = runtime::ToDouble(stored);
  // The six-byte real read from the text lies within 2^-40 of it: most amounts are told
  // apart from a rounding or a misreading with it, without reading the text again. The
  // exported decimal lies within 2^-40 of the stored amount too, so its roundings pass.
  const double near = runtime::ToDouble(nearest);
  if (exact < 0 && near > 0) {
    return WithoutMinus(stored, typed, *lastPlace, exact, near, storedDecimal);
  }
  const std::optional<std::string> float32 =
      ThroughFloat32(exact, near)
          ? std::optional<std::string>("is " + StoredDecimal(stored, storedDecimal) +
                                       " passed through a 32-bit float (a program that read "
                                       "the column as float32)")
          : std::nullopt;
  const double halfUnit = 0.5 * PowerOfTen(*lastPlace);
  const double nearRatio = near / exact;
  if (std::abs(exact - near) > halfUnit + (std::abs(exact) + std::abs(near)) * 0x1p-38 &&
      (nearRatio <= 0 || (nearRatio > 0.5 && nearRatio < 2))) {
    return float32;
  }
  double value = 0;
  const auto parsed = std::from_chars(typed.data() + (typed.starts_with('+') ? 1 : 0),
                                      typed.data() + typed.size(), value);
  if (parsed.ec != std::errc()) {
    return float32;
  }
  // Rounded: within half a unit of the last digit shown, of the stored amount or of the
  // decimal exported for it (2.675 for 2.67499999999927 shown as 2.68 by a spreadsheet
  // that rounds the text it shows).
  const double half = 0.5 * PowerOfTen(*lastPlace);
  const std::string was = StoredDecimal(stored, storedDecimal);
  double exported = exact;
  std::from_chars(was.data(), was.data() + was.size(), exported);
  const bool rounded = WithinHalf(exact, value, half) || WithinHalf(exported, value, half);
  if (!rounded && float32) {
    return float32;
  }
  // Times a power of 1000: the ratio first, then the digits.
  const double ratio = value / exact;
  if (!rounded && (ratio <= 0 || (ratio > 0.5 && ratio < 2))) {
    return std::nullopt;
  }
  const double thousands = rounded ? 0 : std::round(std::log10(ratio) / 3);
  if (!rounded && (thousands == 0 || std::abs(ratio / std::pow(1000.0, thousands) - 1) > 1e-9)) {
    return std::nullopt;
  }
  const std::optional<Digits> shown = Split(typed);
  if (!shown) {
    return std::nullopt;
  }
  if (rounded) {
    if (shown->digits.empty()) {
      return "is " + was + " rounded to zero (a display format with too few decimals)";
    }
    return "is " + was + " rounded to " + Precision(*shown);
  }
  // The digits as exported: the shortest decimal, which a misreading moved by a separator.
  const std::optional<Digits> held = Split(was);
  if (!held || held->digits != shown->digits ||
      shown->exponent - held->exponent != static_cast<long>(thousands) * 3) {
    return std::nullopt;
  }
  const long power = static_cast<long>(std::abs(thousands));
  const std::string factor = power == 1 ? "1000" : "1000^" + std::to_string(power);
  return "is " + was + (thousands > 0 ? " times " : " divided by ") + factor +
         " (a locale that reads the decimal point as a thousands separator, or the other way "
         "round)";
}

namespace {

// A positional decimal as its sign, its whole digits without leading zeros and its
// fraction without trailing zeros; false for any other text.
bool Positional(std::string_view text, bool& negative, std::string_view& whole,
                std::string_view& fraction) {
  negative = text.starts_with('-');
  text.remove_prefix(negative || text.starts_with('+') ? 1 : 0);
  const std::size_t point = text.find('.');
  whole = text.substr(0, point);
  fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction)) {
    return false;
  }
  whole.remove_prefix(std::min(whole.size(), whole.find_first_not_of('0')));
  fraction = fraction.substr(0, fraction.find_last_not_of('0') + 1);
  return true;
}

}  // namespace

bool RoundedAtPlaces(Real6 stored, std::string_view typed, long places) {
  bool negative = false;
  std::string_view whole;
  std::string_view fraction;
  if (!Positional(typed, negative, whole, fraction) ||
      static_cast<long>(fraction.size()) > places) {
    return false;
  }
  // The exact decimal, every six-byte real being one, cut at the places and rounded at the
  // next digit (never a tie: no binary fraction ends in a 5 at so few places).
  const std::string exact = runtime::ExactDecimal(stored);
  bool storedNegative = false;
  std::string_view storedWhole;
  std::string_view storedFraction;
  if (!Positional(exact, storedNegative, storedWhole, storedFraction) ||
      static_cast<long>(storedFraction.size()) <= places) {
    return false;
  }
  const auto kept = static_cast<std::size_t>(places);
  std::string digits = std::string(storedWhole) + std::string(storedFraction.substr(0, kept));
  if (storedFraction[kept] >= '5') {
    std::size_t i = digits.size();
    for (; i > 0 && digits[i - 1] == '9'; --i) {
      digits[i - 1] = '0';
    }
    if (i == 0) {
      digits.insert(digits.begin(), '1');
    } else {
      ++digits[i - 1];
    }
  }
  const std::size_t point = digits.size() - kept;
  const std::string rounded = digits.substr(0, point) + "." + digits.substr(point);
  bool roundedNegative = false;
  std::string_view roundedWhole;
  std::string_view roundedFraction;
  Positional(rounded, roundedNegative, roundedWhole, roundedFraction);
  // A zero is an amount a person types: never taken for a rounding here.
  const bool zero = roundedWhole.empty() && roundedFraction.empty();
  return !zero && negative == storedNegative && whole == roundedWhole &&
         fraction == roundedFraction;
}

// The amount that lies just beyond the format's range and is its smallest or largest
// amount rounded at the text's last digit ("2.938735877e-39"), or nothing.
std::optional<Real6> ExtremeRounded(std::string_view text) {
  const std::optional<long> lastPlace = LastPlace(text);
  double value = 0;
  const auto parsed = std::from_chars(text.data() + (text.starts_with('+') ? 1 : 0),
                                      text.data() + text.size(), value);
  if (!lastPlace || parsed.ec != std::errc() || value == 0) {
    return std::nullopt;
  }
  for (const Real6::Bytes extreme :
       {Real6::Bytes{1, 0, 0, 0, 0, 0}, Real6::Bytes{255, 255, 255, 255, 255, 127}}) {
    Real6::Bytes signed_ = extreme;
    signed_[5] = static_cast<std::uint8_t>(signed_[5] | (value < 0 ? 0x80 : 0));
    const double bound = runtime::ToDouble(Real6(signed_));
    const double half = 0.5 * PowerOfTen(*lastPlace);
    if (std::abs(bound - value) <= half + (std::abs(bound) + half) * 0x1p-50) {
      return Real6(signed_);
    }
  }
  return std::nullopt;
}

}  // namespace edit
