// The built market-update, run in scratch directories.

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "market/file_names.h"
#include "market/market_file.h"
#include "market/undo_record.h"
#include "pass/update_pass.h"
#include "platform/memory_platform.h"
#include "platform/system_platform.h"
#include "tests/support/faulty_platform.h"
#include "tests/support/pass_checks.h"
#include "tests/support/scratch.h"
#include "tools/data_files.h"
#include "update/program.h"

namespace {

namespace fs = std::filesystem;
// Record lengths in bytes, by which the cases below cut files to whole records or to a part of
// one. A market record takes 18 bytes and a companion record 126, so a full pass of 150 records
// needs 2700 and 18900 bytes.
constexpr std::size_t MarketSize = market::MarketRecord::Size;
constexpr std::size_t ZoDataSize = market::ZoDataRecord::Size;
using market::MarketRecord;
using market::ZoDataRecord;
using runtime::FileBytes;
using runtime::FromInt32;
using runtime::Real6;
using testing_support::Pairs;
using testing_support::ReadBytes;
using testing_support::Records;
using testing_support::RunIn;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::StandardOutput;
using testing_support::WriteBytes;

const std::string Program = MARKET_UPDATE_PATH;
// Read from and not run in: the sample test copies both files into its scratch directory first, so
// a pass leaves the sample itself as it was.
const fs::path SampleDir = SAMPLE_DIR;

// The amount is the first six bytes of a record. Records count from 0, so record 11 starts at byte
// 11 * 18 = 198. Nothing checks the range here: the caller must ask for a record that the file
// holds in full.
Real6::Bytes AmountOf(const FileBytes& market, std::size_t record) {
  Real6::Bytes amount{};
  std::copy_n(market.begin() + static_cast<std::ptrdiff_t>(record * MarketRecord::Size), 6,
              amount.begin());
  return amount;
}

// The market file as the pass in this process leaves it, to compare the program with.
FileBytes PassedInMemory(const FileBytes& market, const FileBytes& zoData) {
  // A fresh platform for each call, so no undo record or history from an earlier pass can
  // influence the result.
  runtime::MemoryPlatform platform;
  platform.files = {{"Market.Dat", market}, {"ZoData.Dat", zoData}};
  // The status is dropped on purpose. Some callers pass files on which the pass must fail, and
  // what they compare is the bytes it leaves, whether it finished or not.
  static_cast<void>(app::RunProgram(platform));
  return platform.files["Market.Dat"];
}

// googletest builds a new fixture for each test, so each has a scratch directory of its own. A
// test fills it with Place or WriteFiles, runs the program there, and compares MarketNow with the
// bytes kept in the members or with PassedInMemory.
class ProgramTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  // The bytes as they were before a run. A run changes the files on disk and not these members, so
  // they serve both as the expected "before" and as the source from which WriteFiles restores the
  // files between runs.
  FileBytes market;
  FileBytes zoData;

  // Replaces the members as well as the files, so a later comparison with market or zoData refers
  // to the pairs placed last.
  void Place(const std::vector<tools::RecordPair>& pairs) {
    const tools::DataFiles files = tools::BuildDataFiles(pairs);
    market = files.market;
    zoData = files.zoData;
    WriteFiles();
  }
  // Puts back the starting state without building it again, which the loops call before each run.
  // Other files that a run left, such as the history, stay in the directory.
  void WriteFiles() {
    WriteBytes(dir / "Market.Dat", market);
    WriteBytes(dir / "ZoData.Dat", zoData);
    // On the first call there is no such file yet; fs::remove then returns false and does not
    // throw.
    fs::remove(dir / "Market.Dat.pass-undo");  // a pass's record belongs to the files before
  }
  // Runs the program and checks that it ended by itself; the exit status is left for the caller to
  // judge. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  // Tests that kill the program call RunIn directly, since a signal is what they expect.
  RunResult Run(const RunOptions& options = {}) {
    RunResult result = RunIn(dir.Path(), Program, options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0);
    return result;
  }
  FileBytes MarketNow() { return ReadBytes(dir / "Market.Dat"); }
  void ExpectZoDataUnchanged() { EXPECT_EQ(ReadBytes(dir / "ZoData.Dat"), zoData); }
};

// Two kinds of check: the whole file against a pass in this process, then single amounts given as
// constants. The constants matter because a wrong calculation shared by the program and the
// in-process pass would satisfy the first check.
TEST_F(ProgramTest, UpdatesTheSampleSilently) {
  market = ReadBytes(SampleDir / "Market.Dat");
  zoData = ReadBytes(SampleDir / "ZoData.Dat");
  WriteFiles();
  const RunResult result = Run();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, "");
  const FileBytes after = MarketNow();
  EXPECT_EQ(after, PassedInMemory(market, zoData));
  // The figures fit growth by one hundredth, rounded with halves away from zero, and a bonus of
  // 100000 added after the rounding: 50 gives 50.5, then 51, then 100051; -50 gives -50.5, then
  // -51, then 99949. The first amount is spelled out in bytes, so it does not depend on FromInt32.
  const struct {
    std::size_t record;
    Real6::Bytes amount;
  } cases[] = {
      {3, {0x86, 0x00, 0x00, 0x00, 0x00, 0x4C}},  // 50 becomes 51
      {11, FromInt32(3).ToBytes()},               // 2.5 grows to 2.525, stored as 3
      {12, FromInt32(100051).ToBytes()},          // 50 with the bonus
      {13, FromInt32(99949).ToBytes()},           // -50 with the bonus
      {17, Real6().ToBytes()},                    // exponent 0 with stray bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AmountOf(after, c.record), c.amount) << "record " << c.record;
  }
  // Ranges run from the first record up to, but without, the last number. Records 150 to 159 lie
  // beyond the 150 that a pass updates.
  EXPECT_EQ(Records(after, MarketRecord::Size, 150, 160),
            Records(market, MarketRecord::Size, 150, 160));
  ExpectZoDataUnchanged();
}

