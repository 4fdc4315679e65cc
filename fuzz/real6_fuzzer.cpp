// Feeds operands to the fast six-byte real operations and to their slow twin, and stops
// on the first difference in bytes or error code.
//
// Input: one byte choosing the operation, then the operands' bytes (six each, or four for
// the integer that FromInt32 takes).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "number/real6.h"
#include "tests/number/reference/slow_real6.h"

namespace {

using runtime::Real6;
using slow::Bytes;

slow::Result Outcome(Real6 (*operation)(Real6, Real6), const Bytes& a, const Bytes& b) {
  try {
    return {operation(Real6(a), Real6(b)).ToBytes(), 0};
  } catch (const runtime::RunError& error) {
    return {{}, error.Code()};
  }
}

Real6 AddOf(Real6 a, Real6 b) { return runtime::Add(a, b); }
Real6 MultiplyOf(Real6 a, Real6 b) { return runtime::Multiply(a, b); }
Real6 DivideOf(Real6 a, Real6 b) { return runtime::Divide(a, b); }

[[noreturn]] void Differ(const char* operation) {
  std::fprintf(stderr, "%s differs from the slow twin\n", operation);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 13) {
    return 0;
  }
  Bytes a{};
  Bytes b{};
  std::memcpy(a.data(), data + 1, 6);
  std::memcpy(b.data(), data + 7, 6);
  switch (data[0] % 5) {
    case 0:
      if (Outcome(AddOf, a, b) != slow::Add(a, b)) Differ("Add");
      break;
    case 1:
      if (Outcome(MultiplyOf, a, b) != slow::Multiply(a, b)) Differ("Multiply");
      break;
    case 2:
      if (Outcome(DivideOf, a, b) != slow::Divide(a, b)) Differ("Divide");
      break;
    case 3: {
      std::int32_t n = 0;
      std::memcpy(&n, data + 1, sizeof n);
      if (runtime::FromInt32(n).ToBytes() != slow::FromInt32(n).bytes) Differ("FromInt32");
      break;
    }
    case 4: {
      slow::IntegerResult fast{};
      try {
        fast.value = runtime::RoundToInt32(Real6(a));
      } catch (const runtime::RunError& error) {
        fast.code = error.Code();
      }
      if (fast != slow::RoundToInt32(a)) Differ("RoundToInt32");
      break;
    }
  }
  return 0;
}
