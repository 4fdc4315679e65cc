// market-edit: the edit in memory with every file call failing or never happening in
// turn, and the built program beside market-inspect and market-update on real files.

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "edit/edit.h"
#include "number/real6_text.h"
#include "pass/update_pass.h"
#include "tests/support/edit_runs.h"
#include "tests/support/faulty_platform.h"
#include "tests/support/pass_checks.h"
#include "tests/support/scratch.h"
#include "tools/data_files.h"

namespace {

using testing_support::EditFiles;
using testing_support::EditOutput;
using testing_support::SetAmount;

namespace fs = std::filesystem;
// Bytes from one record to the next in Market.Dat: record n starts at n * MarketSize, and its
// amount is the first thing in it.
constexpr std::size_t MarketSize = market::MarketRecord::Size;
using runtime::FromInt32;
using testing_support::CsvRows;
using testing_support::Fault;
using testing_support::FaultKind;
using testing_support::FaultyPlatform;
using testing_support::FileBytes;
using testing_support::MemoryPlatform;
using testing_support::Pairs;
using testing_support::ReadBytes;
using testing_support::RunIn;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::WriteBytes;

// The build passes the paths of the three programs. The tests on the MarketEdit fixture start them
// as processes of their own, while the tests named Edit call RunEdit in this process on files in
// memory.
const std::string Edit = MARKET_EDIT_PATH;
const std::string Inspect = MARKET_INSPECT_PATH;
const std::string Update = MARKET_UPDATE_PATH;

// The records are named out of order (3, 40, 7), with a fraction, a negative number and an
// exponent. Edited holds the same three amounts by hand, so a change here needs the same change
// there.
edit::Request SetRequest(bool backup = true) {
  edit::Request request;
  request.changes = {SetAmount(3, "0.1"), SetAmount(40, "-12.5"), SetAmount(7, "1e6")};
  request.backup = backup;
  return request;
}

// The market file with the three amounts of SetRequest.
FileBytes Edited(FileBytes market) {
  // The expected file is made without RunEdit. Only the amount at the head of each record is
  // overlaid, so the other bytes must come through the edit as they were. Record 7 comes from the
  // integer 1000000, which also checks that the text 1e6 reads as exactly that number.
  for (const auto& [record, amount] : std::vector<std::pair<std::size_t, runtime::Real6>>{
           {3, *runtime::ReadAmount("0.1").value},
           {40, *runtime::ReadAmount("-12.5").value},
           {7, FromInt32(1000000)}}) {
    const auto bytes = amount.ToBytes();
    std::copy(bytes.begin(), bytes.end(),
              market.begin() + static_cast<std::ptrdiff_t>(record * market::MarketRecord::Size));
  }
  return market;
}

// Record 3 and the forty records from 50 on, in order: amounts close enough together to be
// written in one transfer, read and written back around them.
edit::Request BatchRequest() {
  edit::Request request;
  request.changes = {SetAmount(3, "0.1")};
  // Record 50 gets 1, record 51 gets 8, and so on up to record 89 with 39 * 7 + 1 = 274.
  // BatchEdited repeats this formula and must change with it.
  for (int i = 0; i < 40; ++i) {
    request.changes.push_back(
        SetAmount(static_cast<std::uint64_t>(50 + i), std::to_string(i * 7 + 1).c_str()));
  }
  return request;
}

// The file BatchRequest should leave. The forty whole amounts are converted from integers, not
// read from text as the request's are, so an error in reading the text shows up as a difference
// between the two.
FileBytes BatchEdited(FileBytes market) {
  const auto set = [&](std::size_t record, runtime::Real6 amount) {
    const auto bytes = amount.ToBytes();
    std::copy(bytes.begin(), bytes.end(),
              market.begin() + static_cast<std::ptrdiff_t>(record * market::MarketRecord::Size));
  };
  set(3, *runtime::ReadAmount("0.1").value);
  for (int i = 0; i < 40; ++i) {
    set(static_cast<std::size_t>(50 + i), FromInt32(i * 7 + 1));
  }
  return market;
}

TEST(Edit, WritesOnlyTheAmountsNamedAndKeepsABackup) {
  MemoryPlatform platform = EditFiles(150);
  // A copy, not a reference: the run changes the entry in the map, and the old bytes are needed
  // afterwards to build the expected file and to check the backup.
  const FileBytes before = platform.files["Market.Dat"];
  EditOutput captured;
  ASSERT_EQ(edit::RunEdit(platform, SetRequest(), captured.output), 0) << captured.complaints;
  EXPECT_EQ(platform.files["Market.Dat"], Edited(before));
  EXPECT_EQ(platform.files["Market.Dat.bak"], before);
  EXPECT_FALSE(platform.files.contains("Market.Dat.undo"));
  // The report gives the old amount and the new one as typed. As 0.1 has no exact binary form, it
  // also has to say what the file really holds.
  EXPECT_NE(captured.report.find("record 3: -46889 -> 0.1"), std::string::npos) << captured.report;
  EXPECT_NE(captured.report.find("typed 0.1, stored exactly 0.1000000000000227"),
            std::string::npos);
  // The new amounts are on the disk before the undo record goes.
  const auto& journal = platform.journal;
  // Should the sync be absent from the journal, find gives the end, which comes before nothing, so
  // the comparison fails then too. The order matters because an undo record removed first would
  // leave no way back if the new amounts were lost on their way to the disk.
  const auto sync = std::find(journal.begin(), journal.end(), "Sync Market.Dat");
  const auto removal = std::find(journal.begin(), journal.end(), "Remove Market.Dat.undo");
  EXPECT_LT(sync, removal);
}

// Every call of an edit fails in turn, or never happens because the process died before
// it. A failure leaves the old file; a death leaves what the next run makes the old file
// or the new one, and the backup whole or as it was.
TEST(Edit, EveryFailingCallLeavesTheOldFileOrTheNew) {
  // Kept unchanged and copied for each trial, so that every fault meets the same starting files
  // and no damage carries over from one call to the next.
  const MemoryPlatform original = EditFiles(150);
  const FileBytes before = original.files.at("Market.Dat");
  const struct {
    const char* what;
    edit::Request request;
    FileBytes after;
  } edits[] = {{"three amounts", SetRequest(), Edited(before)},
               {"amounts written in one transfer", BatchRequest(), BatchEdited(before)}};
  for (const auto& [what, request, after] : edits) {
    // A run without faults counts the platform calls, which sets how many calls the loop below
    // makes fail. It also proves that the expected file is right before the trials rely on it.
    MemoryPlatform counting = original;
    EditOutput quiet;
    ASSERT_EQ(edit::RunEdit(counting, request, quiet.output), 0);
    ASSERT_EQ(counting.files["Market.Dat"], after) << what;
    for (int call = 1; call <= counting.calls; ++call) {
      for (const FaultKind kind : {FaultKind::Error, FaultKind::Killed}) {
        MemoryPlatform files = original;
        // Three bytes that cannot be mistaken for a copy of the market file. They let the check
        // below tell an earlier backup left alone from a new one that is whole, and both from one
        // half written.
        files.files["Market.Dat.bak"] = {1, 2, 3};  // an earlier backup
        FaultyPlatform platform(files, Fault{call, kind, 29});
        EditOutput captured;
        const int status = edit::RunEdit(platform, request, captured.output);
        files.EndProcess();  // a process that died leaves its handles and locks
        const std::string where = std::string(what) + ", call " + std::to_string(call) +
                                  (kind == FaultKind::Error ? " failing" : " never made");
        // A failure after the synced mark that finishes the edit (closing or removing the
        // undo record) costs nothing: the edit is done.
        if (status == 0) {
          ASSERT_EQ(files.files["Market.Dat"], after) << where;
          ASSERT_TRUE(platform.struck == runtime::FileCall::Close ||
                      platform.struck == runtime::FileCall::Remove ||
                      platform.struck == runtime::FileCall::SyncDirectory)
              << where;
        } else {
          // An edit that ends with an error has to say why, whichever call failed.
          ASSERT_FALSE(captured.complaints.empty()) << where;
        }
        const FileBytes& backup = files.files["Market.Dat.bak"];
        ASSERT_TRUE(backup == before || backup == (FileBytes{1, 2, 3})) << where;
        // The next run, which changes nothing itself, finishes what was cut off.
        edit::Request again;
        // Record 3 gets the amount that the first edit also gives it. If that edit was finished,
        // the file stays equal to the edited one; if it was rolled back, the file differs from the
        // old one in record 3 alone. A mixture of old and new amounts matches neither.
        again.changes = {SetAmount(3, "0.1")};
        again.backup = false;
        EditOutput next;
        // This run goes to the files directly, without the faulty wrapper, so nothing stands in
        // the way of the recovery and it has to succeed.
        const int recovered = edit::RunEdit(files, again, next.output);
        const FileBytes& market = files.files["Market.Dat"];
        ASSERT_EQ(recovered, 0) << where << ": " << next.complaints;
        ASSERT_FALSE(files.files.contains("Market.Dat.undo")) << where;
        FileBytes oldButRecord3 = before;  // the second run sets record 3 only
        const auto amount = runtime::ReadAmount("0.1").value->ToBytes();
        std::copy(amount.begin(), amount.end(), oldButRecord3.begin() + 3 * MarketSize);
        ASSERT_TRUE(market == oldButRecord3 || market == after) << where;
        ASSERT_EQ(files.files["ZoData.Dat"], original.files.at("ZoData.Dat")) << where;
      }
    }
  }
}

TEST(Edit, RefusesAnUndoRecordThatDoesNotFitTheFile) {
  MemoryPlatform platform = EditFiles(150);
  const FileBytes before = platform.files["Market.Dat"];
  // A readable start followed by two bytes is not an undo record the edit can apply. It has to
  // stop with 104 and leave the market file alone: going on would write new amounts over a file
  // that may still hold half of an earlier edit.
  platform.files["Market.Dat.undo"] = {'M', 'K', 'T', 'U', 'N', 'D', 'O', '1', 0, 0};
  EditOutput captured;
  EXPECT_EQ(edit::RunEdit(platform, SetRequest(), captured.output), 104);
  EXPECT_NE(captured.complaints.find("damaged"), std::string::npos) << captured.complaints;
  EXPECT_EQ(platform.files["Market.Dat"], before);
}

// A report that cannot be written stops the next run before it writes a byte of its own
// edit; the old amounts of an edit that was cut off, which every writer puts back first,
// are back, as the message says.
TEST(Edit, AReportThatCannotBeWrittenStopsARecoveryBeforeItWrites) {
  const MemoryPlatform original = EditFiles(150);
  MemoryPlatform counting = original;
  EditOutput quiet;
  ASSERT_EQ(edit::RunEdit(counting, SetRequest(), quiet.output), 0);
  // Holds the files as a killed edit left them, with some amounts written and the undo record
  // still there. It stays empty until the search below finds such a state.
  std::optional<MemoryPlatform> cutOff;
  // The call to die at is searched for and not written down as a number, so the test still finds
  // its state when the edit makes its calls in another order or number.
  for (int call = 1; call <= counting.calls && !cutOff; ++call) {
    MemoryPlatform files = original;
    FaultyPlatform platform(files, Fault{call, FaultKind::Killed, 29});
    EditOutput captured;
    static_cast<void>(edit::RunEdit(platform, SetRequest(), captured.output));
    files.EndProcess();
    // Both conditions are needed. An undo record beside an unchanged file means that no amount has
    // gone out yet, and a changed file without the record means that the edit is already finished.
    if (files.files.contains("Market.Dat.undo") &&
        files.files["Market.Dat"] != original.files.at("Market.Dat")) {
      cutOff = files;
    }
  }
  ASSERT_TRUE(cutOff.has_value()) << "an edit killed between its amount writes";
  // Copied before the next run, which changes this entry in place. The check that the cut-off
  // state is gone compares with it.
  const FileBytes market = cutOff->files["Market.Dat"];
  std::string complaints;
  // As a full device or a pipe nobody reads: only a write of some bytes fails.
  const edit::Output full{
      [](std::string_view text) { return runtime::Status(text.empty() ? 0 : 74); },
      [&](std::string_view text) { complaints += text; }};
  edit::Request again;
  again.changes = {SetAmount(3, "0.1")};
  again.backup = false;
  // The status comes from the report's own writer, the 74 above. By then the rollback has been
  // done, but record 3 has not been set to 0.1: the file equals the original in full, which the
  // checks below confirm.
  EXPECT_EQ(edit::RunEdit(*cutOff, again, full), 74);
  EXPECT_NE(complaints.find("only the old amounts of the edit cut off were put back"),
            std::string::npos)
      << complaints;
  EXPECT_NE(cutOff->files["Market.Dat"], market);
  EXPECT_EQ(cutOff->files["Market.Dat"], original.files.at("Market.Dat"));
  EXPECT_FALSE(cutOff->files.contains("Market.Dat.undo"));
}

// A shell that opened a data file or a record kept beside it as standard output
// ("market-edit --set 3=0.1 >> Market.Dat"): the edit and its dry run end with 74 before
// anything is written, the report into it included.
TEST(Edit, WritesNothingWhenItsOutputIsADataFile) {
  for (const char* target : {"Market.Dat", "ZoData.Dat", "Market.Dat.bak"}) {
    for (const bool dryRun : {false, true}) {
      MemoryPlatform platform = EditFiles(150);
      // Present but empty, so that the backup can itself be the file that standard output goes to.
      platform.files["Market.Dat.bak"] = {};
      platform.outputFile = target;
      // The whole map is kept, not just the market file. A new backup, a temporary file or an undo
      // record would make the comparison fail as well as a changed byte.
      const auto before = platform.files;
      edit::Request request = SetRequest();
      request.dryRun = dryRun;
      EditOutput captured;
      EXPECT_EQ(edit::RunEdit(platform, request, captured.output), 74) << target;
      EXPECT_EQ(platform.files, before) << target;
      // Even one line of the report would have landed in the data file, so the check on the output
      // has to come before the first line is written.
      EXPECT_EQ(captured.report, "") << target;
      EXPECT_NE(captured.complaints.find("standard output is " + std::string(target)),
                std::string::npos)
          << captured.complaints;
    }
  }
  // The counterpart: output sent to a file that has no part in the edit is no reason to refuse it.
  MemoryPlatform platform = EditFiles(150);
  platform.outputFile = "report.txt";
  platform.files["report.txt"] = {};
  EditOutput captured;
  EXPECT_EQ(edit::RunEdit(platform, SetRequest(), captured.output), 0) << captured.complaints;
}

TEST(Edit, TakesTheLockOfThePass) {
  MemoryPlatform platform = EditFiles(150);
  const FileBytes before = platform.files["Market.Dat"];
  // Stands for another program that holds the market file. The edit ends with 33 before it makes
  // its backup, since a copy taken while someone else writes could mix old and new records.
  platform.lockedElsewhere["Market.Dat"] = runtime::LockMode::Exclusive;
  EditOutput captured;
  EXPECT_EQ(edit::RunEdit(platform, SetRequest(), captured.output), 33);
  EXPECT_EQ(platform.files["Market.Dat"], before);
  EXPECT_FALSE(platform.files.contains("Market.Dat.bak"));
}

// Gives each test a scratch directory of its own with both data files built from the sample pairs.
// The programs run inside it, so they find the files by their plain names. The member market keeps
// the original bytes for comparison and is not updated when a test rewrites the file.
class MarketEdit : public ::testing::Test {
 protected:
  ScratchDir dir;
  FileBytes market;

