#include "update/update_pass.h"

#include <algorithm>

#include "market/file_names.h"
#include "market_version.h"
#include "runtime/error_line.h"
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

// The one place a failure ends up: its line, and its code as the exit status.
int Report(runtime::Platform& platform, const RunError& error) noexcept {
  const runtime::ErrorLine line = runtime::FormatErrorLine(error);
  platform.WriteErrorLine(line);
  return error.Code();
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

  CheckIo(market.Open(market::MarketFileName, MarketRecord::Size), {Point::MarketOpen, 0});
  // Taken before the first read that a write depends on, so that runs never interleave.
  CheckIo(market.Lock(runtime::LockMode::Exclusive, market::LockWait), {Point::MarketLock, 0});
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

std::string_view RequestedText(std::span<const std::string_view> arguments) noexcept {
  static constexpr std::string_view Usage =
      "usage: market-update\n"
      "Runs one update pass in the current directory: the amounts of the first 150 records\n"
      "of \"Market.Dat\" grow by 1 percent and are rounded to whole numbers, and records\n"
      "whose companion in \"ZoData.Dat\" passes both thresholds earn a bonus of 100000.\n"
      "Every run compounds: take a copy of \"Market.Dat\" first. To see what the next pass\n"
      "would write without changing anything, run market-inspect.\n"
      "\n"
      "Nothing is printed on success (status 0). A failure prints one line,\n"
      "\"Runtime error NNN at PPPP:RRRR.\", and ends with status NNN.\n";
  static constexpr std::string_view Version = "market-update " MARKET_VERSION "\n";
  if (arguments.size() != 1) {
    return {};
  }
  const std::string_view argument = arguments.front();
  if (argument == "--help" || argument == "-h" || argument == "-?" || argument == "/?") {
    return Usage;
  }
  return argument == "--version" ? Version : std::string_view{};
}

int RunProgram(runtime::Platform& platform, std::span<const std::string_view> arguments) noexcept {
  platform.SetUpProcess();
  if (const std::string_view text = RequestedText(arguments); !text.empty()) {
    return platform.WriteOutput(text);
  }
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
