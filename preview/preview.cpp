/*
 * Reads two record files through a platform, pairs their records by index and works out what an
 * update pass would do to each. Inspect drives it: ReadFile fetches the bytes and file facts,
 * RowAt builds the rows, and Predict runs the pass on in-memory copies and marks the rows with the
 * outcome. Predict must come after the rows are built, because it only fills in rows that exist. A
 * file the pass could not open ends the work before Predict, with the rows still listed.
 */
#include "preview/preview.h"

#include <algorithm>
#include <span>

#include "runtime/memory_platform.h"
#include "runtime/real6_text.h"

namespace inspect {
namespace {

using app::MarketRecord;
using app::ZoDataRecord;
using runtime::Access;
using runtime::OsHandle;

// Held in 64 bits, like the record indexes and file sizes it is compared and multiplied with.
constexpr std::uint64_t PassRecords = app::RecordCount;

// Reads up to limit bytes of a file opened for reading only.
std::vector<std::uint8_t> ReadFile(runtime::Platform& platform, FileFacts& facts,
                                   std::uint16_t recordSize, std::uint64_t limit) {
  std::vector<std::uint8_t> bytes;
  OsHandle handle = 0;
  facts.status = platform.Open(facts.name, Access::ReadOnly, handle);
  if (facts.status != 0) {
    // A file that cannot even be opened for reading gives the pass the same status, so write
    // access is not asked for.
    facts.passStatus = facts.status;
    return bytes;
  }
  facts.status = platform.Size(handle, facts.size);
  if (facts.status == 0) {
    // Sized up front, since the loop below fills the vector in place. A limit of all ones leaves
    // the file size as the bound.
    bytes.resize(static_cast<std::size_t>(std::min(facts.size, limit)));
    std::size_t done = 0;
    while (done < bytes.size() && facts.status == 0) {
      std::size_t got = 0;
      facts.status = platform.Read(handle, std::span(bytes).subspan(done), got);
      // The file can turn out shorter than its reported size. Without this exit, a read that
      // succeeds with no bytes would repeat forever.
      if (got == 0) {
        break;
      }
      done += got;
    }
    // Cuts off the zeros that no read has filled, so they cannot pass for records.
    bytes.resize(done);
  }
  // Counted from the file size and not from the bytes read, so records past the limit are
  // included. With records of 6 bytes, a size of 20 gives 3 records and a partial one.
  facts.records = facts.size / recordSize;
  facts.partialRecord = facts.size % recordSize != 0;
  platform.Close(handle);
  // The pass opens it for writing too.
  facts.passStatus = facts.status != 0 ? facts.status : platform.WriteAccess(facts.name);
  return bytes;
}

// The current directory yields the bare name. Otherwise "data" and "data/" both give "data/"
// followed by the name.
std::string Join(const std::string& directory, std::string_view name) {
  if (directory.empty() || directory == ".") {
    return std::string(name);
  }
  return directory + (directory.back() == '/' ? "" : "/") + std::string(name);
}

// Gives a record only when the file holds all its bytes. With a Size of 6 and 20 bytes, index 2
// covers bytes 12 to 17 and is returned, while index 3 would end at 24 and gives nothing.
template <typename Record>
std::optional<Record> RecordAt(const std::vector<std::uint8_t>& file, std::uint64_t index) {
  const std::uint64_t start = index * Record::Size;
  if (start + Record::Size > file.size()) {
    return std::nullopt;
  }
  Record record;
  std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(start), Record::Size,
              record.Bytes().begin());
  return record;
}

// What both files hold at a record index: the amount when the market file has the whole
// record, the qualifiers when the companion file has it.
RecordRow RowAt(std::uint64_t index, const std::vector<std::uint8_t>& market,
                const std::vector<std::uint8_t>& zoData) {
  // Fields without data keep their defaults, and next stays NotReached until Predict or Inspect
  // sets it.
  RecordRow row;
  row.index = index;
  if (const auto record = RecordAt<MarketRecord>(market, index)) {
    row.amount = record->Amount();
  }
  if (const auto companion = RecordAt<ZoDataRecord>(zoData, index)) {
    row.hasCompanion = true;
    row.firstQualifier = companion->FirstQualifier();
    row.secondQualifier = companion->SecondQualifier();
    row.bonus = app::EarnsBonus(row.firstQualifier, row.secondQualifier);
  }
  return row;
}

// The pass itself, on copies of the bytes it would read.
void Predict(Inspection& inspection, const std::vector<std::uint8_t>& market,
             const std::vector<std::uint8_t>& zoData) {
  runtime::MemoryPlatform copies;
  // UpdatePass is given no directory, so the copies are stored under the bare names. They are cut
  // to the records of one pass, because with all set the vectors hold the whole files.
  copies.files[std::string(app::MarketFileName)] = {
      market.begin(), market.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(
                                           market.size(), PassRecords * MarketRecord::Size))};
  copies.files[std::string(app::ZoDataFileName)] = {
      zoData.begin(), zoData.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(
                                           zoData.size(), PassRecords * ZoDataRecord::Size))};
  try {
    app::UpdatePass(copies);
    // Reached only when the pass did not throw, which means it got through all its records.
    inspection.updated = PassRecords;
  } catch (const runtime::RunError& error) {
    inspection.status = error.Code();
    inspection.where = error.Where();
    // Records count from 0, so the index of the failing one is also the number finished before it.
    // A stop at 40 marks rows 0 to 39 Written and row 40 Stops, and leaves 41 onwards NotReached.
    inspection.updated = error.Where().record;
  }
  const std::vector<std::uint8_t>& updated = copies.files[std::string(app::MarketFileName)];
  for (RecordRow& row : inspection.rows) {
    if (row.index >= PassRecords) {
      row.next = Next::BeyondPass;
    } else if (row.index < inspection.updated) {
      row.next = Next::Written;
      // Dereferenced without a test, which relies on the updated copy holding each record below
      // inspection.updated whole.
      row.newAmount = RecordAt<MarketRecord>(updated, row.index)->Amount();
    } else if (row.index == inspection.updated && inspection.status != 0) {
      row.next = Next::Stops;
    }
  }
}

}  // namespace