  void SetUp() override {
    const tools::DataFiles files = tools::BuildDataFiles(tools::SamplePairs());
    market = files.market;
    WriteBytes(dir / "Market.Dat", files.market);
    WriteBytes(dir / "ZoData.Dat", files.zoData);
  }
  // For tests that need only the status and the standard output. Those that check error messages
  // fill in RunOptions themselves and set captureErrors.
  RunResult Run(const std::string& program, const std::vector<std::string>& arguments) {
    RunOptions options;
    options.arguments = arguments;
    return RunIn(dir.Path(), program, options);
  }
  // Binary mode keeps the line ends as given, which matters for the CSV cases on Windows. The
  // stream is a temporary, so the file is flushed and closed before the next statement starts a
  // program that reads it.
  void WriteText(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  }
};

TEST_F(MarketEdit, ExportImportAndEditOneAmountRoundTrip) {
  const RunResult exported = Run(Inspect, {"--csv", "--all"});
  ASSERT_EQ(exported.exitStatus, 0);
  WriteText("export.csv", exported.output);
  // The time of the last write shows what equal bytes cannot: that an import without changes did
  // not write the same contents over again.
  const auto modified = fs::last_write_time(dir / "Market.Dat");

  const RunResult unchanged = Run(Edit, {"--import", (dir / "export.csv").string()});
  EXPECT_EQ(unchanged.exitStatus, 0);
  EXPECT_NE(unchanged.output.find("No record changes: 160 already hold"), std::string::npos)
      << unchanged.output;
  EXPECT_EQ(ReadBytes(dir / "Market.Dat"), market);
  EXPECT_EQ(fs::last_write_time(dir / "Market.Dat"), modified);
  EXPECT_FALSE(fs::exists(dir / "Market.Dat.bak")) << "nothing to back up";

  // A spreadsheet's re-save: LF line ends, every field quoted, columns swapped.
  std::vector<std::vector<std::string>> rows = CsvRows(exported.output);
  std::string resaved;
  // The header in row 0 goes through the same swap, so the import has to find its columns by name.
  // It also puts record 5 in row 6, hence 1 + 5.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string amount = rows[i][1];
    if (i == 1 + 5) amount = "1234.5";  // record 5
    resaved += "\"" + amount + "\",\"" + rows[i][0] + "\",\"" + rows[i][5] + "\"\n";
  }
  WriteText("edited.csv", resaved);
  const RunResult edited = Run(Edit, {"--import", (dir / "edited.csv").string()});
  ASSERT_EQ(edited.exitStatus, 0) << edited.output;
  EXPECT_NE(edited.output.find("record 5: 149 -> 1234.5"), std::string::npos) << edited.output;
  EXPECT_EQ(ReadBytes(dir / "Market.Dat.bak"), market);

