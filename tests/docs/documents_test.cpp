// The help of each program, its manual page and the reference say the same: every option
// and every exit status that --help lists is in the manual page and in the program's
// section of the reference, and every option the manual page describes is one the program
// knows. The package lines of the documents and the lintian overrides are checked beside
// them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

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

// Every package line of the documents, and in the README at least the short line to build
// and test and the full one.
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
      }
    }
    if (document == "README.md") {
      EXPECT_GE(count, 2) << "a short line to build and test, and the full one";
    }
  }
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
