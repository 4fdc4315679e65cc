#pragma once

// A zip archive written as a stream, front to back, never sought in: each entry's local
// header carries no sizes, a data descriptor after its deflated data gives them, and the
// central directory at the end lists every entry. Without zip64, an entry and the archive
// stay below 4 GiB: what would pass that is refused rather than written wrong.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/status.h"
#include "workbook/deflate_chunks.h"

namespace workbook {

// Where the archive's bytes go, in order. A status other than 0 ends the writing.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  [[nodiscard]] virtual runtime::Status Write(std::span<const std::uint8_t> bytes) = 0;

 protected:
  ByteSink() = default;
  ByteSink(const ByteSink&) = default;
  ByteSink& operator=(const ByteSink&) = default;
};

// The most bytes a zip without zip64 can count: a size or offset of 0xFFFFFFFF means
// "look in the zip64 record".
inline constexpr std::uint64_t MaxZipBytes = 0xFFFF'FFFEu;

// How the data is compressed: on at most workers threads, in chunks of chunkSize bytes.
struct Compression {
  unsigned workers = 6;
  std::size_t chunkSize = 256 * 1024;
};

class ZipStream {
 public:
  // limit: the most bytes an entry or the archive may hold (smaller in the tests).
  ZipStream(ByteSink& sink, Compression compression, std::uint64_t limit = MaxZipBytes);

  // Starts an entry of the given name (ASCII); its data follows with Append.
  void StartEntry(std::string_view name);
  void Append(std::string_view data) {
    if (!failure_) {
      deflate_.Append(data);
    }
  }
  // Data that expand makes of given, on a worker (see DeflateChunks); leaves given empty.
  void AppendExpanded(std::vector<std::uint8_t>& given, DeflateChunks::Expand expand) {
    if (!failure_) {
      deflate_.AppendExpanded(given, expand);
    }
  }
  // Ends the entry that was started.
  void EndEntry();
  // Writes the central directory. What went wrong, when something did: the first failure.
  [[nodiscard]] std::optional<std::string> Finish();
  // A failure of the writer's caller, kept as the first when none came before.
  void Fail(std::string what);
  [[nodiscard]] bool Failed() const noexcept { return failure_.has_value(); }

 private:
  struct Entry {
    std::string name;
    std::uint64_t offset = 0;  // of its local header
    Deflated data;
  };
  bool Put(std::span<const std::uint8_t> bytes);
  void PutRecord(const std::vector<std::uint8_t>& record) { Put(record); }
  bool WithinLimit(std::uint64_t bytes, std::string_view what);

  ByteSink& sink_;
  std::uint64_t limit_;
  std::uint64_t offset_ = 0;  // bytes written so far
  std::vector<Entry> entries_;
  DeflateChunks deflate_;
  std::optional<std::string> failure_;
};

}  // namespace workbook
