#include "market/history.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <span>

#include "market/file_names.h"
#include "market/little_endian.h"
#include "platform/file_handle.h"

namespace market {
namespace {

using runtime::Access;
using runtime::ErrorCode;
using runtime::FileHandle;

constexpr std::string_view EntryMagic = "MKTH";
constexpr std::string_view TrailerMagic = "MKTE";
constexpr std::uint8_t SummaryFlag = 1;
constexpr std::uint8_t CarriedFlag = 2;
constexpr std::uint8_t RestartedFlag = 4;
constexpr std::size_t SmallestEntry = HistoryLayout::EntryHeader + HistoryLayout::Trailer;
// The window a search for the next entry after damage reads at a time.
constexpr std::size_t SearchWindow = 64 * 1024;
// The window a reader reads entries through: most entries are a few KB.
constexpr std::size_t ReadWindow = 256 * 1024;
// The places of damage named in a segment; those past them are counted, for a forged
// segment of many not to need memory that grows with it.
constexpr std::size_t NamedDamage = 20;

// FNV-1a steps over little-endian words of 8 bytes, the last one shorter when the length
// is not a multiple of 8: a pass's entry costs a few hundred steps, not thousands.
std::uint64_t HashWords(std::uint64_t hash, std::span<const std::uint8_t> bytes) noexcept {
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    hash = (hash ^ Get(bytes, at, 8)) * FnvPrime;
  }
  if (at < bytes.size()) {
    hash = (hash ^ Get(bytes, at, static_cast<int>(bytes.size() - at))) * FnvPrime;
  }
  return hash;
}

bool HasMagic(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view magic) {
  return bytes.size() >= at + magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

bool KnownKind(std::uint8_t kind) noexcept {
  return kind == static_cast<std::uint8_t>(ChangeKind::Pass) ||
         kind == static_cast<std::uint8_t>(ChangeKind::Set) ||
         kind == static_cast<std::uint8_t>(ChangeKind::Import) ||
         kind == static_cast<std::uint8_t>(ChangeKind::Undo);
}

std::uint64_t EntryLength(std::uint64_t kept) noexcept {
  const std::uint64_t bare = SmallestEntry + kept * HistoryLayout::RecordSize;
  return (bare + 7) / 8 * 8;
}

// The checksum of an entry's bytes from its salt: all but the checksum itself.
std::uint64_t EntryChecksum(std::uint64_t salt, std::span<const std::uint8_t> entry) noexcept {
  return HashWords(HashWords(salt, entry.subspan(4, 20)), entry.subspan(32));
}

using SegmentHeaderBytes = std::array<std::uint8_t, HistoryLayout::SegmentHeader>;

SegmentHeaderBytes EncodeSegmentHeader(std::uint64_t salt, std::uint64_t first) {
  SegmentHeaderBytes bytes{};
  std::copy(HistoryMagic.begin(), HistoryMagic.end(), bytes.begin());
  Put(bytes, 8, salt, 8);
  Put(bytes, 16, first, 8);
  Put(bytes, 24, Hash(FnvOffset, std::span(bytes).first(24)), 8);
  return bytes;
}

struct SegmentHeader {
  std::uint64_t salt = 0;
  std::uint64_t first = 0;
};

std::optional<SegmentHeader> DecodeSegmentHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < HistoryLayout::SegmentHeader || !HasMagic(bytes, 0, HistoryMagic) ||
      Get(bytes, 24, 8) != Hash(FnvOffset, bytes.first(24))) {
    return std::nullopt;
  }
  return SegmentHeader{Get(bytes, 8, 8), Get(bytes, 16, 8)};
}

// An entry's bytes, each written once: none is cleared first.
struct EntryBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  [[nodiscard]] std::span<std::uint8_t> Span() const noexcept { return {data.get(), size}; }
};

// One entry's bytes, at least length long (padded where it writes over a torn tail).
EntryBytes EncodeEntry(const ChangeFacts& facts, std::span<const std::uint8_t> records,
                       std::uint64_t prev, std::uint64_t salt, std::uint64_t atLeast) {
  const std::uint64_t length = std::max(EntryLength(facts.kept), (atLeast + 7) / 8 * 8);
  EntryBytes entry{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[length]),
                   static_cast<std::size_t>(length)};
  const std::span<std::uint8_t> bytes = entry.Span();
  const std::size_t end = HistoryLayout::EntryHeader + records.size();
  std::fill(bytes.begin() + 24, bytes.begin() + 32, std::uint8_t{0});
  std::fill(bytes.begin() + 42, bytes.begin() + 48, std::uint8_t{0});
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end() - 8, std::uint8_t{0});
  std::copy(EntryMagic.begin(), EntryMagic.end(), bytes.begin());
  Put(bytes, 4, length, 4);
  Put(bytes, 8, facts.sequence, 8);
  Put(bytes, 16, prev, 8);
  Put(bytes, 32, static_cast<std::uint64_t>(facts.time), 8);
  bytes[40] = static_cast<std::uint8_t>(facts.kind);
  bytes[41] = static_cast<std::uint8_t>((facts.summary ? SummaryFlag : 0) |
                                        (facts.carried ? CarriedFlag : 0) |
                                        (facts.restarted ? RestartedFlag : 0));
  Put(bytes, 48, facts.undid, 8);
  Put(bytes, 56, facts.fileLength, 8);
  Put(bytes, 64, facts.records, 8);
  Put(bytes, 72, facts.kept, 8);
  std::copy(records.begin(), records.end(), bytes.begin() + HistoryLayout::EntryHeader);
  Put(bytes, bytes.size() - 8, length, 4);
  std::copy(TrailerMagic.begin(), TrailerMagic.end(), bytes.end() - 4);
  Put(bytes, 24, EntryChecksum(salt, bytes), 8);
  return entry;
}

// The length an entry's first bytes claim, or 0 when they are no entry's.
std::uint64_t ClaimedLength(std::span<const std::uint8_t> head) {
  if (head.size() < 8 || !HasMagic(head, 0, EntryMagic)) {
    return 0;
  }
  const std::uint64_t length = Get(head, 4, 4);
  return length >= SmallestEntry && length % 8 == 0 ? length : 0;
}

