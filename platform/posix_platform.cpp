
#include "platform/posix_platform.h"
#include "platform/system_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#if defined(__linux__)
#include <linux/fs.h>  // FICLONE
#endif
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#if defined(__linux__)
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "runtime/ascii.h"

namespace runtime {
namespace {

using Code = ErrorCode;

struct ErrnoCode {
  int error;
  Status status;
};

constexpr ErrnoCode ErrnoCodes[] = {
    {ENOENT, Code::FileNotFound},       {ENOTDIR, Code::PathNotFound},
    {ENAMETOOLONG, Code::PathNotFound}, {ELOOP, Code::PathNotFound},
    {EMFILE, Code::TooManyOpenFiles},   {ENFILE, Code::TooManyOpenFiles},
    {EACCES, Code::AccessDenied},       {EPERM, Code::AccessDenied},
    {EROFS, Code::AccessDenied},        {EISDIR, Code::AccessDenied},
    {ETXTBSY, Code::AccessDenied},      {EBADF, Code::InvalidHandle},
    {ENOMEM, Code::OutOfMemory},        {ENXIO, Code::DeviceNotReady},
    {ENODEV, Code::DeviceNotReady},     {EINVAL, Code::SeekOutOfRange},
    {EOVERFLOW, Code::SeekOutOfRange},  {ESPIPE, Code::SeekOutOfRange},
    {EIO, Code::DeviceFault},           {EEXIST, Code::FileExists},
};

bool IsDirectory(const std::string& path) noexcept {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

struct SplitPath {
  std::string directory;  // "." for a bare name
  std::string_view base;
};

SplitPath Split(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) {
    return {".", name};
  }
  return {slash == 0 ? std::string("/") : name.substr(0, slash),
          std::string_view(name).substr(slash + 1)};
}

// The system says "no such file or directory" for both: tell them apart by the directory.
Status NotFound(const std::string& name) {
  return IsDirectory(Split(name).directory) ? Code::FileNotFound : Code::PathNotFound;
}

// Finds the single entry of the name's directory whose name matches its last component
// without regard to ASCII case. Two or more such entries are ambiguous and give none.
bool FindIgnoringCase(const std::string& name, std::string& match, bool& ambiguous) {
  ambiguous = false;
  const SplitPath path = Split(name);
  DIR* directory = path.base.empty() ? nullptr : ::opendir(path.directory.c_str());
  if (directory == nullptr) {
    return false;
  }
  int matches = 0;
  while (const dirent* entry = ::readdir(directory)) {
    if (runtime::EqualIgnoringCase(entry->d_name, path.base)) {
      match = entry->d_name;
      ++matches;
    }
  }
  ::closedir(directory);
  ambiguous = matches > 1;
  if (matches == 1 && name.find('/') != std::string::npos) {
    match = (path.directory == "/" ? "" : path.directory) + "/" + match;
  }
  return matches == 1;
}

// Makes an attempt on the exact name and, when that is missing, on the single name of its
// directory that matches it ignoring case. An attempt gives 0 or the errno value.
template <typename Attempt>
Status WithNameMatching(const std::string& name, FileCall call, Attempt attempt) {
  int error = attempt(name);
  if (error == ENOENT) {
    std::string match;
    bool ambiguous = false;
    if (FindIgnoringCase(name, match, ambiguous)) {
      error = attempt(match);
    } else if (ambiguous) {
      return Code::AmbiguousName;
    }
  }
  if (error == 0) {
    return 0;
  }
  return error == ENOENT ? NotFound(name) : StatusFromErrno(error, call);
}

#if defined(__linux__)
// A mount point of the system's table, as /proc/self/mountinfo writes it (its fifth field,
// with a space, a tab, a line break and a backslash as octal escapes), decoded.
std::string MountPointOf(const std::string& line) {
  std::size_t at = 0;
  for (int field = 0; field < 4 && at != std::string::npos; ++field) {
    at = line.find(' ', at);
    at = at == std::string::npos ? at : at + 1;
  }
  if (at == std::string::npos) {
    return {};
  }
  const std::string escaped = line.substr(at, line.find(' ', at) - at);
  std::string point;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const auto octal = [&](std::size_t at) { return escaped[at] >= '0' && escaped[at] <= '7'; };
    if (escaped[i] == '\\' && i + 3 < escaped.size() && octal(i + 1) && octal(i + 2) &&
        octal(i + 3)) {
      point += static_cast<char>((escaped[i + 1] - '0') * 64 + (escaped[i + 2] - '0') * 8 +
                                 (escaped[i + 3] - '0'));
      i += 3;
    } else {
      point += escaped[i];
    }
  }
  return point;
}

// Whether the mount table names the file's real path as a mount point: for kernels before
// 5.8, whose statx does not tell. Nothing known, when the table cannot be read.
bool ListedAsMountPoint(const std::string& name) {
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(name.c_str(), nullptr), &::free);
  const std::unique_ptr<FILE, decltype(&::fclose)> table(::fopen("/proc/self/mountinfo", "re"),
                                                         &::fclose);
  if (!real || !table) {
    return false;
  }
  char* line = nullptr;
  std::size_t room = 0;
  bool listed = false;
  while (!listed && ::getline(&line, &room, table.get()) > 0) {
    listed = MountPointOf(line) == real.get();
  }
  ::free(line);
  return listed;
}
#endif

