/*
 * Acts as a file system held in maps, and models what a power cut would leave of it. Calls on a
 * handle go through open_, which holds the resolved name, the position, the lock and an id for the
 * data. The id outlives names: ids_ ties the current names to it, and data_ holds its last synced
 * bytes and the sectors written since. Changes of names queue in pendingEntries_ until
 * SyncDirectory moves them to durableNames_. Crash rebuilds files from these records, so a method
 * that changes bytes or names must keep them in step.
 */
#include "platform/memory_platform.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace runtime {

namespace {
constexpr Status NotFound = ErrorCode::FileNotFound;
constexpr Status AccessDenied = ErrorCode::AccessDenied;
constexpr Status BadHandle = ErrorCode::InvalidHandle;

// Names are split at either separator, as the tests name files on each system ("B/x"
// here, "B\\x" where the programs are built for Windows), and joined with the one found.
constexpr std::string_view Separators = "/\\";

char SeparatorOf(const std::string& path) {
  const std::size_t at = path.find_first_of(Separators);
  return at == std::string::npos ? '/' : path[at];
}

// The text before the last separator: "B/x" gives "B", while a bare "x" gives the empty string,
// the key that refusingCreation uses for the directory of bare names.
std::string DirectoryOf(const std::string& name) {
  const std::size_t slash = name.find_last_of(Separators);
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// A path with "." and "dir/.." taken out, as the system walks it.
std::string Normal(const std::string& path) {
  const char separator = SeparatorOf(path);
  std::vector<std::string> names;
  std::size_t from = 0;
  while (from <= path.size()) {
    const std::size_t slash = std::min(path.find_first_of(Separators, from), path.size());
    const std::string part = path.substr(from, slash - from);
    // A ".." takes back the name before it, and stays when there is none to take back:
    // "a/./b/../c" becomes "a/c", and "../x" is unchanged.
    if (part == ".." && !names.empty() && names.back() != "..") {
      names.pop_back();
    } else if (!part.empty() && part != ".") {
      names.push_back(part);
    }
    from = slash + 1;
  }
  std::string normal = path.starts_with('/') ? "/" : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) {
      normal += separator;
    }
    normal += names[i];
  }
  return normal;
}
}  // namespace

// Each round replaces the name by what one link leads to, and a name that is no link ends the
// search. The last of the 40 rounds must find such a name, so a chain of 39 links resolves, and a
// longer one, or a loop, gives the empty string. The result need not exist in files.
std::string MemoryPlatform::Resolve(const std::string& name) const {
  std::string at = name;
  for (int hop = 0; hop < 40; ++hop) {
    if (const auto link = symbolicLinks.find(at); link != symbolicLinks.end()) {
      const std::string& target = link->second;
      // A relative target starts at the link's own directory: a link "B/x" to "../C/y" gives
      // "B/../C/y", then "C/y".
      at = Normal(target.starts_with('/') || DirectoryOf(at).empty()
                      ? target
                      : DirectoryOf(at) + SeparatorOf(at) + target);
    } else if (const auto second = hardLinks.find(at); second != hardLinks.end()) {
      at = second->second;
    } else if (const auto bound = mountedFiles.find(at); bound != mountedFiles.end()) {
      at = bound->second;
    } else {
      return at;
    }
  }
  return {};
}

void MemoryPlatform::Note(const char* call, OsHandle handle) noexcept {
  try {
    const auto file = open_.find(handle);
    journal.push_back(std::string(call) + " " + (file == open_.end() ? "?" : file->second.name));
  } catch (...) {  // a test's record only; the call itself goes on
  }
}

Status MemoryPlatform::Open(const std::string& asked, Access access, OsHandle& handle,
                            std::string& opened) noexcept {
  ++calls;
  try {
    const std::string name = Resolve(asked);
    if (directories.contains(name)) {
      return AccessDenied;  // not a plain file
    }
    if (!files.contains(name)) {
      return name.empty() ? ErrorCode::PathNotFound : NotFound;
    }
    const bool writable = access == Access::ReadWrite;
    if (writable && readOnly.contains(name)) {
      return AccessDenied;
    }
    opened = asked;
    // Track runs before any write through this handle, so the bytes of a file not yet tracked
    // become what a crash can fall back on. Handle numbers only go up, so a closed handle's number
    // is not given to another file.
    open_[next_] = OpenFile{name, Track(name), 0, writable, std::nullopt};
  } catch (...) {
    return ErrorCode::OutOfMemory;
  }
  handle = next_++;
  ++openHandles;
  return 0;
}

