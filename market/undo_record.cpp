#include "market/undo_record.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <span>

#include "market/file_names.h"
#include "market/little_endian.h"

namespace market {
namespace {

using runtime::ErrorCode;

// Entries moved at a time: 320 KiB of buffer, whatever the number of records; few calls
// for a record of millions of entries.
constexpr std::size_t ChunkEntries = 16384;
// The writer's buffer: the header's place, then a chunk of entries.
constexpr std::size_t WriterBuffer = UndoLayout::HeaderSize + ChunkEntries * UndoLayout::EntrySize;

// The same steps over whole entries, a little-endian word at a time (bytes 0 to 7, 8 to
// 15, then 16 to 19): an import of millions of amounts pays three multiplications an
// entry instead of twenty. Each step is one-to-one, so any change confined to one word
// changes the sum.
std::uint64_t HashEntries(std::uint64_t hash, std::span<const std::uint8_t> entries) noexcept {
  constexpr std::size_t Size = UndoLayout::EntrySize;
  for (std::size_t at = 0; at + Size <= entries.size(); at += Size) {
    hash = (hash ^ Get(entries, at, 8)) * FnvPrime;
    hash = (hash ^ Get(entries, at + 8, 8)) * FnvPrime;
    hash = (hash ^ Get(entries, at + 16, 4)) * FnvPrime;
  }
  return hash;
}

// The same steps over one entry, from its fields rather than its encoding: reading the
// words of bytes just written one field at a time back at once would wait on every entry
// for those writes to reach memory. Each amount is read as it was written, its first four
// bytes and its last two, never as one load over both.
std::uint64_t HashEntry(std::uint64_t hash, const UndoEntry& entry) noexcept {
  static_assert(UndoLayout::EntrySize == 8 + 2 * UndoLayout::AmountSize);
  const auto amount = [](const Amount& bytes) {
    if constexpr (std::endian::native == std::endian::little) {
      std::uint32_t low = 0;
      std::uint16_t high = 0;
      std::memcpy(&low, bytes.data(), sizeof low);
      std::memcpy(&high, bytes.data() + sizeof low, sizeof high);
      return std::uint64_t{low} | std::uint64_t{high} << 32;
    }
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
      value = value << 8 | bytes[i];
    }
    return value;
  };
  const std::uint64_t old = amount(entry.old);
  const std::uint64_t written = amount(entry.written);
  hash = (hash ^ entry.record) * FnvPrime;
  hash = (hash ^ (old | written << 48)) * FnvPrime;  // bytes 8 to 15
  return (hash ^ written >> 16) * FnvPrime;          // bytes 16 to 19
}

using HeaderBytes = std::array<std::uint8_t, UndoLayout::HeaderSize>;

// Bytes 9 to 39, which the checksum covers after the entries.
constexpr std::size_t HashedFrom = 9;
constexpr std::size_t HashedTo = 40;
constexpr std::size_t ChecksumOffset = 40;

HeaderBytes EncodeHeader(const UndoHeader& header) noexcept {
  HeaderBytes bytes{};
  std::copy(UndoMagic.begin(), UndoMagic.end(), bytes.begin());
  bytes[UndoLayout::StateOffset] = StateByte(header.state);
  bytes[9] = static_cast<std::uint8_t>(header.kind);
  Put(bytes, 16, header.fileLength, 8);
  Put(bytes, 24, header.count, 8);
  Put(bytes, 32, header.ascending ? 1 : 0, 8);
  return bytes;
}

std::uint64_t HeaderHash(std::uint64_t entriesHash, const HeaderBytes& bytes) noexcept {
  return Hash(entriesHash, std::span(bytes).subspan(HashedFrom, HashedTo - HashedFrom));
}

// The header's fields but the state, which depends on the layout.
UndoHeader DecodeHeader(const HeaderBytes& bytes) noexcept {
  UndoHeader header;
  header.kind = static_cast<UndoKind>(bytes[9]);
  header.fileLength = Get(bytes, 16, 8);
  header.count = Get(bytes, 24, 8);
  header.ascending = (Get(bytes, 32, 8) & 1) != 0;
  header.checksum = Get(bytes, ChecksumOffset, 8);
  return header;
}

void EncodeEntry(const UndoEntry& entry, std::span<std::uint8_t> out) noexcept {
  // Copies of a size fixed here, which the compiler makes moves rather than calls.
  Put(out, 0, entry.record, 8);
  std::memcpy(out.data() + 8, entry.old.data(), UndoLayout::AmountSize);
  std::memcpy(out.data() + 14, entry.written.data(), UndoLayout::AmountSize);
}

// Into the caller's entry, field by field: an entry made here and copied whole would be
// read back at once just after its fields were written, which waits on every entry.
void DecodeEntry(std::span<const std::uint8_t> in, UndoEntry& entry) noexcept {
  entry.record = Get(in, 0, 8);
  std::copy_n(in.begin() + 8, UndoLayout::AmountSize, entry.old.begin());
  std::copy_n(in.begin() + 14, UndoLayout::AmountSize, entry.written.begin());
}

// The state bytes of each layout with states, in the order of UndoState. Those of the
// third are words of a code whose words differ in four bits at least.
constexpr std::array<std::uint8_t, 5> SecondStates = {0, 1, 2, 3, 4};
constexpr std::array<std::uint8_t, 5> ThirdStates = {0x5A, 0x3C, 0x66, 0x99, 0xA5};

constexpr const std::array<std::uint8_t, 5>& StatesOf(UndoVersion version) noexcept {
  return version == UndoVersion::Second ? SecondStates : ThirdStates;
}

constexpr bool FarApart(const std::array<std::uint8_t, 5>& states) noexcept {
  for (std::size_t i = 0; i < states.size(); ++i) {
    for (std::size_t j = i + 1; j < states.size(); ++j) {
      if (std::popcount(static_cast<unsigned>(states[i] ^ states[j])) < 4) {
        return false;
      }
    }
  }
  return true;
}
static_assert(FarApart(ThirdStates));

bool KnownKind(std::uint8_t kind) noexcept {
  return kind == static_cast<std::uint8_t>(UndoKind::Edit) ||
         kind == static_cast<std::uint8_t>(UndoKind::Pass);
}

}  // namespace