// Each case cuts or omits a file, runs the program, and checks the error line, the status, and the
// exact record at which updating stopped.
TEST_F(ProgramTest, FailuresEndWithTheirLineAndStatus) {
  std::vector<tools::RecordPair> stopAt80 = Pairs(150);
  // The largest 32-bit integer: growing it at all takes the result out of range, so the pass must
  // stop at this record with 207.
  stopAt80[80].amount = FromInt32(INT32_MAX);
  // The part of the line after the colon is the record at which the pass stopped, in hexadecimal:
  // 0064 is record 100, 0095 is 149 and 0050 is 80. It therefore agrees with the count of records
  // updated before the stop. A size of 0 makes an empty file, which fails later than a missing
  // one: at the first read and not at the opening.
  const struct {
    const char* what;
    std::vector<tools::RecordPair> pairs;
    long marketBytes, zoDataBytes;  // -1: the file is missing
    int status;
    const char* line;
    std::size_t updated;  // records written before the failure
  } cases[] = {
      {"market file missing", Pairs(150), -1, 150 * ZoDataSize, 2, "002 at 0101:0000", 0},
      {"companion file missing", Pairs(150), 150 * MarketSize, -1, 2, "002 at 0201:0000", 0},
      {"market file empty", Pairs(150), 0, 150 * ZoDataSize, 100, "100 at 0103:0000", 0},
      {"market file of 100 records", Pairs(150), 100 * MarketSize, 150 * ZoDataSize, 100,
       "100 at 0103:0064", 100},
      {"market file ending in half a record", Pairs(150), 100 * MarketSize + 9, 150 * ZoDataSize,
       100, "100 at 0103:0064", 100},
      {"companion file of 100 records", Pairs(150), 150 * MarketSize, 100 * ZoDataSize, 100,
       "100 at 0203:0064", 100},
      {"companion file ending in a partial record", Pairs(150), 150 * MarketSize,
       149 * ZoDataSize + 125, 100, "100 at 0203:0095", 149},
      {"amount of 2^31 - 1 in record 80", stopAt80, 150 * MarketSize, 150 * ZoDataSize, 207,
       "207 at 0303:0050", 80},
  };
  for (const auto& c : cases) {
    // A directory for each case, because a file left by the case before would hide that one is
    // meant to be missing.
    ScratchDir caseDir;
    const tools::DataFiles files = tools::BuildDataFiles(c.pairs);
    // The -1 of a missing file is raised to 0, which gives an empty range; begin() - 1 would not
    // be a valid iterator.
    const FileBytes marketBefore(files.market.begin(),
                                 files.market.begin() + std::max(c.marketBytes, 0L));
    const FileBytes zoDataBefore(files.zoData.begin(),
                                 files.zoData.begin() + std::max(c.zoDataBytes, 0L));
    if (c.marketBytes >= 0) WriteBytes(caseDir / "Market.Dat", marketBefore);
    if (c.zoDataBytes >= 0) WriteBytes(caseDir / "ZoData.Dat", zoDataBefore);

    const RunResult result = RunIn(caseDir.Path(), Program);
    EXPECT_EQ(result.exitStatus, c.status) << c.what;
    // The whole output is compared, so anything printed besides this line, or an end of line other
    // than CR LF, fails the case.
    EXPECT_EQ(result.output, std::string("Runtime error ") + c.line + ".\r\n") << c.what;
    // Also shows that a run does not create the file it failed to find.
    EXPECT_EQ(fs::exists(caseDir / "Market.Dat"), c.marketBytes >= 0) << c.what;
    EXPECT_EQ(fs::exists(caseDir / "ZoData.Dat"), c.zoDataBytes >= 0) << c.what;
    if (c.marketBytes < 0) continue;
    const FileBytes after = ReadBytes(caseDir / "Market.Dat");
    // ASSERT, since the record ranges below mean something only for files of equal length. It ends
    // the whole test, not just this case.
    ASSERT_EQ(after.size(), marketBefore.size()) << c.what << ": nothing appended";
    // Made from the uncut files, so it holds the proper result for each record updated before the
    // stop. For the amount in record 80 this pass stops there too, which is enough: just the first
    // 80 records are compared.
    const FileBytes fullPass = PassedInMemory(files.market, files.zoData);
    EXPECT_EQ(Records(after, MarketSize, 0, c.updated), Records(fullPass, MarketSize, 0, c.updated))
        << c.what;
    // From the stopping point on, the records must be the old ones. The bound of 200 lies past the
    // end of each file here, as none holds more than 150 records.
    EXPECT_EQ(Records(after, MarketSize, c.updated, 200),
              Records(marketBefore, MarketSize, c.updated, 200))
        << c.what;
    if (c.zoDataBytes >= 0) {
      EXPECT_EQ(ReadBytes(caseDir / "ZoData.Dat"), zoDataBefore) << c.what;
    }
  }
}

