#include "market/market_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "market/file_names.h"
#include "market/records.h"
#include "market/records_seen.h"
#include "runtime/failure.h"

namespace market {
namespace {

using runtime::Access;
using runtime::Counted;
using runtime::ErrorCode;

// Records read at a time: a few hundred KiB of buffer, whatever the size of the file.
constexpr std::size_t ChunkRecords = 16384;
// Amounts within a chunk's reach that are written in one transfer rather than one by one.
constexpr std::size_t MinBatch = 8;

// The records an edit writes: those whole within the first 4 GiB, which is all that a seek
// of the platform reaches. A record named beyond them was written by no edit.
constexpr std::uint64_t EditReach = (std::uint64_t{1} << 32) / MarketRecord::Size;

// Where a record starts, in 64 bits; a seek there past the platform's reach is refused
// rather than wrapped onto a record near the start of the file.
Status SeekRecord(runtime::Platform& platform, runtime::OsHandle handle, std::uint64_t record) {
  const std::uint64_t offset = record * MarketRecord::Size;
  if (record >= EditReach || offset > UINT32_MAX) {
    return ErrorCode::SeekOutOfRange;
  }
  return platform.Seek(handle, static_cast<std::uint32_t>(offset));
}

std::string Describe(const CutOff& change) {
  return change.kind == UndoKind::Pass
             ? "a pass over " + Counted(change.records, "record", "records")
             : "an edit of " + Counted(change.records, "record", "records");
}

}  // namespace

MarketFile::MarketFile(runtime::Platform& platform, std::string_view program)
    : platform_(platform), program_(program), file_(platform) {}

MarketFile::~MarketFile() = default;

std::string MarketFile::SideName(std::string_view suffix) const {
  return sidePath_ + std::string(suffix);
}

std::string MarketFile::UndoName(UndoKind kind) const {
  const std::string& found = undoNames_[static_cast<std::size_t>(kind == UndoKind::Pass)];
  return !found.empty() ? found : SideName(kind == UndoKind::Pass ? PassUndoSuffix : UndoSuffix);
}

std::optional<Failure> MarketFile::RecordChange(const ChangeRecorder& change,
                                                runtime::OsHandle like) {
  if (change.Facts().records == 0) {
    return std::nullopt;
  }
  const auto note = [this](std::string_view text) { Note(text); };
  auto failure = AppendChange(platform_, SideName(HistorySuffix), change, size_, like, note);
  if (failure) {
    failure->what += "; the history beside " + Printable(name_) +
                     " does not hold the change, so an undo of an earlier pass and the import's "
                     "check for stale rows do not know of it";
  }
  return failure;
}

void MarketFile::Note(std::string_view text) const {
  try {
    const std::string line = program_ + ": " + std::string(text) + "\n";
    platform_.WriteNote(line);
  } catch (...) {  // a note that cannot be built is not worth failing for
  }
}

std::string MarketFile::RestoreAdvice(const std::string& undoName) const {
  const std::string backup = SideName(BackupSuffix);
  return "; nothing was written. Restore " + Printable(name_) + " from " + Printable(backup) +
         " if it was kept (or from " + Printable(backup + std::string(TemporarySuffix)) +
         ", the copy that an edit cut off made, if it is there), then remove " +
         Printable(undoName);
}

std::optional<Failure> MarketFile::Open(const std::string& directory, Use use) {
  use_ = use;
  if (auto failure = OpenAndLock(directory, use)) {
    return failure;
  }
  failedAt_ = OpenStep::Recover;
  for (const UndoKind kind : {UndoKind::Edit, UndoKind::Pass}) {
    if (auto failure = LookForUndoRecord(kind, use)) {
      return failure;
    }
  }
  if (use == Use::Write) {
    ClearTemporaries();
  }
  return std::nullopt;
}

std::optional<Failure> MarketFile::OpenAndLock(const std::string& directory, Use use) {
  const std::string asked = PathIn(directory, MarketFileName);
  failedAt_ = OpenStep::Open;
  const Access access = use == Use::Write ? Access::ReadWrite : Access::ReadOnly;
  if (const Status status = file_.Open(asked, access, name_); status != 0) {
    name_ = asked;
    // A folder in the file's place needs moving, not a right to write.
    if (status == ErrorCode::AccessDenied && platform_.IsDirectory(asked)) {
      return Failure{status,
                     "opening " + Printable(asked) +
                         ": it is a folder; move it away and put the file there, then run again",
                     true};
    }
    return Failure{status, "opening " + Printable(asked)};
  }
  // Taken before the first read that a write depends on, so that runs never interleave.
  failedAt_ = OpenStep::Lock;
  const auto mode = use == Use::Write ? runtime::LockMode::Exclusive : runtime::LockMode::Shared;
  if (const Status status = platform_.Lock(file_.Get(), mode, LockWait); status != 0) {
    return Failure{status, "locking " + Printable(name_)};
  }
  failedAt_ = OpenStep::Size;
  runtime::FileFacts facts;
  if (const Status status = platform_.Locate(file_.Get(), name_, facts); status != 0) {
    return LocateFailure(status, name_);
  }
  size_ = facts.size;
  records_ = size_ / MarketRecord::Size;
  sidePath_ = std::move(facts.path);
  if (facts.mountRoot) {
    return OtherNames(Printable(name_) +
                          " is a file mounted over this name from another place (a bind "
                          "mount), so it has another path",
                      "Run in the folder of the file that is mounted here, or unmount it and "
                      "run again",
                      use);
  }
  if (facts.links > 1) {
    return OtherNames(Printable(name_) + " has " + std::to_string(facts.links - 1) +
                          (facts.links == 2 ? " other name" : " other names") + " (hard links)",
                      "Make it a file of its own (copy it to a new name, then rename the copy "
                      "over it) and run again",
                      use);
  }
  return std::nullopt;
}

// A path too long and a file replaced say what to do themselves; any other status is the
// table's, with what was being done.
Failure MarketFile::LocateFailure(Status status, const std::string& name) {
  if (status == ErrorCode::PathNotFound) {
    return {status,
            "finding the folder of " + Printable(name) +
                ": its path, with the links in it followed, is longer than the system takes, "
                "so its undo records cannot be looked for; reach it by a shorter path, from "
                "the folder that holds the file itself",
            true};
  }
  if (status == ErrorCode::GeneralFailure) {
    return {status,
            Printable(name) +
                " was replaced by another file while it was being opened; nothing was "
                "written. Run again once nothing moves files over it",
            true};
  }
  return {status, "reading the length and the place of " + Printable(name)};
}

// The undo records stand beside one name of the file; a run through a name in another
// folder would miss them and write over what they keep, or roll back what it did not
// write. No place beside every name exists, so writers refuse before they write, and
// readers say it.
std::optional<Failure> MarketFile::OtherNames(const std::string& names, std::string_view remedy,
                                              Use use) {
  Failure refusal{ErrorCode::OtherNames,
                  names + ", beside which another run could miss its undo records; nothing " +
                      "was written. " + std::string(remedy)};
  if (use == Use::Read) {
    Note(names + ": the undo records are looked for beside " + Printable(sidePath_) +
         " only. Never run market-update or market-edit on it through another name");
    // A writer refuses before anything else it would check, so a prediction says so.
    writerStop_ = std::move(refusal);
    return std::nullopt;
  }
  failedAt_ = OpenStep::Recover;
  return refusal;
}

// An undo record with other names, or reached through a link, may be another file's: a
// backup's snapshot that links the record of the folder it copied. Its rollback would
// write into this file what belongs to the other, and its mark would tell the other that
// its change was put back. Writers refuse it before they write; readers say it.
std::optional<Failure> MarketFile::SideRecordLinks(UndoRecordReader& record, Use use) {
  runtime::FileFacts facts;
  if (const Status status = platform_.Locate(record.File().Get(), record.Name(), facts);
      status != 0) {
    return LocateFailure(status, record.Name());
  }
  std::string how;
  if (facts.link) {
    how = "is a symbolic link";
  } else if (facts.mountRoot) {
    how = "is a file mounted over this name from another place (a bind mount)";
  } else if (facts.links > 1) {
    how = "has " + std::to_string(facts.links - 1) +
          (facts.links == 2 ? " other name" : " other names") + " (hard links)";
  } else {
    return std::nullopt;
  }
  const std::string what = "the undo record " + Printable(record.Name()) + " " + how +
                           ", so it may be the record of another copy of " + Printable(name_);
  Failure refusal{ErrorCode::OtherNames,
                  what +
                      "; nothing was written. Make it a file of its own (copy it to a new "
                      "name, then rename the copy over it) and run again"};
  if (use == Use::Read) {
    Note(what + ": market-update and market-edit refuse it");
    if (!writerStop_) {
      writerStop_ = std::move(refusal);
    }
    return std::nullopt;
  }
  return refusal;
}

// The file open is still the one its name holds: a file moved over the name since the
// open would leave this run writing into the file that was replaced, with the rollback or
// the change meant for the file its undo records stand beside.
std::optional<Failure> MarketFile::CheckStillNamed() {
  runtime::FileFacts facts;
  if (const Status status = platform_.Locate(file_.Get(), name_, facts); status != 0) {
    if (status != ErrorCode::GeneralFailure) {
      return LocateFailure(status, name_);
    }
    return Failure{status,
                   Printable(name_) +
                       " was replaced by another file while this run had it open; nothing "
                       "was written. Run again once nothing moves files over it",
                   true};
  }
  return std::nullopt;
}

std::optional<Failure> MarketFile::LookForUndoRecord(UndoKind kind, Use use) {
  UndoRecordReader record(platform_);
  const Status opened =
      record.Open(UndoName(kind), use == Use::Write ? Access::ReadWrite : Access::ReadOnly);
  if (opened == ErrorCode::FileNotFound) {
    return std::nullopt;
  }
  if (opened == 0) {
    // Found under another letter case, perhaps: that name is the record's from now on, for
    // its rollback, its mark, its removal and its replacement, so that no second one is
    // ever made beside it.
    undoNames_[static_cast<std::size_t>(kind == UndoKind::Pass)] = record.Name();
  }
  const std::string undoName = UndoName(kind);
  if (use == Use::Read && !writerStop_) {
    // The writer's own open, which a record that reads well may still refuse.
    if (const Status writable = platform_.WriteAccess(undoName); writable != 0) {
      writerStop_ = Failure{writable, "opening " + Printable(undoName)};
    }
  }
  if (opened != 0) {
    return Failure{opened, "opening " + Printable(undoName)};
  }
  if (auto failure = SideRecordLinks(record, use)) {
    return failure;
  }
  UndoCheck check;
  if (auto failure = record.Check(check)) {
    return failure;
  }
  const UndoHeader& header = check.header;
  // The layout before has states one bit apart: its state is believed only once the file
  // bears it out, below.
  const bool previous = record.Version() == UndoVersion::Second;
  if (check.header.state != UndoState::Applying && check.damage != NotAnUndoRecord && !previous) {
    // Done with: nothing to put back, whatever the file has become since. A finished
    // edit's record whose removal was lost (or that waits for its backup) goes now; a
    // pass's stays for an undo of the pass on request, which checks it then.
    return kind == UndoKind::Edit ? RetireFinishedEdit(record, check.header, use) : std::nullopt;
  }
  if (check.damage.empty() && header.kind != kind) {
    check.damage = "it holds a change of another program";
  }
  if (check.damage.empty() && header.fileLength != size_) {
    check.damage = "it belongs to a file of " + std::to_string(header.fileLength) +
                   " bytes, not to this one of " + std::to_string(size_);
  }
  if (!check.damage.empty()) {
    return Failure{ErrorCode::DamagedUndoRecord, "the undo record " + Printable(undoName) +
                                                     " is damaged: " + check.damage +
                                                     RestoreAdvice(undoName)};
  }
  Borne borne;
  if (auto failure = CheckEntries(record, header, borne)) {
    return failure;
  }
  if (previous) {
    if (const std::optional<UndoState> state = BorneOut(header.state, borne)) {
      return KeepPrevious(record, header, *state, use);
    }
    if (header.state != UndoState::Applying) {
      Note(Printable(record.Name()) + " says its change " + Said(header.state) +
           ", but the records it names do not all hold what that leaves: the change is "
           "taken as cut off");
    }
  }
  if (use == Use::Write) {
    if (auto failure = CheckStillNamed()) {
      return failure;
    }
  }
  return use == Use::Write ? RollBack(record, header) : PrepareView(std::move(record), header);
}

// The state of a record of the layout before that the file bears out: finished while
// every record it names holds its new amount (a change said cut off included, finished
// either way), put back or undone while every one holds its old, ended early while those
// that hold their new amounts come first. None: the change is taken as cut off.
std::optional<UndoState> MarketFile::BorneOut(UndoState state, const Borne& borne) {
  switch (state) {
    case UndoState::Applying:
    case UndoState::Finished:
      return borne.allWritten ? std::optional(UndoState::Finished) : std::nullopt;
    case UndoState::RolledBack:
    case UndoState::Undone:
      return borne.allOld ? std::optional(state) : std::nullopt;
    case UndoState::EndedEarly:
      return borne.prefix ? std::optional(state) : std::nullopt;
  }
  return std::nullopt;
}

std::string MarketFile::Said(UndoState state) {
  switch (state) {
    case UndoState::Finished:
      return "is finished";
    case UndoState::RolledBack:
      return "was put back";
    case UndoState::EndedEarly:
      return "stopped part-way";
    case UndoState::Undone:
      return "was undone";
    case UndoState::Applying:
      break;
  }
  return "was cut off";
}

// A record of the layout before whose state the file bears out. A writer removes an
// edit's, as any edit's record done with, and writes a pass's again in the current layout
// with that state: later edits of the records it names would no longer agree with it, and
// the states of the current layout need no such check.
std::optional<Failure> MarketFile::KeepPrevious(UndoRecordReader& record, const UndoHeader& header,
                                                UndoState state, Use use) {
  if (use == Use::Read) {
    return std::nullopt;
  }
  if (header.kind == UndoKind::Pass) {
    if (auto failure = RewriteInCurrentLayout(record, header, state)) {
      return failure;
    }
  } else if (header.state == UndoState::Applying) {
    if (auto failure = Retire(record, UndoState::Finished)) {
      return failure;
    }
  } else {
    RemoveRecord(record);
  }
  if (header.state == UndoState::Applying) {
    Note(Printable(record.Name()) + " said its change was cut off, but every record it " +
         "names holds its new amount: the change is kept as finished");
  }
  return std::nullopt;
}

std::optional<Failure> MarketFile::RewriteInCurrentLayout(UndoRecordReader& record,
                                                          const UndoHeader& header,
                                                          UndoState state) {
  UndoRecordWriter writer(platform_);
  const auto note = [this](std::string_view text) { Note(text); };
  if (auto failure =
          writer.Begin(record.Name(), header.kind, header.fileLength, file_.Get(), note)) {
    return failure;
  }
  if (const Status status = record.Rewind(); status != 0) {
    return Failure{status, "reading " + Printable(record.Name())};
  }
  UndoEntry entry;
  while (record.Next(entry)) {
    if (auto failure = writer.Append(entry)) {
      return failure;
    }
  }
  if (record.Failed() != 0) {
    return Failure{record.Failed(), "reading " + Printable(record.Name())};
  }
  static_cast<void>(record.File().Close());  // an open file cannot be replaced on Windows
  return writer.Seal(state);
}

std::optional<std::string> MarketFile::EntryDamage(UndoKind kind, std::uint64_t index,
                                                   const UndoEntry& entry, bool ascending,
                                                   std::uint64_t previous,
                                                   RecordsSeen& seen) const {
  if (kind == UndoKind::Pass) {
    return PassEntryDamage(index, entry);
  }
  const std::string named = "it names record " + std::to_string(entry.record);
  if (entry.record >= records_) {
    return named + ", past the end of " + Printable(name_);
  }
  if (entry.record >= EditReach) {
    return named + ", beyond the first 4 GiB, where no edit writes";
  }
  const bool again =
      ascending ? index > 0 && entry.record <= previous : seen.TestAndSet(entry.record);
  if (again) {
    return named + (ascending ? " out of its order" : " twice");
  }
  return std::nullopt;
}

std::optional<std::string> MarketFile::PassEntryDamage(std::uint64_t index,
                                                       const UndoEntry& entry) {
  if (entry.record != index || index >= PassRecords) {
    return "it names record " + std::to_string(entry.record) + " as its entry " +
           std::to_string(index) + ", where a pass writes record " + std::to_string(index) +
           " of the first " + std::to_string(PassRecords);
  }
  return std::nullopt;
}

std::optional<Failure> MarketFile::CheckEntries(UndoRecordReader& record, const UndoHeader& header,
                                                Borne& borne) {
  const auto damaged = [&](const std::string& why) {
    return Failure{ErrorCode::DamagedUndoRecord, "the undo record " + Printable(record.Name()) +
                                                     " is damaged: " + why +
                                                     RestoreAdvice(record.Name())};
  };
  if (header.count > (header.kind == UndoKind::Pass ? PassRecords : records_)) {
    return damaged("it names " + std::to_string(header.count) + " records, more than " +
                   (header.kind == UndoKind::Pass ? "a pass writes" : Printable(name_) + " holds"));
  }
  if (const Status status = record.Rewind(); status != 0) {
    return Failure{status, "reading " + Printable(record.Name())};
  }
  borne = Borne{};
  bool oldSeen = false;  // a record that holds its old amount, which differs from its new
  RecordsSeen seen;
  UndoEntry entry;
  std::uint64_t previous = 0;
  for (std::uint64_t index = 0; record.Next(entry); ++index) {
    if (auto why = EntryDamage(header.kind, index, entry, header.ascending, previous, seen)) {
      return damaged(*why);
    }
    previous = entry.record;
    Amount stored{};
    if (auto failure = StoredAmount(entry.record, stored)) {
      return failure;
    }
    const Holds holds = Compare(stored, entry);
    if (holds == Holds::Neither) {
      return Failure{ErrorCode::DamagedUndoRecord,
                     "record " + std::to_string(entry.record) + " of " + Printable(name_) +
                         " holds neither its old nor its new amount, as " +
                         Printable(record.Name()) + " gives them" + RestoreAdvice(record.Name())};
    }
    const bool changes = entry.old != entry.written;
    borne.allWritten = borne.allWritten && stored == entry.written;
    borne.allOld = borne.allOld && stored == entry.old;
    borne.prefix =
        borne.prefix && holds != Holds::Torn && !(changes && holds == Holds::Written && oldSeen);
    oldSeen = oldSeen || (changes && holds == Holds::Old);
  }
  if (record.Failed() != 0) {
    return Failure{record.Failed(), "reading " + Printable(record.Name())};
  }
  return std::nullopt;
}

std::optional<Failure> MarketFile::WriteAmounts(UndoRecordReader& record, Side side) {
  if (const Status status = record.Rewind(); status != 0) {
    return Failure{status, "reading " + Printable(record.Name())};
  }
  // Entries in ascending order within a chunk's reach are written together.
  std::vector<UndoEntry> batch;
  UndoEntry entry;
  while (record.Next(entry)) {
    if (!batch.empty() && (entry.record <= batch.back().record ||
                           entry.record >= batch.front().record + ChunkRecords)) {
      if (auto failure = WriteBatch(batch, side)) {
        return failure;
      }
      batch.clear();
    }
    batch.push_back(entry);
  }
  if (record.Failed() != 0) {
    return Failure{record.Failed(), "reading " + Printable(record.Name())};
  }
  return batch.empty() ? std::nullopt : WriteBatch(batch, side);
}

// A few amounts are written one by one. More, in ascending order within a chunk, in one
// transfer of the records from the first to the last: read, their amounts put in, written
// back. Their other bytes, and the records between, go back as they were read under the
// exclusive lock, so only the amounts change; a transfer cut short leaves each amount old,
// new or torn, as a write of one amount would.
std::optional<Failure> MarketFile::WriteBatch(const std::vector<UndoEntry>& batch, Side side) {
  const auto amount = [&](const UndoEntry& entry) -> const Amount& {
    return side == Side::Old ? entry.old : entry.written;
  };
  if (batch.size() < MinBatch) {
    for (const UndoEntry& entry : batch) {
      if (auto failure = WriteAmount(entry.record, amount(entry))) {
        return failure;
      }
    }
    return std::nullopt;
  }
  const std::uint64_t first = batch.front().record;
  const std::uint64_t last = batch.back().record;
  const std::string what = "writing records " + std::to_string(first) + " to " +
                           std::to_string(last) + " of " + Printable(name_);
  chunkRecords_ = 0;  // what the chunk holds of them is no longer known
  batch_.resize(static_cast<std::size_t>(last - first + 1) * MarketRecord::Size);
  std::size_t got = 0;
  Status status = SeekRecord(platform_, file_.Get(), first);
  if (status == 0) {
    status = runtime::ReadFully(platform_, file_.Get(), batch_, got);
  }
  if (status == 0 && got != batch_.size()) {
    status = ErrorCode::ShortRead;
  }
  if (status == 0) {
    for (const UndoEntry& entry : batch) {
      const std::size_t at =
          (entry.record - first) * MarketRecord::Size + MarketRecord::AmountOffset;
      std::memcpy(batch_.data() + at, amount(entry).data(), amount(entry).size());
    }
    status = SeekRecord(platform_, file_.Get(), first);
  }
  if (status == 0) {
    status = runtime::WriteFully(platform_, file_.Get(), batch_);
  }
  if (status != 0) {
    return Failure{status, what};
  }
  return std::nullopt;
}

std::optional<Failure> MarketFile::RollBack(UndoRecordReader& record, const UndoHeader& header) {
  if (auto failure = WriteAmounts(record, Side::Old)) {
    return failure;
  }
  if (const Status status = platform_.Sync(file_.Get()); status != 0) {
    return Failure{status, "syncing " + Printable(name_)};
  }
  if (auto failure = Retire(record, UndoState::RolledBack)) {
    return failure;
  }
  const CutOff change{header.kind, header.count};
  rolledBack_ = change;
  Note(Describe(change) + " was cut off; its old amounts are back in " + Printable(name_));
  return std::nullopt;
}

// Marks a record done with, in one synced write, then removes it: a removal that never
// reaches the disk leaves a record that says it is done with.
std::optional<Failure> MarketFile::Retire(UndoRecordReader& record, UndoState state) {
  if (auto failure = record.Mark(state)) {
    return failure;
  }
  RemoveRecord(record);
  return std::nullopt;
}

void MarketFile::RemoveRecord(UndoRecordReader& record) {
  static_cast<void>(record.File().Close());
  const Status removed = platform_.Remove(record.Name());
  if (removed == 0) {
    static_cast<void>(platform_.SyncDirectory(record.Name()));
  } else {
    Note("could not remove " + Printable(record.Name()) + " (" + std::to_string(removed) + " " +
         std::string(runtime::Meaning(removed)) + "); it is marked done with, and harmless");
  }
}

std::optional<Failure> MarketFile::PrepareView(UndoRecordReader&& record,
                                               const UndoHeader& header) {
  cutOff_ = CutOff{header.kind, header.count};
  viewAscending_ = header.ascending;
  if (const Status status = record.Rewind(); status != 0) {
    return Failure{status, "reading " + Printable(record.Name())};
  }
  if (!viewAscending_) {
    // Entries in no order are looked up by record; only the command line writes them so.
    UndoEntry entry;
    while (record.Next(entry)) {
      viewOld_[entry.record] = entry.old;
    }
    if (record.Failed() != 0) {
      return Failure{record.Failed(), "reading " + Printable(record.Name())};
    }
  } else {
    view_.emplace(std::move(record));
  }
  chunkRecords_ = 0;  // the chunk read while checking holds the amounts before the rollback
  Note(Describe(*cutOff_) + " was cut off: shown as the next market-update or market-edit " +
       "will leave " + Printable(name_) + ", with the old amounts back");
  return std::nullopt;
}

std::optional<Failure> MarketFile::ShowRolledBack(std::uint64_t firstRecord,
                                                  std::span<std::uint8_t> records) {
  if (!cutOff_) {
    return std::nullopt;
  }
  const std::uint64_t end = firstRecord + records.size() / MarketRecord::Size;
  const auto put = [&](std::uint64_t record, const Amount& old) {
    std::copy(
        old.begin(), old.end(),
        records.begin() + static_cast<std::ptrdiff_t>((record - firstRecord) * MarketRecord::Size));
  };
  if (!viewAscending_) {
    for (auto at = viewOld_.lower_bound(firstRecord); at != viewOld_.end() && at->first < end;
         ++at) {
      put(at->first, at->second);
    }
    return std::nullopt;
  }
  if (firstRecord < viewPassed_) {
    if (const Status status = view_->Rewind(); status != 0) {
      return Failure{status, "reading " + Printable(view_->Name())};
    }
    viewNext_.reset();
  }
  viewPassed_ = end;
  for (;;) {
    if (!viewNext_) {
      UndoEntry entry;
      if (!view_->Next(entry)) {
        break;
      }
      viewNext_ = entry;
    }
    if (viewNext_->record >= end) {
      break;
    }
    if (viewNext_->record >= firstRecord) {
      put(viewNext_->record, viewNext_->old);
    }
    viewNext_.reset();
  }
  if (view_->Failed() != 0) {
    return Failure{view_->Failed(), "reading " + Printable(view_->Name())};
  }
  return std::nullopt;
}

std::optional<Failure> MarketFile::ReadChunk(std::uint64_t record) {
  chunk_.resize(ChunkRecords * MarketRecord::Size);
  chunkRecords_ = 0;
  if (const Status status = SeekRecord(platform_, file_.Get(), record); status != 0) {
    return Failure{status, "seeking in " + Printable(name_)};
  }
  std::size_t got = 0;
  if (const Status status = runtime::ReadFully(platform_, file_.Get(), chunk_, got); status != 0) {
    return Failure{status, "reading " + Printable(name_)};
  }
  const std::uint64_t whole = got / MarketRecord::Size;
  if (whole == 0) {
    return Failure{ErrorCode::ShortRead, "reading " + Printable(name_)};
  }
  chunk_.resize(static_cast<std::size_t>(whole) * MarketRecord::Size);
  if (auto failure = ShowRolledBack(record, chunk_)) {
    return failure;
  }
  chunkStart_ = record;
  chunkRecords_ = whole;
  return std::nullopt;
}

std::optional<Failure> MarketFile::StoredAmount(std::uint64_t record, Amount& amount) {
  if (record < chunkStart_ || record >= chunkStart_ + chunkRecords_) {
    if (auto failure = ReadChunk(record)) {
      return failure;
    }
  }
  std::memcpy(amount.data(), chunk_.data() + (record - chunkStart_) * MarketRecord::Size,
              amount.size());
  return std::nullopt;
}

std::optional<Failure> MarketFile::StoredAmounts(std::uint64_t first, std::span<Amount> amounts) {
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    if (auto failure = StoredAmount(first + i, amounts[i])) {
      return failure;
    }
  }
  return std::nullopt;
}

