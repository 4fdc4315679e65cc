#pragma once

// The undo record beside "Market.Dat": the amounts a change is about to write over and
// the ones it writes, so that a change cut off at any point can be put back exactly. Its
// layout is written here once; it is written and read in chunks, so that neither needs
// memory that grows with the number of records changed.
//
// Layout, little-endian:
//   offset  size
//        0     8  magic "MKTUNDO3"
//        8     1  state (StateByte): the only byte written after the record is in place
//        9     1  kind (UndoKind)
//       10     6  zero
//       16     8  the length of "Market.Dat" it belongs to
//       24     8  the number of entries
//       32     8  flags: bit 0, the entries name their records in ascending order
//       40     8  checksum: 64-bit FNV-1a steps over each entry's three little-endian
//                 words (bytes 0-7, 8-15, 16-19), then over bytes 9 to 39 one by one
//       48    20  each entry: record index (8), old amount (6), new amount (6)
//
// The state byte alone changes once the record is in place, in one synced write of one
// byte, which no power cut can tear: that write is the commit point of a change. It lies
// outside the checksum, so its values differ in at least four bits from one another: a
// flipped bit gives a value that is no state, and the record is damaged.
//
// Records of the layout before ("MKTUNDO2", states 0 to 4, one bit apart) are still read
// and marked in their own values; one that says cut off while every record holds its new
// amount is taken as finished, which it is either way, so that no flipped bit of a
// finished record rolls it back.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "number/real6.h"
#include "platform/file_handle.h"
#include "platform/platform.h"
#include "runtime/failure.h"

namespace market {

using runtime::Status;
using Amount = runtime::Real6::Bytes;

inline constexpr std::string_view UndoMagic = "MKTUNDO3";
// The layout before, whose states lie one bit apart: still read, and marked in its values.
inline constexpr std::string_view PreviousMagic = "MKTUNDO2";
// The layout of an edit's record before records had a state, still read and rolled back.
inline constexpr std::string_view LegacyMagic = "MKTUNDO1";

enum class UndoState {
  Applying,    // the change may be half done: roll it back
  Finished,    // every new amount is on the disk
  RolledBack,  // every old amount is back on the disk
  EndedEarly,  // a pass stopped part-way; the records it wrote stay
  Undone,      // a finished pass whose old amounts were put back on request
};

// The layouts a record may have, oldest first.
enum class UndoVersion { First, Second, Third };

// The byte that says a state in a layout with states, and the state a byte says: none for
// any other value, which is damage.
[[nodiscard]] std::uint8_t StateByte(UndoState state, UndoVersion version = UndoVersion::Third);
[[nodiscard]] std::optional<UndoState> StateOf(std::uint8_t byte, UndoVersion version);

enum class UndoKind : std::uint8_t {
  Edit = 'E',  // market-edit
  Pass = 'P',  // market-update
};

struct UndoLayout {
  static constexpr std::size_t StateOffset = 8;
  static constexpr std::size_t HeaderSize = 48;
  static constexpr std::size_t EntrySize = 20;
  static constexpr std::size_t AmountSize = 6;
};

// The length of a record of count entries.
[[nodiscard]] constexpr std::uint64_t UndoRecordSize(std::uint64_t count) noexcept {
  return UndoLayout::HeaderSize + count * UndoLayout::EntrySize;
}

// One record a change writes: its index, the amount it held and the one written.
struct UndoEntry {
  std::uint64_t record = 0;
  Amount old{};
  Amount written{};
};

// What the header of a record says.
struct UndoHeader {
  UndoState state = UndoState::Applying;
  UndoKind kind = UndoKind::Edit;
  std::uint64_t fileLength = 0;
  std::uint64_t count = 0;
  bool ascending = true;
  std::uint64_t checksum = 0;
};

using runtime::Failure;

using NoteWriter = std::function<void(std::string_view)>;

// Creates a new side file under a temporary name exclusively, with the permissions of
// like. Temporaries are written only under the exclusive lock of "Market.Dat", which the
// caller holds, so one found there was left by a run that was cut off, whose undo record,
// if any, has been dealt with by then: it is removed, with a note, and the creation tried
// once more.
[[nodiscard]] std::optional<Failure> CreateTemporary(runtime::FileHandle& file,
                                                     const std::string& temporary,
                                                     runtime::OsHandle like,
                                                     const NoteWriter& note);
// What CreateTemporary would meet at the name, found without changing anything, for a dry
// run to stop where the run would: a file left there that may not be removed (another
// user's in a sticky folder, a folder), told as CreateTemporary tells it.
[[nodiscard]] std::optional<Failure> TemporaryStop(runtime::Platform& platform,
                                                   const std::string& temporary);

// How the amount a record holds compares with an entry: each byte of a torn write is old
// or new, since a power cut keeps or loses each sector of it.
enum class Holds { Old, Written, Torn, Neither };
[[nodiscard]] Holds Compare(const Amount& stored, const UndoEntry& entry) noexcept;

// Writes a new undo record under a temporary name, one entry at a time through a buffer,
// with a running checksum, then seals it and renames it into place.
class UndoRecordWriter {
 public:
  explicit UndoRecordWriter(runtime::Platform& platform) : platform_(platform), file_(platform) {}
  UndoRecordWriter(const UndoRecordWriter&) = delete;
  UndoRecordWriter& operator=(const UndoRecordWriter&) = delete;
  // A record never sealed leaves no temporary file behind.
  ~UndoRecordWriter();

