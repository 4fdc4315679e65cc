#pragma once

// The update pass over "Market.Dat" and "ZoData.Dat": its built-in constants, the two
// record layouts, the per-record computation and the program's entry.

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "number/real6.h"
#include "runtime/run_error.h"

namespace app {

using runtime::Real6;

inline constexpr std::int32_t GrowthPercent = 1;
inline constexpr std::int32_t FirstThreshold = 1000;
inline constexpr std::int32_t SecondThreshold = 10000;
inline constexpr std::int32_t BonusAmount = 100000;
inline constexpr std::int16_t RecordCount = 150;
inline constexpr Real6 Divisor100{Real6::Bytes{0x87, 0x00, 0x00, 0x00, 0x00, 0x48}};
inline constexpr std::string_view MarketFileName = "Market.Dat";
inline constexpr std::string_view ZoDataFileName = "ZoData.Dat";
// How long a run waits for another one to release "Market.Dat". A pass holds it for
// milliseconds, so a lock held longer belongs to a run that is stuck or stopped.
inline constexpr std::chrono::milliseconds LockWait{5000};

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
  static constexpr std::uint16_t ZoDataOpen = 0x0201;
  static constexpr std::uint16_t ZoDataSeek = 0x0202;
  static constexpr std::uint16_t ZoDataRead = 0x0203;
  static constexpr std::uint16_t ZoDataClose = 0x0206;
  static constexpr std::uint16_t GrowthMultiply = 0x0301;
  static constexpr std::uint16_t GrowthAdd = 0x0302;
  static constexpr std::uint16_t Rounding = 0x0303;
  static constexpr std::uint16_t BonusAdd = 0x0304;
};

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

// Both qualifiers at or above their thresholds; the second is looked at only when the
// first passes.
[[nodiscard]] bool EarnsBonus(std::int16_t firstQualifier, std::int16_t secondQualifier) noexcept;

// The amount one pass writes for a record: grown, rounded to a whole number, plus the
// bonus when earned. A failing step raises RunError located at that step and record.
[[nodiscard]] Real6 NewAmount(Real6 amount, bool bonus, std::uint16_t record);

// One pass over the first RecordCount record pairs, with "Market.Dat" locked against
// other runs from its open to its close. Raises RunError on the first failure; each
// record is written back whole before the next pair is read, and the records written
// are synced to the disk before the pass ends, whether it completes or stops.
void UpdatePass(runtime::Platform& platform);

// The path of a data file in a directory ("." or empty for the current one).
[[nodiscard]] std::string PathIn(const std::string& directory, std::string_view name);

// A name as it may be shown on a terminal: control characters as \xNN.
[[nodiscard]] std::string Printable(std::string_view name);

// The text a lone "--help", "-h", "-?", "/?" or "--version" asks for, which the program
// prints instead of running a pass; empty for any other command line, whose arguments
// are ignored as they always were.
[[nodiscard]] std::string_view RequestedText(std::span<const std::string_view> arguments) noexcept;

// The program: sets up the process, prints the help or version when asked, else runs
// the pass and turns a failure into the error line. Returns the exit status.
[[nodiscard]] int RunProgram(runtime::Platform& platform,
                             std::span<const std::string_view> arguments = {}) noexcept;

}  // namespace app
