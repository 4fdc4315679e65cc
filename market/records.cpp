/*
 * Picks fields out of raw record bytes at fixed offsets, so a caller can read one straight from a
 * larger buffer without building a record object.
 */
#include "market/records.h"

#include <algorithm>

namespace market {
namespace {

std::int16_t LoadInt16(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept {
  // Low byte first on any machine: bytes FE FF join to 65534, which the cast turns into -2.
  return static_cast<std::int16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

}  // namespace

Real6 MarketRecord::AmountIn(std::span<const std::uint8_t, Size> record) noexcept {
  Real6::Bytes amount{};
  std::copy_n(record.begin() + AmountOffset, amount.size(), amount.begin());
  return Real6(amount);
}

void MarketRecord::SetAmount(Real6 amount) noexcept {
  // Overwrites the first six bytes alone, leaving bytes 6 to 17 as they were.
  std::ranges::copy(amount.ToBytes(), bytes_.begin() + AmountOffset);
}

std::int16_t ZoDataRecord::FirstQualifierIn(std::span<const std::uint8_t, Size> record) noexcept {
  return LoadInt16(record, FirstQualifierOffset);
}

std::int16_t ZoDataRecord::SecondQualifierIn(std::span<const std::uint8_t, Size> record) noexcept {
  return LoadInt16(record, SecondQualifierOffset);
}

}  // namespace market
