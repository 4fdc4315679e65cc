#include "inspect/show.h"

#include <algorithm>
#include <vector>

#include "cli/command_line.h"
#include "cli/progress.h"
#include "market/data_file_at.h"
#include "market/file_names.h"
#include "market/records.h"
#include "platform/system_platform.h"

namespace inspect {
namespace {

using runtime::ErrorCode;

// Text lines end with LF here; the platform writes them with the system's line end.
constexpr std::string_view LineEnd = "\n";

// Standard output through one buffer that is handed to the platform when it fills up; the
// first failed write is kept and nothing more is written after it. Rows are written
// straight into it, at Room.
class Output {
 public:
  explicit Output(runtime::Platform& platform) : platform_(platform), buffer_(Capacity + RowRoom) {}

  // Where the next row goes, with room for RowRoom characters; Wrote says where it ends.
  char* Room() {
    if (filled_ >= Capacity) {
      Flush();
    }
    return buffer_.data() + filled_;
  }
  void Wrote(const char* end) noexcept { filled_ = static_cast<std::size_t>(end - buffer_.data()); }

  void Append(std::string_view text) {
    if (filled_ + text.size() > buffer_.size()) {
      Flush();
    }
    if (text.size() > buffer_.size()) {
      Write(text);
      return;
    }
    std::copy(text.begin(), text.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(filled_));
    filled_ += text.size();
  }
  runtime::Status Flush() {
    Write({buffer_.data(), filled_});
    filled_ = 0;
    return status_;
  }

 private:
  static constexpr std::size_t Capacity = 64 * 1024;

  void Write(std::string_view text) {
    if (status_ == 0 && !text.empty()) {
      status_ = platform_.WriteOutput(text);
    }
  }

  runtime::Platform& platform_;
  std::vector<char> buffer_;
  std::size_t filled_ = 0;
  runtime::Status status_ = 0;
};

// The bytes of "Market.Dat" that the rows show, the measure of the progress.
std::uint64_t Shown(const Inspection& facts) { return facts.listed * market::MarketRecord::Size; }

Status WriteCsv(Inspector& inspector, const ShowOptions& options, Output& output,
                cli::Progress& progress) {
  const Inspection& facts = inspector.Facts();
  std::string header;
  AppendCsvHeader(header);
  output.Append(header);
  return inspector.ForEachRow([&](const RecordRow& row) {
    output.Wrote(WriteCsvRow(row, facts, options.style, output.Room()));
    progress.Reached(row.index * market::MarketRecord::Size);
  });
}

// The columns are as wide as their widest cell: a first reading of the amounts alone
// measures theirs (the other widths follow from the facts), the second prints.
Status WriteTable(Inspector& inspector, const ShowOptions& options, Output& output,
                  cli::Progress& progress) {
  const Inspection& facts = inspector.Facts();
  TableWidths widths = KnownWidths(facts);
  const Status measured = inspector.ForEachAmounts([&](std::span<const std::uint8_t> records) {
    widths.Fit(records, options.style);
    progress.Add(records.size());
  });
  if (measured != 0) {
    return measured;
  }
  if (facts.listed == 0 && !facts.stopRowAfter) {
    return 0;  // no rows: no header over them either
  }
  output.Wrote(WriteTableHeader(widths, LineEnd, output.Room()));
  return inspector.ForEachRow([&](const RecordRow& row) {
    output.Wrote(WriteTableRow(row, facts, options.style, widths, LineEnd, output.Room()));
    progress.Reached(Shown(facts) + row.index * market::MarketRecord::Size);
  });
}

}  // namespace

int Show(runtime::Platform& platform, const ShowOptions& options, std::string_view program) {
  Inspector inspector(platform, options.directory, options.all, program);
  const Inspection& facts = inspector.Facts();
  // A shell may have opened a data file as standard output ("--csv >> Market.Dat"): the
  // rows would be written into it.
  if (const auto data =
          market::DataFileIsOutput(platform, options.directory, inspector.SidePath())) {
    cli::Complain(program, "standard output is " + market::Printable(*data) +
                               ", one of the data files or the records kept beside them, "
                               "which no output goes into; nothing was written: send the "
                               "output elsewhere (status 74)");
    return ErrorCode::OutputError;
  }
  Output output(platform);
  // The table reads "Market.Dat" twice: once to measure its columns. Rows that reach the
  // terminal show how far it got themselves.
  cli::Progress progress(
      platform, program,
      (options.csv ? "exporting " : "listing ") + market::Printable(facts.market.name),
      Shown(facts) * (options.csv ? 1 : 2),
      platform.StandardOutputIsTerminal() ? cli::Progress::Count::Hidden
                                          : cli::Progress::Count::Bytes);
  const Status read = options.csv ? WriteCsv(inspector, options, output, progress)
                                  : WriteTable(inspector, options, output, progress);
  progress.Done();
  if (read != 0) {
    output.Flush();
    return cli::Fail(program, {read, "reading " + facts.market.name + " and " + facts.zoData.name});
  }
  const std::string summary = FormatSummary(facts, LineEnd, options.listUndo);
  if (options.csv) {
    runtime::WriteStandardError(summary);
  } else {
    if (facts.listed > 0 || facts.stopRowAfter) {
      output.Append(LineEnd);  // between the table and the summary
    }
    output.Append(summary);
  }
  if (output.Flush() != 0) {
    return cli::Fail(program, {ErrorCode::OutputError, "writing the output"});
  }
  return facts.status;
}

}  // namespace inspect
