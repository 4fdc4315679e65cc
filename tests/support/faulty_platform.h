#pragma once

// A platform for tests that fails one chosen call of files held in memory.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/memory_platform.h"
#include "runtime/platform.h"

namespace testing_support {

using runtime::OsHandle;
using runtime::Status;

using runtime::FileBytes;
using runtime::MemoryPlatform;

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

  Status Open(const std::string& name, runtime::Access access, OsHandle& handle) noexcept override;
  Status Seek(OsHandle handle, std::uint32_t offset) noexcept override;
  Status Read(OsHandle handle, std::span<std::uint8_t> buffer,
              std::size_t& transferred) noexcept override;
  Status Write(OsHandle handle, std::span<const std::uint8_t> data,
               std::size_t& transferred) noexcept override;
  Status Close(OsHandle handle) noexcept override;
  Status Size(OsHandle handle, std::uint64_t& size) noexcept override {
    return inner_.Size(handle, size);
  }
  Status WriteAccess(const std::string& name) noexcept override { return inner_.WriteAccess(name); }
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
