// The operator's guide's table of statuses says what the table in the code says, and the
// developers' layout table names every library that each product folder links.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/status.h"

namespace {

const std::filesystem::path SourceDir = SOURCE_DIR;

// The rows "| code | meaning |" of the guide's table headed "| status | meaning |".
std::map<int, std::string> GuideStatuses() {
  std::ifstream document(SourceDir / "docs" / "guide.md");
  std::map<int, std::string> rows;
  std::string line;
  bool inTable = false;
  while (std::getline(document, line)) {
    if (line == "| status | meaning |") {
      inTable = true;
      continue;
    }
    if (!inTable || line.rfind("|---", 0) == 0) {
      continue;
    }
    if (line.empty() || line[0] != '|') {
      break;
    }
    const std::size_t second = line.find(" | ", 2);
    const int code = std::stoi(line.substr(2, second - 2));
    rows[code] = line.substr(second + 3, line.size() - (second + 3) - 2);
  }
  return rows;
}

// The statuses in the first cells ("2, 3") of the guide's table headed
// "| status | what to do |".
std::set<int> GuideAdvice() {
  std::ifstream document(SourceDir / "docs" / "guide.md");
  std::set<int> statuses;
  bool inTable = false;
  for (std::string line; std::getline(document, line);) {
    if (line == "| status | what to do |") {
      inTable = true;
    } else if (inTable && (line.empty() || line[0] != '|')) {
      break;
    } else if (inTable && line.rfind("|---", 0) != 0) {
      std::istringstream codes(line.substr(2, line.find(" | ", 2) - 2));
      for (std::string code; std::getline(codes, code, ',');) {
        statuses.insert(std::stoi(code));
      }
    }
  }
  return statuses;
}

// Every status has its advice, so that a new one is not left without.
TEST(Guide, SaysWhatToDoAfterEveryStatus) {
  std::set<int> expected;
  for (const runtime::StatusEntry& entry : runtime::StatusTable) {
    expected.insert(entry.code);
  }
  EXPECT_EQ(GuideAdvice(), expected);
}

TEST(Guide, ItsTableOfStatusesIsTheCodesTable) {
  std::map<int, std::string> expected;
  for (const runtime::StatusEntry& entry : runtime::StatusTable) {
    expected[entry.code] = std::string(entry.meaning);
  }
  EXPECT_EQ(GuideStatuses(), expected);
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names in backquotes in the last cell of each row "| `folder/` | ... | ... |" of the
// developers' table headed "| folder | what it holds | what it may use |".
std::map<std::string, std::set<std::string>> LayoutTable() {
  std::ifstream document(SourceDir / "docs" / "developers.md");
  std::map<std::string, std::set<std::string>> rows;
  bool inTable = false;
  for (std::string line; std::getline(document, line);) {
    if (line == "| folder | what it holds | what it may use |") {
      inTable = true;
    } else if (inTable && (line.empty() || line[0] != '|')) {
      break;
    } else if (inTable && line.rfind("| `", 0) == 0) {
      const std::string folder = line.substr(3, line.find('`', 3) - 3);
      const std::string uses = line.substr(line.rfind(" | ", line.size() - 3));
      const std::regex quoted("`([^`]+)`");
      for (std::sregex_iterator it(uses.begin(), uses.end(), quoted), end; it != end; ++it) {
        rows[folder].insert((*it)[1]);
      }
    }
  }
  return rows;
}

// The libraries a folder's CMakeLists.txt defines, and those its targets link.
struct Links {
  std::set<std::string> defined;
  std::set<std::string> linked;
};

Links LinksOf(const std::string& folder) {
  const std::string text = ReadText(SourceDir / folder / "CMakeLists.txt");
  Links links;
  const std::regex defined(R"(add_(?:library|executable)\(([-\w]+))");
  for (std::sregex_iterator it(text.begin(), text.end(), defined), end; it != end; ++it) {
    links.defined.insert((*it)[1]);
  }
  const std::regex call(R"(target_link_libraries\(([^)]*)\))");
  const std::set<std::string> keywords = {"PUBLIC", "PRIVATE", "INTERFACE", "project_warnings"};
  for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
    std::istringstream words((*it)[1].str());
    std::string word;
    words >> word;  // the target itself
    while (words >> word) {
      if (word[0] != '#' && keywords.count(word) == 0) {
        links.linked.insert(word);
      }
    }
  }
  return links;
}

// Each of the project's libraries that a product folder links is one that the layout
// table lets it use: named there, or one of a folder the table names ("update" for
// update_pass), or its own. The system's libraries (shell32) are not the table's concern.
TEST(Developers, TheirLayoutNamesWhatEachProductFolderLinks) {
  const std::map<std::string, std::set<std::string>> layout = LayoutTable();
  const std::vector<std::string> folders = {"number", "platform", "runtime", "market",  "cli",
                                            "update", "inspect",  "edit",    "workbook"};
  std::set<std::string> project = LinksOf(".").defined;  // version, among others
  for (const std::string& folder : folders) {
    project.merge(LinksOf(folder).defined);
  }
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    ASSERT_EQ(layout.count(folder + "/"), 1U) << "the layout table has no row for it";
    std::set<std::string> allowed = layout.at(folder + "/");
    for (const std::string& name : layout.at(folder + "/")) {
      if (std::filesystem::exists(SourceDir / name / "CMakeLists.txt")) {
        allowed.merge(LinksOf(name).defined);
      }
    }
    const Links links = LinksOf(folder);
    for (const std::string& library : links.linked) {
      if (project.count(library) == 0) {
        continue;
      }
      EXPECT_TRUE(allowed.count(library) != 0 || links.defined.count(library) != 0)
          << folder << "/ links " << library << ", which the layout table does not name";
    }
  }
}

}  // namespace
