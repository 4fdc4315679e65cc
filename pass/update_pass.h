#pragma once

// The update pass over "Market.Dat" and "ZoData.Dat": its built-in constants, the
// per-record computation and the pass.

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "market/market_file.h"
#include "market/records.h"
#include "number/real6.h"
#include "platform/platform.h"
#include "runtime/run_error.h"

namespace app {

using market::MarketRecord;
using market::ZoDataRecord;
using runtime::Real6;

inline constexpr std::int32_t GrowthPercent = 1;
inline constexpr std::int32_t FirstThreshold = 1000;
inline constexpr std::int32_t SecondThreshold = 10000;
inline constexpr std::int32_t BonusAmount = 100000;
inline constexpr std::int16_t RecordCount = 150;
static_assert(RecordCount == market::PassRecords);
inline constexpr Real6 Divisor100{Real6::Bytes{0x87, 0x00, 0x00, 0x00, 0x00, 0x48}};

// The fraction every amount grows by, the same for every record.
inline constexpr Real6 Growth = runtime::Divide(runtime::FromInt32(GrowthPercent), Divisor100);
static_assert(Growth == Real6(Real6::Bytes{0x7A, 0x71, 0x3D, 0x0A, 0xD7, 0x23}));

// Points of detection: the first group of the error line's location. The second group
// is the record index, 0 outside the record loop.
struct Point {
  static constexpr std::uint16_t MarketOpen = 0x0101;
  static constexpr std::uint16_t MarketSeekRead = 0x0102;
  static constexpr std::uint16_t MarketRead = 0x0103;
  static constexpr std::uint16_t MarketSeekWrite = 0x0104;
  static constexpr std::uint16_t MarketWrite = 0x0105;
  static constexpr std::uint16_t MarketClose = 0x0106;
  static constexpr std::uint16_t MarketLock = 0x0107;
  static constexpr std::uint16_t MarketSync = 0x0108;
  // Learning the length of "Market.Dat" and checking the undo records beside it, rolling
  // back a change cut off.
  static constexpr std::uint16_t MarketRecover = 0x0109;
  // Writing the pass's undo record beside "Market.Dat", and marking it finished.
  static constexpr std::uint16_t PassUndo = 0x010A;
  // Appending the finished pass to the history beside "Market.Dat".
  static constexpr std::uint16_t History = 0x010B;
  static constexpr std::uint16_t ZoDataOpen = 0x0201;
  static constexpr std::uint16_t ZoDataSeek = 0x0202;
  static constexpr std::uint16_t ZoDataRead = 0x0203;
  static constexpr std::uint16_t ZoDataClose = 0x0206;
  static constexpr std::uint16_t GrowthMultiply = 0x0301;
  static constexpr std::uint16_t GrowthAdd = 0x0302;
  static constexpr std::uint16_t Rounding = 0x0303;
  static constexpr std::uint16_t BonusAdd = 0x0304;
};

// Both qualifiers at or above their thresholds; the second is looked at only when the
// first passes.
[[nodiscard]] bool EarnsBonus(std::int16_t firstQualifier, std::int16_t secondQualifier) noexcept;

// The amount one pass writes for a record: grown, rounded to a whole number, plus the
// bonus when earned. A failing step raises RunError located at that step and record.
[[nodiscard]] Real6 NewAmount(Real6 amount, bool bonus, std::uint16_t record);

// Where the pass reports a failure to open "Market.Dat" through the market layer.
[[nodiscard]] std::uint16_t OpenPoint(market::OpenStep step) noexcept;

// One pass over the first RecordCount record pairs, with "Market.Dat" locked against
// other runs from its open to its close; opened through the market layer, which first
// rolls back any change cut off. The pairs are read and the new amounts worked out up to
// the first failure, the old and new amounts go into the pass's undo record
// ("Market.Dat.pass-undo"), synced, then those records are written back, each whole, and
// synced, and one synced write marks the undo record finished. Raises RunError on the
// first failure, after writing and syncing the records before it; Ctrl-C ends the
// process with the records written kept and the undo record marked ended early. The files
// are those of the directory ("." for the current one).
void UpdatePass(runtime::Platform& platform, const std::string& directory = ".");

// What a pass that failed left: the records from 0 that stay updated. None when it put
// the old amounts back, or left them for the next program to put back.
struct PassLeft {
  std::size_t updated = 0;
  // The pass read every whole record the files hold, fewer than RecordCount, and updated
  // them all: it is done, though it ends with the short read.
  bool endOfFiles = false;
  // A refusal's own account with its next step (a damaged undo record, other names, a
  // folder where a file belongs), which a person reads in place of the table's meaning.
  std::string account;
};
// The pass as above; on a failure, left tells what it left before the RunError goes on.
void UpdatePass(runtime::Platform& platform, const std::string& directory, PassLeft& left);

}  // namespace app
