#pragma once

// A platform whose files are held in memory: for running the pass on copies of real files
// (to see what it would do), and for tests.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace runtime {

using FileBytes = std::vector<std::uint8_t>;

// Files by name, opened only when they exist; every call is counted.
class MemoryPlatform : public Platform {
 public:
  std::map<std::string, FileBytes> files;
  std::set<std::string> readOnly;         // names that refuse to open for writing
  std::set<std::string> lockedElsewhere;  // names whose lock another run holds for ever
  std::set<std::string> directories;      // names of directories, which do not open
  FileBytes standardInput;                // what StandardInput reads
  std::string errorOutput;                // what WriteErrorLine received
  std::string output;                     // what WriteOutput received
  int calls = 0;                          // file calls made so far
  int openHandles = 0;
  // The file calls that changed or fixed a file, in order: "Write Market.Dat", "Sync
  // Market.Dat", "Close Market.Dat", ...
  std::vector<std::string> journal;

  Status Open(const std::string& name, Access access, OsHandle& handle,
              std::string& opened) noexcept override;
  Status Seek(OsHandle handle, std::uint32_t offset) noexcept override;
  Status Read(OsHandle handle, std::span<std::uint8_t> buffer,
              std::size_t& transferred) noexcept override;
  Status Write(OsHandle handle, std::span<const std::uint8_t> data,
               std::size_t& transferred) noexcept override;
  Status Close(OsHandle handle) noexcept override;
  Status Lock(OsHandle handle, LockMode mode, std::chrono::milliseconds wait) noexcept override;
  Status Sync(OsHandle handle) noexcept override;
  Status Size(OsHandle handle, std::uint64_t& size) noexcept override;
  Status WriteAccess(const std::string& name) noexcept override;
  Status Create(const std::string& name, OsHandle like, OsHandle& handle) noexcept override;
  Status Rename(const std::string& from, const std::string& to) noexcept override;
  Status Remove(const std::string& name) noexcept override;
  Status SyncDirectory(const std::string& name) noexcept override;
  Status CopyData(OsHandle from, OsHandle to, std::uint64_t size) noexcept override;
  Status StandardInput(OsHandle& handle) noexcept override;
  bool IsDirectory(const std::string& name) noexcept override { return directories.contains(name); }
  void SetUpProcess() noexcept override {}
  void WriteErrorLine(std::span<const char> line) noexcept override;
  Status WriteOutput(std::span<const char> text) noexcept override;

 private:
  void Note(const char* call, OsHandle handle) noexcept;

  struct OpenFile {
    std::string name;
    std::uint64_t position = 0;
    bool writable = true;
  };
  std::map<OsHandle, OpenFile> open_;
  OsHandle next_ = 3;
  // Standard input is read through a file of a name no other file has.
  static constexpr const char* InputName = "\x01standard input";
};

}  // namespace runtime
