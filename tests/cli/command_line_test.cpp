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
    if (!c.exit) {
      EXPECT_EQ(outcome.words, c.words) << what;
    }
    EXPECT_EQ(outcome.output.rfind(c.output, 0), 0U) << what << ": " << outcome.output;
  }
}

TEST(FrontEnd, HelpListsEveryOptionAndStatus) {
  const std::string help = ReadLine({"--help"}).output;
  for (const char* line :
       {"  -f, --flag          a flag\n", "  --value VALUE       an option",
        "  -h, -?, /?, --help  show this text\n", "  -V, --version       show the version\n",
        "Exit status:\n  0    success\n", "  64   a wrong command line\n"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
  }
}

TEST(FrontEnd, FailuresAreWordedOneWay) {
  EXPECT_EQ(cli::Describe({2, "opening amounts.csv"}), "opening amounts.csv (2: file not found)");
  EXPECT_EQ(cli::Describe({74, "writing the report"}),
            "writing the report (74: the program's output could not be written)");
  EXPECT_EQ(cli::Describe({5, "opening a\nb"}),
            "opening a\\x0Ab (5: access denied: the file is "
            "read-only, on a read-only file system, or not a "
            "plain file)");
}

}  // namespace
