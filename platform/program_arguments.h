#pragma once

// Names as the programs hold them: UTF-8 on every system, converted at the system's edge.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

// The arguments the program was started with, less its own name, in UTF-8. On Windows
// they come from the wide-character command line: argv there holds them in the ANSI code
// page, where a name outside it arrives as question marks.
[[nodiscard]] std::vector<std::string> ProgramArguments(int argc, char** argv);

// A UTF-8 name as a path for the standard library's calls: on Windows those then use the
// wide-character calls too.
[[nodiscard]] std::filesystem::path PathFromUtf8(std::string_view name);

}  // namespace runtime
