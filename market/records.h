#pragma once

// The two data files: their names and their record layouts. Bytes a program does not
// examine are carried through as they are.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "number/real6.h"

namespace market {

using runtime::Real6;

inline constexpr std::string_view MarketFileName = "Market.Dat";
inline constexpr std::string_view ZoDataFileName = "ZoData.Dat";
// The records a pass reaches, from the first: its undo record names these alone.
inline constexpr std::uint64_t PassRecords = 150;

// A record of "Market.Dat": the amount, then 12 bytes carried through as read.
class MarketRecord {
 public:
  static constexpr std::uint16_t Size = 18;
  static constexpr std::size_t AmountOffset = 0;

  // The amount of a record's bytes, wherever they are held.
  [[nodiscard]] static Real6 AmountIn(std::span<const std::uint8_t, Size> record) noexcept;
  [[nodiscard]] Real6 Amount() const noexcept { return AmountIn(bytes_); }
  void SetAmount(Real6 amount) noexcept;
  [[nodiscard]] std::span<std::uint8_t, Size> Bytes() noexcept { return bytes_; }
  [[nodiscard]] std::span<const std::uint8_t, Size> Bytes() const noexcept { return bytes_; }

 private:
  std::array<std::uint8_t, Size> bytes_{};
};

// A record of "ZoData.Dat": only the two qualifiers are examined.
class ZoDataRecord {
 public:
  static constexpr std::uint16_t Size = 126;
  static constexpr std::size_t FirstQualifierOffset = 116;
  static constexpr std::size_t SecondQualifierOffset = 118;

  // The qualifiers of a record's bytes, wherever they are held.
  [[nodiscard]] static std::int16_t FirstQualifierIn(
      std::span<const std::uint8_t, Size> record) noexcept;
  [[nodiscard]] static std::int16_t SecondQualifierIn(
      std::span<const std::uint8_t, Size> record) noexcept;
  [[nodiscard]] std::int16_t FirstQualifier() const noexcept { return FirstQualifierIn(bytes_); }
  [[nodiscard]] std::int16_t SecondQualifier() const noexcept { return SecondQualifierIn(bytes_); }
  [[nodiscard]] std::span<std::uint8_t, Size> Bytes() noexcept { return bytes_; }
  [[nodiscard]] std::span<const std::uint8_t, Size> Bytes() const noexcept { return bytes_; }

 private:
  std::array<std::uint8_t, Size> bytes_{};
};

}  // namespace market
