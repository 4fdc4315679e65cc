#pragma once

// market-inspect's output: the table or CSV of the records and the summary, written as the
// rows are read. market-update --dry-run shows the same.

#include <string>
#include <string_view>

#include "inspect/inspect.h"
#include "platform/platform.h"

namespace inspect {

struct ShowOptions {
  bool csv = false;       // CSV on standard output, the summary on standard error
  bool all = false;       // every record, not only those a pass reaches
  bool listUndo = false;  // each amount market-edit --undo-pass would put back
  bool history = false;   // the history of changes instead of the records
  std::string xlsx;       // a workbook to write instead, when not empty
  bool force = false;     // the workbook may replace a file of its name
  Style style;
  std::string directory = ".";
};

// Shows the files of the directory and what the next pass would do to them. Returns the
// status the pass would end with, or that of a failed read or output (74), which is then
// reported on standard error after the program's name.
[[nodiscard]] int Show(runtime::Platform& platform, const ShowOptions& options,
                       std::string_view program);

}  // namespace inspect