  const auto after = CsvRows(Run(Inspect, {"--csv", "--all"}).output);
  ASSERT_EQ(after.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == 1 + 5) {
      EXPECT_EQ(after[i][1], "1234.5");
      EXPECT_EQ(after[i][6], "1247") << "the next pass grows it";
    } else {
      // The whole row is compared, including the columns worked out from the amount, so a side
      // effect on any other record shows up.
      EXPECT_EQ(after[i], rows[i]) << "row " << i;
    }
  }
}

TEST_F(MarketEdit, BadAmountsAndRowsWriteNothing) {
  const std::string header = "record,amount\r\n";
  // Status 64 is for a command line that makes no sense, such as a record given twice, and 65 for
  // an amount or a row that cannot be taken. The sample has 160 records, numbered 0 to 159, so 160
  // is the first one past the end.
  const struct {
    std::vector<std::string> arguments;
    std::string csv;  // written to in.csv and imported when not empty
    int status;
    const char* says;
  } cases[] = {
      {{"--set", "3=abc"}, "", 65, "not a number"},
      {{"--set", "3=\x01"}, "", 65, "--set 3=\\x01: amount '\\x01': not a number"},
      {{"--set", "3="}, "", 65, "empty"},
      {{"--set", "3=nan"}, "", 65, "nan is not an amount"},
      {{"--set", "3=-inf"}, "", 65, "infinity is not an amount"},
      {{"--set", "3=2e38"}, "", 65, "out of range"},
      {{"--set", "3=1e-60"}, "", 65, "1e-60': out of range ("},
      {{"--set", "3=-2.938735877e-39"},
       "",
       65,
       "amount '-2.938735877e-39': out of range, the smallest amount, -2.938735877056e-39, "
       "rounded; type that amount"},
      {{"--set", "160=1"}, "", 65, "past the end"},
      {{"--set", "3=1", "--set", "3=2"}, "", 64, "record 3 is given twice"},
      {{"--set", "3=2", "--set", "3=1"}, "", 64, "record 3 is given twice"},
      {{"--set", "3=149", "--set", "3=1"}, "", 64, "record 3 is given twice"},
      {{"--set", "x=1"}, "", 64, "INDEX=AMOUNT"},
      {{"--set", "3=1", "--import", "in.csv"}, "", 64, "not both"},
      {{}, "", 64, "give amounts"},
      {{"--import", ""}, "", 64, "--import: the name of the file is empty"},
      {{"--frobnicate"}, "", 64, "unknown option"},
      {{}, header + "3,12x\r\n", 65, "in.csv, line 2: amount '12x': not a number"},
      {{}, header + "3,1\r\n\"4,2\r\n", 65, "line 3: a quoted field is not closed"},
      {{}, header + "3,1\r\nfive,2\r\n", 65, "line 3: record 'five' is not a record"},
      {{}, header + "3,1\r\n4\r\n", 65, "line 3: the row has 1 field, too few"},
      {{}, "amount,bytes\r\n1,2\r\n", 65, "needs a 'record' and an 'amount' column"},
      {{}, header + "3,\"1\"x\r\n", 65, "text after the closing quote"},
      {{}, header + "3,1\r\n200,1\r\n", 65, "line 3: record 200 is past the end"},
      {{}, header + "3,\r\n", 65, "record 3 has no amount"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    // A case with CSV text replaces its arguments by an import of that text. This is why those
    // cases leave their arguments empty, while an empty list without text really runs the program
    // with no arguments.
    if (!c.csv.empty()) {
      WriteText("in.csv", c.csv);
      arguments = {"--import", (dir / "in.csv").string()};
    }
    RunOptions options;
    options.arguments = arguments;
    options.captureErrors = true;
    const RunResult result = RunIn(dir.Path(), Edit, options);
    const std::string what = arguments.empty() ? "(none)" : arguments.back();
    EXPECT_EQ(result.exitStatus, c.status) << what;
    EXPECT_NE(result.errors.find(c.says), std::string::npos) << what << ": " << result.errors;
    // The cases share one directory and nothing is reset between them. This works only because
    // each must leave the file as it was, without a backup or an undo record beside it.
    EXPECT_EQ(ReadBytes(dir / "Market.Dat"), market) << what;
    EXPECT_FALSE(fs::exists(dir / "Market.Dat.bak")) << what;
    EXPECT_FALSE(fs::exists(dir / "Market.Dat.undo")) << what;
  }
}

#if !defined(_WIN32)
// In a sticky folder, a file left by a run cut off that belongs to another user stays
// where the edit would write: the dry run stops where the edit does, with its status and
// words, and writes nothing; without a backup, the backup's names play no part.
TEST_F(MarketEdit, ADryRunInAStickyFolderStopsWhereTheEditWould) {
  // The files must belong to one user and the program must run as another. Only root can set that
  // up, by creating the files itself and then starting the program unprivileged.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "another user's file in a sticky folder needs a test run as root";
  }
  const struct {
    const char* left;  // root's, in a folder open to all with the sticky bit
    bool backup;
    int status;
    const char* says;  // "" for an edit that succeeds
  } cases[] = {
      {"Market.Dat.undo.tmp", true, 5,
       "removing Market.Dat.undo.tmp, left by a run that was cut off"},
      {"Market.Dat.bak.tmp", true, 5,
       "removing Market.Dat.bak.tmp, left by a run that was cut off"},
      {"Market.Dat.bak", true, 5, "replacing Market.Dat.bak; nothing was written to Market.Dat"},
      {"Market.Dat.bak.tmp", false, 0, ""},
      {"Market.Dat.bak", false, 0, ""},
      {"Market.Dat.pass-undo.tmp", true, 0, ""},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.left) + (c.backup ? "" : " with --no-backup");
    // A case that succeeds sets record 3 to 7, so each case starts by writing the original file
    // again.
    WriteBytes(dir / "Market.Dat", market);
    // Everyone may read and write the data files, so the unprivileged run can open them and any
    // refusal comes from the folder.
    for (const char* name : {"Market.Dat", "ZoData.Dat"}) {
      fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::group_write |
                                      fs::perms::others_read | fs::perms::others_write);
    }
    WriteBytes(dir / c.left, FileBytes(5, 0x55));
    // The leftover is open to everyone too. What stops the program is then the sticky bit alone,
    // which lets only the owner of a file, the owner of the folder or root remove or rename it.
    fs::permissions(dir / c.left, fs::perms::all);
    fs::permissions(dir.Path(), fs::perms::all | fs::perms::sticky_bit);
    std::vector<std::string> arguments = {"--set", "3=7"};
    if (!c.backup) {
      arguments.insert(arguments.begin(), "--no-backup");
    }
    // The dry run goes first, while the file is still the original; the edit after it may change
    // the file.
    for (const bool dryRun : {true, false}) {
      RunOptions options;
      options.arguments = arguments;
      if (dryRun) {
        options.arguments.insert(options.arguments.begin(), "--dry-run");
      }
      options.captureErrors = true;
      options.unprivileged = true;
      const RunResult edited = RunIn(dir.Path(), Edit, options);
      const std::string run = what + (dryRun ? ", dry run" : "");
      EXPECT_EQ(edited.exitStatus, c.status) << run << ": " << edited.errors;
      // An empty text is found in any string, so for the cases that succeed this check passes and
      // the status decides.
      EXPECT_NE(edited.errors.find(c.says), std::string::npos) << run << ": " << edited.errors;
      // Both sides are truth values: the file has to equal the original exactly when the run was
      // dry or was refused, and has to differ after an edit that succeeded.
      EXPECT_EQ(ReadBytes(dir / "Market.Dat") == market, dryRun || c.status != 0) << run;
    }
    fs::permissions(dir.Path(), fs::perms::owner_all);
    // Leaves only the two data files for the next case. Removing a name that does not exist is no
    // error, so the list can name every side file whichever case ran.
    for (const char* side :
         {"Market.Dat.undo", "Market.Dat.undo.tmp", "Market.Dat.bak", "Market.Dat.bak.tmp",
          "Market.Dat.pass-undo.tmp", "Market.Dat.history", "Market.Dat.lock"}) {
      fs::remove(dir / side);
    }
  }
}
#endif

