/*
 * Reads a zip through libzip, whose source callbacks are answered from the caller's read function.
 * Open has to succeed first: it fills the map of entries that Find and Stream look names up in.
 * Stream then checks the declared size, opens the entry and hands its unpacked pieces to the
 * caller, on one thread or with an unpacking thread running ahead. Both ways fill pieces through
 * the same Fill, which measures the expansion on the bytes that really come out. A problem travels
 * back as a return value, and a failed read keeps its own status instead of libzip's error text.
 */
#include "workbook/zip_reader.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace workbook {
namespace {

// Answers libzip's requests from the ZipSource passed as state. The offset kept there is what
// makes positioned reads look like a stream: reads advance it, seeks replace it, and opening
// resets it to 0.
zip_int64_t SourceCall(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  ZipSource& source = *static_cast<ZipSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source.offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      std::size_t got = 0;
      // The cap of 1 GiB keeps the length within std::size_t. A read shorter than asked is
      // allowed, since the count returned tells libzip how much came.
      const auto span =
          std::span(static_cast<std::uint8_t*>(data),
                    static_cast<std::size_t>(std::min<zip_uint64_t>(length, 1 << 30)));
      // Returning 0 tells libzip the file has ended. It also covers an offset beyond the size, so
      // no read starts there.
      if (source.offset >= source.size) {
        return 0;
      }
      if (const std::uint8_t status = (*source.read)(source.offset, span, got); status != 0) {
        // libzip learns only that the read failed, so the status is kept here for Open and
        // Unreadable to report.
        source.failed = status;
        return -1;
      }
      source.offset += got;
      return static_cast<zip_int64_t>(got);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      // Just the size is given, and the valid bit tells libzip that this field can be used.
      stat->size = source.size;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_SEEK: {
      zip_error_t error;
      zip_error_init(&error);
      const zip_int64_t to =
          zip_source_seek_compute_offset(source.offset, source.size, data, length, &error);
      if (to < 0) {
        return -1;
      }
      source.offset = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(source.offset);
    case ZIP_SOURCE_ERROR:
      return 0;
    // Nothing to release: the state belongs to the Zip, not to libzip.
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // The -1 ends the variable argument list and must stay last.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

// Whole MiB are rounded down: 3,900,000 bytes give "3 MiB", while 1,048,575 bytes, one short of a
// MiB, are still shown in bytes.
std::string Sized(std::uint64_t bytes) {
  if (bytes >= (std::uint64_t{1} << 20)) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  return std::to_string(bytes) + " bytes";
}

// Status 0 sets a finding about the file's content apart from a failed read, which carries its
// non-zero status.
Problem Found(std::string what) { return Problem{0, std::move(what)}; }

// One entry being unpacked: pieces filled by zip_fread and handed to take in order. In
// turn on the caller's thread, or overlapped: filled on a thread of its own into a ring
// of pieces, which waits while the caller has every piece still to take, and stops at
// once when the caller stops taking. Whatever ends the unpacking (its end, a damaged
// entry, a zip bomb, a failed read) reaches the caller after the pieces before it.
class Unpacking {
 public:
  Unpacking(const Zip& zip, std::string_view name, const Entry& entry, zip_file_t& file)
      : zip_(zip), name_(name), entry_(entry), file_(file) {}

  std::optional<Problem> InTurn(const Take& take) {
    std::vector<char>& piece = ring_[0];
    piece.resize(PieceBytes);
    for (;;) {
      std::size_t got = 0;
      if (auto end = Fill(piece, got)) {
        return *end;
      }
      if (auto stop = take(std::span<const char>(piece.data(), got))) {
        return stop;
      }
    }
  }

  std::optional<Problem> Overlapped(const Take& take);

 private:
  // The next piece: its bytes, or the end of the entry (no problem) or what ended it.
  std::optional<std::optional<Problem>> Fill(std::vector<char>& piece, std::size_t& got);
  void Unpack();

  const Zip& zip_;
  std::string_view name_;
  const Entry& entry_;
  zip_file_t& file_;
  // Bytes unpacked so far over the whole entry, not the current piece. Fill alone changes it, on
  // whichever thread does the unpacking.
  std::uint64_t total_ = 0;
  std::array<std::vector<char>, PiecesAhead + 1> ring_;
  // The bytes that count in the piece of the same index; the last piece of an entry is usually not
  // full.
  std::array<std::size_t, PiecesAhead + 1> sizes_{};
  // Shared by the two threads, under the mutex.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t filled_ = 0;  // pieces filled
  std::uint64_t taken_ = 0;   // pieces taken and free again
  bool ended_ = false;        // no piece follows those filled
  bool stopped_ = false;      // the caller takes no more
  // Has meaning once ended_ is set; empty then means the entry simply came to its end.
  std::optional<Problem> end_;
};

std::optional<Problem> Zip::Open() {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(SourceCall, &source_, &error);
  if (source == nullptr) {
    return Found("the zip could not be read: " + std::string(zip_error_strerror(&error)));
  }
  archive_.reset(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive_) {
    // libzip takes over the source only when the opening succeeds, so after a failure it is still
    // ours to free.
    zip_source_free(source);
    if (source_.failed != 0) {
      return Problem{source_.failed, "reading it"};
    }
    const int code = zip_error_code_zip(&error);
    std::string what = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS || code == ZIP_ER_EOF) {
      return Found("a zip file that is not whole (cut short?): " + what);
    }
    return Found("a zip file that cannot be read: " + what);
  }
  const zip_int64_t entries = zip_get_num_entries(archive_.get(), 0);
  // Checked before the loop, so that an absurd count costs no listing.
  if (entries > static_cast<zip_int64_t>(MaxEntries)) {
    return Found("a zip of " + std::to_string(entries) + " entries, more than the " +
                 std::to_string(MaxEntries) + " any workbook holds");
  }
  for (zip_int64_t i = 0; i < entries; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0) {
      return Found("an entry of the zip cannot be read: " +
                   std::string(zip_strerror(archive_.get())));
    }
    const std::string name = stat.valid & ZIP_STAT_NAME ? stat.name : "";
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
      return Found("an encrypted workbook (its entry " + name +
                   "): save it without a password and import that");
    }
    // Readers differ on which of two entries of one name counts: neither is taken.
    if (!entries_.emplace(name, Entry{static_cast<zip_uint64_t>(i), stat.size, stat.comp_size})
             .second) {
      return Found("two entries of the zip are named " + name +
                   ", which no spreadsheet writes (readers differ on which one counts)");
    }
  }
  return std::nullopt;
}