// The facts of a whole entry, when every byte that decides checks: its checksum, its
// trailer, its kind, flags and counts.
std::optional<ChangeFacts> CheckEntry(std::span<const std::uint8_t> entry, std::uint64_t salt) {
  const std::uint64_t length = ClaimedLength(entry);
  if (length == 0 || length != entry.size() || Get(entry, length - 8, 4) != length ||
      !HasMagic(entry, static_cast<std::size_t>(length) - 4, TrailerMagic) ||
      Get(entry, 24, 8) != EntryChecksum(salt, entry) || !KnownKind(entry[40]) ||
      (entry[41] & ~(SummaryFlag | CarriedFlag | RestartedFlag)) != 0) {
    return std::nullopt;
  }
  ChangeFacts facts;
  facts.sequence = Get(entry, 8, 8);
  facts.time = static_cast<std::int64_t>(Get(entry, 32, 8));
  facts.kind = static_cast<ChangeKind>(entry[40]);
  facts.summary = (entry[41] & SummaryFlag) != 0;
  facts.carried = (entry[41] & CarriedFlag) != 0;
  facts.restarted = (entry[41] & RestartedFlag) != 0;
  facts.undid = Get(entry, 48, 8);
  facts.fileLength = Get(entry, 56, 8);
  facts.records = Get(entry, 64, 8);
  facts.kept = Get(entry, 72, 8);
  if (facts.kept > KeptEntries || EntryLength(facts.kept) > length ||
      (facts.summary ? facts.kept != 0 : facts.kept != facts.records)) {
    return std::nullopt;
  }
  return facts;
}

void DecodeEntries(std::span<const std::uint8_t> entry, std::uint64_t kept,
                   std::vector<UndoEntry>& entries) {
  entries.resize(static_cast<std::size_t>(kept));
  std::size_t at = HistoryLayout::EntryHeader;
  for (UndoEntry& one : entries) {
    one.record = Get(entry, at, 8);
    std::copy_n(entry.begin() + static_cast<std::ptrdiff_t>(at + 8), 6, one.old.begin());
    std::copy_n(entry.begin() + static_cast<std::ptrdiff_t>(at + 14), 6, one.written.begin());
    at += HistoryLayout::RecordSize;
  }
}

runtime::Status ReadAt(runtime::Platform& platform, runtime::OsHandle handle, std::uint64_t at,
                       std::span<std::uint8_t> bytes) {
  if (const runtime::Status status = platform.Seek(handle, static_cast<std::uint32_t>(at));
      status != 0) {
    return status;
  }
  std::size_t got = 0;
  const runtime::Status status = runtime::ReadFully(platform, handle, bytes, got);
  return status != 0 ? status : got != bytes.size() ? ErrorCode::ShortRead : 0;
}

// Reads of one open segment through a window of bytes read ahead in the direction of the
// reading, so that a small entry costs no call of its own; a read larger than half the
// window goes to the file directly.
class Window {
 public:
  runtime::Status Read(runtime::Platform& platform, runtime::OsHandle handle, std::uint64_t at,
                       std::span<std::uint8_t> bytes, bool backward) {
    if (at >= start_ && at + bytes.size() <= start_ + size_) {
      std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at - start_), bytes.size(),
                  bytes.begin());
      return 0;
    }
    if (bytes.size() > ReadWindow / 2) {
      return ReadAt(platform, handle, at, bytes);
    }
    std::uint64_t fileSize = 0;
    if (const runtime::Status status = platform.Size(handle, fileSize); status != 0) {
      return status;
    }
    const std::uint64_t end = at + bytes.size();
    if (end > fileSize) {
      return ErrorCode::ShortRead;
    }
    start_ = backward ? (end > ReadWindow ? end - ReadWindow : 0) : at;
    size_ = static_cast<std::size_t>(std::min<std::uint64_t>(ReadWindow, fileSize - start_));
    bytes_.resize(ReadWindow);
    if (const runtime::Status status =
            ReadAt(platform, handle, start_, std::span(bytes_).first(size_));
        status != 0) {
      size_ = 0;
      return status;
    }
    return Read(platform, handle, at, bytes, backward);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t start_ = 0;
  std::size_t size_ = 0;
};

// What a segment holds, entry by entry, as far as each checks.
struct Segment {
  std::optional<SegmentHeader> header;
  struct Found {
    ChangeFacts facts;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  std::vector<Found> found;                           // each entry, when the scan keeps them
  std::uint64_t end = HistoryLayout::SegmentHeader;   // of the last valid entry
  std::uint64_t from = HistoryLayout::SegmentHeader;  // of the first entry after a break
  std::uint64_t last = 0;                             // the greatest sequence number of its entries
  bool restarted = false;     // begun while the segment after the one before was missing
  std::uint64_t newest = 0;   // the sequence number of its last entry
  std::uint64_t entries = 0;  // the number of its entries
  std::uint64_t lastChecksum = 0;
  std::uint64_t size = 0;
  // The first change after damage in the segment, whose earlier ones cannot be trusted.
  std::optional<std::uint64_t> trustedFrom;
  std::vector<std::string> damage;
};

// What a scan keeps of the entries it finds: each one, none, or the last passes only, as
// many as the bound may carry and those it may find carried already.
enum class Keep { All, None, LastPasses };
constexpr std::size_t PassesKept = 2 * KeptPasses;

class SegmentScanner {
 public:
  SegmentScanner(runtime::Platform& platform, runtime::OsHandle handle, std::string name,
                 Keep keep = Keep::All)
      : platform_(platform), handle_(handle), name_(std::move(name)), keep_(keep) {}