TEST_F(MarketEdit, AnEditedAmountLetsThePassGoOn) {
  tools::DataFiles files = tools::BuildDataFiles(tools::SamplePairs());
  std::vector<tools::RecordPair> pairs = tools::SamplePairs();
  // An amount this large makes the update stop with runtime error 207, so one record holds up the
  // whole pass until it is edited.
  pairs[20].amount = FromInt32(INT32_MAX);
  files = tools::BuildDataFiles(pairs);
  WriteBytes(dir / "Market.Dat", files.market);
  const RunResult stopped = Run(Update, {});
  EXPECT_EQ(stopped.exitStatus, 207);
  EXPECT_EQ(stopped.output, "Runtime error 207 at 0303:0014.\r\n");

  WriteBytes(dir / "Market.Dat", files.market);  // as before the stopped pass
  // Gives record 20 the sample's own amount again. The final comparison, with a pass computed in
  // memory from the untouched sample, depends on this number.
  const RunResult edited = Run(Edit, {"--no-backup", "--set", "20=108380"});
  EXPECT_EQ(edited.exitStatus, 0) << edited.output;
  EXPECT_FALSE(fs::exists(dir / "Market.Dat.bak"));
  EXPECT_EQ(Run(Update, {}).exitStatus, 0);
  EXPECT_EQ(ReadBytes(dir / "Market.Dat"),
            testing_support::FaultFreePass(tools::BuildDataFiles(tools::SamplePairs()).market,
                                           files.zoData)
                .market);
}

