/*
 * Checks six-byte real arithmetic, its conversions to and from integers and doubles, and the
 * reading of amounts from text, against expected bytes worked out in advance. Each table row runs
 * on its own through one loop, so a failing row is reported by its label and later rows still run.
 * Arithmetic rows run inside a helper that turns a raised error into a plain result, which lets
 * values and error codes share one table. Byte 0 holds the exponent, the next bytes the fraction
 * from its low end up, and the top bit of the last byte the sign: a nonzero value is 1.fraction
 * times 2^(exponent - 129).
 */
#include "number/real6.h"
#include "number/real6_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using runtime::Real6;
using runtime::RunError;
using Bytes = Real6::Bytes;

// Lets a braced byte list stand for a value in the tables, exponent byte first.
Real6 R(Bytes bytes) { return Real6(bytes); }

// Gives the bytes in stored order, so One reads "81 00 00 00 00 00". Comparing these strings is
// stricter than comparing numeric values: two zeros with different leftover bytes differ, and a
// failure prints both encodings.
std::string Hex(const Real6& value) {
  std::string text;
  for (const std::uint8_t byte : value.ToBytes()) {
    constexpr char Digits[] = "0123456789ABCDEF";
    text += Digits[byte >> 4];
    text += Digits[byte & 0xF];
    text += ' ';
  }
  // Drops the space after the last pair; this needs at least one byte to have been written.
  text.pop_back();
  return text;
}

// The outcome of an operation: its bytes, or the code it raised.
struct Outcome {
  // Empty exactly when the operation raised, and only then does the code below carry meaning; the
  // two factories keep the pair consistent.
  std::optional<Real6> value;
  int code = 0;

  static Outcome Of(Real6 value) { return {value, 0}; }
  static Outcome Error(int code) { return {std::nullopt, code}; }
};

// Takes a callable rather than a finished result because the operation must run inside the try
// block. Only RunError becomes an outcome; another exception type passes through and fails the
// test.
template <typename Operation>
Outcome Evaluate(Operation operation) {
  try {
    return Outcome::Of(operation());
  } catch (const RunError& error) {
    return Outcome::Error(error.Code());
  }
}

void ExpectOutcome(const Outcome& actual, const Outcome& expected, const std::string& what) {
  if (expected.value) {
    // A fatal assertion leaves only this function, which protects the dereference below while the
    // caller's loop goes on to its next row.
    ASSERT_TRUE(actual.value.has_value()) << what << " raised " << actual.code;
    EXPECT_EQ(Hex(*actual.value), Hex(*expected.value)) << what;
  } else {
    // An operation that wrongly returns a value has code 0, so it cannot match an expected 200 or
    // 205. The fallback value in the message avoids reading an empty optional when a different
    // code was raised.
    EXPECT_EQ(actual.code, expected.code)
        << what << " gave " << Hex(actual.value.value_or(Real6()));
  }
}

