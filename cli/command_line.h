#pragma once

// The command-line front end that market-update, market-inspect and market-edit share:
// each program declares its options in one table, and the front end reads the command
// line against it, prints the usage, the help and the version, refuses what it does not
// know with status 64 before any file is opened, and words every failure the same way.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "runtime/failure.h"
#include "runtime/status.h"

namespace cli {

using runtime::Status;

using runtime::Failure;

// The one wording of a failure: "opening amounts.csv (2: file not found)", which follows
// the program's name on standard error.
[[nodiscard]] std::string Describe(const Failure& failure);

// Writes one message line to standard error, after the program's name.
void Complain(std::string_view program, std::string_view message);

// Reports the failure on standard error and returns its status, for the exit.
[[nodiscard]] int Fail(std::string_view program, const Failure& failure);

// What an option does with its value (empty for an option that takes none): nothing, or
// the failure that ends the program. A wrong value is a wrong command line (64).
using Take = std::function<std::optional<Failure>(std::string_view value)>;

// An option's Take that sets the flag to the value, whatever follows.
[[nodiscard]] Take Set(bool& flag, bool value = true);

// One line of a program's table of options.
struct Option {
  std::string_view name;   // "--dry-run"
  std::string_view alias;  // "-n", or empty
  std::string_view value;  // the name of the value that follows it ("INDEX=AMOUNT"), or empty
  std::string_view help;   // its line in the help
  Take take;
};

// One line of the help's list of exit statuses: a number, or a word such as "NNN" for a
// group that the text names.
struct ExitStatus {
  std::string_view status;
  std::string_view meaning;
};

// What a program tells about itself; the options are its table.
struct Program {
  std::string_view name;                    // "market-inspect"
  std::span<const std::string_view> usage;  // the synopses, after the name
  std::string_view description;             // the paragraph after the usage, lines ending in \n
  std::span<const Option> options;
  std::span<const ExitStatus> statuses;
};

// The options every program knows besides its own, which print and end with status 0.
inline constexpr std::string_view HelpNames[] = {"--help", "-h", "-?", "/?"};
inline constexpr std::string_view VersionNames[] = {"--version", "-V"};

[[nodiscard]] std::string HelpText(const Program& program);
[[nodiscard]] std::string VersionText(const Program& program);
[[nodiscard]] std::string UsageText(const Program& program);

// The command line read: either the status the program ends with now (after the help,
// the version, or a wrong command line), or its plain words, the options taken.
struct CommandLine {
  std::optional<int> exit;
  std::vector<std::string_view> words;
};

// Reads the arguments (the program's name not included, as UTF-8) against the program's
// table. A help or version option prints its text on standard output and ends with 0,
// whatever the other arguments are (74 when the text cannot be written); an option the
// table lacks, or one without its value, ends with the usage on standard error and 64.
// Only then are the options taken, in the order given. "--" ends the options.
[[nodiscard]] CommandLine Read(const Program& program, std::span<const std::string_view> arguments,
                               runtime::Platform& platform);

// The one directory that the words name ("." when none), or the failure (64) of a wrong
// one: two words, an empty one, or one that is not a directory. On Windows a drive alone
// ("C:") is the current directory of that drive.
[[nodiscard]] std::optional<Failure> DirectoryFrom(std::span<const std::string_view> words,
                                                   std::string& directory);

// Reports a wrong command line: the message, the usage, and where help is; returns 64.
[[nodiscard]] int WrongCommandLine(const Program& program, std::string_view message);

}  // namespace cli
