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

// The stage of a pass a call belongs to.
enum class Stage {
  Open,        // "Market.Dat", its undo records, "ZoData.Dat"
  Reading,     // the records, and their new amounts worked out
  UndoRecord,  // the pass's undo record written and put in place
  Writing,     // the records written
  Finishing,   // the sync, the finished mark
  Closing,
};

// The call the pass makes as its n-th (1-based), as the sequence of the pass fixes it.
struct Call {
  FileCall kind;
  int point;
  int record;
  Stage stage;
};

constexpr int CallsBeforeTheLoop = 6;
constexpr int ReadingEnds = CallsBeforeTheLoop + 150 * 4;
// Created, written, sealed (header, sync, close, rename, directory), opened for its mark.
constexpr FileCall UndoRecordCalls[] = {FileCall::Create, FileCall::Write,         FileCall::Seek,
                                        FileCall::Write,  FileCall::Sync,          FileCall::Close,
                                        FileCall::Rename, FileCall::SyncDirectory, FileCall::Open};
constexpr int UndoRecordEnds = ReadingEnds + 9;
constexpr int WritingEnds = UndoRecordEnds + 150 * 2;
constexpr int CallsOfAPass = WritingEnds + 4 + 3;

// The opens of the undo records of an edit and of a pass, which find none.
bool LooksForAnUndoRecord(int n) { return n == 4 || n == 5; }

Call NthCall(int n) {
  using app::Point;
  if (n == 1) return {FileCall::Open, Point::MarketOpen, 0, Stage::Open};
  if (n == 2) return {FileCall::Lock, Point::MarketLock, 0, Stage::Open};
  if (n == 3) return {FileCall::Locate, Point::MarketRecover, 0, Stage::Open};
  if (LooksForAnUndoRecord(n)) return {FileCall::Open, Point::MarketRecover, 0, Stage::Open};
  if (n == 6) return {FileCall::Open, Point::ZoDataOpen, 0, Stage::Open};
  if (n <= ReadingEnds) {
    const Call steps[] = {{FileCall::Seek, Point::MarketSeekRead, 0, Stage::Reading},
                          {FileCall::Read, Point::MarketRead, 0, Stage::Reading},
                          {FileCall::Seek, Point::ZoDataSeek, 0, Stage::Reading},
                          {FileCall::Read, Point::ZoDataRead, 0, Stage::Reading}};
    const Call step = steps[(n - CallsBeforeTheLoop - 1) % 4];
    return {step.kind, step.point, (n - CallsBeforeTheLoop - 1) / 4, Stage::Reading};
  }
  if (n <= UndoRecordEnds) {
    return {UndoRecordCalls[n - ReadingEnds - 1], Point::PassUndo, 0, Stage::UndoRecord};
  }
  if (n <= WritingEnds) {
    const bool seek = (n - UndoRecordEnds - 1) % 2 == 0;
    return {seek ? FileCall::Seek : FileCall::Write,
            seek ? Point::MarketSeekWrite : Point::MarketWrite, (n - UndoRecordEnds - 1) / 2,
            Stage::Writing};
  }
  if (n == WritingEnds + 1) return {FileCall::Sync, Point::MarketSync, 0, Stage::Finishing};
  if (n == WritingEnds + 2) return {FileCall::Seek, Point::PassUndo, 0, Stage::Finishing};
  if (n == WritingEnds + 3) return {FileCall::Write, Point::PassUndo, 0, Stage::Finishing};
  if (n == WritingEnds + 4) return {FileCall::Sync, Point::PassUndo, 0, Stage::Finishing};
  if (n == WritingEnds + 5) return {FileCall::Close, 0, 0, Stage::Closing};  // the undo record's
  if (n == WritingEnds + 6) return {FileCall::Close, Point::ZoDataClose, 0, Stage::Closing};
  return {FileCall::Close, Point::MarketClose, 0, Stage::Closing};
}

