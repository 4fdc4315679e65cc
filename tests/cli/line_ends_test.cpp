// Line ends of everything the programs write: text lines end with CR LF on Windows and
// with LF elsewhere; CSV rows and the pass's error line end with CR LF everywhere.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/line_ends.h"
#include "tests/support/pass_checks.h"
#include "tests/support/scratch.h"
#include "tools/data_files.h"

namespace {

using testing_support::RunIn;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;

// The build passes these paths in as string literals; the second test below starts the programs
// found there.
const std::string Update = MARKET_UPDATE_PATH;
const std::string Inspect = MARKET_INSPECT_PATH;
const std::string Edit = MARKET_EDIT_PATH;

// Gathers the pieces that the writer hands over. The sink takes failAfter pieces and refuses the
// next; the default is the largest size_t, a count no test reaches. After a failure the result
// tells how many bytes were taken before it.
std::string WithCrLf(const std::string& text, std::size_t failAfter = ~std::size_t{0}) {
  std::string out;
  std::size_t pieces = 0;
  const bool whole = runtime::WriteWithCrLf(text, [&](std::span<const char> piece) {
    // The count is compared before it grows, so 1 takes the first piece and refuses the second. A
    // third piece would be taken again, which makes a writer that carries on after a refusal
    // visible in the size.
    if (pieces++ == failAfter) {
      return false;
    }
    out.append(piece.begin(), piece.end());
    return true;
  });
  return whole ? out : "failed after " + std::to_string(out.size());
}

TEST(WriteWithCrLf, PutsACrBeforeEveryLfThatLacksOne) {
  const std::string longLine(5000, 'x');
  // Puts the CR and LF right where one piece of output ends and the next begins. A writer that
  // forgot the last character at that edge would add a second CR.
  const std::string crLfAtTheEdge = std::string(4095, 'x') + "\r\n";
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"", ""},
      {"a", "a"},
      {"\n", "\r\n"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\n\n", "a\r\n\r\n"},
      {"a\rb\n", "a\rb\r\n"},
      {longLine + "\n" + longLine + "\n", longLine + "\r\n" + longLine + "\r\n"},
      {crLfAtTheEdge + crLfAtTheEdge, crLfAtTheEdge + crLfAtTheEdge},
      {std::string(4095, 'x') + "\n", std::string(4095, 'x') + "\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithCrLf(c.text), c.written) << c.text.substr(0, 20);
  }
  // Of the 5000 characters the first piece holds 4095 and is taken; the second is refused. A
  // larger number would mean that writing went on.
  EXPECT_EQ(WithCrLf(longLine + "\n", 1), "failed after 4095") << "nothing after a failure";
}

// Text follows the system's own line end; CrLf asks for CR LF on every system.
enum class Lines { Text, CrLf };

// Every line ends as the rule says, and nothing else holds a CR.
void ExpectLineEnds(const std::string& text, Lines lines, const std::string& what) {
#if defined(_WIN32)
  constexpr bool Windows = true;
#else
  constexpr bool Windows = false;
#endif
  // On Windows both kinds come to the same rule; elsewhere only CrLf asks for a CR.
  const bool crLf = Windows || lines == Lines::CrLf;
  // Stops before back(), which is undefined on an empty string. A failed ASSERT leaves just this
  // function, so the caller goes on to its next row.
  ASSERT_FALSE(text.empty()) << what;
  EXPECT_EQ(text.back(), '\n') << what << " ends with a whole line";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      // The two sides must agree: a CR before the LF is required under one rule and forbidden
      // under the other. The test of i keeps a text that starts with LF from being read before its
      // beginning.
      ASSERT_EQ(i > 0 && text[i - 1] == '\r', crLf) << what << ", line end at " << i;
    } else if (text[i] == '\r') {
      // Where lines end with LF alone, any CR fails here; otherwise a CR must have its LF right
      // behind it.
      ASSERT_TRUE(crLf && i + 1 < text.size() && text[i + 1] == '\n')
          << what << ", a CR alone at " << i;
    }
  }
}

TEST(LineEnds, FollowOneRuleInEveryProgram) {
  ScratchDir dir;
  const tools::DataFiles files = tools::BuildDataFiles(testing_support::Pairs(150));
  testing_support::WriteBytes(dir / "Market.Dat", files.market);
  testing_support::WriteBytes(dir / "ZoData.Dat", files.zoData);
  // Holds no data files, so the programs run here have an error to report.
  ScratchDir empty;
  enum class Stream { Output, Errors };
  // The rows run in order and share one directory, so what an edit writes is there for the rows
  // after it. Programs and directories are held by reference and must outlive the table. A command
  // whose two streams follow different rules has a row for each.
  const struct {
    const std::string& program;
    std::vector<std::string> arguments;
    Stream stream;
    Lines lines;
    const ScratchDir& where;
  } cases[] = {
      {Update, {"--help"}, Stream::Output, Lines::Text, dir},
      {Update, {"--version"}, Stream::Output, Lines::Text, dir},
      {Update, {}, Stream::Output, Lines::CrLf, empty},  // the error line
      {Inspect, {"--help"}, Stream::Output, Lines::Text, dir},
      {Inspect, {"--version"}, Stream::Output, Lines::Text, dir},
      {Inspect, {}, Stream::Output, Lines::Text, dir},
      {Inspect, {}, Stream::Output, Lines::Text, empty},
      {Inspect, {"--csv"}, Stream::Output, Lines::CrLf, dir},
      {Inspect, {"--csv"}, Stream::Errors, Lines::Text, dir},  // the summary
      {Inspect, {"--bad"}, Stream::Errors, Lines::Text, dir},
      {Edit, {"--help"}, Stream::Output, Lines::Text, dir},
      {Edit, {"--version"}, Stream::Output, Lines::Text, dir},
      {Edit, {"--set", "1=2.5", "--set", "2=0.1"}, Stream::Output, Lines::Text, dir},
      {Edit, {"--dry-run", "--set", "3=7"}, Stream::Output, Lines::Text, dir},
      {Edit, {"--set", "1=x"}, Stream::Errors, Lines::Text, dir},
      {Edit, {"--set", "1=2"}, Stream::Errors, Lines::Text, empty},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.arguments = c.arguments;
    // Set for every row, so that either stream can be picked below.
    options.captureErrors = true;
    const RunResult result = RunIn(c.where.Path(), c.program, options);
    std::string what = c.program;
    for (const std::string& argument : c.arguments) {
      what += " " + argument;
    }
    // Exit statuses are not checked here, just the line ends of the chosen stream.
    ExpectLineEnds(c.stream == Stream::Output ? result.output : result.errors, c.lines, what);
  }
}

}  // namespace
