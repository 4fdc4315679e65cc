/*
 * Builds six-byte real operands with the exponent in byte 0, the fraction from its low byte
 * upwards in bytes 1 to 5, and the sign in the top bit of byte 5. The fixed lists are built on the
 * first call and then shared by reference; the table crosses the exponent list with the fraction
 * list through Make. Partners depend on the operand given, and random operands on the state of the
 * caller's generator.
 */
#include "tests/number/reference/operands.h"

#include <cstdlib>
#include <string_view>

namespace operands {

// Only the low 39 bits of the fraction survive: bit 39 lands where the sign goes and is masked
// off. Exponent 129 with fraction 0 gives 81 00 00 00 00 00, which is 1.0.
Bytes Make(int exponent, bool negative, std::uint64_t fraction) {
  Bytes bytes{};
  bytes[0] = static_cast<std::uint8_t>(exponent);
  for (int i = 1; i <= 5; ++i) {
    bytes[i] = static_cast<std::uint8_t>(fraction >> (8 * (i - 1)));
  }
  bytes[5] = static_cast<std::uint8_t>((bytes[5] & 0x7F) | (negative ? 0x80 : 0));
  return bytes;
}

const std::vector<int>& BoundaryExponents() {
  static const std::vector<int> exponents = {1,   2,   40,  41,  42,  126, 127, 128, 129,
                                             130, 159, 160, 161, 167, 168, 254, 255};
  return exponents;
}

const std::vector<std::uint64_t>& FractionPatterns() {
  static const std::vector<std::uint64_t> patterns = [] {
    constexpr std::uint64_t Ones = (std::uint64_t{1} << 39) - 1;
    std::vector<std::uint64_t> list = {0, Ones, Ones - 1};
    for (int k = 0; k < 39; ++k) {
      list.push_back(std::uint64_t{1} << k);           // a single bit walked through
      list.push_back(Ones ^ (std::uint64_t{1} << k));  // all ones with one zero walked through
    }
    for (int k = 1; k < 39; ++k) {
      // For k = 2 this sets bits 38 and 37, the top of the fraction.
      list.push_back(((std::uint64_t{1} << k) - 1) << (39 - k));  // leading ones
      list.push_back((std::uint64_t{1} << k) - 1);                // trailing ones
    }
    return list;
  }();
  return patterns;
}

const std::vector<Bytes>& Table() {
  static const std::vector<Bytes> table = [] {
    std::vector<Bytes> list;
    for (const int exponent : BoundaryExponents()) {
      for (const std::uint64_t fraction : FractionPatterns()) {
        list.push_back(Make(exponent, false, fraction));
        list.push_back(Make(exponent, true, fraction));
      }
    }
    list.push_back({0, 0, 0, 0, 0, 0});
    list.push_back({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    list.push_back({0, 0x12, 0x34, 0x56, 0x78, 0x9A});
    list.push_back({0, 0, 0, 0, 0, 0x80});
    return list;
  }();
  return table;
}

std::vector<Bytes> Partners(const Bytes& a) {
  constexpr std::uint64_t Ones = (std::uint64_t{1} << 39) - 1;
  static const std::uint64_t patterns[] = {
      0, Ones, Ones - 1, 1, std::uint64_t{1} << 38, 0x2AAAAAAAAA, 0x5555555555 & Ones};
  std::vector<int> exponents = {1, 128, 129, 255};
  for (const int distance : {0, 1, 39, 40, 41, 42}) {
    exponents.push_back(a[0] + distance);
    exponents.push_back(a[0] - distance);
  }
  std::vector<Bytes> list;
  for (const int exponent : exponents) {
    // Exponent 0 would mean zero, and values outside a byte would wrap in Make. For a[0] = 1,
    // distance 39 keeps 40 and drops -38.
    if (exponent < 1 || exponent > 255) {
      continue;
    }
    for (const std::uint64_t fraction : patterns) {
      list.push_back(Make(exponent, false, fraction));
      list.push_back(Make(exponent, true, fraction));
    }
  }
  return list;
}

Bytes Random(std::mt19937_64& random) {
  const std::uint64_t bits = random();
  Bytes bytes{};
  for (int i = 0; i < 6; ++i) {
    bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  // About three calls in four replace the exponent with one from 96 to 159; the rest keep the raw
  // byte, which may be 0.
  if (random() % 4 != 0) {
    bytes[0] = static_cast<std::uint8_t>(96 + random() % 64);  // where results stay in range
  }
  return bytes;
}

bool LongLevel() {
  const char* level = std::getenv("REAL6_CHECK_LEVEL");
  return level != nullptr && std::string_view(level) == "long";
}

}  // namespace operands
