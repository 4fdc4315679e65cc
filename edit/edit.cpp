#include "edit/edit.h"

#include <algorithm>
#include <array>
#include <map>
#include <new>
#include <span>

#include "cli/command_line.h"
#include "edit/plan.h"
#include "market/file_names.h"
#include "market/records.h"
#include "number/real6_text.h"
#include "runtime/error_line.h"
#include "update/update_pass.h"

namespace edit {
namespace {

using market::BackupSuffix;
using market::MarketRecord;
using market::TemporarySuffix;
using market::UndoSuffix;
using runtime::Access;
using runtime::ErrorCode;
using runtime::OsHandle;
using runtime::Platform;

constexpr std::size_t AmountSize = 6;
constexpr std::size_t CopyChunk = 64 * 1024;
constexpr std::size_t ChunkRecords = 4096;
static_assert(ReachableRecords == (std::uint64_t{1} << 32) / MarketRecord::Size);

// A file open on the platform, closed when it goes out of scope.
class OpenFile {
 public:
  explicit OpenFile(Platform& platform) : platform_(platform) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (open_) {
      platform_.Close(handle_);
    }
  }
  void Hold(OsHandle handle) {
    handle_ = handle;
    open_ = true;
  }
  [[nodiscard]] Status Close() {
    open_ = false;
    return platform_.Close(handle_);
  }
  [[nodiscard]] OsHandle Handle() const { return handle_; }

 private:
  Platform& platform_;
  OsHandle handle_ = 0;
  bool open_ = false;
};

std::uint32_t Offset(std::uint64_t record) {
  return static_cast<std::uint32_t>(record * MarketRecord::Size);
}

void PutLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

std::uint64_t GetLittleEndian(std::span<const std::uint8_t> in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    value = value << 8 | in[at + static_cast<std::size_t>(i)];
  }
  return value;
}

std::uint32_t Checksum(std::span<const std::uint8_t> bytes) {  // FNV-1a
  std::uint32_t hash = 2166136261U;
  for (const std::uint8_t byte : bytes) {
    hash = (hash ^ byte) * 16777619U;
  }
  return hash;
}

std::vector<std::uint8_t> UndoRecord(std::uint64_t fileSize, const std::vector<Planned>& planned) {
  std::vector<std::uint8_t> out(UndoMagic.begin(), UndoMagic.end());
  PutLittleEndian(out, fileSize, 8);
  PutLittleEndian(out, planned.size(), 4);
  for (const Planned& entry : planned) {
    PutLittleEndian(out, entry.record, 8);
    out.insert(out.end(), entry.old.begin(), entry.old.end());
    out.insert(out.end(), entry.now.begin(), entry.now.end());
  }
  PutLittleEndian(out, Checksum(out), 4);
  return out;
}

bool ParseUndoRecord(std::span<const std::uint8_t> in, std::uint64_t& fileSize,
                     std::vector<Planned>& planned) {
  constexpr std::size_t Head = 8 + 8 + 4;
  constexpr std::size_t Entry = 8 + 6 + 6;
  if (in.size() < Head + 4 || !std::equal(UndoMagic.begin(), UndoMagic.end(), in.begin()) ||
      Checksum(in.first(in.size() - 4)) != GetLittleEndian(in, in.size() - 4, 4)) {
    return false;
  }
  fileSize = GetLittleEndian(in, 8, 8);
  const std::uint64_t count = GetLittleEndian(in, 16, 4);
  if (in.size() != Head + count * Entry + 4) {
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = Head + i * Entry;
    Planned entry{GetLittleEndian(in, at, 8), {}, {}};
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at + 8), AmountSize, entry.old.begin());
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at + 14), AmountSize, entry.now.begin());
    planned.push_back(entry);
  }
  return true;
}

class Editor {
 public:
  Editor(Platform& platform, const Request& request, const Output& output)
      : platform_(platform), request_(request), output_(output), market_(platform) {}

