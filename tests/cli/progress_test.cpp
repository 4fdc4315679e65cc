// The progress line of long work: on a terminal only, for work large enough, rewritten only
// when its figure grows, and cleared at the end.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cli/progress.h"
#include "inspect/show.h"
#include "platform/memory_platform.h"

namespace {

using cli::Progress;
constexpr std::uint64_t Mebibyte = 1024 * 1024;

std::size_t Lines(const std::string& notes) {
  return static_cast<std::size_t>(std::count(notes.begin(), notes.end(), '\r'));
}

// The work done a chunk at a time, as the programs report it.
std::string Shown(bool terminal, std::uint64_t total, Progress::Count count, std::uint64_t work) {
  runtime::MemoryPlatform platform;
  platform.errorTerminal = terminal;
  {
    Progress progress(platform, "market-edit", "reading a.csv", total, count);
    for (std::uint64_t done = 0; done < work; done += 64 * 1024) {
      progress.Add(64 * 1024);
    }
  }
  return platform.notes;
}

TEST(Progress, IsShownOnATerminalForLargeWorkOnly) {
  constexpr auto Bytes = Progress::Count::Bytes;
  EXPECT_EQ(Shown(false, 100 * Mebibyte, Bytes, 100 * Mebibyte), "") << "no terminal";
  EXPECT_EQ(Shown(true, Mebibyte, Bytes, Mebibyte), "") << "too small to be worth a line";
  EXPECT_EQ(Shown(true, 100 * Mebibyte, Progress::Count::Hidden, 100 * Mebibyte), "");
  EXPECT_EQ(Shown(true, 0, Bytes, 8 * Mebibyte), "") << "a short pipe";

  const std::string large = Shown(true, 100 * Mebibyte, Bytes, 100 * Mebibyte);
  EXPECT_EQ(large.rfind("\rmarket-edit: reading a.csv, 0%", 0), 0U) << large;
  EXPECT_NE(large.find("\rmarket-edit: reading a.csv, 50%"), std::string::npos);
  EXPECT_NE(large.find("\rmarket-edit: reading a.csv, 100%"), std::string::npos);
  // Once a percent and once to clear, not once a chunk (1,600 of them).
  EXPECT_EQ(Lines(large), 101U + 2U);
  const std::string cleared = "\r" + std::string(32, ' ') + "\r";
  EXPECT_EQ(large.substr(large.size() - cleared.size()), cleared) << "the line is cleared";

  const std::string pipe = Shown(true, 0, Bytes, 40 * Mebibyte);
  EXPECT_EQ(pipe.rfind("\rmarket-edit: reading a.csv, 16 MiB", 0), 0U) << pipe;
  EXPECT_NE(pipe.find(", 32 MiB"), std::string::npos) << pipe;

  const std::string once = Shown(true, 100 * Mebibyte, Progress::Count::None, 0);
  EXPECT_EQ(once.rfind("\rmarket-edit: reading a.csv, 100 MiB\r", 0), 0U) << once;
  EXPECT_EQ(Lines(once), 3U);
}

// market-inspect's CSV export of a 17 MiB "Market.Dat" in memory, standard error and
// standard output on a terminal or not.
runtime::MemoryPlatform ExportLargeFile(bool errorTerminal, bool outputTerminal) {
  runtime::MemoryPlatform files;
  files.files["Market.Dat"] = runtime::FileBytes(17 * Mebibyte / 18 * 18);
  files.files["ZoData.Dat"] = runtime::FileBytes(126 * 150);
  files.errorTerminal = errorTerminal;
  files.outputTerminal = outputTerminal;
  inspect::ShowOptions options;
  options.csv = true;
  options.all = true;
  EXPECT_EQ(inspect::Show(files, options, "market-inspect"), 0);
  return files;
}

// market-inspect's export of a large file: the line on a terminal, unless the rows go
// there too, and the same CSV either way.
TEST(Progress, OfTheExportLeavesItsOutputAsItWas) {
  std::string written[2];
  for (const bool terminal : {false, true}) {
    const runtime::MemoryPlatform files = ExportLargeFile(terminal, false);
    written[terminal ? 1 : 0] = files.output;
    if (terminal) {
      EXPECT_EQ(files.notes.rfind("\rmarket-inspect: exporting Market.Dat, 0%", 0), 0U);
      EXPECT_NE(files.notes.find(", 99%"), std::string::npos);
      EXPECT_EQ(files.notes.back(), '\r');
    } else {
      EXPECT_EQ(files.notes, "");
    }
  }
  EXPECT_EQ(written[0], written[1]);

  EXPECT_EQ(ExportLargeFile(true, true).notes, "") << "nothing between the rows on the terminal";
}

}  // namespace
