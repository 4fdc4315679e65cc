#pragma once

// The one way into "Market.Dat" for every program. It opens the file, takes the lock
// (exclusive to write, shared to read, waiting at most LockWait), and looks beside it for
// the undo records of an edit and of a pass before any program reads a byte:
//  - a finished change's record is removed (writers) or ignored (readers);
//  - a change cut off is rolled back by a writer before its own work (the old amounts
//    written, synced, the record marked and removed, one line on standard error); a
//    reader changes nothing and sees the records as the rollback will leave them;
//  - a damaged record, or a record whose amount is neither its old nor its new one,
//    stops every writer before it writes, with DamagedUndoRecord.
// Changes go through the same layer: an undo record is written and sealed (see
// UndoRecordWriter), then ApplyChange writes its new amounts and marks it finished.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "market/history.h"
#include "market/records_seen.h"
#include "market/undo_record.h"
#include "platform/file_handle.h"
#include "platform/platform.h"

namespace market {

enum class Use { Read, Write };

// The step of opening that failed, for the pass's location of a failure.
enum class OpenStep { Open, Lock, Size, Recover };

// What a reader found: a change cut off, shown as the rollback will leave it.
struct CutOff {
  UndoKind kind = UndoKind::Edit;
  std::uint64_t records = 0;
};

// What an undo of the last pass would do: possible only while its record is finished,
// belongs to the file, and every record it wrote still holds what it wrote.
struct PassUndo {
  bool present = false;  // a pass left its undo record
  bool possible = false;
  bool damaged = false;                // not possible because the record is damaged
  bool undone = false;                 // not possible because it was undone already
  std::string why;                     // when not possible
  std::vector<std::uint64_t> changed;  // records that changed since the pass (the first 20)
  std::uint64_t changedCount = 0;
  std::vector<UndoEntry> entries;  // what the pass wrote over and wrote, at most 150
};

class MarketFile {
 public:
  // program names the notes written on standard error ("market-edit").
  MarketFile(runtime::Platform& platform, std::string_view program);
  MarketFile(const MarketFile&) = delete;
  MarketFile& operator=(const MarketFile&) = delete;
  ~MarketFile();

  // Opens "Market.Dat" of the directory ("." or empty for the current one) and makes it
  // safe to use as described above. On failure, FailedAt tells the step.
  [[nodiscard]] std::optional<Failure> Open(const std::string& directory, Use use);
  [[nodiscard]] OpenStep FailedAt() const noexcept { return failedAt_; }

  [[nodiscard]] runtime::FileHandle& File() noexcept { return file_; }
  [[nodiscard]] const std::string& Name() const noexcept { return name_; }
  [[nodiscard]] std::uint64_t Size() const noexcept { return size_; }
  [[nodiscard]] std::uint64_t Records() const noexcept { return records_; }
  [[nodiscard]] runtime::Platform& OnPlatform() const noexcept { return platform_; }
  // The name of a side file, beside the file itself (a symbolic link followed to it).
  [[nodiscard]] std::string SideName(std::string_view suffix) const;
  // The name of the undo record of a kind of change, a side file: the file's name and a
  // suffix, or the name a record was found under when it matched that ignoring case.
  [[nodiscard]] std::string UndoName(UndoKind kind) const;
  // A writer: the change cut off that it rolled back, if any, the only write before its own.
  [[nodiscard]] const std::optional<CutOff>& RolledBack() const noexcept { return rolledBack_; }
  // A reader: the change cut off that it shows rolled back, if any.
  [[nodiscard]] const std::optional<CutOff>& ShownRolledBack() const noexcept { return cutOff_; }
  // A reader: the first undo record that a writer, which opens each for reading and
  // writing, may not open, and what that open gives; a writer stops there.
  [[nodiscard]] const std::optional<Failure>& WriterStop() const noexcept { return writerStop_; }

  // The amount of a record, read in chunks; a reader sees it as after any rollback.
  [[nodiscard]] std::optional<Failure> StoredAmount(std::uint64_t record, Amount& amount);
  // The same for records from first on, one for each amount (all below the file's count).
  [[nodiscard]] std::optional<Failure> StoredAmounts(std::uint64_t first,
                                                     std::span<Amount> amounts);
  // A reader: puts into whole records read from firstRecord on the old amounts that the
  // rollback of a change cut off will write. Calls in ascending order of records stream
  // the undo record; one that goes back starts it again.
  [[nodiscard]] std::optional<Failure> ShowRolledBack(std::uint64_t firstRecord,
                                                      std::span<std::uint8_t> records);
  // Writes an amount in place (a writer), whole or with its old bytes put back.
  [[nodiscard]] std::optional<Failure> WriteAmount(std::uint64_t record, const Amount& amount);

  // The steps after a sealed undo record of the kind: writes its new amounts, syncs the
  // file, marks the record finished with one synced write and, for an edit, removes it.
  // A failure on the way puts the old amounts back when it can, saying so in what.
  [[nodiscard]] std::optional<Failure> ApplyChange(UndoKind kind);

  // Whether the last pass can be undone, and what the undo would write.
  [[nodiscard]] std::optional<Failure> LastPass(PassUndo& undo);
  // Marks the last pass's record undone, after its old amounts are back.
  [[nodiscard]] std::optional<Failure> MarkPassUndone();