// A person at a terminal reads what the status means and what to do, in one line on
// standard error; a script sees only the error line, exactly as before, and nothing there.
TEST_F(ProgramTest, AFailureExplainsItselfOnlyToATerminal) {
  std::vector<tools::RecordPair> stopAt80 = Pairs(150);
  stopAt80[80].amount = FromInt32(INT32_MAX);
  // What stands in the folder beside the files of the pairs.
  using Alter = void (*)(const fs::path&);
  // Alter is a plain function pointer, so the lambdas in the table can capture nothing; they get
  // the directory as their argument.
  const Alter none = [](const fs::path&) {};
  // Each case is placed and run with its errors captured, as a script would see it, and, except on
  // Windows, placed and run again with its errors on a terminal. The line on standard output must
  // be the same for both readers.
  const struct {
    std::vector<tools::RecordPair> pairs;
    Alter alter;
    const char* line;
    const char* explanation;
    // A row that leaves this out expects the script's standard error to be empty.
    const char* scriptErrors = "";  // what a script's standard error holds
  } cases[] = {
    {Pairs(150), [](const fs::path& at) { fs::remove(at / "ZoData.Dat"); },
     "Runtime error 002 at 0201:0000.\r\n",
     "market-update: status 2: file not found. Check the name and the directory.\n"},
    // A stop at a record the pass could not compute: the undo of the pass takes it back.
    {stopAt80, none, "Runtime error 207 at 0303:0050.\r\n",
     "market-update: status 207: the rounded amount lies outside the 32-bit range. Records "
     "0 to 79 were updated and stay so: run market-edit --undo-pass to put them back before "
     "running again, or they grow twice. Look at the amount with market-inspect and set it "
     "with market-edit.\n"},
    // Files of fewer than 150 whole records: every run ends so, and that pass is done.
    {Pairs(20), none, "Runtime error 100 at 0103:0014.\r\n",
     "market-update: status 100: the files end after record 19, and every record they hold "
     "was updated: the pass is done; do not run it again.\n"},
    {Pairs(150), [](const fs::path& at) { fs::resize_file(at / "ZoData.Dat", 30 * 126); },
     "Runtime error 100 at 0203:001E.\r\n",
     "market-update: status 100: the files end after record 29, and every record they hold "
     "was updated: the pass is done; do not run it again.\n"},
    // A file cut within a record was cut short: what the pass wrote is undone first.
    {Pairs(150), [](const fs::path& at) { fs::resize_file(at / "Market.Dat", 10 * 18 + 5); },
     "Runtime error 100 at 0103:000A.\r\n",
     "market-update: status 100: short read: the file ends before a whole record. Records 0 "
     "to 9 were updated and stay so: run market-edit --undo-pass to put them back before "
     "running again, or they grow twice. Look at the files with market-inspect; restore them "
     "from a copy if one was cut short.\n"},
  // Refusals that name their own next step say it once, and only to a person (the folders
  // and links of a POSIX system).
#if !defined(_WIN32)
    {Pairs(150),
     [](const fs::path& at) {
       // The alteration is made once before each of the two runs. Without this removal the name
       // from the first would still exist and create_hard_link would throw.
       fs::remove(at / "Second.Dat");
       // One file now has two names, which the message counts as 1 other name.
       fs::create_hard_link(at / "Market.Dat", at / "Second.Dat");
     },
     "Runtime error 105 at 0109:0000.\r\n",
     "market-update: status 105: Market.Dat has 1 other name (hard links), beside which "
     "another run could miss its undo records; nothing was written. Make it a file of its "
     "own (copy it to a new name, then rename the copy over it) and run again.\n"},
    {Pairs(150),
     [](const fs::path& at) {
       // A folder cannot be created while a file has the name, so the file just placed goes first.
       fs::remove(at / "Market.Dat");
       fs::create_directory(at / "Market.Dat");
     },
     "Runtime error 005 at 0101:0000.\r\n",
     "market-update: status 5: opening Market.Dat: it is a folder; move it away and put the "
     "file there, then run again.\n"},
    // Which undo record is damaged reaches a script's log as it always has, a person once.
    {Pairs(150),
     [](const fs::path& at) { WriteBytes(at / "Market.Dat.pass-undo", FileBytes(12, 0x78)); },
     "Runtime error 104 at 0109:0000.\r\n",
     "market-update: status 104: the undo record Market.Dat.pass-undo is damaged: its header "
     "is not that of an undo record; nothing was written. Restore Market.Dat from "
     "Market.Dat.bak if it was kept (or from Market.Dat.bak.tmp, the copy that an edit cut off "
     "made, if it is there), then remove Market.Dat.pass-undo.\n",
     "market-update: the undo record Market.Dat.pass-undo is damaged: its header is not that "
     "of an undo record; nothing was written. Restore Market.Dat from Market.Dat.bak if it "
     "was kept (or from Market.Dat.bak.tmp, the copy that an edit cut off made, if it is "
     "there), then remove Market.Dat.pass-undo\n"},
    {Pairs(150), [](const fs::path& at) { fs::create_directory(at / "Market.Dat.pass-undo.tmp"); },
     "Runtime error 005 at 010A:0000.\r\n",
     "market-update: status 5: removing Market.Dat.pass-undo.tmp, left by a run that was cut "
     "off; remove it by hand.\n"},
#endif
  };
  for (const auto& c : cases) {
    // The removals must come before Place. An earlier case may have left a folder under either
    // name, and a file cannot be written over a folder. Removing Market.Dat also parts it from
    // Second.Dat: writing into the existing file would keep the hard link, and the cases that
    // follow would be refused for it.
    const auto place = [&] {
      fs::remove_all(dir / "Market.Dat");
      fs::remove_all(dir / "Market.Dat.pass-undo.tmp");
      Place(c.pairs);
      c.alter(dir.Path());
    };
    place();
    RunOptions piped;
    piped.captureErrors = true;
    const RunResult script = Run(piped);
    EXPECT_EQ(script.output, c.line);
    EXPECT_EQ(script.errors, c.scriptErrors) << c.line;
#if !defined(_WIN32)
    // The script's run may have updated records and left an undo record, so the files are set up
    // again to give both runs the same start.
    place();
    RunOptions terminal;
    terminal.errorsOnTerminal = true;
    const RunResult person = Run(terminal);
    // The reader changes what is explained, not the status.
    EXPECT_EQ(person.exitStatus, script.exitStatus);
    EXPECT_EQ(person.output, c.line);
    std::string errors = person.errors;  // the terminal ends its lines with CR LF
    std::erase(errors, '\r');
    EXPECT_EQ(errors, c.explanation);
#endif
  }

  // In the process, through the platform's answer: a lock held elsewhere.
  for (const bool terminal : {false, true}) {
    // The same refusal for both kinds of reader: status and error line are equal, and just the
    // note differs. The run ends at the lock, so what the records hold plays no part.
    runtime::MemoryPlatform platform;
    platform.files = {{"Market.Dat", FileBytes(150 * MarketSize)},
                      {"ZoData.Dat", FileBytes(150 * ZoDataSize)}};
    platform.lockedElsewhere = {{"Market.Dat", runtime::LockMode::Exclusive}};
    platform.errorTerminal = terminal;
    EXPECT_EQ(app::RunProgram(platform), 33);
    EXPECT_EQ(platform.errorOutput, "Runtime error 033 at 0107:0000.\r\n");
    EXPECT_EQ(platform.notes,
              terminal ? "market-update: status 33: another run holds \"Market.Dat\" locked and "
                         "did not release it in time. Wait for the other run to end, or find the "
                         "program that holds the file and end it.\n"
                       : "");
  }
}

