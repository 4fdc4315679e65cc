#include "platform/windows_platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

#include "platform/line_ends.h"
#include "platform/system_platform.h"

namespace runtime {
namespace {

using Code = ErrorCode;

HANDLE ToHandle(OsHandle handle) noexcept { return reinterpret_cast<HANDLE>(handle); }

Status LastError(FileCall call) noexcept { return StatusFromSystemError(::GetLastError(), call); }

// The name for a wide-character call: false when there was no memory for it.
bool ToWide(const std::string& name, std::wstring& wide) noexcept {
  try {
    wide = WideFromUtf8(name);
    return true;
  } catch (...) {
    return false;
  }
}

// Whether a name that is a reparse point is a link (a symbolic link or a junction), rather
// than a file that a cloud or a deduplicating service keeps so.
bool IsLink(const std::wstring& name) noexcept {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(name.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return false;
  }
  ::FindClose(search);
  return found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
         found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

// Whether another program holds the file open without letting it be deleted or replaced.
bool HeldByAnother(const std::wstring& name) noexcept {
  const HANDLE file =
      ::CreateFileW(name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(file);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// Writes all of the text to a standard handle with the line ends of Windows; the handle
// is written directly, so that no text mode of the C runtime adds a CR of its own.
// A console shows bytes in its own code page, where a name outside ASCII would come out
// garbled: it is given the text in UTF-16 instead, in pieces that split no surrogate pair.
bool WriteToConsole(HANDLE console, std::span<const char> text) noexcept {
  try {
    std::string lines;
    static_cast<void>(WriteWithCrLf(text, [&lines](std::span<const char> piece) {
      lines.append(piece.begin(), piece.end());
      return true;
    }));
    const std::wstring wide = WideFromUtf8(lines);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      std::size_t part = std::min<std::size_t>(rest.size(), 8192);
      if (part < rest.size() && rest[part - 1] >= 0xD800 && rest[part - 1] <= 0xDBFF) {
        --part;  // the high half of a pair goes with its low half
      }
      DWORD count = 0;
      if (!::WriteConsoleW(console, rest.data(), static_cast<DWORD>(part), &count, nullptr) ||
          count == 0) {
        return false;
      }
      rest.remove_prefix(count);
    }
    return true;
  } catch (...) {  // no memory for the copies
    return false;
  }
}

bool WriteLinesTo(DWORD standardHandle, std::span<const char> text) noexcept {
  const HANDLE output = ::GetStdHandle(standardHandle);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) {
    return false;
  }
  if (DWORD mode = 0; ::GetConsoleMode(output, &mode)) {
    return WriteToConsole(output, text);
  }
  return WriteWithCrLf(text, [output](std::span<const char> piece) {
    while (!piece.empty()) {
      DWORD count = 0;
      if (!::WriteFile(output, piece.data(), static_cast<DWORD>(piece.size()), &count, nullptr) ||
          count == 0) {
        return false;
      }
      piece = piece.subspan(count);
    }
    return true;
  });
}

// The whole file, from byte 0 to the largest offset there is.
constexpr DWORD WholeFile = 0xFFFFFFFF;

// What the handler of Ctrl-C must reach, the one state outside the platform object. The
// handler runs on a thread of its own: a write to the data file holds the guard, so that
// the handler, which takes it and never lets go, comes between two writes, never inside
// one.
struct InterruptMarkState {
  CRITICAL_SECTION guard;
  volatile LONG armed = 0;
  HANDLE data = INVALID_HANDLE_VALUE;
  HANDLE record = INVALID_HANDLE_VALUE;
  DWORD offset = 0;
  BYTE mark = 0;
  InterruptMarkState() { ::InitializeCriticalSection(&guard); }
};
InterruptMarkState interruptMark;

// Ctrl-C and Ctrl-Break end the process at once, with status 255 and no line; while a
// pass writes, after its records are on the disk and its undo record is marked.
BOOL WINAPI EndOnInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    return FALSE;
  }
  ::EnterCriticalSection(&interruptMark.guard);
  if (interruptMark.armed != 0) {
    // Records that may not be on the disk are no records that stay: the mark waits for them.
    OVERLAPPED at{};
    at.Offset = interruptMark.offset;
    DWORD written = 0;
    if (::FlushFileBuffers(interruptMark.data) &&
        ::WriteFile(interruptMark.record, &interruptMark.mark, 1, &written, &at) && written == 1) {
      ::FlushFileBuffers(interruptMark.record);
    }
  }
  ::TerminateProcess(::GetCurrentProcess(), Code::Interrupted);
  return TRUE;
}

}  // namespace

