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
constexpr std::string_view Usage[] = {"[--dry-run]"};
constexpr std::string_view Description =
    "Runs one update pass in the current directory: the amounts of the first 150 records\n"
    "of \"Market.Dat\" grow by 1 percent and are rounded to whole numbers, and records\n"
    "whose companion in \"ZoData.Dat\" passes both thresholds earn a bonus of 100000.\n"
    "Every run compounds; market-edit --undo-pass undoes the last one. With --dry-run, or\n"
    "with market-inspect, see what the next pass would write without changing anything.\n"
    "\n"
    "The pass prints nothing on success. A failure prints one line on standard output,\n"
    "\"Runtime error NNN at PPPP:RRRR.\", and ends with status NNN.\n";
constexpr cli::ExitStatus Statuses[] = {
    {"0", "success"},
    {"NNN", "the pass failed: the status of its error line, as its manual page lists it"},
    {"64", "a wrong command line; nothing was opened"},
    {"74", "the help, version or --dry-run output could not be written"},
};

// The one place a failure of the pass ends up: its line, and its code as the exit status.
int Report(runtime::Platform& platform, const RunError& error) noexcept {
  const runtime::ErrorLine line = runtime::FormatErrorLine(error);
  platform.WriteErrorLine(line);
  return error.Code();
}

int RunPass(runtime::Platform& platform) noexcept {
  try {
    UpdatePass(platform);
  } catch (const RunError& error) {
    return Report(platform, error);
  } catch (...) {  // an allocation for a file name failed
    return Report(platform, RunError(runtime::ErrorCode::OutOfMemory));
  }
  return 0;
}

// Old scripts may pass a word: it is ignored, as it always was, but no longer silently.
void NoteIgnoredWords(std::span<const std::string_view> words) {
  std::string note;
  for (const std::string_view word : words) {
    note += "'" + market::Printable(word) + "' ";
  }
  note += words.size() == 1 ? "is" : "are";
  note += " ignored: the pass works on the current directory";
  cli::Complain(Name, note);
}

int Run(runtime::Platform& platform, std::span<const std::string_view> arguments) {
  bool dryRun = false;
  const cli::Option options[] = {
      {"--dry-run", "-n", "",
       "show what the pass would write, as market-inspect does, and change\n"
       "nothing; end with the status the pass would end with",
       cli::Set(dryRun)},
  };
  const cli::CommandLine line =
      cli::Read({Name, Usage, Description, options, Statuses}, arguments, platform);
  if (line.exit) {
    return *line.exit;
  }
  if (!line.words.empty()) {
    NoteIgnoredWords(line.words);
  }
  if (dryRun) {
    return inspect::Show(platform, {}, Name);
  }
  return RunPass(platform);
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
