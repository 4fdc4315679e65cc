#pragma once

// The platform on POSIX systems: file calls on descriptors, open file description locks,
// SIGINT, and standard output.

#include <string>

#include "platform/platform.h"

namespace runtime {

class PosixPlatform final : public Platform {
 public:
  Status Open(const std::string& name, Access access, OsHandle& handle,
              std::string& opened) noexcept override;
  Status Seek(OsHandle handle, std::uint32_t offset) noexcept override;
  Status Read(OsHandle handle, std::span<std::uint8_t> buffer,
              std::size_t& transferred) noexcept override;
  Status ReadAt(OsHandle handle, std::uint64_t offset, std::span<std::uint8_t> buffer,
                std::size_t& transferred) noexcept override;
  Status Write(OsHandle handle, std::span<const std::uint8_t> data,
               std::size_t& transferred) noexcept override;
  Status Close(OsHandle handle) noexcept override;
  Status Lock(OsHandle handle, LockMode mode, std::chrono::milliseconds wait) noexcept override;
  Status Sync(OsHandle handle) noexcept override;
  void StartSync(OsHandle handle, std::uint64_t offset, std::uint64_t length) noexcept override;
  Status Size(OsHandle handle, std::uint64_t& size) noexcept override;
  Status Locate(OsHandle handle, const std::string& name, FileFacts& facts) noexcept override;
  Status WriteAccess(const std::string& name) noexcept override;
  Status CreateAccess(const std::string& name, std::uint64_t bytes) noexcept override;
  Status ReplaceAccess(const std::string& name) noexcept override;
  Status Identify(const std::string& name, FileIdentity& identity) noexcept override;
  Status IdentifyOutput(FileIdentity& identity) noexcept override;
  Status Create(const std::string& name, OsHandle like, OsHandle& handle) noexcept override;
  Status Rename(const std::string& from, const std::string& to) noexcept override;
  Status Remove(const std::string& name) noexcept override;
  Status SyncDirectory(const std::string& name) noexcept override;
  Status CopyData(OsHandle from, OsHandle to, std::uint64_t size) noexcept override;
  Status StandardInput(OsHandle& handle) noexcept override;
  bool IsDirectory(const std::string& name) noexcept override;
  void SetUpProcess() noexcept override;
  void MarkOnInterrupt(OsHandle data, OsHandle record, std::uint32_t offset,
                       std::uint8_t mark) noexcept override;
  void ClearInterruptMark() noexcept override;
  void WriteErrorLine(std::span<const char> line) noexcept override;
  void WriteNote(std::span<const char> line) noexcept override;
  bool StandardErrorIsTerminal() noexcept override;
  bool StandardOutputIsTerminal() noexcept override;
  unsigned Workers() noexcept override;
  Status WriteOutput(std::span<const char> text) noexcept override;

 private:
  // Standard output was closed when the process started: SetUpProcess holds its place
  // with /dev/null, and every report is then an output that cannot be written.
  bool outputClosed_ = false;
};

// The one table from the system's error numbers to the codes the program reports.
[[nodiscard]] Status StatusFromErrno(int error, FileCall call) noexcept;

}  // namespace runtime