  std::optional<Failure> Scan(Segment& segment) {
    if (const runtime::Status status = platform_.Size(handle_, segment.size); status != 0) {
      return Failure{status, "reading the length of " + Printable(name_)};
    }
    SegmentHeaderBytes head{};
    if (segment.size >= head.size()) {
      if (const runtime::Status status = ReadAt(platform_, handle_, 0, head); status != 0) {
        return Failure{status, "reading " + Printable(name_)};
      }
      segment.header = DecodeSegmentHeader(head);
    }
    if (!segment.header) {
      return std::nullopt;
    }
    segment.lastChecksum = segment.header->salt;
    std::uint64_t at = HistoryLayout::SegmentHeader;
    bool skipped = false;  // bytes that are no entry lie before the next valid one
    while (at < segment.size) {
      std::optional<ChangeFacts> facts;
      std::uint64_t length = 0;
      if (auto failure = TryEntry(segment, at, facts, length)) {
        return failure;
      }
      if (!facts) {
        std::uint64_t next = 0;
        if (auto failure = FindNext(segment, at + 8, next)) {
          return failure;
        }
        if (next == 0) {
          break;  // a torn tail, or damage that no valid entry follows: no entry
        }
        Damage(segment, std::to_string(next - at) + " bytes of " + Printable(name_) +
                            " at offset " + std::to_string(at) + " are damaged");
        skipped = true;
        at = next;
        continue;
      }
      const bool follows = Get(entry_, 16, 8) == segment.lastChecksum;
      // Which no writer makes: each change after the one before it in the segment.
      const bool rises = segment.entries == 0 || facts->sequence > segment.newest;
      if (!follows && !skipped) {
        Damage(segment, "the entry of " + Printable(name_) + " at offset " + std::to_string(at) +
                            " does not follow the one before it");
      } else if (!rises && !skipped) {
        Damage(segment, "the sequence number of the entry of " + Printable(name_) + " at offset " +
                            std::to_string(at) + " is not above that of the one before it");
      }
      if (!follows || skipped || !rises) {
        segment.trustedFrom = facts->sequence;
        segment.from = at;
      }
      skipped = false;
      Add(segment, *facts, at, length);
      segment.lastChecksum = Get(entry_, 24, 8);
      at += length;
      segment.end = at;
    }
    if (unnamed_ != 0) {
      segment.damage.push_back(Printable(name_) + " is damaged at " + std::to_string(unnamed_) +
                               " more places");
    }
    return std::nullopt;
  }

 private:
  void Damage(Segment& segment, std::string what) {
    if (segment.damage.size() < NamedDamage) {
      segment.damage.push_back(std::move(what));
    } else {
      ++unnamed_;
    }
  }

  void Add(Segment& segment, const ChangeFacts& facts, std::uint64_t at, std::uint64_t length) {
    segment.last = std::max(segment.last, facts.sequence);
    segment.restarted = segment.restarted || facts.restarted;
    segment.newest = facts.sequence;
    ++segment.entries;
    if (keep_ == Keep::All || (keep_ == Keep::LastPasses && facts.kind == ChangeKind::Pass)) {
      segment.found.push_back(
          {facts, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(length)});
    }
    if (keep_ == Keep::LastPasses && segment.found.size() == 2 * PassesKept) {
      segment.found.erase(segment.found.begin(), segment.found.begin() + PassesKept);
    }
  }

  // The entry at at, when one there checks whole.
  std::optional<Failure> TryEntry(const Segment& segment, std::uint64_t at,
                                  std::optional<ChangeFacts>& facts, std::uint64_t& length) {
    facts.reset();
    std::array<std::uint8_t, 8> head{};
    if (at + SmallestEntry > segment.size) {
      return std::nullopt;
    }
    if (const runtime::Status status = window_.Read(platform_, handle_, at, head, false);
        status != 0) {
      return Failure{status, "reading " + Printable(name_)};
    }
    length = ClaimedLength(head);
    if (length == 0 || at + length > segment.size ||
        length > EntryLength(KeptEntries) + SegmentLimit) {
      return std::nullopt;
    }
    entry_.resize(static_cast<std::size_t>(length));
    if (const runtime::Status status = window_.Read(platform_, handle_, at, entry_, false);
        status != 0) {
      return Failure{status, "reading " + Printable(name_)};
    }
    facts = CheckEntry(entry_, segment.header->salt);
    return std::nullopt;
  }

  // Whether the length a place claims ends on a trailer that claims the same: told from 16
  // bytes, so that a search past damage reads an entry whole only where one may lie, not
  // the length of the segment at every place that damage made look like an entry's start.
  std::optional<Failure> EndsOnItsTrailer(const Segment& segment, std::uint64_t at, bool& ends) {
    ends = false;
    std::array<std::uint8_t, 8> head{};
    std::array<std::uint8_t, HistoryLayout::Trailer> trailer{};
    if (at + SmallestEntry > segment.size) {
      return std::nullopt;
    }
    if (const runtime::Status status = ReadAt(platform_, handle_, at, head); status != 0) {
      return Failure{status, "reading " + Printable(name_)};
    }
    const std::uint64_t length = ClaimedLength(head);
    if (length == 0 || at + length > segment.size) {
      return std::nullopt;
    }
    if (const runtime::Status status =
            ReadAt(platform_, handle_, at + length - trailer.size(), trailer);
        status != 0) {
      return Failure{status, "reading " + Printable(name_)};
    }
    ends = Get(trailer, 0, 4) == length && HasMagic(trailer, 4, TrailerMagic);
    return std::nullopt;
  }

  // The next place from from, 8 bytes apart, where a whole entry lies; 0 for none.
  std::optional<Failure> FindNext(const Segment& segment, std::uint64_t from, std::uint64_t& next) {
    next = 0;
    std::vector<std::uint8_t> window(SearchWindow);
    for (std::uint64_t start = from; start + SmallestEntry <= segment.size; start += SearchWindow) {
      const auto part = std::span(window).first(
          static_cast<std::size_t>(std::min<std::uint64_t>(SearchWindow, segment.size - start)));
      if (const runtime::Status status = ReadAt(platform_, handle_, start, part); status != 0) {
        return Failure{status, "reading " + Printable(name_)};
      }
      for (std::size_t i = 0; i + EntryMagic.size() <= part.size(); i += 8) {
        if (!HasMagic(part, i, EntryMagic)) {
          continue;
        }
        bool ends = false;
        if (auto failure = EndsOnItsTrailer(segment, start + i, ends)) {
          return failure;
        }
        if (!ends) {
          continue;
        }
        std::optional<ChangeFacts> facts;
        std::uint64_t length = 0;
        if (auto failure = TryEntry(segment, start + i, facts, length)) {
          return failure;
        }
        if (facts) {
          next = start + i;
          return std::nullopt;
        }
      }
    }
    return std::nullopt;
  }

