#include "edit/edit.h"

#include <algorithm>
#include <map>
#include <new>
#include <span>

#include "cli/command_line.h"
#include "cli/progress.h"
#include "edit/plan.h"
#include "market/data_file_at.h"
#include "market/file_names.h"
#include "market/history.h"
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
using market::ChangeKind;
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
        output_{[this, &output](std::string_view text) {
                  listed_ = listed_ || !text.empty();
                  return output.report(text);
                },
                output.complain},
        market_(platform, "market-edit"),
        undo_(platform),
        history_(!request.undoPass && request.importFile.empty() ? ChangeKind::Set
                 : request.undoPass                              ? ChangeKind::Undo
                                                                 : ChangeKind::Import) {}

  int Run();

 private:
  int UndoPass();
  int UndoEarlierPass();
  std::optional<Failure> EarlierPass(const market::HistoryReader& history,
                                     std::optional<market::ChangeFacts>& pass,
                                     std::vector<market::UndoEntry>& entries, std::string& why);
  int PutBack(const std::vector<market::UndoEntry>& entries, const std::string& passName);
  int Finish(std::string_view done);
  std::optional<Failure> Plan(Planner& planner);
  std::optional<Failure> LastPassEntries(std::vector<Planned>& entries);
  std::optional<Failure> HeldBefore(std::uint64_t record, const Bytes& amount,
                                    std::optional<std::string>& change);
  std::optional<Failure> ReadHeld();
  std::optional<Failure> PassInHistory(const std::vector<market::UndoEntry>& entries,
                                       std::uint64_t& sequence);
  std::optional<Failure> Record(const Planned& change);
  // What a failure after the commit leaves: the change done all the same.
  std::string Done() const {
    return request_.undoPass ? "the undo of the last pass is done and on the disk"
                             : "the edit is done and on the disk";
  }
  std::string BackupName() const { return market_.SideName(market::BackupSuffix); }
  // Where the backup is written before it takes the older one's place.
  std::string BackupTemporary() const { return BackupName() + std::string(TemporarySuffix); }
  std::optional<Failure> BackupStop() const;
  std::optional<Failure> DryRunStop() const;
  std::optional<Failure> WriteBackup();
  std::optional<Failure> PutBackupInPlace();
  // Removes the backup written for an edit that was not committed.
  void DropBackup();
  std::optional<Failure> Apply();
  std::optional<Failure> NextPass(std::string& note);
  // What the run wrote to "Market.Dat" before a failure: nothing, or a rollback only.
  std::string NothingWritten() const;
  void Note(std::string_view text) const { market_.Note(text); }
  int Fail(const Failure& failure);
  std::optional<Failure> OutputIsData(const std::string& sidePath);
  void SayWhetherDone(Status status);

  Platform& platform_;
  const Request& request_;
  // The report, through which the edit learns whether it listed anything.
  Output output_;
  bool listed_ = false;     // the report has listed changes, or said something
  bool committed_ = false;  // the change is done and on the disk
  market::MarketFile market_;
  market::UndoRecordWriter undo_;   // begun before the plan, except in a dry run
  market::ChangeRecorder history_;  // the change, for the history once it is committed
  std::uint64_t changed_ = 0;
  bool backupWritten_ = false;  // under its temporary name, until the edit is committed
  // The new amounts of the records a pass reaches, for telling whether it would stop.
  std::map<std::uint64_t, Bytes> passAmounts_;
  // What records held before the changes the history keeps, by record and newest first
  // for each, read at the first row that asks.
  struct Held {
    std::uint64_t record = 0;
    std::int64_t time = 0;  // of the change
    Bytes old{};
    ChangeKind kind = ChangeKind::Pass;
  };
  bool heldRead_ = false;
  std::vector<Held> held_;
};

// The amounts held before changes that the stale check looks through, at most: a few
// MiB, whatever the history holds; the newest changes come first.
constexpr std::size_t HeldEntries = std::size_t{1} << 18;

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