std::optional<Failure> MarketFile::WriteAmount(std::uint64_t record, const Amount& amount) {
  Status status = SeekRecord(platform_, file_.Get(), record);
  if (status == 0) {
    status = runtime::WriteFully(platform_, file_.Get(), amount);
  }
  if (record >= chunkStart_ && record < chunkStart_ + chunkRecords_) {
    chunkRecords_ = 0;  // what the chunk holds of it is no longer known
  }
  if (status != 0) {
    return Failure{status, "writing record " + std::to_string(record) + " of " + Printable(name_)};
  }
  return std::nullopt;
}

std::optional<Failure> MarketFile::LastPass(PassUndo& undo) {
  auto failure = LastPassRecord(undo);
  if (!failure && undo.undone) {
    // The history may hold the pass before it, which the next undo puts back.
    HistoryReader history(platform_);
    std::optional<FoundChange> pass;
    if (!history.Load(SideName(HistorySuffix))) {
      HistoryWalk walk(history);
      PassesLeft passes;
      static_cast<void>(passes.Next(walk, pass));
    }
    if (pass) {
      undo.why =
          "the last pass was undone already; market-edit --undo-pass run again puts back the "
          "pass before it (market-inspect --history lists the passes it can go back to)";
    }
  }
  return failure;
}