  runtime::Platform& platform_;
  runtime::OsHandle handle_;
  std::string name_;
  std::vector<std::uint8_t> entry_;  // the last entry read whole
  Keep keep_ = Keep::All;
  Window window_;
  std::uint64_t unnamed_ = 0;  // places of damage past those named
};

// Opens a segment for reading, when one is there: a missing one is no failure.
std::optional<Failure> OpenIfThere(FileHandle& file, const std::string& name, bool& there) {
  std::string opened;
  const runtime::Status status = file.Open(name, Access::ReadOnly, opened);
  there = status == 0;
  if (status != 0 && status != ErrorCode::FileNotFound) {
    return Failure{status, "opening " + Printable(name)};
  }
  return std::nullopt;
}

std::optional<Failure> ScanNamed(runtime::Platform& platform, const std::string& name,
                                 std::optional<Segment>& segment, Keep keep = Keep::All) {
  segment.reset();
  FileHandle file(platform);
  bool there = false;
  if (auto failure = OpenIfThere(file, name, there); failure || !there) {
    return failure;
  }
  segment.emplace();
  return SegmentScanner(platform, file.Get(), name, keep).Scan(*segment);
}

// A new segment left whole under its temporary name by a run cut off between the two
// renames that put it in place: it begins where the segment before ends, and its last
// entry is the change it was begun for (the passes carried come before it).
bool FollowsOnWhole(const Segment& next, std::uint64_t previousLast) {
  return next.header && next.entries != 0 && next.end == next.size && next.damage.empty() &&
         previousLast != 0 && next.header->first == previousLast + 1 && !next.restarted &&
         next.newest == next.header->first;
}

// The segment under the temporary name when it is such a new segment, a plain file of one
// name: one reached through a link, or with other names, may be another copy's.
std::optional<Failure> ScanCutOffSegment(runtime::Platform& platform, const std::string& name,
                                         std::uint64_t previousLast,
                                         std::optional<Segment>& segment) {
  segment.reset();
  FileHandle file(platform);
  bool there = false;
  if (auto failure = OpenIfThere(file, name, there); failure || !there) {
    return failure;
  }
  runtime::FileFacts facts;
  if (const runtime::Status located = platform.Locate(file.Get(), name, facts); located != 0) {
    return Failure{located, "reading the length and the place of " + Printable(name)};
  }
  if (facts.link || facts.mountRoot || facts.links > 1) {
    return std::nullopt;
  }
  Segment found;
  if (auto failure = SegmentScanner(platform, file.Get(), name, Keep::None).Scan(found)) {
    return failure;
  }
  if (FollowsOnWhole(found, previousLast)) {
    segment = std::move(found);
  }
  return std::nullopt;
}

// Whether a file is there: 0 when it is, FileNotFound when not, or why that is not known.
runtime::Status Look(runtime::Platform& platform, const std::string& name) {
  FileHandle file(platform);
  std::string opened;
  return file.Open(name, Access::ReadOnly, opened);
}

std::uint64_t NewSalt(std::int64_t time, std::uint64_t sequence, std::uint64_t fileLength) {
  std::array<std::uint8_t, 24> seed{};
  Put(seed, 0, static_cast<std::uint64_t>(time), 8);
  Put(seed, 8, sequence, 8);
  Put(seed, 16, fileLength, 8);
  return Hash(FnvOffset, seed);
}

// The steps of one append, under the exclusive lock of "Market.Dat".
class Appender {
 public:
  Appender(runtime::Platform& platform, const std::string& name, const ChangeRecorder& change,
           std::uint64_t fileLength, runtime::OsHandle like, const NoteWriter& note)
      : platform_(platform),
        name_(name),
        records_(change.Records()),
        facts_(change.Facts()),
        like_(like),
        note_(note),
        file_(platform) {
    facts_.fileLength = fileLength;
    facts_.time = platform.Now();
  }

  std::optional<Failure> Run() {
    std::string opened;
    const runtime::Status status = file_.Open(name_, Access::ReadWrite, opened);
    if (status == ErrorCode::FileNotFound) {
      bool placed = false;
      if (auto failure = PutCutOffSegmentInPlace(placed)) {
        return failure;
      }
      if (placed) {
        return Run();
      }
      missing_ = true;
      return Start(false);
    }
    if (status != 0) {
      return Failure{status, "opening " + Printable(name_)};
    }
    // Found in another letter case, the segment keeps the name it has.
    found_ = opened.empty() ? name_ : opened;
    runtime::FileFacts facts;
    if (const runtime::Status located = platform_.Locate(file_.Get(), found_, facts);
        located != 0) {
      return Failure{located, "reading the length and the place of " + Printable(found_)};
    }
    // A history with other names may be another copy's (a snapshot that linked it): this
    // file's changes go into a history of its own, and the other's stays as it was.
    if (facts.link || facts.mountRoot || facts.links > 1) {
      return SetAside("has other names or is a link, so it may be the history of another copy");
    }
    Segment segment;
    if (auto failure = Tail(segment)) {
      return failure;
    }
    if (!segment.header) {
      return SetAside("is damaged (its header is not that of a history)");
    }
    facts_.sequence = segment.entries == 0 ? segment.header->first : segment.newest + 1;
    const EntryBytes bytes = EncodeEntry(facts_, records_, segment.lastChecksum,
                                         segment.header->salt, segment.size - segment.end);
    if (segment.end > HistoryLayout::SegmentHeader && segment.end + bytes.size > SegmentLimit) {
      return Rotate();
    }
    return WriteAndSync(segment.end, bytes.Span());
  }