// What the line on a terminal says the pass left written is what it left: every file call
// of a pass fails in turn, and the records are compared with the claim.
TEST_F(ProgramTest, TheLineOnATerminalSaysWhatThePassLeftWritten) {
  const tools::DataFiles files = tools::BuildDataFiles(Pairs(150));
  // What each record must look like if the note says that it was updated.
  const FileBytes passed = PassedInMemory(files.market, files.zoData);
  // The loop needs no count of the calls in a pass. It moves the fault one call further each time
  // and ends when the pass finishes before the fault is reached.
  for (int call = 1;; ++call) {
    // New files for each round, since the round before may have updated some records.
    runtime::MemoryPlatform memory;
    memory.files = {{"Market.Dat", files.market}, {"ZoData.Dat", files.zoData}};
    memory.errorTerminal = true;
    // Wraps the memory platform and makes the call with this number fail. The files and notes are
    // still read from the wrapped platform afterwards.
    testing_support::FaultyPlatform platform(
        memory, {call, testing_support::FaultKind::Error, runtime::ErrorCode::DeviceFault});
    const int status = app::RunProgram(platform);
    if (!platform.struck) {
      break;  // a pass without a fault: every call has been tried
    }
    const std::string what = "call " + std::to_string(call);
    const std::string& note = memory.notes;
    const FileBytes& left = memory.files["Market.Dat"];
    // A pass that got over the fault and reports success must not trouble the reader with a note.
    if (status == 0) {
      EXPECT_EQ(note, "") << what;
      continue;
    }
    // The pass's own notes come first; the line for the terminal is the last.
    ASSERT_FALSE(note.empty()) << what;
    // The note ends in a newline, so the search starts one character before it and finds the end
    // of the previous line. For "a\nb\n" that is index 1, and the text from index 2 is the last
    // line. With a single line rfind returns npos, and adding 1 wraps it to 0, so the whole note
    // is taken.
    const std::string line = note.substr(note.rfind('\n', note.size() - 2) + 1);
    // rfind with position 0 can match just at the start, so this tests how the line begins.
    EXPECT_EQ(line.rfind("market-update: status 29: device input/output error. ", 0), 0U)
        << what << ": " << note;
    const std::size_t updated = line.find("Records 0 to ");
    // The line makes one of three claims: the pass was done, records 0 to some number were
    // updated, or neither of these. Each is held against the file; in the last case the file must
    // be exactly the old one.
    if (line.find("The pass was done") != std::string::npos) {
      EXPECT_EQ(left, passed) << what << ": " << note;
    } else if (updated != std::string::npos) {
      // Skips the 13 characters of the searched text; stoul then stops at the first character that
      // is not a digit. The number names the last updated record, so "0 to 79" means 80 records
      // and the range ends at last + 1.
      const std::size_t last = std::stoul(line.substr(updated + 13));
      EXPECT_EQ(Records(left, MarketSize, 0, last + 1), Records(passed, MarketSize, 0, last + 1))
          << what << ": " << note;
      EXPECT_EQ(Records(left, MarketSize, last + 1, 200),
                Records(files.market, MarketSize, last + 1, 200))
          << what << ": " << note;
    } else {
      EXPECT_EQ(left, files.market) << what << ": " << note;
    }
  }
}

