#pragma once

// Workbooks (.xlsx) written as a stream: rows go out as they are made, compressed on a
// few threads, so that memory does not grow with the rows. Each sheet opens with a bold
// header row that stays in view, its columns as wide as the caller says. Numbers are
// written in their shortest exact form, so that a cell holds exactly the double given.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/zip_stream.h"

namespace workbook {

// Rows of one sheet, its header row included.
inline constexpr std::uint32_t MaxSheetRows = 1'048'576;
// A sheet's name, at most this many characters.
inline constexpr std::size_t MaxSheetName = 31;
// Columns of one sheet.
inline constexpr std::uint32_t MaxSheetColumns = 16'384;

struct Column {
  std::string_view name;
  double width = 8.43;  // in characters of the default font
};

// Rows of a sheet whose cells are written apart from the writer, on another thread, and
// added to it in order with AddRows: each row numbered from the first given, the cells
// as the writer's own Number, Text and EndRow take them.
class RowCells {
 public:
  // Starts again, the next row being the sheet's row of index first (the header's is 0).
  void Clear(std::uint32_t first);
  // A number cell in the style that SheetWriter::NumberStyle gave (0 for the default).
  void Number(std::uint16_t column, double value, std::uint16_t style = 0);
  void Text(std::uint16_t column, std::string_view text);
  void EndRow();
  // The rows that follow are numbered as a new sheet's first, below its header.
  void StartSheet() noexcept { row_ = 1; }
  [[nodiscard]] std::size_t Rows() const noexcept { return rowEnds_.size(); }

 private:
  friend class SheetWriter;
  bool StartCell(std::uint16_t column);

  std::vector<std::uint8_t> cells_;   // as the writer encodes them
  std::vector<std::size_t> rowEnds_;  // where each row's cells end
  std::uint32_t row_ = 0;
  std::uint32_t column_ = 0;
  bool inRow_ = false;
  const char* refused_ = nullptr;  // why a cell could not be written, once one could not
};

class SheetWriter {
 public:
  // Writes the workbook's bytes into sink; the last of them when Close is called.
  explicit SheetWriter(ByteSink& sink, Compression compression = {});
  SheetWriter(const SheetWriter&) = delete;
  SheetWriter& operator=(const SheetWriter&) = delete;

  // Starts a sheet with its header row; the rows that follow go on it.
  void AddSheet(const std::string& name, std::span<const Column> columns);
  // A number cell holding value, shown in the given number format ("" for the default).
  // Cells of a row come left to right.
  void Number(std::uint16_t column, double value, std::string_view format = {});
  // A text cell (UTF-8); an empty text leaves the cell empty.
  void Text(std::uint16_t column, std::string_view text);
  // The cells that follow go on the next row.
  void EndRow();
  // The style of a number format, for RowCells; the formats' styles are numbered in the
  // order they are first asked for, here or by Number.
  [[nodiscard]] std::uint16_t NumberStyle(std::string_view format);
  // count rows of rows from its row first on, after the rows written before; they must be
  // numbered as the sheet's next rows.
  void AddRows(const RowCells& rows, std::size_t first, std::size_t count);

  // Writes the rest of the workbook; what went wrong, when something did.
  [[nodiscard]] std::optional<std::string> Close();

 private:
  bool StartCell(std::uint16_t column);
  void PutText(std::uint16_t column, std::size_t style, std::string_view text);
  void HandOnRows();
  std::size_t StyleFor(std::string_view format);
  void EndSheet();
  void WriteEntriesAroundSheets();

  ZipStream zip_;
  std::vector<std::string> sheets_;   // the names, in order
  std::vector<std::string> formats_;  // number formats, in the order of their styles
  std::uint32_t row_ = 0;             // of the cells being written, from 0
  std::uint32_t column_ = 0;          // the next column of the row with no cell yet
  // The cells of the rows since the last were handed on, in a compact form that a worker
  // makes the XML of (see sheet_writer.cpp), so that the making is shared out.
  std::vector<std::uint8_t> rows_;
  std::size_t rowsBytes_;       // hand the rows on when they hold so many bytes
  std::size_t lastFormat_ = 0;  // of the last number cell with a format
  bool inRow_ = false;          // a cell of the row was written
  bool inSheet_ = false;
};

}  // namespace workbook