std::uint8_t StateByte(UndoState state, UndoVersion version) {
  return StatesOf(version)[static_cast<std::size_t>(state)];
}

std::optional<UndoState> StateOf(std::uint8_t byte, UndoVersion version) {
  const auto& states = StatesOf(version);
  const auto found = std::find(states.begin(), states.end(), byte);
  if (version == UndoVersion::First || found == states.end()) {
    return std::nullopt;
  }
  return static_cast<UndoState>(found - states.begin());
}

namespace {

// Its own next step: the table's, for writing a file, would be a second one.
Failure LeftOverStays(Status removed, const std::string& temporary) {
  return Failure{
      removed,
      "removing " + Printable(temporary) + ", left by a run that was cut off; remove it by hand",
      true};
}

}  // namespace

std::optional<Failure> CreateTemporary(runtime::FileHandle& file, const std::string& temporary,
                                       runtime::OsHandle like, const NoteWriter& note) {
  Status status = file.Create(temporary, like);
  if (status == ErrorCode::FileExists) {
    runtime::Platform& platform = file.OnPlatform();
    if (const Status removed = platform.Remove(temporary); removed != 0) {
      return LeftOverStays(removed, temporary);
    }
    note("removed " + Printable(temporary) + ", left by a run that was cut off");
    status = file.Create(temporary, like);
  }
  if (status != 0) {
    return Failure{status, "creating " + Printable(temporary)};
  }
  return std::nullopt;
}

std::optional<Failure> TemporaryStop(runtime::Platform& platform, const std::string& temporary) {
  if (const Status removal = platform.ReplaceAccess(temporary); removal != 0) {
    return LeftOverStays(removal, temporary);
  }
  return std::nullopt;
}

Holds Compare(const Amount& stored, const UndoEntry& entry) noexcept {
  if (stored == entry.old) {
    return Holds::Old;
  }
  if (stored == entry.written) {
    return Holds::Written;
  }
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] != entry.old[i] && stored[i] != entry.written[i]) {
      return Holds::Neither;
    }
  }
  return Holds::Torn;
}

UndoRecordWriter::~UndoRecordWriter() { Discard(); }

std::optional<Failure> UndoRecordWriter::Begin(const std::string& name, UndoKind kind,
                                               std::uint64_t fileLength, runtime::OsHandle like,
                                               const NoteWriter& note) {
  name_ = name;
  header_ = UndoHeader{UndoState::Applying, kind, fileLength, 0, true, 0};
  const std::string temporary = name + std::string(TemporarySuffix);
  if (auto failure = CreateTemporary(file_, temporary, like, note)) {
    return failure;
  }
  temporary_ = temporary;
  hash_ = FnvOffset;
  // Left unset but for the header's place, written at Seal: each entry fills its own.
  buffer_.reset(new std::uint8_t[WriterBuffer]);
  std::fill_n(buffer_.get(), UndoLayout::HeaderSize, std::uint8_t{0});
  filled_ = UndoLayout::HeaderSize;
  return std::nullopt;
}

