#include "inspect/workbook_export.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <new>

#include "cli/command_line.h"
#include "inspect/shared_work.h"
#include "market/csv_columns.h"
#include "market/data_file_at.h"
#include "market/file_names.h"
#include "market/records.h"
#include "number/real6_text.h"
#include "workbook/sheet_writer.h"
#include "workbook/zip_stream.h"

namespace inspect {
namespace {

using market::CsvColumn;
using runtime::ErrorCode;
using runtime::Failure;

constexpr std::uint64_t SheetRecords = workbook::MaxSheetRows - 1;  // below the header row

std::uint16_t At(CsvColumn column) { return static_cast<std::uint16_t>(column); }

// An amount's number format, as the shortest decimal's digits after the point and its
// notation decide it; the same for many amounts.
struct FormatKey {
  std::uint8_t decimals = 0;
  bool scientific = false;
  friend bool operator==(const FormatKey&, const FormatKey&) = default;
};

FormatKey KeyOf(std::string_view shortest) {
  // One look at each of its few characters: a search for each mark costs more, made for
  // every amount twice.
  std::size_t point = shortest.size();
  std::size_t end = shortest.size();
  for (std::size_t i = 0; i < shortest.size(); ++i) {
    if (shortest[i] == '.') {
      point = i;
    } else if (shortest[i] == 'e') {
      end = i;
      break;
    }
  }
  return {static_cast<std::uint8_t>(point < end ? end - point - 1 : 0), end < shortest.size()};
}

// The number format that shows an amount as its shortest decimal, which the CSV writes:
// whole numbers as they are, a fraction with its digits, scientific with its own. A
// spreadsheet shows at most 15 significant digits whatever the format says.
std::string AmountFormat(FormatKey key) {
  std::string format = "0";
  if (key.decimals > 0) {
    format += '.';
    format.append(key.decimals, '0');
  }
  if (key.scientific) {
    format += "E+00";
  }
  return format;
}

// The formats of amounts in the order the rows first need them, which numbers their styles.
struct FormatsInOrder {
  std::vector<FormatKey> keys;
  void Note(FormatKey key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      keys.push_back(key);
    }
  }
};

// The style of each amount's format, as the sheet writer numbered them.
struct AmountStyles {
  std::array<std::array<std::uint16_t, runtime::ShortestDecimalMaxLength>, 2> styles{};
  [[nodiscard]] std::uint16_t Of(FormatKey key) const {
    return styles[key.scientific ? 1 : 0][key.decimals];
  }
};

// The widths of the columns, in characters: the header's name or the widest cell.
struct Widths {
  std::array<std::size_t, market::CsvColumnNames.size()> columns{};

  Widths() {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      columns[i] = market::CsvColumnNames[i].size();
    }
  }
  void Fit(CsvColumn column, std::size_t length) {
    std::size_t& width = columns[static_cast<std::size_t>(column)];
    width = std::max(width, length);
  }
  // Notes the formats of the row's amounts too, in the order of its cells.
  void Fit(const RecordRow& row, Status status, FormatsInOrder& formats) {
    char text[runtime::ShortestDecimalMaxLength];
    Fit(CsvColumn::Record,
        static_cast<std::size_t>(std::to_chars(text, text + sizeof text, row.index).ptr - text));
    const auto fitAmount = [&](CsvColumn column, runtime::Real6 amount) {
      const std::string_view shortest(text, runtime::WriteShortestDecimal(amount, text) - text);
      Fit(column, shortest.size());
      formats.Note(KeyOf(shortest));
    };
    if (row.amount) {
      fitAmount(CsvColumn::Amount, *row.amount);
      Fit(CsvColumn::Bytes, runtime::HexBytesLength);
    }
    if (row.next == Next::Written) {
      fitAmount(CsvColumn::NextAmount, row.newAmount);
    }
    if (row.next == Next::Stops) {
      Fit(CsvColumn::StopMeaning, runtime::Meaning(status).size());
    }
  }
  void Fit(const Widths& other) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      columns[i] = std::max(columns[i], other.columns[i]);
    }
  }
};

