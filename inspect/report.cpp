// The rows as an aligned table or as CSV, and the summary. Each row is written straight
// into the output: a table's blanks first, then each cell into its place (through a buffer
// on the stack only for an exact expansion, whose length is not known before it is written).
// Nothing is allocated per row.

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
#include "runtime/failure.h"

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

char* WriteNumber(std::uint64_t value, char* out) noexcept {
  return std::to_chars(out, out + 20, value).ptr;
}

// A qualifier: its sign, then its magnitude as an unsigned number, which converts faster.
char* WriteNumber(std::int16_t value, char* out) noexcept {
  if (value < 0) {
    *out++ = '-';
  }
  const auto magnitude = static_cast<unsigned>(value < 0 ? -value : value);
  return std::to_chars(out, out + 5, magnitude).ptr;
}

// A few characters: a loop, not a call to copy memory.
char* Put(std::string_view text, char* out) noexcept {
  for (const char c : text) {
    *out++ = c;
  }
  return out;
}

// "00" to "99": two digits a look-up.
constexpr std::array<std::array<char, 2>, 100> DigitPairs = [] {
  std::array<std::array<char, 2>, 100> pairs{};
  for (std::size_t n = 0; n < pairs.size(); ++n) {
    pairs[n] = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
  }
  return pairs;
}();

// A number right-aligned at end, its digits written from the last on: no length is needed
// first. Returns where it begins.
char* WriteEndingAt(std::uint64_t magnitude, bool negative, char* end) noexcept {
  while (magnitude >= 100) {
    end -= 2;
    std::copy_n(DigitPairs[magnitude % 100].data(), 2, end);
    magnitude /= 100;
  }
  if (magnitude >= 10) {
    end -= 2;
    std::copy_n(DigitPairs[magnitude].data(), 2, end);
  } else {
    *--end = static_cast<char>('0' + magnitude);
  }
  if (negative) {
    *--end = '-';
  }
  return end;
}

char* WriteEndingAt(std::int16_t value, char* end) noexcept {
  return WriteEndingAt(static_cast<std::uint64_t>(value < 0 ? -value : value), value < 0, end);
}

// The number of digits of a magnitude, without writing them.
std::size_t DigitCount(std::uint64_t value) noexcept {
  std::size_t digits = 1;
  for (std::uint64_t power = 10; digits < 20 && value >= power; power *= 10) {
    ++digits;
  }
  return digits;
}

std::size_t AmountLength(Real6 value, Style style) noexcept {
  if (!style.exact) {
    return runtime::ShortestDecimalLength(value);
  }
  char text[runtime::ExactDecimalMaxLength];
  return static_cast<std::size_t>(runtime::WriteExactDecimal(value, text) - text);
}

// Blanks are written in blocks of a fixed size, which take a few stores instead of a call,
// and may go past what is written by up to RowSlack characters.
constexpr std::size_t BlankBlock = RowSlack;

char* PutBlanks(std::size_t count, char* out) noexcept {
  if (count <= BlankBlock / 2) {  // the padded columns of most tables
    std::memset(out, ' ', BlankBlock / 2);
  } else if (count <= BlankBlock) {
    std::memset(out, ' ', BlankBlock);
  } else {
    std::memset(out, ' ', count);
  }
  return out + count;
}

std::string Meaning(Status status) { return std::string(runtime::Meaning(status)); }

