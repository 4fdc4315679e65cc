#include "edit/plan.h"

#include <charconv>
#include <cstring>

#include "edit/cell_text.h"
#include "edit/csv_reader.h"
#include "edit/rounding.h"
#include "edit/workbook_rows.h"
#include "market/csv_columns.h"
#include "market/file_names.h"
#include "number/real6_text.h"
#include "runtime/failure.h"

namespace edit {
namespace {

using market::CsvColumn;
using runtime::Counted;
using runtime::ErrorCode;
using runtime::OsHandle;

constexpr std::size_t ReportFlush = 64 * 1024;

std::string HexBytes(const Bytes& bytes) {
  char text[runtime::HexBytesLength];
  return {text, runtime::WriteHexBytes(Real6(bytes), text)};
}

// The bytes cell as market-inspect wrote it, compared without a call for every row.
bool SameHexBytes(std::string_view cell, std::string_view stored) {
  static_assert(runtime::HexBytesLength == 17);
  if (cell.size() != runtime::HexBytesLength) {
    return false;
  }
  std::uint64_t a[2];
  std::uint64_t b[2];
  std::memcpy(a, cell.data(), 16);
  std::memcpy(b, stored.data(), 16);
  return a[0] == b[0] && a[1] == b[1] && cell[16] == stored[16];
}

// Both zeros: any bytes with exponent 0 hold the value zero, as "0" reads.
bool SameAmount(const Bytes& stored, const Bytes& typed) {
  return stored == typed || (stored[0] == 0 && typed[0] == 0);
}

}  // namespace

// One bit for each record named by a row: a repeated record is caught whatever the order
// of the rows, in a page of 32 KiB for each 262,144 records that rows reach.
class Planner::RecordsSeen {
 public:
  // Whether the record was seen before; it is seen from now on.
  bool TestAndSet(std::uint64_t record) {
    const std::uint64_t page = record >> PageShift;
    if (page >= pages_.size()) {
      pages_.resize(page + 1);
    }
    if (!pages_[page]) {
      pages_[page] = std::make_unique<std::uint64_t[]>(PageWords);
    }
    const std::uint64_t bit = record & ((std::uint64_t{1} << PageShift) - 1);
    std::uint64_t& word = pages_[page][bit >> 6];
    const std::uint64_t mask = std::uint64_t{1} << (bit & 63);
    const bool seen = (word & mask) != 0;
    word |= mask;
    return seen;
  }