// Whether the open file is the root of a mount (a file bound over another name), which
// gives it a second path that its count of names leaves out. The kernel tells since 5.8.
bool IsMountRoot([[maybe_unused]] int fd, [[maybe_unused]] const std::string& name) {
#if defined(__linux__)
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &info) == 0 &&
      (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  return ListedAsMountPoint(name);
#else
  return false;
#endif
}

bool IsPlainFile(int fd) noexcept {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

#if defined(F_OFD_SETLK)
constexpr int LockCommand = F_OFD_SETLK;
#else
constexpr int LockCommand = F_SETLK;  // per process only, where descriptions have none
#endif

// What the handler of SIGINT must reach, the one state outside the platform object: set
// with SIGINT blocked, read only by the handler.
struct InterruptMarkState {
  volatile sig_atomic_t armed = 0;
  int data = -1;
  int record = -1;
  off_t offset = 0;
  unsigned char mark = 0;
};
InterruptMarkState interruptMark;

// Async-signal-safe: fdatasync, pwrite and _exit only.
extern "C" void EndOnInterrupt(int /*signal*/) {
  if (interruptMark.armed != 0) {
    // Records that may not be on the disk are no records that stay: the mark waits for them.
    if (::fdatasync(interruptMark.data) == 0 &&
        ::pwrite(interruptMark.record, &interruptMark.mark, 1, interruptMark.offset) == 1) {
      ::fdatasync(interruptMark.record);
    }
  }
  ::_exit(Code::Interrupted);
}

// Runs the change with SIGINT held back, so that the handler never sees half of it.
template <typename Change>
void WithInterruptBlocked(Change change) noexcept {
  sigset_t interrupt;
  sigset_t previous;
  ::sigemptyset(&interrupt);
  ::sigaddset(&interrupt, SIGINT);
  ::sigprocmask(SIG_BLOCK, &interrupt, &previous);
  change();
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

Status StatusFromErrno(int error, FileCall call) noexcept {
  if (call == FileCall::Write && (error == ENOSPC || error == EFBIG || error == EDQUOT)) {
    return Code::ShortWrite;
  }
  for (const ErrnoCode& entry : ErrnoCodes) {
    if (entry.error == error) {
      return entry.status;
    }
  }
  return Code::GeneralFailure;
}

Status PosixPlatform::Open(const std::string& name, Access access, OsHandle& handle,
                           std::string& opened) noexcept {
  try {
    const int flags =
        (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    int fd = -1;
    std::string path;
    const Status status = WithNameMatching(name, FileCall::Open, [&](const std::string& attempt) {
      fd = ::open(attempt.c_str(), flags);
      path = attempt;
      return fd < 0 ? errno : 0;
    });
    if (status != 0) {
      return status;
    }
    // Only plain files: a pipe, a device or a terminal could block the pass for ever.
    if (!IsPlainFile(fd)) {
      ::close(fd);
      return Code::AccessDenied;
    }
    handle = fd;
    opened = std::move(path);
    return 0;
  } catch (...) {  // only a failed allocation for the path strings can land here
    return Code::OutOfMemory;
  }
}

Status PosixPlatform::WriteAccess(const std::string& name) noexcept {
  // What the pass's open for reading and writing would give, learnt without opening for
  // writing (a watcher would see a write-close on every look): the effective user's
  // rights, an immutable file and a read-only mount as the system checks them, then the
  // kind of file, since the pass opens plain files only.
  try {
    struct stat info {};
    const Status status = WithNameMatching(name, FileCall::Open, [&](const std::string& attempt) {
      if (::faccessat(AT_FDCWD, attempt.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
        return errno;
      }
      struct statvfs mount {};
      if (::statvfs(attempt.c_str(), &mount) == 0 && (mount.f_flag & ST_RDONLY) != 0) {
        return EROFS;
      }
#if defined(__linux__)
      // An append-only file opens for appending alone, which the rights do not tell.
      struct statx flags {};
      if (::statx(AT_FDCWD, attempt.c_str(), 0, STATX_BASIC_STATS, &flags) == 0 &&
          (flags.stx_attributes & flags.stx_attributes_mask & STATX_ATTR_APPEND) != 0) {
        return EPERM;
      }
#endif
      return ::stat(attempt.c_str(), &info) != 0 ? errno : 0;
    });
    if (status != 0) {
      return status;
    }
    return S_ISREG(info.st_mode) ? Status{0} : Code::AccessDenied;
  } catch (...) {  // only a failed allocation for the path strings can land here
    return Code::OutOfMemory;
  }
}

namespace {

#if defined(__linux__)
// The clusters an ext4 file system keeps back even from the superuser, as it tells them in
// /sys/fs/ext4/<device>/reserved_clusters; none when it does not tell.
std::optional<std::uint64_t> Ext4Reserved(const std::string& directory) {
  constexpr long Ext4Magic = 0xEF53;
  struct statfs kind {};
  struct stat info {};
  if (::statfs(directory.c_str(), &kind) != 0 || kind.f_type != Ext4Magic ||
      ::stat(directory.c_str(), &info) != 0) {
    return std::nullopt;
  }
  const std::string device = "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                             std::to_string(minor(info.st_dev));
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(device.c_str(), nullptr), &::free);
  if (!real) {
    return std::nullopt;
  }
  const std::string path =
      "/sys/fs/ext4/" + std::string(Split(real.get()).base) + "/reserved_clusters";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  char text[32] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  char* end = nullptr;
  const unsigned long long clusters = got > 0 ? std::strtoull(text, &end, 10) : 0;
  return got > 0 && end != text ? std::optional<std::uint64_t>(clusters) : std::nullopt;
}
#endif

// The blocks a new file of the effective user can really get: what every user gets, and
// for the superuser the blocks kept for it too, where the file system tells which of the
// free blocks it keeps back from everyone (ext4 keeps some for its own use).
std::uint64_t UsableBlocks(const std::string& directory, const struct statvfs& room) {
  if (::geteuid() != 0) {
    return room.f_bavail;
  }
#if defined(__linux__)
  if (const std::optional<std::uint64_t> reserved = Ext4Reserved(directory)) {
    return std::max<std::uint64_t>(room.f_bavail,
                                   room.f_bfree > *reserved ? room.f_bfree - *reserved : 0);
  }
#endif
  static_cast<void>(directory);
  return room.f_bavail;  // not told: only what is surely there
}

}  // namespace

Status PosixPlatform::CreateAccess(const std::string& name, std::uint64_t bytes) noexcept {
  // Asked of the directory as Create's open would be, with the effective user's rights;
  // a read-only mount says EROFS here too.
  try {
    const std::string directory = Split(name).directory;
    if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      return StatusFromErrno(errno, FileCall::Create);
    }
    // The room left, in whole blocks.
    struct statvfs room {};
    if (::statvfs(directory.c_str(), &room) != 0 || room.f_frsize == 0) {
      return 0;  // nothing known: the writes will tell
    }
    const std::uint64_t needed = (bytes + room.f_frsize - 1) / room.f_frsize;
    return needed > UsableBlocks(directory, room) ? Code::ShortWrite : Status{0};
  } catch (...) {  // only a failed allocation for the path string can land here
    return Code::OutOfMemory;
  }
}

Status PosixPlatform::ReplaceAccess(const std::string& name) noexcept {
  // What a rename over the name would meet that the directory's permissions, which
  // CreateAccess tells, do not: a directory at the name, which no file replaces, a file
  // marked append-only or immutable, and a sticky directory, where only the owner of a
  // file (or of the directory, or the superuser) may replace it.
  try {
    struct stat target {};
    if (::lstat(name.c_str(), &target) != 0) {
      return 0;  // nothing there: nothing to replace
    }
    if (S_ISDIR(target.st_mode)) {
      return StatusFromErrno(EISDIR, FileCall::Rename);
    }
#if defined(__linux__)
    // A file marked append-only or immutable is neither replaced nor removed, even by root.
    struct statx flags {};
    if (::statx(AT_FDCWD, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &flags) == 0 &&
        (flags.stx_attributes & flags.stx_attributes_mask &
         (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0) {
      return StatusFromErrno(EPERM, FileCall::Rename);
    }
#endif
    struct stat directory {};
    const uid_t user = ::geteuid();
    if (::stat(Split(name).directory.c_str(), &directory) == 0 &&
        (directory.st_mode & S_ISVTX) != 0 && user != 0 && target.st_uid != user &&
        directory.st_uid != user) {
      return StatusFromErrno(EPERM, FileCall::Rename);
    }
    return 0;
  } catch (...) {  // only a failed allocation for the path string can land here
    return Code::OutOfMemory;
  }
}

Status PosixPlatform::Identify(const std::string& name, FileIdentity& identity) noexcept {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) {
    return errno == ENOENT ? NotFound(name) : StatusFromErrno(errno, FileCall::Locate);
  }
  identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return 0;
}

Status PosixPlatform::IdentifyOutput(FileIdentity& identity) noexcept {
  struct stat info {};
  if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) {
    return Code::FileNotFound;
  }
  identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return 0;
}

Status PosixPlatform::Create(const std::string& name, OsHandle like, OsHandle& handle) noexcept {
  struct stat original {};
  original.st_mode = 0666;  // a file of the user's own, less the creation mask
  const bool copied = like != NoModel;
  if (copied && ::fstat(static_cast<int>(like), &original) != 0) {
    return StatusFromErrno(errno, FileCall::Create);
  }
  // Exclusive: nothing that stands at the name is opened, so no link is followed and no
  // pipe or device can block; non-blocking all the same, until it is known to be a file.
  const int fd = ::open(
      name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
      original.st_mode & 07777);
  if (fd < 0) {
    return StatusFromErrno(errno, FileCall::Create);
  }
  if (!IsPlainFile(fd) || ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    return Code::AccessDenied;
  }
  // The creation mask may have taken permissions away; a privileged user also hands the
  // file to the original's owner. Neither is worth failing for.
  if (copied) {
    static_cast<void>(::fchmod(fd, original.st_mode & 07777));
  }
  if (copied && ::geteuid() == 0) {
    static_cast<void>(::fchown(fd, original.st_uid, original.st_gid));
  }
  handle = fd;
  return 0;
}

Status PosixPlatform::Rename(const std::string& from, const std::string& to) noexcept {
  return ::rename(from.c_str(), to.c_str()) == 0 ? Status{0}
                                                 : StatusFromErrno(errno, FileCall::Rename);
}

Status PosixPlatform::Remove(const std::string& name) noexcept {
  return ::unlink(name.c_str()) == 0 ? Status{0} : StatusFromErrno(errno, FileCall::Remove);
}

Status PosixPlatform::SyncDirectory(const std::string& name) noexcept {
  try {
    const int fd = ::open(Split(name).directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return StatusFromErrno(errno, FileCall::SyncDirectory);
    }
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    return result == 0 ? Status{0} : StatusFromErrno(error, FileCall::SyncDirectory);
  } catch (...) {
    return Code::OutOfMemory;
  }
}

namespace {

// Copies length bytes at offset in the kernel, falling back to reads and writes where the
// two files cannot be copied between that way.
Status CopyRange(int in, int out, off_t offset, std::uint64_t length) noexcept {
  bool kernel = true;
  std::uint8_t buffer[128 * 1024];
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1U << 30));
    ssize_t moved = -1;
    if (kernel) {
      off_t from = offset;
      off_t to = offset;
      moved = ::copy_file_range(in, &from, out, &to, want, 0);
      if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                        errno == EOPNOTSUPP || errno == EBADF)) {
        kernel = false;
        continue;
      }
      if (moved < 0 && errno != EINTR) {
        return StatusFromErrno(errno, FileCall::Write);
      }
    } else {
      moved = ::pread(in, buffer, std::min(want, sizeof buffer), offset);
      if (moved < 0 && errno != EINTR) {
        return StatusFromErrno(errno, FileCall::Read);
      }
      for (ssize_t written = 0; moved > 0 && written < moved;) {
        const ssize_t count = ::pwrite(out, buffer + written,
                                       static_cast<std::size_t>(moved - written), offset + written);
        if (count < 0 && errno == EINTR) {
          continue;
        }
        if (count <= 0) {
          return count < 0 ? StatusFromErrno(errno, FileCall::Write) : Code::ShortWrite;
        }
        written += count;
      }
    }
    if (moved == 0) {
      return Code::ShortRead;  // the file ends before the length it was said to have
    }
    if (moved > 0) {
      offset += moved;
      length -= static_cast<std::uint64_t>(moved);
    }
  }
  return 0;
}

}  // namespace

