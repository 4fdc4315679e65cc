#pragma once

// The zip of a workbook, read through libzip by the caller's reads at the offsets it asks
// for: its entries listed and checked when it is opened (their count, encryption), each
// entry's bytes handed on in pieces as they are unpacked, with the expansion checked as
// they arrive. An entry of more than a piece is unpacked on a thread of its own while the
// pieces before are taken.

#include <zip.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "workbook/sheet_reader.h"

namespace workbook {

// "3 MiB", "512 bytes".
std::string Sized(std::uint64_t bytes);
// What the reading found in the file itself (no failed read of it).
Problem Found(std::string what);

// What takes each piece of an entry's bytes; a result stops the unpacking with it.
using Take = std::function<std::optional<Problem>(std::span<const char>)>;

inline constexpr std::size_t PieceBytes = 128 * 1024;
// Pieces unpacked ahead of the one being taken.
inline constexpr std::size_t PiecesAhead = 3;

struct Entry {
  zip_uint64_t index = 0;
  std::uint64_t size = 0;
  std::uint64_t packed = 0;
};

// Where libzip reads the file: the caller's reads, and the status of one that failed.
struct ZipSource {
  const ReadAt* read;
  std::uint64_t size;
  std::uint64_t offset = 0;
  std::uint8_t failed = 0;  // the status of a read that failed
};

class Zip {
 public:
  // workers: the threads beside the caller's that the reading may take (an entry's
  // unpacking, a sheet's parsers); none, and it reads on the caller's thread alone.
  Zip(const ReadAt& read, std::uint64_t size, std::size_t workers)
      : source_{&read, size}, workers_(workers) {}

  // Opens the archive and lists its entries; what was found wrong, if anything.
  std::optional<Problem> Open();
  [[nodiscard]] const Entry* Find(std::string_view name) const;
  [[nodiscard]] std::size_t Workers() const noexcept { return workers_; }
  // The unpacked bytes of an entry, handed on in pieces; the expansion is checked as they
  // arrive, whatever the entry says of its size. Given workers, an entry of more than one
  // piece is unpacked on a thread of its own while take works on the pieces before, so that its
  // reading takes the longer of the two instead of their sum.
  std::optional<Problem> Stream(std::string_view name, const Take& take);

 private:
  friend class Unpacking;
  struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
  };
  static std::optional<Problem> TooLarge(std::string_view name, const Entry& entry,
                                         std::uint64_t unpacked);
  std::optional<Problem> Unreadable(std::string_view name, zip_error_t* error) const;

  ZipSource source_;
  std::size_t workers_;
  std::unique_ptr<zip_t, ArchiveCloser> archive_;
  std::map<std::string, Entry> entries_;
};

}  // namespace workbook
