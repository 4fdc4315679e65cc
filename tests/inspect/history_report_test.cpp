// market-inspect --history: the changes newest first, one line each or one CSV row per
// record changed, how far back an undo can go, and what damage set aside.

#include "inspect/history_report.h"

#include <gtest/gtest.h>

#include <string>

#include "edit/edit.h"
#include "market/history.h"
#include "tests/support/edit_runs.h"
#include "update/program.h"

namespace {

using testing_support::EditFiles;
using testing_support::EditOutput;
using testing_support::MemoryPlatform;

// Two passes an hour apart, then record 3 set to 51.
MemoryPlatform TwoPassesAndAnEdit() {
  MemoryPlatform files = EditFiles();
  EXPECT_EQ(app::RunProgram(files), 0);
  files.clock += 3600;
  EXPECT_EQ(app::RunProgram(files), 0);
  files.clock += 60;
  edit::Request request;
  request.changes = {testing_support::SetAmount(3, "51")};
  request.backup = false;
  EditOutput quiet;
  EXPECT_EQ(edit::RunEdit(files, request, quiet.output), 0);
  files.output.clear();
  return files;
}

int Show(MemoryPlatform& files, bool csv) {
  inspect::ShowOptions options;
  options.history = true;
  options.csv = csv;
  return inspect::ShowHistory(files, options, "market-inspect");
}

std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(HistoryReport, ListsTheChangesNewestFirstAndHowFarAnUndoGoes) {
  MemoryPlatform files = TwoPassesAndAnEdit();
  ASSERT_EQ(Show(files, false), 0);
  const std::string& out = files.output;
  const std::size_t edit = out.find("2027-01-01 01:01:00 UTC  set (market-edit --set): 1 record");
  const std::size_t second = out.find("2027-01-01 01:00:00 UTC  pass (market-update): ");
  const std::size_t first = out.find("2027-01-01 00:00:00 UTC  pass (market-update): ");
  ASSERT_NE(edit, std::string::npos) << out;
  EXPECT_LT(edit, second) << out;
  EXPECT_LT(second, first) << out;
  EXPECT_NE(out.find("can go back 2 passes, one at a time, to the pass of 2027-01-01 00:00:00 UTC"),
            std::string::npos)
      << out;
  EXPECT_FALSE(files.files.contains("Market.Dat.history.tmp"));
}

TEST(HistoryReport, TheCsvHasARowForEachRecordChanged) {
  MemoryPlatform files = TwoPassesAndAnEdit();
  ASSERT_EQ(Show(files, true), 0);
  const std::string& out = files.output;
  ASSERT_TRUE(
      out.starts_with("time,kind,record,old amount,new amount\n"
                      "2027-01-01 01:01:00 UTC,set,3,"))
      << out.substr(0, 200);
  market::History history(files);
  ASSERT_FALSE(history.Load("Market.Dat.history"));
  std::uint64_t records = 0;
  for (const market::ChangeFacts& change : history.Changes()) {
    records += change.records;
  }
  EXPECT_EQ(Lines(out), records + 1);
  EXPECT_NE(files.notes.find("can go back 2 passes"), std::string::npos) << files.notes;
}

TEST(HistoryReport, SaysWhatDamageSetAside) {
  MemoryPlatform files = TwoPassesAndAnEdit();
  files.files["Market.Dat.history"][32 + 100] ^= 4;  // in the first pass's entry
  ASSERT_EQ(Show(files, false), 0);
  const std::string& out = files.output;
  EXPECT_NE(out.find("The history is damaged: "), std::string::npos) << out;
  EXPECT_NE(out.find("Nothing before the pass of 2027-01-01 01:00:00 UTC is used"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("can go back 1 pass,"), std::string::npos) << out;
}

TEST(HistoryReport, AFileWithoutAHistoryHasNone) {
  MemoryPlatform files = EditFiles();
  ASSERT_EQ(Show(files, false), 0);
  EXPECT_NE(files.output.find("  none\n"), std::string::npos) << files.output;
  EXPECT_NE(files.output.find("No pass in the history is left to undo."), std::string::npos);
  EXPECT_EQ(files.files.size(), 2U) << "a reader creates nothing";
}

}  // namespace

// "Market.Dat.history" removed while "Market.Dat.history.1" stays: the segment before leads
// into nothing, so the inspector sets it aside and says so, before the next change is kept
// and after it, and an undo goes back through none of its passes.
TEST(HistoryReport, SaysWhenTheSegmentBeforeLeadsIntoNothing) {
  MemoryPlatform files = TwoPassesAndAnEdit();
  files.files["Market.Dat.history.1"] = files.files.at("Market.Dat.history");
  files.files.erase("Market.Dat.history");
  ASSERT_EQ(Show(files, false), 0);
  EXPECT_NE(files.output.find("  none\n"), std::string::npos) << files.output;
  EXPECT_NE(files.output.find("The history is damaged: Market.Dat.history is missing, so "
                              "Market.Dat.history.1 leads into nothing.\n"
                              "Nothing before the damage is used: "),
            std::string::npos)
      << files.output;
  EXPECT_NE(files.output.find("No pass in the history is left to undo."), std::string::npos);

  files.output.clear();
  ASSERT_EQ(app::RunProgram(files), 0);
  EXPECT_NE(files.notes.find("Market.Dat.history is missing: Market.Dat.history.1, the segment "
                             "before it, is set aside; the history starts again"),
            std::string::npos)
      << files.notes;
  files.output.clear();
  ASSERT_EQ(Show(files, false), 0);
  const std::string& out = files.output;
  EXPECT_EQ(Lines(out.substr(0, out.find("\n\n") + 1)), 2U) << out;  // the head, the new pass
  EXPECT_NE(out.find("The history is damaged: Market.Dat.history was missing when it was begun "
                     "again, so Market.Dat.history.1 does not lead into it.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("can go back 1 pass,"), std::string::npos) << out;
}

// Undos that name in turn the oldest pass and the change just before them, which no undo
// does: the walk that finds each one's pass does not go back over the whole history again
// for each, so that the list takes work in proportion to the history.
TEST(HistoryReport, UndosNamingFarAndNearChangesInTurnTakeWorkInProportion) {
  MemoryPlatform files = EditFiles();
  ASSERT_EQ(app::RunProgram(files), 0);  // the pass, change 1
  const std::uint64_t changes = 600;
  for (std::uint64_t sequence = 2; sequence <= changes; ++sequence) {
    market::ChangeRecorder undo(market::ChangeKind::Undo);
    for (std::uint64_t record = 0; record < 400; ++record) {
      undo.Add({record % 160, {}, {}});
    }
    undo.SetUndid(sequence % 2 == 0 ? 1 : sequence - 1);
    ASSERT_FALSE(market::AppendChange(files, "Market.Dat.history", undo, 18 * 160, runtime::NoModel,
                                      [](std::string_view) {}));
  }
  const int before = files.calls;
  ASSERT_EQ(Show(files, false), 0);
  EXPECT_LT(files.calls - before, static_cast<int>(8 * changes));
  const std::string& out = files.output;
  EXPECT_EQ(Lines(out), changes + 3) << out.substr(out.size() - 500);
  EXPECT_LT(out.find("undo (market-edit --undo-pass), of the pass of "),
            out.find('\n', out.find('\n') + 1))
      << out.substr(0, 500);
}
