#pragma once

// market-inspect --xlsx: the rows as a workbook, written to a temporary name beside the
// file asked for and renamed into place, so that the name never holds half a workbook.

#include <string_view>

#include "inspect/show.h"
#include "platform/platform.h"

namespace inspect {

// The package the workbook export needs, for the message of a build without it.
inline constexpr std::string_view WorkbookPackages = "zlib1g-dev";

// Writes options.xlsx and the summary on standard output. Returns the status the pass
// would end with, or that of a failure, reported after the program's name.
[[nodiscard]] int ShowWorkbook(runtime::Platform& platform, const ShowOptions& options,
                               std::string_view program);

}  // namespace inspect
