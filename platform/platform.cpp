#include "platform/platform.h"

#include <algorithm>
#include <chrono>

#include "platform/system_platform.h"

namespace runtime {

namespace {

// Reads with one step until the buffer is full or a step moves nothing (the end of the
// file); step(at, rest, moved) reads into rest, at bytes from where the reading began.
template <typename Step>
Status ReadUntilFull(std::span<std::uint8_t> buffer, std::size_t& got, Step step) noexcept {
  got = 0;
  while (got < buffer.size()) {
    std::size_t moved = 0;
    const Status status = step(got, buffer.subspan(got), moved);
    if (status != 0) {
      return status;
    }
    if (moved == 0) {
      break;
    }
    got += moved;
  }
  return 0;
}

}  // namespace

Status ReadFully(Platform& platform, OsHandle handle, std::span<std::uint8_t> buffer,
                 std::size_t& got) noexcept {
  return ReadUntilFull(buffer, got,
                       [&](std::size_t, std::span<std::uint8_t> rest, std::size_t& moved) {
                         return platform.Read(handle, rest, moved);
                       });
}

Status ReadFullyAt(Platform& platform, OsHandle handle, std::uint64_t offset,
                   std::span<std::uint8_t> buffer, std::size_t& got) noexcept {
  return ReadUntilFull(buffer, got,
                       [&](std::size_t at, std::span<std::uint8_t> rest, std::size_t& moved) {
                         return platform.ReadAt(handle, offset + at, rest, moved);
                       });
}

Status WriteFully(Platform& platform, OsHandle handle, std::span<const std::uint8_t> data,
                  std::size_t& written) noexcept {
  written = 0;
  while (written < data.size()) {
    std::size_t moved = 0;
    const Status status = platform.Write(handle, data.subspan(written), moved);
    // Added before the status is checked, so written also counts what a failing call reports as
    // moved.
    written += moved;
    if (status != 0) {
      return status;
    }
    if (moved == 0) {
      return ErrorCode::ShortWrite;  // no progress: the disk is full or the file at its limit
    }
  }
  return 0;
}

Status CopyByReading(Platform& platform, OsHandle from, OsHandle to, std::uint64_t size) noexcept {
  std::uint8_t buffer[64 * 1024];
  Status status = platform.Seek(from, 0);
  if (status == 0) {
    status = platform.Seek(to, 0);
  }
  for (std::uint64_t copied = 0; status == 0 && copied < size;) {
    // The minimum is taken in 64 bits before narrowing; a size of 150000 gives blocks of 65536,
    // 65536 and 18928.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, size - copied));
    std::size_t got = 0;
    status = ReadFully(platform, from, std::span(buffer, want), got);
    if (status == 0 && got < want) {
      status = ErrorCode::ShortRead;  // the file is shorter than it was said to be
    }
    if (status == 0) {
      status = WriteFully(platform, to, std::span<const std::uint8_t>(buffer, got));
    }
    copied += got;
  }
  return status;
}

std::int64_t Platform::Now() noexcept {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

unsigned SystemWorkers(unsigned cores) noexcept {
  constexpr unsigned MostWorkers = 6;
  // Testing cores first keeps 0 from wrapping in the subtraction: 0 or 1 gives 0, 4 gives 3, 16
  // gives 6.
  return cores > 1 ? std::min(cores - 1, MostWorkers) : 0;
}

}  // namespace runtime
