#include "edit/edit.h"

#include <algorithm>
#include <map>
#include <new>
#include <span>

#include "cli/command_line.h"
#include "cli/progress.h"
#include "edit/plan.h"
#include "market/file_names.h"
#include "market/market_file.h"
#include "market/records.h"
#include "market/undo_record.h"
#include "number/real6_text.h"
#include "pass/update_pass.h"
#include "runtime/error_line.h"
#include "runtime/failure.h"

namespace edit {
namespace {

using market::BackupSuffix;
using market::MarketRecord;
using market::Printable;
using market::TemporarySuffix;
using market::UndoKind;
using runtime::Counted;
using runtime::ErrorCode;
using runtime::FileHandle;
using runtime::OsHandle;
using runtime::Platform;

static_assert(ReachableRecords == (std::uint64_t{1} << 32) / MarketRecord::Size);

// The steps of an edit, in order: "Market.Dat" opened through the market layer (which
// rolls back any change cut off first); the plan, each change appended to a new undo
// record as it is found, so that memory does not grow with their number; the backup; the
// undo record sealed; then the market layer's ApplyChange writes the new amounts, syncs
// them and commits with the record's synced mark.
class Editor {
 public:
  Editor(Platform& platform, const Request& request, const Output& output)
      : platform_(platform),
        request_(request),
        output_(output),
        market_(platform, "market-edit"),
        undo_(platform) {}

  int Run();

 private:
  int UndoPass();
  int Finish(std::string_view done);
  std::optional<Failure> Plan(Planner& planner);
  std::optional<Failure> LastPassEntries(std::vector<Planned>& entries);
  std::optional<Failure> Record(const Planned& change);
  std::optional<Failure> WriteBackup();
  // Writes a new file under a temporary name with fill, which gives the failure of its
  // own writes, then puts it in place of name.
  std::optional<Failure> WriteFileReplacing(
      const std::string& name, const std::function<std::optional<Failure>(OsHandle)>& fill);
  std::optional<Failure> Apply();
  std::optional<Failure> NextPass(std::string& note);
  // What the run wrote to "Market.Dat" before a failure: nothing, or a rollback only.
  std::string NothingWritten() const;
  void Note(std::string_view text) const { market_.Note(text); }
  int Fail(const Failure& failure);

