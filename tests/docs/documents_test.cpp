// The help of each program, its manual page and the reference say the same: every option
// and every exit status that --help lists is in the manual page and in the program's
// section of the reference, and every option the manual page describes is one the program
// knows. The package lines of the documents and the lintian overrides are checked beside
// them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/forwarding_platform.h"
#include "platform/memory_platform.h"
#include "tests/support/pass_checks.h"
#include "tests/support/scratch.h"
#include "update/program.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunIn;
using testing_support::RunOptions;
using testing_support::ScratchDir;

const fs::path SourceDir = SOURCE_DIR;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Help {
  std::set<std::string> options;   // "--csv", "-n", "/?"
  std::set<std::string> statuses;  // the numbers of the list of exit statuses
};

// The lines of a section of the help: those after its heading, up to a blank line.
std::vector<std::string> HelpSection(const std::string& help, const std::string& heading) {
  std::istringstream in(help);
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line == heading) {
      inside = true;
    } else if (inside && line.empty()) {
      break;
    } else if (inside) {
      lines.push_back(line);
    }
  }
  return lines;
}

Help HelpOf(const std::string& program) {
  ScratchDir dir;
  RunOptions options;
  options.arguments = {"--help"};
  const std::string text = RunIn(dir.Path(), program, options).output;
  Help help;
  for (const std::string& line : HelpSection(text, "Options:")) {
    // "  -n, --dry-run       text": the names end where two spaces start the text.
    const std::string names = line.substr(2, line.find("  ", 2) - 2);
    std::istringstream words(names);
    for (std::string word; words >> word;) {
      if (word.back() == ',') {
        word.pop_back();
      }
      if (word[0] == '-' || word[0] == '/') {
        help.options.insert(word);
      }
    }
  }
  for (const std::string& line : HelpSection(text, "Exit status:")) {
    // A meaning too long for its line goes on in the next, which starts with blanks.
    const std::string status = line.substr(2, line.find(' ', 2) - 2);
    if (!status.empty() &&
        std::all_of(status.begin(), status.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      help.statuses.insert(status);
    }
  }
  return help;
}

// The manual page as it reads: without font changes, "\-" as "-", "\&" as nothing.
std::string ManualText(const std::string& name) {
  const std::string roff = ReadText(SourceDir / "man" / (name + ".1"));
  std::string text;
  for (std::size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] == '\\' && i + 1 < roff.size()) {
      const char next = roff[i + 1];
      if (next == 'f' && i + 2 < roff.size()) {
        i += 2;  // \fB, \fI, \fR
      } else if (next == '&') {
        ++i;
      } else if (next == '-') {
        text += '-';
        ++i;
      } else if (next == 'e') {
        text += '\\';
        ++i;
      } else {
        text += roff[i];
      }
    } else {
      text += roff[i];
    }
  }
  return text;
}

// The text of the reference under a "## " heading, up to the next one.
std::string ReferencePart(const std::string& heading) {
  const std::string reference = ReadText(SourceDir / "docs" / "reference.md");
  const std::size_t start = reference.find("\n## " + heading + "\n");
  if (start == std::string::npos) {
    return {};
  }
  const std::size_t end = reference.find("\n## ", start + 1);
  return reference.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool NamePart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Whether the text holds the word whole: "-n" is not in "--no-backup", nor "64" in "640".
bool Mentions(const std::string& text, const std::string& word) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || !NamePart(text[at - 1])) && (end == text.size() || !NamePart(text[end]))) {
      return true;
    }
  }
  return false;
}

// The options a manual page describes: the names that start its OPTIONS entries.
std::set<std::string> ManualOptions(const std::string& manual) {
  std::set<std::string> options;
  const std::size_t start = manual.find("\n.SH OPTIONS\n");
  if (start == std::string::npos) {
    return options;
  }
  const std::size_t end = manual.find("\n.SH ", start + 1);
  std::istringstream in(manual.substr(start, end - start));
  bool entry = false;
  for (std::string line; std::getline(in, line);) {
    if (line == ".TP") {
      entry = true;
      continue;
    }
    if (!entry) {
      continue;
    }
    entry = false;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      word.erase(
          std::remove_if(word.begin(), word.end(), [](char c) { return c == '"' || c == ','; }),
          word.end());
      if (word.size() > 1 && (word[0] == '-' || word[0] == '/')) {
        options.insert(word);
      }
    }
  }
  return options;
}

