#pragma once

// The operating system's services, behind one table: the file calls, the set-up of the
// process (signals, standard handles) and standard output. Everything above it is the
// same on every system, and tests substitute a table that fails on demand.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "runtime/status.h"

namespace runtime {

using OsHandle = std::intptr_t;

// Create's like for a file that copies no other's permissions: an export of the user's.
inline constexpr OsHandle NoModel = -1;

// The pass opens its files for reading and writing; inspecting them only reads.
enum class Access { ReadWrite, ReadOnly };

// The file calls, for telling which one failed: a full disk means a short write only on
// Write, and a fault injected into a test names the call it strikes.
enum class FileCall {
  Open,
  Seek,
  Read,
  Write,
  Close,
  Size,
  Lock,
  Sync,
  Create,
  Rename,
  Remove,
  SyncDirectory,
  Copy,
  Locate
};

// What Locate tells of an open file.
struct FileFacts {
  std::uint64_t size = 0;   // its length in bytes
  std::uint64_t links = 1;  // the names it has: more than one for a file with hard links
  // Its path, with a symbolic link at the name followed to the file itself: the name
  // itself where it is none. Side files go beside this path.
  std::string path;
  bool link = false;  // the name itself is a symbolic link (on Windows, a reparse point)
  // The file is the root of a mount (a file bound over another name, on Linux): a second
  // path to it that the count of names leaves out.
  bool mountRoot = false;
};

// Which file a name leads to: the same for every name of one file, whatever the spelling
// of its path, a symbolic or a hard link, or a path through another folder.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A shared lock for reading, an exclusive one for rewriting; one writer at a time.
enum class LockMode { Shared, Exclusive };

class Platform {
 public:
  virtual ~Platform() = default;

  // Opens an existing file, never creating or truncating it. opened tells the name of the
  // file actually opened, which may differ from the name asked for in letter case.
  virtual Status Open(const std::string& name, Access access, OsHandle& handle,
                      std::string& opened) noexcept = 0;
  // Sets the position, counted in bytes from the start of the file.
  virtual Status Seek(OsHandle handle, std::uint32_t offset) noexcept = 0;
  // One read of up to buffer.size() bytes; transferred tells how many arrived.
  virtual Status Read(OsHandle handle, std::span<std::uint8_t> buffer,
                      std::size_t& transferred) noexcept = 0;
  // One read of up to buffer.size() bytes from offset on, as Read gives them but at a place
  // of its own: several threads may read one handle so at once, each where it is told,
  // while no other call uses the handle. The position of the handle is left anywhere.
  virtual Status ReadAt(OsHandle handle, std::uint64_t offset, std::span<std::uint8_t> buffer,
                        std::size_t& transferred) noexcept = 0;
  // One write of up to data.size() bytes; transferred tells how many were written.
  virtual Status Write(OsHandle handle, std::span<const std::uint8_t> data,
                       std::size_t& transferred) noexcept = 0;
  // Releases any lock of the handle with it.
  virtual Status Close(OsHandle handle) noexcept = 0;
  // Locks the whole file, waiting at most the given time for other holders to let go:
  // ErrorCode::LockViolation when they did not. Where the file system keeps no locks at
  // all, the file stays unlocked and the call succeeds.
  virtual Status Lock(OsHandle handle, LockMode mode, std::chrono::milliseconds wait) noexcept = 0;
  // Brings the file's data written so far to the disk.
  virtual Status Sync(OsHandle handle) noexcept = 0;
  // Starts bringing length bytes of the file's data from offset on to the disk, without
  // waiting, so that the Sync after a long write waits for less: a hint, which a system
  // without it ignores; only Sync makes the data durable.
  virtual void StartSync(OsHandle /*handle*/, std::uint64_t /*offset*/,
                         std::uint64_t /*length*/) noexcept {}
  // The length of an open file in bytes.
  virtual Status Size(OsHandle handle, std::uint64_t& size) noexcept = 0;
  // The facts of a file open under name: its length, its number of names, and where it
  // really is (see FileFacts), checked against the handle by identity (device and inode,
  // or volume and file index), so that a name that no longer holds the open file gives
  // ErrorCode::GeneralFailure. A path through links longer than the system takes gives
  // ErrorCode::PathNotFound.
  virtual Status Locate(OsHandle handle, const std::string& name, FileFacts& facts) noexcept = 0;
  // What opening the file for reading and writing would report: the same open, closed
  // again at once, without a byte written.
  virtual Status WriteAccess(const std::string& name) noexcept = 0;
  // What Create of a new file at the name, then writing bytes into it, would report for
  // the directory that would hold it (its permissions, a read-only mount, the room left for
  // the effective user), without creating anything: the status the creation would give,
  // ErrorCode::ShortWrite when the bytes would not fit, or 0 when the directory takes them.
  virtual Status CreateAccess(const std::string& name, std::uint64_t bytes) noexcept = 0;
  // What Rename of another file over the existing file at the name would report for that
  // file, without changing anything: on Windows, a program that holds it open without
  // letting it be replaced gives ErrorCode::SharingViolation; 0 when it can be replaced or
  // does not exist.
  virtual Status ReplaceAccess(const std::string& name) noexcept = 0;

