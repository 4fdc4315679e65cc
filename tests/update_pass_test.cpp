// The pass on files held in memory: the per-record computation, the record layouts, the
// order of file calls, and every failure of every call.

#include "app/update_pass.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/faulty_platform.h"
#include "tools/data_files.h"

namespace {

using app::MarketRecord;
using app::NewAmount;
using app::ZoDataRecord;
using runtime::FromInt32;
using runtime::Real6;
using runtime::RunError;
using testing_support::Fault;
using testing_support::FaultyPlatform;
using testing_support::FileBytes;
using testing_support::MemoryPlatform;
using tools::RecordPair;

// Checks the pass without starting a program: first the arithmetic for one amount and the bonus
// rule, then whole passes over files held in a map. The expected sequence of file calls is fixed
// here, 904 for a full pass, and the fault test walks through it, making one call fail at a time.
// Most pass tests build their files from the same generated records and take a fault-free pass as
// the reference for updated ones. A change in the order or number of file calls therefore has to
// be made in the call table here as well.
constexpr int Bonus = 100000;

// Halves round away from zero: 50 grows to 50.5 and gives 51, -50 gives -51, and 250 grows to
// 252.5 and gives 253, where rounding to even would give 252. The bonus is added after rounding,
// so -50 ends at 100000 - 51 = 99949. The last case comes close to the 32-bit limit without
// passing it.
TEST(NewAmount, GrowsByOneHundredthRoundsAndAddsTheBonus) {
  const struct {
    std::int32_t amount;
    bool bonus;
    std::int32_t expected;
  } cases[] = {
      {0, false, 0},           {1, false, 1},       {49, false, 49},
      {50, false, 51},         {99, false, 100},    {149, false, 150},
      {150, false, 152},       {250, false, 253},   {-49, false, -49},
      {-50, false, -51},       {-150, false, -152}, {50, true, 51 + Bonus},
      {-50, true, Bonus - 51}, {0, true, Bonus},    {2000000000, false, 2020000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NewAmount(FromInt32(c.amount), c.bonus, 0), FromInt32(c.expected))
        << c.amount << (c.bonus ? " with bonus" : "");
  }
}

TEST(NewAmount, RoundsFractionsAndTreatsExponentZeroAsZero) {
  // A stored amount may have a fraction: 2.5 grows to 2.525 and rounds to 3.
  EXPECT_EQ(NewAmount(runtime::Divide(FromInt32(5), FromInt32(2)), false, 0), FromInt32(3));
  // The first byte is the exponent. At 0 the value is zero whatever the other five bytes hold,
  // here including a set sign bit.
  const Real6 strayZero(Real6::Bytes{0x00, 0xFF, 0x01, 0x02, 0x03, 0x84});
  // Compares bytes, not values: the stray bytes must be gone from the result, which a comparison
  // of two zeros might not show.
  EXPECT_EQ(NewAmount(strayZero, false, 0).ToBytes(), Real6::Bytes{});
  EXPECT_EQ(NewAmount(strayZero, true, 0), FromInt32(Bonus));
}

// The two limits of the 32-bit range grow beyond it and fail in rounding. The bonus cannot bring
// the lower one back, as it comes after that step. The third amount has the largest exponent and
// overflows earlier, when the growth is added.
TEST(NewAmount, ReportsTheFailingStepAndRecord) {
  const struct {
    Real6 amount;
    bool bonus;
    int code;
    std::uint16_t point;
  } cases[] = {
      {FromInt32(INT32_MAX), false, 207, app::Point::Rounding},
      {FromInt32(INT32_MIN), true, 207, app::Point::Rounding},
      {Real6(Real6::Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), false, 205, app::Point::GrowthAdd},
  };
  for (const auto& c : cases) {
    try {
      static_cast<void>(NewAmount(c.amount, c.bonus, 0x42));
      // Reached only if nothing was thrown; without it a missing error would pass unnoticed.
      ADD_FAILURE() << "no error for code " << c.code;
    } catch (const RunError& error) {
      EXPECT_EQ(error.Code(), c.code);
      // The record number 0x42 given to the call must come back in the location, next to the step
      // that failed.
      EXPECT_EQ(error.Where(), (runtime::Location{c.point, 0x42}));
    }
  }
}

// Both thresholds are inclusive: 1000 and 10000 earn the bonus, and one less in either does not.
// The negative pairs would pass if the sign were ignored.
TEST(EarnsBonus, NeedsBothQualifiersAtOrAboveTheirThresholds) {
  const struct {
    std::int16_t first, second;
    bool earns;
  } cases[] = {
      {1000, 10000, true},    {999, 10000, false},    {1000, 9999, false},    {32767, 32767, true},
      {-1000, -10000, false}, {-32768, 32767, false}, {32767, -32768, false}, {0, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::EarnsBonus(c.first, c.second), c.earns) << c.first << ", " << c.second;
  }
}

TEST(ZoDataRecord, ReadsSignedLittleEndianQualifiers) {
  ZoDataRecord record;
  // Low byte first: E8 03 reads as 0x03E8, which is 1000, and 00 80 as 0x8000, which is -32768 in
  // a signed 16-bit number.
  record.Bytes()[116] = 0xE8;
  record.Bytes()[117] = 0x03;  // 1000
  record.Bytes()[118] = 0x00;
  record.Bytes()[119] = 0x80;  // -32768
  EXPECT_EQ(record.FirstQualifier(), 1000);
  EXPECT_EQ(record.SecondQualifier(), -32768);
}

// A pair of files in memory, built from record pairs.
MemoryPlatform FilesOf(const std::vector<RecordPair>& pairs) {
  const tools::DataFiles files = tools::BuildDataFiles(pairs);
  MemoryPlatform platform;
  platform.files["Market.Dat"] = files.market;
  platform.files["ZoData.Dat"] = files.zoData;
  return platform;
}

// Amounts run -50, 950, 1950 and so on. Records whose number is divisible by 3 have a first
// qualifier of 0 and get no bonus; the others meet both thresholds. This mixes updates with and
// without the bonus in one file.
std::vector<RecordPair> Pairs(std::size_t count) {
  std::vector<RecordPair> pairs;
  for (std::size_t i = 0; i < count; ++i) {
    const auto n = static_cast<std::int32_t>(i);
    pairs.push_back({FromInt32(n * 1000 - 50), static_cast<std::int16_t>(i % 3 ? 1000 : 0),
                     static_cast<std::int16_t>(10000)});
  }
  return pairs;
}

// Code in decimal, point and record in hexadecimal: record 80 appears as 0050.
std::string Line(int code, int point, int record) {
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %03d at %04X:%04X.\r\n", code, point, record);
  return text;
}

TEST(UpdatePass, RewritesOnlyTheAmountsOfTheFirst150Records) {
  MemoryPlatform platform = FilesOf(Pairs(160));
  const FileBytes market = platform.files["Market.Dat"];
  const FileBytes zoData = platform.files["ZoData.Dat"];

  EXPECT_EQ(app::RunProgram(platform), 0);
  EXPECT_EQ(platform.errorOutput, "");
  // Two opens, six calls for each of 150 records, two closes: 904. The same total bounds the loop
  // of the fault test.
  EXPECT_EQ(platform.calls, 2 + 150 * 6 + 2);
  EXPECT_EQ(platform.openHandles, 0);
  EXPECT_EQ(platform.files["ZoData.Dat"], zoData);
  const FileBytes& after = platform.files["Market.Dat"];
  ASSERT_EQ(after.size(), market.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    const std::size_t record = i / MarketRecord::Size;
    // A byte may change only if it is one of the first six of the 18 in a record, and the record
    // is among the first 150.
    const bool amount = record < 150 && i % MarketRecord::Size < 6;
    if (!amount) {
      ASSERT_EQ(after[i], market[i]) << "byte " << i << " of record " << record;
    }
  }
  // Record 1: 950 grows to 959.5, rounds to 960 and earns the bonus.
  EXPECT_EQ(FromInt32(960 + Bonus).ToBytes(),
            (Real6::Bytes{after[18], after[19], after[20], after[21], after[22], after[23]}));
  // Record 3: 2950 grows to 2979.5, rounds to 2980; its first qualifier is 0.
  EXPECT_EQ(FromInt32(2980).ToBytes(),
            (Real6::Bytes{after[54], after[55], after[56], after[57], after[58], after[59]}));
}

TEST(UpdatePass, WritesFiftyBackAsFiftyOne) {
  MemoryPlatform platform = FilesOf({});
  // A single record, with a companion whose qualifiers are zero and so earn no bonus. The pass
  // updates record 0, then finds no record 1 and stops with 100, yet the updated record stays
  // written.
  platform.files["Market.Dat"] = {0x86, 0, 0, 0, 0, 0x48, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  platform.files["ZoData.Dat"] = FileBytes(ZoDataRecord::Size, 0);
  EXPECT_EQ(app::RunProgram(platform), 100);
  EXPECT_EQ(platform.errorOutput, Line(100, 0x0103, 1));
  EXPECT_EQ(platform.files["Market.Dat"],
            (FileBytes{0x86, 0, 0, 0, 0, 0x4C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

// A count of 0 stands for a missing file here, not an empty one: the loop erases that entry from
// the map.
TEST(UpdatePass, StopsAtTheFirstShortFileOr207) {
  std::vector<RecordPair> stopAt80 = Pairs(150);
  stopAt80[80].amount = FromInt32(INT32_MAX);
  const struct {
    const char* what;
    std::vector<RecordPair> pairs;
    std::size_t marketRecords, zoDataRecords;
    int code, point, record;
  } cases[] = {
      {"missing market file", Pairs(150), 0, 150, 2, 0x0101, 0},
      {"missing companion file", Pairs(150), 150, 0, 2, 0x0201, 0},
      {"market file of 100 records", Pairs(150), 100, 150, 100, 0x0103, 100},
      {"companion file of 100 records", Pairs(150), 150, 100, 100, 0x0203, 100},
      {"amount of 2^31 - 1 in record 80", stopAt80, 150, 150, 207, 0x0303, 80},
  };
  MemoryPlatform complete = FilesOf(Pairs(150));
  ASSERT_EQ(app::RunProgram(complete), 0);
  // Serves the 207 case too: its records 0 to 79 are the same as here, and nothing beyond them is
  // compared with this pass.
  const FileBytes fullPass = complete.files["Market.Dat"];
  for (const auto& c : cases) {
    MemoryPlatform platform = FilesOf(c.pairs);
    platform.files["Market.Dat"].resize(c.marketRecords * MarketRecord::Size);
    platform.files["ZoData.Dat"].resize(c.zoDataRecords * ZoDataRecord::Size);
    const FileBytes original = platform.files["Market.Dat"];
    if (c.marketRecords == 0) {
      platform.files.erase("Market.Dat");
    }
    if (c.zoDataRecords == 0) {
      platform.files.erase("ZoData.Dat");
    }
    EXPECT_EQ(app::RunProgram(platform), c.code) << c.what;
    EXPECT_EQ(platform.errorOutput, Line(c.code, c.point, c.record)) << c.what;
    if (c.marketRecords == 0) {
      EXPECT_FALSE(platform.files.contains("Market.Dat")) << c.what << ": no file is created";
      continue;
    }
    const FileBytes& after = platform.files["Market.Dat"];
    ASSERT_EQ(after.size(), original.size()) << c.what;
    // The record number in the error line is also the count of records updated before it: a stop
    // at record 100 leaves 0 to 99 new.
    const auto updated = static_cast<std::ptrdiff_t>(c.record * MarketRecord::Size);
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + updated, fullPass.begin()))
        << c.what << ": the records before the failing one are updated";
    EXPECT_TRUE(std::equal(after.begin() + updated, after.end(), original.begin() + updated))
        << c.what << ": the failing record and those after it stay as they were";
  }
}

// The call the pass makes as its n-th (1-based), as the sequence of the pass fixes it.
struct Call {
  const char* kind;
  int point;
  int record;
};

// Calls 1 and 2 open the files, 903 and 904 close them, the companion first. In between, six calls
// serve each record. For n = 245, n - 3 is 242, which gives step 2 of record 40: the seek in the
// companion file. Valid for 1 to 904.
Call NthCall(int n) {
  if (n == 1) return {"Open", 0x0101, 0};
  if (n == 2) return {"Open", 0x0201, 0};
  if (n == 903) return {"Close", 0x0206, 0};
  if (n == 904) return {"Close", 0x0106, 0};
  const int step = (n - 3) % 6;
  const int record = (n - 3) / 6;
  // The zeros in the record field are placeholders; the return below puts in the record worked out
  // from n.
  const Call steps[] = {{"Seek", 0x0102, 0}, {"Read", 0x0103, 0}, {"Seek", 0x0202, 0},
                        {"Read", 0x0203, 0}, {"Seek", 0x0104, 0}, {"Write", 0x0105, 0}};
  return {steps[step].kind, steps[step].point, record};
}

TEST(UpdatePass, EveryFailingCallEndsThePassThereAndKeepsEarlierRecords) {
  MemoryPlatform original = FilesOf(Pairs(150));
  MemoryPlatform reference = original;
  ASSERT_EQ(app::RunProgram(reference), 0);
  const FileBytes& before = original.files["Market.Dat"];
  const FileBytes& updated = reference.files["Market.Dat"];
  // An empty entry means a short transfer instead of an error code.
  const std::optional<runtime::Status> kinds[] = {2, 5, 6, 29, 101, std::nullopt};

  for (int n = 1; n <= 904; ++n) {
    const Call call = NthCall(n);
    for (const auto& error : kinds) {
      const bool transfer = std::string(call.kind) == "Read" || std::string(call.kind) == "Write";
      if (!error && !transfer) {
        continue;  // only reads and writes can move fewer bytes than asked
      }
      // A copy for each fault, since the pass writes into the map and the next round must start
      // from the original files.
      MemoryPlatform files = original;
      FaultyPlatform platform(files, Fault{n, error});
      // An injected error keeps its own code as the status. A short transfer has none, so a short
      // read must end with 100 and a short write with 101.
      const int code = error ? *error : std::string(call.kind) == "Read" ? 100 : 101;
      const std::string where = "call " + std::to_string(n) + " (" + call.kind + ") with " +
                                (error ? std::to_string(*error) : "a short transfer");

      ASSERT_EQ(app::RunProgram(platform), code) << where;
      ASSERT_EQ(platform.failedCall, call.kind) << where;
      ASSERT_EQ(files.errorOutput, Line(code, call.point, call.record)) << where;
      // The pass must stop at the failing call and make no further file call after it.
      ASSERT_EQ(platform.callsAfterFault, 0) << where;
      ASSERT_EQ(files.files["ZoData.Dat"], original.files["ZoData.Dat"]) << where;
      // Records before the failing one are updated, later ones untouched; a short write
      // of the failing record leaves its first half written.
      FileBytes expected = before;
      const bool closing = std::string(call.kind) == "Close";
      // A failing close is reported with record 0, though all 150 records are written by then, so
      // the count cannot come from the call's record. For opens, record 0 does mean that nothing
      // is done yet.
      const std::size_t done = closing ? 150 : static_cast<std::size_t>(call.record);
      std::copy_n(updated.begin(), done * MarketRecord::Size, expected.begin());
      if (!error && std::string(call.kind) == "Write") {
        const std::size_t at = done * MarketRecord::Size;
        // Half a record is 9 bytes, which includes the whole six-byte amount. The failing record
        // thus shows its new amount, although the pass reports the write as failed.
        std::copy_n(updated.begin() + at, MarketRecord::Size / 2, expected.begin() + at);
      }
      ASSERT_EQ(files.files["Market.Dat"], expected) << where;
    }
  }
}

// Any contents of any length: a defined outcome, and no byte changed outside the amounts
// of the records the pass reached.
TEST(UpdatePass, ArbitraryFilesEndInADefinedOutcome) {
  std::mt19937 random(20261222);
  for (int round = 0; round < 400; ++round) {
    MemoryPlatform platform;
    const auto fill = [&](std::size_t length, bool amounts) {
      FileBytes bytes(length);
      for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(random());
        // Keep most exponents in the range of real amounts, so that passes get far.
        if (amounts && i % MarketRecord::Size == 0 && random() % 8 != 0) {
          // Seven out of eight amounts get an exponent below 0xA0 and so stay under 2^31. The
          // eighth keeps a fully random one, so that the failures still come up.
          bytes[i] = static_cast<std::uint8_t>(random() % 0xA0);
        }
      }
      return bytes;
    };
    // Up to just under 170 records, often ending inside one; the companion has its full length in
    // about half the rounds.
    const std::size_t marketLength = random() % (170 * MarketRecord::Size);
    const std::size_t zoDataLength = random() % 2 ? 150 * ZoDataRecord::Size : random() % 30000;
    platform.files["Market.Dat"] = fill(marketLength, true);
    platform.files["ZoData.Dat"] = fill(zoDataLength, false);
    const MemoryPlatform original = platform;

    const int code = app::RunProgram(platform);
    ASSERT_TRUE(code == 0 || code == 100 || code == 205 || code == 207) << code;
    // An error line must be there exactly when the status is not 0.
    ASSERT_EQ(platform.errorOutput.empty(), code == 0);
    ASSERT_EQ(platform.files["ZoData.Dat"], original.files.at("ZoData.Dat"));
    const FileBytes& before = original.files.at("Market.Dat");
    const FileBytes& after = platform.files["Market.Dat"];
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      // Lets any amount in the first 150 records differ, reached or not, and does not check the
      // new values. What it proves is that no other byte changes.
      const bool amountOfAReachedRecord = i < 150 * MarketRecord::Size && i % 18 < 6;
      if (!amountOfAReachedRecord) {
        ASSERT_EQ(after[i], before[i]) << "round " << round << ", byte " << i;
      }
    }
  }
}

}  // namespace