  // Creates name's temporary exclusively, beside it, with the permissions of like; a
  // temporary left by a run cut off earlier is removed first, with a note.
  [[nodiscard]] std::optional<Failure> Begin(const std::string& name, UndoKind kind,
                                             std::uint64_t fileLength, runtime::OsHandle like,
                                             const NoteWriter& note);
  [[nodiscard]] std::optional<Failure> Append(const UndoEntry& entry);
  [[nodiscard]] std::uint64_t Count() const noexcept { return header_.count; }
  // Writes the header, syncs the temporary and renames it over name, then syncs the
  // directory: from then on the record is in place and whole, in state Applying, or in the
  // state given to a record written again in this layout.
  [[nodiscard]] std::optional<Failure> Seal(UndoState state = UndoState::Applying);
  // Removes the temporary of a record not sealed.
  void Discard() noexcept;

 private:
  std::optional<Failure> Flush();

  runtime::Platform& platform_;
  runtime::FileHandle file_;
  std::string name_;
  std::string temporary_;
  UndoHeader header_;
  std::uint64_t lastRecord_ = 0;
  std::uint64_t hash_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t filled_ = 0;  // bytes of buffer_ not yet written
};

// The damage of a file that is no undo record at all: its magic, state or kind unknown.
inline constexpr std::string_view NotAnUndoRecord = "its header is not that of an undo record";

// Why a record cannot be trusted, or nothing when it is whole.
struct UndoCheck {
  UndoHeader header;
  std::string damage;  // empty when whole: magic, size and checksum right
};

// Reads an undo record: its header, then its entries in chunks from the first.
class UndoRecordReader {
 public:
  explicit UndoRecordReader(runtime::Platform& platform) : platform_(platform), file_(platform) {}

  // Opens the record for reading, or for writing its state too; FileNotFound when none.
  // Name then tells the name it was found under, which may differ in letter case.
  [[nodiscard]] Status Open(const std::string& name, runtime::Access access);
  // Reads it whole once: the header, the length and the checksum of every entry.
  [[nodiscard]] std::optional<Failure> Check(UndoCheck& check);
  // Starts again at the first entry.
  [[nodiscard]] Status Rewind();
  // The next entry; false at the end or after a failed read (then Failed() says why).
  [[nodiscard]] bool Next(UndoEntry& entry);
  [[nodiscard]] Status Failed() const noexcept { return failed_; }
  // Writes the state byte and syncs it (nothing, for a record of the first layout).
  [[nodiscard]] std::optional<Failure> Mark(UndoState state);
  // Whether the last Mark wrote its byte, which may then be in the system's cache and not
  // on the disk when its sync failed; a mark whose write failed left the state as it was.
  [[nodiscard]] bool MarkWritten() const noexcept { return markWritten_; }
  // The byte that says the state in this record's layout, once checked.
  [[nodiscard]] std::uint8_t StateByte(UndoState state) const {
    return market::StateByte(state, version_);
  }
  [[nodiscard]] UndoVersion Version() const noexcept { return version_; }
  [[nodiscard]] const std::string& Name() const noexcept { return name_; }
  [[nodiscard]] runtime::FileHandle& File() noexcept { return file_; }

 private:
  bool Refill();
  // Reads the next length bytes in chunks, handing each to fold; a record that ends first
  // is a short read.
  std::optional<Failure> ReadThrough(
      std::uint64_t length, const std::function<void(std::span<const std::uint8_t>)>& fold);
  std::optional<Failure> CheckLegacy(std::uint64_t size,
                                     const std::array<std::uint8_t, UndoLayout::HeaderSize>& bytes,
                                     UndoCheck& check);

  runtime::Platform& platform_;
  runtime::FileHandle file_;
  std::string name_;
  std::uint64_t count_ = 0;
  std::size_t entriesAt_ = UndoLayout::HeaderSize;
  UndoVersion version_ = UndoVersion::Third;
  bool markWritten_ = false;
  std::uint64_t read_ = 0;  // entries handed on since the first
  std::vector<std::uint8_t> buffer_;
  std::size_t offset_ = 0;
  Status failed_ = 0;
};

}  // namespace market
