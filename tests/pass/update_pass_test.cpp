// The pass on files held in memory: the per-record computation, the record layouts, the
// order of file calls, and every failure of every call.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "market/market_file.h"
#include "market/undo_record.h"
#include "pass/update_pass.h"
#include "tests/support/faulty_platform.h"
#include "tests/support/pass_checks.h"
#include "tools/data_files.h"
#include "update/program.h"

namespace {

using app::NewAmount;
using market::MarketRecord;
using market::ZoDataRecord;
using runtime::FileCall;
using runtime::FromInt32;
using runtime::Real6;
using runtime::RunError;
using testing_support::ErrorLine;
using testing_support::Fault;
using testing_support::FaultKind;
using testing_support::FaultyPlatform;
using testing_support::FileBytes;
using testing_support::MemoryPlatform;
using testing_support::Pairs;
using tools::RecordPair;

constexpr int Bonus = app::BonusAmount;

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
  EXPECT_EQ(NewAmount(runtime::Divide(FromInt32(5), FromInt32(2)), false, 0), FromInt32(3));
  const Real6 strayZero(Real6::Bytes{0x00, 0xFF, 0x01, 0x02, 0x03, 0x84});
  EXPECT_EQ(NewAmount(strayZero, false, 0).ToBytes(), Real6::Bytes{});
  EXPECT_EQ(NewAmount(strayZero, true, 0), FromInt32(Bonus));
}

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
      ADD_FAILURE() << "no error for code " << c.code;
    } catch (const RunError& error) {
      EXPECT_EQ(error.Code(), c.code);
      EXPECT_EQ(error.Where(), (runtime::Location{c.point, 0x42}));
    }
  }
}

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
  record.Bytes()[116] = 0xE8;
  record.Bytes()[117] = 0x03;  // 1000
  record.Bytes()[118] = 0x00;
  record.Bytes()[119] = 0x80;  // -32768
  EXPECT_EQ(record.FirstQualifier(), 1000);
  EXPECT_EQ(record.SecondQualifier(), -32768);
}

// The steps of a pass that may make each kind of call, as its error line names them.
bool MakesTheCall(int point, FileCall call) {
  using app::Point;
  if (point == Point::History) {
    return true;  // the history's own open, reads, writes, sync, renames and closes
  }
  switch (call) {
    case FileCall::Open:
      return point == Point::MarketOpen || point == Point::MarketRecover ||
             point == Point::ZoDataOpen || point == Point::PassUndo;
    case FileCall::Lock:
      return point == Point::MarketLock;
    case FileCall::Read:
      return point == Point::MarketRead || point == Point::ZoDataRead ||
             point == Point::MarketRecover;
    case FileCall::Write:
      return point == Point::MarketWrite || point == Point::PassUndo;
    case FileCall::Seek:
      return point == Point::MarketSeekRead || point == Point::ZoDataSeek ||
             point == Point::MarketSeekWrite || point == Point::PassUndo ||
             point == Point::MarketRecover;
    case FileCall::Sync:
      return point == Point::MarketSync || point == Point::PassUndo;
    case FileCall::Close:
      return point == Point::MarketClose || point == Point::ZoDataClose || point == Point::PassUndo;
    default:  // the calls of the opening and of the undo record
      return point == Point::MarketRecover || point == Point::MarketOpen ||
             point == Point::PassUndo;
  }
}

// The steps that read or write the records: a failure there leaves the records written
// before it synced, and its undo record marked so that nothing rolls them back.
bool ReadsOrWritesRecords(int point) {
  using app::Point;
  return point == Point::MarketSeekRead || point == Point::MarketRead ||
         point == Point::ZoDataSeek || point == Point::ZoDataRead ||
         point == Point::MarketSeekWrite || point == Point::MarketWrite;
}

// A pair of files in memory, built from record pairs.
MemoryPlatform FilesOf(const std::vector<RecordPair>& pairs) {
  const tools::DataFiles files = tools::BuildDataFiles(pairs);
  MemoryPlatform platform;
  platform.files["Market.Dat"] = files.market;
  platform.files["ZoData.Dat"] = files.zoData;
  return platform;
}