  int Run();

 private:
  std::optional<Failure> OpenMarket();
  std::optional<Failure> RollBackAnInterruptedEdit();
  std::optional<Failure> Plan(Planner& planner);
  std::optional<Failure> StoredAmount(std::uint64_t record, Bytes& amount);
  std::optional<Failure> WriteAmounts(const std::vector<Planned>& planned, bool old);
  std::optional<Failure> WriteBackup();
  // Writes a new file under a temporary name with fill, which gives the failure of its
  // own writes, then puts it in place of name.
  std::optional<Failure> WriteFileReplacing(
      const std::string& name, const std::function<std::optional<Failure>(OsHandle)>& fill);
  std::optional<Failure> Apply();
  std::optional<Failure> NextPass(std::string& note);
  int Fail(const Failure& failure);

  Platform& platform_;
  const Request& request_;
  const Output& output_;
  OpenFile market_;
  std::string name_;  // of "Market.Dat" as opened
  std::uint64_t size_ = 0;
  std::uint64_t records_ = 0;
  std::vector<Planned> planned_;
  // The new amounts of the records a pass reaches, for telling whether it would stop.
  std::map<std::uint64_t, Bytes> passAmounts_;
  // The chunk of amounts read last, for CSV rows in record order.
  std::vector<std::uint8_t> chunk_;
  std::uint64_t chunkStart_ = 0;
  std::uint64_t chunkRecords_ = 0;
};

std::optional<Failure> Editor::OpenMarket() {
  const std::string asked = market::PathIn(request_.directory, market::MarketFileName);
  OsHandle handle = 0;
  const Access access = request_.dryRun ? Access::ReadOnly : Access::ReadWrite;
  if (const Status status = platform_.Open(asked, access, handle, name_); status != 0) {
    return Failure{status, "opening " + asked};
  }
  market_.Hold(handle);
  // The lock of the pass: no pass runs while amounts change, and none sees them half done.
  const auto mode = request_.dryRun ? runtime::LockMode::Shared : runtime::LockMode::Exclusive;
  if (const Status status = platform_.Lock(handle, mode, market::LockWait); status != 0) {
    return Failure{status, "locking " + name_};
  }
  if (const Status status = platform_.Size(handle, size_); status != 0) {
    return Failure{status, "reading the length of " + name_};
  }
  records_ = size_ / MarketRecord::Size;
  return std::nullopt;
}

std::optional<Failure> Editor::StoredAmount(std::uint64_t record, Bytes& amount) {
  if (record < chunkStart_ || record >= chunkStart_ + chunkRecords_) {
    chunk_.resize(ChunkRecords * MarketRecord::Size);
    if (const Status status = platform_.Seek(market_.Handle(), Offset(record)); status != 0) {
      return Failure{status, "seeking in " + name_};
    }
    std::size_t got = 0;
    if (const Status status = runtime::ReadFully(platform_, market_.Handle(), chunk_, got);
        status != 0) {
      return Failure{status, "reading " + name_};
    }
    chunkStart_ = record;
    chunkRecords_ = got / MarketRecord::Size;
    if (chunkRecords_ == 0) {
      return Failure{ErrorCode::ShortRead, "reading " + name_};
    }
  }
  std::copy_n(
      chunk_.begin() + static_cast<std::ptrdiff_t>((record - chunkStart_) * MarketRecord::Size),
      AmountSize, amount.begin());
  return std::nullopt;
}