// Shared locks go together; an exclusive one on either side conflicts. Handles are compared by the
// id of their data, not by name, and the asking handle is skipped, so it can change the mode of
// its own lock. The handle must be open, as at() throws otherwise.
bool MemoryPlatform::LockConflicts(OsHandle handle, const std::string& name, LockMode mode) const {
  const auto conflicts = [mode](LockMode held) {
    return held == LockMode::Exclusive || mode == LockMode::Exclusive;
  };
  if (const auto elsewhere = lockedElsewhere.find(name);
      elsewhere != lockedElsewhere.end() && conflicts(elsewhere->second)) {
    return true;
  }
  const int id = open_.at(handle).id;
  return std::any_of(open_.begin(), open_.end(), [&](const auto& other) {
    return other.first != handle && other.second.id == id && other.second.lock &&
           conflicts(*other.second.lock);
  });
}

// Other holders never let go here, so there is no waiting: the wait has run out at once.
Status MemoryPlatform::Lock(OsHandle handle, LockMode mode,
                            std::chrono::milliseconds /*wait*/) noexcept {
  ++calls;
  const auto file = open_.find(handle);
  if (file == open_.end()) {
    return BadHandle;
  }
  if (LockConflicts(handle, file->second.name, mode)) {
    return ErrorCode::LockViolation;
  }
  // The lock lives in the handle's entry, so Close and EndProcess release it by erasing that
  // entry.
  file->second.lock = mode;
  return 0;
}

Status MemoryPlatform::Sync(OsHandle handle) noexcept {
  ++calls;
  const auto file = open_.find(handle);
  if (file == open_.end()) {
    return BadHandle;
  }
  // The count falls at each Sync: with 2, two calls succeed, and the third finds 0 and fails. It
  // is then below zero, so later calls fail as well, unless syncFailsOnce clears it. The return
  // comes before synced and dirty are touched, so the unsynced sectors stay at risk.
  if (syncsBeforeFailure && (*syncsBeforeFailure)-- <= 0) {
    Note("Failed sync", handle);
    if (syncFailsOnce) {
      syncsBeforeFailure.reset();
    }
    return ErrorCode::DeviceFault;
  }
  Note("Sync", handle);
  try {
    // The whole content becomes the durable copy, and no sector is left for Crash to decide on.
    // The name is a separate matter: a new file also needs SyncDirectory to outlast a crash for
    // certain.
    Data& data = data_[file->second.id];
    data.synced = files[file->second.name];
    data.dirty.clear();
  } catch (...) {
    return ErrorCode::OutOfMemory;
  }
  return 0;
}

Status MemoryPlatform::Seek(OsHandle handle, std::uint32_t offset) noexcept {
  ++calls;
  const auto file = open_.find(handle);
  if (file == open_.end()) {
    return BadHandle;
  }
  file->second.position = offset;
  return 0;
}

Status MemoryPlatform::Read(OsHandle handle, std::span<std::uint8_t> buffer,
                            std::size_t& transferred) noexcept {
  ++calls;
  const auto file = open_.find(handle);
  if (file == open_.end()) {
    return BadHandle;
  }
  const FileBytes& bytes = files[file->second.name];
  const std::uint64_t position = file->second.position;
  const std::size_t available =
      position >= bytes.size() ? 0 : static_cast<std::size_t>(bytes.size() - position);
  transferred = std::min(available, buffer.size());
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position), transferred, buffer.begin());
  file->second.position += transferred;
  return 0;
}

