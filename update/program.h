#pragma once

// market-update, the program around the pass: its command line, the help and version, the
// dry run that shows what the pass would write, and the one place where a failure of the
// pass becomes the error line and the exit status.

#include <span>
#include <string_view>

#include "platform/platform.h"

namespace app {

// The program: sets up the process, reads the command line, then runs the pass (or, with
// --dry-run, shows what it would write) and turns a failure into the error line. Returns
// the exit status.
[[nodiscard]] int RunProgram(runtime::Platform& platform,
                             std::span<const std::string_view> arguments = {}) noexcept;

}  // namespace app
