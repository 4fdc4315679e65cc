#include "number/shortest_decimal.h"

#include <array>

namespace runtime::shortest_decimal {
namespace {

__extension__ using U128 = unsigned __int128;

using real6_detail::Exponent;
using real6_detail::HiddenBit;
using real6_detail::Significand;

// Significands are 2^39 to 2^40 - 1, so v = c * 2^q with q = E - 168 from -167 to 87.
constexpr int MinQ = 1 - 168;
constexpr int MaxQ = 255 - 168;

// A whole number of up to 256 bits, for building the tables and for the exact checks.
struct Big {
  std::array<std::uint64_t, 4> limbs{};  // least significant first

  static constexpr Big From(U128 value) noexcept {
    Big big;
    big.limbs[0] = static_cast<std::uint64_t>(value);
    big.limbs[1] = static_cast<std::uint64_t>(value >> 64);
    return big;
  }
  constexpr Big& MultiplyBy(std::uint64_t factor) noexcept {
    U128 carry = 0;
    for (std::uint64_t& limb : limbs) {
      const U128 product = static_cast<U128>(limb) * factor + carry;
      limb = static_cast<std::uint64_t>(product);
      carry = product >> 64;
    }
    return *this;
  }
  constexpr Big& ShiftLeft(int count) noexcept {
    const int whole = count / 64;
    const int bits = count % 64;
    for (int i = 3; i >= 0; --i) {
      const int from = i - whole;
      const std::uint64_t high = from >= 0 ? limbs[static_cast<std::size_t>(from)] : 0;
      const std::uint64_t low = from >= 1 ? limbs[static_cast<std::size_t>(from - 1)] : 0;
      limbs[static_cast<std::size_t>(i)] = bits == 0 ? high : high << bits | low >> (64 - bits);
    }
    return *this;
  }
  [[nodiscard]] constexpr int BitLength() const noexcept {
    for (int i = 3; i >= 0; --i) {
      if (limbs[static_cast<std::size_t>(i)] != 0) {
        return 64 * i + 64 - std::countl_zero(limbs[static_cast<std::size_t>(i)]);
      }
    }
    return 0;
  }
  [[nodiscard]] constexpr std::uint64_t Limb(int index) const noexcept {
    return index >= 0 && index < 4 ? limbs[static_cast<std::size_t>(index)] : 0;
  }
  // 64 bits from the bit index up.
  [[nodiscard]] constexpr std::uint64_t Bits64From(int index) const noexcept {
    const int whole = index / 64;
    const int bits = index % 64;
    return bits == 0 ? Limb(whole) : Limb(whole) >> bits | Limb(whole + 1) << (64 - bits);
  }
  // 128 bits from the bit index up.
  [[nodiscard]] constexpr U128 BitsFrom(int index) const noexcept {
    return static_cast<U128>(Bits64From(index + 64)) << 64 | Bits64From(index);
  }
  [[nodiscard]] constexpr bool AnyBitBelow(int index) const noexcept {
    for (int i = 0; i < 4; ++i) {
      const int start = 64 * i;
      if (start >= index) {
        break;
      }
      const std::uint64_t limb = limbs[static_cast<std::size_t>(i)];
      const std::uint64_t mask =
          index - start >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (index - start)) - 1;
      if ((limb & mask) != 0) {
        return true;
      }
    }
    return false;
  }
};

// 10^0 to 10^60, exactly.
constexpr std::array<Big, 61> Tens = [] {
  std::array<Big, 61> tens{};
  tens[0] = Big::From(1);
  for (std::size_t n = 1; n < tens.size(); ++n) {
    tens[n] = tens[n - 1];
    tens[n].MultiplyBy(10);
  }
  return tens;
}();

constexpr Big PowerOfTen(int n) noexcept { return Tens[static_cast<std::size_t>(n)]; }

constexpr bool LessOrEqual(const Big& a, const Big& b) noexcept {
  for (int i = 3; i >= 0; --i) {
    const auto index = static_cast<std::size_t>(i);
    if (a.limbs[index] != b.limbs[index]) {
      return a.limbs[index] < b.limbs[index];
    }
  }
  return true;
}

// The largest k with 10^k <= numerator / 4 * 2^q: the interval's width is 2^q, or 3/4 of
// it just above a power of two (numerator 4 or 3).
constexpr int FloorLog10(int q, std::uint64_t numerator) noexcept {
  const auto fits = [&](int candidate) {
    // 10^candidate * 4 <= numerator * 2^q, with the negative powers moved across.
    Big left = candidate >= 0 ? PowerOfTen(candidate) : Big::From(1);
    Big right =
        candidate >= 0 ? Big::From(numerator) : PowerOfTen(-candidate).MultiplyBy(numerator);
    left.MultiplyBy(4);
    if (q >= 0) {
      right.ShiftLeft(q);
    } else {
      left.ShiftLeft(-q);
    }
    return LessOrEqual(left, right);
  };
  int k = q * 30103 / 100000 - 2;  // below log10(2^q) - 1 for every q here
  while (fits(k + 1)) {
    ++k;
  }
  return k;
}

// 10^-k as g * 2^r with 2^127 <= g < 2^128, g rounded up.
struct Power {
  U128 g = 0;
  int r = 0;
};

constexpr Power ScaleFor(int k) noexcept {
  Power power;
  if (k <= 0) {
    const Big ten = PowerOfTen(-k);
    const int length = ten.BitLength();
    if (length <= 128) {
      power.g = ten.BitsFrom(0) << (128 - length);
    } else {
      power.g = ten.BitsFrom(length - 128) + (ten.AnyBitBelow(length - 128) ? 1 : 0);
    }
    power.r = length - 128;
    return power;
  }
  // ceil(2^s / 10^k) by long division, s chosen to give 128 bits.
  const U128 divisor = PowerOfTen(k).BitsFrom(0);
  const int s = 127 + PowerOfTen(k).BitLength();
  U128 quotient = 0;
  U128 remainder = 0;
  for (int bit = s; bit >= 0; --bit) {
    remainder = remainder << 1 | (bit == s ? 1U : 0U);
    quotient <<= 1;
    if (remainder >= divisor) {
      remainder -= divisor;
      quotient |= 1;
    }
  }
  power.g = quotient + (remainder != 0 ? 1 : 0);
  power.r = -s;
  return power;
}

// What one exponent needs: the scale 10^k and the shift that takes the product of a
// candidate's numerator and g to the scaled value, for both widths of interval.
struct Scale {
  int k = 0;
  int shift = 0;  // the scaled value is (numerator * g) >> shift, from 64 to 191
  Power power;
};

constexpr Scale ScaleOf(int q, bool closerBelow) noexcept {
  Scale scale;
  scale.k = FloorLog10(q, closerBelow ? 3 : 4);
  scale.power = ScaleFor(scale.k);
  // In quarters of the decimal unit 10^k: numerator * 2^(q - 2) * 10^-k * 4, that is
  // numerator * 2^q * 10^-k = numerator * g * 2^(q + r).
  scale.shift = -(q + scale.power.r);
  return scale;
}

struct Scales {
  std::array<Scale, MaxQ - MinQ + 1> normal{};
  std::array<Scale, MaxQ - MinQ + 1> closerBelow{};
};

constexpr Scales MakeScales() noexcept {
  Scales scales;
  for (int q = MinQ; q <= MaxQ; ++q) {
    scales.normal[static_cast<std::size_t>(q - MinQ)] = ScaleOf(q, false);
    scales.closerBelow[static_cast<std::size_t>(q - MinQ)] = ScaleOf(q, true);
  }
  return scales;
}

constexpr Scales Table = MakeScales();
static_assert([] {
  for (const Scale& scale : Table.normal) {
    if (scale.shift < 64 || scale.shift > 191) return false;
  }
  for (const Scale& scale : Table.closerBelow) {
    if (scale.shift < 64 || scale.shift > 191) return false;
  }
  return true;
}());

// numerator * 2^q * 10^-k, the quarters of 10^k in numerator * 2^(q - 2), rounded to odd:
// its floor, with the lowest bit set when it is not a whole number. Exact from the table where the
// product's fraction lies clear of zero by more than the table's error; decided again with whole
// numbers where not.
std::uint64_t ScaledToOdd(std::uint64_t numerator, int q, const Scale& scale) noexcept {
  const auto low = static_cast<std::uint64_t>(scale.power.g);
  const auto high = static_cast<std::uint64_t>(scale.power.g >> 64);
  const U128 lowProduct = static_cast<U128>(numerator) * low;
  const U128 top = static_cast<U128>(numerator) * high + (lowProduct >> 64);  // product >> 64
  const int shift = scale.shift - 64;
  const auto whole = static_cast<std::uint64_t>(top >> shift);
  const U128 fractionHigh = top & ((U128{1} << shift) - 1);
  // g exceeds 10^-k * 2^-r by less than 1, so the product exceeds the exact one by less
  // than the numerator.
  if (fractionHigh != 0 || static_cast<std::uint64_t>(lowProduct) >= numerator) {
    return whole | 1;
  }
  // Exactly: numerator * 10^-k * 2^q.
  const int binary = q;
  if (scale.k > 0) {  // then q >= 3, and numerator * 2^q < 2^128
    const U128 shifted = static_cast<U128>(numerator) << binary;
    const U128 divisor = PowerOfTen(scale.k).BitsFrom(0);
    return static_cast<std::uint64_t>(shifted / divisor) | (shifted % divisor != 0 ? 1 : 0);
  }
  Big exact = PowerOfTen(-scale.k).MultiplyBy(numerator);
  if (binary >= 0) {
    return static_cast<std::uint64_t>(exact.BitsFrom(0) << binary);
  }
  return static_cast<std::uint64_t>(exact.BitsFrom(-binary)) | (exact.AnyBitBelow(-binary) ? 1 : 0);
}

}  // namespace