std::optional<Failure> MarketFile::LastPassRecord(PassUndo& undo) {
  constexpr std::size_t NamedRecords = 20;
  undo = PassUndo{};
  const std::string name = UndoName(UndoKind::Pass);
  UndoRecordReader record(platform_);
  if (const Status opened = record.Open(name, Access::ReadOnly); opened != 0) {
    if (opened != ErrorCode::FileNotFound) {
      return Failure{opened, "opening " + Printable(name)};
    }
    undo.why = rolledBack_ && rolledBack_->kind == UndoKind::Pass
                   ? "the last pass was cut off, and its old amounts are back in " +
                         Printable(name_) + " now: there is nothing left to undo"
                   : "no pass has left its undo record (" + Printable(name) +
                         ") here: there is nothing to undo";
    return std::nullopt;
  }
  undo.present = true;
  UndoCheck check;
  if (auto failure = record.Check(check)) {
    return failure;
  }
  const UndoState state = check.header.state;
  const std::string backup = Printable(SideName(BackupSuffix));
  if (!check.damage.empty() || check.header.kind != UndoKind::Pass) {
    undo.damaged = true;
    undo.why = Printable(name) + " is damaged (" +
               (check.damage.empty() ? "it holds a change of another program" : check.damage) +
               ") and cannot be trusted to put anything back; restore " + Printable(name_) +
               " from a copy kept from before the pass, if there is one";
  } else if (state == UndoState::Applying || (cutOff_ && cutOff_->kind == UndoKind::Pass)) {
    // Said so, or a record of the layout before whose state the file did not bear out.
    undo.why =
        "the last pass was cut off, and the next market-update or market-edit puts its "
        "old amounts back: after that there is nothing to undo";
  } else if (state == UndoState::RolledBack) {
    undo.why = "the last pass failed and was put back, so " + Printable(name_) +
               " holds the amounts from before it: there is nothing to undo";
  } else if (state == UndoState::EndedEarly) {
    undo.why =
        "the last pass stopped part-way, and the records it wrote stay as they are; "
        "set the amounts wanted with market-edit --set or --import";
  } else if (state == UndoState::Undone) {
    undo.why = "the last pass was undone already: there is nothing to undo";
    undo.undone = true;
  } else if (check.header.fileLength != size_) {
    undo.why = Printable(name_) +
               " has another length than when the last pass ran (records "
               "were added or removed since); restore it from " +
               backup + " if that is from before the pass, or set the amounts wanted with --set";
  }
  if (!undo.why.empty()) {
    return std::nullopt;
  }
  if (const Status status = record.Rewind(); status != 0) {
    return Failure{status, "reading " + Printable(name)};
  }
  const auto damaged = [&](const std::string& why) {
    return Failure{ErrorCode::DamagedUndoRecord,
                   "the undo record " + Printable(name) + " is damaged: " + why};
  };
  if (check.header.count > PassRecords) {
    return damaged("it names " + std::to_string(check.header.count) +
                   " records, more than a pass writes");
  }
  UndoEntry entry;
  // An undo whose own mark was lost leaves every amount the pass changed back as it was.
  bool allPutBack = true;
  while (undo.entries.size() < check.header.count && record.Next(entry)) {
    Amount stored{};
    if (auto why = PassEntryDamage(undo.entries.size(), entry)) {
      return damaged(*why);
    }
    if (entry.record >= records_) {
      return damaged("it names record " + std::to_string(entry.record) + ", past the end of " +
                     Printable(name_));
    }
    if (auto failure = StoredAmount(entry.record, stored)) {
      return failure;
    }
    if (entry.old != entry.written && stored != entry.old) {
      allPutBack = false;
    }
    if (stored != entry.written && ++undo.changedCount <= NamedRecords) {
      undo.changed.push_back(entry.record);
    }
    undo.entries.push_back(entry);
  }
  if (record.Failed() != 0) {
    return Failure{record.Failed(), "reading " + Printable(name)};
  }
  undo.possible = undo.changedCount == 0;
  if (!undo.possible && allPutBack) {
    undo.why = "the last pass was undone already: there is nothing to undo";
    undo.undone = true;
    undo.changed.clear();
    undo.changedCount = 0;
  } else if (!undo.possible) {
    std::string named;
    for (const std::uint64_t changed : undo.changed) {
      named += (named.empty() ? "" : ", ") + std::to_string(changed);
    }
    if (undo.changedCount > undo.changed.size()) {
      named += " and " + std::to_string(undo.changedCount - undo.changed.size()) + " more";
    }
    undo.why = Counted(undo.changedCount, "record", "records") +
               " changed since the last pass: " + named +
               "; set the amounts wanted with market-edit --set instead";
  }
  return std::nullopt;
}