#if !defined(_WIN32)  // the program is followed with ptrace
// Killed after writing some of its new amounts: the next run puts the old ones back.
TEST_F(MarketEdit, AKilledEditIsRolledBackByTheNextRun) {
  for (const int written : {1, 2}) {
    // The round before ended with record 6 set to 10, so the original is written again.
    WriteBytes(dir / "Market.Dat", market);
    RunOptions options;
    options.arguments = {"--set", "3=7", "--set", "4=8", "--set", "5=9"};
    options.interrupt = testing_support::Interrupt{SYS_write, 6, written, SIGKILL};
    const RunResult killed = RunIn(dir.Path(), Edit, options);
    EXPECT_EQ(killed.signal, SIGKILL) << written;
    EXPECT_NE(ReadBytes(dir / "Market.Dat"), market) << "some amounts went out";
    EXPECT_TRUE(fs::exists(dir / "Market.Dat.undo"));
    EXPECT_EQ(ReadBytes(dir / "Market.Dat.bak.tmp"), market)
        << "the backup is whole, and takes its place only once the edit is committed";
    EXPECT_FALSE(fs::exists(dir / "Market.Dat.bak"));

    // What the killed edit left on the disk. The dry run below must show the old amounts without
    // putting them back, so the file has to equal this and not the original.
    const FileBytes cutOff = ReadBytes(dir / "Market.Dat");
    RunOptions dryRun;
    dryRun.arguments = {"--dry-run", "--set", "3=7"};
    dryRun.captureErrors = true;
    const RunResult next = RunIn(dir.Path(), Edit, dryRun);
    EXPECT_EQ(next.exitStatus, 0) << next.errors;
    // The killed edit wrote record 3 first, so the file already holds 7 there. Showing 50 as the
    // old amount proves that the dry run takes the undo record into account.
    EXPECT_NE(next.output.find("record 3: 50 -> 7"), std::string::npos)
        << "a dry run sees the old amounts back: " << next.output;
    EXPECT_NE(next.errors.find("was cut off: shown as"), std::string::npos) << next.errors;
    EXPECT_EQ(ReadBytes(dir / "Market.Dat"), cutOff) << "a dry run writes nothing";
    RunOptions options2;
    // Record 6 is not among those the killed edit named, so any 7, 8 or 9 left in records 3 to 5
    // shows in the comparison. Without --no-backup this run would also leave a Market.Dat.bak,
    // which the next round expects not to exist.
    options2.arguments = {"--no-backup", "--set", "6=10"};
    options2.captureErrors = true;
    const RunResult again = RunIn(dir.Path(), Edit, options2);
    EXPECT_EQ(again.exitStatus, 0) << again.errors;
    EXPECT_NE(again.errors.find("was cut off; its old amounts are back"), std::string::npos)
        << again.errors;
    FileBytes expected = market;
    const auto ten = FromInt32(10).ToBytes();
    std::copy(ten.begin(), ten.end(), expected.begin() + 6 * MarketSize);
    EXPECT_EQ(ReadBytes(dir / "Market.Dat"), expected) << written;
    EXPECT_FALSE(fs::exists(dir / "Market.Dat.undo"));
  }
}
#endif

