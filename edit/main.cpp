// market-edit: sets amounts of "Market.Dat" exactly, and nothing else.

#include <charconv>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "edit/edit.h"
#include "platform/program_arguments.h"
#include "platform/system_platform.h"

namespace {

using cli::Failure;
using runtime::ErrorCode;

constexpr std::string_view Name = "market-edit";
// One line for each source of amounts. Edit enforces the split by counting the sources given, so a
// fourth source needs a line here and a term in that count.
constexpr std::string_view Usage[] = {
    "[--dry-run] [--no-backup] --set INDEX=AMOUNT [--set ...] [DIR]",
    "[--dry-run] [--no-backup] [--force] [--accept-rounded] [--list-all] --import FILE [DIR]",
    "[--dry-run] [--no-backup] --undo-pass [DIR]",
};
constexpr std::string_view Description =
    "Sets the amounts of records of \"Market.Dat\" in DIR (default: the current\n"
    "directory), and nothing else: by index, or from the record and amount columns of\n"
    "a CSV or a workbook that market-inspect --csv or --xlsx wrote. Rows whose amount\n"
    "the file already holds are left alone. An amount is a decimal such as -12.5 or\n"
    "1e6, stored as the nearest six-byte real. The edit is all or nothing, and on the\n"
    "disk when it ends with status 0.\n";
constexpr cli::ExitStatus Statuses[] = {
    {"0", "the amounts are set and on the disk"},
    {"NNN",
     "a file operation failed, with the status market-update gives for it, as the "
     "operator's guide lists it (guide.txt beside the programs on Windows, "
     "/usr/share/doc/market-update/guide.md on Debian)"},
    {"64", "a wrong command line"},
    {"65", "a bad amount or row, or a pass that cannot be undone; nothing was written"},
    {"74", "the report could not be written; the message says whether the edit was made"},
    {"104", "an undo record is damaged, or a record holds neither its amounts; nothing written"},
};

// "--set INDEX=AMOUNT": each record at most once, so that the order never matters.
std::optional<Failure> TakeSetting(std::string_view setting, std::set<std::uint64_t>& records,
                                   edit::Request& request) {
  const std::size_t equals = setting.find('=');
  std::uint64_t record = 0;
  // Without a '=', equals is npos; the minimum then ends the range at the text's own end, so the
  // parse never reads past it. For an unsigned number from_chars takes digits alone: no sign and
  // no leading space.
  const auto parsed =
      std::from_chars(setting.data(), setting.data() + std::min(equals, setting.size()), record);
  // The parse must stop exactly at the '=': "12x=5" stops at the x and is refused, and so is a
  // number too large for 64 bits. The npos test comes first, so the pointer sum is made only with
  // a real position.
  if (equals == std::string_view::npos || equals == 0 || parsed.ec != std::errc() ||
      parsed.ptr != setting.data() + equals) {
    return Failure{ErrorCode::UsageError, "--set needs INDEX=AMOUNT, INDEX a record number, not '" +
                                              std::string(setting) + "'"};
  }
  // The set holds parsed numbers, not their text, so "7=1" and "007=2" count as the same record.
  if (!records.insert(record).second) {
    return Failure{ErrorCode::UsageError,
                   "record " + std::to_string(record) + " is given twice; give it once"};
  }
  edit::Change change;
  if (const auto bad = edit::ReadChange(record, setting.substr(equals + 1), 0, change)) {
    return Failure{ErrorCode::BadData, "--set " + std::string(setting) + ": " + bad->reason};
  }
  request.changes.push_back(std::move(change));
  return std::nullopt;
}

// Fills one request from the options, checks that it names a single source of amounts, then hands
// it to RunEdit, whose result becomes the exit status.
int Edit(runtime::Platform& platform, std::span<const std::string_view> arguments) {
  edit::Request request;
  std::set<std::uint64_t> records;
  const auto set = [&](std::string_view value) { return TakeSetting(value, records, request); };
  const auto import = [&](std::string_view value) -> std::optional<Failure> {
    // An empty importFile means that no --import was given. That is why an empty name is refused
    // below: stored, it would pass for an absent option.
    if (!request.importFile.empty()) {
      return Failure{ErrorCode::UsageError, "--import needs one FILE"};
    }
    if (value.empty()) {
      return Failure{ErrorCode::UsageError,
                     "--import: the name of the file is empty (give a CSV or a workbook, or - for "
                     "a CSV on standard input)"};
    }
    request.importFile = value;
    return std::nullopt;
  };
  // The handlers write straight into request and records through references, so both are declared
  // before this table and outlive it. backup starts out true, so --no-backup is the one switch
  // that stores false.
  const cli::Option options[] = {
      {"--set", "", "INDEX=AMOUNT", "set the amount of record INDEX (from 0); may be repeated",
       set},
      {"--import", "", "FILE",
       "set the amounts a CSV or an .xlsx or .ods workbook gives; - reads a CSV from standard "
       "input",
       import},
      {"--dry-run", "-n", "", "show what would change and write nothing", cli::Set(request.dryRun)},
      {"--no-backup", "", "", "keep no copy of the previous file in Market.Dat.bak",
       cli::Set(request.backup, false)},
      {"--force", "", "", "take stale rows, exported before the last pass or edit",
       cli::Set(request.force)},
      {"--accept-rounded", "", "", "take amounts that look rounded or misread as typed",
       cli::Set(request.acceptRounded)},
      {"--list-all", "", "", "list every change and every refused row, not the first ones",
       cli::Set(request.listAll)},
      {"--undo-pass", "", "", "put back what the last pass wrote over, while it stands unchanged",
       cli::Set(request.undoPass)},
  };
  const cli::Program program{Name, Usage, Description, options, Statuses};
  const cli::CommandLine line = cli::Read(program, arguments, platform);
  // The test is whether a status is present, not its value, so a status of 0 ends the run here as
  // well.
  if (line.exit) {
    return *line.exit;
  }
  // Repeated --set options count as one source: two of them give 1, adding --import gives 2, and
  // no source at all gives 0. Only a sum of 1 goes on.
  if ((request.changes.empty() ? 0 : 1) + (request.importFile.empty() ? 0 : 1) +
          (request.undoPass ? 1 : 0) !=
      1) {
    return cli::WrongCommandLine(
        program,
        "give amounts with --set, or a CSV with --import, and not both, or --undo-pass alone");
  }
  if (auto wrong = cli::DirectoryFrom(line.words, request.directory)) {
    return cli::WrongCommandLine(program, wrong->what);
  }
  // The report's status goes back to RunEdit, which can then tell a failed write; a complaint
  // returns nothing.
  const edit::Output output{[&](std::string_view text) { return platform.WriteOutput(text); },
                            [](std::string_view message) { cli::Complain(Name, message); }};
  return edit::RunEdit(platform, request, output);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    runtime::SystemPlatform platform;
    platform.SetUpProcess();
    // This vector owns the texts. The views made from it on the next line stay valid because it
    // lives until Edit has returned.
    const std::vector<std::string> arguments = runtime::ProgramArguments(argc, argv);
    return Edit(platform, std::vector<std::string_view>(arguments.begin(), arguments.end()));
  } catch (const std::bad_alloc&) {
    return cli::Fail(Name,
                     {ErrorCode::OutOfMemory, "reading the command line; nothing was written"});
  }
}