// What the rows need measured before they are written, a chunk at a time on the workers.
struct Measured {
  Widths widths;
  FormatsInOrder formats;
};

struct MeasureJob {
  RowChunk chunk;
  Measured measured;
};

Status Measure(runtime::Platform& platform, Inspector& inspector, Measured& measured) {
  const Inspection& facts = inspector.Facts();
  SharedWork<MeasureJob> work(
      platform.Workers(),
      [&facts](MeasureJob& job) {
        job.measured = {};
        RecordRow row;
        for (std::size_t place = 0; place < job.chunk.rows; ++place) {
          RowOf(job.chunk, place, facts, row);
          job.measured.widths.Fit(row, facts.status, job.measured.formats);
        }
      },
      [&](MeasureJob& job) {
        measured.widths.Fit(job.measured.widths);
        for (const FormatKey key : job.measured.formats.keys) {
          measured.formats.Note(key);
        }
      });
  const Status status = inspector.ForEachChunk([&](RowChunk& chunk) {
    std::swap(work.Free().chunk, chunk);
    work.Hand();
  });
  work.TakeAll();
  return status;
}

// The name of a sheet: one sheet is "amounts"; when the rows take several, each is named
// by its first and last record, so that a reader can tell the export's sheets.
std::string SheetName(std::uint64_t first, std::uint64_t last, bool several) {
  if (!several) {
    return "amounts";
  }
  return "records " + std::to_string(first) + "-" + std::to_string(last);
}

void WriteAmount(workbook::RowCells& cells, CsvColumn column, runtime::Real6 amount,
                 const AmountStyles& styles) {
  // The shortest decimal again, which Measure made for the widths and the formats: keeping
  // each amount's format from that first reading to this one would take memory that grows
  // with the file, and making it costs little beside the cell's XML and its compression.
  char text[runtime::ShortestDecimalMaxLength];
  const std::string_view shortest(text, runtime::WriteShortestDecimal(amount, text) - text);
  // Every six-byte real is a double exactly.
  cells.Number(At(column), runtime::ToDouble(amount), styles.Of(KeyOf(shortest)));
}

// One row, in the columns of the CSV: numbers as numbers, the bytes and words as text.
void WriteRow(workbook::RowCells& cells, const RecordRow& row, const Inspection& facts,
              const AmountStyles& styles) {
  cells.Number(At(CsvColumn::Record), static_cast<double>(row.index));
  if (row.amount) {
    WriteAmount(cells, CsvColumn::Amount, *row.amount, styles);
    char bytes[runtime::HexBytesLength];
    cells.Text(At(CsvColumn::Bytes),
               std::string_view(bytes, runtime::WriteHexBytes(*row.amount, bytes) - bytes));
  }
  if (row.hasCompanion) {
    cells.Number(At(CsvColumn::FirstQualifier), row.firstQualifier);
    cells.Number(At(CsvColumn::SecondQualifier), row.secondQualifier);
    cells.Text(At(CsvColumn::Bonus), row.bonus ? "yes" : "no");
  }
  if (row.next == Next::Written) {
    WriteAmount(cells, CsvColumn::NextAmount, row.newAmount, styles);
  }
  if (row.next == Next::Stops) {
    char status[8];
    cells.Text(At(CsvColumn::StopStatus),
               std::string_view(status, std::to_chars(status, status + 8, facts.status).ptr));
    cells.Text(At(CsvColumn::StopMeaning), runtime::Meaning(facts.status));
  }
  cells.EndRow();
}

// The rows of a chunk as cells, made on a worker.
struct CellsJob {
  RowChunk chunk;
  workbook::RowCells cells;
};

