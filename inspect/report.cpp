// The rows as an aligned table or as CSV, and the summary. Cells are written into
// buffers on the stack and from there into the output; nothing is allocated per row.

#include <algorithm>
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

void AppendHexBytes(Real6 value, std::string& out) {
  char text[runtime::HexBytesLength];
  out.append(text, runtime::WriteHexBytes(value, text));
}

char* WriteAmount(Real6 value, Style style, char* out) noexcept {
  return style.exact ? runtime::WriteExactDecimal(value, out)
                     : runtime::WriteShortestDecimal(value, out);
}

template <typename Integer>
std::size_t NumberLength(Integer value) noexcept {
  char digits[24];
  return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr -
                                  digits);
}

// The padded cells of a row (all but the last), written into buffers on the stack. Left
// without initial values: WriteCells sets every one.
struct PaddedCells {
  static constexpr std::size_t Count = 6;  // record, amount, bytes, first, second, bonus
  char record[24];
  char amount[runtime::ExactDecimalMaxLength];
  char bytes[runtime::HexBytesLength];
  char first[8];
  char second[8];
  std::array<const char*, Count> text;
  std::array<std::size_t, Count> size;

  [[nodiscard]] std::string_view operator[](std::size_t i) const noexcept {
    return {text[i], size[i]};
  }
};

void WriteCells(const RecordRow& row, Style style, PaddedCells& cells) noexcept {
  const auto set = [&](std::size_t i, const char* begin, const char* end) {
    cells.text[i] = begin;
    cells.size[i] = static_cast<std::size_t>(end - begin);
  };
  const auto number = [&](std::size_t i, auto value, char* buffer, std::size_t size) {
    set(i, buffer, std::to_chars(buffer, buffer + size, value).ptr);
  };
  number(0, row.index, cells.record, sizeof cells.record);
  if (row.amount) {
    set(1, cells.amount, WriteAmount(*row.amount, style, cells.amount));
    set(2, cells.bytes, runtime::WriteHexBytes(*row.amount, cells.bytes));
  } else {
    set(1, cells.amount, cells.amount);
    set(2, cells.bytes, cells.bytes);
  }
  if (row.hasCompanion) {
    number(3, row.firstQualifier, cells.first, sizeof cells.first);
    number(4, row.secondQualifier, cells.second, sizeof cells.second);
    const std::string_view bonus = row.bonus ? "yes" : "no";
    set(5, bonus.data(), bonus.data() + bonus.size());
  } else {
    set(3, cells.first, cells.first);
    set(4, cells.second, cells.second);
    set(5, cells.first, cells.first);
  }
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

char* WritePadded(std::string_view cell, std::size_t width, bool right, char* out) noexcept {
  const std::size_t pad = width > cell.size() ? width - cell.size() : 0;
  if (right) {
    out = std::fill_n(out, pad, ' ');
  }
  for (const char c : cell) {  // a few characters: a loop, not a call to copy memory
    *out++ = c;
  }
  if (!right) {
    out = std::fill_n(out, pad, ' ');
  }
  return out;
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

// The last column is not padded, and no line ends in blanks.
void EndLine(std::size_t start, std::string_view lineEnd, std::string& out) {
  std::size_t end = out.size();
  while (end > start && out[end - 1] == ' ') {
    --end;
  }
  out.resize(end);
  out += lineEnd;
}

// What the pass does to the record: the amount it writes, or in words.
void AppendOutcome(const RecordRow& row, const Inspection& inspection, Style style,
                   std::string& out) {
  switch (row.next) {
    case Next::Written: {
      char text[runtime::ExactDecimalMaxLength];
      out.append(text, WriteAmount(row.newAmount, style, text));
      break;
    }
    case Next::Stops:
      out += "stops: ";
      out += StatusDigits(inspection.status);
      out += ' ';
      out += runtime::Meaning(inspection.status);
      break;
    case Next::NotReached:
      out += "not reached";
      break;
    case Next::BeyondPass:
      out += "unchanged";
      break;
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
  EndLine(start, lineEnd, out);
}

}  // namespace

TableWidths HeaderWidths() noexcept {
  TableWidths widths;
  for (std::size_t i = 0; i < Header.size(); ++i) {
    widths.columns[i] = Header[i].size();
  }
  return widths;
}

// Only the lengths: the amount is the one cell whose length needs its text.
void TableWidths::Fit(const RecordRow& row, Style style) noexcept {
  const auto fit = [&](std::size_t column, std::size_t length) {
    columns[column] = std::max(columns[column], length);
  };
  fit(0, NumberLength(row.index));
  if (row.amount) {
    char text[runtime::ExactDecimalMaxLength];
    fit(1, static_cast<std::size_t>(WriteAmount(*row.amount, style, text) - text));
    fit(2, runtime::HexBytesLength);
  }
  if (row.hasCompanion) {
    fit(3, NumberLength(row.firstQualifier));
    fit(4, NumberLength(row.secondQualifier));
    fit(5, row.bonus ? 3 : 2);
  }
}

void AppendTableHeader(const TableWidths& widths, std::string_view lineEnd, std::string& out) {
  AppendLine(Header, widths, lineEnd, out);
}

void AppendTableRow(const RecordRow& row, const Inspection& inspection, Style style,
                    const TableWidths& widths, std::string_view lineEnd, std::string& out) {
  PaddedCells cells;
  WriteCells(row, style, cells);
  // The padded columns are written in place, into room made for them at once.
  std::size_t length = 0;
  for (std::size_t i = 0; i < PaddedCells::Count; ++i) {
    length += std::max(widths.columns[i], cells.size[i]) + 2;
  }
  const std::size_t start = out.size();
  out.resize(start + length);
  char* end = out.data() + start;
  for (std::size_t i = 0; i < PaddedCells::Count; ++i) {
    end = WritePadded(cells[i], widths.columns[i], RightAligned[i], end);
    end = std::fill_n(end, 2, ' ');
  }
  // The last column is padded with blanks only, which the end of the line removes.
  AppendOutcome(row, inspection, style, out);
  EndLine(start, lineEnd, out);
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

namespace {

// Whether market-edit --undo-pass could undo the last pass, and what it would write.
std::string DescribeLastPass(const market::PassUndo& last, std::string_view lineEnd) {
  if (!last.present) {
    return {};
  }
  if (!last.possible) {
    return "The last pass cannot be undone: " + market::Printable(last.why) + "." +
           std::string(lineEnd);
  }
  std::string text = "market-edit --undo-pass would put back what the last pass wrote over:";
  for (const market::UndoEntry& entry : last.entries) {
    if (entry.old != entry.written) {
      text += std::string(lineEnd) + "  record " + std::to_string(entry.record) + ": " +
              runtime::ShortestDecimal(Real6(entry.written)) + " -> " +
              runtime::ShortestDecimal(Real6(entry.old));
    }
  }
  return text + std::string(lineEnd);
}

}  // namespace

std::string FormatSummary(const Inspection& inspection, std::string_view lineEnd) {
  std::string text = Describe(inspection.market, market::MarketRecord::Size) + std::string(lineEnd);
  if (inspection.market.status == 0) {
    text += Describe(inspection.zoData, market::ZoDataRecord::Size) + std::string(lineEnd);
  }
  text += DescribeLastPass(inspection.lastPass, lineEnd);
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
