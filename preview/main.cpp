// market-inspect [--csv] [--all] [--exact] [DIR]: shows the two data files and what the
// next update pass would do, without writing a byte. Exits with the status the pass would
// end with, or 64 for a wrong command line.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "preview/preview.h"
#include "runtime/system_platform.h"

namespace {

constexpr int UsageError = 64;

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
    "64 for a wrong command line.\n";

// Gives back the exit status, so main can print the message and leave in a single return
// statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "market-inspect: %s\nTry 'market-inspect --help'.\n", message.c_str());
  return UsageError;
}

// The overload with an error code does not throw: a path that is missing or cannot be examined
// simply counts as no directory.
bool IsDirectory(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

}  // namespace

int main(int argc, char** argv) {
  bool csv = false;
  bool all = false;
  inspect::Style style;
  std::string directory;
  // Cleared by "--", after which a word that begins with a dash is taken as the directory.
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (options && argument == "--") {
      options = false;
    } else if (options && argument == "--help") {
      // Help and version act as soon as they are met, so later arguments go unchecked, while a
      // wrong one before them has already ended with 64.
      std::fputs(Usage, stdout);
      return 0;
    } else if (options && argument == "--version") {
      std::printf("market-inspect %s\n", MARKET_VERSION);
      return 0;
    } else if (options && argument == "--csv") {
      csv = true;
    } else if (options && argument == "--all") {
      all = true;
    } else if (options && argument == "--exact") {
      style.exact = true;
    } else if (options && argument.size() > 1 && argument[0] == '-') {
      // The known options were matched above, so whatever else starts with a dash is an error. A
      // lone "-" is too short for this test and is taken as a directory name.
      return Fail("unknown option '" + std::string(argument) + "'");
    } else if (!directory.empty()) {
      return Fail("only one directory may be given");
    } else {
      directory = argument;
    }
  }
  if (directory.empty()) {
    directory = ".";
  }
  // Checked before a file is opened, so that a wrong directory ends with 64 and not with a status
  // that looks like the outcome of a pass.
  if (!IsDirectory(directory)) {
    return Fail("'" + directory + "' is not a directory");
  }
  runtime::SystemPlatform platform;
  const inspect::Inspection inspection = inspect::Inspect(platform, directory, all);
  if (csv) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);  // the rows end in CR LF already
#endif
    std::fputs(inspect::FormatCsv(inspection, style).c_str(), stdout);
    // The summary goes to the error stream, so redirected output holds nothing but CSV rows.
    std::fputs(inspect::FormatSummary(inspection).c_str(), stderr);
  } else {
    std::fputs(inspect::FormatTable(inspection, style).c_str(), stdout);
    std::fputs("\n", stdout);
    std::fputs(inspect::FormatSummary(inspection).c_str(), stdout);
  }
  // Output is buffered, so a failed write may not show until the flush. Then 74 replaces the
  // status of the pass, since the report did not get out whole.
  return std::fflush(stdout) == 0 ? inspection.status : 74;
}
