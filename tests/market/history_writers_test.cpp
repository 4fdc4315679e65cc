// Every program that writes "Market.Dat" appends its change to the history once it has
// committed: a pass, an edit by --set, an import and an undo of a pass each leave one
// entry with the records they changed. Killed before any call of its run, then by every
// power cut, a change is in the history only if "Market.Dat" holds it once the next writer
// has rolled back whatever was cut off.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "edit/edit.h"
#include "market/history.h"
#include "market/market_file.h"
#include "market/records.h"
#include "number/real6_text.h"
#include "tests/support/edit_runs.h"
#include "tests/support/faulty_platform.h"
#include "update/program.h"

namespace {

using market::ChangeKind;
using market::History;
using testing_support::EditFiles;
using testing_support::EditOutput;
using testing_support::Fault;
using testing_support::FaultKind;
using testing_support::FaultyPlatform;
using testing_support::FileBytes;
using testing_support::MemoryPlatform;
using testing_support::SetAmount;

const std::string HistoryName = "Market.Dat.history";

std::vector<market::ChangeFacts> Changes(MemoryPlatform& files) {
  History history(files);
  EXPECT_FALSE(history.Load(HistoryName));
  EXPECT_FALSE(history.Damaged());
  return history.Changes();
}

int Edit(runtime::Platform& files, edit::Request request) {
  request.backup = false;
  EditOutput quiet;
  return edit::RunEdit(files, request, quiet.output);
}

int SetThree(runtime::Platform& files) {
  edit::Request request;
  request.changes = {SetAmount(3, "51"), SetAmount(7, "0.5"), SetAmount(155, "12")};
  return Edit(files, request);
}

int UndoPass(runtime::Platform& files) {
  edit::Request request;
  request.undoPass = true;
  return Edit(files, request);
}

TEST(HistoryWriters, EachWriterAppendsItsChangeAfterItCommits) {
  MemoryPlatform files = EditFiles();
  const FileBytes original = files.files["Market.Dat"];
  ASSERT_EQ(app::RunProgram(files), 0);
  files.clock += 3600;
  ASSERT_EQ(SetThree(files), 0);
  files.files["amounts.csv"] = {'r', 'e', 'c', 'o',  'r', 'd', ',', 'a', 'm', 'o',
                                'u', 'n', 't', '\n', '9', ',', '4', '2', '\n'};
  edit::Request import;
  import.importFile = "amounts.csv";
  ASSERT_EQ(Edit(files, import), 0);
  const std::vector<market::ChangeFacts> changes = Changes(files);
  ASSERT_EQ(changes.size(), 3U);
  EXPECT_EQ(changes[0].kind, ChangeKind::Pass);
  EXPECT_EQ(changes[0].time, 1798761600);
  EXPECT_GT(changes[0].records, 100U);
  EXPECT_EQ(changes[0].fileLength, original.size());
  EXPECT_EQ(changes[1].kind, ChangeKind::Set);
  EXPECT_EQ(changes[1].records, 3U);
  EXPECT_EQ(changes[1].time, 1798761600 + 3600);
  EXPECT_EQ(changes[2].kind, ChangeKind::Import);
  EXPECT_EQ(changes[2].records, 1U);

  // A dry run, and an edit that changes nothing, add none.
  edit::Request dry;
  dry.changes = {SetAmount(3, "52")};
  dry.dryRun = true;
  ASSERT_EQ(Edit(files, dry), 0);
  ASSERT_EQ(SetThree(files), 0);
  EXPECT_EQ(Changes(files).size(), 3U);
}

// A snapshot that links the history of the folder it copied: a writer here sets the
// shared name aside and starts a history of its own, and the other folder's is left as it
// was, whether the link is a second name or a symbolic one.
TEST(HistoryWriters, AHistoryReachedThroughALinkIsNeverAppendedTo) {
  for (const bool hard : {true, false}) {
    MemoryPlatform files = EditFiles();
    ASSERT_EQ(app::RunProgram(files), 0);
    const std::string other = "A/Market.Dat.history";
    files.files[other] = files.files[HistoryName];
    files.files.erase(HistoryName);
    if (hard) {
      files.hardLinks[HistoryName] = other;
    } else {
      files.symbolicLinks[HistoryName] = other;
    }
    const FileBytes theirs = files.files[other];
    EditOutput said;
    edit::Request request;
    request.backup = false;
    request.changes = {SetAmount(3, "51")};
    ASSERT_EQ(edit::RunEdit(files, request, said.output), 0)
        << files.notes << said.report << said.complaints;
    EXPECT_EQ(files.files[other], theirs) << hard;
    EXPECT_NE(files.notes.find("may be the history of another copy"), std::string::npos)
        << files.notes;
    History history(files);
    EXPECT_FALSE(history.Load(HistoryName));
    ASSERT_EQ(history.Changes().size(), 1U) << hard;
    EXPECT_EQ(history.Changes()[0].kind, ChangeKind::Set);
  }
}

TEST(HistoryWriters, TheFirstUndoOfAPassNamesThePassItPutBack) {
  MemoryPlatform files = EditFiles();
  ASSERT_EQ(app::RunProgram(files), 0);
  ASSERT_EQ(app::RunProgram(files), 0);
  ASSERT_EQ(UndoPass(files), 0);
  const std::vector<market::ChangeFacts> changes = Changes(files);
  ASSERT_EQ(changes.size(), 3U);
  EXPECT_EQ(changes[2].kind, ChangeKind::Undo);
  EXPECT_EQ(changes[2].undid, changes[1].sequence);
  EXPECT_EQ(changes[2].records, changes[1].records);
}

// Killed before each call, then each power cut: the history holds the change only when
// the file does, and whole.
TEST(HistoryWriters, AChangeCutOffAtAnyCallIsInTheHistoryOnlyIfTheFileHoldsIt) {
  MemoryPlatform once = EditFiles();
  ASSERT_EQ(app::RunProgram(once), 0);
  const std::string rows = "record,amount\n3,51\n40,-12.5\n142,7\n";
  once.files["amounts.csv"] = FileBytes(rows.begin(), rows.end());
  const auto import = [](runtime::Platform& files) {
    edit::Request request;
    request.importFile = "amounts.csv";
    return Edit(files, request);
  };
  MemoryPlatform undoneOnce = once;  // two passes, the second undone
  ASSERT_EQ(app::RunProgram(undoneOnce), 0);
  ASSERT_EQ(UndoPass(undoneOnce), 0);
  const auto pass = [](runtime::Platform& files) { return app::RunProgram(files); };
  const std::vector<
      std::tuple<const char*, const MemoryPlatform*, std::function<int(runtime::Platform&)>>>
      changes = {{"a pass", &once, pass},
                 {"an edit", &once, SetThree},
                 {"an import", &once, import},
                 {"an undo", &once, UndoPass},
                 {"an undo of the pass before", &undoneOnce, UndoPass}};
  std::vector<testing_support::PowerCut> cuts = testing_support::PowerCuts();
  cuts.insert(cuts.begin(), {"killed", {}});
  for (const auto& [name, from, change] : changes) {
    const MemoryPlatform& start = *from;
    MemoryPlatform done = start;
    ASSERT_EQ(change(done), 0) << name;
    const FileBytes after = done.files["Market.Dat"];
    MemoryPlatform looked = start;
    const std::size_t before = Changes(looked).size();
    for (int call = 1; call <= done.calls - start.calls; ++call) {
      for (const auto& cut : cuts) {
        MemoryPlatform files = start;
        FaultyPlatform platform(files, Fault{call, FaultKind::Killed, 29});
        static_cast<void>(change(platform));
        if (cut.choice.keepSector) {
          files.Crash(cut.choice);
        } else {
          files.EndProcess();
        }
        const std::string where =
            std::string(name) + ", killed before call " + std::to_string(call) + ", " + cut.name;
        // The next writer rolls back what was cut off.
        market::MarketFile next(files, "market-edit");
        ASSERT_FALSE(next.Open(".", market::Use::Write).has_value()) << where;
        static_cast<void>(next.File().Close());
        const std::vector<market::ChangeFacts> kept = Changes(files);
        ASSERT_TRUE(kept.size() == before || kept.size() == before + 1) << where;
        if (kept.size() == before + 1) {
          EXPECT_EQ(files.files["Market.Dat"], after) << where << ": in the history, not the file";
        }
      }
    }
  }
}

// Three passes undone one by one give back the original bytes; each dry run shows what it
// would put back and writes nothing; past the first pass nothing is left to undo.
TEST(HistoryWriters, PassesAreUndoneOneByOneBackToTheOriginal) {
  MemoryPlatform files = EditFiles();
  std::vector<FileBytes> states = {files.files["Market.Dat"]};
  for (int i = 0; i < 3; ++i) {
    files.clock += 3600;
    ASSERT_EQ(app::RunProgram(files), 0);
    states.push_back(files.files["Market.Dat"]);
  }
  for (int i = 2; i >= 0; --i) {
    edit::Request dry;
    dry.undoPass = true;
    dry.dryRun = true;
    EditOutput said;
    ASSERT_EQ(edit::RunEdit(files, dry, said.output), 0) << said.complaints;
    EXPECT_NE(said.report.find(" would be put back"), std::string::npos) << said.report;
    EXPECT_EQ(files.files["Market.Dat"], states[static_cast<std::size_t>(i) + 1]);
    ASSERT_EQ(UndoPass(files), 0) << i;
    EXPECT_EQ(files.files["Market.Dat"], states[static_cast<std::size_t>(i)]) << i;
    // What market-inspect says of the last pass points to the one before while there is one.
    MemoryPlatform copy = files;
    market::MarketFile reader(copy, "market-inspect");
    ASSERT_FALSE(reader.Open(".", market::Use::Read));
    market::PassUndo last;
    ASSERT_FALSE(reader.LastPass(last));
    EXPECT_EQ(last.why.find("run again puts back the pass before it") != std::string::npos, i > 0)
        << last.why;
  }
  edit::Request again;
  again.undoPass = true;
  EditOutput said;
  EXPECT_EQ(edit::RunEdit(files, again, said.output), 65);
  EXPECT_NE(said.complaints.find("no pass is left to undo"), std::string::npos) << said.complaints;
  EXPECT_EQ(files.files["Market.Dat"], states[0]);
}

// The pass before is put back only while every record it changed holds what it wrote: an
// edit of one refuses it with 65, naming the record, and writes nothing.
TEST(HistoryWriters, AnEarlierPassIsNotUndoneOverARecordChangedSince) {
  MemoryPlatform files = EditFiles();
  ASSERT_EQ(app::RunProgram(files), 0);
  ASSERT_EQ(app::RunProgram(files), 0);
  ASSERT_EQ(UndoPass(files), 0);
  edit::Request set;
  set.changes = {SetAmount(4, "12345")};
  ASSERT_EQ(Edit(files, set), 0);
  const FileBytes edited = files.files["Market.Dat"];
  edit::Request undo;
  undo.undoPass = true;
  EditOutput said;
  EXPECT_EQ(edit::RunEdit(files, undo, said.output), 65);
  EXPECT_NE(said.complaints.find("the pass of 2027-01-01 00:00:00 UTC cannot be undone: 1 record "
                                 "changed since the pass of 2027-01-01 00:00:00 UTC: 4;"),
            std::string::npos)
      << said.complaints;
  EXPECT_EQ(files.files["Market.Dat"], edited);
}

// Damage in the history's older part leaves the first undo as it is, from the pass's own
// record; the one after finds nothing trusted to go back to, and says why.
TEST(HistoryWriters, DamageInTheHistoryStopsOnlyTheDeeperUndo) {
  MemoryPlatform files = EditFiles();
  ASSERT_EQ(app::RunProgram(files), 0);
  const FileBytes once = files.files["Market.Dat"];
  ASSERT_EQ(app::RunProgram(files), 0);
  files.files[HistoryName][32 + 100] ^= 8;  // in the first pass's entry
  ASSERT_EQ(UndoPass(files), 0);
  EXPECT_EQ(files.files["Market.Dat"], once);
  edit::Request undo;
  undo.undoPass = true;
  EditOutput said;
  EXPECT_EQ(edit::RunEdit(files, undo, said.output), 65);
  EXPECT_NE(said.complaints.find("damage set aside the older part of it"), std::string::npos)
      << said.complaints;
  EXPECT_EQ(files.files["Market.Dat"], once);
}

// An export of record and amount alone, as a spreadsheet leaves it once the bytes column
// is deleted.
FileBytes AmountsOnly(const FileBytes& market, std::size_t records) {
  std::string text = "record,amount\n";
  for (std::size_t i = 0; i < records; ++i) {
    const auto record = std::span(market).subspan(i * market::MarketRecord::Size).first<18>();
    text += std::to_string(i) + "," +
            runtime::ShortestDecimal(market::MarketRecord::AmountIn(record)) + "\n";
  }
  return FileBytes(text.begin(), text.end());
}

int Import(MemoryPlatform& files, const FileBytes& csv, bool force, EditOutput& said) {
  files.files["old.csv"] = csv;
  edit::Request request;
  request.importFile = "old.csv";
  request.force = force;
  request.backup = false;
  return edit::RunEdit(files, request, said.output);
}

// An export taken before two passes, or before an edit, with only its amounts: refused as
// stale, naming the change; --force takes it; a row with the amount the record holds now
// is never stale.
TEST(HistoryWriters, TheImportRefusesAmountsHeldBeforeAKeptChange) {
  MemoryPlatform files = EditFiles();
  const FileBytes original = files.files["Market.Dat"];
  const FileBytes old = AmountsOnly(original, 160);
  ASSERT_EQ(app::RunProgram(files), 0);
  files.clock += 3600;
  ASSERT_EQ(app::RunProgram(files), 0);
  const FileBytes twice = files.files["Market.Dat"];
  EditOutput said;
  EXPECT_EQ(Import(files, old, false, said), 65);
  EXPECT_NE(
      said.complaints.find(
          "line 5: record 3 held -46889 before the pass of 2027-01-01 00:00:00 UTC, and holds"),
      std::string::npos)
      << said.complaints.substr(0, 2000);
  EXPECT_EQ(files.files["Market.Dat"], twice);
  EditOutput forced;
  EXPECT_EQ(Import(files, old, true, forced), 0) << forced.complaints;
  EXPECT_EQ(files.files["Market.Dat"], original);

  // After an edit of record 3 alone.
  MemoryPlatform edited = EditFiles();
  edit::Request set;
  set.changes = {SetAmount(3, "51")};
  edited.clock += 60;
  ASSERT_EQ(Edit(edited, set), 0);
  const FileBytes afterSet = edited.files["Market.Dat"];
  EditOutput stale;
  EXPECT_EQ(Import(edited, old, false, stale), 65);
  EXPECT_NE(stale.complaints.find("line 5: record 3 held -46889 before the edit of 2027-01-01 "
                                  "00:01:00 UTC, and holds 51 now (the row carries no bytes)"),
            std::string::npos)
      << stale.complaints;
  EXPECT_EQ(edited.files["Market.Dat"], afterSet);

  // A row with the bytes it was exported with names the change too.
  const std::string withBytes = "record,amount,bytes\n3,-46889," + [&] {
    std::string hex;
    char text[3];
    for (std::size_t i = 0; i < 6; ++i) {
      std::snprintf(text, sizeof text, "%02X", original[3 * market::MarketRecord::Size + i]);
      hex += (i == 0 ? "" : " ") + std::string(text);
    }
    return hex;
  }() + "\n";
  EditOutput exported;
  EXPECT_EQ(Import(edited, FileBytes(withBytes.begin(), withBytes.end()), false, exported), 65);
  EXPECT_NE(exported.complaints.find(", the file holds 86 00 00 00 00 4C (it held them before "
                                     "the edit of 2027-01-01 00:01:00 UTC)"),
            std::string::npos)
      << exported.complaints;

  // The amount held now, and one never held, are no stale rows.
  const std::string rows = "record,amount\n3,51\n4,777\n";
  EditOutput taken;
  EXPECT_EQ(Import(edited, FileBytes(rows.begin(), rows.end()), false, taken), 0)
      << taken.complaints;
  EXPECT_NE(taken.report.find("1 record changed, 1 already holds its amount"), std::string::npos)
      << taken.report;
}

}  // namespace
