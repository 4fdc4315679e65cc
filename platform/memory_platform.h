#pragma once

// A platform whose files are held in memory: for running the pass on copies of real files
// (to see what it would do), and for tests.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace runtime {

using FileBytes = std::vector<std::uint8_t>;

// What a power cut keeps of the writes not yet synced: each 512-byte sector of a file's
// data, and each change of a directory entry (a creation, rename or removal), in order.
struct CrashChoice {
  std::function<bool(const std::string& name, std::uint64_t sector)> keepSector;
  std::function<bool(std::size_t change)> keepEntry;
};
inline constexpr std::uint64_t SectorSize = 512;

// What the keyboard interrupt would write before it ends the process (MarkOnInterrupt).
struct InterruptMark {
  OsHandle data;
  OsHandle record;
  std::uint32_t offset;
  std::uint8_t mark;
};

// Files by name, opened only when they exist; every call is counted. Locks conflict as a
// system's do, between the handles of this platform and with locks held elsewhere. What
// is written stays in memory until a crash: Sync makes a file's data durable,
// SyncDirectory the entries of its directory, and Crash loses or keeps the rest.
class MemoryPlatform : public Platform {
 public:
  std::map<std::string, FileBytes> files;  // as the running programs see them
  std::set<std::string> readOnly;          // names that refuse to open for writing
  // Names whose lock another run holds for ever, in that mode.
  std::map<std::string, LockMode> lockedElsewhere;
  // Names of directories, which neither open nor go away, and at which nothing is created.
  std::set<std::string> directories;
  // Names that are symbolic links, each to the path it holds, taken from the link's own
  // directory unless it starts with "/". Opening one opens the file it leads to; nothing
  // is created at one.
  std::map<std::string, std::string> symbolicLinks;
  // Second names of files (hard links), each to the name that holds the file's bytes in
  // files: every write through either name changes the one file.
  std::map<std::string, std::string> hardLinks;
  // Files bound over a name (a bind mount of a file), each to the name that holds the file:
  // the name leads to the file as a second name does, but the count of names leaves it out,
  // and Locate through it says the file is the root of a mount.
  std::map<std::string, std::string> mountedFiles;
  // The room left on the disk for new files, when it is to be small: CreateAccess of more
  // gives ShortWrite.
  std::optional<std::uint64_t> room;
  // Names held open by another program that does not let them be replaced: a Rename over
  // one, and ReplaceAccess, give SharingViolation.
  std::set<std::string> heldOpen;
  // Names that a rename may not replace (another user's file in a sticky directory): a
  // Rename over one, and ReplaceAccess, give the status.
  std::map<std::string, Status> refusingReplacement;
  // The file standard output writes to, when it is one (a shell's "> name").
  std::optional<std::string> outputFile;
  // Directories ("" for that of bare names) that take no new file: Create gives the status.
  std::map<std::string, Status> refusingCreation;
  // A disk whose syncs start failing: this many Sync calls succeed, then the next one, or
  // every one from then on, reports DeviceFault and makes nothing durable, as a system may
  // drop the data it could not write.
  std::optional<int> syncsBeforeFailure;
  bool syncFailsOnce = false;
  FileBytes standardInput;                     // what StandardInput reads
  std::string errorOutput;                     // what WriteErrorLine received
  std::string notes;                           // what WriteNote received
  std::string output;                          // what WriteOutput received
  bool errorTerminal = false;                  // whether standard error is a terminal
  bool outputTerminal = false;                 // whether standard output is one
  unsigned workers = 0;                        // threads that long work may take
  std::int64_t clock = 1798761600;             // what Now gives: 2027-01-01 00:00:00 UTC
  int calls = 0;                               // file calls made so far
  std::optional<InterruptMark> interruptMark;  // as armed now
  int openHandles = 0;
  // The file calls that changed or fixed a file, in order: "Write Market.Dat", "Sync
  // Market.Dat", "Close Market.Dat", ...
  std::vector<std::string> journal;