struct Program {
  std::string path;
  std::string name;
  std::string referenceHeading;
};

const Program Programs[] = {
    {MARKET_UPDATE_PATH, "market-update", "The pass: market-update"},
    {MARKET_INSPECT_PATH, "market-inspect", "Before a run: market-inspect"},
    {MARKET_EDIT_PATH, "market-edit", "Changing amounts: market-edit"},
};

TEST(Documents, HelpManualPageAndReferenceNameTheSameOptionsAndStatuses) {
  for (const Program& program : Programs) {
    const Help help = HelpOf(program.path);
    ASSERT_FALSE(help.options.empty()) << program.name;
    ASSERT_FALSE(help.statuses.empty()) << program.name;
    const std::string manual = ManualText(program.name);
    const std::string reference = ReferencePart(program.referenceHeading);
    ASSERT_FALSE(reference.empty()) << program.referenceHeading;
    for (const std::string& option : help.options) {
      EXPECT_TRUE(Mentions(manual, option)) << program.name << ".1 lacks " << option;
      EXPECT_TRUE(Mentions(reference, option))
          << "the reference on " << program.name << " lacks " << option;
    }
    for (const std::string& status : help.statuses) {
      EXPECT_TRUE(Mentions(manual, status)) << program.name << ".1 lacks status " << status;
      EXPECT_TRUE(Mentions(reference, status))
          << "the reference on " << program.name << " lacks status " << status;
    }
    for (const std::string& option : ManualOptions(manual)) {
      EXPECT_TRUE(help.options.contains(option))
          << program.name << ".1 describes " << option << ", which --help does not list";
    }
  }
}

// Every package line of the documents, unattended and after the package lists, and in the
// README at least the short line to build and test and the full one.
TEST(Documents, PackageLinesRunUnattended) {
  std::vector<fs::path> documents = {"README.md"};
  for (const fs::directory_entry& entry : fs::directory_iterator(SourceDir / "docs")) {
    if (entry.path().extension() == ".md") {
      documents.push_back(fs::relative(entry.path(), SourceDir));
    }
  }
  ASSERT_GE(documents.size(), 4U) << "the README, the guide, the reference and the developers'";
  for (const fs::path& document : documents) {
    SCOPED_TRACE(document.string());
    const std::string text = ReadText(SourceDir / document);
    ASSERT_FALSE(text.empty());
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
      for (std::size_t at = line.find("apt-get install"); at != std::string::npos;
           at = line.find("apt-get install", at + 1)) {
        ++count;
        EXPECT_EQ(line.compare(at, 18, "apt-get install -y"), 0) << line;
        // A fresh machine has no package lists: each install line fetches them first.
        const std::string before = line.substr(0, at);
        EXPECT_TRUE(before.ends_with("apt-get update && ") ||
                    before.ends_with("apt-get update && sudo "))
            << line;
      }
    }
    if (document == "README.md") {
      EXPECT_GE(count, 2) << "a short line to build and test, and the full one";
    }
  }
}

// A line of alternating fonts (.BR, .IR ...) joins its arguments without spaces: two
// plain words in a row are prose that reads "Whenaneditis". Quoted, they keep their spaces.
TEST(ManualPages, AlternatingFontLinesHoldNoProse) {
  const std::regex alternating(R"(^\.(BR|RB|IR|RI|BI|IB) )");
  const std::regex argument(R"("[^"]*"|\S+)");
  const std::regex word("[A-Za-z]+");
  const std::regex wordThenMark("[A-Za-z]+[.,;:]?");
  for (const Program& program : Programs) {
    std::istringstream lines(ReadText(SourceDir / "man" / (program.name + ".1")));
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      ++number;
      if (!std::regex_search(line, alternating)) {
        continue;
      }
      std::vector<std::string> arguments;
      const std::string rest = line.substr(4);
      for (auto it = std::sregex_iterator(rest.begin(), rest.end(), argument);
           it != std::sregex_iterator(); ++it) {
        arguments.push_back(it->str());
      }
      for (std::size_t i = 1; i < arguments.size(); ++i) {
        EXPECT_FALSE(std::regex_match(arguments[i - 1], word) &&
                     std::regex_match(arguments[i], wordThenMark))
            << program.name << ".1:" << number << ": " << line;
      }
    }
  }
}