// The pointer goes into the map and stays good while the Zip lives and its entries are left alone;
// null when there is no such entry.
const Entry* Zip::Find(std::string_view name) const {
  const auto found = entries_.find(std::string(name));
  return found == entries_.end() ? nullptr : &found->second;
}

std::optional<Problem> Zip::Stream(std::string_view name, const Take& take) {
  const Entry* entry = Find(name);
  if (entry == nullptr) {
    return Found("it holds no entry " + std::string(name));
  }
  // Refuses on the declared size before anything is unpacked. That size may be false, so Fill
  // repeats the check on the real count.
  if (auto too = TooLarge(name, *entry, entry->size)) {
    return too;
  }
  std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive_.get(), entry->index, 0));
  if (!file) {
    return Unreadable(name, zip_get_error(archive_.get()));
  }
  Unpacking unpacking(*this, name, *entry, *file);
  // The declared size only picks the way of working. An entry of exactly 128 KiB fits one piece
  // and is unpacked in turn, as there would be nothing to overlap.
  if (entry->size > PieceBytes && workers_ > 0) {
    return unpacking.Overlapped(take);
  }
  return unpacking.InTurn(take);
}

std::optional<Problem> Zip::TooLarge(std::string_view name, const Entry& entry,
                                     std::uint64_t unpacked) {
  if (unpacked > MaxEntryBytes) {
    return Found("a zip bomb? its entry " + std::string(name) + " unpacks to more than " +
                 Sized(MaxEntryBytes));
  }
  // Small entries are let through whatever their ratio. The max avoids dividing by zero for a
  // packed size of 0, and the division rounds down, so the ratio must reach MaxExpansion + 1 to be
  // refused.
  if (unpacked > SmallEntryBytes &&
      unpacked / std::max<std::uint64_t>(entry.packed, 1) > MaxExpansion) {
    return Found("a zip bomb? its entry " + std::string(name) + " of " + Sized(entry.packed) +
                 " unpacks to more than " + Sized(unpacked) + ", over " +
                 std::to_string(MaxExpansion) + " times its size");
  }
  return std::nullopt;
}