std::optional<Failure> UndoRecordWriter::Append(const UndoEntry& entry) {
  if (header_.count > 0 && entry.record <= lastRecord_) {
    header_.ascending = false;
  }
  lastRecord_ = entry.record;
  // Encoded in place after the entries buffered, in a buffer sized whole at Begin.
  const auto bytes = std::span(buffer_.get() + filled_, UndoLayout::EntrySize);
  EncodeEntry(entry, bytes);
  hash_ = HashEntry(hash_, entry);
  ++header_.count;
  filled_ += UndoLayout::EntrySize;
  return filled_ + UndoLayout::EntrySize > WriterBuffer ? Flush() : std::nullopt;
}

std::optional<Failure> UndoRecordWriter::Flush() {
  const auto filled = std::span<const std::uint8_t>(buffer_.get(), filled_);
  if (const Status status = runtime::WriteFully(platform_, file_.Get(), filled); status != 0) {
    return Failure{status, "writing " + Printable(temporary_)};
  }
  filled_ = 0;
  return std::nullopt;
}

std::optional<Failure> UndoRecordWriter::Seal(UndoState state) {
  if (auto failure = Flush()) {
    return failure;
  }
  header_.state = state;
  HeaderBytes header = EncodeHeader(header_);
  // The entries' part of the checksum ran as they went out; the fields, known only now,
  // close it.
  Put(header, ChecksumOffset, HeaderHash(hash_, header), 8);
  // Built only on a failure: the names cost an allocation on every pass otherwise.
  const auto written = [this](Status status) {
    return Failure{status, "writing " + Printable(temporary_)};
  };
  if (const Status status = platform_.Seek(file_.Get(), 0); status != 0) {
    return written(status);
  }
  if (const Status status = runtime::WriteFully(platform_, file_.Get(), header); status != 0) {
    return written(status);
  }
  if (const Status status = platform_.Sync(file_.Get()); status != 0) {
    return Failure{status, "syncing " + Printable(temporary_)};
  }
  if (const Status status = file_.Close(); status != 0) {
    return Failure{status, "closing " + Printable(temporary_)};
  }
  if (const Status status = platform_.Rename(temporary_, name_); status != 0) {
    return Failure{status, "renaming " + Printable(temporary_) + " to " + Printable(name_)};
  }
  temporary_.clear();
  if (const Status status = platform_.SyncDirectory(name_); status != 0) {
    return Failure{status, "syncing the directory of " + Printable(name_)};
  }
  return std::nullopt;
}

void UndoRecordWriter::Discard() noexcept {
  if (file_.IsOpen()) {
    static_cast<void>(file_.Close());
  }
  if (!temporary_.empty()) {
    static_cast<void>(platform_.Remove(temporary_));
    temporary_.clear();
  }
}

Status UndoRecordReader::Open(const std::string& name, runtime::Access access) {
  name_ = name;
  std::string opened;
  const Status status = file_.Open(name, access, opened);
  if (status == 0) {
    name_ = std::move(opened);  // perhaps in another letter case
  }
  return status;
}

std::optional<Failure> UndoRecordReader::Check(UndoCheck& check) {
  const std::string reading = "reading " + Printable(name_);
  std::uint64_t size = 0;
  if (const Status status = platform_.Size(file_.Get(), size); status != 0) {
    return Failure{status, "reading the length of " + Printable(name_)};
  }
  HeaderBytes bytes{};
  std::size_t got = 0;
  if (const Status status = platform_.Seek(file_.Get(), 0); status != 0) {
    return Failure{status, reading};
  }
  if (const Status status = runtime::ReadFully(platform_, file_.Get(), bytes, got); status != 0) {
    return Failure{status, reading};
  }
  check.damage.clear();
  check.header = DecodeHeader(bytes);
  entriesAt_ = UndoLayout::HeaderSize;
  const auto magic = [&](std::string_view expected) {
    return got >= expected.size() && std::equal(expected.begin(), expected.end(), bytes.begin());
  };
  if (magic(LegacyMagic)) {
    version_ = UndoVersion::First;
    return CheckLegacy(size, bytes, check);
  }
  version_ = magic(PreviousMagic) ? UndoVersion::Second : UndoVersion::Third;
  const std::optional<UndoState> state = StateOf(bytes[UndoLayout::StateOffset], version_);
  if (got < bytes.size() || !(magic(UndoMagic) || magic(PreviousMagic)) || !state ||
      !KnownKind(bytes[9])) {
    check.damage = std::string(NotAnUndoRecord);
    return std::nullopt;
  }
  check.header.state = *state;
  const std::uint64_t count = check.header.count;
  if (count > (size - UndoLayout::HeaderSize) / UndoLayout::EntrySize ||
      size != UndoLayout::HeaderSize + count * UndoLayout::EntrySize) {
    check.damage = "its length does not fit the number of records it names";
    return std::nullopt;
  }
  std::uint64_t hash = FnvOffset;
  if (auto failure = ReadThrough(count * UndoLayout::EntrySize,
                                 [&](auto part) { hash = HashEntries(hash, part); })) {
    return failure;
  }
  if (HeaderHash(hash, bytes) != check.header.checksum) {
    check.damage = "its checksum does not match what it holds";
  }
  count_ = count;
  return std::nullopt;
}