Status StatusFromSystemError(unsigned long error, FileCall call) noexcept {
  if (call == FileCall::Write && (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)) {
    return Code::ShortWrite;
  }
  if (error == 0 || error > 255) {
    return Code::GeneralFailure;
  }
  return static_cast<Status>(error);
}

std::wstring WideFromUtf8(std::string_view text) {
  std::wstring wide;
  if (text.empty()) {
    return wide;
  }
  const int size = static_cast<int>(text.size());
  wide.resize(
      static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)));
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
  std::string utf8;
  if (text.empty()) {
    return utf8;
  }
  const int size = static_cast<int>(text.size());
  utf8.resize(static_cast<std::size_t>(
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr)));
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), static_cast<int>(utf8.size()),
                        nullptr, nullptr);
  return utf8;
}

Status WindowsPlatform::Open(const std::string& name, Access access, OsHandle& handle,
                             std::string& opened) noexcept {
  std::wstring wide;
  if (!ToWide(name, wide)) {
    return Code::OutOfMemory;
  }
  const DWORD rights = access == Access::ReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  // The sharing the C runtime's own opens use: other programs may read and write too.
  const HANDLE file = ::CreateFileW(wide.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return LastError(FileCall::Open);
  }
  // Only files on disk: a pipe, a console or a device could block the pass for ever.
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return Code::AccessDenied;
  }
  try {
    opened = name;  // the file system itself ignores letter case
  } catch (...) {
    ::CloseHandle(file);
    return Code::OutOfMemory;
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
    return LastError(FileCall::Seek);
  }
  return 0;
}

Status WindowsPlatform::Read(OsHandle handle, std::span<std::uint8_t> buffer,
                             std::size_t& transferred) noexcept {
  DWORD count = 0;
  if (!::ReadFile(ToHandle(handle), buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                  nullptr)) {
    return LastError(FileCall::Read);
  }
  transferred = count;
  return 0;
}

Status WindowsPlatform::ReadAt(OsHandle handle, std::uint64_t offset,
                               std::span<std::uint8_t> buffer, std::size_t& transferred) noexcept {
  // On a handle opened for synchronous use the offset goes with the call, so reads of
  // several threads do not meet at one position.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD count = 0;
  if (!::ReadFile(ToHandle(handle), buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                  &at)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) {  // an offset at or past the end: nothing to read
      transferred = 0;
      return 0;
    }
    return StatusFromSystemError(error, FileCall::Read);
  }
  transferred = count;
  return 0;
}

Status WindowsPlatform::Write(OsHandle handle, std::span<const std::uint8_t> data,
                              std::size_t& transferred) noexcept {
  DWORD count = 0;
  ::EnterCriticalSection(&interruptMark.guard);
  const BOOL wrote =
      ::WriteFile(ToHandle(handle), data.data(), static_cast<DWORD>(data.size()), &count, nullptr);
  const DWORD error = ::GetLastError();
  ::LeaveCriticalSection(&interruptMark.guard);
  if (!wrote) {
    return StatusFromSystemError(error, FileCall::Write);
  }
  transferred = count;
  return 0;
}

void WindowsPlatform::MarkOnInterrupt(OsHandle data, OsHandle record, std::uint32_t offset,
                                      std::uint8_t mark) noexcept {
  ::EnterCriticalSection(&interruptMark.guard);
  interruptMark.data = ToHandle(data);
  interruptMark.record = ToHandle(record);
  interruptMark.offset = offset;
  interruptMark.mark = mark;
  interruptMark.armed = 1;
  ::LeaveCriticalSection(&interruptMark.guard);
}

void WindowsPlatform::ClearInterruptMark() noexcept {
  ::EnterCriticalSection(&interruptMark.guard);
  interruptMark.armed = 0;
  ::LeaveCriticalSection(&interruptMark.guard);
}

Status WindowsPlatform::Close(OsHandle handle) noexcept {
  // Locks left at a close are released only when the system gets round to it: release
  // them first, so that a waiting run goes on at once. A handle without one fails here.
  OVERLAPPED range{};
  ::UnlockFileEx(ToHandle(handle), 0, WholeFile, WholeFile, &range);
  return ::CloseHandle(ToHandle(handle)) ? Status{0} : LastError(FileCall::Close);
}

Status WindowsPlatform::Lock(OsHandle handle, LockMode mode,
                             std::chrono::milliseconds wait) noexcept {
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY |
                      (mode == LockMode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : DWORD{0});
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(wait.count());
  DWORD pause = 1;
  for (;;) {
    OVERLAPPED range{};  // from offset 0
    if (::LockFileEx(ToHandle(handle), flags, 0, WholeFile, WholeFile, &range)) {
      return 0;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
      return 0;  // the file system keeps no locks: go on unlocked, as before locks existed
    }
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
      return StatusFromSystemError(error, FileCall::Lock);
    }
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) {
      return Code::LockViolation;
    }
    // Polled, so that the wait has a bound; pauses grow to 50 ms.
    ::Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, deadline - now)));
    pause = std::min<DWORD>(pause * 2, 50);
  }
}

