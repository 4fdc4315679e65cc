#pragma once

// The history of changes beside "Market.Dat" ("Market.Dat.history", and the segment
// before it, "Market.Dat.history.1"): for each change that committed (a pass, an edit by
// --set or by an import, an undo of a pass) the time, the kind, and each record it
// changed with its old and new amounts. It is appended to only after the change it
// records is committed and synced, under the exclusive lock of "Market.Dat", and synced
// itself. Nothing in it is trusted to write an amount without checking the file first:
// it only tells an undo what to check and put back, and the import what is stale.
//
// Layout, little-endian. A segment starts with a header of 32 bytes:
//   offset  size
//        0     8  magic "MKTHIST1"
//        8     8  salt: where the checksum of each entry of the segment starts
//       16     8  the sequence number of the first change appended to it (not carried)
//       24     8  checksum: 64-bit FNV-1a over bytes 0 to 23
// then entries, each a multiple of 8 bytes long (L), one a change:
//        0     4  magic "MKTH"
//        4     4  L
//        8     8  the change's sequence number: one more than the change before (two
//                 more after a segment set aside, the gap marking it)
//       16     8  the checksum of the entry before it in the segment (the salt for the
//                 first), so that each entry's checksum covers the one before
//       24     8  checksum: 64-bit FNV-1a steps from the salt over little-endian words,
//                 bytes 4-11, 12-19 and 20-23, then each 8 bytes from 32 to L-1
//       32     8  time in seconds since 1970-01-01 00:00 UTC
//       40     1  kind (ChangeKind)
//       41     1  flags: bit 0 a summary (too many records to keep, none kept); bit 1 a
//                 pass carried into a new segment so that the last 30 passes stay; bit 2
//                 the first change of a segment begun while a segment before it was there
//                 and the current one was missing, so that the one before leads into none
//       42     6  zero
//       48     8  an undo: the sequence number of the pass it put back (0: one the history
//                 does not hold); any other change: 0
//       56     8  the length of "Market.Dat" after the change
//       64     8  the number of records the change changed
//       72     8  the number of entries kept: that number, or 0 for a summary
//       80    20  each entry: record (8), old amount (6), new amount (6)
//        …        zero to L-8
//      L-8     4  L again, so that the last entry is found from the end of the file
//      L-4     4  magic "MKTE"
//
// A reader takes each entry whose checksum matches and ignores what does not: a torn tail
// (an append cut off) is never an entry. Where valid entries follow bytes that are not
// one, one whose checksum of the entry before does not match, or one whose sequence number
// is not above that of the one before, the entries before them are set aside: neither an
// undo nor the stale check goes back past that point; so is the whole segment before when
// it does not end where the current one begins, when the current one is missing, and when
// the current one was begun again while it was missing (bit 2). A writer appends after the
// last valid entry, over any torn tail, and pads the entry to the end of the file when it
// writes over one, so that the file always ends with an entry. A current segment missing
// beside the one before is begun again with bit 2 set.
//
// Bound: a segment takes entries until the next would pass SegmentLimit; the next goes
// into a new segment, the current one becomes the one before, and the one before that is
// dropped whole. The passes among the last KeptPasses that only the dropped segment held
// are carried into the new one first. A change of more than KeptEntries records is kept as
// a summary: no undo goes back past it.

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "market/undo_record.h"
#include "platform/platform.h"
#include "runtime/failure.h"