std::string Describe(const FileFacts& facts, std::uint16_t recordSize) {
  const std::string name = market::Printable(facts.name);
  if (facts.status != 0) {
    // A path that fails (a folder missing, or the path too long) fails every program alike.
    const bool path = facts.status == runtime::ErrorCode::PathNotFound;
    return name + (path ? ": cannot be reached by its path (" : ": cannot be read (") +
           std::to_string(facts.status) + " " + Meaning(facts.status) + ")";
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

// An amount at the end of its column: its shortest decimal straight into place, an exact
// expansion through a buffer on the stack.
void WriteRightAligned(Real6 amount, Style style, std::size_t width, char* column) noexcept {
  if (!style.exact) {
    runtime::WriteShortestDecimalAligned(amount, width, column);
    return;
  }
  char text[runtime::ExactDecimalMaxLength];
  const auto length = static_cast<std::size_t>(WriteAmount(amount, style, text) - text);
  // A character at a time: a wider read of what was just written waits for the writes.
  Put({text, length}, column + (width > length ? width - length : 0));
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
  // Both qualifiers' columns are as wide as the widest 16-bit number, which is as wide as
  // "second"; "yes" is narrower than "bonus".
  constexpr std::size_t Qualifier = std::string_view("-32768").size();
  static_assert(Header[4].size() == Qualifier && Header[5].size() >= 3);
  widths.columns[3] = Qualifier;
  widths.Place();
  return widths;
}

void TableWidths::Place() noexcept {
  for (std::size_t i = 1; i < starts.size(); ++i) {
    starts[i] = starts[i - 1] + columns[i - 1] + 2;  // two blanks between columns
  }
}

void TableWidths::Fit(std::span<const std::uint8_t> records, Style style) noexcept {
  constexpr std::size_t Size = market::MarketRecord::Size;
  for (std::size_t at = 0; at + Size <= records.size(); at += Size) {
    const Real6 amount = market::MarketRecord::AmountIn(
        std::span<const std::uint8_t, Size>(records.data() + at, Size));
    // Only an amount that could be wider than the widest so far is measured.
    if (style.exact || runtime::ShortestDecimalLengthBound(amount) > columns[1]) {
      columns[1] = std::max(columns[1], AmountLength(amount, style));
    }
  }
  Place();
}

char* WriteTableHeader(const TableWidths& widths, std::string_view lineEnd, char* out) noexcept {
  for (std::size_t i = 0; i < Header.size(); ++i) {
    if (i > 0) {
      out = Put("  ", out);
    }
    const std::size_t pad = widths.columns[i] - Header[i].size();
    out =
        RightAligned[i] ? Put(Header[i], PutBlanks(pad, out)) : PutBlanks(pad, Put(Header[i], out));
  }
  return Put(lineEnd, out);
}

char* WriteTableRow(const RecordRow& row, const Inspection& inspection, Style style,
                    const TableWidths& widths, std::string_view lineEnd, char* out) noexcept {
  // The padded columns lie at fixed places: their blanks first, then each cell in its
  // place, numbers ending where their column ends.
  const auto column = [&](std::size_t i) { return out + widths.starts[i]; };
  PutBlanks(widths.starts[6], out);
  const auto columnEnd = [&](std::size_t i) { return column(i) + widths.columns[i]; };
  WriteEndingAt(row.index, false, columnEnd(0));
  if (row.amount) {
    WriteRightAligned(*row.amount, style, widths.columns[1], column(1));
    runtime::WriteHexBytes(*row.amount, column(2));
  }
  if (row.hasCompanion) {
    WriteEndingAt(row.firstQualifier, columnEnd(3));
    WriteEndingAt(row.secondQualifier, columnEnd(4));
    Put(row.bonus ? "yes" : "no", column(5));
  }
  // The last column is not padded, and never blank: no line ends in blanks.
  return Put(lineEnd, WriteOutcome(row, inspection, style, column(6)));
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
    out = Put(",", WriteNumber(std::uint64_t{inspection.status}, out));
    out = WriteCsvField(runtime::Meaning(inspection.status), out);
  } else {
    *out++ = ',';
  }
  return Put(market::CsvLineEnd, out);
}

namespace {

// Whether market-edit --undo-pass could undo the last pass, and how many amounts it would
// put back; each of them when asked.
std::string DescribeLastPass(const market::PassUndo& last, bool listUndo,
                             std::string_view lineEnd) {
  if (!last.present) {
    return {};
  }
  if (!last.possible) {
    return "The last pass cannot be undone: " + market::Printable(last.why) + "." +
           std::string(lineEnd);
  }
  std::string entries;
  std::uint64_t changed = 0;
  for (const market::UndoEntry& entry : last.entries) {
    if (entry.old != entry.written) {
      ++changed;
      entries += std::string(lineEnd) + "  record " + std::to_string(entry.record) + ": " +
                 runtime::ShortestDecimal(Real6(entry.written)) + " -> " +
                 runtime::ShortestDecimal(Real6(entry.old));
    }
  }
  if (changed == 0) {
    return "market-edit --undo-pass could undo the last pass, which changed no amount." +
           std::string(lineEnd);
  }
  if (listUndo) {
    return "market-edit --undo-pass would put back what the last pass wrote over:" + entries +
           std::string(lineEnd);
  }
  return "market-edit --undo-pass would put back " +
         runtime::Counted(changed, "amount", "amounts") +
         " that the last pass wrote over (market-inspect --list-undo lists them)." +
         std::string(lineEnd);
}

}  // namespace

std::string FormatSummary(const Inspection& inspection, std::string_view lineEnd, bool listUndo) {
  std::string text = Describe(inspection.market, market::MarketRecord::Size) + std::string(lineEnd);
  if (inspection.market.status == 0) {
    text += Describe(inspection.zoData, market::ZoDataRecord::Size) + std::string(lineEnd);
  }
  text += DescribeLastPass(inspection.lastPass, listUndo, lineEnd);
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