Inspection Inspect(runtime::Platform& platform, const std::string& directory, bool all) {
  Inspection inspection;
  inspection.market.name = Join(directory, app::MarketFileName);
  inspection.zoData.name = Join(directory, app::ZoDataFileName);
  const std::uint64_t everything = ~std::uint64_t{0};
  const std::vector<std::uint8_t> market =
      ReadFile(platform, inspection.market, MarketRecord::Size,
               all ? everything : PassRecords * MarketRecord::Size);
  // When the market file cannot be read, the companion file is not touched and its facts keep
  // their defaults.
  const std::vector<std::uint8_t> zoData =
      inspection.market.status != 0 ? std::vector<std::uint8_t>{}
                                    : ReadFile(platform, inspection.zoData, ZoDataRecord::Size,
                                               all ? everything : PassRecords * ZoDataRecord::Size);

  const std::uint64_t listed = inspection.market.status != 0 ? 0
                               : all                         ? inspection.market.records
                                     : std::min(inspection.market.records, PassRecords);
  for (std::uint64_t index = 0; index < listed; ++index) {
    inspection.rows.push_back(RowAt(index, market, zoData));
  }

  // The market file is judged first, so its status wins when the pass could open neither. The rows
  // stay listed, all of them NotReached.
  if (inspection.market.passStatus != 0) {
    inspection.status = inspection.market.passStatus;
    inspection.where = {app::Point::MarketOpen, 0};
    return inspection;
  }
  if (inspection.zoData.passStatus != 0) {
    inspection.status = inspection.zoData.passStatus;
    inspection.where = {app::Point::ZoDataOpen, 0};
    return inspection;
  }
  Predict(inspection, market, zoData);
  // A pass that stops at a record the file does not hold whole still stops there.
  if (inspection.status != 0 && inspection.updated >= listed && inspection.updated < PassRecords) {
    // Predict can mark only listed rows. If the file holds 10 whole records and the pass stops at
    // index 10, no row stands for that index, so one is added here, without an amount.
    RecordRow row = RowAt(inspection.updated, market, zoData);
    row.next = Next::Stops;
    inspection.rows.push_back(row);
  }
  return inspection;
}

// Codes without a case share the default text, so the reports show the number as well.
std::string Meaning(Status status) {
  switch (status) {
    case 0:
      return "the pass completes";
    case 2:
      return "file not found";
    case 3:
      return "path not found";
    case 4:
      return "too many open files";
    case 5:
      return "access denied: read-only, or not a plain file";
    case 6:
      return "invalid handle";
    case 8:
      return "out of memory";
    case 21:
      return "device not ready";
    case 25:
      return "seek out of range";
    case 29:
      return "device input/output error";
    case 100:
      return "short read: the file ends before a whole record";
    case 101:
      return "short write: no space left";
    case 102:
      return "the name matches more than one file ignoring case";
    case 103:
      return "file not open";
    case 205:
      return "arithmetic overflow";
    case 207:
      return "the rounded amount lies outside the 32-bit range";
    default:
      return "system error";
  }
}

}  // namespace inspect