// The history's sequence number of the last pass, whose undo record holds entries: that of
// the newest pass not undone that changed the same records alike, or 0 when the history
// lacks it (its append failed, or the history was set aside).
std::optional<Failure> Editor::PassInHistory(const std::vector<market::UndoEntry>& entries,
                                             std::uint64_t& sequence) {
  sequence = 0;
  market::HistoryReader history(platform_);
  if (auto failure = history.Load(market_.SideName(market::HistorySuffix))) {
    return failure;
  }
  market::HistoryWalk walk(history);
  market::PassesLeft passes;
  std::optional<market::FoundChange> pass;
  if (auto failure = passes.Next(walk, pass)) {
    return failure;
  }
  std::vector<market::UndoEntry> kept;
  if (!pass) {
    return std::nullopt;
  }
  if (auto failure = walk.Entries(*pass, kept)) {
    return failure;
  }
  std::vector<market::UndoEntry> changed;
  for (const market::UndoEntry& entry : entries) {
    if (entry.old != entry.written) {
      changed.push_back(entry);
    }
  }
  const auto same = [](const market::UndoEntry& a, const market::UndoEntry& b) {
    return a.record == b.record && a.old == b.old && a.written == b.written;
  };
  if (std::equal(changed.begin(), changed.end(), kept.begin(), kept.end(), same)) {
    sequence = pass->facts.sequence;
  }
  return std::nullopt;
}

// One walk of the history, newest change first, until HeldEntries amounts are held.
std::optional<Failure> Editor::ReadHeld() {
  heldRead_ = true;
  market::HistoryReader history(platform_);
  if (auto failure = history.Load(market_.SideName(market::HistorySuffix))) {
    return failure;
  }
  market::HistoryWalk walk(history);
  std::vector<market::UndoEntry> entries;
  while (held_.size() < HeldEntries) {
    std::optional<market::FoundChange> change;
    if (auto failure = walk.Next(change)) {
      return failure;
    }
    if (!change) {
      break;
    }
    if (change->facts.summary) {
      continue;  // its records are not kept
    }
    if (auto failure = walk.Entries(*change, entries)) {
      return failure;
    }
    for (const market::UndoEntry& entry : entries) {
      if (held_.size() == HeldEntries) {
        break;
      }
      held_.push_back({entry.record, change->facts.time, entry.old, change->facts.kind});
    }
  }
  // By record, each record's newest change first as read.
  std::stable_sort(held_.begin(), held_.end(),
                   [](const Held& a, const Held& b) { return a.record < b.record; });
  return std::nullopt;
}