std::optional<Failure> Editor::RollBackAnInterruptedEdit() {
  const std::string undoName = name_ + std::string(UndoSuffix);
  OpenFile undo(platform_);
  OsHandle handle = 0;
  std::string opened;
  const Status status = platform_.Open(undoName, Access::ReadOnly, handle, opened);
  if (status == ErrorCode::FileNotFound) {
    return std::nullopt;  // no edit was cut off
  }
  if (status != 0) {
    return Failure{status, "opening " + undoName};
  }
  undo.Hold(handle);
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, CopyChunk> buffer{};
  for (std::size_t got = buffer.size(); got == buffer.size();) {
    if (const Status read = runtime::ReadFully(platform_, handle, buffer, got); read != 0) {
      return Failure{read, "reading " + undoName};
    }
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }
  std::uint64_t fileSize = 0;
  std::vector<Planned> interrupted;
  const std::string restore = "; restore " + name_ + " from " + name_ + std::string(BackupSuffix) +
                              " if it was kept, then remove " + undoName;
  if (!ParseUndoRecord(bytes, fileSize, interrupted) || fileSize != size_) {
    return Failure{ErrorCode::BadData, "the undo record " + undoName +
                                           " is damaged or belongs to another file" + restore};
  }
  if (request_.dryRun) {
    return Failure{ErrorCode::BadData, "an edit was cut off and " + undoName +
                                           " holds its old amounts: run market-edit without "
                                           "--dry-run to put them back"};
  }
  // Each record must hold its old or its new amount: then this is the edit that was cut off.
  for (const Planned& entry : interrupted) {
    Bytes stored{};
    if (entry.record >= records_) {
      return Failure{ErrorCode::BadData,
                     "the undo record " + undoName + " names a record past the end" + restore};
    }
    if (auto failure = StoredAmount(entry.record, stored)) {
      return failure;
    }
    if (stored != entry.old && stored != entry.now) {
      return Failure{ErrorCode::BadData, "record " + std::to_string(entry.record) +
                                             " holds neither its old nor its new amount" + restore};
    }
  }
  // Said before a byte is written back, so that an output that cannot take it stops the
  // run first; the undo record stays for the next one.
  const std::string note = "An edit of " + std::to_string(interrupted.size()) +
                           " records was cut off; its old amounts are put back first.\n";
  if (output_.report(note) != 0) {
    return Failure{ErrorCode::OutputError, "writing the report; nothing was written"};
  }
  if (auto failure = WriteAmounts(interrupted, true)) {
    return failure;
  }
  if (const Status synced = platform_.Sync(market_.Handle()); synced != 0) {
    return Failure{synced, "syncing " + name_};
  }
  static_cast<void>(undo.Close());
  if (const Status removed = platform_.Remove(undoName); removed != 0) {
    return Failure{removed, "removing " + undoName};
  }
  if (const Status synced = platform_.SyncDirectory(name_); synced != 0) {
    return Failure{synced, "syncing the directory of " + name_};
  }
  chunkRecords_ = 0;  // the amounts read may have changed
  return std::nullopt;
}

std::optional<Failure> Editor::Plan(Planner& planner) {
  for (const Change& change : request_.changes) {
    if (auto failure = planner.Set(change)) {
      return failure;
    }
  }
  if (!request_.importFile.empty()) {
    if (auto failure = planner.Import()) {
      return failure;
    }
  }
  return planner.Refusal();
}

