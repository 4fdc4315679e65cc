#include "workbook/sheet_writer.h"

#include <xlsxwriter.h>

namespace workbook {

SheetWriter::SheetWriter(const std::string& path) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;  // each row goes to a temporary file as it ends
  workbook_ = workbook_new_opt(path.c_str(), &options);
  if (workbook_ == nullptr) {
    error_ = "cannot start the workbook";
    return;
  }
  bold_ = workbook_add_format(workbook_);
  format_set_bold(bold_);
}

SheetWriter::~SheetWriter() {
  if (workbook_ != nullptr) {
    // Not closed: the library frees what it holds only in its close, which writes the
    // file; the caller removes what it wrote.
    workbook_close(workbook_);
  }
}

void SheetWriter::Keep(int error, const char* what) {
  if (error != LXW_NO_ERROR && !error_) {
    error_ = std::string(what) + ": " + lxw_strerror(static_cast<lxw_error>(error));
  }
}

void SheetWriter::AddSheet(const std::string& name, std::span<const Column> columns) {
  if (error_) {
    return;
  }
  sheet_ = workbook_add_worksheet(workbook_, name.c_str());
  if (sheet_ == nullptr) {
    error_ = "cannot add the sheet '" + name + "'";
    return;
  }
  // In constant-memory mode the widths and the frozen row come before the first cell.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto column = static_cast<lxw_col_t>(i);
    Keep(worksheet_set_column(sheet_, column, column, columns[i].width, nullptr), "a width");
  }
  worksheet_freeze_panes(sheet_, 1, 0);
  row_ = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    text_.assign(columns[i].name);
    Keep(worksheet_write_string(sheet_, 0, static_cast<lxw_col_t>(i), text_.c_str(), bold_),
         "the header row");
  }
  row_ = 1;
}

lxw_format* SheetWriter::FormatFor(std::string_view format) {
  if (format.empty()) {
    return nullptr;
  }
  if (const auto found = formats_.find(format); found != formats_.end()) {
    return found->second;
  }
  lxw_format* made = workbook_add_format(workbook_);
  const std::string text(format);
  format_set_num_format(made, text.c_str());
  formats_.emplace(text, made);
  return made;
}

void SheetWriter::Number(std::uint16_t column, double value, std::string_view format) {
  if (!error_) {
    Keep(worksheet_write_number(sheet_, row_, column, value, FormatFor(format)), "a number cell");
  }
}

void SheetWriter::Text(std::uint16_t column, std::string_view text) {
  if (!error_ && !text.empty()) {
    text_.assign(text);
    Keep(worksheet_write_string(sheet_, row_, column, text_.c_str(), nullptr), "a text cell");
  }
}

std::optional<std::string> SheetWriter::Close() {
  lxw_workbook* workbook = workbook_;
  workbook_ = nullptr;
  Keep(workbook_close(workbook), "writing the workbook");
  return error_;
}

}  // namespace workbook