std::optional<Problem> Zip::Unreadable(std::string_view name, zip_error_t* error) const {
  if (source_.failed != 0) {
    return Problem{source_.failed, "reading it"};
  }
  const int code = zip_error_code_zip(error);
  if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_ENCRNOTSUPP) {
    return Found("an encrypted workbook: save it without a password and import that");
  }
  if (code == ZIP_ER_COMPNOTSUPP) {
    return Found("its entry " + std::string(name) + " is packed in a way no workbook is");
  }
  return Found("its entry " + std::string(name) + " cannot be unpacked (the file is damaged " +
               "or cut short): " + zip_error_strerror(error));
}

// No value means a piece is ready with got bytes; a value means the unpacking is over, with the
// problem inside or none at a plain end. zip_fread may give less than asked, so it is repeated
// until the piece is full. When a problem comes up midway, the bytes already in that piece are not
// handed on.
std::optional<std::optional<Problem>> Unpacking::Fill(std::vector<char>& piece, std::size_t& got) {
  got = 0;
  while (got < piece.size()) {
    const zip_int64_t read = zip_fread(&file_, piece.data() + got, piece.size() - got);
    if (read < 0) {
      return zip_.Unreadable(name_, zip_file_get_error(&file_));
    }
    if (read == 0) {
      break;
    }
    got += static_cast<std::size_t>(read);
    total_ += static_cast<std::uint64_t>(read);
    if (auto too = Zip::TooLarge(name_, entry_, total_)) {
      return too;
    }
  }
  // A last, partly filled piece is returned as a piece first; the next call then reads 0 bytes and
  // reports the end here.
  if (got == 0) {
    return std::optional<Problem>();
  }
  return std::nullopt;
}

void Unpacking::Unpack() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // With 4 pieces, filled_ 5 and taken_ 2 leave pieces 2, 3 and 4 with the caller, so one is
      // free: 5 % 4 = 1. At filled_ 6 the difference is 4 and the unpacker waits.
      changed_.wait(lock, [&] { return stopped_ || filled_ - taken_ < ring_.size(); });
      if (stopped_) {
        return;
      }
    }
    // The piece to fill is neither taken nor being taken: the caller waits for filled_.
    const std::size_t at = static_cast<std::size_t>(filled_ % ring_.size());
    std::size_t got = 0;
    // Runs without the mutex, so that the caller can take other pieces meanwhile.
    auto end = Fill(ring_[at], got);
    std::lock_guard lock(mutex_);
    if (end) {
      ended_ = true;
      end_ = std::move(*end);
    } else {
      sizes_[at] = got;
      // Makes the piece visible to the caller, so its size must be stored before, under the same
      // lock.
      ++filled_;
    }
    changed_.notify_all();
    if (ended_) {
      return;
    }
  }
}

std::optional<Problem> Unpacking::Overlapped(const Take& take) {
  // Sized before the thread starts, because afterwards the two threads use the pieces without the
  // mutex.
  for (std::vector<char>& piece : ring_) {
    piece.resize(PieceBytes);
  }
  std::thread unpacker;
  try {
    unpacker = std::thread(&Unpacking::Unpack, this);
  } catch (const std::system_error&) {
    return InTurn(take);  // no thread to be had: the same pieces, one after the other
  }
  // However the taking ends, an exception included, the unpacker is stopped and waited for.
  struct Joined {
    Unpacking& unpacking;
    std::thread& thread;
    ~Joined() {
      {
        std::lock_guard lock(unpacking.mutex_);
        unpacking.stopped_ = true;
      }
      unpacking.changed_.notify_all();
      thread.join();
    }
  } joined{*this, unpacker};
  std::optional<Problem> stop;
  for (;;) {
    std::size_t at = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return filled_ > taken_ || ended_; });
      // The end counts only once the pieces before it are gone: with filled_ 3, taken_ 1 and
      // ended_ set, two more pieces are taken before end_ is returned.
      if (filled_ == taken_) {
        stop = std::move(end_);
        break;
      }
      at = static_cast<std::size_t>(taken_ % ring_.size());
    }
    stop = take(std::span<const char>(ring_[at].data(), sizes_[at]));
    std::lock_guard lock(mutex_);
    // Raised only after take has returned, since from here on the unpacker may overwrite the
    // piece.
    ++taken_;
    stopped_ = stop.has_value();
    changed_.notify_all();
    if (stop) {
      break;
    }
  }
  return stop;
}

}  // namespace workbook
