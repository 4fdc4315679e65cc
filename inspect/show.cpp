#include "inspect/show.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/progress.h"
#include "inspect/shared_work.h"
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

constexpr std::size_t RecordSize = market::MarketRecord::Size;

// The bytes of "Market.Dat" that the rows show, the measure of the progress.
std::uint64_t Shown(const Inspection& facts) { return facts.listed * RecordSize; }

// A chunk of rows and their text, made on a worker.
struct TextJob {
  RowChunk chunk;
  std::vector<char> text;
  std::size_t length = 0;
};

// The rows' text, made by write(row, out) on the workers a chunk at a time, into output in
// their order; progress counts from shown on.
template <typename WriteRow>
Status WriteRows(runtime::Platform& platform, Inspector& inspector, Output& output,
                 cli::Progress& progress, std::uint64_t shown, WriteRow write) {
  const Inspection& facts = inspector.Facts();
  SharedWork<TextJob> work(
      platform.Workers(),
      [&facts, &write](TextJob& job) {
        std::size_t length = 0;
        RecordRow row;
        for (std::size_t place = 0; place < job.chunk.rows; ++place) {
          if (job.text.size() - length < RowRoom) {
            job.text.resize(std::max(2 * job.text.size(), length + RowRoom));
          }
          RowOf(job.chunk, place, facts, row);
          length = static_cast<std::size_t>(write(row, job.text.data() + length) - job.text.data());
        }
        job.length = length;
      },
      [&](TextJob& job) {
        output.Append({job.text.data(), job.length});
        progress.Reached(shown +
                         (job.chunk.first + job.chunk.rows - 1) * market::MarketRecord::Size);
      });
  const Status status = inspector.ForEachChunk([&](RowChunk& chunk) {
    std::swap(work.Free().chunk, chunk);
    work.Hand();
  });
  work.TakeAll();
  return status;
}

Status WriteCsv(runtime::Platform& platform, Inspector& inspector, const ShowOptions& options,
                Output& output, cli::Progress& progress) {
  const Inspection& facts = inspector.Facts();
  std::string header;
  AppendCsvHeader(header);
  output.Append(header);
  return WriteRows(platform, inspector, output, progress, 0,
                   [&facts, style = options.style](const RecordRow& row, char* out) {
                     return WriteCsvRow(row, facts, style, out);
                   });
}

// The widest amount of a run of records, measured on a worker, which reads the run itself
// unless the program's thread read it into the chunk.
struct WidthJob {
  RowChunk chunk;  // the run: its first index and records, and their bytes when read here
  Status status = 0;
  TableWidths widths;
};

// The records a worker measures a job, and those it reads at a time into a buffer on its
// stack, which stays in its cache: 64 KiB at most.
constexpr std::size_t MeasuredRecords = 64 * 1024;
constexpr std::size_t BlockRecords = 64 * 1024 / RecordSize;

// On a worker: the run's records read a block at a time, each measured as it arrives.
void ReadAndFit(Inspector& inspector, Style style, WidthJob& job) noexcept {
  std::array<std::uint8_t, BlockRecords * RecordSize> block;
  for (std::size_t done = 0; done < job.chunk.records && job.status == 0; done += BlockRecords) {
    const std::size_t count = std::min(BlockRecords, job.chunk.records - done);
    const auto records = std::span(block).first(count * RecordSize);
    job.status = inspector.ReadRecordsAt(job.chunk.first + done, records);
    if (job.status == 0) {
      job.widths.Fit(records, style);
    }
  }
}

// Grows the amounts' column to fit each amount listed. The workers read the records
// themselves, each run where it lies, so that the program's thread copies none of them;
// where they must be read in order (a change cut off, shown rolled back), the program's
// thread reads them and hands them on. Returns 0 or the status of the first failed read.
Status FitAmounts(runtime::Platform& platform, Inspector& inspector, Style style,
                  TableWidths& widths, cli::Progress& progress) {
  const bool workersRead = inspector.ReadsAnywhere();
  Status failed = 0;
  SharedWork<WidthJob> work(
      platform.Workers(),
      [&inspector, workersRead, style](WidthJob& job) {
        if (workersRead) {
          ReadAndFit(inspector, style, job);
        } else {
          job.widths.Fit(std::span(job.chunk.market).first(job.chunk.records * RecordSize), style);
        }
      },
      [&](WidthJob& job) {
        failed = failed != 0 ? failed : job.status;
        widths.columns[1] = std::max(widths.columns[1], job.widths.columns[1]);
        progress.Add(job.chunk.records * RecordSize);
      });
  if (!workersRead) {
    const Status status = inspector.ForEachChunk(
        [&](RowChunk& chunk) {
          WidthJob& job = work.Free();
          std::swap(job.chunk, chunk);
          job.status = 0;
          job.widths = widths;
          work.Hand();
        },
        false);
    work.TakeAll();
    return status;
  }
  const std::uint64_t listed = inspector.Facts().listed;
  for (std::uint64_t first = 0; first < listed; first += MeasuredRecords) {
    WidthJob& job = work.Free();
    if (failed != 0) {
      break;  // a run before this one could not be read: the rest need not be
    }
    job.chunk.first = first;
    job.chunk.records =
        static_cast<std::size_t>(std::min<std::uint64_t>(MeasuredRecords, listed - first));
    job.status = 0;
    job.widths = widths;
    work.Hand();
  }
  work.TakeAll();
  return failed;
}

// The columns are as wide as their widest cell: a first reading of the amounts alone
// measures theirs (the other widths follow from the facts), the second prints.
Status WriteTable(runtime::Platform& platform, Inspector& inspector, const ShowOptions& options,
                  Output& output, cli::Progress& progress) {
  const Inspection& facts = inspector.Facts();
  TableWidths widths = KnownWidths(facts);
  const Status measured = FitAmounts(platform, inspector, options.style, widths, progress);
  widths.Place();
  if (measured != 0) {
    return measured;
  }
  if (facts.listed == 0 && !facts.stopRowAfter) {
    return 0;  // no rows: no header over them either
  }
  output.Wrote(WriteTableHeader(widths, LineEnd, output.Room()));
  return WriteRows(platform, inspector, output, progress, Shown(facts),
                   [&facts, &widths, style = options.style](const RecordRow& row, char* out) {
                     return WriteTableRow(row, facts, style, widths, LineEnd, out);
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
  const Status read = options.csv ? WriteCsv(platform, inspector, options, output, progress)
                                  : WriteTable(platform, inspector, options, output, progress);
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
