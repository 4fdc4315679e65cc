#include "update/update_pass.h"

#include <algorithm>

#include "market/file_names.h"
#include "market/market_file.h"
#include "runtime/record_file.h"

namespace app {
namespace {

using runtime::CheckIo;
using runtime::Location;
using runtime::RecordFile;
using runtime::RunError;

// Runs one arithmetic step; its failure is reported at the given point.
template <typename Step>
auto At(std::uint16_t point, std::uint16_t record, Step step) {
  try {
    return step();
  } catch (const RunError& error) {
    throw RunError(error.Code(), Location{point, record});
  }
}

// Opens "Market.Dat" through the market layer, which rolls back a change cut off first,
// and hands it, locked, to the record file.
void OpenMarket(runtime::Platform& platform, RecordFile& file) {
  market::MarketFile market(platform, "market-update");
  if (const auto failure = market.Open(".", market::Use::Write)) {
    if (failure->status == runtime::ErrorCode::DamagedUndoRecord) {
      market.Note(market::Printable(failure->what));
    }
    const market::OpenStep step = market.FailedAt();
    const std::uint16_t point = step == market::OpenStep::Open   ? Point::MarketOpen
                                : step == market::OpenStep::Lock ? Point::MarketLock
                                                                 : Point::MarketRecover;
    throw RunError(failure->status, Location{point, 0});
  }
  file.Adopt(std::move(market.File()), market.Name(), MarketRecord::Size);
}

}  // namespace

bool EarnsBonus(std::int16_t firstQualifier, std::int16_t secondQualifier) noexcept {
  return std::int32_t{firstQualifier} >= FirstThreshold &&
         std::int32_t{secondQualifier} >= SecondThreshold;
}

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
  bool written = false;  // a write of a record was made, whole, restored or not

  OpenMarket(platform, market);
  try {
    CheckIo(zoData.Open(market::ZoDataFileName, ZoDataRecord::Size), {Point::ZoDataOpen, 0});
    for (std::int16_t index = 0; index < RecordCount; ++index) {
      const auto record = static_cast<std::uint16_t>(index);
      CheckIo(market.Seek(index), {Point::MarketSeekRead, record});
      CheckIo(market.Read(marketRecord.Bytes()), {Point::MarketRead, record});
      CheckIo(zoData.Seek(index), {Point::ZoDataSeek, record});
      CheckIo(zoData.Read(zoDataRecord.Bytes()), {Point::ZoDataRead, record});
      const MarketRecord stored = marketRecord;
      const bool bonus = EarnsBonus(zoDataRecord.FirstQualifier(), zoDataRecord.SecondQualifier());
      marketRecord.SetAmount(NewAmount(marketRecord.Amount(), bonus, record));
      CheckIo(market.Seek(index), {Point::MarketSeekWrite, record});
      written = true;
      CheckIo(market.Write(marketRecord.Bytes(), stored.Bytes()), {Point::MarketWrite, record});
    }
  } catch (const RunError&) {
    // The records written stay written: bring them to the disk before the program ends,
    // keeping the status of the failure whatever the sync says.
    if (written) {
      static_cast<void>(market.Sync());
    }
    throw;
  }
  CheckIo(market.Sync(), {Point::MarketSync, 0});
  CheckIo(zoData.Close(), {Point::ZoDataClose, 0});
  CheckIo(market.Close(), {Point::MarketClose, 0});
}

}  // namespace app