// The newest change the history keeps before which the record held the amount.
std::optional<Failure> Editor::HeldBefore(std::uint64_t record, const Bytes& amount,
                                          std::optional<std::string>& change) {
  change.reset();
  if (!heldRead_) {
    if (auto failure = ReadHeld()) {
      return failure;
    }
  }
  auto it = std::lower_bound(held_.begin(), held_.end(), record,
                             [](const Held& held, std::uint64_t r) { return held.record < r; });
  for (; it != held_.end() && it->record == record; ++it) {
    if (SameAmount(it->old, amount)) {
      market::ChangeFacts facts;
      facts.time = it->time;
      facts.kind = it->kind;
      change = market::ChangeName(facts);
      return std::nullopt;
    }
  }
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
  history_.Add(change);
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

// Writes the copy of the whole of "Market.Dat" under the backup's temporary name and
// syncs it; it takes the backup's place only once the edit is committed, so that an edit
// that fails leaves the older backup as it was.
std::optional<Failure> Editor::WriteBackup() {
  const std::string temporary = BackupTemporary();
  FileHandle file(platform_);
  const auto note = [this](std::string_view text) { Note(text); };
  if (auto failure = market::CreateTemporary(file, temporary, market_.File().Get(), note)) {
    return failure;
  }
  std::optional<Failure> failure;
  // The whole of "Market.Dat", its holes kept as holes where the file system allows.
  cli::Progress progress(platform_, "market-edit", "copying " + Printable(market_.Name()),
                         market_.Size(), cli::Progress::Count::None);
  if (const Status status = platform_.CopyData(market_.File().Get(), file.Get(), market_.Size());
      status != 0) {
    failure = Failure{status, "copying " + market_.Name() + " to " + temporary};
  }
  progress.Done();
  if (!failure) {
    if (const Status status = platform_.Sync(file.Get()); status != 0) {
      failure = Failure{status, "syncing " + temporary};
    }
  }
  if (const Status status = file.Close(); status != 0 && !failure) {
    failure = Failure{status, "closing " + temporary};
  }
  if (failure) {
    static_cast<void>(platform_.Remove(temporary));
    return failure;
  }
  backupWritten_ = true;
  return std::nullopt;
}

// The backup written before the edit takes the older one's place: a reader finds the old
// backup or the new one, never a mix of the two. The edit is done whatever this gives.
// The edit's finished record stays until then: should the run end before the rename, or
// the rename fail, the next writer finds it and puts the copy in place.
std::optional<Failure> Editor::PutBackupInPlace() {
  const std::string name = BackupName();
  const std::string temporary = BackupTemporary();
  backupWritten_ = false;
  if (const Status status = platform_.Rename(temporary, name); status != 0) {
    return Failure{status, "renaming " + temporary + " to " + name + " (" + Done() + "; " +
                               temporary +
                               " holds the file as it was before it, and the next run of "
                               "market-edit or market-update puts it in place of " +
                               name + ")"};
  }
  if (const Status status = platform_.SyncDirectory(name); status != 0) {
    return Failure{status, "syncing the directory of " + name + " (" + Done() + ")"};
  }
  market_.RemoveFinishedEdit();
  return std::nullopt;
}

void Editor::DropBackup() {
  if (backupWritten_) {
    backupWritten_ = false;
    static_cast<void>(platform_.Remove(BackupTemporary()));
  }
}

// Whether the backup can take the older one's place, known before anything is written.
std::optional<Failure> Editor::BackupStop() const {
  const std::string nothing = NothingWritten();
  if (const Status status = platform_.ReplaceAccess(BackupName()); status != 0) {
    if (platform_.IsDirectory(BackupName())) {
      return Failure{status,
                     Printable(BackupName()) + " is a folder, which the backup cannot replace" +
                         nothing + ". Move it away, or give --no-backup",
                     true};
    }
    return Failure{status, "replacing " + BackupName() + nothing};
  }
  return std::nullopt;
}

// Where the edit would stop on writing what the dry run only reads about: a temporary
// left by a run cut off that it may not remove (another user's, in a sticky folder), or a
// backup it may not replace, as the edit meets them.
std::optional<Failure> Editor::DryRunStop() const {
  if (auto failure = market::TemporaryStop(
          platform_, market_.UndoName(UndoKind::Edit) + std::string(TemporarySuffix))) {
    failure->what += NothingWritten();
    return failure;
  }
  if (!request_.backup) {
    return std::nullopt;
  }
  if (auto failure = BackupStop()) {
    return failure;
  }
  if (auto failure = market::TemporaryStop(platform_, BackupTemporary())) {
    failure->what += NothingWritten();
    return failure;
  }
  return std::nullopt;
}

std::optional<Failure> Editor::Apply() {
  const std::string nothing = NothingWritten();
  // The copy takes the backup's place only after the commit: whether it can is known now,
  // before anything is written (on Windows, a viewer may hold the old backup open; a
  // folder of that name takes no file's place).
  if (request_.backup) {
    if (auto failure = BackupStop()) {
      return failure;
    }
    if (auto failure = WriteBackup()) {
      failure->what += nothing;
      return failure;
    }
    market_.KeepEditRecordForBackup();
  }
  if (auto failure = undo_.Seal()) {
    DropBackup();
    failure->what += nothing;
    return failure;
  }
  if (auto failure = market_.ApplyChange(UndoKind::Edit)) {
    DropBackup();
    return failure;
  }
  committed_ = true;
  auto recorded = market_.RecordChange(history_, market_.File().Get());
  if (recorded) {
    recorded->what += " (" + Done() + ")";
  }
  auto placed = backupWritten_ ? PutBackupInPlace() : std::nullopt;
  return recorded ? recorded : placed;
}

std::string Editor::NothingWritten() const {
  const auto& rolledBack = market_.RolledBack();
  return rolledBack ? std::string("; only the old amounts of the ") +
                          (rolledBack->kind == UndoKind::Pass ? "pass" : "edit") +
                          " cut off were put back in " + market_.Name()
                    : "; nothing was written to " + market_.Name();
}

// A log that keeps only standard output tells from its last line whether the changes it
// lists were made.
void Editor::SayWhetherDone(Status status) {
  if (!listed_ || status == ErrorCode::OutputError) {
    return;
  }
  const std::string code = " (status " + std::to_string(status) + ").\n";
  static_cast<void>(output_.report(
      committed_ ? "Done: the changes listed above are made and on the disk, but a step after "
                   "them failed" +
                       code
                 : "Not done: none of the changes listed above was made" + code));
}

int Editor::Fail(const Failure& failure) {
  output_.complain(cli::Describe(failure));
  SayWhetherDone(failure.status);
  return failure.status;
}

// --undo-pass: the old amounts of the last pass put back, all or nothing, through the
// same steps as any edit, and only while every record it wrote still holds what it wrote.
int Editor::UndoPass() {
  market::PassUndo last;
  if (auto failure = market_.LastPass(last)) {
    return Fail(*failure);
  }
  if (!last.possible && last.undone) {
    return UndoEarlierPass();  // the history may hold the pass before it
  }
  if (!last.possible) {
    // The message says all there is, and the status alone follows it: a damaged record is
    // 104, as for every program that finds one; any other refusal is 65.
    const Status status = last.damaged ? ErrorCode::DamagedUndoRecord : ErrorCode::BadData;
    output_.complain(Printable("the last pass cannot be undone: " + last.why + NothingWritten()) +
                     " (status " + std::to_string(status) + ")");
    SayWhetherDone(status);
    return status;
  }
  std::uint64_t undid = 0;
  if (auto failure = PassInHistory(last.entries, undid)) {
    failure->what += NothingWritten();
    return Fail(*failure);
  }
  history_.SetUndid(undid);
  return PutBack(last.entries, "the last pass");
}

// The old amounts of entries put back, all or nothing, through the same steps as any
// edit; the pass's own undo record, when it is the last pass, marked undone.
int Editor::PutBack(const std::vector<market::UndoEntry>& entries, const std::string& passName) {
  std::string report;
  std::vector<Planned> back;
  for (const market::UndoEntry& entry : entries) {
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
  const bool last = passName == "the last pass";
  if (request_.dryRun || back.empty()) {
    const std::string summary =
        request_.dryRun ? "--dry-run: " + std::to_string(back.size()) + " would be put back" +
                              (last ? std::string() : " as they were before " + passName) +
                              "; nothing was written.\n"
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
  if (last) {
    if (auto failure = market_.MarkPassUndone()) {
      failure->what += " (" + Done() + ")";
      return Fail(*failure);
    }
  }
  return Finish(" put back as they were before " + passName + ".");
}

// The newest pass of the history not undone whose records do not all hold their old
// amounts already (an undo whose own entry was lost), with what it wrote; none, with why,
// when the history holds no such pass or the file has changed under it.
std::optional<Failure> Editor::EarlierPass(const market::HistoryReader& history,
                                           std::optional<market::ChangeFacts>& pass,
                                           std::vector<market::UndoEntry>& entries,
                                           std::string& why) {
  constexpr std::size_t NamedRecords = 20;
  pass.reset();
  market::HistoryWalk walk(history);
  market::PassesLeft passes;
  for (;;) {
    std::optional<market::FoundChange> found;
    if (auto failure = passes.Next(walk, found)) {
      return failure;
    }
    if (!found) {
      break;
    }
    const market::ChangeFacts* candidate = &found->facts;
    if (auto failure = walk.Entries(*found, entries)) {
      return failure;
    }
    if (candidate->fileLength != market_.Size()) {
      pass = *candidate;
      why = Printable(market_.Name()) + " has another length than when " +
            market::ChangeName(*candidate) +
            " ran (records were added or removed since); set the amounts wanted with "
            "market-edit --set";
      return std::nullopt;
    }
    std::vector<std::uint64_t> changed;
    std::uint64_t changedCount = 0;
    bool allBack = true;
    for (const market::UndoEntry& entry : entries) {
      Bytes stored{};
      if (entry.record >= market_.Records()) {
        allBack = false;
        ++changedCount;
        continue;
      }
      if (auto failure = market_.StoredAmount(entry.record, stored)) {
        return failure;
      }
      allBack = allBack && stored == entry.old;
      if (stored != entry.written && ++changedCount <= NamedRecords) {
        changed.push_back(entry.record);
      }
    }
    if (allBack) {
      continue;  // undone already, though the history lost the undo's entry
    }
    pass = *candidate;
    if (changedCount > 0) {
      std::string named;
      for (const std::uint64_t record : changed) {
        named += (named.empty() ? "" : ", ") + std::to_string(record);
      }
      if (changedCount > changed.size()) {
        named += " and " + std::to_string(changedCount - changed.size()) + " more";
      }
      why = Counted(changedCount, "record", "records") + " changed since " +
            market::ChangeName(*candidate) + ": " + named +
            "; set the amounts wanted with market-edit --set instead";
    }
    return std::nullopt;
  }
  const std::string& stop = passes.Stop();
  why = "the last pass was undone already, and the history beside " + Printable(market_.Name()) +
        " holds no earlier one to undo" + (stop.empty() ? std::string() : " (" + stop + ")");
  if (history.Damaged()) {
    why += " (damage set aside the older part of it: see market-inspect --history)";
  }
  return std::nullopt;
}

// --undo-pass after the last pass was undone: the pass before it that the history holds,
// only while every record it changed still holds what it wrote.
int Editor::UndoEarlierPass() {
  market::HistoryReader history(platform_);
  if (auto failure = history.Load(market_.SideName(market::HistorySuffix))) {
    failure->what += NothingWritten();
    return Fail(*failure);
  }
  std::optional<market::ChangeFacts> pass;
  std::vector<market::UndoEntry> entries;
  std::string why;
  if (auto failure = EarlierPass(history, pass, entries, why)) {
    failure->what += NothingWritten();
    return Fail(*failure);
  }
  if (!why.empty()) {
    const std::string what = pass ? market::ChangeName(*pass) + " cannot be undone"
                                  : std::string("no pass is left to undo");
    output_.complain(Printable(what + ": " + why + NothingWritten()) + " (status " +
                     std::to_string(ErrorCode::BadData) + ")");
    SayWhetherDone(ErrorCode::BadData);
    return ErrorCode::BadData;
  }
  history_.SetUndid(pass->sequence);
  return PutBack(entries, market::ChangeName(*pass));
}

// The close after a change, and the summary.
int Editor::Finish(std::string_view done) {
  if (const Status status = market_.File().Close(); status != 0) {
    return Fail({status, "closing " + market_.Name() + " (" + Done() + ")"});
  }
  const std::string summary =
      Counted(changed_, "record", "records") + std::string(done) +
      (request_.backup ? " The previous file is " + Printable(BackupName()) + "." : std::string()) +
      "\n";
  if (output_.report(summary) != 0) {
    return Fail({ErrorCode::OutputError, "writing the report (" + Done() + ")"});
  }
  return 0;
}

// A shell may have opened a data file or a side record as standard output
// ("market-edit --set 5=1 >> Market.Dat"): the report would be written into it.
std::optional<Failure> Editor::OutputIsData(const std::string& sidePath) {
  if (const auto data = market::DataFileIsOutput(platform_, request_.directory, sidePath)) {
    return Failure{ErrorCode::OutputError,
                   "standard output is " + Printable(*data) +
                       ", one of the data files or the records kept beside them, which no "
                       "output goes into; nothing was written: send the output elsewhere",
                   true};
  }
  return std::nullopt;
}

int Editor::Run() {
  // A standard output that was closed is known before a byte of data is written; one that
  // is full or has no reader fails the report, which goes out before the data too.
  if (output_.report("") != 0) {
    return Fail(
        {ErrorCode::OutputError, "writing the report; nothing was written to " +
                                     market::PathIn(request_.directory, market::MarketFileName)});
  }
  // By the names in the directory before the open, which may roll back a change cut off;
  // beside where "Market.Dat" really is after it.
  if (auto failure = OutputIsData("")) {
    return Fail(*failure);
  }
  const market::Use use = request_.dryRun ? market::Use::Read : market::Use::Write;
  if (auto failure = market_.Open(request_.directory, use)) {
    return Fail(*failure);
  }
  if (auto failure = OutputIsData(market_.SideName(""))) {
    return Fail(*failure);
  }
  // The only copy of the file from before the last edit, which a new undo record would
  // leave without the record that says it is one.
  if (const std::optional<Failure>& kept = market_.KeptBackup()) {
    return Fail(*kept);
  }
  // A dry run reads; where the edit itself would stop on opening, it says so and stops.
  if (const std::optional<Failure>& stop = market_.WriterStop(); stop && request_.dryRun) {
    return Fail(*stop);
  }
  if (request_.undoPass) {
    return UndoPass();
  }
  const PlanIo io{
      [this](std::uint64_t record, Bytes& amount) { return market_.StoredAmount(record, amount); },
      [this](std::uint64_t first, std::span<Bytes> amounts) {
        return market_.StoredAmounts(first, amounts);
      },
      [this](const Planned& change) { return Record(change); },
      [this](std::vector<Planned>& entries) { return LastPassEntries(entries); },
      [this](std::uint64_t record, const Bytes& amount, std::optional<std::string>& change) {
        return HeldBefore(record, amount, change);
      }};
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
  if (request_.dryRun && changed_ != 0) {
    if (auto failure = DryRunStop()) {
      return Fail(*failure);
    }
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
