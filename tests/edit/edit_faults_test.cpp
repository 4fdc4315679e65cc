// Every call of an edit, an import, an undo of the last pass and a rollback fails in turn
// with an error, or moves only half its bytes and then nothing: each record keeps its old
// amount or gets its new one, no other byte changes, a failure is never reported as
// success, and the next writer leaves the old file or the new one.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "edit/edit.h"
#include "market/market_file.h"
#include "market/records.h"
#include "platform/forwarding_platform.h"
#include "tests/support/edit_runs.h"
#include "tests/support/faulty_platform.h"
#include "tests/support/pass_checks.h"
#include "tools/data_files.h"
#include "update/program.h"

namespace {

using testing_support::CutOffChangeWaits;
using testing_support::EditFiles;
using testing_support::EditOutput;
using testing_support::SetAmount;
using testing_support::StraddlingAndBatched;

using runtime::FileCall;
using testing_support::Fault;
using testing_support::FaultKind;
using testing_support::FaultyPlatform;
using testing_support::FileBytes;
using testing_support::MemoryPlatform;

constexpr std::size_t MarketSize = market::MarketRecord::Size;
constexpr std::size_t AmountSize = 6;

int RunEdit(runtime::Platform& platform, const edit::Request& request) {
  EditOutput quiet;
  return edit::RunEdit(platform, request, quiet.output);
}

// Forty records in order, written in one transfer, then record 2 on its own.
std::string ImportCsv() {
  std::string csv = "record,amount\r\n";
  for (int record = 10; record < 50; ++record) {
    csv += std::to_string(record) + "," + std::to_string(record * 3 - 7) + ".5\r\n";
  }
  return csv + "2,-1e3\r\n";
}

// An edit that changes nothing: it only opens the file, as any writer does.
int EditNothing(runtime::Platform& platform) {
  edit::Request request;
  request.changes = {SetAmount(155, "110735")};  // what record 155 holds, which no pass reaches
  request.backup = false;
  return RunEdit(platform, request);
}

// The files a change leaves when it is killed as late as it can be and still has to be
// rolled back: every new amount written and synced, the record not yet marked.
MemoryPlatform LastCutOff(const MemoryPlatform& original,
                          const std::function<void(runtime::Platform&)>& change) {
  MemoryPlatform files = original;
  if (const int call = testing_support::LastCutOffCall(original, change); call > 0) {
    FaultyPlatform platform(files, Fault{call, FaultKind::Killed, 29});
    change(platform);
    files.EndProcess();
  }
  return files;
}

// A change of Market.Dat from one state to another, and what the next writer may leave
// after it failed.
struct Operation {
  const char* name;
  MemoryPlatform files;
  std::function<int(runtime::Platform&)> run;
  FileBytes to;
  std::vector<FileBytes> settled;
};

std::vector<Operation> Operations() {
  std::vector<Operation> operations;
  const MemoryPlatform original = EditFiles();
  const FileBytes before = original.files.at("Market.Dat");
  const auto done = [](MemoryPlatform files, const std::function<int(runtime::Platform&)>& run) {
    EXPECT_EQ(run(files), 0) << files.notes;
    return files.files["Market.Dat"];
  };
  {
    const auto run = [](runtime::Platform& p) { return RunEdit(p, StraddlingAndBatched()); };
    const FileBytes after = done(original, run);
    operations.push_back({"an edit", original, run, after, {before, after}});
  }
  {
    MemoryPlatform files = original;
    const std::string csv = ImportCsv();
    files.files["amounts.csv"].assign(csv.begin(), csv.end());
    const auto run = [](runtime::Platform& p) {
      edit::Request request;
      request.importFile = "amounts.csv";
      return RunEdit(p, request);
    };
    const FileBytes after = done(files, run);
    operations.push_back({"an import", files, run, after, {before, after}});
  }
  {
    MemoryPlatform passed = original;
    EXPECT_EQ(app::RunProgram(passed), 0);
    const auto run = [](runtime::Platform& p) {
      edit::Request request;
      request.undoPass = true;
      return RunEdit(p, request);
    };
    const FileBytes once = passed.files["Market.Dat"];
    EXPECT_EQ(done(passed, run), before);
    operations.push_back({"an undo of the pass", passed, run, before, {once, before}});
  }
  for (const bool pass : {false, true}) {
    const auto change = [pass](runtime::Platform& p) {
      static_cast<void>(pass ? app::RunProgram(p) : RunEdit(p, StraddlingAndBatched()));
    };
    const MemoryPlatform cutOff = LastCutOff(original, change);
    EXPECT_NE(cutOff.files.at("Market.Dat"), before);
    operations.push_back({pass ? "the rollback of a pass" : "the rollback of an edit",
                          cutOff,
                          EditNothing,
                          before,
                          {before}});
  }
  return operations;
}

// Empty when every record of market holds its amount of from or of to and every other
// byte is that of from; otherwise what differs. A torn amount, each byte of one or of the
// other, is allowed where an undo record still waits to put it right.
std::string OldOrNew(const FileBytes& market, const FileBytes& from, const FileBytes& to,
                     bool tornAllowed = false) {
  if (market.size() != from.size()) {
    return "the length changed";
  }
  for (std::size_t at = 0; at < market.size(); at += MarketSize) {
    const auto amount = [&](const FileBytes& file) {
      return FileBytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                       file.begin() + static_cast<std::ptrdiff_t>(at + AmountSize));
    };
    bool torn = true;
    for (std::size_t i = at; i < at + AmountSize; ++i) {
      torn = torn && (market[i] == from[i] || market[i] == to[i]);
    }
    if (amount(market) != amount(from) && amount(market) != amount(to) && !(tornAllowed && torn)) {
      return "record " + std::to_string(at / MarketSize) + " holds neither amount";
    }
    if (!std::equal(market.begin() + static_cast<std::ptrdiff_t>(at + AmountSize),
                    market.begin() + static_cast<std::ptrdiff_t>(at + MarketSize),
                    from.begin() + static_cast<std::ptrdiff_t>(at + AmountSize))) {
      return "bytes outside the amount of record " + std::to_string(at / MarketSize) + " changed";
    }
  }
  return "";
}