// The reads and writes of a program, in their order, by the file's name.
class CallsInOrder : public runtime::ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  std::vector<std::string> calls;  // "read Market.Dat", "write Market.Dat.pass-undo.tmp"

  runtime::Status Open(const std::string& name, runtime::Access access, runtime::OsHandle& handle,
                       std::string& opened) noexcept override {
    const runtime::Status status = ForwardingPlatform::Open(name, access, handle, opened);
    Name(status, handle, opened);
    return status;
  }
  runtime::Status Create(const std::string& name, runtime::OsHandle like,
                         runtime::OsHandle& handle) noexcept override {
    const runtime::Status status = ForwardingPlatform::Create(name, like, handle);
    Name(status, handle, name);
    return status;
  }
  runtime::Status Read(runtime::OsHandle handle, std::span<std::uint8_t> buffer,
                       std::size_t& transferred) noexcept override {
    Record("read", handle);
    return ForwardingPlatform::Read(handle, buffer, transferred);
  }
  runtime::Status Write(runtime::OsHandle handle, std::span<const std::uint8_t> data,
                        std::size_t& transferred) noexcept override {
    Record("write", handle);
    return ForwardingPlatform::Write(handle, data, transferred);
  }
  runtime::Status Sync(runtime::OsHandle handle) noexcept override {
    Record("sync", handle);
    return ForwardingPlatform::Sync(handle);
  }

 private:
  void Name(runtime::Status status, runtime::OsHandle handle, const std::string& name) noexcept {
    try {
      if (status == 0) {
        names_[handle] = fs::path(name).filename().string();
      }
    } catch (...) {  // the record of a test only
    }
  }
  void Record(const char* call, runtime::OsHandle handle) noexcept {
    try {
      calls.push_back(std::string(call) + " " + names_[handle]);
    } catch (...) {
    }
  }
  std::map<runtime::OsHandle, std::string> names_;
};

// The manual page's order of work, which tells a script what a failure left: every pair
// is read first, then the undo record is written and synced, and only then the records.
TEST(ManualPages, TheOrderOfWorkIsThePasss) {
  const std::string manual = ManualText("market-update");
  ASSERT_NE(manual.find("The pass reads every pair first"), std::string::npos);
  ASSERT_NE(manual.find("only then are the market records written back in place"),
            std::string::npos);
  const tools::DataFiles files = tools::BuildDataFiles(testing_support::Pairs(150));
  runtime::MemoryPlatform memory;
  memory.files = {{"Market.Dat", files.market}, {"ZoData.Dat", files.zoData}};
  CallsInOrder platform(memory);
  ASSERT_EQ(app::RunProgram(platform), 0);
  const std::vector<std::string>& calls = platform.calls;
  const auto firstWrite = std::find(calls.begin(), calls.end(), "write Market.Dat");
  ASSERT_NE(firstWrite, calls.end());
  EXPECT_EQ(std::count(calls.begin(), firstWrite, "read ZoData.Dat"), 150);
  EXPECT_GE(std::count(calls.begin(), firstWrite, "read Market.Dat"), 150);
  EXPECT_EQ(std::count(firstWrite, calls.end(), "read Market.Dat"), 0);
  EXPECT_EQ(std::count(firstWrite, calls.end(), "read ZoData.Dat"), 0);
  EXPECT_NE(std::find(calls.begin(), firstWrite, "sync Market.Dat.pass-undo.tmp"), firstWrite)
      << "the undo record is synced before the first record is written";
  EXPECT_EQ(std::count(firstWrite, calls.end(), "write Market.Dat"), 150);
}

