// The two-step division against the compiler's 128-bit division.

#include "number/wide_math.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Both operands have bit 39 set, so the quotient stays below 2^42 and fits 64 bits. Every third
// case divides equal values, where the exact answer is 2^41. The fixed seed repeats the same
// cases.
TEST(WideMath, ShiftedQuotientIsTheExactFloor) {
  std::mt19937_64 random(4);
  constexpr std::uint64_t Low = std::uint64_t{1} << 39;
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t divisor = Low | (random() & (Low - 1));
    const std::uint64_t numerator = i % 3 == 0 ? divisor : Low | (random() & (Low - 1));
    __extension__ const unsigned __int128 wide = static_cast<unsigned __int128>(numerator) << 41;
    ASSERT_EQ(runtime::wide::ShiftedQuotient41(numerator, divisor),
              static_cast<std::uint64_t>(wide / divisor))
        << numerator << " / " << divisor;
  }
}

}  // namespace
