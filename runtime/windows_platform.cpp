#include "runtime/windows_platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace runtime {
namespace {

constexpr Status GeneralFailure = 31;
constexpr Status AccessDenied = 5;

HANDLE ToHandle(OsHandle handle) noexcept { return reinterpret_cast<HANDLE>(handle); }

Status LastError(bool writing = false) noexcept {
  return StatusFromSystemError(::GetLastError(), writing);
}

// Ctrl-C and Ctrl-Break end the process at once, with status 255 and no line.
BOOL WINAPI EndOnInterrupt(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    ::TerminateProcess(::GetCurrentProcess(), 255);
  }
  return FALSE;
}

}  // namespace

Status StatusFromSystemError(unsigned long error, bool writing) noexcept {
  if (writing && (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)) {
    return ErrorCode::ShortWrite;
  }
  if (error == 0 || error > 255) {
    return GeneralFailure;
  }
  return static_cast<Status>(error);
}

Status WindowsPlatform::Open(const std::string& name, Access access, OsHandle& handle) noexcept {
  const DWORD rights = access == Access::ReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  // The sharing the C runtime's own opens use: other programs may read and write too.
  const HANDLE file = ::CreateFileA(name.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return LastError();
  }
  // Only files on disk: a pipe, a console or a device could block the pass for ever.
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return AccessDenied;
  }
  handle = reinterpret_cast<OsHandle>(file);
  return 0;
}

Status WindowsPlatform::Seek(OsHandle handle, std::uint32_t offset) noexcept {
  LONG high = 0;  // with the high part given, the low part counts as unsigned
  ::SetLastError(NO_ERROR);
  const DWORD low =
      ::SetFilePointer(ToHandle(handle), static_cast<LONG>(offset), &high, FILE_BEGIN);
  if (low == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR) {
    return LastError();
  }
  return 0;
}

Status WindowsPlatform::Read(OsHandle handle, std::span<std::uint8_t> buffer,
                             std::size_t& transferred) noexcept {
  DWORD count = 0;
  if (!::ReadFile(ToHandle(handle), buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                  nullptr)) {
    return LastError();
  }
  transferred = count;
  return 0;
}

Status WindowsPlatform::Write(OsHandle handle, std::span<const std::uint8_t> data,
                              std::size_t& transferred) noexcept {
  DWORD count = 0;
  if (!::WriteFile(ToHandle(handle), data.data(), static_cast<DWORD>(data.size()), &count,
                   nullptr)) {
    return LastError(true);
  }
  transferred = count;
  return 0;
}

Status WindowsPlatform::Close(OsHandle handle) noexcept {
  return ::CloseHandle(ToHandle(handle)) ? Status{0} : LastError();
}

Status WindowsPlatform::Size(OsHandle handle, std::uint64_t& size) noexcept {
  LARGE_INTEGER length{};
  if (!::GetFileSizeEx(ToHandle(handle), &length)) {
    return LastError();
  }
  size = static_cast<std::uint64_t>(length.QuadPart);
  return 0;
}

Status WindowsPlatform::WriteAccess(const std::string& name) noexcept {
  const DWORD attributes = ::GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return LastError();
  }
  const bool refused = (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0;
  return refused ? AccessDenied : Status{0};
}

void WindowsPlatform::SetUpProcess() noexcept { ::SetConsoleCtrlHandler(EndOnInterrupt, TRUE); }

void WindowsPlatform::WriteErrorLine(std::span<const char> line) noexcept {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) {
    return;
  }
  while (!line.empty()) {
    DWORD count = 0;
    if (!::WriteFile(output, line.data(), static_cast<DWORD>(line.size()), &count, nullptr) ||
        count == 0) {
      return;
    }
    line = line.subspan(count);
  }
}

}  // namespace runtime