TEST_F(MarketEdit, AnEditCutOffIsShownByTheInspector) {
  // Text that is no undo record. The inspector has to refuse with the same 104 as the edit does,
  // since it cannot tell whether the amounts it would show are whole.
  WriteText("Market.Dat.undo", "cut off");
  RunOptions options;
  options.captureErrors = true;
  const RunResult inspected = RunIn(dir.Path(), Inspect, options);
  EXPECT_EQ(inspected.exitStatus, 104);
  EXPECT_NE(inspected.errors.find("Market.Dat.undo is damaged"), std::string::npos)
      << inspected.errors;
}

TEST_F(MarketEdit, KeepsTheModeOfTheFile) {
#if !defined(_WIN32)
  // Read and write for the owner, read for the group and nothing for others. The backup is a new
  // file and has to take over this mode, or it could open the amounts to users who may not read
  // the original.
  fs::permissions(dir / "Market.Dat",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Run(Edit, {"--set", "3=7"}).exitStatus, 0);
  EXPECT_EQ(fs::status(dir / "Market.Dat").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(fs::status(dir / "Market.Dat.bak").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
  EXPECT_EQ(fs::file_size(dir / "Market.Dat"), market.size());
}

// A viewer holding the backup open: Windows cannot replace it, and says why; elsewhere the
// rename goes through. Either way the edit is whole or not made at all.
TEST_F(MarketEdit, ABackupHeldOpenElsewhereStopsTheEditWithThatReason) {
  WriteText("Market.Dat.bak", "an older backup");
  // Stays open until the end of the test, so the program meets the open file when it puts its new
  // backup in place.
  std::ifstream held(dir / "Market.Dat.bak", std::ios::binary);
  ASSERT_TRUE(held);
  RunOptions options;
  options.arguments = {"--set", "3=7"};
  options.captureErrors = true;
  const RunResult edited = RunIn(dir.Path(), Edit, options);
#if defined(_WIN32)
  EXPECT_EQ(edited.exitStatus, 32) << edited.errors;
  EXPECT_NE(edited.errors.find("another program holds the file"), std::string::npos)
      << edited.errors;
  EXPECT_EQ(ReadBytes(dir / "Market.Dat"), market);
  EXPECT_FALSE(fs::exists(dir / "Market.Dat.bak.tmp"));
#else
  EXPECT_EQ(edited.exitStatus, 0) << edited.errors;
  EXPECT_EQ(ReadBytes(dir / "Market.Dat.bak"), market);
#endif
}

#if defined(__linux__)
// A backup the system marks append-only or immutable (chattr +a, +i) takes no rename over
// it, even from root: the edit stops before it writes, rather than after its commit.
TEST_F(MarketEdit, ABackupMarkedAppendOnlyOrImmutableStopsTheEditBeforeItWrites) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "chattr +a and +i need root";
  }
  for (const std::string flag : {"+a", "+i"}) {
    WriteText("Market.Dat.bak", "an older backup");
    // The single quotes make the shell take the path as one word even if it holds spaces.
    const std::string backup = "'" + (dir / "Market.Dat.bak").string() + "'";
    if (std::system(("chattr " + flag + " " + backup + " 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "the file system of the scratch directories takes no chattr " << flag;
    }
    RunOptions options;
    options.arguments = {"--set", "3=7"};
    options.captureErrors = true;
    const RunResult edited = RunIn(dir.Path(), Edit, options);
    // The flag is taken off again before any check: +a becomes -a. While it is set, the next round
    // could not write its older backup over this one, and the scratch directory could not be
    // cleared.
    static_cast<void>(std::system(("chattr -" + flag.substr(1) + " " + backup).c_str()));
    EXPECT_EQ(edited.exitStatus, 5) << flag << ": " << edited.errors;
    EXPECT_NE(edited.errors.find("nothing was written"), std::string::npos) << edited.errors;
    EXPECT_EQ(ReadBytes(dir / "Market.Dat"), market) << flag;
    EXPECT_FALSE(fs::exists(dir / "Market.Dat.bak.tmp")) << flag;
    EXPECT_FALSE(fs::exists(dir / "Market.Dat.undo")) << flag;
  }
}
#endif

}  // namespace