Status WindowsPlatform::Sync(OsHandle handle) noexcept {
  return ::FlushFileBuffers(ToHandle(handle)) ? Status{0} : LastError(FileCall::Sync);
}

Status WindowsPlatform::Create(const std::string& name, OsHandle /*like*/,
                               OsHandle& handle) noexcept {
  std::wstring wide;
  if (!ToWide(name, wide)) {
    return Code::OutOfMemory;
  }
  // A new file takes the permissions the directory gives it, as with any Windows program.
  // CREATE_NEW: anything standing at the name, a link included, is left alone.
  const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return LastError(FileCall::Create);
  }
  handle = reinterpret_cast<OsHandle>(file);
  return 0;
}

Status WindowsPlatform::CreateAccess(const std::string& name, std::uint64_t bytes) noexcept {
  std::wstring wide;
  if (!ToWide(name, wide)) {
    return Code::OutOfMemory;
  }
  const std::size_t separator = wide.find_last_of(L"/\\");
  const std::wstring directory =
      separator == std::wstring::npos ? std::wstring(L".") : wide.substr(0, separator + 1);
  // The directory opened for adding a file, and closed at once: its ACL and a
  // write-protected volume decide as they would for the creation. A share that refuses
  // writes only when a file is written is not seen here.
  const HANDLE handle = ::CreateFileW(directory.c_str(), FILE_ADD_FILE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return LastError(FileCall::Create);
  }
  ::CloseHandle(handle);
  // The room left for this user, quotas included; nothing known means the writes will tell.
  ULARGE_INTEGER available{};
  if (::GetDiskFreeSpaceExW(directory.c_str(), &available, nullptr, nullptr) &&
      available.QuadPart < bytes) {
    return Code::ShortWrite;
  }
  return 0;
}

Status WindowsPlatform::ReplaceAccess(const std::string& name) noexcept {
  std::wstring wide;
  if (!ToWide(name, wide)) {
    return Code::OutOfMemory;
  }
  // No file replaces a directory.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Code::AccessDenied;
  }
  return HeldByAnother(wide) ? Code::SharingViolation : Status{0};
}

