#include "number/real6.h"

#include <cmath>

namespace runtime {

double ToDouble(Real6 a) noexcept {
  using namespace real6_detail;
  if (IsZero(a)) {
    return 0.0;
  }
  const double magnitude = std::ldexp(static_cast<double>(Significand(a)), Exponent(a) - 168);
  return IsNegative(a) ? -magnitude : magnitude;
}

}  // namespace runtime