// A file may hold more than a pass handles: the 50 records after the first 150 have to come
// through byte for byte.
TEST_F(ProgramTest, RecordsPast150AreLeftAsTheyAre) {
  Place(Pairs(200));
  EXPECT_EQ(Run().exitStatus, 0);
  const FileBytes after = MarketNow();
  ASSERT_EQ(after.size(), market.size());
  EXPECT_EQ(Records(after, MarketSize, 150, 200), Records(market, MarketSize, 150, 200));
  // Record 149 must have changed. Without this check a pass that stopped too early would also
  // satisfy the line above.
  EXPECT_NE(Records(after, MarketSize, 149, 150), Records(market, MarketSize, 149, 150));
  ExpectZoDataUnchanged();
}

TEST_F(ProgramTest, ReadOnlyFilesStopWithCode5) {
  Place(Pairs(150));
  // The unprivileged runs start this copy, because the directory of the built program may be
  // closed to such a user.
  fs::copy_file(Program, dir / "market-update");
  const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  // Write permission goes to group and others too, as the unprivileged run need not be the owner
  // of the files.
  const auto readWrite =
      readOnly | fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  const struct {
    const char* what;
    fs::perms market, zoData;
    const char* line;
  } cases[] = {
      {"read-only market file", readOnly, readWrite, "Runtime error 005 at 0101:0000.\r\n"},
      {"read-only companion file", readWrite, readOnly, "Runtime error 005 at 0201:0000.\r\n"},
  };
  for (const auto& c : cases) {
    // fs::permissions replaces the old bits by default, so setting both files in each case also
    // undoes the case before.
    fs::permissions(dir / "Market.Dat", c.market);
    fs::permissions(dir / "ZoData.Dat", c.zoData);
    RunOptions asNobody;
    // A superuser opens files regardless of their permission bits, so with full privileges the run
    // would not meet the refusal.
    asNobody.unprivileged = true;
    const RunResult result = RunIn(dir.Path(), (dir / "market-update").string(), asNobody);
    EXPECT_EQ(result.exitStatus, 5) << c.what;
    EXPECT_EQ(result.output, c.line) << c.what;
    // In the second case the market file opens and the companion does not; still no record may
    // have been written.
    EXPECT_EQ(MarketNow(), market) << c.what;
    ExpectZoDataUnchanged();
  }
#if !defined(_WIN32)
  // A directory that takes no new file: the pass cannot keep its undo record there, and so
  // writes no record.
  fs::permissions(dir / "Market.Dat", readWrite);
  // Both files are writable again, so whatever stops the next run comes from the directory.
  fs::permissions(dir / "ZoData.Dat", readWrite);
  // Kept so that the directory can be given back its permissions right after the run.
  const fs::perms open = fs::status(dir.Path()).permissions();
  // Others may list and enter the directory but not create a file in it, while the files inside
  // stay writable.
  fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  RunOptions asNobody;
  asNobody.unprivileged = true;
  const RunResult result = RunIn(dir.Path(), (dir / "market-update").string(), asNobody);
  fs::permissions(dir.Path(), open);
  EXPECT_EQ(result.exitStatus, 5);
  EXPECT_EQ(result.output, "Runtime error 005 at 010A:0000.\r\n");
  EXPECT_EQ(MarketNow(), market);
#endif
}

// The files are written directly under capital names, not through Place, so the members market and
// zoData stay empty and are not used for comparison here.
TEST_F(ProgramTest, FindsFilesNamedInAnotherCase) {
  const tools::DataFiles files = tools::BuildDataFiles(Pairs(150));
  WriteBytes(dir / "MARKET.DAT", files.market);
  WriteBytes(dir / "ZODATA.DAT", files.zoData);
  const RunResult result = Run();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(ReadBytes(dir / "MARKET.DAT"), PassedInMemory(files.market, files.zoData));
  std::set<std::string> names;  // in capitals: Windows names the record as asked
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    std::string name = entry.path().filename().string();
    // The parameter is unsigned char because std::toupper is undefined for negative values, which
    // a plain char can hold.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    names.insert(name);
  }
  // A set, since a directory is listed in no particular order. It must match exactly: a new
  // Market.Dat beside MARKET.DAT would show up on a system that tells the two apart.
  EXPECT_EQ(names, (std::set<std::string>{"MARKET.DAT", "MARKET.DAT.HISTORY",
                                          "MARKET.DAT.PASS-UNDO", "ZODATA.DAT"}))
      << "no file but the pass's undo record and the history, beside the file as found";

#if !defined(_WIN32)  // names differing only in case are one name on Windows
  // Two names now fit and neither is spelled exactly Market.Dat. The program has to refuse with
  // 102 rather than choose one.
  WriteBytes(dir / "market.dat", files.market);
  // The first run has already updated this file, so its present bytes are the "before" for the run
  // that follows.
  const FileBytes upper = ReadBytes(dir / "MARKET.DAT");
  const RunResult ambiguous = Run();
  EXPECT_EQ(ambiguous.exitStatus, 102);
  EXPECT_EQ(ambiguous.output, "Runtime error 102 at 0101:0000.\r\n");
  EXPECT_EQ(ReadBytes(dir / "MARKET.DAT"), upper);
  EXPECT_EQ(ReadBytes(dir / "market.dat"), files.market);
