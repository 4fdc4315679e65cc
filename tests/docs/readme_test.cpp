// The README's table of statuses says what the table in the code says.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "runtime/status.h"

namespace {

// The rows "| code | meaning |" of the table headed "| status | meaning |".
std::map<int, std::string> ReadmeStatuses() {
  std::ifstream readme(README_PATH);
  std::map<int, std::string> rows;
  std::string line;
  bool inTable = false;
  while (std::getline(readme, line)) {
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

TEST(Readme, ItsTableOfStatusesIsTheCodesTable) {
  std::map<int, std::string> expected;
  for (const runtime::StatusEntry& entry : runtime::StatusTable) {
    expected[entry.code] = std::string(entry.meaning);
  }
  EXPECT_EQ(ReadmeStatuses(), expected);
}

}  // namespace