// The rows of the inspection, a sheet for every SheetRecords of them, their cells made on
// the workers. Returns the status of a failed read of the data files, or 0.
Status WriteSheets(runtime::Platform& platform, Inspector& inspector, workbook::SheetWriter& sheet,
                   const Measured& measured) {
  const Inspection& facts = inspector.Facts();
  const std::uint64_t rows = facts.listed + (facts.stopRowAfter ? 1 : 0);
  const bool several = rows > SheetRecords;
  std::array<workbook::Column, market::CsvColumnNames.size()> columns;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    columns[i] = {market::CsvColumnNames[i], static_cast<double>(measured.widths.columns[i]) + 2};
  }
  // The styles, numbered before the first sheet in the order the rows first need them.
  AmountStyles styles;
  for (const FormatKey key : measured.formats.keys) {
    styles.styles[key.scientific ? 1 : 0][key.decimals] = sheet.NumberStyle(AmountFormat(key));
  }
  const auto startSheet = [&](std::uint64_t first) {
    sheet.AddSheet(SheetName(first, std::min(rows, first + SheetRecords) - 1, several), columns);
  };
  if (rows == 0) {
    startSheet(0);
    return 0;
  }
  SharedWork<CellsJob> work(
      platform.Workers(),
      [&facts, &styles](CellsJob& job) {
        // The header is row 0 of each sheet.
        job.cells.Clear(static_cast<std::uint32_t>(job.chunk.first % SheetRecords + 1));
        RecordRow row;
        for (std::size_t place = 0; place < job.chunk.rows; ++place) {
          RowOf(job.chunk, place, facts, row);
          if (row.index % SheetRecords == 0 && place > 0) {
            job.cells.StartSheet();
          }
          WriteRow(job.cells, row, facts, styles);
        }
      },
      [&](CellsJob& job) {
        std::size_t from = 0;
        for (std::size_t place = 0; place < job.chunk.rows; ++place) {
          if ((job.chunk.first + place) % SheetRecords == 0) {
            if (place > from) {
              sheet.AddRows(job.cells, from, place - from);
            }
            startSheet(job.chunk.first + place);
            from = place;
          }
        }
        sheet.AddRows(job.cells, from, job.chunk.rows - from);
      });
  const Status status = inspector.ForEachChunk([&](RowChunk& chunk) {
    std::swap(work.Free().chunk, chunk);
    work.Hand();
  });
  work.TakeAll();
  return status;
}

// Nothing stands at the name, or --force lets it be replaced.
std::optional<Failure> CheckTarget(runtime::Platform& platform, const ShowOptions& options) {
  const std::string shown = market::Printable(options.xlsx);
  if (platform.IsDirectory(options.xlsx)) {
    return Failure{ErrorCode::OutputError, shown + " is a directory; give the workbook's name"};
  }
  runtime::OsHandle handle = 0;
  std::string opened;
  const Status status = platform.Open(options.xlsx, runtime::Access::ReadOnly, handle, opened);
  if (status == 0) {
    static_cast<void>(platform.Close(handle));
    if (!options.force) {
      return Failure{ErrorCode::OutputError,
                     shown + " exists; give --force to replace it, or another name"};
    }
  } else if (status == ErrorCode::AccessDenied) {
    // A device, a pipe or a file that may not be read stands there: the rename would put
    // the workbook in its place, which no one asking for a workbook wants, --force or not.
    return Failure{ErrorCode::OutputError,
                   shown + " is no plain file, or may not be read; give another name"};
  }
  return std::nullopt;
}

// No workbook, nor its temporary, replaces a data file or a side record, --force or not,
// whatever name reaches it: the next pass would write into the workbook, or find its
// undo record destroyed.
std::optional<Failure> CheckNotData(runtime::Platform& platform, const ShowOptions& options,
                                    const std::string& sidePath) {
  for (const std::string& name :
       {options.xlsx, options.xlsx + std::string(market::TemporarySuffix)}) {
    if (const auto data = market::DataFileAt(platform, options.directory, sidePath, name)) {
      const std::string shown = market::Printable(options.xlsx);
      const std::string reached = *data == options.xlsx ? "" : market::Printable(*data) + ", ";
      return Failure{ErrorCode::OutputError,
                     shown + " is " + reached +
                         "one of the data files or the records kept beside them, which no "
                         "export replaces, --force or not; nothing was written: give the "
                         "workbook another name"};
    }
  }
  return std::nullopt;
}