 private:
  // The end of the segment's last entry: found from the end of the file when that is one,
  // else by reading the segment through.
  std::optional<Failure> Tail(Segment& segment) {
    if (const runtime::Status status = platform_.Size(file_.Get(), segment.size); status != 0) {
      return Failure{status, "reading the length of " + Printable(name_)};
    }
    SegmentHeaderBytes head{};
    if (segment.size < head.size()) {
      return std::nullopt;
    }
    if (const runtime::Status status = ReadAt(platform_, file_.Get(), 0, head); status != 0) {
      return Failure{status, "reading " + Printable(name_)};
    }
    segment.header = DecodeSegmentHeader(head);
    if (!segment.header) {
      return std::nullopt;
    }
    if (segment.size == HistoryLayout::SegmentHeader) {
      segment.lastChecksum = segment.header->salt;
      return std::nullopt;
    }
    std::optional<std::pair<ChangeFacts, std::uint64_t>> found;
    if (auto failure = LastEntry(segment, found)) {
      return failure;
    }
    if (found) {
      segment.newest = found->first.sequence;
      segment.entries = 1;
      segment.lastChecksum = found->second;
      segment.end = segment.size;
      return std::nullopt;
    }
    segment = Segment{};
    return SegmentScanner(platform_, file_.Get(), name_, Keep::None).Scan(segment);
  }

  // The facts and checksum of the entry that ends the file, if one does.
  std::optional<Failure> LastEntry(const Segment& segment,
                                   std::optional<std::pair<ChangeFacts, std::uint64_t>>& found) {
    found.reset();
    std::array<std::uint8_t, HistoryLayout::Trailer> trailer{};
    if (segment.size < HistoryLayout::SegmentHeader + SmallestEntry) {
      return std::nullopt;
    }
    if (const runtime::Status status =
            ReadAt(platform_, file_.Get(), segment.size - trailer.size(), trailer);
        status != 0) {
      return Failure{status, "reading " + Printable(name_)};
    }
    const std::uint64_t length = Get(trailer, 0, 4);
    if (!HasMagic(trailer, 4, TrailerMagic) || length < SmallestEntry ||
        length > segment.size - HistoryLayout::SegmentHeader ||
        length > EntryLength(KeptEntries) + SegmentLimit) {
      return std::nullopt;
    }
    std::vector<std::uint8_t> entry(static_cast<std::size_t>(length));
    if (const runtime::Status status = ReadAt(platform_, file_.Get(), segment.size - length, entry);
        status != 0) {
      return Failure{status, "reading " + Printable(name_)};
    }
    if (const std::optional<ChangeFacts> facts = CheckEntry(entry, segment.header->salt)) {
      found = std::pair{*facts, Get(entry, 24, 8)};
    }
    return std::nullopt;
  }

  std::optional<Failure> WriteAndSync(std::uint64_t at, std::span<const std::uint8_t> bytes) {
    runtime::Status status = platform_.Seek(file_.Get(), static_cast<std::uint32_t>(at));
    if (status == 0) {
      status = runtime::WriteFully(platform_, file_.Get(), bytes);
    }
    if (status != 0) {
      return Failure{status, "writing " + Printable(name_)};
    }
    if (const runtime::Status synced = platform_.Sync(file_.Get()); synced != 0) {
      return Failure{synced, "syncing " + Printable(name_)};
    }
    if (const runtime::Status closed = file_.Close(); closed != 0) {
      return Failure{closed, "closing " + Printable(name_)};
    }
    return std::nullopt;
  }

  // A run cut off between the two renames of a new segment leaves the segment before in
  // place and the new one whole, synced, under its temporary name: the second rename is
  // made as that run would have made it. Anything else there is a left-over, removed when
  // the next segment is created.
  std::optional<Failure> PutCutOffSegmentInPlace(bool& placed) {
    placed = false;
    const std::string temporary = name_ + std::string(TemporarySuffix);
    std::optional<Segment> previous;
    if (auto failure = ScanNamed(platform_, PreviousSegment(name_), previous, Keep::None);
        failure || !previous) {
      return failure;
    }
    std::optional<Segment> next;
    if (auto failure = ScanCutOffSegment(platform_, temporary, previous->last, next);
        failure || !next) {
      return failure;
    }
    if (auto failure = Move(temporary, name_)) {
      return failure;
    }
    note_("put " + Printable(temporary) + " in place as " + Printable(name_) +
          ", left by a run cut off as it began a new segment");
    placed = true;
    return std::nullopt;
  }

  // A segment whose header is not one: kept aside under its own name for a look, and a new
  // one started.
  // Renaming moves this name only: another name of the same file keeps it.
  std::optional<Failure> SetAside(std::string_view why) {
    static_cast<void>(file_.Close());
    const std::string aside = name_ + ".damaged";
    if (const runtime::Status status = platform_.Rename(found_, aside); status != 0) {
      return Failure{status, "renaming " + Printable(found_) + " to " + Printable(aside)};
    }
    note_(Printable(found_) + " " + std::string(why) + ": set aside as " + Printable(aside) +
          "; the history starts again");
    // A sequence number left out marks what was set aside, once the file aside is removed
    // too: the segment before then no longer leads into the new one.
    skip_ = 1;
    return Start(false);
  }

  // A new segment with the change, after the passes carried from the one it drops; the
  // current one becomes the one before when rotate is set.
  std::optional<Failure> Start(bool rotate) {
    std::optional<Segment> previous;
    if (auto failure = ScanNamed(platform_, PreviousSegment(name_), previous, Keep::LastPasses)) {
      return failure;
    }
    std::optional<Segment> current;
    if (rotate) {
      if (auto failure = ScanNamed(platform_, name_, current, Keep::LastPasses)) {
        return failure;
      }
    }
    std::uint64_t last = 0;
    for (const auto* segment : {&previous, &current}) {
      if (*segment) {
        last = std::max(last, (*segment)->last);
      }
    }
    if (facts_.sequence <= last + skip_) {
      facts_.sequence = last + 1 + skip_;
    }
    // The changes of the missing segment are lost: what the one before holds no longer
    // leads into the history, and its first change says so to every reader.
    if (missing_ && previous) {
      facts_.restarted = true;
      note_(Printable(name_) + " is missing: " + Printable(PreviousSegment(name_)) +
            ", the segment before it, is set aside; the history starts again");
    }
    std::vector<std::pair<ChangeFacts, std::vector<std::uint8_t>>> carried;
    if (rotate) {
      if (auto failure = Carried(*previous, *current, carried)) {
        return failure;
      }
    }
    return WriteSegment(carried, rotate);
  }

  std::optional<Failure> Rotate() {
    static_cast<void>(file_.Close());
    return Start(true);
  }