Status MemoryPlatform::ReadAt(OsHandle handle, std::uint64_t offset, std::span<std::uint8_t> buffer,
                              std::size_t& transferred) noexcept {
  // Guards the call count and the position, which even this read changes. Only ReadAt takes the
  // lock, so the other file calls must not run at the same time.
  const std::lock_guard lock(readers_.mutex);
  ++calls;
  const auto file = open_.find(handle);
  if (file == open_.end()) {
    return BadHandle;
  }
  const auto named = files.find(file->second.name);
  transferred = 0;
  if (named != files.end() && offset < named->second.size()) {
    const FileBytes& bytes = named->second;
    transferred = std::min(static_cast<std::size_t>(bytes.size() - offset), buffer.size());
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), transferred, buffer.begin());
  }
  // The position moves, as Windows moves it: a caller that counts on it staying is caught.
  file->second.position = offset + transferred;
  return 0;
}

Status MemoryPlatform::Write(OsHandle handle, std::span<const std::uint8_t> data,
                             std::size_t& transferred) noexcept {
  ++calls;
  const auto file = open_.find(handle);
  if (file == open_.end()) {
    return BadHandle;
  }
  if (!file->second.writable) {
    return BadHandle;
  }
  Note("Write", handle);
  FileBytes& bytes = files[file->second.name];
  const std::uint64_t end = file->second.position + data.size();
  try {
    if (end > bytes.size()) {
      bytes.resize(end);
    }
    std::set<std::uint64_t>& dirty = data_[file->second.id].dirty;
    // Marks each sector the write touches, in part or whole: 20 bytes at position 500 end at 520
    // and mark sectors 0 and 1, while 512 bytes at position 0 mark only sector 0.
    for (std::uint64_t sector = file->second.position / SectorSize; sector * SectorSize < end;
         ++sector) {
      dirty.insert(sector);
    }
  } catch (...) {
    return ErrorCode::OutOfMemory;
  }
  std::copy(data.begin(), data.end(),
            bytes.begin() + static_cast<std::ptrdiff_t>(file->second.position));
  file->second.position = end;
  transferred = data.size();
  return 0;
}

Status MemoryPlatform::Close(OsHandle handle) noexcept {
  ++calls;
  // Recorded first, while the handle's name is still known; after the erase the journal would show
  // "?".
  Note("Close", handle);
  if (open_.erase(handle) == 0) {
    return BadHandle;
  }
  --openHandles;
  return 0;
}

Status MemoryPlatform::Size(OsHandle handle, std::uint64_t& size) noexcept {
  ++calls;
  const auto file = open_.find(handle);
  if (file == open_.end()) {
    return BadHandle;
  }
  size = files[file->second.name].size();
  return 0;
}

Status MemoryPlatform::Locate(OsHandle handle, const std::string& name, FileFacts& facts) noexcept {
  ++calls;
  const auto file = open_.find(handle);
  if (file == open_.end()) {
    return BadHandle;
  }
  try {
    const std::string& held = file->second.name;
    // The name no longer leads to the open file: another name, or other data moved over it.
    const auto data = ids_.find(held);
    if (Resolve(name) != held || data == ids_.end() || data->second != file->second.id) {
      return ErrorCode::GeneralFailure;
    }
    facts.size = files[held].size();
    facts.links = 1 + static_cast<std::uint64_t>(std::count_if(
                          hardLinks.begin(), hardLinks.end(),
                          [&](const auto& link) { return Resolve(link.first) == held; }));
    facts.link = symbolicLinks.contains(name);
    facts.mountRoot = mountedFiles.contains(name);
    // A symbolic link gives way to the name of the file it leads to, while a hard link or a mount
    // keeps the name asked for.
    facts.path = facts.link ? held : name;
  } catch (...) {
    return ErrorCode::OutOfMemory;
  }
  return 0;
}

Status MemoryPlatform::CreateAccess(const std::string& name, std::uint64_t bytes) noexcept {
  ++calls;
  const auto refusing = refusingCreation.find(DirectoryOf(name));
  if (refusing != refusingCreation.end()) {
    return refusing->second;
  }
  // A room of 100 accepts 100 bytes and refuses 101. It limits each request by itself: nothing
  // here lowers it as files grow.
  return room && bytes > *room ? ErrorCode::ShortWrite : Status{0};
}

