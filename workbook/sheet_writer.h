#pragma once

// Workbooks written as a stream: rows go out as they are made (libxlsxwriter's
// constant-memory mode), so that memory does not grow with the rows. Each sheet opens
// with a bold header row that stays in view, its columns as wide as the caller says.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace workbook {

// Rows of one sheet, its header row included.
inline constexpr std::uint32_t MaxSheetRows = 1'048'576;
// A sheet's name, at most this many characters.
inline constexpr std::size_t MaxSheetName = 31;

struct Column {
  std::string_view name;
  double width = 8.43;  // in characters of the default font
};

class SheetWriter {
 public:
  // Writes the workbook to path when Close is called.
  explicit SheetWriter(const std::string& path);
  SheetWriter(const SheetWriter&) = delete;
  SheetWriter& operator=(const SheetWriter&) = delete;
  ~SheetWriter();

  // Starts a sheet with its header row; the rows that follow go on it.
  void AddSheet(const std::string& name, std::span<const Column> columns);
  // A number cell holding value, shown in the given number format ("" for the default).
  void Number(std::uint16_t column, double value, std::string_view format = {});
  // A text cell.
  void Text(std::uint16_t column, std::string_view text);
  // The cells that follow go on the next row.
  void EndRow() noexcept { ++row_; }

  // Writes the workbook; what went wrong, when something did.
  [[nodiscard]] std::optional<std::string> Close();

 private:
  lxw_format* FormatFor(std::string_view format);
  void Keep(int error, const char* what);

  lxw_workbook* workbook_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  lxw_format* bold_ = nullptr;
  std::map<std::string, lxw_format*, std::less<>> formats_;
  std::uint32_t row_ = 0;
  std::string text_;  // a text cell, ended with a NUL for the library
  std::optional<std::string> error_;
};

}  // namespace workbook
