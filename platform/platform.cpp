#include "platform/platform.h"

namespace runtime {

Status ReadFully(Platform& platform, OsHandle handle, std::span<std::uint8_t> buffer,
                 std::size_t& got) noexcept {
  got = 0;
  while (got < buffer.size()) {
    std::size_t moved = 0;
    const Status status = platform.Read(handle, buffer.subspan(got), moved);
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

Status WriteFully(Platform& platform, OsHandle handle, std::span<const std::uint8_t> data,
                  std::size_t& written) noexcept {
  written = 0;
  while (written < data.size()) {
    std::size_t moved = 0;
    const Status status = platform.Write(handle, data.subspan(written), moved);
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

}  // namespace runtime
