#pragma once

// The little-endian fields and the FNV-1a checksum that the undo records and the history
// lay out their bytes with.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace market {

inline constexpr std::uint64_t FnvOffset = 14695981039346656037ULL;
inline constexpr std::uint64_t FnvPrime = 1099511628211ULL;

// On a little-endian machine one copy of the bytes, which the compiler makes one load or
// store; elsewhere byte by byte.
inline void Put(std::span<std::uint8_t> out, std::size_t at, std::uint64_t value,
                int bytes) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out.data() + at, &value, static_cast<std::size_t>(bytes));
  } else {
    for (int i = 0; i < bytes; ++i) {
      out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }
}

inline std::uint64_t Get(std::span<const std::uint8_t> in, std::size_t at, int bytes) noexcept {
  std::uint64_t value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, in.data() + at, static_cast<std::size_t>(bytes));
  } else {
    for (int i = bytes - 1; i >= 0; --i) {
      value = value << 8 | in[at + static_cast<std::size_t>(i)];
    }
  }
  return value;
}

// FNV-1a, a byte a step.
inline std::uint64_t Hash(std::uint64_t hash, std::span<const std::uint8_t> bytes) noexcept {
  for (const std::uint8_t byte : bytes) {
    hash = (hash ^ byte) * FnvPrime;
  }
  return hash;
}

}  // namespace market