TEST(EditFaults, EveryShortTransferOrFailingCallLeavesEachRecordOldOrNew) {
  for (const Operation& operation : Operations()) {
    const FileBytes& from = operation.files.files.at("Market.Dat");
    MemoryPlatform counting = operation.files;
    ASSERT_EQ(operation.run(counting), 0) << operation.name;
    const int calls = counting.calls - operation.files.calls;
    for (int call = 1; call <= calls; ++call) {
      for (const FaultKind kind : {FaultKind::Error, FaultKind::ShortTransfer}) {
        MemoryPlatform files = operation.files;
        FaultyPlatform platform(files, Fault{call, kind, 29});
        const int status = operation.run(platform);
        if (!platform.struck) {
          continue;  // a short transfer of a call that moves no bytes
        }
        files.EndProcess();
        const std::string where = std::string(operation.name) + ", call " + std::to_string(call) +
                                  (kind == FaultKind::Error ? " failing" : " cut short");
        const FileBytes& market = files.files["Market.Dat"];
        ASSERT_EQ(OldOrNew(market, from, operation.to, status != 0 && CutOffChangeWaits(files)), "")
            << where << ", status " << status;
        ASSERT_EQ(files.files["ZoData.Dat"], operation.files.files.at("ZoData.Dat")) << where;
        if (status == 0) {
          ASSERT_EQ(market, operation.to) << where << ": success with the change not made";
          // Only a failure after the synced mark that finishes the change costs nothing.
          ASSERT_TRUE(kind == FaultKind::ShortTransfer || platform.struck == FileCall::Close ||
                      platform.struck == FileCall::Remove ||
                      platform.struck == FileCall::SyncDirectory)
              << where << ": a failed call reported as success";
        }
        ASSERT_EQ(EditNothing(files), 0) << where << "\n" << files.notes;
        const FileBytes& settled = files.files["Market.Dat"];
        ASSERT_TRUE(std::find(operation.settled.begin(), operation.settled.end(), settled) !=
                    operation.settled.end())
            << where << ": after the next writer, " << OldOrNew(settled, from, operation.to);
      }
    }
  }
}

// A removal of an undo record refused (EPERM, say) after its change was put back: the
// record stays, marked done with, and no program rolls it back again or stops on it.
TEST(EditFaults, ARecordPutBackWhoseRemovalFailsStaysMarkedDoneWith) {
  class UndoRecordsStay : public runtime::ForwardingPlatform {
   public:
    using ForwardingPlatform::ForwardingPlatform;
    runtime::Status Remove(const std::string& name) noexcept override {
      return name.ends_with("undo") ? runtime::ErrorCode::AccessDenied : inner_.Remove(name);
    }
  };
  const MemoryPlatform original = EditFiles();
  const FileBytes& before = original.files.at("Market.Dat");
  const auto edit = [](runtime::Platform& p) { return RunEdit(p, StraddlingAndBatched()); };
  const auto pass = [](runtime::Platform& p) { return app::RunProgram(p); };
  MemoryPlatform syncFailsOnce = original;
  syncFailsOnce.syncsBeforeFailure = 2;  // the backup's and the record's, then Market.Dat's
  syncFailsOnce.syncFailsOnce = true;
  const struct {
    const char* name;
    MemoryPlatform files;
    std::function<int(runtime::Platform&)> run;
    int status;
    FileBytes after;
  } cases[] = {
      {"the rollback of an edit cut off", LastCutOff(original, edit), EditNothing, 0, before},
      {"the rollback of a pass cut off", LastCutOff(original, pass), EditNothing, 0, before},
      // The pass goes on to write its records, which the edit's record does not name as
      // they now are.
      {"the rollback of an edit cut off, by a pass", LastCutOff(original, edit), pass, 0,
       testing_support::FaultFreePass(before, original.files.at("ZoData.Dat")).market},
      {"an edit put back after its sync of Market.Dat failed", syncFailsOnce, edit, 29, before},
  };
  for (const auto& c : cases) {
    MemoryPlatform files = c.files;
    UndoRecordsStay platform(files);
    EXPECT_EQ(c.run(platform), c.status) << c.name << "\n" << files.notes;
    EXPECT_EQ(files.files.at("Market.Dat"), c.after) << c.name;
    EXPECT_NE(files.notes.find("it is marked done with, and harmless"), std::string::npos)
        << c.name << "\n"
        << files.notes;
    EXPECT_FALSE(CutOffChangeWaits(files)) << c.name;
    files.EndProcess();
    for (const std::function<int(runtime::Platform&)>& next :
         {std::function<int(runtime::Platform&)>(EditNothing), {pass}}) {
      MemoryPlatform then = files;
      then.notes.clear();
      EXPECT_EQ(next(then), 0) << c.name << "\n" << then.notes;
      EXPECT_EQ(then.notes.find("cut off"), std::string::npos) << c.name << "\n" << then.notes;
    }
  }
}

}  // namespace
