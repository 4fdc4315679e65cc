#pragma once

// Operands for checking the six-byte real operations: boundary exponents crossed with
// significand patterns, both signs, zeros with stray bytes, partners at chosen exponent
// distances, and seeded random operands.

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace operands {

using Bytes = std::array<std::uint8_t, 6>;

// The bytes of (exponent, sign, 39-bit fraction), written out directly.
Bytes Make(int exponent, bool negative, std::uint64_t fraction);

const std::vector<int>& BoundaryExponents();
const std::vector<std::uint64_t>& FractionPatterns();

// Every boundary exponent with every pattern and sign, and zeros whose other bytes are
// not zero.
const std::vector<Bytes>& Table();

// Second operands for a: exponents at distances 0, 1, 39, 40, 41 and 42 either way and a
// few fixed ones, each with a handful of patterns and both signs.
std::vector<Bytes> Partners(const Bytes& a);

// A random operand: usually a random exponent near the others' range, sometimes any.
Bytes Random(std::mt19937_64& random);

// How many cases a check makes: "quick" for ctest, "long" when REAL6_CHECK_LEVEL=long.
bool LongLevel();

}  // namespace operands
