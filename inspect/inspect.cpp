#include "inspect/inspect.h"

#include <algorithm>
#include <span>

#include "market/file_names.h"
#include "market/records.h"
#include "platform/memory_platform.h"

namespace inspect {
namespace {

using market::MarketRecord;
using market::ZoDataRecord;
using runtime::Access;
using runtime::ErrorCode;
using runtime::FileBytes;
using runtime::OsHandle;
using runtime::Platform;

// Records read at a time while listing: a few hundred KiB of buffer, whatever the size.
constexpr std::size_t ChunkRecords = 4096;

// Learns what the pass's open of a file would give and how many records it holds.
void Measure(Platform& platform, const std::string& asked, std::uint64_t size,
             std::uint16_t recordSize, FileFacts& facts) {
  facts.size = size;
  facts.records = size / recordSize;
  facts.partialRecord = size % recordSize != 0;
  facts.passStatus = platform.WriteAccess(asked);  // the pass opens it for writing too
}

// Opens "ZoData.Dat" for reading only and learns its size; the file stays open on success.
bool OpenForReading(Platform& platform, FileFacts& facts, runtime::FileHandle& file) {
  const std::string asked = facts.name;
  facts.status = file.Open(asked, Access::ReadOnly, facts.name);
  if (facts.status != 0) {
    facts.passStatus = facts.status;
    return false;
  }
  std::uint64_t size = 0;
  facts.status = platform.Size(file.Get(), size);
  Measure(platform, asked, size, ZoDataRecord::Size, facts);
  if (facts.status != 0) {
    facts.passStatus = facts.status;
  }
  return true;
}

// The first records of a file, at most as many as the pass reaches.
FileBytes PassPrefix(Platform& platform, FileFacts& facts, OsHandle handle,
                     std::uint16_t recordSize) {
  FileBytes bytes(static_cast<std::size_t>(
      std::min<std::uint64_t>(facts.size, std::uint64_t{app::RecordCount} * recordSize)));
  std::size_t got = 0;
  facts.status = platform.Seek(handle, 0);
  if (facts.status == 0) {
    facts.status = runtime::ReadFully(platform, handle, bytes, got);
  }
  bytes.resize(got);
  return bytes;
}

// What the creation of the pass's undo record meets in the real directory, found without
// creating anything.
struct UndoDirectory {
  Status creation = 0;                // what creating a new file there gives
  bool directoryAtTemporary = false;  // a directory at the temporary's name, never removed
  Status replacement = 0;             // what renaming the record over the one there gives
};

UndoDirectory LookAtUndoDirectory(Platform& platform, const std::string& name,
                                  std::uint64_t bytes) {
  const std::string temporary = name + std::string(market::TemporarySuffix);
  const bool directory = platform.IsDirectory(temporary);
  Status creation = platform.CreateAccess(temporary, bytes);
  // A file left at the temporary's name is removed first: a sticky directory refuses that
  // to a user who owns neither it nor the directory, as it refuses a rename over it.
  if (creation == 0 && !directory) {
    creation = platform.ReplaceAccess(temporary);
  }
  return {creation, directory, platform.ReplaceAccess(name)};
}

// The pass itself, on copies of the bytes it would read, in a directory that meets the
// creation of its undo record as the real one would.
void Predict(Inspection& inspection, const FileBytes& market, const FileBytes& zoData,
             const UndoDirectory& directory) {
  runtime::MemoryPlatform copies;
  copies.files[std::string(market::MarketFileName)] = market;
  copies.files[std::string(market::ZoDataFileName)] = zoData;
  if (directory.creation != 0) {
    copies.refusingCreation[""] = directory.creation;
  }
  if (directory.directoryAtTemporary) {
    copies.directories.insert(std::string(market::MarketFileName) +
                              std::string(market::PassUndoSuffix) +
                              std::string(market::TemporarySuffix));
  }
  if (directory.replacement != 0) {
    copies.refusingReplacement[std::string(market::MarketFileName) +
                               std::string(market::PassUndoSuffix)] = directory.replacement;
  }
  try {
    app::UpdatePass(copies);
    inspection.updated = std::uint64_t{app::RecordCount};
  } catch (const runtime::RunError& error) {
    inspection.status = error.Code();
    inspection.where = error.Where();
    inspection.updated = error.Where().record;
  }
  const FileBytes& updated = copies.files[std::string(market::MarketFileName)];
  for (std::size_t index = 0; index < inspection.updated; ++index) {
    inspection.newAmounts[index] = MarketRecord::AmountIn(
        std::span(updated).subspan(index * MarketRecord::Size).first<MarketRecord::Size>());
  }
}

// Reads whole records of one file into a chunk's buffer, ChunkRecords at a time, from the
// position of its handle on: a read that fails or meets the end of the file is the last,
// and its failure stays.
class BlockReader {
 public:
  BlockReader(Platform& platform, OsHandle handle, std::uint16_t recordSize)
      : platform_(platform), handle_(handle), recordSize_(recordSize) {}