namespace market {

inline constexpr std::string_view HistoryMagic = "MKTHIST1";
inline constexpr std::uint64_t SegmentLimit = 32 * 1024 * 1024;
inline constexpr std::uint64_t HistoryBound = 2 * SegmentLimit;  // both segments, at most
inline constexpr std::uint64_t KeptEntries = 65536;
inline constexpr std::size_t KeptPasses = 30;
// The undos of passes older than the changes a walk has reached that it follows at most:
// more are only in a forged history, which would need memory that grows with it.
inline constexpr std::size_t FollowedUndos = 65536;

enum class ChangeKind : std::uint8_t {
  Pass = 'P',    // market-update
  Set = 'S',     // market-edit --set
  Import = 'I',  // market-edit --import
  Undo = 'U',    // market-edit --undo-pass
};

struct HistoryLayout {
  static constexpr std::size_t SegmentHeader = 32;
  static constexpr std::size_t EntryHeader = 80;
  static constexpr std::size_t RecordSize = 20;
  static constexpr std::size_t Trailer = 8;
};

// A change as the history keeps it, without its records.
struct ChangeFacts {
  std::uint64_t sequence = 0;
  std::int64_t time = 0;
  ChangeKind kind = ChangeKind::Pass;
  bool summary = false;
  bool carried = false;
  // The first change of a segment begun while the current one was missing: the segment
  // before leads into nothing.
  bool restarted = false;
  std::uint64_t undid = 0;
  std::uint64_t fileLength = 0;
  std::uint64_t records = 0;
  std::uint64_t kept = 0;
};

// A record of a change as the history lays it out: index (8), old amount (6), new (6).
inline void PutRecord(std::uint8_t* out, const UndoEntry& entry) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &entry.record, 8);
  } else {
    for (int i = 0; i < 8; ++i) {
      out[i] = static_cast<std::uint8_t>(entry.record >> (8 * i));
    }
  }
  std::memcpy(out + 8, entry.old.data(), 6);
  std::memcpy(out + 14, entry.written.data(), 6);
}

// A change about to be appended: its records gathered as the change is made, already laid
// out as the history keeps them, at most KeptEntries of them; past that only counted, and
// kept as a summary.
class ChangeRecorder {
 public:
  explicit ChangeRecorder(ChangeKind kind) { facts_.kind = kind; }
  void Add(const UndoEntry& entry) {
    ++facts_.records;
    if (facts_.summary) {
      return;
    }
    if (facts_.kept == KeptEntries) {
      BecomeSummary();
      return;
    }
    if (facts_.kept == capacity_) {
      Reserve(capacity_ == 0 ? 64 : 2 * capacity_);
    }
    PutRecord(records_.get() + facts_.kept * HistoryLayout::RecordSize, entry);
    ++facts_.kept;
  }
  // The same for an entry whose amount may not have changed, which is left out.
  void AddChanged(const UndoEntry& entry) {
    if (entry.old != entry.written) {
      Add(entry);
    }
  }
  // Room for records entries, when their number is known before.
  void Reserve(std::uint64_t records);
  void SetUndid(std::uint64_t sequence) noexcept { facts_.undid = sequence; }
  [[nodiscard]] const ChangeFacts& Facts() const noexcept { return facts_; }
  // The records kept, laid out.
  [[nodiscard]] std::span<const std::uint8_t> Records() const noexcept {
    return {records_.get(), static_cast<std::size_t>(facts_.kept) * HistoryLayout::RecordSize};
  }

 private:
  void BecomeSummary();

  ChangeFacts facts_;
  std::unique_ptr<std::uint8_t[]> records_;
  std::uint64_t capacity_ = 0;
};

// "2027-01-04 13:50:02 UTC".
[[nodiscard]] std::string UtcTime(std::int64_t seconds);
// "the pass", "the edit", "the import", "the undo", then " of " and the time.
[[nodiscard]] std::string ChangeName(const ChangeFacts& change);

// Appends a committed change to the history named (the current segment's name, beside
// "Market.Dat"), its fileLength and time set here, and syncs it. like gives new segments
// their permissions. The caller holds the exclusive lock of "Market.Dat".
[[nodiscard]] std::optional<Failure> AppendChange(runtime::Platform& platform,
                                                  const std::string& name,
                                                  const ChangeRecorder& change,
                                                  std::uint64_t fileLength, runtime::OsHandle like,
                                                  const NoteWriter& note);

// The name of the segment before the current one.
[[nodiscard]] std::string PreviousSegment(const std::string& name);

// A change as a reader of the history finds it: its facts and where its entry lies.
struct FoundChange {
  ChangeFacts facts;
  std::size_t segment = 0;  // 0: the segment before, 1: the current one
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The history read as a stream, so that no reader needs memory that grows with it: Load
// checks every entry of both segments in one pass through a window of bytes and keeps, of
// each segment, only where its usable entries lie; a HistoryWalk then gives the changes
// that can be used, newest first, reading each entry again from its end.
class HistoryReader {
 public:
  explicit HistoryReader(runtime::Platform& platform) : platform_(platform) {}

