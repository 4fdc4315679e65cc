#include "tests/support/faulty_platform.h"

#include <string_view>

namespace testing_support {

bool FaultyPlatform::Strikes(const char* kind, bool transfers) {
  ++calls_;
  if (!failedCall.empty() && std::string_view(kind) != "Close") {
    ++callsAfterFault;
  }
  // A short transfer is a fault only of a call that moves bytes.
  if (calls_ != fault_.call || (fault_.IsShortTransfer() && !transfers)) {
    return false;
  }
  failedCall = kind;
  return true;
}

Status FaultyPlatform::Open(const std::string& name, runtime::Access access,
                            OsHandle& handle) noexcept {
  if (Strikes("Open", false)) {
    return *fault_.error;
  }
  return inner_.Open(name, access, handle);
}

Status FaultyPlatform::Seek(OsHandle handle, std::uint32_t offset) noexcept {
  if (Strikes("Seek", false)) {
    return *fault_.error;
  }
  return inner_.Seek(handle, offset);
}

Status FaultyPlatform::Read(OsHandle handle, std::span<std::uint8_t> buffer,
                            std::size_t& transferred) noexcept {
  if (Strikes("Read", true)) {
    if (fault_.error) {
      return *fault_.error;
    }
    return inner_.Read(handle, buffer.first(buffer.size() / 2), transferred);
  }
  return inner_.Read(handle, buffer, transferred);
}

Status FaultyPlatform::Write(OsHandle handle, std::span<const std::uint8_t> data,
                             std::size_t& transferred) noexcept {
  if (Strikes("Write", true)) {
    if (fault_.error) {
      return *fault_.error;
    }
    return inner_.Write(handle, data.first(data.size() / 2), transferred);
  }
  return inner_.Write(handle, data, transferred);
}

Status FaultyPlatform::Close(OsHandle handle) noexcept {
  if (Strikes("Close", false)) {
    // The handle is released all the same, as a system's close does.
    inner_.Close(handle);
    return *fault_.error;
  }
  return inner_.Close(handle);
}

}  // namespace testing_support
