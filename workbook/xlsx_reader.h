#pragma once

// An .xlsx: its sheets in the order of xl/workbook.xml, found through its relationships,
// their cells' texts from the shared-strings table and their dates from the styles, a
// large sheet or table parsed in runs on the zip's workers.

#include <optional>

#include "workbook/sheet_reader.h"
#include "workbook/zip_reader.h"

namespace workbook {

// The rows of the sheets wanted, in the workbook's order.
[[nodiscard]] std::optional<Problem> ReadXlsx(Zip& zip, const WantSheet& want,
                                              const VisitRow& visit);

}  // namespace workbook