  // The next block's whole records, at the start of bytes; none after the last.
  Status Read(FileBytes& bytes, std::size_t& records) {
    records = 0;
    if (ended_) {
      return status_;
    }
    const std::span<std::uint8_t> block(Sized(bytes), ChunkRecords * recordSize_);
    std::size_t got = 0;
    status_ = runtime::ReadFully(platform_, handle_, block, got);
    ended_ = status_ != 0 || got < block.size();
    records = got / recordSize_;
    return status_;
  }

 private:
  // Grown once, not cleared: it is read over.
  std::uint8_t* Sized(FileBytes& bytes) const {
    if (bytes.size() < ChunkRecords * recordSize_) {
      bytes.resize(ChunkRecords * recordSize_);
    }
    return bytes.data();
  }

  Platform& platform_;
  OsHandle handle_;
  std::uint16_t recordSize_;
  bool ended_ = false;
  Status status_ = 0;
};

// The qualifiers of the next block of "ZoData.Dat", read into a buffer of its own that
// stays in the processor's cache: the rows show four bytes of each record.
Status ReadCompanions(BlockReader& reader, FileBytes& block, std::vector<Qualifiers>& companions) {
  std::size_t records = 0;
  const Status status = reader.Read(block, records);
  companions.resize(records);
  for (std::size_t place = 0; place < records; ++place) {
    const std::span<const std::uint8_t, ZoDataRecord::Size> fields(
        block.data() + place * ZoDataRecord::Size, ZoDataRecord::Size);
    companions[place] = {ZoDataRecord::FirstQualifierIn(fields),
                         ZoDataRecord::SecondQualifierIn(fields)};
  }
  return status;
}

void Describe(RecordRow& row, const Inspection& inspection) {
  if (row.index >= std::uint64_t{app::RecordCount}) {
    row.next = Next::BeyondPass;
  } else if (row.index < inspection.updated) {
    row.next = Next::Written;
    row.newAmount = inspection.newAmounts[row.index];
  } else if (row.index == inspection.updated && inspection.status != 0) {
    row.next = Next::Stops;
  } else {
    row.next = Next::NotReached;
  }
}

}  // namespace

Inspector::Inspector(Platform& platform, const std::string& directory, bool all,
                     std::string_view program)
    : platform_(platform), market_(platform, program), zoData_(platform) {
  Inspection& facts = inspection_;
  OpenMarket(directory);
  FileBytes market;
  FileBytes zoData;
  if (facts.market.status == 0) {
    facts.zoData.name = market::PathIn(directory, market::ZoDataFileName);
    ReadPassPrefixes(market, zoData);
  }
  facts.listed =
      facts.market.status != 0 ? 0
      : all                    ? facts.market.records
            : std::min<std::uint64_t>(facts.market.records, std::uint64_t{app::RecordCount});
  if (!PassCanOpenBoth()) {
    return;
  }
  // The record of a pass that reaches every record it reads, whole.
  const std::uint64_t bytes = market::UndoRecordSize(
      std::min<std::uint64_t>(facts.market.records, std::uint64_t{app::RecordCount}));
  Predict(facts, market, zoData,
          LookAtUndoDirectory(platform_, market_.UndoName(market::UndoKind::Pass), bytes));
  // A pass that stops at a record the file does not hold whole still stops there.
  facts.stopRowAfter = facts.status != 0 && facts.updated >= facts.listed &&
                       facts.updated < std::uint64_t{app::RecordCount};
}

void Inspector::OpenMarket(const std::string& directory) {
  FileFacts& facts = inspection_.market;
  const std::string asked = market::PathIn(directory, market::MarketFileName);
  const std::optional<market::Failure> failure = market_.Open(directory, market::Use::Read);
  facts.name = market_.Name();
  if (failure && market_.FailedAt() != market::OpenStep::Recover) {
    if (market_.FailedAt() == market::OpenStep::Size) {
      market_.Note(market::Printable(failure->what));  // where it is: what the writers say too
    }
    // No pass may change the files while they are read; one holds the lock for milliseconds.
    facts.status = failure->status;
    facts.passStatus = failure->status;
    openFailedAt_ = app::OpenPoint(market_.FailedAt());
    return;
  }
  Measure(platform_, asked, market_.Size(), MarketRecord::Size, facts);
  if (failure && failure->status == ErrorCode::DamagedUndoRecord) {
    // The files can still be shown as they are; no writer will touch them.
    market_.Note(market::Printable(failure->what));
  } else if (failure) {
    facts.status = failure->status;
  }
  if (failure) {
    recoverStatus_ = failure->status;
  }
  inspection_.shownRolledBack = market_.ShownRolledBack();
  if (!failure) {
    if (const auto unknown = market_.LastPass(inspection_.lastPass)) {
      inspection_.lastPass.why = "its undo record cannot be read: " + unknown->what;
    }
  }
}

void Inspector::ReadPassPrefixes(FileBytes& market, FileBytes& zoData) {
  Inspection& facts = inspection_;
  market = PassPrefix(platform_, facts.market, market_.File().Get(), MarketRecord::Size);
  market.resize(market.size() - market.size() % MarketRecord::Size);
  if (facts.market.status == 0) {
    if (const auto failure = market_.ShowRolledBack(0, market)) {
      facts.market.status = failure->status;
    }
  }
  if (OpenForReading(platform_, facts.zoData, zoData_) && facts.zoData.status == 0) {
    zoData = PassPrefix(platform_, facts.zoData, zoData_.Get(), ZoDataRecord::Size);
  }
}

// What stops the pass before it reads a record, in the pass's order: then nothing is
// predicted.
bool Inspector::PassCanOpenBoth() {
  Inspection& facts = inspection_;
  if (facts.market.passStatus != 0) {
    facts.status = facts.market.passStatus;
    facts.where = {openFailedAt_, 0};
    return false;
  }
  // Each undo record is opened for writing before it is checked.
  if (const std::optional<market::Failure>& refused = market_.WriterStop()) {
    facts.status = refused->status;
    facts.where = {app::Point::MarketRecover, 0};
    return false;
  }
  if (recoverStatus_ != 0) {
    facts.status = recoverStatus_;
    facts.where = {app::Point::MarketRecover, 0};
    return false;
  }
  if (facts.zoData.passStatus != 0) {
    facts.status = facts.zoData.passStatus;
    facts.where = {app::Point::ZoDataOpen, 0};
    return false;
  }
  return true;
}

namespace {

std::span<const std::uint8_t, MarketRecord::Size> RecordAt(std::span<const std::uint8_t> records,
                                                           std::size_t offset) {
  return std::span<const std::uint8_t, MarketRecord::Size>(records.data() + offset,
                                                           MarketRecord::Size);
}

}  // namespace

Status Inspector::ForEachRow(const std::function<void(const RecordRow&)>& visit) {
  RecordRow row;
  return ForEachChunk([&](RowChunk& chunk) {
    for (std::size_t place = 0; place < chunk.rows; ++place) {
      RowOf(chunk, place, inspection_, row);
      visit(row);
    }
  });
}

// Each chunk holds the rows of a block of ChunkRecords records of both files, read in the
// order of the files' blocks; the extra stop row lies past the whole records of
// "Market.Dat", in the block that holds its index.
Status Inspector::ForEachChunk(const std::function<void(RowChunk&)>& visit, bool withCompanions) {
  const Inspection& facts = inspection_;
  const std::uint64_t rows = facts.listed + (withCompanions && facts.stopRowAfter ? 1 : 0);
  if (rows == 0) {
    return 0;
  }
  const bool companion = withCompanions && zoData_.IsOpen() && facts.zoData.status == 0;
  const OsHandle marketHandle = market_.File().Get();
  Status status = platform_.Seek(marketHandle, 0);
  if (status == 0 && companion) {
    status = platform_.Seek(zoData_.Get(), 0);
  }
  if (status != 0) {
    return status;
  }
  BlockReader market(platform_, marketHandle, MarketRecord::Size);
  std::optional<BlockReader> zoData;
  if (companion) {
    zoData.emplace(platform_, zoData_.Get(), ZoDataRecord::Size);
  }
  RowChunk chunk;
  FileBytes companionBlock;
  for (std::uint64_t first = 0; first < rows; first += ChunkRecords) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(ChunkRecords, rows - first));
    const auto amounts = static_cast<std::size_t>(
        first < facts.listed ? std::min<std::uint64_t>(count, facts.listed - first) : 0);
    chunk.first = first;
    chunk.records = 0;
    Status failed = 0;  // after the rows that arrived
    if (amounts > 0) {
      const Status unread = market.Read(chunk.market, chunk.records);
      chunk.records = std::min(chunk.records, amounts);
      if (chunk.records == 0) {
        return unread != 0 ? unread : ErrorCode::ShortRead;
      }
      // Nothing to do unless a change was cut off.
      if (const auto failure = market_.ShowRolledBack(
              first, std::span(chunk.market).first(chunk.records * MarketRecord::Size))) {
        return failure->status;
      }
      // A failed read is a failure even when the records wanted arrived before it.
      if (unread != 0 || chunk.records < amounts) {
        failed = unread != 0 ? unread : ErrorCode::ShortRead;
      }
    }
    chunk.rows = failed != 0 ? chunk.records : count;
    chunk.companions.clear();
    if (zoData) {
      const Status unread = ReadCompanions(*zoData, companionBlock, chunk.companions);
      // A file that ends before the records it held when opened was cut short meanwhile.
      const std::uint64_t held = facts.zoData.records > first
                                     ? std::min<std::uint64_t>(count, facts.zoData.records - first)
                                     : 0;
      if (unread != 0 || chunk.companions.size() < held) {
        // Up to the first companion that did not arrive.
        chunk.rows = std::min(chunk.rows, chunk.companions.size());
        failed = unread != 0 ? unread : ErrorCode::ShortRead;
      }
    }
    if (chunk.rows > 0) {
      visit(chunk);
    }
    if (failed != 0) {
      return failed;
    }
  }
  return 0;
}

Status Inspector::ReadRecordsAt(std::uint64_t first, std::span<std::uint8_t> records) noexcept {
  std::size_t got = 0;
  const Status status = runtime::ReadFullyAt(platform_, market_.File().Get(),
                                             first * MarketRecord::Size, records, got);
  return status != 0 ? status : got < records.size() ? ErrorCode::ShortRead : 0;
}

void RowOf(const RowChunk& chunk, std::size_t place, const Inspection& inspection,
           RecordRow& row) noexcept {
  row = RecordRow{};
  row.index = chunk.first + place;
  if (place < chunk.records) {
    row.amount = MarketRecord::AmountIn(RecordAt(chunk.market, place * MarketRecord::Size));
  }
  if (place < chunk.companions.size()) {
    row.hasCompanion = true;
    row.firstQualifier = chunk.companions[place].first;
    row.secondQualifier = chunk.companions[place].second;
    row.bonus = app::EarnsBonus(row.firstQualifier, row.secondQualifier);
  }
  Describe(row, inspection);
}

}  // namespace inspect
