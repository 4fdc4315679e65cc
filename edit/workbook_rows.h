#pragma once

// The rows of a workbook (.xlsx or .ods) as the plan reads them, the same as a CSV's:
// the header's names first, then each row's cells as text. A cell that holds no number or
// text (a date, a truth value, an error value, a formula without a saved result) comes
// with why, so that the plan names it when the row needs it. The sheets read are those
// named as market-inspect --xlsx names them ("amounts", or "records 0-1048574", ...)
// wherever they stand, else the first.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "runtime/failure.h"

namespace edit {

// Whether the first bytes of a file are a zip's, and so perhaps a workbook's.
[[nodiscard]] inline bool LooksLikeZip(std::span<const std::uint8_t> head) noexcept {
  constexpr std::array<std::uint8_t, 4> Local = {'P', 'K', 3, 4};
  constexpr std::array<std::uint8_t, 4> Empty = {'P', 'K', 5, 6};
  return head.size() >= 4 && (std::equal(Local.begin(), Local.end(), head.begin()) ||
                              std::equal(Empty.begin(), Empty.end(), head.begin()));
}

struct WorkbookField {
  std::string_view text;
  std::string_view refused;  // why the cell cannot be read as text or a number, or empty
  bool number = false;       // a number cell: its text is the decimal the file holds
};

struct WorkbookRow {
  std::uint64_t number = 0;  // the row's number in its sheet, from 1
  std::span<const WorkbookField> fields;
  // The name of a cell of the row, "Sheet1!B22".
  std::function<std::string(std::size_t column)> cell;
};

struct WorkbookRows {
  // The names of the first row of the sheet read; a failure when they lack the columns
  // wanted.
  std::function<std::optional<runtime::Failure>(std::string_view sheet,
                                                const std::vector<std::string>& names)>
      header;
  std::function<std::optional<runtime::Failure>(const WorkbookRow& row)> row;
};

// Reads the workbook open at handle, shown in messages as name: the first row of the sheet
// read as the header, then every other row. A workbook that cannot be read ends it with
// bad data (65) and what was found, or the status of a failed read.
[[nodiscard]] std::optional<runtime::Failure> ReadWorkbookRows(runtime::Platform& platform,
                                                               runtime::OsHandle handle,
                                                               const std::string& name,
                                                               const WorkbookRows& rows);

}  // namespace edit