const Real6 One = R({0x81, 0, 0, 0, 0, 0x00});
const Real6 MinusOne = R({0x81, 0, 0, 0, 0, 0x80});
const Real6 OneAndAHalf = R({0x81, 0, 0, 0, 0, 0x40});
// The nearest representable value to 1/100, not 1/100 itself: exponent 0x7A is 122, giving 2^-7,
// and the fraction makes about 1.28, so 1.28 / 128 = 0.01.
const Real6 Hundredth = R({0x7A, 0x71, 0x3D, 0x0A, 0xD7, 0x23});
const Real6 Largest = R({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
// An exponent byte of zero means zero whatever the other bytes hold, even with the sign bit set as
// here. Operations have to test the exponent, not compare all six bytes.
const Real6 StrayZero = R({0x00, 0x12, 0x34, 0x56, 0x78, 0x9A});

TEST(FromInt32, GivesTheStoredBytesOfWholeNumbers) {
  // For -51, 51 = 1.59375 * 2^5, so the exponent is 129 + 5 = 0x86; the fraction's top seven bits
  // are 0.59375 * 128 = 0x4C, and the sign bit makes that 0xCC. INT32_MIN is the edge case, since
  // its magnitude 2^31 does not fit in an int32.
  const struct {
    std::int32_t n;
    Bytes bytes;
  } cases[] = {
      {0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {1, {0x81, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {-1, {0x81, 0x00, 0x00, 0x00, 0x00, 0x80}},
      {2, {0x82, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {100, {0x87, 0x00, 0x00, 0x00, 0x00, 0x48}},
      {1000, {0x8A, 0x00, 0x00, 0x00, 0x00, 0x7A}},
      {10000, {0x8E, 0x00, 0x00, 0x00, 0x40, 0x1C}},
      {100000, {0x91, 0x00, 0x00, 0x00, 0x50, 0x43}},
      {-51, {0x86, 0x00, 0x00, 0x00, 0x00, 0xCC}},
      {50, {0x86, 0x00, 0x00, 0x00, 0x00, 0x48}},
      {INT32_MAX, {0x9F, 0x00, 0xFE, 0xFF, 0xFF, 0x7F}},
      {INT32_MIN, {0xA0, 0x00, 0x00, 0x00, 0x00, 0x80}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(runtime::FromInt32(c.n)), Hex(R(c.bytes))) << c.n;
  }
}

TEST(Divide, FollowsTheStepsIncludingErrors) {
  // A zero divisor raises 200 even when the dividend is zero too. A quotient too large raises 205,
  // while one too small quietly becomes zero. 1 / 3 shows rounding to nearest: its repeating AA
  // pattern ends in AB.
  const struct {
    const char* what;
    Real6 a, b;
    Outcome expected;
  } cases[] = {
      {"1 / 100", One, runtime::FromInt32(100), Outcome::Of(Hundredth)},
      {"5 / 2", runtime::FromInt32(5), runtime::FromInt32(2),
       Outcome::Of(R({0x82, 0, 0, 0, 0, 0x20}))},
      {"-1 / 100", MinusOne, runtime::FromInt32(100),
       Outcome::Of(R({0x7A, 0x71, 0x3D, 0x0A, 0xD7, 0xA3}))},
      {"1 / 3", One, runtime::FromInt32(3), Outcome::Of(R({0x7F, 0xAB, 0xAA, 0xAA, 0xAA, 0x2A}))},
      {"0 / 1", Real6(), One, Outcome::Of(Real6())},
      {"stray zero / 1", StrayZero, One, Outcome::Of(Real6())},
      {"1 / 0", One, Real6(), Outcome::Error(200)},
      {"1 / stray zero", One, StrayZero, Outcome::Error(200)},
      {"0 / 0", Real6(), Real6(), Outcome::Error(200)},
      {"largest / smallest", Largest, R({0x01, 0, 0, 0, 0, 0}), Outcome::Error(205)},
      {"smallest / largest", R({0x01, 0, 0, 0, 0, 0}), Largest, Outcome::Of(Real6())},
  };
  for (const auto& c : cases) {
    ExpectOutcome(Evaluate([&] { return runtime::Divide(c.a, c.b); }), c.expected, c.what);
  }
}

TEST(Multiply, FollowsTheStepsIncludingErrors) {
  // The result's exponent is the sum of both exponents minus 129, plus one if the significands
  // multiply to 2 or more. At a sum of 384 that is 255, the highest exponent, so 1 * 1.5 still
  // fits but 1.5 * 1.5 = 2.25 needs 256 and raises 205.
  const struct {
    const char* what;
    Real6 a, b;
    Outcome expected;
  } cases[] = {
      {"1.5 * 1.5", OneAndAHalf, OneAndAHalf, Outcome::Of(R({0x82, 0, 0, 0, 0, 0x10}))},
      {"-1 * 1.5", MinusOne, OneAndAHalf, Outcome::Of(R({0x81, 0, 0, 0, 0, 0xC0}))},
      {"-1 * -1", MinusOne, MinusOne, Outcome::Of(One)},
      {"0 * largest", Real6(), Largest, Outcome::Of(Real6())},
      {"largest * stray zero", Largest, StrayZero, Outcome::Of(Real6())},
      // Exponents summing to 129 fall to zero.
      {"tiny * tiny", R({0x40, 0, 0, 0, 0, 0}), R({0x41, 0, 0, 0, 0, 0}), Outcome::Of(Real6())},
      // A sum of 130 is the smallest nonzero value.
      {"tiny * small", R({0x40, 0, 0, 0, 0, 0}), R({0x42, 0, 0, 0, 0, 0}),
       Outcome::Of(R({0x01, 0, 0, 0, 0, 0}))},
      {"sum 385", Largest, R({0x82, 0, 0, 0, 0, 0}), Outcome::Error(205)},
      {"sum 384, product below 2^79", R({0xC0, 0, 0, 0, 0, 0}), R({0xC0, 0, 0, 0, 0, 0x40}),
       Outcome::Of(R({0xFF, 0, 0, 0, 0, 0x40}))},
      {"sum 384, product 2^79 or more", R({0xC0, 0, 0, 0, 0, 0x40}), R({0xC0, 0, 0, 0, 0, 0x40}),
       Outcome::Error(205)},
      {"sum 384, largest * 1", Largest, One, Outcome::Of(Largest)},
  };
  for (const auto& c : cases) {
    ExpectOutcome(Evaluate([&] { return runtime::Multiply(c.a, c.b); }), c.expected, c.what);
  }
}

TEST(Add, FollowsTheStepsIncludingErrors) {
  // This is 2 - 2^-39, with every fraction bit set. Adding 2^-40, half a unit in its last place,
  // rounds up and carries through all the bits, so the exponent must grow to give exactly 2.
  const Real6 almostTwo = R({0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
  const Real6 below41 = R({0x59, 0, 0, 0, 0, 0});  // 2^-40: one exponent below 1 by 40
  // The last bit of 1 is worth 2^-39. At an exponent distance of 41 the smaller operand is below
  // half of that and the larger returns unchanged; at 40 it can still move the last bit. A zero
  // second operand returns the first as it stands, stray bytes included. In the halfway row, the
  // smaller operand's lowest bit does not affect the result: what remains counts as an exact half
  // and rounds away from zero, back to 1.5.
  const struct {
    const char* what;
    Real6 a, b;
    Outcome expected;
  } cases[] = {
      {"1 + 1", One, One, Outcome::Of(R({0x82, 0, 0, 0, 0, 0}))},
      {"1 + -1", One, MinusOne, Outcome::Of(Real6())},
      {"-1.5 + 1", R({0x81, 0, 0, 0, 0, 0xC0}), One, Outcome::Of(R({0x80, 0, 0, 0, 0, 0x80}))},
      {"stray zero + 1", StrayZero, One, Outcome::Of(One)},
      {"1 + stray zero", One, StrayZero, Outcome::Of(One)},
      {"stray zero + zero keeps the stray bytes", StrayZero, Real6(), Outcome::Of(StrayZero)},
      {"zero + stray zero: a zero second operand gives the first", Real6(), StrayZero,
       Outcome::Of(Real6())},
      {"distance 41 returns the larger", One, R({0x58, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),
       Outcome::Of(One)},
      {"distance 41, larger second", R({0x58, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), OneAndAHalf,
       Outcome::Of(OneAndAHalf)},
      {"distance 40 moves the last bit", One, R({0x59, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),
       Outcome::Of(R({0x81, 0x01, 0, 0, 0, 0}))},
      {"rounding carries out of all ones", almostTwo, below41,
       Outcome::Of(R({0x82, 0, 0, 0, 0, 0}))},
      {"opposite signs, halfway goes away from zero", OneAndAHalf,
       R({0x59, 0x01, 0x00, 0x00, 0x00, 0x80}), Outcome::Of(OneAndAHalf)},
      {"opposite signs at distance 41", One, R({0x58, 0, 0, 0, 0, 0xC0}), Outcome::Of(One)},
      {"opposite signs renormalise", R({0x81, 0x01, 0, 0, 0, 0}), MinusOne,
       Outcome::Of(R({0x5A, 0, 0, 0, 0, 0}))},  // 2^-39
      {"difference below the smallest gives zero", R({0x02, 0x01, 0, 0, 0, 0}),
       R({0x02, 0, 0, 0, 0, 0x80}), Outcome::Of(Real6())},
      {"largest + largest", Largest, Largest, Outcome::Error(205)},
      {"-largest + -largest", R({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       R({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), Outcome::Error(205)},
      {"largest + -largest", Largest, R({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       Outcome::Of(Real6())},
  };
  for (const auto& c : cases) {
    ExpectOutcome(Evaluate([&] { return runtime::Add(c.a, c.b); }), c.expected, c.what);
  }
}

// Runs multiply and then add, each rounding its own result, so the expected bytes depend on that
// order. Although Hundredth is inexact, 50 still grows to exactly 50.5, whereas 49 gives only the
// nearest value to 49.49.
TEST(Add, GrowsAmountsByOneHundredth) {
  const struct {
    std::int32_t amount;
    Bytes grown;
  } cases[] = {
      {50, {0x86, 0x00, 0x00, 0x00, 0x00, 0x4A}},   // 50.5 exactly
      {150, {0x88, 0x00, 0x00, 0x00, 0x80, 0x17}},  // 151.5
      {49, {0x86, 0x5C, 0x8F, 0xC2, 0xF5, 0x45}},
      {1, {0x81, 0x7B, 0x14, 0xAE, 0x47, 0x01}},
  };
  for (const auto& c : cases) {
    const Real6 amount = runtime::FromInt32(c.amount);
    EXPECT_EQ(Hex(runtime::Add(runtime::Multiply(Hundredth, amount), amount)), Hex(R(c.grown)))
        << c.amount;
  }
}

TEST(RoundToInt32, RoundsHalvesAwayFromZeroWithinRange) {
  // Fills the expected column of rows that raise; the number is never compared when the call
  // raises as it should.
  constexpr int Raises = 1;
  // The range applies to the rounded result, not the input. -2^31 - 1/4 rounds to -2^31 and is
  // accepted, but -2^31 - 1/2 rounds away from zero to -2^31 - 1 and raises. On the positive side
  // 2^31 - 1/2 already rounds to 2^31, one past INT32_MAX.
  const struct {
    const char* what;
    Bytes value;
    std::int64_t expected;  // or Raises for 207
    bool raises;
  } cases[] = {
      {"0", {0, 0, 0, 0, 0, 0}, 0, false},
      {"stray zero", {0x00, 0x12, 0x34, 0x56, 0x78, 0x9A}, 0, false},
      {"0.5", {0x80, 0, 0, 0, 0, 0x00}, 1, false},
      {"-0.5", {0x80, 0, 0, 0, 0, 0x80}, -1, false},
      {"just below 0.5", {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0, false},
      {"just below 1", {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 1, false},
      {"1.5", {0x81, 0, 0, 0, 0, 0x40}, 2, false},
      {"2.5", {0x82, 0, 0, 0, 0, 0x20}, 3, false},
      {"-2.5", {0x82, 0, 0, 0, 0, 0xA0}, -3, false},
      {"50.5", {0x86, 0, 0, 0, 0, 0x4A}, 51, false},
      {"2^31 - 1", {0x9F, 0x00, 0xFE, 0xFF, 0xFF, 0x7F}, INT32_MAX, false},
      {"-2^31", {0xA0, 0, 0, 0, 0, 0x80}, INT32_MIN, false},
      {"-2^31 + 1/2", {0x9F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, INT32_MIN, false},
      {"-2^31 - 1/4", {0xA0, 0x40, 0x00, 0x00, 0x00, 0x80}, INT32_MIN, false},
      {"2^31 - 1/2", {0x9F, 0x00, 0xFF, 0xFF, 0xFF, 0x7F}, Raises, true},
      {"-2^31 - 1/2", {0xA0, 0x80, 0x00, 0x00, 0x00, 0x80}, Raises, true},
      {"2^31", {0xA0, 0, 0, 0, 0, 0x00}, Raises, true},
      {"exponent 160, largest negative", {0xA0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Raises, true},
      {"exponent 161", {0xA1, 0, 0, 0, 0, 0x80}, Raises, true},
      {"largest", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, Raises, true},
  };
  for (const auto& c : cases) {
    try {
      const std::int32_t rounded = runtime::RoundToInt32(R(c.value));
      // Reached only if nothing was raised, so a row meant to raise fails here; the catch block
      // makes the opposite check.
      EXPECT_FALSE(c.raises) << c.what << " gave " << rounded;
      EXPECT_EQ(rounded, c.expected) << c.what;
    } catch (const RunError& error) {
      EXPECT_TRUE(c.raises) << c.what << " raised " << int{error.Code()};
      EXPECT_EQ(error.Code(), 207) << c.what;
    }
  }
}

TEST(ToDouble, IsExact) {
  EXPECT_EQ(runtime::ToDouble(runtime::FromInt32(-51)), -51.0);
  EXPECT_EQ(runtime::ToDouble(StrayZero), 0.0);
  EXPECT_EQ(runtime::ToDouble(Hundredth), 0x1.47AE147AE2p-7);
  EXPECT_EQ(runtime::ToDouble(Largest), 0x1.FFFFFFFFFEp126);
  EXPECT_EQ(runtime::ToDouble(R({0x01, 0, 0, 0, 0, 0x80})), -0x1p-128);
  // Every exponent, with the smallest and the largest fraction of either sign: the
  // significand (with its implied bit) times 2^(exponent - 168).
  for (int exponent = 1; exponent <= 255; ++exponent) {
    for (const std::uint64_t fraction : {std::uint64_t{0}, (std::uint64_t{1} << 39) - 1}) {
      for (const bool negative : {false, true}) {
        // Packs the value as a 48-bit number with the exponent in bits 0 to 7, the fraction in
        // bits 8 to 46 and the sign in bit 47. The shifts bind tighter than the ors, so no
        // parentheses are needed.
        const std::uint64_t bits =
            static_cast<std::uint64_t>(exponent) | fraction << 8 | std::uint64_t{negative} << 47;
        // The 40-bit significand fits a double's 53 bits and the scaled result stays within its
        // normal range, so the reference value is exact and plain equality is right. Exponent 1
        // with fraction 0 gives 2^39 * 2^-167 = 2^-128.
        const double magnitude =
            std::ldexp(static_cast<double>(fraction | std::uint64_t{1} << 39), exponent - 168);
        EXPECT_EQ(runtime::ToDouble(runtime::Real6::FromBits(bits)),
                  negative ? -magnitude : magnitude)
            << "exponent " << exponent << ", fraction " << fraction;
      }
    }
  }
}

// Texts that are not amounts, refused with their reason whatever their length.
TEST(ReadAmount, RefusesWhatIsNotANumberWithItsReason) {
  // The words for infinity and nan match in either case and only as whole words, hence "infinite"
  // is merely not a number. Only spaces and tabs count as blanks, so a line break is refused. The
  // last row would be far out of range as a number, yet its trailing x decides the reason:
  // malformed text is reported before size.
  const struct {
    std::string text;
    std::string_view error;
  } cases[] = {
      {"", "empty"},
      {" \t ", "empty"},
      {"inf", "infinity is not an amount"},
      {"-INF", "infinity is not an amount"},
      {"+Infinity", "infinity is not an amount"},
      {"NaN", "nan is not an amount"},
      {"infinite", "not a number"},
      {"1e", "not a number"},
      {"1e+", "not a number"},
      {"1.2.3", "not a number"},
      {"1 2", "not a number"},
      {"--1", "not a number"},
      {"+", "not a number"},
      {".", "not a number"},
      {"e5", "not a number"},
      {"0x10", "not a number"},
      {"- 5", "not a number"},
      {"1,5", "not a number"},
      {std::string("\xC2\xA0") + "5", "not a number"},  // a no-break space is no blank
      {"5\n", "not a number"},
      {"\r5", "not a number"},
      {"1" + std::string(1'000'000, '0') + "x", "not a number"},
  };
  for (const auto& c : cases) {
    const runtime::AmountText amount = runtime::ReadAmount(c.text);
    // Only the start of the text goes into the message, because one row is a million characters
    // long.
    EXPECT_FALSE(amount.value.has_value()) << c.text.substr(0, 20);
    EXPECT_EQ(amount.error, c.error) << c.text.substr(0, 20);
  }
}

// Spaces and tabs around a number are dropped, and the mantissa's point may stand at
// either end of its digits.
TEST(ReadAmount, DropsBlanksAroundANumberAndTakesAPointAtEitherEnd) {
  // A negative zero loses its sign: "-0" must give the same bytes as a default value, which the
  // byte comparison below checks.
  const struct {
    std::string text;
    Real6 value;
  } cases[] = {
      {" \t5\t ", runtime::FromInt32(5)},
      {"5.", runtime::FromInt32(5)},
      {"+5.e0", runtime::FromInt32(5)},
      {".5", runtime::Divide(runtime::FromInt32(1), runtime::FromInt32(2))},
      {"-.5", runtime::Divide(runtime::FromInt32(-1), runtime::FromInt32(2))},
      {"-0", Real6()},
      {" -0.0e5 ", Real6()},
  };
  for (const auto& c : cases) {
    const runtime::AmountText amount = runtime::ReadAmount(c.text);
    ASSERT_TRUE(amount.value.has_value()) << c.text << ": " << amount.error;
    EXPECT_EQ(amount.value->ToBytes(), c.value.ToBytes()) << c.text;
    EXPECT_TRUE(amount.exact) << c.text;
  }
}

// Digits past the few hundred that can matter count only as "a nonzero digit follows",
// and places and exponents are counted without overflow: long texts read like short ones.
TEST(ReadAmount, ReadsTextsOfAnyLength) {
  // Far more digits than the reader could need to keep, so place counting and the exponent have to
  // cancel correctly: "0.", three million zeros and a 1 put that 1 at place 3000001, and e3000001
  // brings it back to exactly 1.
  constexpr std::size_t Long = 3'000'000;
  const std::string zeros(Long, '0');
  const Real6 one = runtime::FromInt32(1);
  // Amounts too small are refused as out of range instead of becoming zero, unlike underflow in
  // Multiply. A zero mantissa is exactly zero whatever its exponent. In rows without a value the
  // exact column is not compared.
  const struct {
    std::string text;
    std::optional<Real6> value;
    bool exact;
  } cases[] = {
      {"1." + zeros + "1", one, false},
      {"1." + zeros, one, true},
      {"1" + zeros + "e-3000000", one, true},
      {"0." + zeros + "1e3000001", one, true},
      {"-0." + zeros + "5e3000001", runtime::FromInt32(-5), true},
      {"0." + zeros + "1", std::nullopt, false},
      {"1" + zeros, std::nullopt, false},
      {zeros + "7", runtime::FromInt32(7), true},
      {"0." + zeros, Real6(), true},
      {"7e-99999999999999999999999999", std::nullopt, false},
      {"7e+99999999999999999999999999", std::nullopt, false},
      {"0e99999999999999999999999999", Real6(), true},
  };
  for (const auto& c : cases) {
    const runtime::AmountText amount = runtime::ReadAmount(c.text);
    EXPECT_EQ(amount.value, c.value) << c.text.substr(0, 20) << "..." << c.text.size();
    if (amount.value) {
      EXPECT_EQ(amount.exact, c.exact) << c.text.substr(0, 20) << "..." << c.text.size();
    } else {
      EXPECT_EQ(amount.error, "out of range") << c.text.substr(0, 20) << "..." << c.text.size();
    }
  }
}

}  // namespace
