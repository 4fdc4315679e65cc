#pragma once

// The platform on Windows: the Win32 file API with its byte-range locks, console control
// events, and the standard output handle.

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace runtime {

class WindowsPlatform final : public Platform {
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
};

// The system's error numbers are the program's codes; those above 255 do not fit an exit
// status and become 31, a general failure. A full disk on a write is a short write.
[[nodiscard]] Status StatusFromSystemError(unsigned long error, FileCall call) noexcept;

// Names are UTF-8 in the programs and UTF-16 in the system's wide-character calls, which
// take every name a file system can hold. A byte sequence that is not UTF-8 becomes
// U+FFFD, and so does a lone surrogate of UTF-16.
[[nodiscard]] std::wstring WideFromUtf8(std::string_view text);
[[nodiscard]] std::string Utf8FromWide(std::wstring_view text);

}  // namespace runtime
