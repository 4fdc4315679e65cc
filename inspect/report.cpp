// The rows as an aligned table or as CSV, and the summary. Cells are written into
// strings that every row reuses.

#include <charconv>
#include <string>

#include "inspect/inspect.h"
#include "market/csv_columns.h"
#include "market/file_names.h"
#include "market/records.h"
#include "number/real6_text.h"
#include "runtime/error_line.h"

namespace inspect {
namespace {

constexpr std::array<std::string_view, 7> Header = {"record", "amount", "bytes",      "first",
                                                    "second", "bonus",  "next amount"};
// Numbers to the right, words and bytes to the left.
constexpr std::array<bool, 7> RightAligned = {true, true, false, true, true, false, false};

template <typename Integer>
void SetNumber(std::string& cell, Integer value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  cell.assign(digits, end);
}

void AppendHexBytes(Real6 value, std::string& out) {
  char text[runtime::HexBytesLength];
  out.append(text, runtime::WriteHexBytes(value, text));
}

void SetAmount(std::string& cell, Real6 value, Style style) {
  char text[runtime::ExactDecimalMaxLength];
  char* end = style.exact ? runtime::WriteExactDecimal(value, text)
                          : runtime::WriteShortestDecimal(value, text);
  cell.assign(text, end);
}

std::string StatusDigits(Status status) {
  char digits[4] = {static_cast<char>('0' + status / 100),
                    static_cast<char>('0' + status / 10 % 10), static_cast<char>('0' + status % 10),
                    0};
  return digits;
}

std::string Meaning(Status status) { return std::string(runtime::Meaning(status)); }

std::string Describe(const FileFacts& facts, std::uint16_t recordSize) {
  const std::string name = market::Printable(facts.name);
  if (facts.status != 0) {
    return name + ": cannot be read (" + std::to_string(facts.status) + " " +
           Meaning(facts.status) + ")";
  }
  std::string text = name + ": " + std::to_string(facts.size) + " bytes, " +
                     std::to_string(facts.records) + " records of " + std::to_string(recordSize) +
                     " bytes";
  if (facts.partialRecord) {
    text += " and a partial record of " + std::to_string(facts.size % recordSize) + " bytes";
  }
  if (facts.passStatus != 0) {
    text += "; the pass cannot open it (" + std::to_string(facts.passStatus) + " " +
            Meaning(facts.passStatus) + ")";
  }
  return text;
}

void AppendPadded(std::string_view cell, std::size_t width, bool right, std::string& out) {
  const std::size_t pad = width > cell.size() ? width - cell.size() : 0;
  if (right) {
    out.append(pad, ' ');
  }
  out += cell;
  if (!right) {
    out.append(pad, ' ');
  }
}

void AppendLine(const std::array<std::string_view, 7>& cells, const TableWidths& widths,
                std::string_view lineEnd, std::string& out) {
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) {
      out += "  ";
    }
    AppendPadded(cells[i], widths.columns[i], RightAligned[i], out);
  }
  // The last column is not padded, and no line ends in blanks.
  std::size_t end = out.size();
  while (end > start && out[end - 1] == ' ') {
    --end;
  }
  out.resize(end);
  out += lineEnd;
}

}  // namespace

void FillCells(const RecordRow& row, const Inspection& inspection, Style style, RowCells& cells) {
  SetNumber(cells.record, row.index);
  cells.amount.clear();
  cells.bytes.clear();
  if (row.amount) {
    SetAmount(cells.amount, *row.amount, style);
    AppendHexBytes(*row.amount, cells.bytes);
  }
  cells.first.clear();
  cells.second.clear();
  cells.bonus.clear();
  if (row.hasCompanion) {
    SetNumber(cells.first, row.firstQualifier);
    SetNumber(cells.second, row.secondQualifier);
    cells.bonus = row.bonus ? "yes" : "no";
  }
  switch (row.next) {
    case Next::Written:
      SetAmount(cells.outcome, row.newAmount, style);
      break;
    case Next::Stops:
      cells.outcome = "stops: ";
      cells.outcome += StatusDigits(inspection.status);
      cells.outcome += ' ';
      cells.outcome += runtime::Meaning(inspection.status);
      break;
    case Next::NotReached:
      cells.outcome = "not reached";
      break;
    case Next::BeyondPass:
      cells.outcome = "unchanged";
      break;
  }
}

