#pragma once

// A second implementation of the six-byte real operations, written to be obviously right
// rather than fast: it works on the stored bytes with plain loops, one bit at a time where
// the steps say so, and shares no code with the runtime. Tests compare the two bit for bit.

#include <array>
#include <cstdint>

namespace slow {

using Bytes = std::array<std::uint8_t, 6>;

// The outcome of an operation: the result's bytes when code is 0, else the error code.
struct Result {
  Bytes bytes{};
  int code = 0;

  friend bool operator==(const Result&, const Result&) = default;
};

struct IntegerResult {
  std::int32_t value = 0;
  int code = 0;

  friend bool operator==(const IntegerResult&, const IntegerResult&) = default;
};

Result FromInt32(std::int32_t n);
Result Add(const Bytes& a, const Bytes& b);
Result Multiply(const Bytes& a, const Bytes& b);
Result Divide(const Bytes& a, const Bytes& b);
IntegerResult RoundToInt32(const Bytes& a);

}  // namespace slow
