/*
 * Counts the file calls on their way to an inner platform and makes one of them fail, so that a
 * test can move the fault from call to call. Each override here first asks Strikes, which advances
 * the shared count and decides; a call not struck goes to the inner platform unchanged unless a
 * short transfer has stalled its handle. After a kill or an interrupt Strikes answers true for
 * good, so nothing more reaches the inner files, which stay as the dead process left them. The
 * count and the stalls are never reset, so each run needs a new object.
 */
#include "tests/support/faulty_platform.h"

namespace testing_support {

std::vector<PowerCut> PowerCuts() {
  // Gives one answer to both questions, whether an unsynced sector survives and whether a
  // directory change does, whatever the file or the index.
  const auto all = [](bool keep) {
    return runtime::CrashChoice{[keep](const std::string&, std::uint64_t) { return keep; },
                                [keep](std::size_t) { return keep; }};
  };
  // Keeps those whose number has the parity given: with kept 0, sectors 0, 2 and 4 survive and 1
  // and 3 are lost, so a write across two neighbouring sectors is torn, and the other parity tears
  // it the other way.
  const auto alternate = [](std::uint64_t kept) {
    return runtime::CrashChoice{
        [kept](const std::string&, std::uint64_t sector) { return sector % 2 == kept; },
        [kept](std::size_t change) { return change % 2 == kept; }};
  };
  return {{"every unsynced write lost", all(false)},
          {"every unsynced write kept", all(true)},
          {"even sectors and changes kept", alternate(0)},
          {"odd sectors and changes kept", alternate(1)}};
}

bool FaultyPlatform::Strikes(FileCall call, bool transfers) {
  ++calls_;
  // Tested before struck is set below, so the struck call itself is not in the list; calls refused
  // after a kill are.
  if (struck) {
    callsAfterFault.push_back(call);
  }
  if (killed_) {
    return true;
  }
  // A short transfer is a fault only of a call that moves bytes.
  if (calls_ != fault_.call || (fault_.kind == FaultKind::ShortTransfer && !transfers)) {
    // The count has already moved on, so a short transfer aimed at a call that moves no bytes is
    // passed by for good, and struck stays empty.
    return false;
  }
  struck = call;
  killed_ = fault_.kind == FaultKind::Killed || fault_.kind == FaultKind::Interrupted;
  // Reached at most once, since killed_ is set by now and later calls return above.
  if (fault_.kind == FaultKind::Interrupted) {
    Interrupt();
  }
  return true;
}

void FaultyPlatform::Interrupt() {
  if (!armed_) {
    return;
  }
  const std::uint8_t mark[] = {armed_->mark};
  std::size_t written = 0;
  // The data must be synced before the mark is written, or a power cut could keep the mark and
  // lose the data; when this sync fails, no mark is written. These calls go straight to the inner
  // platform, so they are neither counted nor struck.
  if (inner_.Sync(armed_->data) != 0) {
    return;
  }
  if (inner_.Seek(armed_->record, armed_->offset) == 0 &&
      inner_.Write(armed_->record, mark, written) == 0) {
    static_cast<void>(inner_.Sync(armed_->record));
  }
}

Status FaultyPlatform::Open(const std::string& name, runtime::Access access, OsHandle& handle,
                            std::string& opened) noexcept {
  if (Strikes(FileCall::Open, false)) {
    return fault_.error;
  }
  return inner_.Open(name, access, handle, opened);
}

Status FaultyPlatform::Seek(OsHandle handle, std::uint32_t offset) noexcept {
  if (Strikes(FileCall::Seek, false)) {
    return fault_.error;
  }
  return inner_.Seek(handle, offset);
}

Status FaultyPlatform::Read(OsHandle handle, std::span<std::uint8_t> buffer,
                            std::size_t& transferred) noexcept {
  if (Strikes(FileCall::Read, true)) {
    if (fault_.kind != FaultKind::ShortTransfer) {
      return fault_.error;
    }
    // Kept for good, and shared with ReadAt: later reads of this handle succeed with 0 bytes, as
    // at the end of a file. A buffer of 7 bytes gets at most 3 here, one of 1 byte none.
    stalledRead_ = handle;
    return inner_.Read(handle, buffer.first(buffer.size() / 2), transferred);
  }
  if (stalledRead_ == handle) {
    transferred = 0;
    return 0;
  }
  return inner_.Read(handle, buffer, transferred);
}

// Struck as a read is, counted one at a time when several threads read at once.
Status FaultyPlatform::ReadAt(OsHandle handle, std::uint64_t offset, std::span<std::uint8_t> buffer,
                              std::size_t& transferred) noexcept {
  // Held through the inner read too, since the count, the stall and the list of calls are shared.
  // No other method takes it, so only ReadAt may overlap with itself; which thread's read is
  // struck depends on their order of arrival.
  const std::lock_guard lock(readers_);
  if (Strikes(FileCall::Read, true)) {
    if (fault_.kind != FaultKind::ShortTransfer) {
      return fault_.error;
    }
    stalledRead_ = handle;
    return inner_.ReadAt(handle, offset, buffer.first(buffer.size() / 2), transferred);
  }
  // The offset plays no part: once stalled, the handle gives nothing even for bytes before the
  // short read.
  if (stalledRead_ == handle) {
    transferred = 0;
    return 0;
  }
  return inner_.ReadAt(handle, offset, buffer, transferred);
}

Status FaultyPlatform::Write(OsHandle handle, std::span<const std::uint8_t> data,
                             std::size_t& transferred) noexcept {
  if (Strikes(FileCall::Write, true)) {
    if (fault_.kind != FaultKind::ShortTransfer) {
      return fault_.error;
    }
    // Of 512 bytes 256 are written now, the next write of this handle moves none and reports
    // success, and the one after that goes through whole. Writes to other handles are not held up.
    stalledWrite_ = handle;
    return inner_.Write(handle, data.first(data.size() / 2), transferred);
  }
  if (stalledWrite_ == handle) {
    stalledWrite_.reset();  // the stall ends the transfer; what follows (a restore) goes through
    transferred = 0;
    return 0;
  }
  return inner_.Write(handle, data, transferred);
}

Status FaultyPlatform::Close(OsHandle handle) noexcept {
  if (Strikes(FileCall::Close, false)) {
    // A killed process makes no close of its own, so the inner handle stays open, for the test to
    // end the process on the inner platform.
    if (!killed_) {
      inner_.Close(handle);  // the handle is released all the same, as a system's close does
    }
    return fault_.error;
  }
  return inner_.Close(handle);
}

Status FaultyPlatform::Lock(OsHandle handle, runtime::LockMode mode,
                            std::chrono::milliseconds wait) noexcept {
  if (Strikes(FileCall::Lock, false)) {
    return fault_.error;
  }
  return inner_.Lock(handle, mode, wait);
}

Status FaultyPlatform::Sync(OsHandle handle) noexcept {
  if (Strikes(FileCall::Sync, false)) {
    return fault_.error;
  }
  return inner_.Sync(handle);
}

Status FaultyPlatform::Size(OsHandle handle, std::uint64_t& size) noexcept {
  if (Strikes(FileCall::Size, false)) {
    return fault_.error;
  }
  return inner_.Size(handle, size);
}

Status FaultyPlatform::WriteAccess(const std::string& name) noexcept {
  if (Strikes(FileCall::Open, false)) {  // what an open for writing would report
    return fault_.error;
  }
  return inner_.WriteAccess(name);
}

Status FaultyPlatform::CreateAccess(const std::string& name, std::uint64_t bytes) noexcept {
  if (Strikes(FileCall::Create, false)) {  // what the creation would report
    return fault_.error;
  }
  return inner_.CreateAccess(name, bytes);
}

Status FaultyPlatform::ReplaceAccess(const std::string& name) noexcept {
  // Counted as the rename it asks about, so struck does not tell the question from the rename
  // itself.
  if (Strikes(FileCall::Rename, false)) {
    return fault_.error;
  }
  return inner_.ReplaceAccess(name);
}

Status FaultyPlatform::Identify(const std::string& name, runtime::FileIdentity& identity) noexcept {
  if (Strikes(FileCall::Locate, false)) {
    return fault_.error;
  }
  return inner_.Identify(name, identity);
}

Status FaultyPlatform::Create(const std::string& name, OsHandle like, OsHandle& handle) noexcept {
  if (Strikes(FileCall::Create, false)) {
    return fault_.error;
  }
  return inner_.Create(name, like, handle);
}

Status FaultyPlatform::Rename(const std::string& from, const std::string& to) noexcept {
  if (Strikes(FileCall::Rename, false)) {
    return fault_.error;
  }
  return inner_.Rename(from, to);
}

Status FaultyPlatform::Remove(const std::string& name) noexcept {
  if (Strikes(FileCall::Remove, false)) {
    return fault_.error;
  }
  return inner_.Remove(name);
}

Status FaultyPlatform::Locate(OsHandle handle, const std::string& name,
                              runtime::FileFacts& facts) noexcept {
  if (Strikes(FileCall::Locate, false)) {
    return fault_.error;
  }
  return inner_.Locate(handle, name, facts);
}

Status FaultyPlatform::SyncDirectory(const std::string& name) noexcept {
  if (Strikes(FileCall::SyncDirectory, false)) {
    return fault_.error;
  }
  return inner_.SyncDirectory(name);
}

Status FaultyPlatform::CopyData(OsHandle from, OsHandle to, std::uint64_t size) noexcept {
  // Not counted as a transfer although it moves bytes: a copy fails before it starts or runs in
  // full, and a short transfer aimed at it does nothing.
  if (Strikes(FileCall::Copy, false)) {
    return fault_.error;
  }
  return inner_.CopyData(from, to, size);
}

Status FaultyPlatform::StandardInput(OsHandle& handle) noexcept {
  if (Strikes(FileCall::Open, false)) {
    return fault_.error;
  }
  return inner_.StandardInput(handle);
}

}  // namespace testing_support