  // The passes among the last KeptPasses that only the segment to be dropped holds.
  std::optional<Failure> Carried(
      const std::optional<Segment>& dropped, const Segment& kept,
      std::vector<std::pair<ChangeFacts, std::vector<std::uint8_t>>>& carried) {
    std::set<std::uint64_t> passes;
    for (const Segment::Found& found : kept.found) {
      if (found.facts.kind == ChangeKind::Pass) {
        passes.insert(found.facts.sequence);
      }
    }
    if (!dropped || passes.size() >= KeptPasses || !LeadsInto(*dropped, kept)) {
      return std::nullopt;
    }
    const std::string name = PreviousSegment(name_);
    FileHandle file(platform_);
    std::string opened;
    if (const runtime::Status status = file.Open(name, Access::ReadOnly, opened); status != 0) {
      return Failure{status, "opening " + Printable(name)};
    }
    std::vector<std::uint8_t> bytes;
    for (auto it = dropped->found.rbegin();
         it != dropped->found.rend() && passes.size() < KeptPasses; ++it) {
      if (it->facts.kind != ChangeKind::Pass || passes.contains(it->facts.sequence)) {
        continue;
      }
      if (dropped->trustedFrom && it->facts.sequence < *dropped->trustedFrom) {
        break;  // set aside by damage: no carried copy makes it trusted again
      }
      passes.insert(it->facts.sequence);
      bytes.resize(it->length);
      if (const runtime::Status status = ReadAt(platform_, file.Get(), it->offset, bytes);
          status != 0) {
        return Failure{status, "reading " + Printable(name)};
      }
      const auto records = std::span(bytes).subspan(
          HistoryLayout::EntryHeader,
          static_cast<std::size_t>(it->facts.kept) * HistoryLayout::RecordSize);
      std::pair<ChangeFacts, std::vector<std::uint8_t>> pass{
          it->facts, std::vector<std::uint8_t>(records.begin(), records.end())};
      pass.first.carried = true;
      carried.insert(carried.begin(), std::move(pass));
    }
    return std::nullopt;
  }

  // Whether the segment before ends where the current one begins, as the history reads
  // them: else what it holds is set aside, and none of it is carried.
  static bool LeadsInto(const Segment& before, const Segment& current) {
    const std::uint64_t last = before.last;
    return last != 0 && current.header && last + 1 == current.header->first && !current.restarted;
  }

  // Written under a temporary name and synced, then renamed into place: a new segment is
  // whole or absent.
  std::optional<Failure> WriteSegment(
      const std::vector<std::pair<ChangeFacts, std::vector<std::uint8_t>>>& carried, bool rotate) {
    const std::string temporary = name_ + std::string(TemporarySuffix);
    FileHandle file(platform_);
    if (auto failure = CreateTemporary(file, temporary, like_, note_)) {
      return failure;
    }
    const std::uint64_t salt = NewSalt(facts_.time, facts_.sequence, facts_.fileLength);
    const SegmentHeaderBytes header = EncodeSegmentHeader(salt, facts_.sequence);
    // The header, then each entry as it is made.
    runtime::Status status = runtime::WriteFully(platform_, file.Get(), header);
    std::uint64_t prev = salt;
    const auto add = [&](const ChangeFacts& facts, std::span<const std::uint8_t> records) {
      if (status == 0) {
        const EntryBytes entry = EncodeEntry(facts, records, prev, salt, 0);
        prev = Get(entry.Span(), 24, 8);
        status = runtime::WriteFully(platform_, file.Get(), entry.Span());
      }
    };
    for (const auto& [facts, entries] : carried) {
      add(facts, entries);
    }
    add(facts_, records_);
    std::optional<Failure> failure;
    if (status != 0) {
      failure = Failure{status, "writing " + Printable(temporary)};
    } else if (const runtime::Status synced = platform_.Sync(file.Get()); synced != 0) {
      failure = Failure{synced, "syncing " + Printable(temporary)};
    } else if (const runtime::Status closed = file.Close(); closed != 0) {
      failure = Failure{closed, "closing " + Printable(temporary)};
    }
    if (!failure && rotate) {
      failure = Move(name_, PreviousSegment(name_));
    }
    if (!failure) {
      failure = Move(temporary, name_);
    }
    if (failure) {
      static_cast<void>(file.Close());
      static_cast<void>(platform_.Remove(temporary));
    }
    return failure;
  }

  std::optional<Failure> Move(const std::string& from, const std::string& to) {
    if (const runtime::Status status = platform_.Rename(from, to); status != 0) {
      return Failure{status, "renaming " + Printable(from) + " to " + Printable(to)};
    }
    if (const runtime::Status status = platform_.SyncDirectory(to); status != 0) {
      return Failure{status, "syncing the directory of " + Printable(to)};
    }
    return std::nullopt;
  }

  runtime::Platform& platform_;
  const std::string& name_;
  std::span<const std::uint8_t> records_;
  ChangeFacts facts_;
  runtime::OsHandle like_;
  const NoteWriter& note_;
  FileHandle file_;
  std::string found_;  // the segment's name as the system found it
  std::uint64_t skip_ = 0;
  bool missing_ = false;  // the current segment was not there
};

}  // namespace

void ChangeRecorder::Reserve(std::uint64_t records) {
  records = std::min(records, KeptEntries);
  if (records <= capacity_) {
    return;
  }
  std::unique_ptr<std::uint8_t[]> bigger(
      new std::uint8_t[static_cast<std::size_t>(records) * HistoryLayout::RecordSize]);
  std::copy(Records().begin(), Records().end(), bigger.get());
  records_ = std::move(bigger);
  capacity_ = records;
}

void ChangeRecorder::BecomeSummary() {
  facts_.summary = true;
  facts_.kept = 0;
  records_.reset();
  capacity_ = 0;
}

std::string UtcTime(std::int64_t seconds) {
  // Days since 1970-01-01 to a civil date, by eras of 400 years.
  // Rounded down without passing the least time a damaged or forged entry can hold.
  const std::int64_t rest = seconds % 86400 < 0 ? seconds % 86400 + 86400 : seconds % 86400;
  const std::int64_t days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const auto two = [](std::int64_t value) {
    return std::string(value < 10 ? "0" : "") + std::to_string(value);
  };
  return std::to_string(year) + "-" + two(month) + "-" + two(day) + " " + two(rest / 3600) + ":" +
         two(rest / 60 % 60) + ":" + two(rest % 60) + " UTC";
}