  Status Open(const std::string& name, Access access, OsHandle& handle,
              std::string& opened) noexcept override;
  Status Seek(OsHandle handle, std::uint32_t offset) noexcept override;
  Status Read(OsHandle handle, std::span<std::uint8_t> buffer,
              std::size_t& transferred) noexcept override;
  Status ReadAt(OsHandle handle, std::uint64_t offset, std::span<std::uint8_t> buffer,
                std::size_t& transferred) noexcept override;
  Status Write(OsHandle handle, std::span<const std::uint8_t> data,
               std::size_t& transferred) noexcept override;
  Status Close(OsHandle handle) noexcept override;
  Status Lock(OsHandle handle, LockMode mode, std::chrono::milliseconds wait) noexcept override;
  Status Sync(OsHandle handle) noexcept override;
  Status Size(OsHandle handle, std::uint64_t& size) noexcept override;
  Status Locate(OsHandle handle, const std::string& name, FileFacts& facts) noexcept override;
  Status WriteAccess(const std::string& name) noexcept override;
  Status CreateAccess(const std::string& name, std::uint64_t bytes) noexcept override;
  Status ReplaceAccess(const std::string& name) noexcept override;
  Status Identify(const std::string& name, FileIdentity& identity) noexcept override;
  Status IdentifyOutput(FileIdentity& identity) noexcept override;
  Status Create(const std::string& name, OsHandle like, OsHandle& handle) noexcept override;
  Status Rename(const std::string& from, const std::string& to) noexcept override;
  Status Remove(const std::string& name) noexcept override;
  Status SyncDirectory(const std::string& name) noexcept override;
  Status CopyData(OsHandle from, OsHandle to, std::uint64_t size) noexcept override;
  Status StandardInput(OsHandle& handle) noexcept override;
  bool IsDirectory(const std::string& name) noexcept override { return directories.contains(name); }
  void SetUpProcess() noexcept override {}
  void MarkOnInterrupt(OsHandle data, OsHandle record, std::uint32_t offset,
                       std::uint8_t mark) noexcept override {
    interruptMark = InterruptMark{data, record, offset, mark};
  }
  void ClearInterruptMark() noexcept override { interruptMark.reset(); }
  void WriteErrorLine(std::span<const char> line) noexcept override;
  void WriteNote(std::span<const char> line) noexcept override;
  bool StandardErrorIsTerminal() noexcept override { return errorTerminal; }
  bool StandardOutputIsTerminal() noexcept override { return outputTerminal; }
  unsigned Workers() noexcept override { return workers; }
  std::int64_t Now() noexcept override { return clock; }
  Status WriteOutput(std::span<const char> text) noexcept override;

  // The process ends (killed): its handles close and its locks go; the data stays.
  void EndProcess();
  // The machine stops: the process ends, and of what was not yet synced, the choice keeps
  // some and the rest is lost. Files that no call touched stay as they are.
  void Crash(const CrashChoice& choice);

 private:
  void Note(const char* call, OsHandle handle) noexcept;
  // Rename of a name that is a link; nullopt when from is none.
  std::optional<Status> RenameLink(const std::string& from, const std::string& to) noexcept;
  // The name in files that a name leads to, through links; empty for a loop of links.
  std::string Resolve(const std::string& name) const;
  // The identity of a file's data, independent of its names; adopted, as durable, the
  // first time a call touches a name.
  int Track(const std::string& name);
  void Retire(const std::string& name);
  void ChangeEntry(const std::string& name, std::optional<int> id);
  bool LockConflicts(OsHandle handle, const std::string& name, LockMode mode) const;
  FileBytes SurvivingData(int id, const std::string& name, const CrashChoice& choice) const;

  struct OpenFile {
    std::string name;
    int id = 0;
    std::uint64_t position = 0;
    bool writable = true;
    std::optional<LockMode> lock;
  };
  struct Data {
    FileBytes synced;                  // what a crash keeps for certain
    std::set<std::uint64_t> dirty;     // sectors written since
    std::optional<FileBytes> removed;  // the bytes of a file no name holds now
  };
  struct EntryChange {
    std::string name;
    std::optional<int> id;  // none: the name was removed
  };
  // Held by ReadAt, which several threads may call at once; a copy has a lock of its own.
  struct ReadersLock {
    std::mutex mutex;
    ReadersLock() = default;
    ReadersLock(const ReadersLock&) noexcept {}
    ReadersLock& operator=(const ReadersLock&) noexcept { return *this; }
  };
  ReadersLock readers_;
  std::map<OsHandle, OpenFile> open_;
  OsHandle next_ = 3;
  std::map<std::string, int> ids_;  // the current names of tracked data
  std::map<int, Data> data_;
  std::map<std::string, std::optional<int>> durableNames_;  // as synced directories hold
  std::vector<EntryChange> pendingEntries_;
  int nextId_ = 1;
  // Standard input is read through a file of a name no other file has.
  static constexpr const char* InputName = "\x01standard input";
};

}  // namespace runtime
