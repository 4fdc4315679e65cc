// The place of an amount's last digit, which every changed row's check for a rounding asks.

#include "edit/rounding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

TEST(LastPlace, IsThePowerOfTenOfTheLastDigitTyped) {
  const struct {
    std::string_view text;
    std::optional<long> place;
  } cases[] = {
      {"150", 0},
      {"2.50", -2},
      {"-0.125", -3},
      {"+7.", 0},
      {".5", -1},
      {"1e3", 3},
      {"1.25E+4", 2},
      {"-2.5e-3", -4},
      {"1.2.3", -2},
      {"", 0},
      {"12x", std::nullopt},
      {"1e", std::nullopt},
      {"1e3x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edit::LastPlace(c.text), c.place) << c.text;
  }
}

}  // namespace