Status MemoryPlatform::Create(const std::string& name, OsHandle /*like*/,
                              OsHandle& handle) noexcept {
  // A name taken by a link is refused even if the link leads nowhere. CreateAccess counts the call
  // further down, so this early return counts it itself, and a Create adds one to calls either
  // way.
  if (files.contains(name) || directories.contains(name) || symbolicLinks.contains(name) ||
      hardLinks.contains(name) || mountedFiles.contains(name)) {
    ++calls;
    return ErrorCode::FileExists;
  }
  if (const Status refused = CreateAccess(name, 0); refused != 0) {
    return refused;
  }
  try {
    files[name].clear();
    const int id = nextId_++;
    // Nothing is durable yet: the synced bytes are empty and the name is only queued, so after a
    // crash the file may be missing, or present without its data. The id is set here because Track
    // would adopt the new file as already durable.
    data_[id] = Data{};
    ids_[name] = id;
    ChangeEntry(name, id);
    open_[next_] = OpenFile{name, id, 0, true, std::nullopt};
    journal.push_back("Create " + name);
  } catch (...) {
    return ErrorCode::OutOfMemory;
  }
  handle = next_++;
  ++openHandles;
  return 0;
}

Status MemoryPlatform::ReplaceAccess(const std::string& name) noexcept {
  ++calls;
  if (const auto refusing = refusingReplacement.find(name); refusing != refusingReplacement.end()) {
    return refusing->second;
  }
  if (directories.contains(name)) {
    return AccessDenied;  // no file replaces a directory
  }
  return heldOpen.contains(name) ? ErrorCode::SharingViolation : Status{0};
}

Status MemoryPlatform::Identify(const std::string& asked, FileIdentity& identity) noexcept {
  ++calls;
  try {
    // Directories on device 1, files on device 0, each by its name as links resolve it.
    const std::string name = Normal(Resolve(asked));
    const bool directory = name.empty() || directories.contains(name);
    if (!directory && !files.contains(name)) {
      return NotFound;
    }
    // Equal names hash alike, so two links to one file give the same identity.
    identity = {directory ? 1U : 0U, std::hash<std::string>{}(name)};
    return 0;
  } catch (...) {
    return ErrorCode::OutOfMemory;
  }
}

Status MemoryPlatform::IdentifyOutput(FileIdentity& identity) noexcept {
  return outputFile ? Identify(*outputFile, identity) : NotFound;
}

// A rename moves a name that is a link, as any other, and leaves the file it leads to
// alone; the link takes the place of a file at the new name. Links are not followed
// through a power cut.
std::optional<Status> MemoryPlatform::RenameLink(const std::string& from,
                                                 const std::string& to) noexcept {
  for (auto* links : {&hardLinks, &symbolicLinks}) {
    const auto link = links->find(from);
    if (link == links->end()) {
      continue;
    }
    try {
      // Copied out first, since the erase ends the iterator. A file, hard link or symbolic link at
      // the new name then goes before the link arrives there.
      std::string target = link->second;
      links->erase(link);
      files.erase(to);
      hardLinks.erase(to);
      symbolicLinks.erase(to);
      (*links)[to] = std::move(target);
    } catch (...) {
      return ErrorCode::OutOfMemory;
    }
    return Status{0};
  }
  return std::nullopt;
}

Status MemoryPlatform::Rename(const std::string& from, const std::string& to) noexcept {
  ++calls;
  if (heldOpen.contains(to)) {
    return ErrorCode::SharingViolation;
  }
  if (const auto refusing = refusingReplacement.find(to); refusing != refusingReplacement.end()) {
    return refusing->second;
  }
  if (directories.contains(to)) {
    return AccessDenied;
  }
  if (const auto moved = RenameLink(from, to)) {
    return *moved;
  }
  const auto file = files.find(from);
  if (file == files.end()) {
    return NotFound;
  }
  try {
    // Track records a file not seen before under its old name in durableNames_, and Retire keeps
    // the replaced bytes in data_. Both must happen before the move, or a crash could not bring
    // back the state from before an unsynced rename.
    const int id = Track(from);
    if (files.contains(to)) {
      Track(to);
      Retire(to);
    }
    FileBytes bytes = std::move(files[from]);
    files.erase(from);
    files[to] = std::move(bytes);
    ids_.erase(from);
    ids_[to] = id;
    // Two queued changes, which Crash may keep separately. If both files were durable before,
    // keeping neither restores them; the first alone leaves the moved data under both names; the
    // second alone leaves the old file at the new name and loses the moved data.
    ChangeEntry(to, id);
    ChangeEntry(from, std::nullopt);
    for (auto& [handle, open] : open_) {
      if (open.id == id) {
        open.name = to;  // an open file follows its data
      }
    }
    readOnly.erase(to);
    journal.push_back("Rename " + from + " " + to);
  } catch (...) {
    return ErrorCode::OutOfMemory;
  }
  return 0;
}

