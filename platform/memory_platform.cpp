#include "platform/memory_platform.h"

#include <algorithm>

namespace runtime {

namespace {
constexpr Status NotFound = ErrorCode::FileNotFound;
constexpr Status AccessDenied = ErrorCode::AccessDenied;
constexpr Status BadHandle = ErrorCode::InvalidHandle;
}  // namespace

void MemoryPlatform::Note(const char* call, OsHandle handle) noexcept {
  try {
    const auto file = open_.find(handle);
    journal.push_back(std::string(call) + " " + (file == open_.end() ? "?" : file->second.name));
  } catch (...) {  // a test's record only; the call itself goes on
  }
}

Status MemoryPlatform::Open(const std::string& name, Access access, OsHandle& handle,
                            std::string& opened) noexcept {
  ++calls;
  if (directories.contains(name)) {
    return AccessDenied;  // not a plain file
  }
  if (!files.contains(name)) {
    return NotFound;
  }
  const bool writable = access == Access::ReadWrite;
  if (writable && readOnly.contains(name)) {
    return AccessDenied;
  }
  try {
    opened = name;
    open_[next_] = OpenFile{name, 0, writable};
  } catch (...) {
    return ErrorCode::OutOfMemory;
  }
  handle = next_++;
  ++openHandles;
  return 0;
}

Status MemoryPlatform::Lock(OsHandle handle, LockMode /*mode*/,
                            std::chrono::milliseconds /*wait*/) noexcept {
  ++calls;
  const auto file = open_.find(handle);
  if (file == open_.end()) {
    return BadHandle;
  }
  return lockedElsewhere.contains(file->second.name) ? ErrorCode::LockViolation : Status{0};
}

Status MemoryPlatform::Sync(OsHandle handle) noexcept {
  ++calls;
  if (!open_.contains(handle)) {
    return BadHandle;
  }
  Note("Sync", handle);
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
  if (!file->second.writable) {
    return BadHandle;
  }
  Note("Write", handle);
  FileBytes& bytes = files[file->second.name];
  const std::uint64_t end = file->second.position + data.size();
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
  Note("Close", handle);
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

Status MemoryPlatform::Create(const std::string& name, OsHandle /*like*/,
                              OsHandle& handle) noexcept {
  ++calls;
  try {
    files[name].clear();
    open_[next_] = OpenFile{name, 0, true};
    journal.push_back("Create " + name);
  } catch (...) {
    return ErrorCode::OutOfMemory;
  }
  handle = next_++;
  ++openHandles;
  return 0;
}

Status MemoryPlatform::Rename(const std::string& from, const std::string& to) noexcept {
  ++calls;
  const auto file = files.find(from);
  if (file == files.end()) {
    return NotFound;
  }
  try {
    FileBytes bytes = std::move(file->second);
    files.erase(file);
    files[to] = std::move(bytes);
    readOnly.erase(to);
    journal.push_back("Rename " + from + " " + to);
  } catch (...) {
    return ErrorCode::OutOfMemory;
  }
  return 0;
}

Status MemoryPlatform::Remove(const std::string& name) noexcept {
  ++calls;
  if (files.erase(name) == 0) {
    return NotFound;
  }
  try {
    journal.push_back("Remove " + name);
  } catch (...) {  // a test's record only
  }
  return 0;
}

Status MemoryPlatform::SyncDirectory(const std::string& /*name*/) noexcept {
  ++calls;
  return 0;
}

Status MemoryPlatform::CopyData(OsHandle from, OsHandle to, std::uint64_t size) noexcept {
  ++calls;
  const auto source = open_.find(from);
  const auto target = open_.find(to);
  if (source == open_.end() || target == open_.end() || !target->second.writable) {
    return BadHandle;
  }
  try {
    const FileBytes& bytes = files[source->second.name];
    if (bytes.size() < size) {
      return ErrorCode::ShortRead;
    }
    Note("Write", to);
    files[target->second.name].assign(bytes.begin(),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(size));
  } catch (...) {
    return ErrorCode::OutOfMemory;
  }
  return 0;
}

Status MemoryPlatform::StandardInput(OsHandle& handle) noexcept {
  ++calls;
  try {
    files[InputName] = standardInput;
    open_[next_] = OpenFile{InputName, 0, false};
  } catch (...) {
    return ErrorCode::OutOfMemory;
  }
  handle = next_++;  // never closed, so not counted among the open handles
  return 0;
}

Status MemoryPlatform::WriteAccess(const std::string& name) noexcept {
  if (!files.contains(name)) {
    return NotFound;
  }
  return readOnly.contains(name) ? AccessDenied : Status{0};
}

void MemoryPlatform::WriteErrorLine(std::span<const char> line) noexcept {
  errorOutput.append(line.begin(), line.end());
}

Status MemoryPlatform::WriteOutput(std::span<const char> text) noexcept {
  try {
    output.append(text.begin(), text.end());
    return 0;
  } catch (...) {
    return ErrorCode::OutputError;
  }
}

}  // namespace runtime
