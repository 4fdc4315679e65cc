// market-inspect --xlsx in a build without the workbook libraries.

#include "cli/command_line.h"
#include "inspect/workbook_export.h"

namespace inspect {

int ShowWorkbook(runtime::Platform&, const ShowOptions&, std::string_view program) {
  return cli::Fail(program, {runtime::ErrorCode::UsageError,
                             "--xlsx: this build has no workbooks; install " +
                                 std::string(WorkbookPackages) + " and build it again"});
}

}  // namespace inspect
