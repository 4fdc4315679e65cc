/*
 * Wraps a platform behind the same interface, so that a subclass need override only the calls it
 * wants to alter. The wrapper holds one reference and no state of its own: handles, file positions
 * and locks belong to the wrapped platform, and statuses and output arguments come back as that
 * platform set them. Control runs one way, inwards. A call that the wrapped platform makes on
 * itself therefore does not pass through an override in the subclass.
 */
#pragma once

// A platform that passes every call to another one, for a test or a benchmark that
// changes one call and keeps the rest.

#include "platform/platform.h"

namespace runtime {

class ForwardingPlatform : public Platform {
 public:
  // The platform is borrowed, not owned, and must outlive this object.
  explicit ForwardingPlatform(Platform& inner) noexcept : inner_(inner) {}

  // The wrapped platform gives out the handle, which has a meaning only there, so an override that
  // opens a file elsewhere must also answer the later calls on that handle.
  Status Open(const std::string& name, Access access, OsHandle& handle,
              std::string& opened) noexcept override {
    return inner_.Open(name, access, handle, opened);
  }
  Status Seek(OsHandle handle, std::uint32_t offset) noexcept override {
    return inner_.Seek(handle, offset);
  }
  Status Read(OsHandle handle, std::span<std::uint8_t> buffer,
              std::size_t& transferred) noexcept override {
    return inner_.Read(handle, buffer, transferred);
  }
  // No lock is taken here: when several threads read at once, the wrapped platform must order
  // them, and an override that counts or records calls needs a lock of its own.
  Status ReadAt(OsHandle handle, std::uint64_t offset, std::span<std::uint8_t> buffer,
                std::size_t& transferred) noexcept override {
    return inner_.ReadAt(handle, offset, buffer, transferred);
  }
  Status Write(OsHandle handle, std::span<const std::uint8_t> data,
               std::size_t& transferred) noexcept override {
    return inner_.Write(handle, data, transferred);
  }
  Status Close(OsHandle handle) noexcept override { return inner_.Close(handle); }
  Status Lock(OsHandle handle, LockMode mode, std::chrono::milliseconds wait) noexcept override {
    return inner_.Lock(handle, mode, wait);
  }
  Status Sync(OsHandle handle) noexcept override { return inner_.Sync(handle); }
  void StartSync(OsHandle handle, std::uint64_t offset, std::uint64_t length) noexcept override {
    inner_.StartSync(handle, offset, length);
  }
  Status Size(OsHandle handle, std::uint64_t& size) noexcept override {
    return inner_.Size(handle, size);
  }
  Status Locate(OsHandle handle, const std::string& name, FileFacts& facts) noexcept override {
    return inner_.Locate(handle, name, facts);
  }
  Status WriteAccess(const std::string& name) noexcept override { return inner_.WriteAccess(name); }
  Status CreateAccess(const std::string& name, std::uint64_t bytes) noexcept override {
    return inner_.CreateAccess(name, bytes);
  }
  Status ReplaceAccess(const std::string& name) noexcept override {
    return inner_.ReplaceAccess(name);
  }
  Status Identify(const std::string& name, FileIdentity& identity) noexcept override {
    return inner_.Identify(name, identity);
  }
  Status IdentifyOutput(FileIdentity& identity) noexcept override {
    return inner_.IdentifyOutput(identity);
  }
  // With a MemoryPlatform inside, Create asks that object's own CreateAccess, so overriding
  // CreateAccess in a subclass does not make Create fail; that takes an override of both.
  Status Create(const std::string& name, OsHandle like, OsHandle& handle) noexcept override {
    return inner_.Create(name, like, handle);
  }
  Status Rename(const std::string& from, const std::string& to) noexcept override {
    return inner_.Rename(from, to);
  }
  Status Remove(const std::string& name) noexcept override { return inner_.Remove(name); }
  Status SyncDirectory(const std::string& name) noexcept override {
    return inner_.SyncDirectory(name);
  }
  Status CopyData(OsHandle from, OsHandle to, std::uint64_t size) noexcept override {
    return inner_.CopyData(from, to, size);
  }
  Status StandardInput(OsHandle& handle) noexcept override { return inner_.StandardInput(handle); }
  std::int64_t Now() noexcept override { return inner_.Now(); }
  bool IsDirectory(const std::string& name) noexcept override { return inner_.IsDirectory(name); }
  void SetUpProcess() noexcept override { inner_.SetUpProcess(); }
  void MarkOnInterrupt(OsHandle data, OsHandle record, std::uint32_t offset,
                       std::uint8_t mark) noexcept override {
    inner_.MarkOnInterrupt(data, record, offset, mark);
  }
  void ClearInterruptMark() noexcept override { inner_.ClearInterruptMark(); }
  void WriteErrorLine(std::span<const char> line) noexcept override { inner_.WriteErrorLine(line); }
  void WriteNote(std::span<const char> line) noexcept override { inner_.WriteNote(line); }
  bool StandardErrorIsTerminal() noexcept override { return inner_.StandardErrorIsTerminal(); }
  bool StandardOutputIsTerminal() noexcept override { return inner_.StandardOutputIsTerminal(); }
  unsigned Workers() noexcept override { return inner_.Workers(); }
  Status WriteOutput(std::span<const char> text) noexcept override {
    return inner_.WriteOutput(text);
  }

 protected:
  // Protected, so that an override can do its own part and still pass the call on.
  Platform& inner_;
};

}  // namespace runtime
