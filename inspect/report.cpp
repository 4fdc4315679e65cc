// The rows as an aligned table or as CSV, and the summary. Each row is written straight
// into the output (a table's padded cells through buffers on the stack, to learn their
// lengths first); nothing is allocated per row.

#include <algorithm>
#include <charconv>
#include <cstring>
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

char* WriteAmount(Real6 value, Style style, char* out) noexcept {
  return style.exact ? runtime::WriteExactDecimal(value, out)
                     : runtime::WriteShortestDecimal(value, out);
}

template <typename Integer>
char* WriteNumber(Integer value, char* out) noexcept {
  return std::to_chars(out, out + 24, value).ptr;
}

// A few characters: a loop, not a call to copy memory.
char* Put(std::string_view text, char* out) noexcept {
  for (const char c : text) {
    *out++ = c;
  }
  return out;
}

// The number of digits of a magnitude, without writing them.
std::size_t DigitCount(std::uint64_t value) noexcept {
  std::size_t digits = 1;
  for (std::uint64_t power = 10; digits < 20 && value >= power; power *= 10) {
    ++digits;
  }
  return digits;
}

std::size_t NumberLength(std::int64_t value) noexcept {
  const bool negative = value < 0;
  const std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return DigitCount(magnitude) + (negative ? 1 : 0);
}

std::size_t AmountLength(Real6 value, Style style) noexcept {
  if (!style.exact) {
    return runtime::ShortestDecimalLength(value);
  }
  char text[runtime::ExactDecimalMaxLength];
  return static_cast<std::size_t>(runtime::WriteExactDecimal(value, text) - text);
}

// Blanks and cells are written in blocks of a fixed size, which take a few stores instead
// of a call each, and may go past what is written by up to a block: the output leaves room.
constexpr std::size_t Block = 32;

char* PutBlanks(std::size_t count, char* out) noexcept {
  if (count <= Block) {
    std::memset(out, ' ', Block);
  } else {
    std::memset(out, ' ', count);
  }
  return out + count;
}

// A cell whose text lies in a buffer of at least a block.
char* PutCell(std::string_view cell, char* out) noexcept {
  if (cell.size() <= Block) {
    std::memcpy(out, cell.data(), Block);
  } else {
    std::memcpy(out, cell.data(), cell.size());
  }
  return out + cell.size();
}

// The padded cells of a row (all but the last), written into buffers on the stack. Left
// without initial values: WriteCells sets every one.
struct PaddedCells {
  static constexpr std::size_t Count = 6;  // record, amount, bytes, first, second, bonus
  // Each at least a block long, for PutCell.
  char record[Block];
  char amount[std::max(Block, runtime::ExactDecimalMaxLength)];
  char bytes[Block];
  char first[Block];
  char second[Block];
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
  set(0, cells.record, WriteNumber(row.index, cells.record));
  if (row.amount) {
    set(1, cells.amount, WriteAmount(*row.amount, style, cells.amount));
    set(2, cells.bytes, runtime::WriteHexBytes(*row.amount, cells.bytes));
  } else {
    set(1, cells.amount, cells.amount);
    set(2, cells.bytes, cells.bytes);
  }
  if (row.hasCompanion) {
    set(3, cells.first, WriteNumber(row.firstQualifier, cells.first));
    set(4, cells.second, WriteNumber(row.secondQualifier, cells.second));
    static constexpr char Yes[Block] = "yes";
    static constexpr char No[Block] = "no";
    set(5, row.bonus ? Yes : No, row.bonus ? Yes + 3 : No + 2);
  } else {
    set(3, cells.first, cells.first);
    set(4, cells.second, cells.second);
    set(5, cells.first, cells.first);
  }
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
    out = PutBlanks(pad, out);
  }
  out = PutCell(cell, out);
  if (!right) {
    out = PutBlanks(pad, out);
  }
  return out;
}