std::string ChangeName(const ChangeFacts& change) {
  const char* kind = change.kind == ChangeKind::Pass     ? "the pass"
                     : change.kind == ChangeKind::Set    ? "the edit"
                     : change.kind == ChangeKind::Import ? "the import"
                                                         : "the undo";
  return std::string(kind) + " of " + UtcTime(change.time);
}

std::string PreviousSegment(const std::string& name) { return name + ".1"; }

std::optional<Failure> AppendChange(runtime::Platform& platform, const std::string& name,
                                    const ChangeRecorder& change, std::uint64_t fileLength,
                                    runtime::OsHandle like, const NoteWriter& note) {
  return Appender(platform, name, change, fileLength, like, note).Run();
}

std::optional<Failure> HistoryReader::Load(const std::string& name) {
  names_ = {PreviousSegment(name), name};
  runs_[0] = Run{};
  runs_[1] = Run{};
  damage_.clear();
  constexpr std::uint64_t Nothing = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t trustedFrom = 0;
  bool previousDamaged = false;
  bool previousRead = false;       // the segment before is there, its header whole
  std::uint64_t previousLast = 0;  // the newest change the segment before holds
  for (std::size_t index = 0; index < names_.size(); ++index) {
    std::optional<Segment> segment;
    if (auto failure = ScanNamed(platform_, names_[index], segment, Keep::None)) {
      return failure;
    }
    if (!segment && index == 1 && previousRead) {
      // Read where the next change puts it in place.
      if (auto failure = ScanCutOffSegment(platform_, name + std::string(TemporarySuffix),
                                           previousLast, segment)) {
        return failure;
      }
      if (segment) {
        names_[1] = name + std::string(TemporarySuffix);
      }
    }
    if (!segment && index == 1 && previousRead) {
      // Its changes are lost with it: the segment before leads into nothing.
      damage_.push_back(Printable(name) + " is missing, so " + Printable(names_[0]) +
                        " leads into nothing");
      trustedFrom = Nothing;
    }
    if (!segment) {
      continue;
    }
    if (!segment->header) {
      damage_.push_back(Printable(names_[index]) +
                        " is not a history segment: its header is damaged");
      previousDamaged = index == 0;
      trustedFrom = index == 0 ? trustedFrom : Nothing;
      continue;
    }
    const runtime::Status aside = index == 1 ? Look(platform_, name + ".damaged") : 0;
    if (aside != 0 && aside != ErrorCode::FileNotFound) {
      return Failure{aside, "opening " + Printable(name + ".damaged")};
    }
    bool setAside = false;  // the segment before, by one of the rules below
    if (index == 1 && (previousDamaged || aside == 0)) {
      if (!previousDamaged) {
        damage_.push_back("a damaged segment was set aside as " + Printable(name + ".damaged"));
      }
      trustedFrom = std::max(trustedFrom, segment->header->first);
      setAside = true;
    }
    if (index == 1 && aside != 0 && previousLast != 0 &&
        previousLast + 1 < segment->header->first) {
      // Changes that only the segment before held, after its last valid entry, are lost.
      damage_.push_back("the changes of " + Printable(names_[0]) + " after the sequence number " +
                        std::to_string(previousLast) + " are missing");
      trustedFrom = std::max(trustedFrom, segment->header->first);
      setAside = true;
    }
    if (index == 1 && previousLast >= segment->header->first) {
      // Another segment in its place (the two swapped, or another copy's): none of it used.
      damage_.push_back(Printable(names_[0]) + " holds changes from after the start of " +
                        Printable(name) + ", so it is not the segment before it");
      runs_[0].used = false;
      trustedFrom = std::max(trustedFrom, segment->header->first);
      setAside = true;
    }
    if (index == 1 && previousRead && !setAside && segment->restarted) {
      damage_.push_back(Printable(name) + " was missing when it was begun again, so " +
                        Printable(names_[0]) + " does not lead into it");
      trustedFrom = std::max(trustedFrom, segment->header->first);
    }
    damage_.insert(damage_.end(), segment->damage.begin(), segment->damage.end());
    if (segment->trustedFrom) {
      trustedFrom = std::max(trustedFrom, *segment->trustedFrom);
    }
    if (index == 0) {
      previousRead = true;
      previousLast = segment->last;
    }
    runs_[index] = Run{true, segment->header->salt, segment->from, segment->end};
  }
  trustedFrom_ = trustedFrom;
  return std::nullopt;
}

// One segment's changes that can be used, newest first: read back from its end, each entry
// found by the length that ends it, and checked again.
class SegmentCursor {
 public:
  SegmentCursor(runtime::Platform& platform, std::string name, const HistoryReader::Run& run,
                std::size_t segment, std::uint64_t trustedFrom)
      : platform_(platform),
        file_(platform),
        name_(std::move(name)),
        run_(run),
        segment_(segment),
        trustedFrom_(trustedFrom),
        at_(run.end) {}

  std::optional<Failure> Next(std::optional<FoundChange>& change) {
    change.reset();
    if (!run_.used) {
      return std::nullopt;
    }
    if (auto failure = Back(change)) {
      return failure;
    }
    if (change && change->facts.sequence < trustedFrom_) {
      change.reset();
      at_ = run_.from;  // every one before is older still
    }
    return std::nullopt;
  }

  // Where another cursor of the same segment stands.
  void Resume(const SegmentCursor& other) noexcept { at_ = other.at_; }

  std::optional<Failure> Entries(const FoundChange& change, std::vector<UndoEntry>& entries) {
    if (auto failure = Read(change.offset, static_cast<std::size_t>(change.length))) {
      return failure;
    }
    DecodeEntries(entry_, change.facts.kept, entries);
    return std::nullopt;
  }