// The workbook's bytes, into the temporary file: the first failed write's status is kept
// and ends the writing. Each few MiB written start on their way to the disk while the rest
// is made, so that the sync before the rename waits for little more than the last of them.
class FileSink : public workbook::ByteSink {
 public:
  FileSink(runtime::Platform& platform, runtime::OsHandle handle)
      : platform_(platform), handle_(handle) {}
  runtime::Status Write(std::span<const std::uint8_t> bytes) override {
    const runtime::Status status = runtime::WriteFully(platform_, handle_, bytes);
    written_ += bytes.size();
    if (status == 0 && written_ - synced_ >= SyncStep) {
      platform_.StartSync(handle_, synced_, written_ - synced_);
      synced_ = written_;
    }
    return status;
  }

 private:
  static constexpr std::uint64_t SyncStep = std::uint64_t{4} << 20;
  runtime::Platform& platform_;
  runtime::OsHandle handle_;
  std::uint64_t written_ = 0;  // bytes of the workbook written
  std::uint64_t synced_ = 0;   // of them, those on their way to the disk
};

Failure WriteFailure(const std::string& name, Status status) {
  return {ErrorCode::OutputError, "writing " + market::Printable(name) + " (" +
                                      std::to_string(status) + " " +
                                      std::string(runtime::Meaning(status)) + ")"};
}

// The workbook's temporary not created: where the name reaches no folder, the name is at
// fault, not the room on the disk nor a reader of the output.
Failure CreateFailure(const std::string& name, Status status) {
  Failure failure = WriteFailure(name, status);
  if (status == ErrorCode::FileNotFound || status == ErrorCode::PathNotFound) {
    failure.what +=
        ": a folder in the name is missing or is a file, or the name ends with a "
        "separator; give the workbook the name of a file in a folder that exists, "
        "then run again";
    failure.namesNextStep = true;
  }
  return failure;
}

constexpr std::chrono::milliseconds NoWait{0};

Failure BusyTemporary(const std::string& temporary, const std::string& name) {
  return {ErrorCode::OutputError, market::Printable(temporary) +
                                      " is being written by another export to " +
                                      market::Printable(name) +
                                      "; nothing was written: wait for that one to end, or give "
                                      "another name"};
}

// A temporary that another export holds locked while it writes stays as it is; one left by
// a run cut off goes (a link there is removed, never followed).
std::optional<Failure> ClearTemporary(runtime::Platform& platform, const std::string& temporary,
                                      const std::string& name) {
  runtime::OsHandle handle = 0;
  std::string opened;
  if (platform.Open(temporary, runtime::Access::ReadWrite, handle, opened) == 0) {
    const Status locked = platform.Lock(handle, runtime::LockMode::Exclusive, NoWait);
    static_cast<void>(platform.Close(handle));
    // Only the name itself: another name that differs in letter case is no concern here.
    if (locked == ErrorCode::LockViolation && opened == temporary) {
      return BusyTemporary(temporary, name);
    }
  }
  static_cast<void>(platform.Remove(temporary));
  return std::nullopt;
}

// The workbook written at the temporary name is synced and closed, then renamed over the
// name.
std::optional<Failure> PutInPlace(runtime::Platform& platform, runtime::OsHandle handle,
                                  const std::string& temporary, const std::string& name) {
  Status status = platform.Sync(handle);
  const Status closed = platform.Close(handle);
  status = status != 0 ? status : closed;
  if (status == 0) {
    status = platform.Rename(temporary, name);
  }
  if (status == 0) {
    status = platform.SyncDirectory(name);
  }
  if (status != 0) {
    return WriteFailure(name, status);
  }
  return std::nullopt;
}

// The rows as a workbook through the sheet writer: the status of a failed read of the
// data files, and what went wrong in the writing, if anything did.
struct Written {
  Status read = 0;
  std::optional<std::string> failure;
};

