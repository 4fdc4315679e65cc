#pragma once

// The platform of the system the program is built for.

#include <string_view>

#if defined(_WIN32)
#include "platform/windows_platform.h"
namespace runtime {
using SystemPlatform = WindowsPlatform;
}
#else
#include "platform/posix_platform.h"
namespace runtime {
using SystemPlatform = PosixPlatform;
}
#endif

namespace runtime {

// Writes the text to standard error, whole lines with the system's line ends. Failures are
// ignored: a message that cannot be shown changes no status.
void WriteStandardError(std::string_view text) noexcept;

// Of the cores the process may run on, all but the caller's, at most six: past them, the
// caller's own share of the work (reading, and the steps that must keep their order) sets
// the pace. A process bound to one core has none.
unsigned SystemWorkers(unsigned cores) noexcept;

}  // namespace runtime
