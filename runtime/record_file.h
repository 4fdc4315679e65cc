#pragma once

// A file seen as an array of fixed-size records. Every operation reports a status that
// the caller checks at once; nothing is buffered. A record is read or written whole: a
// transfer that stops part-way is continued while each call makes progress, and a write
// that stops for good puts the record's stored bytes back before it reports.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_handle.h"
#include "platform/platform.h"
#include "runtime/run_error.h"

namespace runtime {

class RecordFile {
 public:
  explicit RecordFile(Platform& platform) noexcept : platform_(&platform), file_(platform) {}
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens an existing file for reading and writing at record 0.
  [[nodiscard]] Status Open(std::string_view name, std::uint16_t recordSize);
  // Takes over a file opened (and locked) elsewhere, at record 0.
  void Adopt(FileHandle&& file, std::string name, std::uint16_t recordSize) noexcept;
  // Locks the whole file, waiting at most the given time for other holders.
  [[nodiscard]] Status Lock(LockMode mode, std::chrono::milliseconds wait) noexcept;
  // Positions at record * record size, a product that wraps modulo 2^32.
  [[nodiscard]] Status Seek(std::int32_t record) noexcept;
  // Reads one whole record; buffer must be exactly one record long.
  [[nodiscard]] Status Read(std::span<std::uint8_t> buffer) noexcept;
  // Writes one whole record over the one at the position, whose bytes are stored; both
  // must be exactly one record long. When the write stops part-way, the stored bytes are
  // put back, so that the record is left as it was, and the failure is reported.
  [[nodiscard]] Status Write(std::span<const std::uint8_t> data,
                             std::span<const std::uint8_t> stored) noexcept;
  // Brings what was written to the disk.
  [[nodiscard]] Status Sync() noexcept;
  // The file ends up closed even when the system reports an error.
  [[nodiscard]] Status Close() noexcept;

  [[nodiscard]] bool IsOpen() const noexcept { return file_.IsOpen(); }
  [[nodiscard]] OsHandle Handle() const noexcept { return file_.Get(); }
  [[nodiscard]] std::uint16_t RecordSize() const noexcept { return recordSize_; }
  // The byte offset that the last Seek set and the transfers since moved.
  [[nodiscard]] std::uint32_t Position() const noexcept { return position_; }
  // The name of the file opened, which may differ in letter case from the one asked for.
  [[nodiscard]] const std::string& Name() const noexcept { return name_; }

 private:
  // Reads the rest of a record that a first read moved only part of.
  Status ReadRest(std::span<std::uint8_t> rest) noexcept;

  Platform* platform_;
  FileHandle file_;  // closed at the end, as the operating system would at process end
  std::uint16_t recordSize_ = 0;
  std::uint32_t position_ = 0;  // in bytes, as the last Seek set it and transfers moved it
  std::string name_;
};

}  // namespace runtime