  // An edit with a backup: its record, once finished, stays after ApplyChange until the
  // copy made for the backup has taken the older backup's place, so that a run cut off in
  // between leaves the record that tells the next writer to finish it (left_over.cpp).
  // RemoveFinishedEdit then removes it.
  void KeepEditRecordForBackup() noexcept { keepEditRecord_ = true; }
  void RemoveFinishedEdit();
  // The copy of the file from before the last edit, committed, that could not take the
  // backup's place on opening (a reader: that will not); an edit, and its dry run, refuse
  // to begin while it stands.
  [[nodiscard]] const std::optional<Failure>& KeptBackup() const noexcept { return keptBackup_; }

  // Appends a committed change to the history beside the file (market/history.h), new
  // segments taking like's permissions. The change stands whatever this gives; a failure
  // says so in what.
  [[nodiscard]] std::optional<Failure> RecordChange(const ChangeRecorder& change,
                                                    runtime::OsHandle like);

  // One line on standard error, after the program's name.
  void Note(std::string_view text) const;
  // Whether the name still holds the file open, by identity; a refusal when another file
  // was moved over it since the open. Writers ask before their first write.
  [[nodiscard]] std::optional<Failure> CheckStillNamed();

 private:
  std::optional<Failure> OpenAndLock(const std::string& directory, Use use);
  // The refusal of a file with another name or path: what it has, and what to do.
  std::optional<Failure> OtherNames(const std::string& names, std::string_view remedy, Use use);
  // What a failed Locate of a file open under name means.
  static Failure LocateFailure(Status status, const std::string& name);
  // A refusal of an undo record that has other names or is reached through a link.
  std::optional<Failure> SideRecordLinks(UndoRecordReader& record, Use use);
  // What the last pass's own undo record allows.
  std::optional<Failure> LastPassRecord(PassUndo& undo);
  std::optional<Failure> LookForUndoRecord(UndoKind kind, Use use);
  // What the records an undo record names hold, as a whole.
  struct Borne {
    bool allWritten = true;  // every one its new amount
    bool allOld = true;      // every one its old amount
    bool prefix = true;      // those with their new amounts first, then those with their old
  };
  // Checks every entry against the file and against what a run of the record's kind
  // writes, and tells what the records hold.
  std::optional<Failure> CheckEntries(UndoRecordReader& record, const UndoHeader& header,
                                      Borne& borne);
  static std::optional<UndoState> BorneOut(UndoState state, const Borne& borne);
  static std::string Said(UndoState state);
  std::optional<Failure> KeepPrevious(UndoRecordReader& record, const UndoHeader& header,
                                      UndoState state, Use use);
  std::optional<Failure> RewriteInCurrentLayout(UndoRecordReader& record, const UndoHeader& header,
                                                UndoState state);
  // Why an entry, the index-th, is none that a run of the kind wrote: a pass writes the
  // records it reaches, each once and in order; an edit, records of the file, each once.
  std::optional<std::string> EntryDamage(UndoKind kind, std::uint64_t index, const UndoEntry& entry,
                                         bool ascending, std::uint64_t previous,
                                         RecordsSeen& seen) const;
  static std::optional<std::string> PassEntryDamage(std::uint64_t index, const UndoEntry& entry);
  // Which of an entry's two amounts a write puts in place.
  enum class Side { Old, Written };
  std::optional<Failure> WriteAmounts(UndoRecordReader& record, Side side);
  std::optional<Failure> WriteBatch(const std::vector<UndoEntry>& batch, Side side);
  std::optional<Failure> RollBack(UndoRecordReader& record, const UndoHeader& header);
  std::optional<Failure> Retire(UndoRecordReader& record, UndoState state);
  std::string PutBack(UndoRecordReader& record);
  void RemoveRecord(UndoRecordReader& record);
  std::optional<Failure> PrepareView(UndoRecordReader&& record, const UndoHeader& header);
  std::optional<Failure> ReadChunk(std::uint64_t record);
  std::string RestoreAdvice(const std::string& undoName) const;
  // What a run cut off left beside the file besides its undo records (left_over.cpp).
  std::string BackupCopyName() const;
  bool IsBackupCopy(std::uint64_t fileLength);
  std::optional<Failure> RetireFinishedEdit(UndoRecordReader& record, const UndoHeader& header,
                                            Use use);
  void KeepBackupCopy(Status refused);
  void ClearTemporaries();

  runtime::Platform& platform_;
  std::string program_;
  runtime::FileHandle file_;
  std::string name_;
  std::string sidePath_;                  // the path side files go beside
  std::array<std::string, 2> undoNames_;  // as found, of an edit and of a pass
  std::uint64_t size_ = 0;
  std::uint64_t records_ = 0;
  Use use_ = Use::Read;
  OpenStep failedAt_ = OpenStep::Open;
  std::optional<CutOff> rolledBack_;
  // The chunk of records read last, as stored (a reader's view patched in).
  std::vector<std::uint8_t> chunk_;
  std::vector<std::uint8_t> batch_;  // the records of a batch of amounts being written
  std::uint64_t chunkStart_ = 0;
  std::uint64_t chunkRecords_ = 0;
  // A reader's view of a change cut off: the record streamed, or its old amounts by
  // record when its entries are not in ascending order.
  std::optional<CutOff> cutOff_;
  std::optional<Failure> writerStop_;
  std::optional<UndoRecordReader> view_;
  bool viewAscending_ = true;
  std::map<std::uint64_t, Amount> viewOld_;
  std::optional<UndoEntry> viewNext_;
  std::uint64_t viewPassed_ = 0;  // the end of the records patched last
  bool keepEditRecord_ = false;
  std::optional<Failure> keptBackup_;
};

}  // namespace market
