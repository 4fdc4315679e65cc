// The front end in the process: one table of options read against command lines.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "platform/memory_platform.h"

namespace {

using cli::Failure;

// What one read leaves behind, copied out so that it can be checked after the program and its
// platform are gone. The words are views, not text: the characters they point at must outlive the
// Outcome, as the string literals in the tests do.
struct Outcome {
  std::optional<int> exit;
  std::string taken;  // the options taken, in order, with their values
  std::vector<std::string_view> words;
  std::string output;
};

Outcome ReadLine(const std::vector<std::string_view>& arguments) {
  Outcome outcome;
  const auto note = [&](std::string_view name) {
    return [&outcome, name](std::string_view value) -> std::optional<Failure> {
      if (value == "bad") {
        return Failure{runtime::ErrorCode::BadData, "a bad value"};
      }
      if (value == "wrong") {
        return Failure{runtime::ErrorCode::UsageError, "a wrong value"};
      }
      outcome.taken += std::string(name) + (value.empty() ? "" : "=" + std::string(value)) + " ";
      return std::nullopt;
    };
  };
  const cli::Option options[] = {
      {"--flag", "-f", "", "a flag", note("flag")},
      {"--value", "", "VALUE", "an option with a value", note("value")},
      {"--directory", "-C", "DIR", "names too long for the column", note("directory")},
  };
  constexpr std::string_view usage[] = {"[--flag] [--value VALUE] [WORD]"};
  constexpr cli::ExitStatus statuses[] = {{"0", "success"}, {"64", "a wrong command line"}};
  const cli::Program program{"test-program", usage, "Tests the front end.\n", options, statuses};
  runtime::MemoryPlatform platform;
  const cli::CommandLine line = cli::Read(program, arguments, platform);
  outcome.exit = line.exit;
  outcome.words = line.words;
  outcome.output = platform.output;
  EXPECT_EQ(platform.calls, 0) << "no file is opened";
  return outcome;
}

TEST(FrontEnd, ReadsACommandLineAgainstTheTable) {
  // No exit status means that the program should go on with its work. A status of 0 means that
  // help or the version was shown, anything else a refused command line.
  const struct {
    std::vector<std::string_view> arguments;
    std::optional<int> exit;
    const char* taken;
    std::vector<std::string_view> words;
    const char* output;  // the start of standard output
  } cases[] = {
      {{}, std::nullopt, "", {}, ""},
      {{"-f", "word", "--value", "v"}, std::nullopt, "flag value=v ", {"word"}, ""},
      {{"--value", "--flag"}, std::nullopt, "value=--flag ", {}, ""},  // a value is a value
      {{"--", "-f", "--help"}, std::nullopt, "", {"-f", "--help"}, ""},
      {{"-"}, std::nullopt, "", {"-"}, ""},
      {{"--help"}, 0, "", {}, "usage: test-program [--flag]"},
      {{"--value", "bad", "-?"}, 0, "", {}, "usage: test-program"},  // nothing taken first
      {{"/?", "--unknown"}, 0, "", {}, "usage: test-program"},
      {{"-V", "extra"}, 0, "", {}, "test-program 1."},
      {{"--unknown", "--help"}, 64, "", {}, ""},
      {{"-x"}, 64, "", {}, ""},
      {{"--value"}, 64, "", {}, ""},
      {{"--value", "wrong"}, 64, "", {}, ""},
      {{"--value", "bad"}, 65, "", {}, ""},
      {{"-f", "--value", "bad"}, 65, "flag ", {}, ""},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string_view argument : c.arguments) {
      what += " " + std::string(argument);
    }
    const Outcome outcome = ReadLine(c.arguments);
    EXPECT_EQ(outcome.exit, c.exit) << what;
    EXPECT_EQ(outcome.taken, c.taken) << what;
    // The words matter just when the program goes on; rows with an exit status leave them open.
    if (!c.exit) {
      EXPECT_EQ(outcome.words, c.words) << what;
    }
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix. An empty expected text matches any output, so those rows say nothing about what was
    // printed.
    EXPECT_EQ(outcome.output.rfind(c.output, 0), 0U) << what << ": " << outcome.output;
  }
}

TEST(FrontEnd, HelpListsEveryOptionAndStatus) {
  const std::string help = ReadLine({"--help"}).output;
  for (const char* line :
       {"  -f, --flag          a flag\n", "  --value VALUE       an option",
        "  -h, -?, /?, --help  show this text\n", "  -V, --version       show the version\n",
        // Names that leave no two spaces before the column have the help on the next line.
        "  -C, --directory DIR\n                      names too long for the column\n",
        "Exit status:\n  0    success\n", "  64   a wrong command line\n"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
  }
}

// What failed, the status's meaning, and the next step; a refusal of the programs' own
// checks says its own next step and gets none from the table.
TEST(FrontEnd, FailuresAreWordedOneWay) {
  // The pattern is the text given, then the status and its meaning in brackets, then a colon and
  // the next step.
  EXPECT_EQ(cli::Describe({2, "opening amounts.csv"}),
            "opening amounts.csv (2: file not found): check the name and the directory");
  // A line feed in a name is shown as \x0A, which keeps the message on one line.
  EXPECT_EQ(cli::Describe({5, "opening a\nb"}),
            "opening a\\x0Ab (5: access denied: the file is "
            "read-only, on a read-only file system, or not a "
            "plain file): give this user the right to write the file and its directory, then "
            "run again");
  // The meaning names the file itself, so a reader sees which one is held even where the first
  // part is worded differently.
  EXPECT_EQ(cli::Describe({33, "locking Market.Dat"}),
            "locking Market.Dat (33: another run holds \"Market.Dat\" locked and did not release "
            "it in time): wait for the other run to end, or find the program that holds the "
            "file and end it");
  EXPECT_EQ(cli::Describe({65, "the last pass cannot be undone: it was undone already"}),
            "the last pass cannot be undone: it was undone already (65: refused: the change "
            "cannot be made as asked; nothing was written)");
  EXPECT_EQ(cli::Describe({104, "Market.Dat.undo is damaged. Restore Market.Dat"}),
            "Market.Dat.undo is damaged. Restore Market.Dat (104: an undo record beside "
            "\"Market.Dat\" is damaged, or a record it names holds neither its old nor its new "
            "amount; nothing was written)");
}

// Every status but success has a next step, and none says "(Windows)" or "input file"
// where the status comes from any program on any system.
TEST(FrontEnd, EveryStatusSaysWhatToDoNext) {
  // Walking the table itself means that a status added later is checked without a change here.
  for (const runtime::StatusEntry& entry : runtime::StatusTable) {
    if (entry.code != 0) {
      EXPECT_FALSE(entry.next.empty()) << entry.name;
    }
    EXPECT_EQ(std::string_view(entry.meaning).find("(Windows)"), std::string_view::npos)
        << entry.name;
    EXPECT_EQ(std::string_view(entry.meaning).find("input file"), std::string_view::npos)
        << entry.name;
  }
}

}  // namespace
