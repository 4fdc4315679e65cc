/*
 * Imitates file calls on byte vectors kept by name. Open hands out a number for an entry holding
 * name, position and write permission; Read, Write and Size go through it to the bytes, so two
 * handles on one file share contents but not position. The five file calls add to calls even when
 * they fail.
 */
#include "runtime/memory_platform.h"

#include <algorithm>

namespace runtime {

namespace {
constexpr Status NotFound = 2;
constexpr Status AccessDenied = 5;
constexpr Status BadHandle = 6;
}  // namespace

Status MemoryPlatform::Open(const std::string& name, Access access, OsHandle& handle) noexcept {
  ++calls;
  if (!files.contains(name)) {
    return NotFound;
  }
  const bool writable = access == Access::ReadWrite;
  if (writable && readOnly.contains(name)) {
    return AccessDenied;
  }
  // Numbers are not reused, so a closed handle stays unknown instead of reaching a later file.
  handle = next_++;
  open_[handle] = OpenFile{name, 0, writable};
  ++openHandles;
  return 0;
}

Status MemoryPlatform::Seek(OsHandle handle, std::uint32_t offset) noexcept {
  ++calls;
  const auto file = open_.find(handle);
  if (file == open_.end()) {
    return BadHandle;
  }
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
  const FileBytes& bytes = files[file->second.name];
  const std::uint64_t position = file->second.position;
  // With 10 bytes, position 8 and a buffer of 4, 2 bytes arrive; at the end, 0 bytes with status
  // 0.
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
  // A handle opened as ReadOnly fails as a bad handle, not as access denied.
  if (!file->second.writable) {
    return BadHandle;
  }
  FileBytes& bytes = files[file->second.name];
  const std::uint64_t end = file->second.position + data.size();
  // Only grows, and fills a gap with zeros: 10 bytes, position 12 and 4 bytes of data give 16.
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
  // A second close erases nothing, so openHandles drops once per Open.
  if (open_.erase(handle) == 0) {
    return BadHandle;
  }
  --openHandles;
  return 0;
}

Status MemoryPlatform::Size(OsHandle handle, std::uint64_t& size) noexcept {
  const auto file = open_.find(handle);
  if (file == open_.end()) {
    return BadHandle;
  }
  size = files[file->second.name].size();
  return 0;
}

Status MemoryPlatform::WriteAccess(const std::string& name) noexcept {
  // Same order as in Open: a missing name gives NotFound even when listed in readOnly.
  if (!files.contains(name)) {
    return NotFound;
  }
  return readOnly.contains(name) ? AccessDenied : Status{0};
}

void MemoryPlatform::WriteErrorLine(std::span<const char> line) noexcept {
  errorOutput.append(line.begin(), line.end());
}

}  // namespace runtime