 private:
  // The entry that ends at at_, when one there checks.
  std::optional<Failure> Back(std::optional<FoundChange>& change) {
    if (at_ < run_.from + SmallestEntry) {
      return std::nullopt;
    }
    if (auto failure = Read(at_ - HistoryLayout::Trailer, HistoryLayout::Trailer)) {
      return failure;
    }
    const std::uint64_t length = Get(entry_, 0, 4);
    if (!HasMagic(entry_, 4, TrailerMagic) || length < SmallestEntry || length > at_ - run_.from) {
      at_ = run_.from;  // changed since it was read: nothing more is taken from it
      return std::nullopt;
    }
    if (auto failure = Read(at_ - length, static_cast<std::size_t>(length))) {
      return failure;
    }
    const std::optional<ChangeFacts> facts = CheckEntry(entry_, run_.salt);
    if (!facts) {
      at_ = run_.from;
      return std::nullopt;
    }
    at_ -= length;
    change = FoundChange{*facts, segment_, at_, length};
    return std::nullopt;
  }

  std::optional<Failure> Read(std::uint64_t at, std::size_t length) {
    if (!opened_) {
      std::string opened;
      if (const runtime::Status status = file_.Open(name_, Access::ReadOnly, opened); status != 0) {
        return Failure{status, "opening " + Printable(name_)};
      }
      opened_ = true;
    }
    entry_.resize(length);
    if (const runtime::Status status = window_.Read(platform_, file_.Get(), at, entry_, true);
        status != 0) {
      return Failure{status, "reading " + Printable(name_)};
    }
    return std::nullopt;
  }

  runtime::Platform& platform_;
  FileHandle file_;
  bool opened_ = false;
  std::string name_;
  const HistoryReader::Run& run_;
  std::size_t segment_;
  std::uint64_t trustedFrom_;
  std::uint64_t at_;  // the end of the next entry back
  Window window_;
  std::vector<std::uint8_t> entry_;  // the bytes last read
};

HistoryWalk::HistoryWalk(const HistoryReader& history) {
  for (std::size_t index = 0; index < 2; ++index) {
    cursors_[index] = std::make_unique<SegmentCursor>(
        history.platform_, history.names_.size() == 2 ? history.names_[index] : std::string(),
        history.runs_[index], index, history.trustedFrom_);
  }
}

HistoryWalk::HistoryWalk(const HistoryReader& history, const HistoryWalk& from)
    : HistoryWalk(history) {
  for (std::size_t index = 0; index < 2; ++index) {
    cursors_[index]->Resume(*from.cursors_[index]);
    heads_[index] = from.heads_[index];
    done_[index] = from.done_[index];
  }
}

HistoryWalk::~HistoryWalk() = default;

// The two segments' changes merged, newest first; a pass carried into the current segment
// that the one before holds too is taken from the one before.
std::optional<Failure> HistoryWalk::Next(std::optional<FoundChange>& change) {
  change.reset();
  for (std::size_t index = 0; index < 2; ++index) {
    if (!heads_[index] && !done_[index]) {
      if (auto failure = cursors_[index]->Next(heads_[index])) {
        return failure;
      }
      done_[index] = !heads_[index];
    }
  }
  if (!heads_[0] && !heads_[1]) {
    return std::nullopt;
  }
  const bool before =
      heads_[0] && (!heads_[1] || heads_[0]->facts.sequence >= heads_[1]->facts.sequence);
  if (before && heads_[1] && heads_[1]->facts.sequence == heads_[0]->facts.sequence) {
    heads_[1].reset();
  }
  std::optional<FoundChange>& taken = heads_[before ? 0 : 1];
  change = std::move(taken);
  taken.reset();
  return std::nullopt;
}

std::optional<Failure> HistoryWalk::Entries(const FoundChange& change,
                                            std::vector<UndoEntry>& entries) {
  entries.clear();
  return cursors_[change.segment]->Entries(change, entries);
}

bool PassesLeft::Take(const ChangeFacts& change) {
  if (stopped_) {
    return false;
  }
  if (change.summary) {
    stop_ = ChangeName(change) + " changed " + std::to_string(change.records) +
            " records, too many to keep: no undo goes back past it";
    stopped_ = true;
    return false;
  }
  // The walk goes to lower sequence numbers only: an undo of a pass it has passed already
  // no longer matters, nor one of a later pass.
  undone_.erase(undone_.upper_bound(change.sequence), undone_.end());
  if (change.kind == ChangeKind::Undo) {
    if (change.undid < change.sequence && undone_.size() == FollowedUndos &&
        !undone_.contains(change.undid)) {
      stop_ = ChangeName(change) + " follows " + std::to_string(FollowedUndos) +
              " other undos of older passes, more than are followed: no undo goes back past it";
      stopped_ = true;
    } else if (change.undid < change.sequence) {
      undone_.insert(change.undid);
    }
    return false;
  }
  return change.kind == ChangeKind::Pass && !undone_.contains(change.sequence);
}

std::optional<Failure> PassesLeft::Next(HistoryWalk& walk, std::optional<FoundChange>& pass) {
  while (!stopped_) {
    if (auto failure = walk.Next(pass)) {
      return failure;
    }
    if (!pass || Take(pass->facts)) {
      return std::nullopt;
    }
  }
  pass.reset();
  return std::nullopt;
}

std::optional<Failure> History::Load(const std::string& name) {
  changes_.clear();
  found_.clear();
  if (auto failure = reader_.Load(name)) {
    return failure;
  }
  HistoryWalk walk(reader_);
  for (;;) {
    std::optional<FoundChange> change;
    if (auto failure = walk.Next(change)) {
      return failure;
    }
    if (!change) {
      break;
    }
    changes_.push_back(change->facts);
    found_.push_back(*change);
  }
  std::reverse(changes_.begin(), changes_.end());
  std::reverse(found_.begin(), found_.end());
  return std::nullopt;
}

std::optional<Failure> History::Entries(const ChangeFacts& change,
                                        std::vector<UndoEntry>& entries) {
  const auto index = static_cast<std::size_t>(&change - changes_.data());
  HistoryWalk walk(reader_);
  return walk.Entries(found_.at(index), entries);
}

std::vector<const ChangeFacts*> History::PassesToUndo(std::string* stop) const {
  std::vector<const ChangeFacts*> passes;
  PassesLeft left;
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
    if (left.Take(*it)) {
      passes.push_back(&*it);
    }
  }
  if (stop != nullptr && !left.Stop().empty()) {
    *stop = left.Stop();
  }
  return passes;
}

}  // namespace market
