#pragma once

// Platforms for tests: files held in memory, and a wrapper that fails one chosen call.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/platform.h"

namespace testing_support {

using runtime::OsHandle;
using runtime::Status;

using FileBytes = std::vector<std::uint8_t>;

// Files by name, opened only when they exist; every call is counted.
class MemoryPlatform : public runtime::Platform {
 public:
  std::map<std::string, FileBytes> files;
  std::string errorOutput;  // what WriteErrorLine received
  int calls = 0;            // file calls made so far
  int openHandles = 0;

  Status Open(const std::string& name, OsHandle& handle) noexcept override;
  Status Seek(OsHandle handle, std::uint32_t offset) noexcept override;
  Status Read(OsHandle handle, std::span<std::uint8_t> buffer,
              std::size_t& transferred) noexcept override;
  Status Write(OsHandle handle, std::span<const std::uint8_t> data,
               std::size_t& transferred) noexcept override;
  Status Close(OsHandle handle) noexcept override;
  void SetUpProcess() noexcept override {}
  void WriteErrorLine(std::span<const char> line) noexcept override;

 private:
  struct OpenFile {
    std::string name;
    std::uint64_t position = 0;
  };
  std::map<OsHandle, OpenFile> open_;
  OsHandle next_ = 3;
};

// How one call fails: with a system error number, or by moving fewer bytes than asked
// (half of them, really transferred; none for a record smaller than two bytes).
struct Fault {
  int call;  // 1-based count of file calls
  std::optional<Status> error;

  [[nodiscard]] bool IsShortTransfer() const { return !error.has_value(); }
};

// Passes every file call to the inner platform but the one the fault names.
class FaultyPlatform : public runtime::Platform {
 public:
  FaultyPlatform(MemoryPlatform& inner, Fault fault) : inner_(inner), fault_(fault) {}

  Status Open(const std::string& name, OsHandle& handle) noexcept override;
  Status Seek(OsHandle handle, std::uint32_t offset) noexcept override;
  Status Read(OsHandle handle, std::span<std::uint8_t> buffer,
              std::size_t& transferred) noexcept override;
  Status Write(OsHandle handle, std::span<const std::uint8_t> data,
               std::size_t& transferred) noexcept override;
  Status Close(OsHandle handle) noexcept override;
  void SetUpProcess() noexcept override {}
  void WriteErrorLine(std::span<const char> line) noexcept override { inner_.WriteErrorLine(line); }

  // The kind of the call that failed, once it has happened: "Open", "Seek", ...; empty
  // while none has.
  std::string failedCall;
  // Calls other than Close made after the failed one: nothing may be read or written then.
  int callsAfterFault = 0;

 private:
  bool Strikes(const char* kind, bool transfers);

  MemoryPlatform& inner_;
  Fault fault_;
  int calls_ = 0;
};

}  // namespace testing_support