TEST(UpdatePass, RewritesOnlyTheAmountsOfTheFirst150Records) {
  MemoryPlatform platform = FilesOf(Pairs(160));
  const FileBytes market = platform.files["Market.Dat"];
  const FileBytes zoData = platform.files["ZoData.Dat"];

  EXPECT_EQ(app::RunProgram(platform), 0);
  EXPECT_EQ(platform.errorOutput, "");
  EXPECT_EQ(platform.openHandles, 0);
  EXPECT_EQ(platform.files["ZoData.Dat"], zoData);
  const FileBytes& after = platform.files["Market.Dat"];
  ASSERT_EQ(after.size(), market.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    const std::size_t record = i / MarketRecord::Size;
    const bool amount = record < 150 && i % MarketRecord::Size < 6;
    if (!amount) {
      ASSERT_EQ(after[i], market[i]) << "byte " << i << " of record " << record;
    }
  }
  // Record 1: -48963 grows to -49452.63, rounds to -49453 and earns the bonus.
  EXPECT_EQ(FromInt32(-49453 + Bonus).ToBytes(),
            (Real6::Bytes{after[18], after[19], after[20], after[21], after[22], after[23]}));
  // Record 3: -46889 grows to -47357.89 and rounds to -47358; its first qualifier is 999.
  EXPECT_EQ(FromInt32(-47358).ToBytes(),
            (Real6::Bytes{after[54], after[55], after[56], after[57], after[58], after[59]}));
}