bool Transfers(FileCall call) { return call == FileCall::Read || call == FileCall::Write; }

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
  EXPECT_EQ(platform.calls, CallsOfAPass);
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
// prefix, and the line names the first record not rewritten.
TEST(UpdatePass, EveryFailingCallLeavesEachRecordOldOrNew) {
  MemoryPlatform original = FilesOf(Pairs(160));
  const FileBytes market = original.files["Market.Dat"];
  const FileBytes zoData = original.files["ZoData.Dat"];
  std::vector<Fault> faults;
  for (int n = 1; n <= CallsOfAPass; ++n) {
    for (const runtime::Status error : {2, 5, 6, 29, 101}) {
      if (error != 2 || !LooksForAnUndoRecord(n)) {  // an undo record not found is none
        faults.push_back({n, FaultKind::Error, error});
      }
    }
    if (Transfers(NthCall(n).kind)) {
      faults.push_back({n, FaultKind::ShortTransfer});
    }
    faults.push_back({n, FaultKind::Killed, 5});
  }
  const FileBytes passed = testing_support::FaultFreePass(market, zoData).market;
  for (const Fault& fault : faults) {
    const Call call = NthCall(fault.call);
    MemoryPlatform files = original;
    FaultyPlatform platform(files, fault);
    const char* kinds[] = {"an error", "a short transfer", "death before it"};
    const std::string where = "call " + std::to_string(fault.call) + " with " +
                              kinds[static_cast<int>(fault.kind)] + " " +
                              std::to_string(fault.error);
    const int status = app::RunProgram(platform);
    ASSERT_EQ(platform.struck, call.kind) << where;
    if (fault.kind == FaultKind::Killed) {
      // Whatever the process left, the next program finds the old file or the new one.
      files.EndProcess();
      market::MarketFile next(files, "market-edit");
      ASSERT_FALSE(next.Open(".", market::Use::Write).has_value()) << where;
      ASSERT_TRUE(files.files["Market.Dat"] == market || files.files["Market.Dat"] == passed)
          << where;
      continue;
    }
    if (call.stage == Stage::Closing && call.point == 0) {
      // The undo record's close, after its mark is synced: nothing is lost.
      ASSERT_EQ(status, 0) << where;
      ASSERT_EQ(files.files["Market.Dat"], passed) << where;
      continue;
    }
    const int expected = fault.kind != FaultKind::ShortTransfer ? fault.error
                         : call.kind == FileCall::Read          ? 100
                                                                : 101;
    ASSERT_EQ(status, expected) << where;
    ASSERT_EQ(files.errorOutput, ErrorLine(expected, call.point, call.record)) << where;
    ASSERT_EQ(testing_support::BrokenPromise(market, zoData, files, expected), "") << where;
    // What the next program does keeps what the pass left.
    const FileBytes left = files.files["Market.Dat"];
    market::MarketFile next(files, "market-edit");
    ASSERT_FALSE(next.Open(".", market::Use::Write).has_value()) << where;
    ASSERT_EQ(files.files["Market.Dat"], left) << where << ": nothing is rolled back";
    if (call.stage != Stage::Reading && call.stage != Stage::Writing) {
      continue;
    }
    // After a failure of a read or a write: the putting back of a record cut short, the
    // sync of the records written and the pass's undo record marked ended early. Nothing
    // is read.
    std::vector<FileCall> after;
    if (fault.kind == FaultKind::ShortTransfer) {  // the continuation finds no progress
      after = {call.kind};
      if (call.kind == FileCall::Write) {
        after.insert(after.end(), {FileCall::Seek, FileCall::Write});
      }
    }
    if (call.stage == Stage::Reading && call.record > 0) {
      // The records before are written: first the undo record, up to its close.
      after.insert(after.end(), std::begin(UndoRecordCalls), std::begin(UndoRecordCalls) + 5);
    }
    if (call.stage == Stage::Writing) {
      after.insert(after.end(), {FileCall::Sync, FileCall::Seek, FileCall::Write, FileCall::Sync});
    }
    const std::vector<FileCall> made(platform.callsAfterFault.begin(),
                                     std::find(platform.callsAfterFault.begin(),
                                               platform.callsAfterFault.end(), FileCall::Close));
    ASSERT_EQ(made, after) << where;
  }
}

TEST(UpdatePass, SyncsTheWrittenRecordsBeforeItCloses) {
  // The undo record synced and in place before the first record is written; the records
  // synced before the one write that marks it finished.
  const std::vector<std::string> undoRecord = {
      "Create Market.Dat.pass-undo.tmp", "Write Market.Dat.pass-undo.tmp",
      "Write Market.Dat.pass-undo.tmp",  "Sync Market.Dat.pass-undo.tmp",
      "Close Market.Dat.pass-undo.tmp",  "Rename Market.Dat.pass-undo.tmp Market.Dat.pass-undo"};
  const auto pass = [&](std::size_t records, const char* mark) {
    std::vector<std::string> expected = undoRecord;
    expected.insert(expected.end(), records, "Write Market.Dat");
    expected.insert(expected.end(), {"Sync Market.Dat", std::string("Write Market.Dat.pass-undo"),
                                     "Sync Market.Dat.pass-undo", "Close Market.Dat.pass-undo",
                                     "Close ZoData.Dat", "Close Market.Dat"});
    static_cast<void>(mark);
    return expected;
  };
  MemoryPlatform platform = FilesOf(Pairs(150));
  ASSERT_EQ(app::RunProgram(platform), 0);
  EXPECT_EQ(platform.journal, pass(150, "finished"));
  EXPECT_EQ(platform.files["Market.Dat.pass-undo"][market::UndoLayout::StateOffset],
            market::StateByte(market::UndoState::Finished));

  // A pass that stops after reading 40 records writes them and syncs them too, and keeps
  // its status.
  MemoryPlatform stopping = FilesOf(Pairs(150));
  stopping.files["ZoData.Dat"].resize(40 * ZoDataRecord::Size);
  ASSERT_EQ(app::RunProgram(stopping), 100);
  EXPECT_EQ(stopping.journal, pass(40, "finished"));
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
    EXPECT_EQ(app::RunProgram(platform, arguments), 0) << arguments[0];
    EXPECT_EQ(platform.output, "");
    EXPECT_EQ(platform.calls, CallsOfAPass) << arguments[0];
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
