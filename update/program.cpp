#include "update/program.h"

#include <new>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "inspect/show.h"
#include "market/file_names.h"
#include "pass/update_pass.h"
#include "runtime/error_line.h"

namespace app {
namespace {

using runtime::RunError;

constexpr std::string_view Name = "market-update";
constexpr std::string_view Usage[] = {"[--dry-run] [-C DIR]"};
constexpr std::string_view Description =
    "Runs one update pass in the current directory, or in DIR: the amounts of the\n"
    "first 150 records of \"Market.Dat\" grow by 1 percent and are rounded to whole\n"
    "numbers, and records whose companion in \"ZoData.Dat\" passes both thresholds\n"
    "earn a bonus of 100000. Every run compounds; market-edit --undo-pass undoes the\n"
    "last one. With --dry-run, or with market-inspect, see what the next pass would\n"
    "write without changing anything.\n"
    "\n"
    "The pass prints nothing on success. A failure prints one line on standard\n"
    "output, \"Runtime error NNN at PPPP:RRRR.\", and ends with status NNN; when\n"
    "standard error is a terminal, one more line there says what the status means\n"
    "and what to do.\n";
constexpr cli::ExitStatus Statuses[] = {
    {"0", "success"},
    {"NNN",
     "the pass failed: the status of its error line, as the operator's guide lists "
     "it (guide.txt beside the programs on Windows, "
     "/usr/share/doc/market-update/guide.md on Debian)"},
    {"64", "a wrong command line; nothing was opened"},
    {"74", "the help, version or --dry-run output could not be written"},
};

// What the pass left written, since that decides what to do before it runs again: a
// failed close or the end of short files comes after the pass was done; a stop at a record
// it could not read or compute leaves a pass that market-edit --undo-pass takes back; a
// stop while writing leaves records that only a copy puts back.
std::string Written(const runtime::Location& where, const PassLeft& left) {
  if (left.updated == 0) {
    return {};
  }
  if (where.point == Point::MarketClose || where.point == Point::ZoDataClose) {
    return "The pass was done, every record written: do not run it again. ";
  }
  const std::string records = "Records 0 to " + std::to_string(left.updated - 1);
  if (where.point == Point::MarketSeekWrite || where.point == Point::MarketWrite) {
    return records +
           " were updated and stay so: restore \"Market.Dat\" from your copy before running "
           "again, or they grow twice. ";
  }
  return records +
         " were updated and stay so: run market-edit --undo-pass to put them back before "
         "running again, or they grow twice. ";
}

// "market-update: status 33: another run holds ... in time. Wait for the other run to end,
// or find the program that holds the file and end it."
std::string Explanation(const RunError& error, const PassLeft& left) {
  const std::string status = std::string(Name) + ": status " + std::to_string(error.Code()) + ": ";
  if (!left.account.empty()) {
    return status + left.account + ".\n";
  }
  if (left.endOfFiles) {
    return status + "the files end after record " + std::to_string(left.updated - 1) +
           ", and every record they hold was updated: the pass is done; do not run it again.\n";
  }
  std::string next(runtime::NextStep(error.Code()));
  if (!next.empty() && next[0] >= 'a' && next[0] <= 'z') {
    next[0] = static_cast<char>(next[0] - 'a' + 'A');
  }
  return status + std::string(runtime::Meaning(error.Code())) + ". " +
         Written(error.Where(), left) + next + ".\n";
}

// The one place a failure of the pass ends up: its line, and its code as the exit status.
// A person at a terminal also reads what the status means; a script sees only the line.
int Report(runtime::Platform& platform, const RunError& error, const PassLeft& left = {}) noexcept {
  const runtime::ErrorLine line = runtime::FormatErrorLine(error);
  platform.WriteErrorLine(line);
  if (platform.StandardErrorIsTerminal()) {
    try {
      platform.WriteNote(Explanation(error, left));
    } catch (...) {  // no memory for the explanation: the line and the status stand
    }
  }
  return error.Code();
}

int RunPass(runtime::Platform& platform, const std::string& directory) noexcept {
  PassLeft left;
  try {
    UpdatePass(platform, directory, left);
  } catch (const RunError& error) {
    return Report(platform, error, left);
  } catch (...) {  // an allocation for a file name failed
    return Report(platform, RunError(runtime::ErrorCode::OutOfMemory));
  }
  return 0;
}

// Old scripts may pass a word: it is ignored, as it always was, but no longer silently.
void NoteIgnoredWords(std::span<const std::string_view> words,
                      const std::optional<std::string>& directory) {
  std::string note;
  for (const std::string_view word : words) {
    note += "'" + market::Printable(word) + "' ";
  }
  note += words.size() == 1 ? "is" : "are";
  note += directory ? " ignored: the pass works on '" + market::Printable(*directory) + "'"
                    : " ignored: the pass works on the current directory (-C DIR names another)";
  cli::Complain(Name, note);
}

// -C DIR: one directory, which must be one.
cli::Take TakeDirectory(std::optional<std::string>& directory) {
  return [&directory](std::string_view value) -> std::optional<cli::Failure> {
    if (directory) {
      return cli::Failure{runtime::ErrorCode::UsageError, "only one directory may be given"};
    }
    directory.emplace();
    const std::string_view words[] = {value};
    return cli::DirectoryFrom(words, *directory);
  };
}

int Run(runtime::Platform& platform, std::span<const std::string_view> arguments) {
  bool dryRun = false;
  std::optional<std::string> directory;
  const cli::Option options[] = {
      {"--dry-run", "-n", "",
       "show what the pass would write, as market-inspect does, and change nothing; end "
       "with the status the pass would end with",
       cli::Set(dryRun)},
      {"--directory", "-C", "DIR", "work on the files in DIR instead of the current directory",
       TakeDirectory(directory)},
  };
  const cli::CommandLine line =
      cli::Read({Name, Usage, Description, options, Statuses}, arguments, platform);
  if (line.exit) {
    return *line.exit;
  }
  if (!line.words.empty()) {
    NoteIgnoredWords(line.words, directory);
  }
  const std::string where = directory.value_or(".");
  if (dryRun) {
    inspect::ShowOptions show;
    show.directory = where;
    return inspect::Show(platform, show, Name);
  }
  return RunPass(platform, where);
}

}  // namespace

int RunProgram(runtime::Platform& platform, std::span<const std::string_view> arguments) noexcept {
  platform.SetUpProcess();
  try {
    return Run(platform, arguments);
  } catch (const std::bad_alloc&) {
    return Report(platform, RunError(runtime::ErrorCode::OutOfMemory));
  }
}

}  // namespace app
