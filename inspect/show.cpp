#include "inspect/show.h"

#include "cli/command_line.h"
#include "platform/system_platform.h"

namespace inspect {
namespace {

using runtime::ErrorCode;

// Text lines end with LF here; the platform writes them with the system's line end.
constexpr std::string_view LineEnd = "\n";

// Standard output through one buffer that is handed to the platform when it fills up; the
// first failed write is kept and nothing more is written after it.
class Output {
 public:
  explicit Output(runtime::Platform& platform) : platform_(platform) { text.reserve(Capacity); }

  std::string text;  // appended to by the formatters

  void FlushIfFull() {
    if (text.size() >= Capacity) {
      Flush();
    }
  }
  runtime::Status Flush() {
    if (status_ == 0 && !text.empty()) {
      status_ = platform_.WriteOutput(text);
    }
    text.clear();
    return status_;
  }

 private:
  static constexpr std::size_t Capacity = 64 * 1024;
  runtime::Platform& platform_;
  runtime::Status status_ = 0;
};

Status WriteCsv(Inspector& inspector, const ShowOptions& options, Output& output) {
  const Inspection& facts = inspector.Facts();
  AppendCsvHeader(output.text);
  return inspector.ForEachRow([&](const RecordRow& row) {
    AppendCsvRow(row, facts, options.style, output.text);
    output.FlushIfFull();
  });
}

// The columns are as wide as their widest cell: a first reading of the rows measures
// them, the second prints.
Status WriteTable(Inspector& inspector, const ShowOptions& options, Output& output) {
  const Inspection& facts = inspector.Facts();
  TableWidths widths = HeaderWidths();
  const Status measured =
      inspector.ForEachRow([&](const RecordRow& row) { widths.Fit(row, options.style); });
  if (measured != 0) {
    return measured;
  }
  AppendTableHeader(widths, LineEnd, output.text);
  return inspector.ForEachRow([&](const RecordRow& row) {
    AppendTableRow(row, facts, options.style, widths, LineEnd, output.text);
    output.FlushIfFull();
  });
}

}  // namespace

int Show(runtime::Platform& platform, const ShowOptions& options, std::string_view program) {
  Inspector inspector(platform, options.directory, options.all);
  const Inspection& facts = inspector.Facts();
  Output output(platform);
  const Status read =
      options.csv ? WriteCsv(inspector, options, output) : WriteTable(inspector, options, output);
  if (read != 0) {
    output.Flush();
    return cli::Fail(program, {read, "reading " + facts.market.name + " and " + facts.zoData.name});
  }
  const std::string summary = FormatSummary(facts, LineEnd);
  if (options.csv) {
    runtime::WriteStandardError(summary);
  } else {
    output.text += LineEnd;
    output.text += summary;
  }
  if (output.Flush() != 0) {
    return cli::Fail(program, {ErrorCode::OutputError, "writing the output"});
  }
  return facts.status;
}

}  // namespace inspect