  // The calls that write side files beside "Market.Dat".
  // Creates a new file for writing, with the permissions (and, for a privileged user, the
  // owner) of the open file like, or, with like NoModel, those a new file of the user gets.
  // Anything that stands at the name already, a symbolic link, a pipe or a device included, is left
  // alone: ErrorCode::FileExists, never opened.
  virtual Status Create(const std::string& name, OsHandle like, OsHandle& handle) noexcept = 0;
  // Gives the file from the name to, replacing any file of that name, in one step.
  virtual Status Rename(const std::string& from, const std::string& to) noexcept = 0;
  virtual Status Remove(const std::string& name) noexcept = 0;
  // Brings the directory holding the name to the disk: a rename, creation or removal in it.
  virtual Status SyncDirectory(const std::string& name) noexcept = 0;
  // Copies the first size bytes of from into the empty file to, keeping holes as holes
  // where the file system allows (a clone, or only the ranges that hold data), and gives
  // to that length. The positions of both handles are left anywhere.
  virtual Status CopyData(OsHandle from, OsHandle to, std::uint64_t size) noexcept = 0;

  // Standard input, for reading a CSV from a pipe: a handle that Read takes and that is
  // never closed.
  virtual Status StandardInput(OsHandle& handle) noexcept = 0;
  // Whether the name is that of a directory: for saying why a file could not be opened.
  virtual bool IsDirectory(const std::string& name) noexcept = 0;
  // The identity of the file or directory at the name, symbolic links followed, found
  // without opening it for reading or writing: FileNotFound when nothing stands there.
  virtual Status Identify(const std::string& name, FileIdentity& identity) noexcept = 0;
  // The same for the file standard output writes to: FileNotFound when it is none (a
  // terminal, a pipe).
  virtual Status IdentifyOutput(FileIdentity& identity) noexcept = 0;

  // Makes the keyboard interrupt end the process at once with status 255, and makes sure
  // that writing the error line can neither kill the process nor land in a data file.
  virtual void SetUpProcess() noexcept = 0;
  // While a pass writes its records: the keyboard interrupt first brings the writes to
  // data to the disk (a write in progress finishes first), then, if that worked, writes
  // the byte mark at offset of record and brings that to the disk, then ends the process
  // with 255 as before. ClearInterruptMark goes back to the plain ending.
  virtual void MarkOnInterrupt(OsHandle data, OsHandle record, std::uint32_t offset,
                               std::uint8_t mark) noexcept = 0;
  virtual void ClearInterruptMark() noexcept = 0;
  // Writes the whole line to standard output, unbuffered; failures are ignored, since the
  // exit status carries the code anyway.
  virtual void WriteErrorLine(std::span<const char> line) noexcept = 0;
  // Writes a line of notes (a change rolled back, a message for the operator) to standard
  // error; failures are ignored.
  virtual void WriteNote(std::span<const char> line) noexcept = 0;
  // Whether standard error is a terminal (a console on Windows): a person reads it then,
  // and a line written for people may go there; a script's log never sees such a line.
  virtual bool StandardErrorIsTerminal() noexcept = 0;
  // The same for standard output: where the rows themselves reach the terminal, a progress
  // line on standard error would only break them.
  virtual bool StandardOutputIsTerminal() noexcept = 0;
  // Writes the whole text to standard output: ErrorCode::OutputError when it could not,
  // and for any text, the empty one too, when the process started with it closed.
  virtual Status WriteOutput(std::span<const char> text) noexcept = 0;
  // The threads beside the caller's that long work on text may take: the processor's other
  // cores, a few at most, and none where the process could not afford their stacks and
  // heaps (under a limit of its address space) or has only one core.
  virtual unsigned Workers() noexcept = 0;
  // The time now in seconds since 1970-01-01 00:00 UTC, for the history of changes.
  virtual std::int64_t Now() noexcept;

 protected:
  // Copies only as a whole platform, never sliced to this table.
  Platform() = default;
  Platform(const Platform&) = default;
  Platform& operator=(const Platform&) = default;
};

// Reads until the buffer is full or the file ends; got tells how much arrived.
[[nodiscard]] Status ReadFully(Platform& platform, OsHandle handle, std::span<std::uint8_t> buffer,
                               std::size_t& got) noexcept;
// The same from offset on, by ReadAt.
[[nodiscard]] Status ReadFullyAt(Platform& platform, OsHandle handle, std::uint64_t offset,
                                 std::span<std::uint8_t> buffer, std::size_t& got) noexcept;
// Writes all of data, continuing while each call makes progress; none is a short write.
// written tells how much went out.
[[nodiscard]] Status WriteFully(Platform& platform, OsHandle handle,
                                std::span<const std::uint8_t> data, std::size_t& written) noexcept;
// CopyData by plain reads and writes from position 0, for platforms that know no holes.
[[nodiscard]] Status CopyByReading(Platform& platform, OsHandle from, OsHandle to,
                                   std::uint64_t size) noexcept;
[[nodiscard]] inline Status WriteFully(Platform& platform, OsHandle handle,
                                       std::span<const std::uint8_t> data) noexcept {
  std::size_t written = 0;
  return WriteFully(platform, handle, data, written);
}

}  // namespace runtime