Written WriteWorkbook(runtime::Platform& platform, runtime::OsHandle handle, Inspector& inspector,
                      const Measured& measured) {
  Written written;
  try {
    FileSink sink(platform, handle);
    // Twice as many compressing threads as the rows' workers, which the platform counts by
    // the cores: the deflate takes most of the processor time, and the workers that make
    // the rows' cells wait most of theirs.
    workbook::SheetWriter sheet(sink, workbook::Compression{2 * platform.Workers()});
    written.read = WriteSheets(platform, inspector, sheet, measured);
    written.failure = sheet.Close();
  } catch (const std::bad_alloc&) {
    // The caller then removes the temporary, as after any failed write.
    written.failure = "out of memory";
  }
  return written;
}

}  // namespace

int ShowWorkbook(runtime::Platform& platform, const ShowOptions& options,
                 std::string_view program) {
  // The data files by their names in the directory first, so that no advice to --force one
  // is given; beside where "Market.Dat" really is, once it is open, below.
  std::optional<Failure> refused = CheckNotData(platform, options, "");
  if (!refused) {
    refused = CheckTarget(platform, options);
  }
  if (refused) {
    // A refusal, not a failed write: the table's advice on room and readers does not fit,
    // and the message names the next step itself.
    cli::Complain(program, market::Printable(refused->what) + " (status " +
                               std::to_string(refused->status) + ")");
    return refused->status;
  }
  Inspector inspector(platform, options.directory, options.all, program);
  const Inspection& facts = inspector.Facts();
  Measured measured;
  if (const Status unread = Measure(platform, inspector, measured); unread != 0) {
    return cli::Fail(program,
                     {unread, "reading " + facts.market.name + " and " + facts.zoData.name +
                                  "; nothing was written to " + market::Printable(options.xlsx)});
  }
  if (auto refused = CheckNotData(platform, options, inspector.SidePath())) {
    cli::Complain(program, market::Printable(refused->what) + " (status " +
                               std::to_string(refused->status) + ")");
    return refused->status;
  }
  const std::string temporary = options.xlsx + std::string(market::TemporarySuffix);
  if (auto busy = ClearTemporary(platform, temporary, options.xlsx)) {
    return cli::Fail(program, *busy);
  }
  runtime::OsHandle handle = 0;
  if (const Status created = platform.Create(temporary, runtime::NoModel, handle); created != 0) {
    return cli::Fail(program, CreateFailure(options.xlsx, created));
  }
  const auto fail = [&](const Failure& failure) {
    static_cast<void>(platform.Close(handle));
    static_cast<void>(platform.Remove(temporary));
    return cli::Fail(program, failure);
  };
  // Held while the workbook is written, so that another export to the name leaves this
  // temporary alone.
  if (const Status locked = platform.Lock(handle, runtime::LockMode::Exclusive, NoWait);
      locked != 0) {
    return fail(locked == ErrorCode::LockViolation ? BusyTemporary(temporary, options.xlsx)
                                                   : WriteFailure(options.xlsx, locked));
  }
  const Written written = WriteWorkbook(platform, handle, inspector, measured);
  if (written.read != 0) {
    return fail({written.read, "reading " + facts.market.name + " and " + facts.zoData.name +
                                   "; nothing was written to " + market::Printable(options.xlsx)});
  }
  if (written.failure) {
    return fail({ErrorCode::OutputError, "writing " + market::Printable(options.xlsx) + ": " +
                                             *written.failure + "; nothing was written there"});
  }
  if (auto failure = PutInPlace(platform, handle, temporary, options.xlsx)) {
    // The handle is closed by now.
    static_cast<void>(platform.Remove(temporary));
    return cli::Fail(program, *failure);
  }
  if (platform.WriteOutput(FormatSummary(facts, "\n")) != 0) {
    return cli::Fail(program, {ErrorCode::OutputError, "writing the output"});
  }
  return facts.status;
}

}  // namespace inspect
