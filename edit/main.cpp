// market-edit [--dry-run] [--no-backup] (--set INDEX=AMOUNT ... | --import FILE.csv) [DIR]:
// sets amounts of "Market.Dat" exactly, and nothing else. Exits 0 on success; with the
// status of a failed file operation, as the pass would; 64 for a wrong command line, 65
// for a bad amount or row, 74 when its report could not be written.

#include <charconv>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "edit/edit.h"
#include "market/file_names.h"
#include "market_version.h"
#include "platform/program_arguments.h"
#include "platform/system_platform.h"
#include "update/update_pass.h"

namespace {

using runtime::ErrorCode;

constexpr std::string_view Usage =
    "usage: market-edit [--dry-run] [--no-backup] --set INDEX=AMOUNT [--set ...] [DIR]\n"
    "       market-edit [--dry-run] [--no-backup] --import FILE.csv [DIR]\n"
    "Sets the amounts of records of \"Market.Dat\" in DIR (default: the current directory),\n"
    "and nothing else: by index, or from the record and amount columns of a CSV that\n"
    "market-inspect --csv wrote. Rows whose amount the file already holds are left alone.\n"
    "An amount is a decimal such as -12.5 or 1e6, stored as the nearest six-byte real.\n"
    "\n"
    "  --set INDEX=AMOUNT  set the amount of record INDEX (from 0); may be repeated\n"
    "  --import FILE.csv   set the amounts the CSV gives\n"
    "  --dry-run           show what would change and write nothing\n"
    "  --no-backup         keep no copy of the previous file in Market.Dat.bak\n"
    "  --help, --version\n"
    "\n"
    "The edit is all or nothing and on the disk when it ends with status 0. Other statuses:\n"
    "those of the file operations, as market-update gives them; 64 a wrong command line;\n"
    "65 a bad amount or row (nothing written); 74 the report could not be written.\n";

void Complain(std::string_view message) {
  runtime::WriteStandardError("market-edit: " + std::string(message) + "\n");
}

int Wrong(const std::string& message) {
  Complain(message + "\nTry 'market-edit --help'.");
  return ErrorCode::UsageError;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    runtime::SystemPlatform platform;
    const edit::Output output{[&](std::string_view text) { return platform.WriteOutput(text); },
                              Complain};
    edit::Request request;
    bool haveDirectory = false;
    bool flags = true;
    const std::vector<std::string> arguments = runtime::ProgramArguments(argc, argv);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      const std::string_view argument = arguments[i];
      const bool last = i + 1 == arguments.size();
      if (flags && argument == "--") {
        flags = false;
      } else if (flags && (argument == "--help" || argument == "--version")) {
        const std::string text = argument == "--help"
                                     ? std::string(Usage)
                                     : std::string("market-edit ") + MARKET_VERSION + "\n";
        if (platform.WriteOutput(text) != 0) {
          Complain("cannot write the output");
          return ErrorCode::OutputError;
        }
        return 0;
      } else if (flags && argument == "--dry-run") {
        request.dryRun = true;
      } else if (flags && argument == "--no-backup") {
        request.backup = false;
      } else if (flags && argument == "--set") {
        if (last) {
          return Wrong("--set needs INDEX=AMOUNT");
        }
        const std::string_view setting = arguments[++i];
        const std::size_t equals = setting.find('=');
        std::uint64_t record = 0;
        const auto parsed = std::from_chars(
            setting.data(), setting.data() + std::min(equals, setting.size()), record);
        if (equals == std::string_view::npos || equals == 0 || parsed.ec != std::errc() ||
            parsed.ptr != setting.data() + equals) {
          return Wrong("--set needs INDEX=AMOUNT, INDEX a record number, not '" +
                       market::Printable(setting) + "'");
        }
        edit::Change change;
        if (const auto bad = edit::ReadChange(record, setting.substr(equals + 1), 0, change)) {
          Complain("--set " + market::Printable(setting) + ": " + market::Printable(bad->reason) +
                   "; nothing was written");
          return ErrorCode::BadData;
        }
        request.changes.push_back(std::move(change));
      } else if (flags && argument == "--import") {
        if (last || !request.importFile.empty()) {
          return Wrong("--import needs one FILE.csv");
        }
        request.importFile = arguments[++i];
      } else if (flags && argument.size() > 1 && argument[0] == '-') {
        return Wrong("unknown option '" + market::Printable(argument) + "'");
      } else if (haveDirectory) {
        return Wrong("only one directory may be given");
      } else if (argument.empty()) {
        return Wrong("the directory name is empty");
      } else {
        request.directory = argument;
        haveDirectory = true;
      }
    }
    if (request.changes.empty() == request.importFile.empty()) {
      return Wrong("give amounts with --set, or a CSV with --import, and not both");
    }
    std::error_code error;
    if (!std::filesystem::is_directory(runtime::PathFromUtf8(request.directory), error)) {
      return Wrong("'" + market::Printable(request.directory) + "' is not a directory");
    }
    platform.SetUpProcess();
    return edit::RunEdit(platform, request, output);
  } catch (const std::bad_alloc&) {
    Complain("out of memory; nothing was written");
    return ErrorCode::OutOfMemory;
  }
}