#endif
}

#if !defined(_WIN32)  // the program is followed with ptrace
// Ctrl-C keeps the records written, none torn, and marks the pass's undo record ended
// early so that nothing rolls them back; a kill leaves the undo record as it was, and the
// next program to open the file rolls the whole pass back, or finds it finished.
TEST_F(ProgramTest, InterruptOrKillLeavesEachRecordOldOrNew) {
  using testing_support::AnySize;
  // An interrupt names a system call, the byte count it asks for, which occurrence to act on, and
  // the signal. Occurrences count from 1: the 40th write of a market record is record 39. Ctrl-C
  // at the 41st companion read expects 0 updated records although written ones are kept, so no
  // record has been written by then. The second fdatasync is that of Market.Dat and the third that
  // of the finished mark; just after the third does a kill leave the pass standing.
  const struct {
    const char* what;
    testing_support::Interrupt interrupt;
    std::size_t updated;  // once the next program has opened the file
  } cases[] = {
      {"Ctrl-C after the write of record 39", {SYS_write, MarketRecord::Size, 40, SIGINT}, 40},
      {"Ctrl-C with record 40 read", {SYS_read, ZoDataRecord::Size, 41, SIGINT}, 0},
      {"Ctrl-C after the first write", {SYS_write, MarketRecord::Size, 1, SIGINT}, 1},
      {"Ctrl-C after the last write", {SYS_write, MarketRecord::Size, 150, SIGINT}, 150},
      {"Ctrl-C after the sync", {SYS_fdatasync, AnySize, 2, SIGINT}, 150},
      {"killed after the lock", {SYS_fcntl, AnySize, 1, SIGKILL}, 0},
      {"killed after reading market record 0", {SYS_read, MarketRecord::Size, 1, SIGKILL}, 0},
      {"killed after the write of record 99", {SYS_write, MarketRecord::Size, 100, SIGKILL}, 0},
      {"killed with record 120 read", {SYS_read, ZoDataRecord::Size, 121, SIGKILL}, 0},
      {"killed after the sync of Market.Dat", {SYS_fdatasync, AnySize, 2, SIGKILL}, 0},
      {"killed after the finished mark", {SYS_fdatasync, AnySize, 3, SIGKILL}, 150},
  };
  // Ten records more than a pass updates, so the comparison up to 160 also covers records that no
  // case may touch.
  Place(Pairs(160));
  const FileBytes fullPass = PassedInMemory(market, zoData);
  for (const auto& c : cases) {
    WriteFiles();
    RunOptions options;
    options.interrupt = c.interrupt;
    const RunResult result = RunIn(dir.Path(), Program, options);
    // Checked before the next program opens the file: the interrupted pass itself must leave these
    // records written, without any help from a later opening.
    if (c.interrupt.signal == SIGINT) {
      EXPECT_EQ(result.exitStatus, 255) << c.what;
      EXPECT_EQ(Records(MarketNow(), MarketSize, 0, c.updated),
                Records(fullPass, MarketSize, 0, c.updated))
          << c.what << ": the records written are kept";
    } else {
      // A killed program has no exit status of its own; the signal that ended it is compared
      // instead.
      EXPECT_EQ(result.signal, SIGKILL) << c.what;
    }
    EXPECT_EQ(result.output, "") << c.what;
    // Plays the next program, here in the test's own process. Opening for writing is the step that
    // settles an undo record left behind, and a result without a value means that it succeeded.
    runtime::SystemPlatform system;
    market::MarketFile next(system, "market-edit");
    EXPECT_FALSE(next.Open(dir.Path().string(), market::Use::Write).has_value()) << c.what;
    // Closed without any edit, so a change to the records since the run ended comes from the
    // opening alone.
    static_cast<void>(next.File().Close());
    const FileBytes after = MarketNow();
    EXPECT_EQ(Records(after, MarketSize, 0, c.updated), Records(fullPass, MarketSize, 0, c.updated))
        << c.what;
    EXPECT_EQ(Records(after, MarketSize, c.updated, 160),
              Records(market, MarketSize, c.updated, 160))
        << c.what;
    ExpectZoDataUnchanged();
  }
}

// Ctrl-C after each record's write in turn: each time the records before it stay, and
// the next pass grows them once more, not twice from a rollback.
TEST_F(ProgramTest, CtrlCAtEveryRecordKeepsTheRecordsWritten) {
  Place(Pairs(150));
  const FileBytes fullPass = PassedInMemory(market, zoData);
  // The number counts writes from 1, so it is also the number of records that must be new: after
  // write 1 record 0 is new and records 1 to 149 are old.
  for (int written = 1; written <= 150; ++written) {
    WriteFiles();
    RunOptions options;
    options.interrupt = testing_support::Interrupt{SYS_write, MarketRecord::Size, written, SIGINT};
    const RunResult result = RunIn(dir.Path(), Program, options);
    // ASSERT in this loop, so that one fault is reported once and not for up to 150 rounds.
    ASSERT_EQ(result.exitStatus, 255) << written;
    ASSERT_EQ(result.output, "") << written;
    const FileBytes after = MarketNow();
    const auto count = static_cast<std::size_t>(written);
    ASSERT_EQ(Records(after, MarketSize, 0, count), Records(fullPass, MarketSize, 0, count))
        << written;
    ASSERT_EQ(Records(after, MarketSize, count, 150), Records(market, MarketSize, count, 150))
        << written;
    // The mark is read from the disk, since it is what a later program goes by when it decides
    // whether to roll back.
    const FileBytes record = ReadBytes(dir / "Market.Dat.pass-undo");
    ASSERT_EQ(record[market::UndoLayout::StateOffset],
              market::StateByte(market::UndoState::EndedEarly))
        << written;
  }
}