  Platform& platform_;
  const Request& request_;
  const Output& output_;
  market::MarketFile market_;
  market::UndoRecordWriter undo_;  // begun before the plan, except in a dry run
  std::uint64_t changed_ = 0;
  // The new amounts of the records a pass reaches, for telling whether it would stop.
  std::map<std::uint64_t, Bytes> passAmounts_;
};

std::optional<Failure> Editor::Plan(Planner& planner) {
  std::optional<Failure> failure;
  for (const Change& change : request_.changes) {
    if ((failure = planner.Set(change))) {
      break;
    }
  }
  if (!failure && !request_.importFile.empty()) {
    failure = planner.Import();
  }
  if (!failure) {
    failure = planner.Refusal();
  }
  // --list-all lists each change as it is made: those before the failure go out too.
  if (failure && request_.listAll) {
    static_cast<void>(planner.FinishReport());
  }
  return failure;
}

// What the last pass wrote over, while its undo record still holds it for this file.
std::optional<Failure> Editor::LastPassEntries(std::vector<Planned>& entries) {
  market::PassUndo last;
  if (auto failure = market_.LastPass(last)) {
    return failure;
  }
  entries = std::move(last.entries);
  return std::nullopt;
}

// Hands a change on to the undo record, begun at the first change so that an edit that
// changes nothing creates no file.
std::optional<Failure> Editor::Record(const Planned& change) {
  if (change.record < app::RecordCount) {
    passAmounts_[change.record] = change.written;
  }
  if (request_.dryRun) {
    ++changed_;
    return std::nullopt;
  }
  if (changed_++ == 0) {
    const auto note = [this](std::string_view text) { Note(text); };
    if (auto failure = undo_.Begin(market_.UndoName(UndoKind::Edit), UndoKind::Edit, market_.Size(),
                                   market_.File().Get(), note)) {
      failure->what += NothingWritten();
      return failure;
    }
  }
  return undo_.Append(change);
}

// Whether the next pass would stop with the amounts as edited, told as market-inspect
// tells it. The pass's own arithmetic decides: a record's amount is all that can make it
// stop there, since the bonus, added to a whole number of 32 bits, never fails, so the
// companion records play no part.
std::optional<Failure> Editor::NextPass(std::string& note) {
  const std::uint64_t reached = std::min<std::uint64_t>(market_.Records(), app::RecordCount);
  if (passAmounts_.empty()) {
    return std::nullopt;
  }
  for (std::uint64_t record = 0; record < reached; ++record) {
    Bytes amount{};
    if (const auto edited = passAmounts_.find(record); edited != passAmounts_.end()) {
      amount = edited->second;
    } else if (auto failure = market_.StoredAmount(record, amount)) {
      return failure;
    }
    try {
      static_cast<void>(app::NewAmount(Real6(amount), false, static_cast<std::uint16_t>(record)));
    } catch (const runtime::RunError& error) {
      const runtime::ErrorLine line = runtime::FormatErrorLine(error);
      note = "The next pass would stop at record " + std::to_string(record) + " with status " +
             std::to_string(error.Code()) + ", \"" +
             std::string(line.data(), line.size() - 2) +  // without its CR LF
             "\": " + std::string(runtime::Meaning(error.Code())) + ".\n";
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Writes a whole new file under a temporary name, syncs it and renames it over name, then
// syncs the directory: a reader finds the old file or the new one, never a mix of the two.
std::optional<Failure> Editor::WriteFileReplacing(
    const std::string& name, const std::function<std::optional<Failure>(OsHandle)>& fill) {
  const std::string temporary = name + std::string(TemporarySuffix);
  FileHandle file(platform_);
  const auto note = [this](std::string_view text) { Note(text); };
  if (auto failure = market::CreateTemporary(file, temporary, market_.File().Get(), note)) {
    return failure;
  }
  std::optional<Failure> failure = fill(file.Get());
  if (!failure) {
    if (const Status status = platform_.Sync(file.Get()); status != 0) {
      failure = Failure{status, "syncing " + temporary};
    }
  }
  if (const Status status = file.Close(); status != 0 && !failure) {
    failure = Failure{status, "closing " + temporary};
  }
  if (!failure) {
    if (const Status status = platform_.Rename(temporary, name); status != 0) {
      failure = Failure{status, "renaming " + temporary + " to " + name};
    }
  }
  if (failure) {
    static_cast<void>(platform_.Remove(temporary));
    return failure;
  }
  if (const Status status = platform_.SyncDirectory(name); status != 0) {
    return Failure{status, "syncing the directory of " + name};
  }
  return std::nullopt;
}

std::optional<Failure> Editor::WriteBackup() {
  const std::string name = market_.SideName(BackupSuffix);
  return WriteFileReplacing(name, [&](OsHandle handle) -> std::optional<Failure> {
    // The whole of "Market.Dat", its holes kept as holes where the file system allows.
    cli::Progress progress(platform_, "market-edit", "copying " + Printable(market_.Name()),
                           market_.Size(), cli::Progress::Count::None);
    if (const Status status = platform_.CopyData(market_.File().Get(), handle, market_.Size());
        status != 0) {
      return Failure{status,
                     "copying " + market_.Name() + " to " + name + std::string(TemporarySuffix)};
    }
    return std::nullopt;
  });
}

std::optional<Failure> Editor::Apply() {
  const std::string nothing = NothingWritten();
  if (request_.backup) {
    if (auto failure = WriteBackup()) {
      failure->what += nothing;
      return failure;
    }
  }
  if (auto failure = undo_.Seal()) {
    failure->what += nothing;
    return failure;
  }
  return market_.ApplyChange(UndoKind::Edit);
}

std::string Editor::NothingWritten() const {
  return market_.RolledBack()
             ? "; only the old amounts of the edit cut off were put back in " + market_.Name()
             : "; nothing was written to " + market_.Name();
}

int Editor::Fail(const Failure& failure) {
  output_.complain(cli::Describe(failure));
  return failure.status;
}

// --undo-pass: the old amounts of the last pass put back, all or nothing, through the
// same steps as any edit, and only while every record it wrote still holds what it wrote.
int Editor::UndoPass() {
  market::PassUndo last;
  if (auto failure = market_.LastPass(last)) {
    return Fail(*failure);
  }
  if (!last.possible) {
    return Fail(
        {ErrorCode::BadData, "the last pass cannot be undone: " + last.why + NothingWritten()});
  }
  std::string report;
  std::vector<Planned> back;
  for (const market::UndoEntry& entry : last.entries) {
    if (entry.old == entry.written) {
      continue;  // the pass left this amount as it was
    }
    char hex[runtime::HexBytesLength];
    report += "record " + std::to_string(entry.record) + ": " +
              runtime::ShortestDecimal(Real6(entry.written)) + " -> " +
              runtime::ShortestDecimal(Real6(entry.old)) + "  (" +
              std::string(hex, runtime::WriteHexBytes(Real6(entry.old), hex)) + ")\n";
    back.push_back({entry.record, entry.written, entry.old});
  }
  if (output_.report(report) != 0) {
    return Fail({ErrorCode::OutputError, "writing the report" + NothingWritten()});
  }
  if (request_.dryRun || back.empty()) {
    const std::string summary = request_.dryRun ? "--dry-run: " + std::to_string(back.size()) +
                                                      " would be put back; nothing was written.\n"
                                                : "The last pass changed no amount.\n";
    return output_.report(summary) == 0 ? 0 : Fail({ErrorCode::OutputError, "writing the report"});
  }
  for (const Planned& entry : back) {
    if (auto failure = Record(entry)) {
      return Fail(*failure);
    }
  }
  if (auto failure = Apply()) {
    return Fail(*failure);
  }
  // Should this mark be lost, a second undo finds every amount back, and refuses.
  if (auto failure = market_.MarkPassUndone()) {
    failure->what += " (the old amounts are back and on the disk)";
    return Fail(*failure);
  }
  return Finish(" put back as they were before the last pass.");
}

// The close after a change, and the summary.
int Editor::Finish(std::string_view done) {
  if (const Status status = market_.File().Close(); status != 0) {
    return Fail({status, "closing " + market_.Name()});
  }
  const std::string summary =
      Counted(changed_, "record", "records") + std::string(done) +
      (request_.backup ? " The previous file is " + Printable(market_.SideName(BackupSuffix)) + "."
                       : std::string()) +
      "\n";
  if (output_.report(summary) != 0) {
    return Fail({ErrorCode::OutputError, "writing the report (the edit is done and on the disk)"});
  }
  return 0;
}

int Editor::Run() {
  // A standard output that was closed is known before a byte of data is written; one that
  // is full or has no reader fails the report, which goes out before the data too.
  if (output_.report("") != 0) {
    return Fail(
        {ErrorCode::OutputError, "writing the report; nothing was written to " +
                                     market::PathIn(request_.directory, market::MarketFileName)});
  }
  const market::Use use = request_.dryRun ? market::Use::Read : market::Use::Write;
  if (auto failure = market_.Open(request_.directory, use)) {
    return Fail(*failure);
  }
  if (request_.undoPass) {
    return UndoPass();
  }
  const PlanIo io{
      [this](std::uint64_t record, Bytes& amount) { return market_.StoredAmount(record, amount); },
      [this](const Planned& change) { return Record(change); },
      [this](std::vector<Planned>& entries) { return LastPassEntries(entries); }};
  Planner planner(platform_, request_, output_, market_.Name(), market_.Records(), io);
  if (auto failure = Plan(planner)) {
    return Fail(*failure);
  }
  const std::uint64_t unchanged = planner.Unchanged();
  const std::string counts = std::to_string(unchanged) +
                             (unchanged == 1 ? " already holds its" : " already hold their") +
                             " amount";
  std::string next;
  if (auto failure = NextPass(next)) {
    return Fail(*failure);
  }
  if (planner.FinishReport() != 0 || output_.report(next) != 0) {
    return Fail({ErrorCode::OutputError, "writing the report" + NothingWritten()});
  }
  if (request_.dryRun || changed_ == 0) {
    const std::string summary =
        (request_.dryRun ? "--dry-run: " + std::to_string(changed_) + " would change, "
                         : std::string("No record changes: ")) +
        counts + "; nothing was written.\n";
    return output_.report(summary) == 0 ? 0 : Fail({ErrorCode::OutputError, "writing the report"});
  }
  if (auto failure = Apply()) {
    return Fail(*failure);
  }
  return Finish(" changed, " + counts + ".");
}

}  // namespace

int RunEdit(Platform& platform, const Request& request, const Output& output) {
  try {
    Editor editor(platform, request, output);
    return editor.Run();
  } catch (const std::bad_alloc&) {
    output.complain(
        "out of memory; nothing was written, or the old amounts stay recorded in "
        "the undo record for the next run");
    return ErrorCode::OutOfMemory;
  }
}

}  // namespace edit
