/*
 * Computes on six-byte reals with integer arithmetic only, holding no state between calls.
 * Arithmetic on nonzero operands unpacks them, works in a 48-bit register whose low 8 bits are
 * extra precision, brings the leading 1 to bit 47, rounds, checks the exponent and packs the top
 * 40 bits. Exponent 0 means zero whatever the other bytes hold, so it is dealt with before
 * unpacking, which would add a leading 1 regardless.
 */
#include "tests/number/reference/slow_real6.h"

namespace slow {
namespace {

using Unsigned = std::uint64_t;

constexpr Unsigned TwoTo(int power) {
  Unsigned value = 1;
  for (int i = 0; i < power; ++i) {
    value *= 2;
  }
  return value;
}

// The magnitude is significand / 2^39 * 2^(exponent - 129), so 1.0 has exponent 129 and
// significand 2^39.
struct Number {
  int exponent = 0;
  bool negative = false;
  Unsigned significand = 0;  // with the implied leading 1: 2^39 <= m < 2^40
};

Number Unpack(const Bytes& bytes) {
  Number number;
  number.exponent = bytes[0];
  number.negative = bytes[5] >= 128;
  Unsigned fraction = 0;
  Unsigned place = 1;
  for (int i = 1; i <= 5; ++i) {
    const Unsigned byte = i == 5 ? bytes[i] % 128 : bytes[i];
    fraction += byte * place;
    place *= 256;
  }
  number.significand = TwoTo(39) + fraction;
  return number;
}

Result Zero() { return Result{}; }

// Needs a significand from 2^39 to 2^40 - 1; a smaller one would wrap in the subtraction. The
// fraction then leaves the top bit of byte 5 clear for the sign.
Result Pack(int exponent, bool negative, Unsigned significand) {
  Result result;
  result.bytes[0] = static_cast<std::uint8_t>(exponent);
  Unsigned fraction = significand - TwoTo(39);
  for (int i = 1; i <= 5; ++i) {
    result.bytes[i] = static_cast<std::uint8_t>(fraction % 256);
    fraction /= 256;
  }
  if (negative) {
    result.bytes[5] = static_cast<std::uint8_t>(result.bytes[5] + 128);
  }
  return result;
}

Result Overflow() {
  Result result;
  result.code = 205;
  return result;
}

// Rounds a 48-bit working register W in place: add 128; reaching 2^48 gives 2^47 and a
// higher exponent.
void Round(Unsigned& work, int& exponent) {
  // Half of the 256 that callers divide by afterwards, so a tie rounds away from zero.
  work += 128;
  if (work >= TwoTo(48)) {
    work = TwoTo(47);
    exponent += 1;
  }
}

bool Bit47Clear(Unsigned work) { return work / TwoTo(47) % 2 == 0; }

}  // namespace

Result FromInt32(std::int32_t n) {
  if (n == 0) {
    return Zero();
  }
  const bool negative = n < 0;
  // Widened first because -INT32_MIN does not fit 32 bits. That input gives m = 2^39 at once and
  // keeps exponent 160, while 1 takes 31 doublings down to 129.
  const std::int64_t wide = n;
  Unsigned m = static_cast<Unsigned>(negative ? -wide : wide) * 256;
  int exponent = 160;
  while (m / TwoTo(39) % 2 == 0) {
    m *= 2;
    exponent -= 1;
  }
  return Pack(exponent, negative, m);
}

Result Add(const Bytes& a, const Bytes& b) {
  if (b[0] == 0) {
    return Result{a, 0};
  }
  if (a[0] == 0) {
    return Result{b, 0};
  }
  const bool aSmaller = a[0] <= b[0];
  const Number small = Unpack(aSmaller ? a : b);
  const Number big = Unpack(aSmaller ? b : a);
  const int distance = big.exponent - small.exponent;
  // 41 halvings would leave 64 to 127, too little to change a same-sign sum after rounding; 40
  // leave 128 to 255, which can still round it up.
  if (distance >= 41) {
    return Result{aSmaller ? b : a, 0};
  }
  const Unsigned bigWork = big.significand * 256;
  Unsigned smallWork = small.significand * 256;
  for (int i = 0; i < distance; ++i) {
    smallWork /= 2;
  }
  int exponent = big.exponent;
  Unsigned work = 0;
  bool negative = false;
  if (small.negative == big.negative) {
    work = bigWork + smallWork;
    negative = big.negative;
    if (work >= TwoTo(48)) {
      work /= 2;
      exponent += 1;
      if (exponent > 255) {
        return Overflow();
      }
    }
  } else {
    // Only equal exponents can make this positive or zero; otherwise big has the larger magnitude
    // and gives the sign.
    std::int64_t difference =
        static_cast<std::int64_t>(smallWork) - static_cast<std::int64_t>(bigWork);
    negative = small.negative;
    if (difference < 0) {
      difference = -difference;
      negative = big.negative;
    }
    if (difference == 0) {
      return Zero();
    }
    work = static_cast<Unsigned>(difference);
    while (Bit47Clear(work)) {
      work *= 2;
      exponent -= 1;
      if (exponent == 0) {
        return Zero();
      }
    }
  }
  Round(work, exponent);
  if (exponent > 255) {
    return Overflow();
  }
  return Pack(exponent, negative, work / 256);
}

Result Multiply(const Bytes& a, const Bytes& b) {
  if (a[0] == 0 || b[0] == 0) {
    return Zero();
  }
  const Number x = Unpack(a);
  const Number y = Unpack(b);
  // The 80-bit product by shift and add, in two 64-bit words (high, low).
  Unsigned high = 0;
  Unsigned low = 0;
  Unsigned addendHigh = 0;
  Unsigned addendLow = x.significand;
  Unsigned multiplier = y.significand;
  for (int bit = 0; bit < 40; ++bit) {
    if (multiplier % 2 == 1) {
      // A sum smaller than low has wrapped, which is the carry into high.
      const Unsigned sum = low + addendLow;
      high += addendHigh + (sum < low ? 1 : 0);
      low = sum;
    }
    multiplier /= 2;
    addendHigh = addendHigh * 2 + addendLow / TwoTo(63);
    addendLow *= 2;
  }
  // The top 48 bits: the product divided by 2^32.
  Unsigned product = high * TwoTo(32) + low / TwoTo(32);
  // The product is at least 2^46 and below 2^48, so one doubling is enough. For 1.0 * 1.0 it is
  // 2^46 with exponent 130, which becomes 2^47 with 129.
  int exponent = x.exponent + y.exponent - 128;
  if (Bit47Clear(product)) {
    product *= 2;
    exponent -= 1;
  }
  Round(product, exponent);
  // Tested after rounding, since a carry there can lift exponent 0 to 1.
  if (exponent <= 0) {
    return Zero();
  }
  if (exponent > 255) {
    return Overflow();
  }
  return Pack(exponent, x.negative != y.negative, product / 256);
}

Result Divide(const Bytes& a, const Bytes& b) {
  // Tested before a, so 0 / 0 also gives code 200.
  if (b[0] == 0) {
    Result result;
    result.code = 200;
    return result;
  }
  if (a[0] == 0) {
    return Zero();
  }
  const Number x = Unpack(a);
  const Number y = Unpack(b);
  // Restoring long division of m_a * 2^41 by m_b, one quotient bit at a time.
  Unsigned remainder = x.significand;
  Unsigned quotient = 0;
  for (int bit = 0; bit < 42; ++bit) {
    quotient *= 2;
    // The remainder stays below twice the divisor, so one subtraction is enough.
    if (remainder >= y.significand) {
      remainder -= y.significand;
      quotient += 1;
    }
    remainder *= 2;
  }
  Unsigned work = quotient * 64;
  int exponent = x.exponent - y.exponent + 129;
  if (Bit47Clear(work)) {
    work *= 2;
    exponent -= 1;
  }
  Round(work, exponent);
  if (exponent <= 0) {
    return Zero();
  }
  if (exponent > 255) {
    return Overflow();
  }
  return Pack(exponent, x.negative != y.negative, work / 256);
}

IntegerResult RoundToInt32(const Bytes& a) {
  IntegerResult result;
  if (a[0] > 160) {
    result.code = 207;
    return result;
  }
  // Exponent 127 holds magnitudes below 0.5, which round to 0; exponent 128 starts at 0.5, which
  // rounds to 1 below.
  if (a[0] <= 127) {
    return result;
  }
  const Number x = Unpack(a);
  const int fractionBits = 168 - x.exponent;
  const Unsigned integerPart = x.significand / TwoTo(fractionBits);
  const Unsigned half = x.significand / TwoTo(fractionBits - 1) % 2;
  const std::int64_t magnitude = static_cast<std::int64_t>(integerPart + half);
  const std::int64_t value = x.negative ? -magnitude : magnitude;
  // Checked after rounding: 2147483647.5 has become 2147483648 and fails, while -2147483648 still
  // fits.
  if (value < INT32_MIN || value > INT32_MAX) {
    result.code = 207;
    return result;
  }
  result.value = static_cast<std::int32_t>(value);
  return result;
}

}  // namespace slow
