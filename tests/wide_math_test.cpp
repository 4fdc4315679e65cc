// Both forms of the wide primitives, against the compiler's 128-bit type and bit count.

#include "runtime/wide_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

namespace {

using runtime::wide::CountLeadingZeros;
using runtime::wide::CountLeadingZerosPortable;

// Checks the 64-bit multiply, the shifted divide and the leading-zero counts against wider
// arithmetic and std::countl_zero. Values feeds the multiply and count tests: numbers at and
// around each power of two, then random ones shifted right by 0 to 63 bits, so that short operands
// turn up as well as long ones. The seeds are fixed, so a failure repeats on the next run.
std::vector<std::uint64_t> Values() {
  std::vector<std::uint64_t> values = {0, 1, ~std::uint64_t{0}, std::uint64_t{1} << 63};
  for (int k = 0; k < 64; ++k) {
    values.push_back(std::uint64_t{1} << k);
    values.push_back((std::uint64_t{1} << k) - 1);
    values.push_back(~(std::uint64_t{1} << k));
  }
  std::mt19937_64 random(3);
  for (int i = 0; i < 100000; ++i) {
    values.push_back(random() >> (random() % 64));
  }
  return values;
}

#if defined(__SIZEOF_INT128__)
TEST(WideMath, BothProductFormsGiveThe128BitProduct) {
  const std::vector<std::uint64_t> values = Values();
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    const std::uint64_t a = values[i];
    // Pairs the list with itself from both ends, so the 196 chosen values at the front meet random
    // ones at the back.
    const std::uint64_t b = values[values.size() - 1 - i];
    __extension__ const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    const auto high = static_cast<std::uint64_t>(product >> 64);
    const auto low = static_cast<std::uint64_t>(product);
    const runtime::wide::Product128 portable = runtime::wide::MultiplyPortable(a, b);
    const runtime::wide::Product128 fast = runtime::wide::Multiply(a, b);
    ASSERT_EQ(portable.high, high) << a << " * " << b;
    ASSERT_EQ(portable.low, low) << a << " * " << b;
    ASSERT_EQ(fast.high, high) << a << " * " << b;
    ASSERT_EQ(fast.low, low) << a << " * " << b;
  }
}

TEST(WideMath, ShiftedQuotientIsTheExactFloor) {
  std::mt19937_64 random(4);
  constexpr std::uint64_t Low = std::uint64_t{1} << 39;
  for (int i = 0; i < 200000; ++i) {
    // Both operands have bit 39 as their top bit, so their ratio lies between 1/2 and 2 and the
    // quotient stays below 2^42. Equal operands, every third round, must give exactly 2^41.
    const std::uint64_t divisor = Low | (random() & (Low - 1));
    const std::uint64_t numerator = i % 3 == 0 ? divisor : Low | (random() & (Low - 1));
    __extension__ const unsigned __int128 wide = static_cast<unsigned __int128>(numerator) << 41;
    ASSERT_EQ(runtime::wide::ShiftedQuotient41(numerator, divisor),
              static_cast<std::uint64_t>(wide / divisor))
        << numerator << " / " << divisor;
  }
}
#endif

TEST(WideMath, BothLeadingZeroCountsMatchTheStandardOne) {
  for (const std::uint64_t value : Values()) {
    // Cutting to 32 bits turns values such as 2^40 into 0, whose count must be 32.
    const auto low = static_cast<std::uint32_t>(value);
    ASSERT_EQ(CountLeadingZerosPortable(low), std::countl_zero(low)) << low;
    ASSERT_EQ(CountLeadingZeros(low), std::countl_zero(low)) << low;
    ASSERT_EQ(CountLeadingZeros(value), std::countl_zero(value)) << value;
  }
}

}  // namespace