TEST(UpdatePass, WritesFiftyBackAsFiftyOne) {
  MemoryPlatform platform = FilesOf({});
  platform.files["Market.Dat"] = {0x86, 0, 0, 0, 0, 0x48, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  platform.files["ZoData.Dat"] = FileBytes(ZoDataRecord::Size, 0);
  EXPECT_EQ(app::RunProgram(platform), 100);
  EXPECT_EQ(platform.errorOutput, ErrorLine(100, app::Point::MarketRead, 1));
  EXPECT_EQ(platform.files["Market.Dat"],
            (FileBytes{0x86, 0, 0, 0, 0, 0x4C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

// Every call of a pass fails in turn with each kind of error, moves only half its bytes
// and then nothing, or is never made because the process died just before it. Whatever
// happens, every record is as it was or as the pass writes it, the rewritten ones a
// prefix, and the line names the first record not rewritten and a step that makes the
// call. A failure while the records are read or written leaves those written on the
// disk, and nothing rolls them back.
TEST(UpdatePass, EveryFailingCallLeavesEachRecordOldOrNew) {
  MemoryPlatform original = FilesOf(Pairs(160));
  const FileBytes market = original.files["Market.Dat"];
  const FileBytes zoData = original.files["ZoData.Dat"];
  MemoryPlatform counting = original;
  ASSERT_EQ(app::RunProgram(counting), 0);
  std::vector<Fault> faults;
  for (int n = 1; n <= counting.calls; ++n) {
    for (const runtime::Status error : {2, 5, 6, 29, 101}) {
      faults.push_back({n, FaultKind::Error, error});
    }
    faults.push_back({n, FaultKind::ShortTransfer});
    faults.push_back({n, FaultKind::Killed, 5});
  }
  const FileBytes passed = testing_support::FaultFreePass(market, zoData).market;
  const runtime::CrashChoice lostAll = testing_support::PowerCuts().front().choice;
  for (const Fault& fault : faults) {
    MemoryPlatform files = original;
    FaultyPlatform platform(files, fault);
    const char* kinds[] = {"an error", "a short transfer", "death before it"};
    const std::string where = "call " + std::to_string(fault.call) + " with " +
                              kinds[static_cast<int>(fault.kind)] + " " +
                              std::to_string(fault.error);
    const int status = app::RunProgram(platform);
    if (!platform.struck) {
      continue;  // a short transfer of a call that moves no bytes
    }
    if (fault.kind == FaultKind::Killed) {
      // Whatever the process left, the next program finds the old file or the new one.
      files.EndProcess();
      market::MarketFile next(files, "market-edit");
      ASSERT_FALSE(next.Open(".", market::Use::Write).has_value()) << where;
      ASSERT_TRUE(files.files["Market.Dat"] == market || files.files["Market.Dat"] == passed)
          << where;
      continue;
    }
    if (status == 0) {
      // An undo record that is not found is none; the undo record's close after its mark
      // is synced loses nothing; a temporary left by a run cut off that could not be
      // removed on opening meets the creation of a new one, which removes it or says why.
      ASSERT_TRUE((platform.struck == FileCall::Open && fault.error == 2) ||
                  platform.struck == FileCall::Close || platform.struck == FileCall::Remove)
          << where << ": a failure reported as success";
      ASSERT_EQ(files.errorOutput, "") << where;
      ASSERT_EQ(files.files["Market.Dat"], passed) << where;
      continue;
    }
    const int expected = fault.kind != FaultKind::ShortTransfer ? fault.error
                         : platform.struck == FileCall::Read    ? 100
                                                                : 101;
    ASSERT_EQ(status, expected) << where;
    ASSERT_EQ(testing_support::BrokenPromise(market, zoData, files, expected), "") << where;
    const std::optional<runtime::Location> line =
        testing_support::ParseErrorLine(files.errorOutput, expected);
    ASSERT_TRUE(line.has_value()) << where;
    ASSERT_TRUE(MakesTheCall(line->point, *platform.struck))
        << where << ": the line names point " << line->point;
    // What the next program does keeps what the pass left; after a failure that reads or
    // writes the records, a power cut that loses every write not synced keeps it too.
    const FileBytes left = files.files["Market.Dat"];
    if (ReadsOrWritesRecords(line->point)) {
      files.Crash(lostAll);
      ASSERT_EQ(files.files["Market.Dat"], left) << where << ": records written were not synced";
    } else {
      files.EndProcess();
    }
    market::MarketFile next(files, "market-edit");
    ASSERT_FALSE(next.Open(".", market::Use::Write).has_value()) << where;
    ASSERT_EQ(files.files["Market.Dat"], left) << where << ": nothing is rolled back";
  }
}

// A failure while the records are read or written, then the process killed at each call
// of what follows (the sync of the records written, the mark that keeps them), then each
// power cut: the next program finds every record old or new, none torn, the new ones a
// prefix. A mark that reached the disk before the records it keeps would keep a torn one.
TEST(UpdatePass, AFailureThenACrashLeavesEachRecordOldOrNewTheNewOnesAPrefix) {
  MemoryPlatform original = FilesOf(Pairs(160));
  const FileBytes market = original.files["Market.Dat"];
  const FileBytes zoData = original.files["ZoData.Dat"];
  const FileBytes passed = testing_support::FaultFreePass(market, zoData).market;
  MemoryPlatform counting = original;
  ASSERT_EQ(app::RunProgram(counting), 0);
  // The calls whose failure names a step that reads or writes the records, every 23rd.
  std::vector<int> failing;
  for (int n = 1, seen = 0; n <= counting.calls; ++n) {
    MemoryPlatform files = original;
    FaultyPlatform platform(files, Fault{n, FaultKind::Error, 29});
    static_cast<void>(app::RunProgram(platform));
    const auto line = testing_support::ParseErrorLine(files.errorOutput, 29);
    if (line && ReadsOrWritesRecords(line->point) && seen++ % 23 == 0) {
      failing.push_back(n);
    }
  }
  ASSERT_GT(failing.size(), 10U);
  std::vector<testing_support::PowerCut> cuts = testing_support::PowerCuts();
  for (const int n : failing) {
    for (int killed = n; killed <= n + 12; ++killed) {  // counted below the failing call
      for (const testing_support::PowerCut& cut : cuts) {
        MemoryPlatform files = original;
        FaultyPlatform dying(files, Fault{killed, FaultKind::Killed, 29});
        FaultyPlatform platform(dying, Fault{n, FaultKind::Error, 29});
        static_cast<void>(app::RunProgram(platform));
        files.Crash(cut.choice);
        const std::string where = "call " + std::to_string(n) + " failing, killed before call " +
                                  std::to_string(killed + 1) + ", " + cut.name;
        market::MarketFile next(files, "market-edit");
        ASSERT_FALSE(next.Open(".", market::Use::Write).has_value()) << where;
        const FileBytes& left = files.files["Market.Dat"];
        ASSERT_EQ(left.size(), market.size()) << where;
        const auto records = [](const FileBytes& file, std::size_t from, std::size_t to) {
          return testing_support::Records(file, MarketRecord::Size, from, to);
        };
        std::size_t rewritten = 0;
        while (rewritten < 150 && records(left, rewritten, rewritten + 1) ==
                                      records(passed, rewritten, rewritten + 1)) {
          ++rewritten;
        }
        ASSERT_TRUE(records(left, rewritten, 160) == records(market, rewritten, 160))
            << where << ": the records from " << rewritten << " on are not all old";
      }
    }
  }
}

TEST(UpdatePass, SyncsTheWrittenRecordsBeforeItCloses) {
  // The undo record synced and in place before the first record is written; the records
  // synced before the one write that marks it finished.
  const std::vector<std::string> undoRecord = {
      "Create Market.Dat.pass-undo.tmp", "Write Market.Dat.pass-undo.tmp",
      "Write Market.Dat.pass-undo.tmp",  "Sync Market.Dat.pass-undo.tmp",
      "Close Market.Dat.pass-undo.tmp",  "Rename Market.Dat.pass-undo.tmp Market.Dat.pass-undo"};
  // The history of changes takes the pass only after its mark is synced, and not one that
  // stopped.
  const std::vector<std::string> history = {
      "Create Market.Dat.history.tmp", "Write Market.Dat.history.tmp",
      "Write Market.Dat.history.tmp",  "Sync Market.Dat.history.tmp",
      "Close Market.Dat.history.tmp",  "Rename Market.Dat.history.tmp Market.Dat.history"};
  const auto pass = [&](std::size_t records) {
    std::vector<std::string> expected = undoRecord;
    expected.insert(expected.end(), records, "Write Market.Dat");
    expected.insert(expected.end(), {"Sync Market.Dat", std::string("Write Market.Dat.pass-undo"),
                                     "Sync Market.Dat.pass-undo"});
    if (records == 150) {
      expected.insert(expected.end(), history.begin(), history.end());
    }
    expected.insert(expected.end(),
                    {"Close Market.Dat.pass-undo", "Close ZoData.Dat", "Close Market.Dat"});
    return expected;
  };
  // The state the one write gave the undo record, as a reader finds it.
  const auto marked = [](MemoryPlatform& platform) {
    market::UndoRecordReader reader(platform);
    EXPECT_EQ(reader.Open("Market.Dat.pass-undo", runtime::Access::ReadOnly), 0);
    market::UndoCheck check;
    EXPECT_FALSE(reader.Check(check).has_value());
    EXPECT_EQ(check.damage, "");
    return check.header.state;
  };
  MemoryPlatform platform = FilesOf(Pairs(150));
  ASSERT_EQ(app::RunProgram(platform), 0);
  EXPECT_EQ(platform.journal, pass(150));
  EXPECT_EQ(marked(platform), market::UndoState::Finished);

  // A pass that stops after reading 40 records writes them and syncs them too, and keeps
  // its status.
  MemoryPlatform stopping = FilesOf(Pairs(150));
  stopping.files["ZoData.Dat"].resize(40 * ZoDataRecord::Size);
  ASSERT_EQ(app::RunProgram(stopping), 100);
  EXPECT_EQ(stopping.journal, pass(40));
  // Every record it read is written: the pass over them finished, and can be undone.
  EXPECT_EQ(marked(stopping), market::UndoState::Finished);
  // One that stops before writing any has nothing to sync, and keeps no undo record.
  MemoryPlatform early = FilesOf(Pairs(150));
  early.files.erase("ZoData.Dat");
  ASSERT_EQ(app::RunProgram(early), 2);
  EXPECT_EQ(early.journal, std::vector<std::string>{"Close Market.Dat"});
}

TEST(UpdatePass, ALockHeldElsewhereStopsItBeforeAnyRead) {
  MemoryPlatform platform = FilesOf(Pairs(150));
  const FileBytes market = platform.files["Market.Dat"];
  platform.lockedElsewhere["Market.Dat"] = runtime::LockMode::Exclusive;
  EXPECT_EQ(app::RunProgram(platform), 33);
  EXPECT_EQ(platform.errorOutput, ErrorLine(33, app::Point::MarketLock, 0));
  EXPECT_EQ(platform.files["Market.Dat"], market);
  EXPECT_EQ(platform.calls, 3) << "open, lock and close, nothing else";
}

TEST(RunProgram, HelpAndVersionRunNoPass) {
  const struct {
    std::vector<std::string_view> arguments;
    const char* starts;
  } cases[] = {
      {{"--help"}, "usage: market-update"}, {{"-h"}, "usage: market-update"},
      {{"-?"}, "usage: market-update"},     {{"/?"}, "usage: market-update"},
      {{"--version"}, "market-update 1."},
  };
  for (const auto& c : cases) {
    MemoryPlatform platform = FilesOf(Pairs(150));
    EXPECT_EQ(app::RunProgram(platform, c.arguments), 0) << c.arguments[0];
    EXPECT_EQ(platform.output.rfind(c.starts, 0), 0U) << c.arguments[0];
    EXPECT_EQ(platform.calls, 0) << c.arguments[0] << ": no file is opened";
  }
  // Whatever follows a help or version option is left alone: still no file is opened.
  for (const std::vector<std::string_view>& arguments :
       {std::vector<std::string_view>{"--help", "x"}, {"-V", "--frobnicate"}, {"/?", "-n"}}) {
    MemoryPlatform platform = FilesOf(Pairs(150));
    EXPECT_EQ(app::RunProgram(platform, arguments), 0) << arguments[0];
    EXPECT_EQ(platform.calls, 0) << arguments[0];
  }
}

TEST(RunProgram, UnknownOptionsOpenNoFile) {
  for (const std::vector<std::string_view>& arguments :
       {std::vector<std::string_view>{"-x"}, {"--verison"}, {"-q"}, {"--dry-run", "-v"}}) {
    MemoryPlatform platform = FilesOf(Pairs(150));
    EXPECT_EQ(app::RunProgram(platform, arguments), 64) << arguments.back();
    EXPECT_EQ(platform.output, "") << arguments.back();
    EXPECT_EQ(platform.calls, 0) << arguments.back() << ": no file is opened";
  }
  // A plain word is ignored, as it always was: the pass runs.
  for (const std::vector<std::string_view>& arguments :
       {std::vector<std::string_view>{"help"}, {"somewhere", "else"}, {"--", "-x"}}) {
    MemoryPlatform platform = FilesOf(Pairs(150));
    const FileBytes market = platform.files["Market.Dat"];
    EXPECT_EQ(app::RunProgram(platform, arguments), 0) << arguments[0];
    EXPECT_EQ(platform.output, "");
    EXPECT_EQ(platform.files["Market.Dat"],
              testing_support::FaultFreePass(market, platform.files["ZoData.Dat"]).market)
        << arguments[0] << ": the pass ran";
  }
}

TEST(RunProgram, DryRunChangesNothingAndEndsWithThePassStatus) {
  MemoryPlatform platform = FilesOf(Pairs(150));
  const FileBytes market = platform.files["Market.Dat"];
  EXPECT_EQ(app::RunProgram(platform, std::vector<std::string_view>{"--dry-run"}), 0);
  EXPECT_EQ(platform.files["Market.Dat"], market);
  EXPECT_NE(platform.output.find("The pass would update 150 records and end with status 0"),
            std::string::npos)
      << platform.output;

  MemoryPlatform stopping = FilesOf(Pairs(150));
  stopping.files["ZoData.Dat"].resize(20 * ZoDataRecord::Size + 3);
  const FileBytes before = stopping.files["Market.Dat"];
  EXPECT_EQ(app::RunProgram(stopping, std::vector<std::string_view>{"-n"}), 100);
  EXPECT_EQ(stopping.files["Market.Dat"], before);
  EXPECT_NE(stopping.output.find("\"Runtime error 100 at 0203:0014.\""), std::string::npos)
      << stopping.output;
}

}  // namespace
