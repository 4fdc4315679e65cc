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

// Opens a file for reading only and learns its size; the file stays open on success.
bool OpenForReading(Platform& platform, FileFacts& facts, std::uint16_t recordSize,
                    OsHandle& handle) {
  const std::string asked = facts.name;
  facts.status = platform.Open(asked, Access::ReadOnly, handle, facts.name);
  if (facts.status != 0) {
    facts.passStatus = facts.status;
    return false;
  }
  facts.status = platform.Size(handle, facts.size);
  facts.records = facts.size / recordSize;
  facts.partialRecord = facts.size % recordSize != 0;
  // The pass opens it for writing too.
  facts.passStatus = facts.status != 0 ? facts.status : platform.WriteAccess(asked);
  return true;
}

// The first records of a file, at most as many as the pass reaches.
FileBytes PassPrefix(Platform& platform, FileFacts& facts, OsHandle handle,
                     std::uint16_t recordSize) {
  FileBytes bytes(static_cast<std::size_t>(
      std::min<std::uint64_t>(facts.size, std::uint64_t{app::RecordCount} * recordSize)));
  std::size_t got = 0;
  facts.status = runtime::ReadFully(platform, handle, bytes, got);
  bytes.resize(got);
  return bytes;
}

// The pass itself, on copies of the bytes it would read.
void Predict(Inspection& inspection, const FileBytes& market, const FileBytes& zoData) {
  runtime::MemoryPlatform copies;
  copies.files[std::string(market::MarketFileName)] = market;
  copies.files[std::string(market::ZoDataFileName)] = zoData;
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

// Reads whole records of one file in chunks, from the position of its handle on.
class ChunkReader {
 public:
  ChunkReader(Platform& platform, OsHandle handle, std::uint16_t recordSize)
      : platform_(platform),
        handle_(handle),
        recordSize_(recordSize),
        buffer_(ChunkRecords * recordSize) {}

  // The next whole record, or null at the end of the file or on a failed read.
  const std::uint8_t* Next() {
    if (offset_ + recordSize_ > filled_) {
      if (ended_ || !Refill()) {
        return nullptr;
      }
    }
    const std::uint8_t* record = buffer_.data() + offset_;
    offset_ += recordSize_;
    return record;
  }
  [[nodiscard]] Status FailedRead() const noexcept { return status_; }

 private:
  bool Refill() {
    // A partial record left at the end of the chunk moves to its start.
    const std::size_t left = filled_ - offset_;
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(offset_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(filled_), buffer_.begin());
    std::size_t got = 0;
    status_ = runtime::ReadFully(platform_, handle_, std::span(buffer_).subspan(left), got);
    filled_ = left + got;
    offset_ = 0;
    ended_ = status_ != 0 || filled_ < buffer_.size();
    return filled_ >= recordSize_;
  }

  Platform& platform_;
  OsHandle handle_;
  std::uint16_t recordSize_;
  FileBytes buffer_;
  std::size_t filled_ = 0;
  std::size_t offset_ = 0;
  bool ended_ = false;
  Status status_ = 0;
};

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

Inspector::Inspector(Platform& platform, const std::string& directory, bool all)
    : platform_(platform) {
  Inspection& facts = inspection_;
  facts.market.name = market::PathIn(directory, market::MarketFileName);
  facts.zoData.name = market::PathIn(directory, market::ZoDataFileName);
  marketOpen_ = OpenForReading(platform, facts.market, MarketRecord::Size, market_);
  bool locked = true;
  if (marketOpen_ && facts.market.status == 0) {
    // No pass may change the files while they are read; one holds the lock for milliseconds.
    facts.market.status = platform.Lock(market_, runtime::LockMode::Shared, market::LockWait);
    locked = facts.market.status == 0;
  }
  if (facts.market.status != 0) {
    facts.market.passStatus = facts.market.status;
  }
  if (facts.market.status == 0) {
    // An edit of amounts that was cut off leaves its undo record until market-edit runs.
    runtime::OsHandle undo = 0;
    std::string opened;
    facts.editCutOff = platform.Open(facts.market.name + std::string(market::UndoSuffix),
                                     Access::ReadOnly, undo, opened) == 0;
    if (facts.editCutOff) {
      platform.Close(undo);
    }
  }
  FileBytes market;
  FileBytes zoData;
  if (facts.market.status == 0) {
    market = PassPrefix(platform, facts.market, market_, MarketRecord::Size);
    zoDataOpen_ = OpenForReading(platform, facts.zoData, ZoDataRecord::Size, zoData_);
    if (zoDataOpen_ && facts.zoData.status == 0) {
      zoData = PassPrefix(platform, facts.zoData, zoData_, ZoDataRecord::Size);
    }
  }
  facts.listed =
      facts.market.status != 0 ? 0
      : all                    ? facts.market.records
            : std::min<std::uint64_t>(facts.market.records, std::uint64_t{app::RecordCount});
  if (facts.market.passStatus != 0) {
    facts.status = facts.market.passStatus;
    facts.where = {locked ? app::Point::MarketOpen : app::Point::MarketLock, 0};
    return;
  }
  if (facts.zoData.passStatus != 0) {
    facts.status = facts.zoData.passStatus;
    facts.where = {app::Point::ZoDataOpen, 0};
    return;
  }
  Predict(facts, market, zoData);
  // A pass that stops at a record the file does not hold whole still stops there.
  facts.stopRowAfter = facts.status != 0 && facts.updated >= facts.listed &&
                       facts.updated < std::uint64_t{app::RecordCount};
}

Inspector::~Inspector() {
  if (zoDataOpen_) {
    platform_.Close(zoData_);
  }
  if (marketOpen_) {
    platform_.Close(market_);  // and with it the lock
  }
}

Status Inspector::ForEachRow(const std::function<void(const RecordRow&)>& visit) {
  const Inspection& facts = inspection_;
  const std::uint64_t rows = facts.listed + (facts.stopRowAfter ? 1 : 0);
  if (rows == 0) {
    return 0;
  }
  const bool companion = zoDataOpen_ && facts.zoData.status == 0;
  Status status = platform_.Seek(market_, 0);
  if (status == 0 && companion) {
    status = platform_.Seek(zoData_, 0);
  }
  if (status != 0) {
    return status;
  }
  ChunkReader market(platform_, market_, MarketRecord::Size);
  std::optional<ChunkReader> zoData;
  if (companion) {
    zoData.emplace(platform_, zoData_, ZoDataRecord::Size);
  }
  RecordRow row;
  for (std::uint64_t index = 0; index < rows; ++index) {
    row = RecordRow{};
    row.index = index;
    // The extra stop row lies past the whole records of "Market.Dat": it has no amount.
    if (index < facts.listed) {
      const std::uint8_t* record = market.Next();
      if (record == nullptr) {
        return market.FailedRead() != 0 ? market.FailedRead() : ErrorCode::ShortRead;
      }
      row.amount = MarketRecord::AmountIn(
          std::span<const std::uint8_t, MarketRecord::Size>(record, MarketRecord::Size));
    }
    if (const std::uint8_t* record = zoData ? zoData->Next() : nullptr) {
      const std::span<const std::uint8_t, ZoDataRecord::Size> companion(record, ZoDataRecord::Size);
      row.hasCompanion = true;
      row.firstQualifier = ZoDataRecord::FirstQualifierIn(companion);
      row.secondQualifier = ZoDataRecord::SecondQualifierIn(companion);
      row.bonus = app::EarnsBonus(row.firstQualifier, row.secondQualifier);
    } else if (zoData && zoData->FailedRead() != 0) {
      return zoData->FailedRead();
    }
    Describe(row, facts);
    visit(row);
  }
  return 0;
}

}  // namespace inspect
