// Every program that writes "Market.Dat" appends its change to the history once it has
// committed: a pass, an edit by --set, an import and an undo of a pass each leave one
// entry with the records they changed. Killed before any call of its run, then by every
// power cut, a change is in the history only if "Market.Dat" holds it once the next writer
// has rolled back whatever was cut off.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "edit/edit.h"
#include "market/history.h"
#include "market/market_file.h"
#include "market/records.h"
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
  MemoryPlatform start = EditFiles();
  ASSERT_EQ(app::RunProgram(start), 0);
  const std::vector<std::pair<const char*, std::function<int(runtime::Platform&)>>> changes = {
      {"a pass", [](runtime::Platform& files) { return app::RunProgram(files); }},
      {"an edit", SetThree},
      {"an undo", UndoPass}};
  std::vector<testing_support::PowerCut> cuts = testing_support::PowerCuts();
  cuts.insert(cuts.begin(), {"killed", {}});
  for (const auto& [name, change] : changes) {
    MemoryPlatform done = start;
    ASSERT_EQ(change(done), 0) << name;
    const FileBytes after = done.files["Market.Dat"];
    const std::size_t before = Changes(start).size();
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

}  // namespace