Status PosixPlatform::CopyData(OsHandle from, OsHandle to, std::uint64_t size) noexcept {
  const int in = static_cast<int>(from);
  const int out = static_cast<int>(to);
#if defined(FICLONE)
  // A clone shares the blocks, holes and all, where the file system can (Btrfs, XFS).
  if (::ioctl(out, FICLONE, in) == 0) {
    return 0;
  }
#endif
  const auto end = static_cast<off_t>(size);
  for (off_t offset = 0; offset < end;) {
    off_t data = ::lseek(in, offset, SEEK_DATA);
    off_t hole = end;
    if (data < 0 && errno == ENXIO) {
      break;  // only a hole is left
    }
    if (data < 0) {
      data = offset;  // the file system does not tell: all of it is data
    } else {
      hole = std::min(end, ::lseek(in, data, SEEK_HOLE));
      if (hole < data) {
        hole = end;
      }
    }
    if (data >= end) {
      break;
    }
    if (const Status status = CopyRange(in, out, data, static_cast<std::uint64_t>(hole - data));
        status != 0) {
      return status;
    }
    offset = hole;
  }
  // The length, with the last hole as a hole.
  if (::ftruncate(out, end) != 0) {
    return StatusFromErrno(errno, FileCall::Write);
  }
  return 0;
}