// A file-size limit below the size of the pass's undo record stops the pass before it
// writes a record: 101, located at the undo record, and "Market.Dat" as it was. (Cuts of
// a record's own write are the memory platform's short transfers.)
TEST_F(ProgramTest, AFileSizeLimitStopsThePassBeforeItWritesARecord) {
  Place(Pairs(150));
  // The files are placed anew for each limit, so each run starts without an undo record.
  for (const std::uint64_t limit : {0U, 48U, 217U, 3047U}) {
    WriteFiles();
    RunOptions options;
    options.fileSizeLimit = limit;
    const RunResult result = Run(options);
    const std::string where = "limit " + std::to_string(limit);
    EXPECT_EQ(result.exitStatus, 101) << where;
    EXPECT_EQ(result.output, testing_support::ErrorLine(101, app::Point::PassUndo, 0)) << where;
    EXPECT_EQ(MarketNow(), market) << where;
    // The unfinished undo record goes by this temporary name, and the failing pass must clear it
    // away itself.
    EXPECT_FALSE(fs::exists(dir / "Market.Dat.pass-undo.tmp")) << where;
    ExpectZoDataUnchanged();
  }
}

TEST_F(ProgramTest, TwoPassesAtOnceGiveTwoPassesInSequence) {
  Place(Pairs(150));
  // The second pass must start from the results of the first. If both had read the old amounts,
  // the file would show one growth and differ from this.
  const FileBytes twice = PassedInMemory(PassedInMemory(market, zoData), zoData);
  // The first record, one in the middle and the last.
  for (const std::size_t heldAt : {0, 40, 149}) {
    WriteFiles();
    // The first pass is held after it read the companion of a record, before it writes it.
    RunOptions held;
    // Calls count from 1 and records from 0, so holding at record 40 means the 41st read of a
    // companion record.
    held.hold =
        testing_support::CallPoint{SYS_read, ZoDataRecord::Size, static_cast<int>(heldAt) + 1};
    testing_support::RunningProgram first = testing_support::Start(dir.Path(), Program, held);
    // Started while the first is still under way, so the two compete for the same file.
    testing_support::RunningProgram second = testing_support::Start(dir.Path(), Program);
    ::usleep(300 * 1000);
    // A second pass that ignored the lock would have had 300 ms to run to its end. The pause must
    // stay well below market::LockWait, or the second pass would give up with status 33.
    EXPECT_TRUE(testing_support::StillRunning(second)) << "the second pass waits for the lock";
    testing_support::Release(first);
    const RunResult firstResult = testing_support::Finish(first);
    const RunResult secondResult = testing_support::Finish(second);
    EXPECT_EQ(firstResult.exitStatus, 0) << heldAt;
    EXPECT_EQ(secondResult.exitStatus, 0) << heldAt;
    EXPECT_EQ(MarketNow(), twice) << "held at record " << heldAt;
  }
}

TEST_F(ProgramTest, SyncsTheMarketFileAfterItsLastWriteAndBeforeItsClose) {
  Place(Pairs(150));
  RunOptions options;
  // Records the system calls in order; the test then looks in that list for the write, the sync
  // and the close.
  options.recordCalls = true;
  options.environment = {"ASAN_OPTIONS=detect_leaks=0"};  // the leak check cannot run traced
  const RunResult result = Run(options);
  ASSERT_EQ(result.exitStatus, 0);
  const auto& calls = result.calls;
  // Searched from the back, so the first match is the last write. Of both calls the third argument
  // is the byte count, which picks out writes of a market record.
  const auto lastWrite = std::find_if(calls.rbegin(), calls.rend(), [](const auto& call) {
    return (call.number == SYS_write || call.number == SYS_pwrite64) &&
           call.thirdArgument == MarketSize;
  });
  ASSERT_NE(lastWrite, calls.rend());
  // The descriptor ties the sync and the close to the same file; a sync of the undo record must
  // not count.
  const std::uint64_t fd = lastWrite->firstArgument;
  // base() of a reverse iterator points to the element after it, so this search covers just the
  // calls that follow the last write.
  const auto sync = std::find_if(lastWrite.base(), calls.end(), [&](const auto& call) {
    return call.number == SYS_fdatasync && call.firstArgument == fd;
  });
  ASSERT_NE(sync, calls.end()) << "no sync after the last write";
  const auto close = std::find_if(lastWrite.base(), calls.end(), [&](const auto& call) {
    return call.number == SYS_close && call.firstArgument == fd;
  });
  ASSERT_NE(close, calls.end());
  // Both iterators point into the same list, so the smaller one is the earlier call.
  EXPECT_LT(sync, close) << "the sync comes before the close";
}
#endif