Status MemoryPlatform::Remove(const std::string& name) noexcept {
  ++calls;
  if (directories.contains(name)) {
    return AccessDenied;  // only files are removed
  }
  try {
    // A name that is a link goes, and the file it leads to stays.
    if (hardLinks.erase(name) != 0 || symbolicLinks.erase(name) != 0) {
      journal.push_back("Remove " + name);
      return 0;
    }
  } catch (...) {
    return ErrorCode::OutOfMemory;
  }
  if (!files.contains(name)) {
    return NotFound;
  }
  try {
    // Retire needs the id that Track gives, and the record behind it lets a crash bring the file
    // back while the removal is still queued.
    Track(name);
    Retire(name);
    ChangeEntry(name, std::nullopt);
    journal.push_back("Remove " + name);
  } catch (...) {
    return ErrorCode::OutOfMemory;
  }
  return 0;
}

Status MemoryPlatform::SyncDirectory(const std::string& name) noexcept {
  ++calls;
  try {
    // The argument names a file, and the directory that holds it is synced: "B/x" also settles a
    // queued change of "B/y".
    const std::string directory = DirectoryOf(name);
    std::vector<EntryChange> left;
    for (EntryChange& change : pendingEntries_) {
      if (DirectoryOf(change.name) == directory) {
        // A later change of the same name overwrites an earlier one, so the queue must stay in
        // order. A removal is stored as an empty id.
        durableNames_[change.name] = change.id;
      } else {
        left.push_back(std::move(change));
      }
    }
    pendingEntries_ = std::move(left);
  } catch (...) {
    return ErrorCode::OutOfMemory;
  }
  return 0;
}

// For a name first met, the present bytes are taken as synced. Callers check that the name is in
// files, since files[name] would otherwise add an empty file.
int MemoryPlatform::Track(const std::string& name) {
  if (const auto known = ids_.find(name); known != ids_.end()) {
    return known->second;
  }
  const int id = nextId_++;
  data_[id] = Data{files[name], {}, std::nullopt};
  ids_[name] = id;
  durableNames_[name] = id;
  return id;
}

// The name no longer holds the data; a crash may yet bring it back.
void MemoryPlatform::Retire(const std::string& name) {
  const int id = ids_.at(name);
  data_[id].removed = std::move(files[name]);
  files.erase(name);
  ids_.erase(name);
}

void MemoryPlatform::ChangeEntry(const std::string& name, std::optional<int> id) {
  pendingEntries_.push_back({name, id});
}

void MemoryPlatform::EndProcess() {
  openHandles -= static_cast<int>(open_.size());
  open_.clear();
}

FileBytes MemoryPlatform::SurvivingData(int id, const std::string& name,
                                        const CrashChoice& choice) const {
  const Data& data = data_.at(id);
  const FileBytes* current = data.removed ? &*data.removed : nullptr;
  for (const auto& [held, heldId] : ids_) {
    if (heldId == id) {
      current = &files.at(held);
    }
  }
  FileBytes kept = data.synced;
  for (const std::uint64_t sector : data.dirty) {
    const std::uint64_t from = sector * SectorSize;
    if (current == nullptr || from >= current->size() || !choice.keepSector(name, sector)) {
      continue;
    }
    // The last sector may be short: in a file of 700 bytes, sector 1 runs from 512 to 700. If the
    // synced copy was empty and only that sector is kept, the result is 700 bytes with zeros in
    // the first 512.
    const std::uint64_t to = std::min<std::uint64_t>(from + SectorSize, current->size());
    if (kept.size() < to) {
      kept.resize(to);
    }
    std::copy(current->begin() + static_cast<std::ptrdiff_t>(from),
              current->begin() + static_cast<std::ptrdiff_t>(to),
              kept.begin() + static_cast<std::ptrdiff_t>(from));
  }
  return kept;
}