TableWidths HeaderWidths() noexcept {
  TableWidths widths;
  for (std::size_t i = 0; i < Header.size(); ++i) {
    widths.columns[i] = Header[i].size();
  }
  return widths;
}

void TableWidths::Fit(const RowCells& cells) noexcept {
  const std::size_t sizes[] = {cells.record.size(), cells.amount.size(), cells.bytes.size(),
                               cells.first.size(),  cells.second.size(), cells.bonus.size()};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    columns[i] = std::max(columns[i], sizes[i]);
  }
}

void AppendTableHeader(const TableWidths& widths, std::string_view lineEnd, std::string& out) {
  AppendLine(Header, widths, lineEnd, out);
}

void AppendTableRow(const RowCells& cells, const TableWidths& widths, std::string_view lineEnd,
                    std::string& out) {
  AppendLine({cells.record, cells.amount, cells.bytes, cells.first, cells.second, cells.bonus,
              cells.outcome},
             widths, lineEnd, out);
}

void AppendCsvField(std::string_view text, std::string& out) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') {
      out += '"';
    }
    out += c;
  }
  out += '"';
}

void AppendCsvHeader(std::string& out) { market::AppendCsvHeader(out); }

void AppendCsvRow(const RecordRow& row, const Inspection& inspection, Style style,
                  std::string& out) {
  // Written straight into the output, in the order of market::CsvColumn: only the meaning
  // can hold a character to quote.
  char text[runtime::ExactDecimalMaxLength];
  const auto append = [&](char* end) { out.append(text, end); };
  append(std::to_chars(text, text + sizeof text, row.index).ptr);
  out += ',';
  if (row.amount) {
    append(style.exact ? runtime::WriteExactDecimal(*row.amount, text)
                       : runtime::WriteShortestDecimal(*row.amount, text));
    out += ',';
    AppendHexBytes(*row.amount, out);
  } else {
    out += ',';
  }
  out += ',';
  if (row.hasCompanion) {
    append(std::to_chars(text, text + sizeof text, row.firstQualifier).ptr);
    out += ',';
    append(std::to_chars(text, text + sizeof text, row.secondQualifier).ptr);
    out += row.bonus ? ",yes," : ",no,";
  } else {
    out += ",,,";
  }
  if (row.next == Next::Written) {
    append(style.exact ? runtime::WriteExactDecimal(row.newAmount, text)
                       : runtime::WriteShortestDecimal(row.newAmount, text));
  }
  out += ',';
  if (row.next == Next::Stops) {
    append(std::to_chars(text, text + sizeof text, inspection.status).ptr);
    out += ',';
    AppendCsvField(runtime::Meaning(inspection.status), out);
  } else {
    out += ',';
  }
  out += market::CsvLineEnd;
}

std::string FormatSummary(const Inspection& inspection, std::string_view lineEnd) {
  std::string text = Describe(inspection.market, market::MarketRecord::Size) + std::string(lineEnd);
  if (inspection.market.status == 0) {
    text += Describe(inspection.zoData, market::ZoDataRecord::Size) + std::string(lineEnd);
  }
  if (inspection.editCutOff) {
    text += "Warning: an edit of amounts was cut off; " +
            market::Printable(inspection.market.name) +
            ".undo holds the old ones. Run market-edit to put them back before a pass." +
            std::string(lineEnd);
  }
  text += "The pass would update " + std::to_string(inspection.updated) + " records";
  if (inspection.status == 0) {
    return text + " and end with status 0." + std::string(lineEnd);
  }
  const runtime::ErrorLine line =
      runtime::FormatErrorLine(runtime::RunError(inspection.status, inspection.where));
  const std::string_view shown(line.data(), line.size() - 2);  // without its CR LF
  return text + " and end with status " + std::to_string(inspection.status) + ", \"" +
         std::string(shown) + "\": " + Meaning(inspection.status) + "." + std::string(lineEnd);
}

}  // namespace inspect
