/*
 * Tells a workbook's format by the entries in its zip and hands the caller's callbacks to that
 * format's reader; also builds cell names, whose letters and digits all come from AppendCellName.
 */
#include "workbook/sheet_reader.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "workbook/ods_reader.h"
#include "workbook/xlsx_reader.h"
#include "workbook/zip_reader.h"

namespace workbook {
namespace {

// Bytes beyond ASCII fall outside these ranges, so a name with an accented letter is quoted.
bool IsQuotable(char c) {
  return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
}

}  // namespace

void AppendCellName(std::string& to, std::size_t column, std::uint64_t row) {
  std::array<char, 16> letters{};
  std::size_t first = letters.size();
  // Filled from the right, in a base 26 without a zero, hence the 1 taken off before dividing:
  // column 27 gives n = 28, so 'B', then n = 1, so 'A', which makes "AB".
  for (std::size_t n = column + 1; n > 0 && first > 0; n = (n - 1) / 26) {
    letters[--first] = static_cast<char>('A' + (n - 1) % 26);
  }
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), row).ptr;
  to.append(letters.data() + first, letters.size() - first);
  to.append(digits.data(), end);
}

std::string CellName(std::size_t column, std::uint64_t row) {
  std::string name;
  AppendCellName(name, column, row);
  return name;
}

std::string SheetReference(std::string_view sheet) {
  std::string name(sheet);
  if (sheet.empty() || std::any_of(sheet.begin(), sheet.end(), IsQuotable) ||
      (sheet[0] >= '0' && sheet[0] <= '9')) {
    name = "'";
    for (const char c : sheet) {
      name += c;
      // A quote within the name is doubled: it's becomes 'it''s'!
      if (c == '\'') {
        name += c;
      }
    }
    name += "'";
  }
  return name + "!";
}

std::string CellName(std::string_view sheet, std::size_t column, std::uint64_t row) {
  std::string name = SheetReference(sheet);
  AppendCellName(name, column, row);
  return name;
}

std::optional<Problem> ReadWorkbook(const ReadAt& read, std::uint64_t size, const WantSheet& want,
                                    const VisitRow& visit, std::size_t workers) {
  Zip zip(read, size, workers);
  if (auto problem = zip.Open()) {
    return problem;
  }
  if (zip.Find("xl/workbook.xml") != nullptr) {
    return ReadXlsx(zip, want, visit);
  }
  // ReadOds counts on content.xml, so an .ods without it gets the refusal below.
  if (IsOds(zip) && zip.Find("content.xml") != nullptr) {
    return ReadOds(zip, want, visit);
  }
  return Found("a zip file, but neither an .xlsx nor an .ods workbook");
}

}  // namespace workbook
