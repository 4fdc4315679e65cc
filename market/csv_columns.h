#pragma once

// The columns of the CSV that market-inspect writes and market-edit reads back, in one
// description for the writer and the reader: their order, their names in the header row,
// and the text of the stored bytes.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "number/real6.h"

namespace market {

// In the order market-inspect writes them.
enum class CsvColumn : std::size_t {
  Record,           // the record's index, from 0
  Amount,           // the amount, as the shortest (or exact) decimal
  Bytes,            // the amount's six stored bytes in hex, as they were when exported
  FirstQualifier,   // of the companion record
  SecondQualifier,  // of the companion record
  Bonus,            // "yes" or "no"
  NextAmount,       // what the next pass would write
  StopStatus,       // the status the pass would stop with at this record
  StopMeaning,      // and its meaning
};

inline constexpr std::array<std::string_view, 9> CsvColumnNames = {
    "record", "amount",      "bytes",       "first_qualifier", "second_qualifier",
    "bonus",  "next_amount", "stop_status", "stop_meaning"};

[[nodiscard]] constexpr std::string_view CsvColumnName(CsvColumn column) noexcept {
  return CsvColumnNames[static_cast<std::size_t>(column)];
}

// Rows end in CR LF; fields are separated by commas and quoted only where they must be.
inline constexpr std::string_view CsvLineEnd = "\r\n";

// The header row as market-inspect writes it, its line end included.
void AppendCsvHeader(std::string& out);

// Whether a header cell names the column: letter case and blanks around it do not matter,
// as a spreadsheet may change them.
[[nodiscard]] bool NamesCsvColumn(std::string_view cell, CsvColumn column) noexcept;

// The six bytes of a "bytes" cell ("86 00 00 00 00 48", either letter case), or nothing
// when the cell holds anything else. The cell comes trimmed of the blanks around it, as
// the import trims each cell of a row once, where it splits the row.
[[nodiscard]] std::optional<runtime::Real6::Bytes> ReadCsvBytes(std::string_view cell) noexcept;

}  // namespace market
