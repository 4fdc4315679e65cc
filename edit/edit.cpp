#include "edit/edit.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <new>
#include <span>

#include "market/file_names.h"
#include "market/market_file.h"
#include "market/records.h"
#include "number/real6_text.h"

namespace edit {
namespace {

using market::BackupSuffix;
using market::Failure;
using market::MarketRecord;
using market::Printable;
using market::TemporarySuffix;
using market::UndoEntry;
using market::UndoKind;
using runtime::ErrorCode;
using runtime::FileHandle;
using runtime::OsHandle;
using runtime::Platform;

constexpr std::size_t CopyChunk = 64 * 1024;
// Positions are 32-bit in the platform's calls, as in the pass.
constexpr std::uint64_t ReachableRecords = (std::uint64_t{1} << 32) / MarketRecord::Size;

using Bytes = Real6::Bytes;

std::string HexBytes(const Bytes& bytes) {
  char text[runtime::HexBytesLength];
  return {text, runtime::WriteHexBytes(Real6(bytes), text)};
}

// Both zeros: any bytes with exponent 0 hold the value zero, as "0" reads.
bool SameAmount(const Bytes& stored, const Bytes& typed) {
  return stored == typed || (stored[0] == 0 && typed[0] == 0);
}

class Editor {
 public:
  Editor(Platform& platform, const Request& request, const Output& output)
      : platform_(platform), request_(request), output_(output), market_(platform, "market-edit") {}

  int Run();

 private:
  std::optional<Failure> Plan();
  std::optional<Failure> Consider(Change change);
  std::optional<Failure> WriteBackup();
  // Writes a new file under a temporary name with fill, which gives the failure of its
  // own writes, then puts it in place of name.
  std::optional<Failure> WriteFileReplacing(
      const std::string& name, const std::function<std::optional<Failure>(OsHandle)>& fill);
  std::optional<Failure> Apply();
  std::string Report() const;
  int Fail(const Failure& failure);

