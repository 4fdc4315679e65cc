#pragma once

// A platform whose files are held in memory: for running the pass on copies of real files
// (to see what it would do), and for tests.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/platform.h"

namespace runtime {

using FileBytes = std::vector<std::uint8_t>;

// Files by name, opened only when they exist; every call is counted.
class MemoryPlatform : public Platform {
 public:
  std::map<std::string, FileBytes> files;
  std::set<std::string> readOnly;  // names that refuse to open for writing
  std::string errorOutput;         // what WriteErrorLine received
  int calls = 0;                   // file calls made so far
  int openHandles = 0;

  Status Open(const std::string& name, Access access, OsHandle& handle) noexcept override;
  Status Seek(OsHandle handle, std::uint32_t offset) noexcept override;
  Status Read(OsHandle handle, std::span<std::uint8_t> buffer,
              std::size_t& transferred) noexcept override;
  Status Write(OsHandle handle, std::span<const std::uint8_t> data,
               std::size_t& transferred) noexcept override;
  Status Close(OsHandle handle) noexcept override;
  Status Size(OsHandle handle, std::uint64_t& size) noexcept override;
  Status WriteAccess(const std::string& name) noexcept override;
  void SetUpProcess() noexcept override {}
  void WriteErrorLine(std::span<const char> line) noexcept override;

 private:
  struct OpenFile {
    std::string name;
    std::uint64_t position = 0;
    bool writable = true;
  };
  std::map<OsHandle, OpenFile> open_;
  OsHandle next_ = 3;
};

}  // namespace runtime
