// Whole numbers read by their digits alone: the same six bytes as ReadAmount gives them.

#include "edit/amount_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "number/real6_text.h"

namespace {

void ExpectAsReadAmount(const std::string& text) {
  const edit::WholeNumber whole = edit::ReadWholeNumber(text);
  const runtime::AmountText read = runtime::ReadAmount(text);
  ASSERT_TRUE(whole.whole) << text;
  ASSERT_TRUE(read.value) << text;
  EXPECT_EQ(whole.Amount().Bits(), read.value->Bits()) << text;
  EXPECT_TRUE(read.exact) << text;
}

TEST(ReadWholeNumber, GivesTheBytesReadAmountGives) {
  for (const char* text : {"0", "-0", "000", "1", "-1", "007", "-0050", "999999999999",
                           "-999999999999", "549755813888", "549755813887", "000000000001"}) {
    ExpectAsReadAmount(text);
  }
  // Every width of the magnitude, either side of each power of two, and a sweep.
  for (std::uint64_t power = 1; power < 1'000'000'000'000; power *= 2) {
    for (const std::uint64_t n : {power - 1, power, power + 1, power * 3 / 2}) {
      ExpectAsReadAmount(std::to_string(n));
      ExpectAsReadAmount("-" + std::to_string(n));
    }
  }
  for (std::uint64_t n = 0; n < 100'000; n += 7) {
    ExpectAsReadAmount(std::to_string(n * 10'000'019));
  }
}

TEST(ReadWholeNumber, LeavesEveryOtherTextToReadAmount) {
  for (const std::string_view text : {"", "-", "+5", "1.0", "1e3", "12a", " 5", "5 ", "--5",
                                      "1,000", "1000000000000", "-1000000000000"}) {
    EXPECT_FALSE(edit::ReadWholeNumber(text).whole) << text;
  }
}

}  // namespace
