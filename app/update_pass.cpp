/*
 * Updates the amount in each market record in place, using two qualifiers from the companion
 * record at the same index to decide on a bonus. RunProgram sets up the process and runs
 * UpdatePass, which reads a pair of records, has NewAmount compute the result and writes the
 * market record back. Every failed step throws a RunError naming its point and record, which ends
 * the pass and becomes the exit status.
 */
#include "app/update_pass.h"

#include <algorithm>

#include "runtime/record_file.h"

namespace app {
namespace {

using runtime::CheckIo;
using runtime::Location;
using runtime::RecordFile;
using runtime::RunError;

// Low byte first, then sign: FE FF gives 65534, which the cast turns into -2. The caller keeps
// offset + 1 inside the span.
std::int16_t LoadInt16(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept {
  return static_cast<std::int16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Runs one arithmetic step; its failure is reported at the given point.
template <typename Step>
auto At(std::uint16_t point, std::uint16_t record, Step step) {
  try {
    return step();
  } catch (const RunError& error) {
    throw RunError(error.Code(), Location{point, record});
  }
}

// The one place a failure ends up: its line, and its code as the exit status.
int Report(runtime::Platform& platform, const RunError& error) noexcept {
  const runtime::ErrorLine line = runtime::FormatErrorLine(error);
  platform.WriteErrorLine(line);
  return error.Code();
}

}  // namespace

Real6 MarketRecord::Amount() const noexcept {
  Real6::Bytes amount{};
  std::copy_n(bytes_.begin() + AmountOffset, amount.size(), amount.begin());
  return Real6(amount);
}

// Replaces only the amount's bytes, so the rest of the record is written back as it was read.
void MarketRecord::SetAmount(Real6 amount) noexcept {
  std::ranges::copy(amount.ToBytes(), bytes_.begin() + AmountOffset);
}

std::int16_t ZoDataRecord::FirstQualifier() const noexcept {
  return LoadInt16(bytes_, FirstQualifierOffset);
}

std::int16_t ZoDataRecord::SecondQualifier() const noexcept {
  return LoadInt16(bytes_, SecondQualifierOffset);
}

bool EarnsBonus(std::int16_t firstQualifier, std::int16_t secondQualifier) noexcept {
  return std::int32_t{firstQualifier} >= FirstThreshold &&
         std::int32_t{secondQualifier} >= SecondThreshold;
}

// The bonus is added after rounding, so the order of steps matters. With a growth factor of 0.01,
// 120 grows to 121.2 and rounds to 121 before any bonus. A result too large for 32 bits fails at
// the rounding step.
Real6 NewAmount(Real6 amount, bool bonus, std::uint16_t record) {
  using runtime::Add;
  using runtime::FromInt32;
  using runtime::Multiply;
  using runtime::RoundToInt32;
  const Real6 growth = At(Point::GrowthMultiply, record, [&] { return Multiply(Growth, amount); });
  const Real6 grown = At(Point::GrowthAdd, record, [&] { return Add(growth, amount); });
  const Real6 whole = FromInt32(At(Point::Rounding, record, [&] { return RoundToInt32(grown); }));
  if (!bonus) {
    return whole;
  }
  return At(Point::BonusAdd, record, [&] { return Add(FromInt32(BonusAmount), whole); });
}

void UpdatePass(runtime::Platform& platform) {
  RecordFile market(platform);
  RecordFile zoData(platform);
  MarketRecord marketRecord;
  ZoDataRecord zoDataRecord;

  CheckIo(market.Open(MarketFileName, MarketRecord::Size), {Point::MarketOpen, 0});
  CheckIo(zoData.Open(ZoDataFileName, ZoDataRecord::Size), {Point::ZoDataOpen, 0});
  for (std::int16_t index = 0; index < RecordCount; ++index) {
    const auto record = static_cast<std::uint16_t>(index);
    CheckIo(market.Seek(index), {Point::MarketSeekRead, record});
    CheckIo(market.Read(marketRecord.Bytes()), {Point::MarketRead, record});
    CheckIo(zoData.Seek(index), {Point::ZoDataSeek, record});
    CheckIo(zoData.Read(zoDataRecord.Bytes()), {Point::ZoDataRead, record});
    const bool bonus = EarnsBonus(zoDataRecord.FirstQualifier(), zoDataRecord.SecondQualifier());
    marketRecord.SetAmount(NewAmount(marketRecord.Amount(), bonus, record));
    // Reading moved the position past this record; without seeking back, the write would land on
    // the next one.
    CheckIo(market.Seek(index), {Point::MarketSeekWrite, record});
    CheckIo(market.Write(marketRecord.Bytes()), {Point::MarketWrite, record});
  }
  // Closing is checked too, so a failure there still changes the exit status.
  CheckIo(zoData.Close(), {Point::ZoDataClose, 0});
  CheckIo(market.Close(), {Point::MarketClose, 0});
}

int RunProgram(runtime::Platform& platform) noexcept {
  platform.SetUpProcess();
  try {
    UpdatePass(platform);
  } catch (const RunError& error) {
    return Report(platform, error);
  } catch (...) {  // an allocation for a file name failed
    return Report(platform, RunError(runtime::ErrorCode::OutOfMemory));
  }
  return 0;
}

}  // namespace app