// The layout market-edit wrote before records had a state: "MKTUNDO1", the file's length
// (8 bytes), the count (4), the entries as now, and a 32-bit FNV-1a of all before it (4).
// Only an edit cut off ever left one behind.
std::optional<Failure> UndoRecordReader::CheckLegacy(std::uint64_t size, const HeaderBytes& bytes,
                                                     UndoCheck& check) {
  constexpr std::size_t Head = 8 + 8 + 4;
  constexpr std::size_t Tail = 4;
  check.header = UndoHeader{UndoState::Applying, UndoKind::Edit, Get(bytes, 8, 8),
                            Get(bytes, 16, 4),   false,          0};
  entriesAt_ = Head;
  if (size < Head + Tail || size != Head + check.header.count * UndoLayout::EntrySize + Tail) {
    check.damage = "its length does not fit the number of records it names";
    return std::nullopt;
  }
  const std::string reading = "reading " + Printable(name_);
  if (const Status status = platform_.Seek(file_.Get(), 0); status != 0) {
    return Failure{status, reading};
  }
  std::uint32_t hash = 2166136261U;
  if (auto failure = ReadThrough(size - Tail, [&](auto part) {
        for (const std::uint8_t byte : part) {
          hash = (hash ^ byte) * 16777619U;
        }
      })) {
    return failure;
  }
  std::size_t got = 0;
  std::array<std::uint8_t, Tail> stored{};
  if (const Status status = runtime::ReadFully(platform_, file_.Get(), stored, got);
      status != 0 || got != stored.size()) {
    return Failure{status != 0 ? status : ErrorCode::ShortRead, reading};
  }
  if (hash != Get(stored, 0, 4)) {
    check.damage = "its checksum does not match what it holds";
  }
  count_ = check.header.count;
  return std::nullopt;
}

std::optional<Failure> UndoRecordReader::ReadThrough(
    std::uint64_t length, const std::function<void(std::span<const std::uint8_t>)>& fold) {
  std::vector<std::uint8_t> chunk(ChunkEntries * UndoLayout::EntrySize);
  for (std::uint64_t left = length; left > 0;) {
    const auto part = std::span(chunk).first(
        static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size())));
    std::size_t got = 0;
    if (const Status status = runtime::ReadFully(platform_, file_.Get(), part, got);
        status != 0 || got != part.size()) {
      return Failure{status != 0 ? status : ErrorCode::ShortRead, "reading " + Printable(name_)};
    }
    fold(part);
    left -= part.size();
  }
  return std::nullopt;
}

Status UndoRecordReader::Rewind() {
  read_ = 0;
  buffer_.clear();
  offset_ = 0;
  failed_ = 0;
  return platform_.Seek(file_.Get(), static_cast<std::uint32_t>(entriesAt_));
}

bool UndoRecordReader::Refill() {
  const std::uint64_t left = count_ - read_;
  buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, ChunkEntries)) *
                 UndoLayout::EntrySize);
  std::size_t got = 0;
  failed_ = runtime::ReadFully(platform_, file_.Get(), buffer_, got);
  if (failed_ == 0 && got != buffer_.size()) {
    failed_ = ErrorCode::ShortRead;
  }
  offset_ = 0;
  return failed_ == 0;
}

bool UndoRecordReader::Next(UndoEntry& entry) {
  if (read_ == count_ || failed_ != 0) {
    return false;
  }
  if (offset_ == buffer_.size() && !Refill()) {
    return false;
  }
  DecodeEntry(std::span(buffer_).subspan(offset_, UndoLayout::EntrySize), entry);
  offset_ += UndoLayout::EntrySize;
  ++read_;
  return true;
}

std::optional<Failure> UndoRecordReader::Mark(UndoState state) {
  if (version_ == UndoVersion::First) {
    return std::nullopt;  // the first layout has no state; its removal follows
  }
  const std::array<std::uint8_t, 1> byte{StateByte(state)};
  markWritten_ = false;
  Status status = platform_.Seek(file_.Get(), UndoLayout::StateOffset);
  if (status == 0) {
    std::size_t written = 0;
    status = runtime::WriteFully(platform_, file_.Get(), byte, written);
    markWritten_ = written == byte.size();
  }
  if (status != 0) {
    return Failure{status, "writing " + Printable(name_)};
  }
  if (const Status synced = platform_.Sync(file_.Get()); synced != 0) {
    return Failure{synced, "syncing " + Printable(name_)};
  }
  return std::nullopt;
}

}  // namespace market
