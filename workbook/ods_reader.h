#pragma once

// An .ods: every sheet in content.xml, its rows and cells repeated by a count, and a
// workbook saved with a password told from one that is damaged.

#include <optional>

#include "workbook/sheet_reader.h"
#include "workbook/zip_reader.h"

namespace workbook {

// Whether the zip says, in its mimetype entry, that it is an .ods.
[[nodiscard]] bool IsOds(Zip& zip);
// The rows of the sheets wanted, in the workbook's order; the workbook holds content.xml.
[[nodiscard]] std::optional<Problem> ReadOds(Zip& zip, const WantSheet& want,
                                             const VisitRow& visit);

}  // namespace workbook