Status PosixPlatform::StandardInput(OsHandle& handle) noexcept {
  handle = STDIN_FILENO;
  return 0;
}

bool PosixPlatform::IsDirectory(const std::string& name) noexcept {
  return runtime::IsDirectory(name);
}

Status PosixPlatform::Size(OsHandle handle, std::uint64_t& size) noexcept {
  struct stat info {};
  if (::fstat(static_cast<int>(handle), &info) != 0) {
    return StatusFromErrno(errno, FileCall::Size);
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return 0;
}

Status PosixPlatform::Locate(OsHandle handle, const std::string& name, FileFacts& facts) noexcept {
  const auto same = [](const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  };
  try {
    struct stat open {};
    if (::fstat(static_cast<int>(handle), &open) != 0) {
      return StatusFromErrno(errno, FileCall::Locate);
    }
    facts.size = static_cast<std::uint64_t>(open.st_size);
    facts.links = static_cast<std::uint64_t>(open.st_nlink);
    struct stat named {};
    if (::lstat(name.c_str(), &named) != 0) {
      return StatusFromErrno(errno, FileCall::Locate);
    }
    facts.link = S_ISLNK(named.st_mode);
    facts.mountRoot = IsMountRoot(static_cast<int>(handle), name);
    if (!facts.link) {
      facts.path = name;
      return same(named, open) ? Status{0} : Code::GeneralFailure;
    }
    // A link, perhaps to another link: the real path, every link in it resolved.
    // Owned at once, so that a copy that runs out of memory frees it too.
    const std::unique_ptr<char, decltype(&::free)> real(::realpath(name.c_str(), nullptr), &::free);
    if (!real) {
      return StatusFromErrno(errno, FileCall::Locate);
    }
    facts.path = real.get();
    struct stat found {};
    if (::stat(facts.path.c_str(), &found) != 0) {
      return StatusFromErrno(errno, FileCall::Locate);
    }
    return same(found, open) ? Status{0} : Code::GeneralFailure;
  } catch (...) {  // no memory for the path
    return Code::OutOfMemory;
  }
}

Status PosixPlatform::Seek(OsHandle handle, std::uint32_t offset) noexcept {
  if (::lseek(static_cast<int>(handle), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return StatusFromErrno(errno, FileCall::Seek);
  }
  return 0;
}

Status PosixPlatform::Read(OsHandle handle, std::span<std::uint8_t> buffer,
                           std::size_t& transferred) noexcept {
  const ssize_t count = ::read(static_cast<int>(handle), buffer.data(), buffer.size());
  if (count >= 0) [[likely]] {
    transferred = static_cast<std::size_t>(count);
    return 0;
  }
  // A signal that came before any byte moved leaves nothing to continue from: try again.
  return errno == EINTR ? Read(handle, buffer, transferred)
                        : StatusFromErrno(errno, FileCall::Read);
}

Status PosixPlatform::ReadAt(OsHandle handle, std::uint64_t offset, std::span<std::uint8_t> buffer,
                             std::size_t& transferred) noexcept {
  const ssize_t count =
      ::pread(static_cast<int>(handle), buffer.data(), buffer.size(), static_cast<off_t>(offset));
  if (count >= 0) [[likely]] {
    transferred = static_cast<std::size_t>(count);
    return 0;
  }
  return errno == EINTR ? ReadAt(handle, offset, buffer, transferred)
                        : StatusFromErrno(errno, FileCall::Read);
}

Status PosixPlatform::Write(OsHandle handle, std::span<const std::uint8_t> data,
                            std::size_t& transferred) noexcept {
  const ssize_t count = ::write(static_cast<int>(handle), data.data(), data.size());
  if (count >= 0) [[likely]] {
    transferred = static_cast<std::size_t>(count);
    return 0;
  }
  return errno == EINTR ? Write(handle, data, transferred)
                        : StatusFromErrno(errno, FileCall::Write);
}

Status PosixPlatform::Close(OsHandle handle) noexcept {
  // On Linux the descriptor is released even when close reports an error.
  if (::close(static_cast<int>(handle)) != 0) {
    return StatusFromErrno(errno, FileCall::Close);
  }
  return 0;
}

Status PosixPlatform::Lock(OsHandle handle, LockMode mode,
                           std::chrono::milliseconds wait) noexcept {
  // An open file description lock: held by this open of the file, not by the process, so
  // it conflicts with every other open, and it goes when the descriptor is closed.
  struct flock range {};
  range.l_type = mode == LockMode::Exclusive ? F_WRLCK : F_RDLCK;
  range.l_whence = SEEK_SET;  // from byte 0 to the end of the file, however long
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::fcntl(static_cast<int>(handle), LockCommand, &range) == 0) {
      return 0;
    }
    const int error = errno;
    if (error == EINTR) {
      continue;
    }
    if (error == ENOLCK || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS) {
      return 0;  // the file system keeps no locks: go on unlocked, as before locks existed
    }
    if (error != EAGAIN && error != EACCES) {
      return StatusFromErrno(error, FileCall::Lock);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return Code::LockViolation;
    }
    // Polled rather than waited for, so that the wait has a bound; a pass holds the lock
    // for milliseconds, so short pauses that grow to 50 ms cost little.
    const auto nap = std::min<std::chrono::nanoseconds>(pause, deadline - now);
    const timespec sleep{0, static_cast<long>(nap.count())};
    ::nanosleep(&sleep, nullptr);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

Status PosixPlatform::Sync(OsHandle handle) noexcept {
  int result = 0;
  do {
    result = ::fdatasync(static_cast<int>(handle));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? Status{0} : StatusFromErrno(errno, FileCall::Sync);
}

void PosixPlatform::StartSync(OsHandle handle, std::uint64_t offset,
                              std::uint64_t length) noexcept {
#if defined(__linux__)
  // Only the writing begins: a failure shows in the Sync that follows, if it matters.
  static_cast<void>(::sync_file_range(static_cast<int>(handle), static_cast<off64_t>(offset),
                                      static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE));
#else
  static_cast<void>(handle);
  static_cast<void>(offset);
  static_cast<void>(length);
#endif
}

void PosixPlatform::SetUpProcess() noexcept {
  // A closed standard handle would be reused by the first data file opened, and the
  // error line would then be written into it: hold each one with /dev/null instead.
  // A report written there would vanish: remember that standard output was closed.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      outputClosed_ = outputClosed_ || fd == STDOUT_FILENO;
      ::open("/dev/null", O_RDWR | O_NOCTTY);
    }
  }
  // A reader that went away must not end the process before it exits with its code.
  ::signal(SIGPIPE, SIG_IGN);
  // A file-size limit must be a write that fails (101 with its line), not a killed process.
  ::signal(SIGXFSZ, SIG_IGN);
  // A shell that started the program with SIGINT ignored (a background job) keeps it so.
  struct sigaction previous {};
  if (::sigaction(SIGINT, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = EndOnInterrupt;
  ::sigfillset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

void PosixPlatform::MarkOnInterrupt(OsHandle data, OsHandle record, std::uint32_t offset,
                                    std::uint8_t mark) noexcept {
  WithInterruptBlocked([&] {
    interruptMark.data = static_cast<int>(data);
    interruptMark.record = static_cast<int>(record);
    interruptMark.offset = static_cast<off_t>(offset);
    interruptMark.mark = mark;
    interruptMark.armed = 1;
  });
}

void PosixPlatform::ClearInterruptMark() noexcept {
  WithInterruptBlocked([] { interruptMark.armed = 0; });
}

void PosixPlatform::WriteErrorLine(std::span<const char> line) noexcept {
  static_cast<void>(WriteOutput(line));
}

void PosixPlatform::WriteNote(std::span<const char> line) noexcept {
  WriteStandardError(std::string_view(line.data(), line.size()));
}

bool PosixPlatform::StandardErrorIsTerminal() noexcept { return ::isatty(STDERR_FILENO) == 1; }

bool PosixPlatform::StandardOutputIsTerminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

unsigned PosixPlatform::Workers() noexcept {
  // Each thread's stack and heap reserve tens of MiB of address space.
  constexpr rlim_t Room = rlim_t{1} << 30;
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 ||
      (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < Room)) {
    return 0;
  }
#if defined(__linux__)
  cpu_set_t cores;
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0) {
    return SystemWorkers(static_cast<unsigned>(CPU_COUNT(&cores)));
  }
#endif
  return SystemWorkers(std::thread::hardware_concurrency());
}

Status PosixPlatform::WriteOutput(std::span<const char> text) noexcept {
  if (outputClosed_) {
    return Code::OutputError;
  }
  while (!text.empty()) {
    const ssize_t count = ::write(STDOUT_FILENO, text.data(), text.size());
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return Code::OutputError;
    }
    text = text.subspan(static_cast<std::size_t>(count));
  }
  return 0;
}

void WriteStandardError(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t count = ::write(STDERR_FILENO, text.data(), text.size());
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(count));
  }
}

}  // namespace runtime