 private:
  static constexpr int PageShift = 18;
  static constexpr std::size_t PageWords = (std::size_t{1} << PageShift) / 64;
  std::vector<std::unique_ptr<std::uint64_t[]>> pages_;
};

struct Planner::Row {
  std::size_t line;
  std::string_view record;
  std::string_view amount;
  std::string_view bytes;  // empty when the CSV has no such column
  std::string_view cell = {};  // of a workbook: its amount's cell ("Sheet1!B22"); empty for a CSV
};

Planner::Planner(runtime::Platform& platform, const Request& request, const Output& output,
                 std::string fileName, std::uint64_t records, PlanIo io)
    : platform_(platform),
      request_(request),
      output_(output),
      fileName_(std::move(fileName)),
      records_(records),
      io_(std::move(io)),
      seen_(std::make_unique<RecordsSeen>()) {
  bad_.verbs = {"cannot", "cannot"};
  bad_.heading = " be read";
  stale_.verbs = {"was", "were"};
  stale_.heading =
      " exported from another state of " + market::Printable(fileName_) +
      ": the bytes each carries are no longer the file's (an export taken before the last "
      "pass or edit?). Export again and make the changes there, or give --force to take "
      "the amounts all the same";
  rounded_.verbs = {"holds", "hold"};
  rounded_.heading =
      " the amount the file holds as a spreadsheet showed or read it: rounded by a display "
      "format, or read with a locale's separators. Export full digits (format the amount "
      "column as text, or with all its digits, and save the values, not as shown; keep '.' "
      "as the decimal point), or give --accept-rounded to take the amounts as they stand";
}

Planner::~Planner() = default;

void Planner::Refuse(Refused& kind, std::size_t line, const std::string& reason) {
  if (kind.named.size() < NamedRows) {
    const std::string where =
        request_.importFile == "-" ? "standard input" : market::Printable(request_.importFile);
    kind.named.push_back(where + ", line " + std::to_string(line) + ": " +
                         market::Printable(reason));
  }
  ++kind.count;
}

void Planner::Refuse(Refused& kind, std::string_view cell, const std::string& reason) {
  if (kind.named.size() < NamedRows) {
    kind.named.push_back(ImportName() + ", " + std::string(cell) + ": " + market::Printable(reason));
  }
  ++kind.count;
}

void Planner::Refuse(Refused& kind, const Row& row, const std::string& reason) {
  if (row.cell.empty()) {
    Refuse(kind, row.line, reason);
  } else {
    Refuse(kind, row.cell, reason);
  }
}

std::optional<Failure> Planner::Report(std::string_view text) {
  held_ += text;
  if (request_.listAll && held_.size() >= ReportFlush) {
    const Status status = output_.report(held_);
    held_.clear();
    if (status != 0) {
      return Failure{ErrorCode::OutputError,
                     "writing the report; nothing was written to " + market::Printable(fileName_)};
    }
  }
  return std::nullopt;
}

std::optional<Failure> Planner::Change(std::uint64_t record, std::size_t line, const Bytes& stored,
                                       const Bytes& now, bool exact, std::string_view typed,
                                       std::string_view cell) {
  ++changed_;
  if (auto failure = io_.change(Planned{record, stored, now})) {
    return failure;
  }
  if (!request_.listAll && changed_ > ListedChanges) {
    return std::nullopt;
  }
  text_ = "record " + std::to_string(record) + ": " + runtime::ShortestDecimal(Real6(stored)) +
          " -> " + runtime::ShortestDecimal(Real6(now)) + "  (" + HexBytes(now) + ")";
  if (!cell.empty()) {
    text_ += "  ";
    text_ += cell;
  } else if (line != 0) {
    text_ += "  line " + std::to_string(line);
  }
  text_ += "\n";
  if (!exact) {
    text_ += "  typed " + std::string(typed) + ", stored exactly " +
             runtime::ExactDecimal(Real6(now)) + "\n";
  }
  return Report(text_);
}

std::optional<Failure> Planner::Set(const edit::Change& change) {
  if (change.record >= records_) {
    return Failure{ErrorCode::BadData, "record " + std::to_string(change.record) +
                                           " is past the end of " + fileName_ + ", which has " +
                                           std::to_string(records_) + " records"};
  }
  if (change.record >= ReachableRecords) {
    return Failure{ErrorCode::BadData, "record " + std::to_string(change.record) +
                                           " lies beyond the first 4 GiB, which no pass reaches"};
  }
  const Bytes now = change.amount.ToBytes();
  // A record given twice: the same answer in either order.
  if (const auto earlier = setAmounts_.find(change.record); earlier != setAmounts_.end()) {
    if (!SameAmount(earlier->second, now)) {
      return Failure{ErrorCode::BadData,
                     "record " + std::to_string(change.record) + " is given two different amounts"};
    }
    return std::nullopt;
  }
  setAmounts_[change.record] = now;
  Bytes stored{};
  if (auto failure = io_.stored(change.record, stored)) {
    return failure;
  }
  if (SameAmount(stored, now)) {
    ++unchanged_;
    return std::nullopt;
  }
  return Change(change.record, 0, stored, now, change.exact, change.typed);
}

// In a file not separated by commas an amount may have a decimal comma: the first amount
// with a point or a comma sets the mark, and an amount with the other one is refused,
// since it was a thousands separator or a misreading.
std::optional<std::string> Planner::DecimalPoint(std::size_t line, std::string_view text,
                                                 std::string& converted) {
  const bool comma = text.find(',') != std::string_view::npos;
  const bool point = text.find('.') != std::string_view::npos;
  if (!comma && !point) {
    return std::nullopt;
  }
  if (comma && point) {
    return "amount " + Quoted(text) + " has both a decimal point and a comma";
  }
  const char mark = comma ? ',' : '.';
  if (decimalMark_ == 0) {
    decimalMark_ = mark;
    decimalMarkLine_ = line;
  } else if (mark != decimalMark_) {
    return "amount " + Quoted(text) + " has a decimal " + (comma ? "comma" : "point") +
           " where line " + std::to_string(decimalMarkLine_) + " has a decimal " +
           (comma ? "point" : "comma");
  }
  if (comma) {
    converted.assign(text);
    converted[converted.find(',')] = '.';
  }
  return std::nullopt;
}

std::optional<Failure> Planner::Consider(const Row& row) {
  const std::string_view index = Trimmed(row.record);
  std::uint64_t record = 0;
  const auto parsed = std::from_chars(index.data(), index.data() + index.size(), record);
  if (index.empty() || parsed.ec != std::errc() || parsed.ptr != index.data() + index.size()) {
    Refuse(bad_, row, "record " + Quoted(row.record) + " is not a record number");
    return std::nullopt;
  }
  std::string_view typed = Trimmed(row.amount);
  if (typed.empty()) {
    // A row without an amount lists a record the file does not hold whole.
    if (record < records_) {
      Refuse(bad_, row, "record " + std::to_string(record) + " has no amount");
    }
    return std::nullopt;
  }
  if (record >= records_ || record >= ReachableRecords) {
    Refuse(bad_, row,
           "record " + std::to_string(record) +
               (record >= records_ ? " is past the end of " + fileName_ + ", which has " +
                                         std::to_string(records_) + " records"
                                   : " lies beyond the first 4 GiB, which no pass reaches"));
    return std::nullopt;
  }
  if (seen_->TestAndSet(record)) {
    Refuse(bad_, row, "record " + std::to_string(record) + " is listed again");
    return std::nullopt;
  }
  if (typed.size() > MaxAmountLength) {
    Refuse(bad_, row,
           "an amount longer than " + std::to_string(MaxAmountLength) + " characters");
    return std::nullopt;
  }
  std::string converted;
  if (separator_ != ',') {
    if (auto bad = DecimalPoint(row.line, typed, converted)) {
      Refuse(bad_, row, *bad);
      return std::nullopt;
    }
    if (!converted.empty()) {
      typed = converted;
    }
  }
  Bytes stored{};
  if (auto failure = io_.stored(record, stored)) {
    return failure;
  }
  char storedHex[runtime::HexBytesLength];
  const std::string_view storedBytes(storedHex,
                                     runtime::WriteHexBytes(Real6(stored), storedHex) - storedHex);
  if (const std::string_view bytes = Trimmed(row.bytes);
      !bytes.empty() && !SameHexBytes(bytes, storedBytes)) {
    const std::optional<Bytes> exported = market::ReadCsvBytes(bytes);
    if (!exported) {
      Refuse(bad_, row, "bytes " + Quoted(bytes) + " are not six bytes in hex");
      return std::nullopt;
    }
    if (*exported != stored && !request_.force) {
      Refuse(stale_, row,
             "record " + std::to_string(record) + " was exported as " + HexBytes(*exported) +
                 ", the file holds " + HexBytes(stored));
      return std::nullopt;
    }
  }
  // The amount as exported: no need to read it.
  char shortest[runtime::ShortestDecimalMaxLength];
  if (typed == std::string_view(shortest, runtime::WriteShortestDecimal(Real6(stored), shortest))) {
    ++unchanged_;
    return std::nullopt;
  }
  const runtime::AmountText amount = runtime::ReadAmount(typed);
  if (!amount.value) {
    Refuse(bad_, row, "amount " + Quoted(typed) + ": " + std::string(amount.error));
    return std::nullopt;
  }
  const Bytes now = amount.value->ToBytes();
  if (SameAmount(stored, now)) {
    ++unchanged_;
    return std::nullopt;
  }
  if (!request_.acceptRounded) {
    if (auto why = LooksRounded(Real6(stored), typed, *amount.value)) {
      Refuse(rounded_, row,
             "record " + std::to_string(record) + ": " + std::string(typed) + " " + *why);
      return std::nullopt;
    }
  }
  return Change(record, row.line, stored, now, amount.exact, typed, row.cell);
}

// The columns an import reads, found by their names in the header row.
struct Planner::Columns {
  std::size_t record = 0;
  std::size_t amount = 0;
  std::size_t bytes = 0;
  bool haveBytes = false;
  // A column named twice: which of the two was meant cannot be told, so the import stops.
  std::optional<CsvColumn> repeated;

