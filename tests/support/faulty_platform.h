#pragma once

// A platform for tests that fails one chosen file call of any other platform.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/forwarding_platform.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"

namespace testing_support {

using runtime::FileCall;
using runtime::OsHandle;
using runtime::Status;

using runtime::FileBytes;
using runtime::MemoryPlatform;

// How the chosen call fails.
enum class FaultKind {
  Error,          // it reports a system error and does nothing
  ShortTransfer,  // a read or write moves half its bytes (none below two), and the next
                  // of the same handle makes no progress: a file that ends there, every
                  // later read of it; a disk that fills up, the next write
  Killed,         // the process is killed before it: neither it nor any later call happens
  Interrupted,    // Ctrl-C comes before it: the handler does what MarkOnInterrupt armed,
                  // then the process ends as when killed
};

struct Fault {
  int call;  // 1-based count of file calls
  FaultKind kind = FaultKind::Error;
  Status error = 0;  // the status of an Error, and of every call after the process is killed
};

// The power cuts a test tries at each point: every write not yet synced lost, every one
// kept, and every other sector and directory change kept (from the first or the second).
struct PowerCut {
  const char* name;
  runtime::CrashChoice choice;
};
[[nodiscard]] std::vector<PowerCut> PowerCuts();

// Passes every file call to the inner platform but the ones the fault strikes; the
// process is left as it is set up.
class FaultyPlatform : public runtime::ForwardingPlatform {
 public:
  FaultyPlatform(runtime::Platform& inner, Fault fault)
      : ForwardingPlatform(inner), fault_(fault) {}

  Status Open(const std::string& name, runtime::Access access, OsHandle& handle,
              std::string& opened) noexcept override;
  Status Seek(OsHandle handle, std::uint32_t offset) noexcept override;
  Status Read(OsHandle handle, std::span<std::uint8_t> buffer,
              std::size_t& transferred) noexcept override;
  Status ReadAt(OsHandle handle, std::uint64_t offset, std::span<std::uint8_t> buffer,
                std::size_t& transferred) noexcept override;
  Status Write(OsHandle handle, std::span<const std::uint8_t> data,
               std::size_t& transferred) noexcept override;
  Status Close(OsHandle handle) noexcept override;
  Status Lock(OsHandle handle, runtime::LockMode mode,
              std::chrono::milliseconds wait) noexcept override;
  Status Sync(OsHandle handle) noexcept override;
  Status Size(OsHandle handle, std::uint64_t& size) noexcept override;
  Status Locate(OsHandle handle, const std::string& name,
                runtime::FileFacts& facts) noexcept override;
  Status WriteAccess(const std::string& name) noexcept override;
  Status CreateAccess(const std::string& name, std::uint64_t bytes) noexcept override;
  Status ReplaceAccess(const std::string& name) noexcept override;
  Status Identify(const std::string& name, runtime::FileIdentity& identity) noexcept override;
  Status IdentifyOutput(runtime::FileIdentity& identity) noexcept override {
    return inner_.IdentifyOutput(identity);
  }
  Status Create(const std::string& name, OsHandle like, OsHandle& handle) noexcept override;
  Status Rename(const std::string& from, const std::string& to) noexcept override;
  Status Remove(const std::string& name) noexcept override;
  Status SyncDirectory(const std::string& name) noexcept override;
  Status CopyData(OsHandle from, OsHandle to, std::uint64_t size) noexcept override;
  Status StandardInput(OsHandle& handle) noexcept override;
  void SetUpProcess() noexcept override {}
  void MarkOnInterrupt(OsHandle data, OsHandle record, std::uint32_t offset,
                       std::uint8_t mark) noexcept override {
    armed_ = runtime::InterruptMark{data, record, offset, mark};
    inner_.MarkOnInterrupt(data, record, offset, mark);
  }
  void ClearInterruptMark() noexcept override {
    armed_.reset();
    inner_.ClearInterruptMark();
  }

  // The call the fault struck, once it has.
  std::optional<FileCall> struck;
  // The calls made after the one struck, in order.
  std::vector<FileCall> callsAfterFault;

 private:
  // What the handler of the keyboard interrupt does, as armed.
  void Interrupt();
  // Counts the call; true when the fault strikes it (or, after a freeze, any call).
  bool Strikes(FileCall call, bool transfers);

  Fault fault_;
  std::mutex readers_;  // held by ReadAt, which several threads may call at once
  int calls_ = 0;
  bool killed_ = false;
  // The handles whose transfers that follow a short one move nothing.
  std::optional<OsHandle> stalledRead_;
  std::optional<OsHandle> stalledWrite_;
  std::optional<runtime::InterruptMark> armed_;
};

}  // namespace testing_support