std::optional<Failure> MarketFile::MarkPassUndone() {
  UndoRecordReader record(platform_);
  const std::string name = UndoName(UndoKind::Pass);
  if (const Status status = record.Open(name, Access::ReadWrite); status != 0) {
    return Failure{status, "opening " + Printable(name)};
  }
  UndoCheck check;  // for the layout, whose values the mark is written in
  if (auto failure = record.Check(check)) {
    return failure;
  }
  return record.Mark(UndoState::Undone);
}

// After a failure of a change in place: the old amounts go back and are synced, and only
// then does the record say so. Should either fail, nobody knows what reached the disk: the
// record stays cut off, and the next writer rolls the change back. Says which.
// A failed pass puts its amounts back from memory instead (Pass::PutBackOldAmounts says why).
std::string MarketFile::PutBack(UndoRecordReader& record) {
  const bool restored = !WriteAmounts(record, Side::Old) && platform_.Sync(file_.Get()) == 0 &&
                        !Retire(record, UndoState::RolledBack);
  return restored ? "; the old amounts are back in " + Printable(name_) + ", on the disk"
                  : "; " + Printable(record.Name()) +
                        " keeps the old amounts, and the next run of market-edit or "
                        "market-update puts them back";
}

std::optional<Failure> MarketFile::ApplyChange(UndoKind kind) {
  UndoRecordReader record(platform_);
  const std::string undoName = UndoName(kind);
  if (const Status status = record.Open(undoName, Access::ReadWrite); status != 0) {
    return Failure{
        status, "opening " + Printable(undoName) + "; nothing was written to " + Printable(name_)};
  }
  UndoCheck check;
  std::optional<Failure> failure = record.Check(check);
  if (!failure && !check.damage.empty()) {
    failure = Failure{ErrorCode::DamagedUndoRecord, "the undo record " + Printable(undoName) +
                                                        " read back damaged: " + check.damage};
  }
  if (failure) {
    failure->what += "; nothing was written to " + Printable(name_);
    return failure;
  }
  if (failure = CheckStillNamed(); failure) {
    // The record beside the name is this run's, and nothing was written: it says so.
    static_cast<void>(Retire(record, UndoState::RolledBack));
    return failure;
  }
  failure = WriteAmounts(record, Side::Written);
  if (!failure) {
    if (const Status status = platform_.Sync(file_.Get()); status != 0) {
      failure = Failure{status, "syncing " + Printable(name_)};
    }
  }
  if (!failure) {
    failure = record.Mark(UndoState::Finished);  // the commit point
    // The finished mark may be in the system's cache, not on the disk: taken back, synced,
    // before any old amount goes back, so that no power cut leaves it over the old amounts.
    if (failure && record.MarkWritten() && record.Mark(UndoState::Applying)) {
      failure->what += "; the new amounts are on the disk, but " + Printable(undoName) +
                       " could not be marked finished. If it still says the edit was cut off, "
                       "the next run of market-edit or market-update puts the old amounts back";
      return failure;
    }
  }
  if (failure) {
    failure->what += PutBack(record);
    return failure;
  }
  if (kind == UndoKind::Edit && !keepEditRecord_) {
    RemoveRecord(record);
  }
  return std::nullopt;
}

}  // namespace market
