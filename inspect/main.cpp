// market-inspect: shows the two data files and what the next update pass would do,
// without writing a byte. Exits with the status the pass would end with.

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "inspect/history_report.h"
#include "inspect/show.h"
#include "inspect/workbook_export.h"
#include "platform/program_arguments.h"
#include "platform/system_platform.h"

namespace {

// Handed to the command-line reader and to whichever report runs, and used by main for its own
// failure, so messages carry one program name.
constexpr std::string_view Name = "market-inspect";
// One form for each of the three functions Inspect can end in: Show, ShowWorkbook and ShowHistory.
constexpr std::string_view Usage[] = {"[--csv] [--all] [--exact] [--list-undo] [DIR]",
                                      "--xlsx FILE [--force] [--all] [DIR]",
                                      "--history [--csv] [--exact] [DIR]"};
constexpr std::string_view Description =
    "Shows \"Market.Dat\" and \"ZoData.Dat\" in DIR (default: the current directory) and\n"
    "what the next market-update pass would write, without changing either file.\n";
constexpr cli::ExitStatus Statuses[] = {
    {"0", "the pass would succeed"},
    {"NNN",
     "the status the pass would end with, as the operator's guide lists it "
     "(guide.txt beside the programs on Windows, "
     "/usr/share/doc/market-update/guide.md on Debian)"},
    {"64", "a wrong command line"},
    {"74", "the output could not be written"},
};

// Fills show from the options, then refuses combinations and takes the directory before any report
// starts, so a wrong command line ends here with no data file opened. The return value becomes the
// exit status.
int Inspect(runtime::Platform& platform, std::span<const std::string_view> arguments) {
  inspect::ShowOptions show;
  const cli::Option options[] = {
      {"--csv", "", "", "comma-separated values with a header row, for spreadsheets",
       cli::Set(show.csv)},
      {"--all", "", "", "list the records past the 150 that a pass reaches too",
       cli::Set(show.all)},
      {"--exact", "", "", "amounts as their exact decimal expansion", cli::Set(show.style.exact)},
      {"--list-undo", "", "", "list each amount market-edit --undo-pass would put back",
       cli::Set(show.listUndo)},
      {"--xlsx", "", "FILE", "write the rows to the workbook FILE, amounts as exact numbers",
       [&](std::string_view value) -> std::optional<cli::Failure> {
         // An empty show.xlsx means that no workbook was asked for, so an empty FILE is refused
         // rather than falling through to the plain listing. A name already stored means the
         // option was repeated: "--xlsx a --xlsx b" fails at b.
         if (value.empty() || !show.xlsx.empty()) {
           return cli::Failure{runtime::ErrorCode::UsageError, "--xlsx needs one FILE"};
         }
         show.xlsx = value;
         return std::nullopt;
       }},
      {"--force", "", "", "let --xlsx replace an existing file", cli::Set(show.force)},
      {"--history", "", "", "list the changes kept beside Market.Dat, newest first",
       cli::Set(show.history)},
  };
  const cli::Program program{Name, Usage, Description, options, Statuses};
  const cli::CommandLine line = cli::Read(program, arguments, platform);
  // Tests whether a status is present, not its value: an exit status of 0 ends the run here too.
  if (line.exit) {
    return *line.exit;
  }
  if (!show.xlsx.empty() && show.csv) {
    return cli::WrongCommandLine(program, "give --csv or --xlsx, not both");
  }
  // "--history --csv" passes, while "--history --all" is refused.
  if (show.history && (!show.xlsx.empty() || show.all || show.listUndo)) {
    return cli::WrongCommandLine(program, "give --history alone, or with --csv and --exact");
  }
  if (auto wrong = cli::DirectoryFrom(line.words, show.directory)) {
    return cli::WrongCommandLine(program, wrong->what);
  }
  // Returns before any pass is predicted, so the status tells only how reading and writing the
  // history went.
  if (show.history) {
    return inspect::ShowHistory(platform, show, Name);
  }
  return show.xlsx.empty() ? inspect::Show(platform, show, Name)
                           : inspect::ShowWorkbook(platform, show, Name);
}

}  // namespace

int main(int argc, char** argv) {
  // Memory running out inside Inspect, if not caught there, also ends here as a status instead of
  // an uncaught exception.
  try {
    runtime::SystemPlatform platform;
    platform.SetUpProcess();
    // Owns the text that the views on the next line point into, so it must outlive the call to
    // Inspect.
    const std::vector<std::string> arguments = runtime::ProgramArguments(argc, argv);
    return Inspect(platform, std::vector<std::string_view>(arguments.begin(), arguments.end()));
  } catch (const std::bad_alloc&) {
    return cli::Fail(Name, {runtime::ErrorCode::OutOfMemory, "starting"});
  }
}