// The guide's promise to scripts: with standard error a file, a failure of the pass
// leaves the error line alone on standard output and nothing on standard error.
TEST(Guide, AScriptSeesTheErrorLineAlone) {
  ASSERT_NE(ReadText(SourceDir / "docs" / "guide.md")
                .find("A script, whose standard error is a file or a pipe, sees the error line "
                      "alone"),
            std::string::npos);
  std::vector<tools::RecordPair> stops = testing_support::Pairs(150);
  stops[80].amount = runtime::FromInt32(INT32_MAX);
  const tools::DataFiles whole = tools::BuildDataFiles(testing_support::Pairs(150));
  const tools::DataFiles stopping = tools::BuildDataFiles(stops);
  const struct {
    const char* what;
    const tools::DataFiles& files;
    bool companion;
    bool secondName;
    const char* line;
  } cases[] = {
    {"a missing companion", whole, false, false, "Runtime error 002 at 0201:0000.\r\n"},
    {"an amount that stops the pass", stopping, true, false, "Runtime error 207 at 0303:0050.\r\n"},
#if !defined(_WIN32)
    {"a second name", whole, true, true, "Runtime error 105 at 0109:0000.\r\n"},
#endif
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    testing_support::WriteBytes(dir / "Market.Dat", c.files.market);
    if (c.companion) {
      testing_support::WriteBytes(dir / "ZoData.Dat", c.files.zoData);
    }
    if (c.secondName) {
      fs::create_hard_link(dir / "Market.Dat", dir / "Other.Dat");
    }
    RunOptions script;
    script.captureErrors = true;
    const testing_support::RunResult result = RunIn(dir.Path(), MARKET_UPDATE_PATH, script);
    EXPECT_EQ(result.output, c.line) << c.what;
    EXPECT_EQ(result.errors, "") << c.what;
  }
}

// The guide's account of a wrong command line: its status and meaning on the first line,
// the usage, and "Try 'NAME --help'." last, in every program.
TEST(Guide, AWrongCommandLineNamesItsStatusAndEndsWithTheHelp) {
  ASSERT_NE(ReadText(SourceDir / "docs" / "guide.md").find("`(64: wrong command line)`"),
            std::string::npos);
  for (const Program& program : Programs) {
    ScratchDir dir;
    RunOptions options;
    options.arguments = {"--no-such-option"};
    options.captureErrors = true;
    const testing_support::RunResult result = RunIn(dir.Path(), program.path, options);
    EXPECT_EQ(result.exitStatus, 64) << program.name;
    std::string errors = result.errors;
    std::erase(errors, '\r');
    EXPECT_EQ(errors.rfind(program.name +
                               ": unknown option '--no-such-option' (64: wrong "
                               "command line)\nusage: " +
                               program.name,
                           0),
              0U)
        << errors;
    const std::string last = "Try '" + program.name + " --help'.\n";
    EXPECT_TRUE(errors.size() > last.size() && errors.ends_with(last)) << errors;
  }
}

// The README's set-up is its two commands, the first code block: the packages are named
// above them, so that the block stays what a newcomer types after those.
TEST(Documents, TheReadmeSetsUpWithItsTwoCommands) {
  const std::string readme = ReadText(SourceDir / "README.md");
  const std::size_t start = readme.find("```sh\n");
  ASSERT_NE(start, std::string::npos);
  ASSERT_LT(start, readme.find("\n## ")) << "the commands come before the first section";
  const std::size_t end = readme.find("```", start + 6);
  EXPECT_EQ(readme.substr(start + 6, end - start - 6),
            "cmake -S . -B build -G Ninja && cmake --build build --target all run-sample\n"
            "ctest --test-dir build --output-on-failure\n");
}

TEST(Documents, LintianOverridesCoverEveryProgram) {
  const std::string overrides = ReadText(SourceDir / "packaging" / "lintian-overrides");
  for (const Program& program : Programs) {
    EXPECT_NE(
        overrides.find("market-update: statically-linked-binary [usr/bin/" + program.name + "]"),
        std::string::npos)
        << program.name;
  }
}

}  // namespace
