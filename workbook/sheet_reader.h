#pragma once

// Workbooks read as a stream: an .xlsx or .ods file is a zip of XML files, read entry by
// entry through libzip and parsed by expat as it arrives, so that memory does not grow
// with the sheets. Only the tables that the file format makes a reader hold (the shared
// strings of an .xlsx) are kept, and those within a bound. Whatever a spreadsheet never
// writes and that could make a reader spend without bound is refused, with what was
// found: a zip that expands far beyond its size, a document type declaration (and with it
// any entity), thousands of entries, two entries of one name, encryption, XML that runs on
// without a tag's end or nests its elements beyond any spreadsheet's depth.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace workbook {

// The columns of a row that are read; cells to their right are passed over.
inline constexpr std::size_t MaxColumns = 64;
// The longest text of a cell kept; a longer one is read as too long.
inline constexpr std::size_t MaxCellBytes = 4096;
// The limits of what is read (see the top of the file).
inline constexpr std::size_t MaxEntries = 1000;
inline constexpr std::uint64_t MaxEntryBytes = std::uint64_t{4} << 30;  // unpacked
inline constexpr std::uint64_t MaxExpansion = 200;         // unpacked size per packed byte
inline constexpr std::uint64_t SmallEntryBytes = 1 << 20;  // not held to MaxExpansion
inline constexpr std::uint64_t MaxSharedStringBytes = std::uint64_t{48} << 20;
inline constexpr std::uint64_t MaxTokenBytes = 1 << 20;  // XML between two events
// Elements within elements: a sheet's text is some ten deep; a file far deeper only makes
// the parser hold its open tags.
inline constexpr std::uint64_t MaxDepth = 256;
// The rows with data that an .ods may make by repeating a row, over all its sheets: no
// export repeats one (each repeat names the same record), and each repeat is read.
inline constexpr std::uint64_t MaxRepeatedRows = 1 << 20;

enum class CellKind {
  Empty,
  Number,   // text: the value as the file writes it, a decimal
  Text,     // text: the text
  Boolean,  // a truth value
  Date,     // a date or a time, or a number shown as one
  Error,    // text: the error value, such as #VALUE!
  FormulaWithoutResult,
};

// A cell as read; its text is the reader's, valid until the visit of its row returns.
struct Cell {
  CellKind kind = CellKind::Empty;
  std::string_view text;
  bool tooLong = false;  // its text was longer than MaxCellBytes, and is not kept
};

struct Row {
  std::string_view sheet;
  std::size_t sheetIndex = 0;   // from 0, in the workbook's order
  std::uint64_t number = 0;     // from 1, as the spreadsheet numbers it
  std::span<const Cell> cells;  // from column A; empty cells at the end left out
};

// "B22" for the second column of row 22; "Sheet1!B22" with the sheet's name, quoted when
// it holds more than letters, digits and underscores ("'records 0-1048574'!B22").
[[nodiscard]] std::string CellName(std::size_t column, std::uint64_t row);
[[nodiscard]] std::string CellName(std::string_view sheet, std::size_t column, std::uint64_t row);
// The sheet's part of a cell's name, "Sheet1!", and the cell's own appended to it: for a
// name made for each row, the first made once.
[[nodiscard]] std::string SheetReference(std::string_view sheet);
void AppendCellName(std::string& to, std::size_t column, std::uint64_t row);

// The bytes of the workbook: a read of up to buffer.size() bytes at offset; got is 0 past
// the end. A nonzero result is the status of a failed read. A large entry is unpacked on
// a thread of its own, so that reads may come from that thread while a row is visited on
// the caller's, never two reads at once.
using ReadAt = std::function<std::uint8_t(std::uint64_t offset, std::span<std::uint8_t> buffer,
                                          std::size_t& got)>;

// Why the workbook could not be read: a status of a failed read, or 0 with what was found
// in the file (bad data).
struct Problem {
  std::uint8_t readStatus = 0;
  std::string what;
};

// Whether the rows of a sheet are wanted: asked before its first row.
using WantSheet = std::function<bool(std::size_t index, std::string_view name)>;
// Each row of the sheets wanted, in order; a result stops the reading with it.
using VisitRow = std::function<std::optional<Problem>(const Row&)>;

// Reads the rows of the workbook of the given size. A row with no cell is not visited.
// Rows are visited in order on the caller's thread; given workers (threads beside the
// caller's), a large entry is unpacked and a large sheet's rows parsed ahead on them.
[[nodiscard]] std::optional<Problem> ReadWorkbook(const ReadAt& read, std::uint64_t size,
                                                  const WantSheet& want, const VisitRow& visit,
                                                  std::size_t workers);

}  // namespace workbook
