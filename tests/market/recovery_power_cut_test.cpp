// The recovery itself cut off: a writer that finds an edit or a pass cut off, killed before
// each of its calls, then each power cut (every write not yet synced lost or kept, sector
// by sector and change by change), then the next writer. The old amounts come back
// exactly, and no undo record stops being the one to roll back before they are on the
// disk. And the backup an edit keeps is whole after any cut.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "edit/edit.h"
#include "market/market_file.h"
#include "market/records.h"
#include "tests/support/edit_runs.h"
#include "tests/support/faulty_platform.h"
#include "tests/support/pass_checks.h"
#include "tools/data_files.h"
#include "update/program.h"

namespace {

using testing_support::CutOffChangeWaits;
using testing_support::EditFiles;
using testing_support::EditOutput;
using testing_support::LastCutOffCall;
using testing_support::SetAmount;
using testing_support::StraddlingAndBatched;

using testing_support::Fault;
using testing_support::FaultKind;
using testing_support::FaultyPlatform;
using testing_support::FileBytes;
using testing_support::MemoryPlatform;
using testing_support::PowerCut;

constexpr std::size_t MarketSize = market::MarketRecord::Size;

// An edit that changes nothing: it only opens the file, as any writer does.
int EditNothing(runtime::Platform& files) {
  edit::Request request;
  request.changes = {SetAmount(155, "110735")};  // what record 155 holds, which no pass reaches
  request.backup = false;
  EditOutput quiet;
  return edit::RunEdit(files, request, quiet.output);
}

std::vector<PowerCut> Cuts() {
  std::vector<PowerCut> cuts = testing_support::PowerCuts();
  cuts.insert(cuts.begin(), {"killed", {}});
  return cuts;
}

void Cut(MemoryPlatform& files, const PowerCut& cut) {
  if (cut.choice.keepSector) {
    files.Crash(cut.choice);
  } else {
    files.EndProcess();
  }
}

// The files a change leaves when it is killed before each of its calls and waits to be
// rolled back, each state once (a call that wrote or synced nothing adds none); every
// stride-th of them, and the last three.
std::vector<MemoryPlatform> CutOffStates(const MemoryPlatform& original,
                                         const std::function<void(runtime::Platform&)>& change,
                                         std::size_t stride) {
  MemoryPlatform counting = original;
  change(counting);
  std::vector<MemoryPlatform> states;
  for (int call = 1; call <= counting.calls; ++call) {
    MemoryPlatform files = original;
    FaultyPlatform platform(files, Fault{call, FaultKind::Killed, 29});
    change(platform);
    files.EndProcess();
    // A call that changed or synced nothing leaves the state of the call before.
    if (CutOffChangeWaits(files) &&
        (states.empty() || states.back().journal.size() != files.journal.size())) {
      states.push_back(std::move(files));
    }
  }
  std::vector<MemoryPlatform> chosen;
  for (std::size_t i = 0; i < states.size(); ++i) {
    if (i % stride == 0 || i + 3 >= states.size()) {
      chosen.push_back(states[i]);
    }
  }
  return chosen;
}

// The calls that opening "Market.Dat" for writing makes: the whole of the recovery.
int RecoveryCalls(const MemoryPlatform& cutOff) {
  MemoryPlatform files = cutOff;
  market::MarketFile writer(files, "market-edit");
  EXPECT_FALSE(writer.Open(".", market::Use::Write).has_value());
  EXPECT_TRUE(writer.RolledBack());
  return files.calls - cutOff.calls;
}

struct Writer {
  const char* name;
  std::function<void(runtime::Platform&)> run;
};

// Every writer that recovers the cut-off states, killed before each call of the recovery
// and the one after it, then each power cut: the next writer ends with 0 and leaves the
// amounts of before, exactly; and whenever nothing waits to be rolled back, they are on
// the disk already.
void ExpectEveryCutOffRecoveryPutsBack(const std::vector<MemoryPlatform>& states,
                                       const FileBytes& before) {
  const Writer writers[] = {
      {"market-edit", [](runtime::Platform& p) { static_cast<void>(EditNothing(p)); }},
      {"market-update", [](runtime::Platform& p) { static_cast<void>(app::RunProgram(p)); }}};
  ASSERT_FALSE(states.empty());
  for (std::size_t state = 0; state < states.size(); ++state) {
    const MemoryPlatform& cutOff = states[state];
    const int recovery = RecoveryCalls(cutOff);
    for (const Writer& writer : writers) {
      for (int call = 1; call <= recovery + 1; ++call) {
        for (const PowerCut& cut : Cuts()) {
          MemoryPlatform files = cutOff;
          FaultyPlatform platform(files, Fault{call, FaultKind::Killed, 29});
          writer.run(platform);
          Cut(files, cut);
          const std::string where = "cut-off state " + std::to_string(state) + ", " + writer.name +
                                    " cut before call " + std::to_string(call) +
                                    " of its recovery, " + cut.name;
          if (!CutOffChangeWaits(files)) {
            ASSERT_EQ(files.files["Market.Dat"], before)
                << where << ": the undo record was retired before the old amounts were synced";
          }
          ASSERT_EQ(EditNothing(files), 0) << where << "\n" << files.notes;
          ASSERT_EQ(files.files["Market.Dat"], before) << where << "\n" << files.notes;
          ASSERT_FALSE(CutOffChangeWaits(files)) << where;
        }
      }
    }
  }
}

TEST(RecoveryCutOff, ARollBackOfAnEditCutOffAtAnyCallStillPutsTheOldAmountsBack) {
  const MemoryPlatform original = EditFiles();
  const auto change = [](runtime::Platform& platform) {
    EditOutput quiet;
    static_cast<void>(edit::RunEdit(platform, StraddlingAndBatched(), quiet.output));
  };
  ExpectEveryCutOffRecoveryPutsBack(CutOffStates(original, change, 1),
                                    original.files.at("Market.Dat"));
}

TEST(RecoveryCutOff, ARollBackOfAPassCutOffAtAnyCallStillPutsTheOldAmountsBack) {
  const MemoryPlatform original = EditFiles();
  const auto change = [](runtime::Platform& platform) {
    static_cast<void>(app::RunProgram(platform));
  };
  ExpectEveryCutOffRecoveryPutsBack(CutOffStates(original, change, 37),
                                    original.files.at("Market.Dat"));
}

// An edit cut before each of its calls, then each power cut: the backup is whole, either
// the earlier one or the file as the edit found it, never a part of either.
TEST(RecoveryCutOff, AnEditCutOffAtAnyCallLeavesTheBackupWholeOrTheEarlierOne) {
  MemoryPlatform original = EditFiles();
  const FileBytes before = original.files.at("Market.Dat");
  FileBytes earlier = before;
  earlier[5] ^= 0x01;  // a backup of another day
  original.files["Market.Dat.bak"] = earlier;
  MemoryPlatform counting = original;
  EditOutput quiet;
  ASSERT_EQ(edit::RunEdit(counting, StraddlingAndBatched(), quiet.output), 0) << quiet.complaints;
  ASSERT_EQ(counting.files["Market.Dat.bak"], before);
  for (int call = 1; call <= counting.calls + 1; ++call) {
    for (const PowerCut& cut : Cuts()) {
      MemoryPlatform files = original;
      FaultyPlatform platform(files, Fault{call, FaultKind::Killed, 29});
      EditOutput cutOff;
      static_cast<void>(edit::RunEdit(platform, StraddlingAndBatched(), cutOff.output));
      Cut(files, cut);
      const std::string where = "cut before call " + std::to_string(call) + ", " + cut.name;
      ASSERT_TRUE(files.files.contains("Market.Dat.bak")) << where << ": the backup is gone";
      const FileBytes& backup = files.files["Market.Dat.bak"];
      ASSERT_TRUE(backup == earlier || backup == before)
          << where << ": a backup of " << backup.size() << " bytes, neither whole one";
    }
  }
}

// A change whose finished mark fails puts its old amounts back, or leaves its undo record
// to the next writer: whatever call fails after the mark's write or its sync, and
// whatever a power cut then keeps, the next writer leaves the amounts of before. A mark
// whose sync failed may have reached the disk all the same; then every new amount is
// there too.
TEST(RecoveryCutOff, AChangeWhoseMarkFailsIsRolledBackWhateverFailsNext) {
  const MemoryPlatform original = EditFiles();
  const FileBytes before = original.files.at("Market.Dat");
  const Writer changes[] = {
      {"an edit",
       [](runtime::Platform& p) {
         EditOutput quiet;
         static_cast<void>(edit::RunEdit(p, StraddlingAndBatched(), quiet.output));
       }},
      {"a pass", [](runtime::Platform& p) { static_cast<void>(app::RunProgram(p)); }}};
  for (const Writer& change : changes) {
    MemoryPlatform done = original;
    change.run(done);
    const FileBytes after = done.files["Market.Dat"];
    const int mark = LastCutOffCall(original, change.run);
    for (const int first : {mark, mark + 1}) {  // the mark's write, then its sync
      MemoryPlatform counting = original;
      FaultyPlatform failingMark(counting, Fault{first, FaultKind::Error, 29});
      change.run(failingMark);
      // The second fault strikes the calls that reach the platform below the first one.
      for (int next = first; next <= counting.calls + 1; ++next) {
        for (const PowerCut& cut : Cuts()) {
          MemoryPlatform files = original;
          FaultyPlatform failingNext(files, Fault{next, FaultKind::Error, 29});
          FaultyPlatform platform(failingNext, Fault{first, FaultKind::Error, 29});
          change.run(platform);
          Cut(files, cut);
          const std::string where = std::string(change.name) + " whose mark fails at its " +
                                    (first == mark ? "write" : "sync") + ", then call " +
                                    std::to_string(next + 1) + " fails, " + cut.name;
          ASSERT_EQ(EditNothing(files), 0) << where << "\n" << files.notes;
          const FileBytes& left = files.files["Market.Dat"];
          ASSERT_TRUE(left == before || (first != mark && left == after))
              << where << ": neither the file of before nor the whole change\n"
              << files.notes;
        }
      }
    }
  }
}

}  // namespace
