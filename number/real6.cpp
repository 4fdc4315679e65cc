#include "number/real6.h"

#include <array>
#include <cstddef>

namespace runtime {

double ToDouble(Real6 a) noexcept {
  using namespace real6_detail;
  // 2^(e - 168) for each exponent e: the significand times it is exact in a double, as
  // ldexp's result is, for one multiplication.
  static constexpr auto Scale = [] {
    constexpr int One = 168;
    std::array<double, MaxExponent + 1> scale{};
    scale[One] = 1;
    for (int e = One + 1; e <= MaxExponent; ++e) {
      scale[static_cast<std::size_t>(e)] = scale[static_cast<std::size_t>(e - 1)] * 2;
    }
    for (int e = One - 1; e >= 1; --e) {
      scale[static_cast<std::size_t>(e)] = scale[static_cast<std::size_t>(e + 1)] / 2;
    }
    return scale;
  }();
  if (IsZero(a)) {
    return 0.0;
  }
  const double magnitude =
      static_cast<double>(Significand(a)) * Scale[static_cast<std::size_t>(Exponent(a))];
  return IsNegative(a) ? -magnitude : magnitude;
}

}  // namespace runtime