// The lock is held here through the platform the program itself uses.
TEST_F(ProgramTest, ALockThatStaysTakenStopsThePassWithItsOwnStatus) {
  Place(Pairs(150));
  runtime::SystemPlatform platform;
  runtime::OsHandle handle = 0;
  std::string opened;
  ASSERT_EQ(
      platform.Open((dir / "Market.Dat").string(), runtime::Access::ReadWrite, handle, opened), 0);
  // A wait of zero: the test must get the lock at once, before the program is started.
  ASSERT_EQ(platform.Lock(handle, runtime::LockMode::Exclusive, std::chrono::milliseconds(0)), 0);
  const auto start = std::chrono::steady_clock::now();
  const RunResult result = Run();
  const auto waited = std::chrono::steady_clock::now() - start;
  // Held until the program has ended, so the program cannot get the lock however long it waits.
  platform.Close(handle);
  EXPECT_EQ(result.exitStatus, 33);
  EXPECT_EQ(result.output, "Runtime error 033 at 0107:0000.\r\n");
  // A lower bound alone, because the measured time also includes starting the program. The 100 ms
  // allow for small differences in timing.
  EXPECT_GE(waited, market::LockWait - std::chrono::milliseconds(100)) << "it waited first";
  EXPECT_EQ(MarketNow(), market);
  ExpectZoDataUnchanged();
}

TEST_F(ProgramTest, HelpAndVersionChangeNoFile) {
  Place(Pairs(150));
  // The time shows what the bytes cannot: a file rewritten with the same content would still count
  // as changed.
  const auto modified = fs::last_write_time(dir / "Market.Dat");
  const struct {
    const char* argument;
    const char* starts;
  } cases[] = {{"--help", "usage: market-update"},
               {"-h", "usage: market-update"},
               {"-?", "usage: market-update"},
               {"/?", "usage: market-update"},
               {"--version", "market-update "}};
  for (const auto& c : cases) {
    RunOptions options;
    options.arguments = {c.argument};
    const RunResult result = Run(options);
    EXPECT_EQ(result.exitStatus, 0) << c.argument;
    // Compares just the beginning, so the rest of the help text and the version number may change
    // freely.
    EXPECT_EQ(result.output.rfind(c.starts, 0), 0U) << c.argument << ": " << result.output;
    EXPECT_EQ(MarketNow(), market) << c.argument;
    EXPECT_EQ(fs::last_write_time(dir / "Market.Dat"), modified) << c.argument;
  }
#if !defined(_WIN32)
  RunOptions full;
  full.arguments = {"--help"};
  full.output = StandardOutput::Full;
  EXPECT_EQ(Run(full).exitStatus, 74) << "a help text that cannot be written is a failure";
#endif
}

// The missing companion file makes the run fail with 2, and its error line then has nowhere to go.
// The failure to print must not replace that status.
TEST_F(ProgramTest, StatusSurvivesAnUnusableStandardOutput) {
  Place(Pairs(150));
  fs::remove(dir / "ZoData.Dat");
  std::vector<StandardOutput> outputs = {StandardOutput::Closed, StandardOutput::BrokenPipe};
#if !defined(_WIN32)
  outputs.push_back(StandardOutput::Full);  // a device that is always full
#endif
  for (const StandardOutput output : outputs) {
    RunOptions options;
    options.output = output;
    // On POSIX systems a newly opened file gets the lowest free descriptor. With standard output
    // closed that can be its number, and the error line would then be written into the data file.
    EXPECT_EQ(Run(options).exitStatus, 2) << static_cast<int>(output);
    // With standard output closed, the market file must not take its place.
    EXPECT_EQ(MarketNow(), market) << static_cast<int>(output);
  }
}

TEST_F(ProgramTest, ArbitraryFilesNeverCrashOrHang) {
  // A fixed seed gives the same sequence each time, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 30; ++round) {
    // From 0 to 2879 bytes, so the file may be empty, end within a record, or hold more than 150
    // records.
    market.assign(random() % (160 * MarketSize), 0);
    // About half the rounds get a companion file of full length; otherwise short companions would
    // end many passes before the amounts are put to the test.
    zoData.assign(random() % 2 ? 150 * ZoDataSize : random() % 20000, 0);
    for (auto& byte : market) byte = static_cast<std::uint8_t>(random());
    // Redraws the first byte of each amount below 0xA2. The loop also reaches a partial record at
    // the end, whose first byte still lies within the file.
    for (std::size_t i = 0; i < market.size(); i += MarketSize) {
      market[i] = static_cast<std::uint8_t>(random() % 0xA2);
    }
    for (auto& byte : zoData) byte = static_cast<std::uint8_t>(random());
    WriteFiles();
    const RunResult result = Run();
    const int status = result.exitStatus;
    // Random content may end a pass early with one of these statuses, but not in any other way; a
    // crash or a hang is caught by the checks in Run.
    EXPECT_TRUE(status == 0 || status == 100 || status == 205 || status == 207) << status;
    // Holds for failed passes too: the program must stop at the same record as the pass in this
    // process and leave the same bytes.
    EXPECT_EQ(MarketNow(), PassedInMemory(market, zoData)) << "round " << round;
    ExpectZoDataUnchanged();
  }
}

}  // namespace
