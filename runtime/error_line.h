#pragma once

// The one line a failure of the pass is reported with.

#include <array>
#include <cstddef>

#include "runtime/run_error.h"

namespace runtime {

// "Runtime error NNN at SSSS:OOOO." followed by CR LF.
inline constexpr std::size_t ErrorLineLength = 33;
using ErrorLine = std::array<char, ErrorLineLength>;

[[nodiscard]] ErrorLine FormatErrorLine(const RunError& error) noexcept;

}  // namespace runtime
