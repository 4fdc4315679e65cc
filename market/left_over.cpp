// What a run cut off leaves beside "Market.Dat" besides its undo record: the temporaries of
// the undo records and the copy an edit made for its backup. Every writer deals with them
// by one rule when it opens the file, after the undo records, under the exclusive lock
// that every writer of them holds, so that whatever it finds was left by the run before:
//  - the copy of the file from just before an edit (the backup's temporary) takes the
//    backup's place when that edit's record says it was committed (finished): the copy is
//    then the only one of the file as it was before the edit. When it cannot, the copy and
//    the record stay, and edits refuse to begin until it can;
//  - any other temporary belongs to a change never committed, and is removed.
// A reader changes nothing and names a copy that a writer will put in place.

#include "market/file_names.h"
#include "market/market_file.h"
#include "runtime/failure.h"

namespace market {

std::string MarketFile::BackupCopyName() const {
  return SideName(BackupSuffix) + std::string(TemporarySuffix);
}

// The copy an edit makes is a plain file of its own, of the file's length: a link or a
// second name there is no copy of it.
bool MarketFile::IsBackupCopy(std::uint64_t fileLength) {
  const std::string name = BackupCopyName();
  runtime::FileHandle copy(platform_);
  std::string opened;
  runtime::FileFacts facts;
  return copy.Open(name, runtime::Access::ReadOnly, opened) == 0 && opened == name &&
         platform_.Locate(copy.Get(), name, facts) == 0 && facts.path == name && facts.links == 1 &&
         facts.size == fileLength;
}

void MarketFile::KeepBackupCopy(Status refused) {
  const std::string copy = BackupCopyName();
  const std::string backup = SideName(BackupSuffix);
  const std::string why = Printable(copy) + " holds " + Printable(name_) +
                          " as it was before the last edit, but could not take the place of " +
                          Printable(backup) + " (" + std::to_string(refused) + " " +
                          std::string(runtime::Meaning(refused)) + ")";
  const std::string next =
      "move " + Printable(backup) + " away, or rename " + Printable(copy) + " over it yourself";
  Note(why + ": both stay as they are; " + next);
  keptBackup_ =
      Failure{refused, why + "; nothing was written. To edit, " + next + ", then run again", true};
}

std::optional<Failure> MarketFile::RetireFinishedEdit(UndoRecordReader& record,
                                                      const UndoHeader& header, Use use) {
  const std::string copy = BackupCopyName();
  const std::string backup = SideName(BackupSuffix);
  const bool committed = header.state == UndoState::Finished && IsBackupCopy(header.fileLength);
  if (use == Use::Read) {
    // What the next writer's rename will meet, for an edit's dry run to stop where the
    // edit would: the backup replaced, and the copy moved (in a sticky folder, by its
    // owner only).
    Status refused = committed ? platform_.ReplaceAccess(backup) : 0;
    if (refused == 0 && committed) {
      refused = platform_.ReplaceAccess(copy);
    }
    if (refused != 0) {
      KeepBackupCopy(refused);
    } else if (committed) {
      Note(Printable(copy) + " holds " + Printable(name_) +
           " as it was before the last edit, which is done; the next market-edit or "
           "market-update puts it in place of " +
           Printable(backup));
    }
    return std::nullopt;
  }
  static_cast<void>(record.File().Close());
  if (committed) {
    if (const Status renamed = platform_.Rename(copy, backup); renamed != 0) {
      KeepBackupCopy(renamed);
      return std::nullopt;  // the record stays, for the next writer
    }
    static_cast<void>(platform_.SyncDirectory(backup));
    Note(Printable(copy) + ", " + Printable(name_) + " as it was before the last edit, is " +
         Printable(backup) + " now: that edit was cut off before it could rename it");
  }
  if (platform_.Remove(record.Name()) == 0) {
    static_cast<void>(platform_.SyncDirectory(record.Name()));
  }
  return std::nullopt;
}

void MarketFile::ClearTemporaries() {
  bool removed = false;
  const std::string copy = BackupCopyName();
  const auto remove = [&](const std::string& temporary) {
    if (platform_.Remove(temporary) == 0) {
      removed = true;
      Note("removed " + Printable(temporary) + ", left by a run that was cut off");
    }
  };
  remove(UndoName(UndoKind::Edit) + std::string(TemporarySuffix));
  remove(UndoName(UndoKind::Pass) + std::string(TemporarySuffix));
  if (!keptBackup_) {  // kept: the backup of a committed edit, which could not take its place yet
    remove(copy);
  }
  if (removed) {
    static_cast<void>(platform_.SyncDirectory(copy));
  }
}

void MarketFile::RemoveFinishedEdit() {
  const std::string name = UndoName(UndoKind::Edit);
  const Status removed = platform_.Remove(name);
  if (removed == 0) {
    static_cast<void>(platform_.SyncDirectory(name));
  } else {
    Note("could not remove " + Printable(name) + " (" + std::to_string(removed) + " " +
         std::string(runtime::Meaning(removed)) + "); it is marked done with, and harmless");
  }
}

}  // namespace market