// Whether the next pass would stop with the amounts as edited, told as market-inspect
// tells it. The pass's own arithmetic decides: a record's amount is all that can make it
// stop there, since the bonus, added to a whole number of 32 bits, never fails, so the
// companion records play no part.
std::optional<Failure> Editor::NextPass(std::string& note) {
  const std::uint64_t reached = std::min<std::uint64_t>(records_, app::RecordCount);
  if (passAmounts_.empty()) {
    return std::nullopt;
  }
  for (std::uint64_t record = 0; record < reached; ++record) {
    Bytes amount{};
    if (const auto edited = passAmounts_.find(record); edited != passAmounts_.end()) {
      amount = edited->second;
    } else if (auto failure = StoredAmount(record, amount)) {
      return failure;
    }
    try {
      static_cast<void>(app::NewAmount(Real6(amount), false, static_cast<std::uint16_t>(record)));
    } catch (const runtime::RunError& error) {
      const runtime::ErrorLine line = runtime::FormatErrorLine(error);
      note = "The next pass would stop at record " + std::to_string(record) + " with status " +
             std::to_string(error.Code()) + ", \"" +
             std::string(line.data(), line.size() - 2) +  // without its CR LF
             "\": " + std::string(runtime::Meaning(error.Code())) + ".\n";
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<Failure> Editor::WriteAmounts(const std::vector<Planned>& planned, bool old) {
  for (const Planned& entry : planned) {
    const Bytes& bytes = old ? entry.old : entry.now;
    Status status = platform_.Seek(market_.Handle(), Offset(entry.record));
    if (status == 0) {
      status = runtime::WriteFully(platform_, market_.Handle(), bytes);
    }
    if (status != 0) {
      return Failure{status, "writing record " + std::to_string(entry.record) + " of " + name_};
    }
  }
  return std::nullopt;
}

// Writes a whole new file under a temporary name, syncs it and renames it over name, then
// syncs the directory: a reader finds the old file or the new one, never a part.
std::optional<Failure> Editor::WriteFileReplacing(
    const std::string& name, const std::function<std::optional<Failure>(OsHandle)>& fill) {
  const std::string temporary = name + std::string(TemporarySuffix);
  OpenFile file(platform_);
  OsHandle handle = 0;
  if (const Status status = platform_.Create(temporary, market_.Handle(), handle); status != 0) {
    return Failure{status, "creating " + temporary};
  }
  file.Hold(handle);
  std::optional<Failure> failure = fill(handle);
  if (!failure) {
    if (const Status status = platform_.Sync(handle); status != 0) {
      failure = Failure{status, "syncing " + temporary};
    }
  }
  if (const Status status = file.Close(); status != 0 && !failure) {
    failure = Failure{status, "closing " + temporary};
  }
  if (!failure) {
    if (const Status status = platform_.Rename(temporary, name); status != 0) {
      failure = Failure{status, "renaming " + temporary + " to " + name};
    }
  }
  if (failure) {
    static_cast<void>(platform_.Remove(temporary));
    return failure;
  }
  if (const Status status = platform_.SyncDirectory(name); status != 0) {
    return Failure{status, "syncing the directory of " + name};
  }
  return std::nullopt;
}

std::optional<Failure> Editor::WriteBackup() {
  const std::string name = name_ + std::string(BackupSuffix);
  return WriteFileReplacing(name, [&](OsHandle handle) -> std::optional<Failure> {
    // The whole of "Market.Dat", its holes kept as holes where the file system allows.
    if (const Status status = platform_.CopyData(market_.Handle(), handle, size_); status != 0) {
      return Failure{status, "copying " + name_ + " to " + name + std::string(TemporarySuffix)};
    }
    return std::nullopt;
  });
}

std::optional<Failure> Editor::Apply() {
  const std::string undoName = name_ + std::string(UndoSuffix);
  const std::vector<std::uint8_t> undo = UndoRecord(size_, planned_);
  const auto fill = [&](OsHandle handle) -> std::optional<Failure> {
    if (const Status status = runtime::WriteFully(platform_, handle, undo); status != 0) {
      return Failure{status, "writing " + undoName + std::string(TemporarySuffix)};
    }
    return std::nullopt;
  };
  if (auto failure = WriteFileReplacing(undoName, fill)) {
    return failure;
  }
  // From here on the undo record holds the old amounts until the new ones are synced.
  std::optional<Failure> failure = WriteAmounts(planned_, false);
  if (!failure) {
    if (const Status status = platform_.Sync(market_.Handle()); status != 0) {
      failure = Failure{status, "syncing " + name_};
    }
  }
  if (failure) {
    // Put the old amounts back at once; should that fail too, the undo record stays for
    // the next run to finish the job.
    const bool restored = !WriteAmounts(planned_, true) && platform_.Sync(market_.Handle()) == 0;
    if (restored && platform_.Remove(undoName) == 0) {
      static_cast<void>(platform_.SyncDirectory(name_));
      failure->what += "; the old amounts are back";
    } else {
      failure->what += "; " + undoName +
                       " keeps the old amounts: run market-edit again "
                       "(with any amount it already holds) to put them back";
    }
    return failure;
  }
  if (const Status status = platform_.Remove(undoName); status != 0) {
    return Failure{status, "removing " + undoName +
                               " after the edit (the new amounts are on "
                               "the disk; the next run would put the old "
                               "ones back)"};
  }
  if (const Status status = platform_.SyncDirectory(name_); status != 0) {
    return Failure{status, "syncing the directory of " + name_};
  }
  return std::nullopt;
}

int Editor::Fail(const Failure& failure) {
  output_.complain(cli::Describe(failure));
  return failure.status;
}

int Editor::Run() {
  // A standard output that was closed is known before a byte of data is written; one that
  // is full or has no reader fails the report, which goes out before the data too.
  if (output_.report("") != 0) {
    return Fail({ErrorCode::OutputError, "writing the report; nothing was written"});
  }
  if (auto failure = OpenMarket()) {
    return Fail(*failure);
  }
  if (auto failure = RollBackAnInterruptedEdit()) {
    return Fail(*failure);
  }
  const PlanIo io{
      [this](std::uint64_t record, Bytes& amount) { return StoredAmount(record, amount); },
      [this](const Planned& change) -> std::optional<Failure> {
        planned_.push_back(change);
        if (change.record < app::RecordCount) {
          passAmounts_[change.record] = change.now;
        }
        return std::nullopt;
      }};
  Planner planner(platform_, request_, output_, name_, records_, io);
  if (auto failure = Plan(planner)) {
    return Fail(*failure);
  }
  const std::uint64_t unchanged = planner.Unchanged();
  const std::string counts = std::to_string(unchanged) +
                             (unchanged == 1 ? " already holds its" : " already hold their") +
                             " amount";
  std::string next;
  if (auto failure = NextPass(next)) {
    return Fail(*failure);
  }
  if (planner.FinishReport() != 0 || output_.report(next) != 0) {
    return Fail({ErrorCode::OutputError, "writing the report; nothing was written to " + name_});
  }
  if (request_.dryRun || planned_.empty()) {
    const std::string summary =
        (request_.dryRun ? "--dry-run: " + std::to_string(planned_.size()) + " would change, "
                         : std::string("No record changes: ")) +
        counts + "; nothing was written.\n";
    return output_.report(summary) == 0 ? 0 : Fail({ErrorCode::OutputError, "writing the report"});
  }
  if (request_.backup) {
    if (auto failure = WriteBackup()) {
      failure->what += "; nothing was written to " + name_;
      return Fail(*failure);
    }
  }
  if (auto failure = Apply()) {
    return Fail(*failure);
  }
  if (const Status status = market_.Close(); status != 0) {
    return Fail({status, "closing " + name_});
  }
  const std::string summary =
      std::to_string(planned_.size()) + (planned_.size() == 1 ? " record" : " records") +
      " changed, " + counts + "." +
      (request_.backup
           ? " The previous file is " + market::Printable(name_ + std::string(BackupSuffix)) + "."
           : std::string()) +
      "\n";
  if (output_.report(summary) != 0) {
    return Fail({ErrorCode::OutputError, "writing the report (the edit is done and on the disk)"});
  }
  return 0;
}

}  // namespace

int RunEdit(Platform& platform, const Request& request, const Output& output) {
  try {
    Editor editor(platform, request, output);
    return editor.Run();
  } catch (const std::bad_alloc&) {
    output.complain(
        "out of memory; nothing was written, or the old amounts stay recorded in "
        "the undo record for the next run");
    return ErrorCode::OutOfMemory;
  }
}

}  // namespace edit