void MemoryPlatform::Crash(const CrashChoice& choice) {
  EndProcess();
  // Starts from the names as last synced and applies the kept changes in order, so the last one
  // kept for a name wins.
  std::map<std::string, std::optional<int>> entries = durableNames_;
  for (std::size_t i = 0; i < pendingEntries_.size(); ++i) {
    if (choice.keepEntry(i)) {
      entries[pendingEntries_[i].name] = pendingEntries_[i].id;
    }
  }
  // Built apart from files, because SurvivingData still reads files, ids_ and data_ for each name
  // that comes through.
  std::map<std::string, FileBytes> survivors;
  for (const auto& [name, bytes] : files) {
    if (!ids_.contains(name)) {
      survivors[name] = bytes;  // never touched
    }
  }
  for (const auto& [name, id] : entries) {
    if (id) {
      survivors[name] = SurvivingData(*id, name, choice);
    }
  }
  files = std::move(survivors);
  // With the old records gone, Track adopts a survivor afresh when a call next touches it, so what
  // came through this crash counts as durable.
  ids_.clear();
  data_.clear();
  durableNames_.clear();
  pendingEntries_.clear();
}

Status MemoryPlatform::CopyData(OsHandle from, OsHandle to, std::uint64_t size) noexcept {
  ++calls;
  const auto source = open_.find(from);
  const auto target = open_.find(to);
  if (source == open_.end() || target == open_.end() || !target->second.writable) {
    return BadHandle;
  }
  try {
    const FileBytes& bytes = files[source->second.name];
    if (bytes.size() < size) {
      return ErrorCode::ShortRead;
    }
    Note("Write", to);
    // Replaces the whole content, so the target ends at size bytes even if it was longer. Neither
    // handle's position moves.
    files[target->second.name].assign(bytes.begin(),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(size));
    std::set<std::uint64_t>& dirty = data_[target->second.id].dirty;
    for (std::uint64_t sector = 0; sector * SectorSize < size; ++sector) {
      dirty.insert(sector);
    }
  } catch (...) {
    return ErrorCode::OutOfMemory;
  }
  return 0;
}

Status MemoryPlatform::StandardInput(OsHandle& handle) noexcept {
  ++calls;
  try {
    files[InputName] = standardInput;
    // The id 0 belongs to no tracked file, as nextId_ starts at 1. Each call gives a new handle
    // that reads from the start.
    open_[next_] = OpenFile{InputName, 0, 0, false, std::nullopt};
  } catch (...) {
    return ErrorCode::OutOfMemory;
  }
  handle = next_++;  // never closed, so not counted among the open handles
  return 0;
}

Status MemoryPlatform::WriteAccess(const std::string& asked) noexcept {
  ++calls;
  try {
    const std::string name = Resolve(asked);
    // Links are followed as in Open, but a name that is only a directory gives NotFound here,
    // where Open gives AccessDenied.
    if (!files.contains(name)) {
      return NotFound;
    }
    return readOnly.contains(name) ? AccessDenied : Status{0};
  } catch (...) {
    return ErrorCode::OutOfMemory;
  }
}

void MemoryPlatform::WriteErrorLine(std::span<const char> line) noexcept {
  errorOutput.append(line.begin(), line.end());
}

void MemoryPlatform::WriteNote(std::span<const char> line) noexcept {
  try {
    notes.append(line.begin(), line.end());
  } catch (...) {  // a note only
  }
}

Status MemoryPlatform::WriteOutput(std::span<const char> text) noexcept {
  try {
    output.append(text.begin(), text.end());
    return 0;
  } catch (...) {
    return ErrorCode::OutputError;
  }
}

}  // namespace runtime
