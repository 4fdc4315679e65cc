#include "edit/workbook_rows.h"

#include <charconv>

#include "market/file_names.h"
#include "workbook/sheet_reader.h"

namespace edit {
namespace {

using runtime::ErrorCode;
using runtime::Failure;
using workbook::Cell;
using workbook::CellKind;

// Why a cell of the kind is no amount, record or bytes.
std::string_view Refused(const Cell& cell) {
  // Tested before the kind, so that an overlong cell is refused even when it is text, which the
  // switch would accept.
  if (cell.tooLong) {
    return "holds more than 4096 bytes";
  }
  switch (cell.kind) {
    case CellKind::Boolean:
      return "holds a truth value, not a number";
    case CellKind::Date:
      return "holds a date or a time, not a number (format the column as a number)";
    case CellKind::Error:
      return "holds an error value, not a number";
    case CellKind::FormulaWithoutResult:
      return "holds a formula without a saved result (recalculate and save it again)";
    // An empty reason means the cell is accepted.
    default:
      return {};
  }
}

// "records 0-1048574": the name market-inspect gives each sheet of several, and its
// first and last record.
bool ExportSheet(std::string_view name, std::uint64_t& first, std::uint64_t& last) {
  constexpr std::string_view Prefix = "records ";
  if (name.substr(0, Prefix.size()) != Prefix) {
    return false;
  }
  name.remove_prefix(Prefix.size());
  const char* end = name.data() + name.size();
  const auto a = std::from_chars(name.data(), end, first);
  // The end is tested before the dash is read, so a name that stops after its first number is
  // refused without reading past it.
  if (a.ec != std::errc() || a.ptr == end || *a.ptr != '-') {
    return false;
  }
  const auto b = std::from_chars(a.ptr + 1, end, last);
  // The second number must use up the rest of the name: "records 0-9 b" and "records 9-0" both
  // fail.
  return b.ec == std::errc() && b.ptr == end && last >= first;
}

// The sheets read: those named as market-inspect --xlsx names them, "amounts" or the
// sheets of several ("records 0-1048574", ...), wherever they stand, in the workbook's
// order; or, in a workbook without one (asked for in a second reading), the first.
class Sheets {
 public:
  explicit Sheets(bool first) : first_(first) {}

  bool Want(std::size_t index, std::string_view name) {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    const bool wanted = first_ ? index == 0 : name == "amounts" || ExportSheet(name, first, last);
    if (wanted && !started_) {
      started_ = true;
      name_ = name;
    }
    return wanted;
  }
  [[nodiscard]] bool Started() const { return started_; }
  [[nodiscard]] const std::string& Name() const { return name_; }

 private:
  bool first_;
  bool started_ = false;
  std::string name_;  // of the first sheet read
};

}  // namespace

std::optional<Failure> ReadWorkbookRows(runtime::Platform& platform, runtime::OsHandle handle,
                                        const std::string& name, const WorkbookRows& rows) {
  std::uint64_t size = 0;
  if (const runtime::Status status = platform.Size(handle, size); status != 0) {
    return Failure{status, "reading " + name};
  }
  if (size > UINT32_MAX) {
    return Failure{ErrorCode::BadData, name +
                                           ": a workbook larger than 4 GiB, which no export "
                                           "makes"};
  }
  const workbook::ReadAt read = [&](std::uint64_t offset, std::span<std::uint8_t> buffer,
                                    std::size_t& got) -> std::uint8_t {
    got = 0;
    if (const runtime::Status status = platform.Seek(handle, static_cast<std::uint32_t>(offset));
        status != 0) {
      return status;
    }
    return runtime::ReadFully(platform, handle,
                              buffer.first(static_cast<std::size_t>(
                                  std::min<std::uint64_t>(buffer.size(), size - offset))),
                              got);
  };
  bool headerRead = false;
  std::optional<Failure> stopped;
  std::vector<WorkbookField> fields;
  std::size_t sheetIndex = 0;
  std::optional<std::string> sheetReference;  // of the sheet of the last row, made once
  const auto visit = [&](const workbook::Row& row) -> std::optional<workbook::Problem> {
    if (headerRead && row.number == 1) {
      return std::nullopt;  // the header row again, at the top of a further sheet
    }
    if (!headerRead) {
      headerRead = true;
      std::vector<std::string> names;
      for (const Cell& cell : row.cells) {
        names.emplace_back(cell.kind == CellKind::Text ? cell.text : std::string_view());
      }
      stopped = rows.header(row.sheet, names);
      return stopped ? std::optional<workbook::Problem>(workbook::Problem{}) : std::nullopt;
    }
    fields.clear();
    for (const Cell& cell : row.cells) {
      fields.push_back({cell.text, Refused(cell), cell.kind == CellKind::Number});
    }
    if (!sheetReference || sheetIndex != row.sheetIndex) {
      sheetIndex = row.sheetIndex;
      sheetReference = workbook::SheetReference(row.sheet);
    }
    const std::uint64_t number = row.number;
    stopped = rows.row(WorkbookRow{number, fields, [&](std::size_t column) {
                                     std::string cell = *sheetReference;
                                     workbook::AppendCellName(cell, column, number);
                                     return cell;
                                   }});
    return stopped ? std::optional<workbook::Problem>(workbook::Problem{}) : std::nullopt;
  };
  // The sheet the export names, read wherever it stands; without one, the first, in a
  // second reading (the sheets of an .ods are met one by one, as its one entry is read).
  for (const bool first : {false, true}) {
    Sheets sheets(first);
    const auto want = [&](std::size_t index, std::string_view sheet) {
      return sheets.Want(index, sheet);
    };
    if (const auto problem = workbook::ReadWorkbook(read, size, want, visit, platform.Workers())) {
      if (stopped) {
        return stopped;
      }
      if (problem->readStatus != 0) {
        return Failure{problem->readStatus, "reading " + name};
      }
      return Failure{ErrorCode::BadData, name + " cannot be imported: " + problem->what};
    }
    if (sheets.Started() && !headerRead) {
      return Failure{ErrorCode::BadData, name + ", sheet '" + market::Printable(sheets.Name()) +
                                             "': it is empty, with no header row"};
    }
    if (sheets.Started()) {
      return std::nullopt;
    }
  }
  return Failure{ErrorCode::BadData, name + ": it holds no sheet"};
}

}  // namespace edit