Decimal Shortest(Real6 value) noexcept {
  const std::uint64_t c = Significand(value);
  const int q = Exponent(value) - 168;
  const bool closerBelow = c == HiddenBit;
  const Scale& scale =
      (closerBelow ? Table.closerBelow : Table.normal)[static_cast<std::size_t>(q - MinQ)];
  // The interval's ends and the value, in quarters of 2^q: [lower end, upper end).
  const std::uint64_t lower = ScaledToOdd(4 * c - (closerBelow ? 1 : 2), q, scale);
  const std::uint64_t middle = ScaledToOdd(4 * c, q, scale);
  const std::uint64_t upper = ScaledToOdd(4 * c + 2, q, scale) - 1;  // the end is excluded

  // middle / 4 is v / 10^k: the candidates are the multiples of ten around it, then the
  // whole numbers around it.
  const std::uint64_t s = middle / 4;
  const std::uint64_t tens = s / 10;
  const bool tensBelowInside = lower <= 40 * tens;
  const bool tensAboveInside = 40 * tens + 40 <= upper;
  Decimal result;
  if (tensBelowInside != tensAboveInside) {
    result = {tens + (tensAboveInside ? 1 : 0), scale.k + 1};
  } else {
    const bool belowInside = lower <= 4 * s;
    const bool aboveInside = 4 * s + 4 <= upper;
    if (belowInside != aboveInside) {
      result = {s + (aboveInside ? 1 : 0), scale.k};
    } else {
      const std::uint64_t half = 4 * s + 2;
      const bool up = middle > half || (middle == half && (s & 1) != 0);
      result = {s + (up ? 1 : 0), scale.k};
    }
  }
  while (result.digits % 10 == 0) {
    result.digits /= 10;
    ++result.exponent;
  }
  return result;
}

}  // namespace runtime::shortest_decimal
