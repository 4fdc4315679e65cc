// Workbooks in a build without the workbook libraries: refused, naming them.

#include "edit/workbook_rows.h"

namespace edit {

std::optional<runtime::Failure> ReadWorkbookRows(runtime::Platform&, runtime::OsHandle,
                                                 const std::string& name, const WorkbookRows&) {
  return runtime::Failure{runtime::ErrorCode::BadData,
                          name +
                              " is a workbook, and this build reads none; install "
                              "libzip-dev libexpat1-dev and build it again, or save the "
                              "workbook as CSV"};
}

}  // namespace edit
