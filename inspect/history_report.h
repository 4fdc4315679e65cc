#pragma once

// market-inspect --history: the changes the history beside "Market.Dat" holds, newest
// first, one line each (or, with --csv, one row per record changed), and how far back an
// undo of passes can go. "Market.Dat" is held under the shared lock while the history is
// read, so that no writer appends meanwhile.

#include <string_view>

#include "inspect/show.h"
#include "platform/platform.h"

namespace inspect {

// Returns 0, or the status of a failed open, read or output, reported on standard error
// after the program's name.
[[nodiscard]] int ShowHistory(runtime::Platform& platform, const ShowOptions& options,
                              std::string_view program);

}  // namespace inspect