  // Whether the names hold a record and an amount column; keeps where they stand.
  bool Find(const std::vector<std::string>& names) {
    bool found[3] = {};
    std::size_t at[3] = {};
    std::optional<CsvColumn> again;
    for (std::size_t i = 0; i < names.size(); ++i) {
      for (const CsvColumn column : {CsvColumn::Record, CsvColumn::Amount, CsvColumn::Bytes}) {
        const auto c = static_cast<std::size_t>(column);
        if (!market::NamesCsvColumn(names[i], column)) {
          continue;
        }
        if (found[c]) {
          again = again ? again : column;
          continue;
        }
        found[c] = true;
        at[c] = i;
      }
    }
    if (!found[0] || !found[1]) {
      return false;
    }
    record = at[0];
    amount = at[1];
    bytes = at[2];
    haveBytes = found[2];
    repeated = again;
    return true;
  }
  // The fields a row needs for its record and amount.
  [[nodiscard]] std::size_t Needed() const { return std::max(record, amount) + 1; }
};

std::string Planner::ImportName() const {
  return request_.importFile == "-" ? "standard input" : market::Printable(request_.importFile);
}

std::optional<Failure> Planner::OpenCsv(runtime::FileHandle& file, OsHandle& handle) {
  const std::string name = ImportName();
  std::string opened;
  const bool standardInput = request_.importFile == "-";
  const Status status = standardInput
                            ? platform_.StandardInput(handle)
                            : file.Open(request_.importFile, runtime::Access::ReadOnly, opened);
  if (status != 0) {
    if (status == ErrorCode::AccessDenied && platform_.IsDirectory(request_.importFile)) {
      return Failure{status, name + " is a directory, not a CSV file"};
    }
    if (status == ErrorCode::AccessDenied) {
      return Failure{status, "cannot read " + name +
                                 ": no permission to read it, or it is not a plain file "
                                 "(a pipe is read with --import - < ...)"};
    }
    return Failure{status, "opening " + name};
  }
  if (!standardInput) {
    handle = file.Get();
  }
  return std::nullopt;
}

std::optional<Failure> Planner::Import() {
  runtime::FileHandle file(platform_);  // standard input stays open
  OsHandle handle = 0;
  if (auto failure = OpenCsv(file, handle)) {
    return failure;
  }
  // A workbook is told from a CSV by its first bytes, a zip's; a CSV gets them back first.
  std::array<std::uint8_t, 4> head{};
  std::size_t headSize = 0;
  if (const Status status = runtime::ReadFully(platform_, handle, head, headSize); status != 0) {
    return Failure{status, "reading " + ImportName()};
  }
  if (LooksLikeZip(std::span(head).first(headSize))) {
    return ImportWorkbook(handle);
  }
  CsvReader reader([&, given = std::size_t{0}](std::span<std::uint8_t> buffer,
                                               std::size_t& got) mutable {
    if (given < headSize) {
      got = std::min(buffer.size(), headSize - given);
      std::copy_n(head.begin() + static_cast<std::ptrdiff_t>(given), got, buffer.begin());
      given += got;
      return Status{0};
    }
    return platform_.Read(handle, buffer, got);
  });
  Columns columns;
  // Called for each separator; only the one that gives the columns keeps what it found.
  const auto findColumns = [&](const std::vector<std::string>& names) {
    return columns.Find(names);
  };
  switch (reader.ReadHeader(findColumns, "a 'record' and an 'amount'")) {
    case CsvReader::Outcome::Row:
      break;
    case CsvReader::Outcome::ReadFailed:
      return Failure{reader.ReadStatus(), "reading " + ImportName()};
    default:
      return Failure{ErrorCode::BadData, ImportName() + ", line " + std::to_string(reader.Line()) +
                                             ": " + reader.Error()};
  }
  if (columns.repeated) {
    return Failure{ErrorCode::BadData, ImportName() + ", line " + std::to_string(reader.Line()) +
                                           ": the header row names the '" +
                                           std::string(market::CsvColumnName(*columns.repeated)) +
                                           "' column more than once; keep only the one to import"};
  }
  separator_ = reader.Separator();
  return ConsiderRows(reader, columns);
}

std::optional<Failure> Planner::ConsiderRows(CsvReader& reader, const Columns& columns) {
  const std::size_t needed = columns.Needed();
  reader.Want(std::max(needed, columns.haveBytes ? columns.bytes + 1 : 0));
  std::string recordText;
  std::string amountText;
  std::string bytesText;
  for (;;) {
    switch (reader.Next()) {
      case CsvReader::Outcome::End:
        return std::nullopt;
      case CsvReader::Outcome::ReadFailed:
        return Failure{reader.ReadStatus(), "reading " + ImportName()};
      case CsvReader::Outcome::BadRow:
        Refuse(bad_, reader.Line(), reader.Error());
        continue;
      case CsvReader::Outcome::Row:
        break;
    }
    if (reader.FieldCount() < needed) {
      Refuse(bad_, reader.Line(),
             "the row has " + Counted(reader.FieldCount(), "field", "fields") +
                 ", too few for the 'record' and 'amount' columns");
      continue;
    }
    const bool haveBytes = columns.haveBytes && columns.bytes < reader.FieldCount();
    const Row row{reader.Line(), reader.Field(columns.record, recordText),
                  reader.Field(columns.amount, amountText),
                  haveBytes ? reader.Field(columns.bytes, bytesText) : std::string_view()};
    if (auto failure = Consider(row)) {
      return failure;
    }
  }
}

// The rows of a workbook, as those of a CSV: a cell that holds no number or text, where
// the row needs one, is refused by its name.
std::optional<Failure> Planner::ImportWorkbook(OsHandle handle) {
  if (request_.importFile == "-") {
    return Failure{ErrorCode::BadData, "standard input holds a workbook, which is read from a "
                                       "file: give its name to --import"};
  }
  Columns columns;
  WorkbookRows rows;
  rows.header = [&](const std::vector<std::string>& names) -> std::optional<Failure> {
    if (!columns.Find(names)) {
      return Failure{ErrorCode::BadData, ImportName() + ": the first row of its first sheet "
                                                        "has no 'record' and 'amount' columns"};
    }
    if (columns.repeated) {
      return Failure{ErrorCode::BadData,
                     ImportName() + ": the header row names the '" +
                         std::string(market::CsvColumnName(*columns.repeated)) +
                         "' column more than once; keep only the one to import"};
    }
    return std::nullopt;
  };
  rows.row = [&](const WorkbookRow& given) -> std::optional<Failure> {
    const auto field = [&](std::size_t column) -> std::optional<std::string_view> {
      if (column >= given.fields.size()) {
        return std::string_view();
      }
      const WorkbookField& cell = given.fields[column];
      if (!cell.refused.empty()) {
        Refuse(bad_, std::string_view(given.cell(column)),
               "the cell " + std::string(cell.refused));
        return std::nullopt;
      }
      return cell.text;
    };
    const auto record = field(columns.record);
    const auto amount = record ? field(columns.amount) : std::nullopt;
    const auto bytes = amount && columns.haveBytes ? field(columns.bytes)
                                                   : std::optional<std::string_view>("");
    if (!record || !amount || !bytes) {
      return std::nullopt;
    }
    const std::string cell = given.cell(columns.amount);
    return Consider(Row{static_cast<std::size_t>(given.number), *record, *amount, *bytes, cell});
  };
  return ReadWorkbookRows(platform_, handle, ImportName(), rows);
}

std::optional<Failure> Planner::Refusal() {
  const std::uint64_t refused = bad_.count + stale_.count + rounded_.count;
  if (refused == 0) {
    return std::nullopt;
  }
  const std::string where = ImportName();
  for (const Refused* kind : {&bad_, &stale_, &rounded_}) {
    if (kind->count == 0) {
      continue;
    }
    output_.complain(Counted(kind->count, "row", "rows") + " of " + where + " " +
                     (kind->count == 1 ? kind->verbs[0] : kind->verbs[1]) + kind->heading + ":");
    for (const std::string& named : kind->named) {
      output_.complain("  " + named);
    }
    if (kind->count > kind->named.size()) {
      output_.complain("  and " +
                       Counted(kind->count - kind->named.size(), "more row", "more rows"));
    }
  }
  return Failure{ErrorCode::BadData, where + ": " + Counted(refused, "row", "rows") + " refused"};
}

Status Planner::FinishReport() {
  if (!request_.listAll && changed_ > ListedChanges) {
    held_ += "... and " +
             Counted(changed_ - ListedChanges, "more record changes", "more records change") +
             " (--list-all lists every one)\n";
  }
  const Status status = held_.empty() ? Status{0} : output_.report(held_);
  held_.clear();
  return status;
}

}  // namespace edit