  // Reads the segments of the history named; none is an empty history.
  [[nodiscard]] std::optional<Failure> Load(const std::string& name);
  // What was set aside, one sentence each; empty when the history is whole.
  [[nodiscard]] const std::vector<std::string>& Damage() const noexcept { return damage_; }
  [[nodiscard]] bool Damaged() const noexcept { return !damage_.empty(); }

 private:
  friend class HistoryWalk;
  friend class SegmentCursor;
  // Of one segment, what a walk reads: its entries from the last break in the chain on,
  // which follow one another to its end.
  struct Run {
    bool used = false;
    std::uint64_t salt = 0;
    std::uint64_t from = 0;
    std::uint64_t end = 0;
  };

  runtime::Platform& platform_;
  std::vector<std::string> names_;  // the segments read, oldest first
  Run runs_[2];
  std::uint64_t trustedFrom_ = 0;  // no change before it is used
  std::vector<std::string> damage_;
};

class SegmentCursor;

// The changes of a history that can be used, newest first: those after the last damage,
// each sequence number once. It holds one entry at a time.
class HistoryWalk {
 public:
  explicit HistoryWalk(const HistoryReader& history);
  // A walk of the changes that the walk from has yet to give, from where it stands.
  HistoryWalk(const HistoryReader& history, const HistoryWalk& from);
  HistoryWalk(const HistoryWalk&) = delete;
  HistoryWalk& operator=(const HistoryWalk&) = delete;
  ~HistoryWalk();

  // The next change, older than the one before; none after the oldest.
  [[nodiscard]] std::optional<Failure> Next(std::optional<FoundChange>& change);
  // The records a change of this history kept, in the order it wrote them.
  [[nodiscard]] std::optional<Failure> Entries(const FoundChange& change,
                                               std::vector<UndoEntry>& entries);

 private:
  std::unique_ptr<SegmentCursor> cursors_[2];
  std::optional<FoundChange> heads_[2];  // the next change of each segment
  bool done_[2] = {false, false};        // each segment's walk has reached its oldest
};

// Which changes of a walk, taken newest first, are the passes that an undo would put back
// one by one: those not undone, up to the first summary.
class PassesLeft {
 public:
  // Whether change, the next one of the walk, is such a pass.
  [[nodiscard]] bool Take(const ChangeFacts& change);
  // The next such pass of the walk; none when there is no other.
  [[nodiscard]] std::optional<Failure> Next(HistoryWalk& walk, std::optional<FoundChange>& pass);
  // Why the passes stop before the oldest change, if they do.
  [[nodiscard]] const std::string& Stop() const noexcept { return stop_; }

 private:
  std::set<std::uint64_t> undone_;  // passes undone that the walk has not reached yet
  std::string stop_;
  bool stopped_ = false;
};

// The history as a whole in memory, oldest first, for a look at a few changes at once;
// the programs walk it with a HistoryWalk instead.
class History {
 public:
  explicit History(runtime::Platform& platform) : reader_(platform) {}

  // Reads the segments of the history named; none is an empty history.
  [[nodiscard]] std::optional<Failure> Load(const std::string& name);
  // The changes that can be used, oldest first: those after the last damage.
  [[nodiscard]] const std::vector<ChangeFacts>& Changes() const noexcept { return changes_; }
  // The records a change kept, in the order it wrote them.
  [[nodiscard]] std::optional<Failure> Entries(const ChangeFacts& change,
                                               std::vector<UndoEntry>& entries);
  // What was set aside, one sentence each; empty when the history is whole.
  [[nodiscard]] const std::vector<std::string>& Damage() const noexcept { return reader_.Damage(); }
  [[nodiscard]] bool Damaged() const noexcept { return reader_.Damaged(); }

  // The passes that an undo would put back one by one, newest first: those not undone, up
  // to the first summary. stop then says why it can go no further back, if it stopped.
  [[nodiscard]] std::vector<const ChangeFacts*> PassesToUndo(std::string* stop = nullptr) const;

 private:
  HistoryReader reader_;
  std::vector<ChangeFacts> changes_;
  std::vector<FoundChange> found_;  // of each change
};

}  // namespace market
