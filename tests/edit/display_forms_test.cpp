// What a spreadsheet's display forms make of a stored amount, told from a typed change: a
// negative amount shown without its minus (exactly or rounded), zeros with exponents past
// any range, an amount an .ods keeps to 20 decimal places, and dates in an amount column.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "edit/amount_text.h"
#include "edit/rounding.h"
#include "number/real6_text.h"

namespace {

using runtime::ReadAmount;
using runtime::Real6;

Real6 Amount(std::string_view text) { return *ReadAmount(text).value; }

// The reason LooksRounded gives for the typed text against the stored amount, or "" for
// none.
std::string Why(std::string_view stored, std::string_view typed) {
  const std::optional<std::string> why = edit::LooksRounded(Amount(stored), typed, Amount(typed));
  return why ? *why : "";
}

TEST(DisplayForms, ANegativeAmountShownWithoutItsMinusIsNoChange) {
  const struct {
    std::string_view stored;
    std::string_view typed;
    std::string_view says;  // "" for a change like another
  } cases[] = {
      {"-49", "49",
       "is -49 without its minus (a number format that shows negative amounts without one, in red "
       "say, saved as shown)"},
      {"-49", "49.00", "is -49 without its minus ("},
      {"-0.001", "0.001", "is -0.001 without its minus ("},
      // Rounded as well: -2.675, stored as -2.67499999999927..., shown as 2.68 or 2.67.
      {"-2.675", "2.68",
       "is -2.675 without its minus (a number format that shows negative amounts without one, in "
       "red say, saved as shown), rounded to 2 decimal places (a display format such as 0.00)"},
      {"-2.675", "2.67", "saved as shown), rounded to 2 decimal places"},
      {"-2.675", "2.7", "saved as shown), rounded to 1 decimal place"},
      {"-1.234567890124e-12", "1.23E-12", "saved as shown), rounded to 3 significant digits"},
      // Other positive amounts for a negative one, and negative ones for a positive one,
      // are changes.
      {"-49", "50", ""},
      {"-2.675", "2.8", ""},
      {"-49", "490", ""},
      {"49", "-49", ""},
      {"2.675", "-2.68", ""},
  };
  for (const auto& c : cases) {
    const std::string why = Why(c.stored, c.typed);
    if (c.says.empty()) {
      EXPECT_EQ(why, "") << c.stored << " typed " << c.typed;
    } else {
      EXPECT_NE(why.find(c.says), std::string::npos)
          << c.stored << " typed " << c.typed << ": " << why;
    }
  }
}

// A zero's exponent past any range is one past the limit, whether or not it fits a long.
TEST(DisplayForms, ZerosWithHugeExponentsAreAlike) {
  for (const std::string_view typed :
       {"0e999999", "0e9999999999999999999", "0e99999999999999999999999999", "0E+999999"}) {
    EXPECT_EQ(edit::LooksRounded(Amount("50"), typed, Real6()),
              std::optional<std::string>("is 50 rounded to zero (a display format with too few "
                                         "decimals)"))
        << typed;
  }
  EXPECT_EQ(edit::LastPlace("0e9999999999999999999"), edit::LastPlace("0e99999999"));
  EXPECT_EQ(edit::LastPlace("1e-9999999999999999999"), edit::LastPlace("1e-99999999"));
}

TEST(DisplayForms, AnAmountKeptToTwentyDecimalPlacesIsTheStoredOne) {
  const struct {
    std::string_view stored;
    std::string_view cell;
    bool rounded;
  } cases[] = {
      // 1.234567890123e-12 is stored as 1.2345678901222...e-12: an .ods keeps
      // 0.00000000000123456789.
      {"1.234567890123e-12", "0.00000000000123456789", true},
      {"-1.234567890123e-12", "-0.00000000000123456789", true},
      {"1.234567890123e-12", "0.000000000001234568", false},  // rounded further: a change
      {"1.234567890123e-12", "0.00000000000123456788", false},
      {"1.234567890123e-12", "-0.00000000000123456789", false},
      {"1.234567890123e-12", "1.23456789e-12", false},        // not as an .ods writes it
      {"9.99999999999e-21", "0.00000000000000000001", true},  // rounded up, a carry
      {"1e-30", "0", false},  // a zero is typed, never taken for a rounding
      {"0.1", "0.1", false},  // kept whole at fewer places: read as the amount itself
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edit::RoundedAtPlaces(Amount(c.stored), c.cell, edit::OdsPlaces), c.rounded)
        << c.stored << " as " << c.cell;
  }
}

TEST(DisplayForms, DatesAreToldFromAmounts) {
  for (const std::string_view date :
       {"30.12.99", "12/30/1999", "1999-12-30", "1.1.2000", "3/4/05"}) {
    EXPECT_TRUE(edit::LooksLikeDate(date)) << date;
  }
  for (const std::string_view amount :
       {"1.500.000", "1.5.2", "-1-2-3", "12.5", "1.2.3.4", "12345.12.12", "1999-12-30-1", "1/2"}) {
    EXPECT_FALSE(edit::LooksLikeDate(amount)) << amount;
  }
  edit::DecimalMark mark;
  EXPECT_NE(edit::MarkOf("30.12.99", mark).value_or("").find("looks like a date"),
            std::string::npos);
  EXPECT_NE(edit::MarkOf("1.234.567", mark).value_or("").find("as a thousands separator"),
            std::string::npos);
}

}  // namespace
