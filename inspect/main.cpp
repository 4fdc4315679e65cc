// market-inspect [--csv] [--all] [--exact] [DIR]: shows the two data files and what the
// next update pass would do, without writing a byte. Exits with the status the pass would
// end with; 64 for a wrong command line, 74 when the output could not be written.

#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/inspect.h"
#include "market/file_names.h"
#include "market_version.h"
#include "platform/program_arguments.h"
#include "platform/system_platform.h"

namespace {

using runtime::ErrorCode;

constexpr const char* Usage =
    "usage: market-inspect [--csv] [--all] [--exact] [DIR]\n"
    "Shows \"Market.Dat\" and \"ZoData.Dat\" in DIR (default: the current directory) and\n"
    "what the next market-update pass would write, without changing either file.\n"
    "\n"
    "  --csv     comma-separated values with a header row, for spreadsheets\n"
    "  --all     list the records past the 150 that a pass reaches too\n"
    "  --exact   amounts as their exact decimal expansion\n"
    "  --help    show this text\n"
    "  --version show the version\n"
    "\n"
    "Exit status: 0 when the pass would succeed, otherwise the status it would end with;\n"
    "64 for a wrong command line, 74 when the output could not be written.\n";

// Text lines end with LF here; the platform writes them with the system's line end.
constexpr std::string_view LineEnd = "\n";

void Complain(const std::string& message) {
  runtime::WriteStandardError("market-inspect: " + message + "\n");
}

int Fail(const std::string& message) {
  Complain(message + "\nTry 'market-inspect --help'.");
  return ErrorCode::UsageError;
}

bool IsDirectory(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(runtime::PathFromUtf8(path), error);
}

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

struct Options {
  bool csv = false;
  bool all = false;
  inspect::Style style;
  std::string directory;
};

int Show(runtime::Platform& platform, const Options& options) {
  inspect::Inspector inspector(platform, options.directory, options.all);
  const inspect::Inspection& facts = inspector.Facts();
  Output output(platform);
  inspect::RowCells cells;
  runtime::Status readStatus = 0;
  if (options.csv) {
    inspect::AppendCsvHeader(output.text);
    readStatus = inspector.ForEachRow([&](const inspect::RecordRow& row) {
      inspect::AppendCsvRow(row, facts, options.style, output.text);
      output.FlushIfFull();
    });
  } else {
    // The columns are as wide as their widest cell: a first reading of the rows measures
    // them, the second prints.
    inspect::TableWidths widths = inspect::HeaderWidths();
    readStatus = inspector.ForEachRow([&](const inspect::RecordRow& row) {
      inspect::FillCells(row, facts, options.style, cells);
      widths.Fit(cells);
    });
    if (readStatus == 0) {
      inspect::AppendTableHeader(widths, LineEnd, output.text);
      readStatus = inspector.ForEachRow([&](const inspect::RecordRow& row) {
        inspect::FillCells(row, facts, options.style, cells);
        inspect::AppendTableRow(cells, widths, LineEnd, output.text);
        output.FlushIfFull();
      });
    }
  }
  if (readStatus != 0) {
    output.Flush();
    Complain("reading the files failed: " + std::to_string(readStatus) + " " +
             std::string(runtime::Meaning(readStatus)));
    return readStatus;
  }
  const std::string summary = inspect::FormatSummary(facts, LineEnd);
  if (options.csv) {
    runtime::WriteStandardError(summary);
  } else {
    output.text += LineEnd;
    output.text += summary;
  }
  if (output.Flush() != 0) {
    Complain("cannot write the output");
    return ErrorCode::OutputError;
  }
  return facts.status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options;
    bool haveDirectory = false;
    bool flags = true;
    const std::vector<std::string> arguments = runtime::ProgramArguments(argc, argv);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      const std::string_view argument = arguments[i];
      if (flags && argument == "--") {
        flags = false;
      } else if (flags && (argument == "--help" || argument == "--version")) {
        const std::string text = argument == "--help"
                                     ? std::string(Usage)
                                     : std::string("market-inspect ") + MARKET_VERSION + "\n";
        runtime::SystemPlatform platform;
        if (platform.WriteOutput(text) != 0) {
          Complain("cannot write the output");
          return ErrorCode::OutputError;
        }
        return 0;
      } else if (flags && argument == "--csv") {
        options.csv = true;
      } else if (flags && argument == "--all") {
        options.all = true;
      } else if (flags && argument == "--exact") {
        options.style.exact = true;
      } else if (flags && argument.size() > 1 && argument[0] == '-') {
        return Fail("unknown option '" + market::Printable(std::string(argument)) + "'");
      } else if (haveDirectory) {
        return Fail("only one directory may be given");
      } else if (argument.empty()) {
        return Fail("the directory name is empty");
      } else {
        options.directory = argument;
        haveDirectory = true;
      }
    }
    if (!haveDirectory) {
      options.directory = ".";
    }
    if (!IsDirectory(options.directory)) {
      return Fail("'" + market::Printable(options.directory) + "' is not a directory");
    }
    runtime::SystemPlatform platform;
    platform.SetUpProcess();
    return Show(platform, options);
  } catch (const std::bad_alloc&) {
    Complain("out of memory");
    return ErrorCode::OutOfMemory;
  }
}