  Platform& platform_;
  const Request& request_;
  const Output& output_;
  market::MarketFile market_;
  std::vector<UndoEntry> planned_;
  std::vector<Change> shown_;                       // the change behind each planned amount
  std::map<std::uint64_t, std::size_t> plannedAt_;  // record to its place in planned_
  std::size_t unchanged_ = 0;
};

std::optional<Failure> Editor::Consider(Change change) {
  const std::uint64_t records = market_.Records();
  if (change.record >= records) {
    return Failure{ErrorCode::BadData,
                   (change.line != 0 ? "line " + std::to_string(change.line) + ": " : "") +
                       "record " + std::to_string(change.record) + " is past the end of " +
                       market_.Name() + ", which has " + std::to_string(records) + " records"};
  }
  if (change.record >= ReachableRecords) {
    return Failure{ErrorCode::BadData, "record " + std::to_string(change.record) +
                                           " lies beyond the first 4 GiB, which no pass reaches"};
  }
  Bytes stored{};
  if (auto failure = market_.StoredAmount(change.record, stored)) {
    return failure;
  }
  const Bytes typed = change.amount.ToBytes();
  if (const auto earlier = plannedAt_.find(change.record); earlier != plannedAt_.end()) {
    if (planned_[earlier->second].written != typed) {
      return Failure{ErrorCode::BadData,
                     "record " + std::to_string(change.record) + " is given two different amounts"};
    }
    return std::nullopt;
  }
  if (SameAmount(stored, typed)) {
    ++unchanged_;
    return std::nullopt;
  }
  plannedAt_[change.record] = planned_.size();
  planned_.push_back({change.record, stored, typed});
  shown_.push_back(std::move(change));
  return std::nullopt;
}

std::optional<Failure> Editor::Plan() {
  for (const Change& change : request_.changes) {
    if (auto failure = Consider(change)) {
      return failure;
    }
  }
  if (request_.importFile.empty()) {
    return std::nullopt;
  }
  std::ifstream csv(request_.importFile, std::ios::binary);
  if (!csv) {
    return Failure{ErrorCode::FileNotFound, "opening " + request_.importFile};
  }
  std::optional<Failure> failure;
  const std::optional<BadData> bad = ReadCsv(csv, [&](Change change) -> std::optional<BadData> {
    if (change.typed.empty()) {
      // A row without an amount lists a record the file does not hold whole.
      if (change.record >= market_.Records()) {
        return std::nullopt;
      }
      return BadData{change.line, "record " + std::to_string(change.record) + " has no amount"};
    }
    failure = Consider(std::move(change));
    return failure ? std::optional<BadData>(BadData{0, ""}) : std::nullopt;
  });
  if (failure) {
    return failure;
  }
  if (bad) {
    return Failure{ErrorCode::BadData, request_.importFile + ", line " + std::to_string(bad->line) +
                                           ": " + bad->reason};
  }
  if (csv.bad()) {
    return Failure{ErrorCode::DeviceFault, "reading " + request_.importFile};
  }
  return std::nullopt;
}

std::string Editor::Report() const {
  std::string text;
  for (std::size_t i = 0; i < planned_.size(); ++i) {
    const UndoEntry& entry = planned_[i];
    const Change& change = shown_[i];
    text += "record " + std::to_string(entry.record) + ": " +
            runtime::ShortestDecimal(Real6(entry.old)) + " -> " +
            runtime::ShortestDecimal(Real6(entry.written)) + "  (" + HexBytes(entry.written) + ")";
    if (change.line != 0) {
      text += "  line " + std::to_string(change.line);
    }
    text += "\n";
    if (!change.exact) {
      text += "  typed " + change.typed + ", stored exactly " +
              runtime::ExactDecimal(Real6(entry.written)) + "\n";
    }
  }
  return text;
}

// Writes a whole new file under a temporary name, syncs it and renames it over name, then
// syncs the directory: a reader finds the old file or the new one, never a part.
std::optional<Failure> Editor::WriteFileReplacing(
    const std::string& name, const std::function<std::optional<Failure>(OsHandle)>& fill) {
  const std::string temporary = name + std::string(TemporarySuffix);
  FileHandle file(platform_);
  const auto note = [this](std::string_view text) { market_.Note(text); };
  if (auto failure = market::CreateTemporary(file, temporary, market_.File().Get(), note)) {
    return failure;
  }
  std::optional<Failure> failure = fill(file.Get());
  if (!failure) {
    if (const Status status = platform_.Sync(file.Get()); status != 0) {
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
  const std::string name = market_.Name() + std::string(BackupSuffix);
  const OsHandle market = market_.File().Get();
  return WriteFileReplacing(name, [&](OsHandle handle) -> std::optional<Failure> {
    // The whole of "Market.Dat", copied in chunks.
    if (const Status status = platform_.Seek(market, 0); status != 0) {
      return Failure{status, "seeking in " + market_.Name()};
    }
    std::vector<std::uint8_t> buffer(CopyChunk);
    std::uint64_t copied = 0;
    for (std::size_t got = buffer.size(); got == buffer.size();) {
      if (const Status status = runtime::ReadFully(platform_, market, buffer, got); status != 0) {
        return Failure{status, "reading " + market_.Name()};
      }
      if (const Status status =
              runtime::WriteFully(platform_, handle, std::span(buffer).first(got));
          status != 0) {
        return Failure{status, "writing " + name + std::string(TemporarySuffix)};
      }
      copied += got;
    }
    if (copied != market_.Size()) {
      return Failure{ErrorCode::ShortRead, "copying " + market_.Name()};
    }
    return std::nullopt;
  });
}

// The steps of a change, in order: the undo record written entry by entry, the backup,
// the record sealed (synced and in place), then the new amounts, their sync and the
// record's finished mark (MarketFile::ApplyChange).
std::optional<Failure> Editor::Apply() {
  market::UndoRecordWriter undo(platform_);
  const auto note = [this](std::string_view text) { market_.Note(text); };
  if (auto failure = undo.Begin(market_.UndoName(UndoKind::Edit), UndoKind::Edit, market_.Size(),
                                market_.File().Get(), note)) {
    failure->what += "; nothing was written to " + market_.Name();
    return failure;
  }
  // In record order, so that a reader streams the record beside the file.
  std::vector<UndoEntry> ordered = planned_;
  std::sort(ordered.begin(), ordered.end(),
            [](const UndoEntry& a, const UndoEntry& b) { return a.record < b.record; });
  for (const UndoEntry& entry : ordered) {
    if (auto failure = undo.Append(entry)) {
      failure->what += "; nothing was written to " + market_.Name();
      return failure;
    }
  }
  if (request_.backup) {
    if (auto failure = WriteBackup()) {
      failure->what += "; nothing was written to " + market_.Name();
      return failure;
    }
  }
  if (auto failure = undo.Seal()) {
    failure->what += "; nothing was written to " + market_.Name();
    return failure;
  }
  return market_.ApplyChange(UndoKind::Edit);
}

int Editor::Fail(const Failure& failure) {
  const std::string code = std::to_string(failure.status);
  output_.complain(market::Printable(failure.what) + " (" + code + ": " +
                   std::string(runtime::Meaning(failure.status)) + ")");
  return failure.status;
}

int Editor::Run() {
  const market::Use use = request_.dryRun ? market::Use::Read : market::Use::Write;
  if (auto failure = market_.Open(request_.directory, use)) {
    return Fail(*failure);
  }
  if (auto failure = Plan()) {
    return Fail(*failure);
  }
  const std::string counts = std::to_string(unchanged_) +
                             (unchanged_ == 1 ? " already holds its" : " already hold their") +
                             " amount";
  if (output_.report(Report()) != 0) {
    return Fail(
        {ErrorCode::OutputError, "writing the report; nothing was written to " + market_.Name()});
  }
  if (request_.dryRun || planned_.empty()) {
    const std::string summary =
        (request_.dryRun ? "--dry-run: " + std::to_string(planned_.size()) + " would change, "
                         : std::string("No record changes: ")) +
        counts + "; nothing was written.\n";
    return output_.report(summary) == 0 ? 0 : Fail({ErrorCode::OutputError, "writing the report"});
  }
  if (auto failure = Apply()) {
    return Fail(*failure);
  }
  if (const Status status = market_.File().Close(); status != 0) {
    return Fail({status, "closing " + market_.Name()});
  }
  const std::string summary =
      std::to_string(planned_.size()) + (planned_.size() == 1 ? " record" : " records") +
      " changed, " + counts + "." +
      (request_.backup ? " The previous file is " +
                             market::Printable(market_.Name() + std::string(BackupSuffix)) + "."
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
