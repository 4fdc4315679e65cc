#pragma once

// Workbooks (.xlsx) written as a stream: rows go out as they are made, compressed on a
// few threads, so that memory does not grow with the rows. Each sheet opens with a bold
// header row that stays in view, its columns as wide as the caller says. Numbers are
// written in their shortest exact form, so that a cell holds exactly the double given.

#include <cstdint>
#include <memory>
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

  // Writes the rest of the workbook; what went wrong, when something did.
  [[nodiscard]] std::optional<std::string> Close();

 private:
  // The row being made, grown as its cells need: written through pointers into room
  // asked for beforehand, since a row is a few dozen small pieces.
  class RowText {
   public:
    // Where the next bytes go, with room for at least bytes of them.
    char* Room(std::size_t bytes);
    void Wrote(const char* end) noexcept { size_ = static_cast<std::size_t>(end - data_.get()); }
    [[nodiscard]] std::string_view View() const noexcept { return {data_.get(), size_}; }
    [[nodiscard]] bool Empty() const noexcept { return size_ == 0; }
    void Clear() noexcept { size_ = 0; }

   private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };

  char* StartCell(std::uint16_t column, std::size_t room);
  [[nodiscard]] std::string_view RowNumber() const noexcept {
    return {rowNumber_, rowNumberLength_};
  }
  std::size_t StyleFor(std::string_view format);
  void EndSheet();
  void WriteParts();

  ZipStream zip_;
  std::vector<std::string> sheets_;   // the names, in order
  std::vector<std::string> formats_;  // number formats, in the order of their styles
  std::uint32_t row_ = 0;             // of the cells being written, from 0
  std::uint32_t column_ = 0;          // the next column of the row with no cell yet
  RowText cells_;                     // the row's element, written when it ends
  char rowNumber_[24] = {};           // the row's number, as its cells' references end
  std::size_t rowNumberLength_ = 0;
  std::size_t lastFormat_ = 0;  // of the last number cell with a format
  bool inSheet_ = false;
};

}  // namespace workbook
