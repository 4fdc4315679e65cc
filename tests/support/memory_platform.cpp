/*
 * Keeps files in memory as bytes under their names, and wraps a platform so that one numbered call
 * fails. Open ties a new handle to a name and a position; Seek sets that position, and Read and
 * Write work from it and move it on. The wrapper counts each file call before forwarding it, and
 * the struck one returns an error or moves only half its bytes.
 */
#include "tests/support/memory_platform.h"

#include <algorithm>
#include <string_view>

namespace testing_support {

namespace {
constexpr Status NotFound = 2;
constexpr Status BadHandle = 6;
}  // namespace

Status MemoryPlatform::Open(const std::string& name, OsHandle& handle) noexcept {
  // Counted before any check, here and in the other file calls, so failed calls have numbers too.
  ++calls;
  if (!files.contains(name)) {
    return NotFound;
  }
  // Numbers are not handed out again, so a handle used after its Close gives BadHandle instead of
  // reaching another file.
  handle = next_++;
  open_[handle] = OpenFile{name, 0};
  ++openHandles;
  return 0;
}

Status MemoryPlatform::Seek(OsHandle handle, std::uint32_t offset) noexcept {
  ++calls;
  const auto file = open_.find(handle);
  if (file == open_.end()) {
    return BadHandle;
  }
  // Any offset is accepted, even past the end; the file grows only when something is written
  // there.
  file->second.position = offset;
  return 0;
}

Status MemoryPlatform::Read(OsHandle handle, std::span<std::uint8_t> buffer,
                            std::size_t& transferred) noexcept {
  ++calls;
  const auto file = open_.find(handle);
  if (file == open_.end()) {
    return BadHandle;
  }
  // The bytes are looked up by name at each call, so two handles on one file see each other's
  // writes but keep their own positions.
  const FileBytes& bytes = files[file->second.name];
  const std::uint64_t position = file->second.position;
  // The test keeps the unsigned subtraction from wrapping. In a file of 10 bytes, position 8
  // leaves 2, so a read of 4 succeeds with transferred at 2.
  const std::size_t available =
      position >= bytes.size() ? 0 : static_cast<std::size_t>(bytes.size() - position);
  transferred = std::min(available, buffer.size());
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position), transferred, buffer.begin());
  file->second.position += transferred;
  return 0;
}

Status MemoryPlatform::Write(OsHandle handle, std::span<const std::uint8_t> data,
                             std::size_t& transferred) noexcept {
  ++calls;
  const auto file = open_.find(handle);
  if (file == open_.end()) {
    return BadHandle;
  }
  FileBytes& bytes = files[file->second.name];
  const std::uint64_t end = file->second.position + data.size();
  // The file only ever grows: writing 4 bytes at position 8 of 10 makes it 12, while a write
  // inside it keeps its length.
  if (end > bytes.size()) {
    bytes.resize(end);
  }
  std::copy(data.begin(), data.end(),
            bytes.begin() + static_cast<std::ptrdiff_t>(file->second.position));
  file->second.position = end;
  transferred = data.size();
  return 0;
}

Status MemoryPlatform::Close(OsHandle handle) noexcept {
  ++calls;
  // Closing a handle twice fails without lowering openHandles, so the count stays that of the
  // handles really open.
  if (open_.erase(handle) == 0) {
    return BadHandle;
  }
  --openHandles;
  return 0;
}

void MemoryPlatform::WriteErrorLine(std::span<const char> line) noexcept {
  errorOutput.append(line.begin(), line.end());
}

bool FaultyPlatform::Strikes(const char* kind, bool transfers) {
  ++calls_;
  // Runs before failedCall is set, so the struck call is not counted. Close is left out, as
  // cleaning up after a failure is expected.
  if (!failedCall.empty() && std::string_view(kind) != "Close") {
    ++callsAfterFault;
  }
  // A short transfer is a fault only of a call that moves bytes.
  if (calls_ != fault_.call || (fault_.IsShortTransfer() && !transfers)) {
    return false;
  }
  failedCall = kind;
  return true;
}

Status FaultyPlatform::Open(const std::string& name, OsHandle& handle) noexcept {
  if (Strikes("Open", false)) {
    return *fault_.error;
  }
  return inner_.Open(name, handle);
}

Status FaultyPlatform::Seek(OsHandle handle, std::uint32_t offset) noexcept {
  if (Strikes("Seek", false)) {
    return *fault_.error;
  }
  return inner_.Seek(handle, offset);
}

Status FaultyPlatform::Read(OsHandle handle, std::span<std::uint8_t> buffer,
                            std::size_t& transferred) noexcept {
  if (Strikes("Read", true)) {
    // With an error set nothing is moved; without one the call succeeds with half the bytes, and
    // only transferred tells the caller.
    if (fault_.error) {
      return *fault_.error;
    }
    return inner_.Read(handle, buffer.first(buffer.size() / 2), transferred);
  }
  return inner_.Read(handle, buffer, transferred);
}

Status FaultyPlatform::Write(OsHandle handle, std::span<const std::uint8_t> data,
                             std::size_t& transferred) noexcept {
  if (Strikes("Write", true)) {
    if (fault_.error) {
      return *fault_.error;
    }
    // Only this call is cut: a further write on the handle goes through whole and can supply the
    // missing half.
    return inner_.Write(handle, data.first(data.size() / 2), transferred);
  }
  return inner_.Write(handle, data, transferred);
}

Status FaultyPlatform::Close(OsHandle handle) noexcept {
  if (Strikes("Close", false)) {
    // The handle is released all the same, as a system's close does.
    inner_.Close(handle);
    return *fault_.error;
  }
  return inner_.Close(handle);
}

}  // namespace testing_support