// What the pass does to the record: the amount it writes, or in words.
char* WriteOutcome(const RecordRow& row, const Inspection& inspection, Style style,
                   char* out) noexcept {
  switch (row.next) {
    case Next::Written:
      return WriteAmount(row.newAmount, style, out);
    case Next::Stops: {
      const Status status = inspection.status;
      out = Put("stops: ", out);
      *out++ = static_cast<char>('0' + status / 100);
      *out++ = static_cast<char>('0' + status / 10 % 10);
      *out++ = static_cast<char>('0' + status % 10);
      *out++ = ' ';
      return Put(runtime::Meaning(status), out);
    }
    case Next::NotReached:
      return Put("not reached", out);
    case Next::BeyondPass:
      return Put("unchanged", out);
  }
  return out;
}

}  // namespace

TableWidths KnownWidths(const Inspection& inspection) noexcept {
  TableWidths widths;
  for (std::size_t i = 0; i < Header.size(); ++i) {
    widths.columns[i] = Header[i].size();
  }
  // The rows' indices count up from 0, and every row with an amount shows six bytes.
  const std::uint64_t rows = inspection.listed + (inspection.stopRowAfter ? 1 : 0);
  if (rows > 0) {
    widths.columns[0] = std::max(widths.columns[0], DigitCount(rows - 1));
  }
  if (inspection.listed > 0) {
    widths.columns[2] = runtime::HexBytesLength;
  }
  // No 16-bit number is wider than "second", and "yes" is narrower than "bonus".
  static_assert(Header[4].size() == std::string_view("-32768").size() && Header[5].size() >= 3);
  return widths;
}

// The amount is the one cell whose length may need its text.
void TableWidths::Fit(const RecordRow& row, Style style) noexcept {
  if (row.amount) {
    columns[1] = std::max(columns[1], AmountLength(*row.amount, style));
  }
  if (row.hasCompanion) {
    columns[3] = std::max(columns[3], NumberLength(row.firstQualifier));
  }
}

char* WriteTableHeader(const TableWidths& widths, std::string_view lineEnd, char* out) noexcept {
  for (std::size_t i = 0; i < Header.size(); ++i) {
    if (i > 0) {
      out = Put("  ", out);
    }
    const std::size_t pad = widths.columns[i] - Header[i].size();
    out = RightAligned[i] ? Put(Header[i], PutBlanks(pad, out)) : PutBlanks(pad, Put(Header[i], out));
  }
  return Put(lineEnd, out);
}

char* WriteTableRow(const RecordRow& row, const Inspection& inspection, Style style,
                    const TableWidths& widths, std::string_view lineEnd, char* out) noexcept {
  PaddedCells cells;
  WriteCells(row, style, cells);
  for (std::size_t i = 0; i < PaddedCells::Count; ++i) {
    out = WritePadded(cells[i], widths.columns[i], RightAligned[i], out);
    out = Put("  ", out);
  }
  // The last column is not padded, and never blank: no line ends in blanks.
  return Put(lineEnd, WriteOutcome(row, inspection, style, out));
}

char* WriteCsvField(std::string_view text, char* out) noexcept {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return Put(text, out);
  }
  *out++ = '"';
  for (const char c : text) {
    if (c == '"') {
      *out++ = '"';
    }
    *out++ = c;
  }
  *out++ = '"';
  return out;
}

void AppendCsvHeader(std::string& out) { market::AppendCsvHeader(out); }

char* WriteCsvRow(const RecordRow& row, const Inspection& inspection, Style style,
                  char* out) noexcept {
  // In the order of market::CsvColumn: only the meaning can hold a character to quote.
  out = Put(",", WriteNumber(row.index, out));
  if (row.amount) {
    out = Put(",", WriteAmount(*row.amount, style, out));
    out = runtime::WriteHexBytes(*row.amount, out);
  } else {
    *out++ = ',';
  }
  *out++ = ',';
  if (row.hasCompanion) {
    out = Put(",", WriteNumber(row.firstQualifier, out));
    out = Put(row.bonus ? ",yes," : ",no,", WriteNumber(row.secondQualifier, out));
  } else {
    out = Put(",,,", out);
  }
  if (row.next == Next::Written) {
    out = WriteAmount(row.newAmount, style, out);
  }
  *out++ = ',';
  if (row.next == Next::Stops) {
    out = Put(",", WriteNumber(inspection.status, out));
    out = WriteCsvField(runtime::Meaning(inspection.status), out);
  } else {
    *out++ = ',';
  }
  return Put(market::CsvLineEnd, out);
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
