#include "market/csv_columns.h"

#include "runtime/ascii.h"

namespace market {
namespace {

constexpr bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) noexcept {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void AppendCsvHeader(std::string& out) {
  for (std::size_t i = 0; i < CsvColumnNames.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    out += CsvColumnNames[i];
  }
  out += CsvLineEnd;
}

bool NamesCsvColumn(std::string_view cell, CsvColumn column) noexcept {
  return runtime::EqualIgnoringCase(Trimmed(cell), CsvColumnName(column));
}

std::optional<runtime::Real6::Bytes> ReadCsvBytes(std::string_view cell) noexcept {
  runtime::Real6::Bytes bytes{};
  constexpr std::size_t Length = 3 * bytes.size() - 1;  // two digits each, one blank between
  if (cell.size() != Length) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexDigit(cell[3 * i]);
    const int low = HexDigit(cell[3 * i + 1]);
    if (high < 0 || low < 0 || (i + 1 < bytes.size() && cell[3 * i + 2] != ' ')) {
      return std::nullopt;
    }
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

}  // namespace market