Status WindowsPlatform::Identify(const std::string& name, FileIdentity& identity) noexcept {
  std::wstring wide;
  if (!ToWide(name, wide)) {
    return Code::OutOfMemory;
  }
  // Opened for neither reading nor writing, only for its facts; a directory as well.
  const HANDLE file =
      ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return LastError(FileCall::Locate);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(file, &info) != 0;
  const Status status = known ? Status{0} : LastError(FileCall::Locate);
  ::CloseHandle(file);
  if (known) {
    identity = {info.dwVolumeSerialNumber,
                std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
  }
  return status;
}

Status WindowsPlatform::IdentifyOutput(FileIdentity& identity) noexcept {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  BY_HANDLE_FILE_INFORMATION info{};
  if (output == nullptr || output == INVALID_HANDLE_VALUE ||
      ::GetFileType(output) != FILE_TYPE_DISK || !::GetFileInformationByHandle(output, &info)) {
    return Code::FileNotFound;
  }
  identity = {info.dwVolumeSerialNumber,
              std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
  return 0;
}

Status WindowsPlatform::Rename(const std::string& from, const std::string& to) noexcept {
  std::wstring wideFrom;
  std::wstring wideTo;
  if (!ToWide(from, wideFrom) || !ToWide(to, wideTo)) {
    return Code::OutOfMemory;
  }
  if (::MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  const DWORD error = ::GetLastError();
  // A file that another program holds open cannot be replaced, and the system says only
  // "access denied", as for a read-only one: tell the two apart.
  if (error == ERROR_ACCESS_DENIED && HeldByAnother(wideTo)) {
    return Code::SharingViolation;
  }
  return StatusFromSystemError(error, FileCall::Rename);
}

Status WindowsPlatform::Remove(const std::string& name) noexcept {
  std::wstring wide;
  if (!ToWide(name, wide)) {
    return Code::OutOfMemory;
  }
  return ::DeleteFileW(wide.c_str()) ? Status{0} : LastError(FileCall::Remove);
}

Status WindowsPlatform::SyncDirectory(const std::string& /*name*/) noexcept {
  return 0;  // renames with write-through are on the disk when they return
}

Status WindowsPlatform::Size(OsHandle handle, std::uint64_t& size) noexcept {
  LARGE_INTEGER length{};
  if (!::GetFileSizeEx(ToHandle(handle), &length)) {
    return LastError(FileCall::Size);
  }
  size = static_cast<std::uint64_t>(length.QuadPart);
  return 0;
}

Status WindowsPlatform::Locate(OsHandle handle, const std::string& name,
                               FileFacts& facts) noexcept {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(ToHandle(handle), &info)) {
    return LastError(FileCall::Locate);
  }
  facts.size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  facts.links = info.nNumberOfLinks;
  std::wstring wide;
  if (!ToWide(name, wide)) {
    return Code::OutOfMemory;
  }
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return LastError(FileCall::Locate);
  }
  // The file the name holds now, by its volume and index: another file moved over the name
  // since the open is not the one open.
  const HANDLE named =
      ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) {
    return LastError(FileCall::Locate);
  }
  BY_HANDLE_FILE_INFORMATION now{};
  const Status known =
      ::GetFileInformationByHandle(named, &now) != 0 ? Status{0} : LastError(FileCall::Locate);
  ::CloseHandle(named);
  if (known != 0) {
    return known;
  }
  if (now.dwVolumeSerialNumber != info.dwVolumeSerialNumber ||
      now.nFileIndexHigh != info.nFileIndexHigh || now.nFileIndexLow != info.nFileIndexLow) {
    return Code::GeneralFailure;
  }
  const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts.link = reparse && IsLink(wide);
  try {
    if (!reparse) {
      facts.path = name;
      return 0;
    }
    // A symbolic link or a junction: the final path of the open file itself.
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = 0;
    for (;;) {
      length = ::GetFinalPathNameByHandleW(ToHandle(handle), path.data(),
                                           static_cast<DWORD>(path.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (length == 0) {
        return LastError(FileCall::Locate);
      }
      if (length < path.size()) {
        break;
      }
      path.resize(length + 1);
    }
    path.resize(length);
    // "\\?\D:\..." gives "D:\...", and "\\?\UNC\server\..." gives "\\server\...".
    if (path.starts_with(L"\\\\?\\UNC\\")) {
      path = L"\\" + path.substr(7);
    } else if (path.starts_with(L"\\\\?\\")) {
      path = path.substr(4);
    }
    facts.path = Utf8FromWide(path);
    return 0;
  } catch (...) {  // no memory for the path
    return Code::OutOfMemory;
  }
}

Status WindowsPlatform::WriteAccess(const std::string& name) noexcept {
  // The pass's own open, closed at once: the rights of the user and the file's attributes
  // decide as they will for the pass, an administrator's included. Nothing is written.
  OsHandle handle = 0;
  std::string opened;
  const Status status = Open(name, Access::ReadWrite, handle, opened);
  if (status == 0) {
    static_cast<void>(::CloseHandle(ToHandle(handle)));
  }
  return status;
}

Status WindowsPlatform::CopyData(OsHandle from, OsHandle to, std::uint64_t size) noexcept {
  return CopyByReading(*this, from, to, size);
}

Status WindowsPlatform::StandardInput(OsHandle& handle) noexcept {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) {
    return Code::InvalidHandle;
  }
  handle = reinterpret_cast<OsHandle>(input);
  return 0;
}

bool WindowsPlatform::IsDirectory(const std::string& name) noexcept {
  std::wstring wide;
  if (!ToWide(name, wide)) {
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void WindowsPlatform::SetUpProcess() noexcept { ::SetConsoleCtrlHandler(EndOnInterrupt, TRUE); }

void WindowsPlatform::WriteErrorLine(std::span<const char> line) noexcept {
  static_cast<void>(WriteOutput(line));
}

void WindowsPlatform::WriteNote(std::span<const char> line) noexcept {
  WriteStandardError(std::string_view(line.data(), line.size()));
}

bool WindowsPlatform::StandardErrorIsTerminal() noexcept {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool WindowsPlatform::StandardOutputIsTerminal() noexcept {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

unsigned WindowsPlatform::Workers() noexcept {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0) {
    return SystemWorkers(static_cast<unsigned>(std::popcount(process)));
  }
  return SystemWorkers(std::thread::hardware_concurrency());
}

Status WindowsPlatform::WriteOutput(std::span<const char> text) noexcept {
  return WriteLinesTo(STD_OUTPUT_HANDLE, text) ? Status{0} : Code::OutputError;
}

void WriteStandardError(std::string_view text) noexcept {
  static_cast<void>(WriteLinesTo(STD_ERROR_HANDLE, text));
}

}  // namespace runtime
