#pragma once

// A file seen as an array of fixed-size records. Every operation maps to one call of the
// platform and reports a status that the caller checks at once; nothing is buffered.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/platform.h"
#include "runtime/run_error.h"

namespace runtime {

class RecordFile {
 public:
  explicit RecordFile(Platform& platform) noexcept : platform_(&platform) {}
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  // A file still open is closed, as the operating system would at process end.
  ~RecordFile();

  // Opens an existing file for reading and writing at record 0.
  [[nodiscard]] Status Open(std::string_view name, std::uint16_t recordSize);
  // Positions at record * record size, a product that wraps modulo 2^32.
  [[nodiscard]] Status Seek(std::int32_t record) noexcept;
  // Reads one whole record; buffer must be exactly one record long.
  [[nodiscard]] Status Read(std::span<std::uint8_t> buffer) noexcept;
  // Writes one whole record; data must be exactly one record long.
  [[nodiscard]] Status Write(std::span<const std::uint8_t> data) noexcept;
  // The file ends up closed even when the system reports an error.
  [[nodiscard]] Status Close() noexcept;

  [[nodiscard]] bool IsOpen() const noexcept { return open_; }
  [[nodiscard]] std::uint16_t RecordSize() const noexcept { return recordSize_; }
  [[nodiscard]] const std::string& Name() const noexcept { return name_; }

 private:
  Platform* platform_;
  bool open_ = false;
  OsHandle handle_ = 0;
  std::uint16_t recordSize_ = 0;
  std::string name_;
};

}  // namespace runtime
