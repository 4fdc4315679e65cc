// Names of files and directories: the paths the programs join and show, in each system's
// form, and names outside the ANSI code page of Windows, which every program must take
// from its command line and open.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "market/file_names.h"
#include "market/records.h"
#include "platform/program_arguments.h"
#include "tests/support/pass_checks.h"
#include "tests/support/scratch.h"
#include "tools/data_files.h"

namespace {

namespace fs = std::filesystem;
using market::PathIn;
using market::PathStyle;
using testing_support::ReadBytes;
using testing_support::RunIn;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::WriteBytes;

const std::string Update = MARKET_UPDATE_PATH;
const std::string Inspect = MARKET_INSPECT_PATH;
const std::string Edit = MARKET_EDIT_PATH;

#if defined(_WIN32)
// The separator expected in the paths that the programs print.
constexpr char Separator = '\\';
#else
constexpr char Separator = '/';
#endif

// A u8 literal holds UTF-8 bytes whatever character set the compiler uses for plain literals. Its
// char8_t does not convert to char by itself, hence the cast; reading the bytes through a char
// pointer is allowed.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// The style is passed in, so the forms of both systems are checked on either one.
TEST(PathIn, JoinsWithOneSeparatorInTheFormOfEachSystem) {
  struct Case {
    PathStyle style;
    std::string directory;
    std::string path;
  };
  // An empty directory and "." both give the bare file name. A separator already at the end is not
  // doubled. "D:" gets none, since "D:\" would mean the root of the drive instead.
  const Case cases[] = {
      {PathStyle::Posix, "", "Market.Dat"},
      {PathStyle::Posix, ".", "Market.Dat"},
      {PathStyle::Posix, "sub", "sub/Market.Dat"},
      {PathStyle::Posix, "sub/", "sub/Market.Dat"},
      {PathStyle::Posix, "/", "/Market.Dat"},
      {PathStyle::Posix, "a\\b\\", "a\\b\\/Market.Dat"},  // a backslash is part of a name
      {PathStyle::Windows, ".", "Market.Dat"},
      {PathStyle::Windows, "sub", "sub\\Market.Dat"},
      {PathStyle::Windows, "sub\\", "sub\\Market.Dat"},
      {PathStyle::Windows, "sub/", "sub\\Market.Dat"},
      {PathStyle::Windows, "C:/data/sub", "C:\\data\\sub\\Market.Dat"},
      {PathStyle::Windows, "C:\\", "C:\\Market.Dat"},
      {PathStyle::Windows, "D:", "D:Market.Dat"},  // that drive's current directory
      {PathStyle::Windows, "\\\\server\\share", "\\\\server\\share\\Market.Dat"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathIn(c.directory, market::MarketFileName, c.style), c.path) << c.directory;
  }
  // Only the Windows form turns slashes round; under Posix both characters stay as given.
  EXPECT_EQ(market::NativePath("a/b\\c", PathStyle::Windows), "a\\b\\c");
  EXPECT_EQ(market::NativePath("a/b\\c", PathStyle::Posix), "a/b\\c");
}

// Every test gets a fresh object and so its own scratch directory, with the data files in a folder
// whose name is in Chinese letters.
class Names : public ::testing::Test {
 protected:
  ScratchDir dir;
  // The bytes of Market.Dat as first written, kept to compare with the file or its backup after
  // the programs have run.
  std::vector<std::uint8_t> market;

  void SetUp() override {
    const tools::DataFiles files = tools::BuildDataFiles(testing_support::Pairs(150));
    market = files.market;
    WriteIn(Folder(), files);
  }
  // The folder comes first, because writing a file does not create the directories above it. One
  // that exists already is no error.
  static void WriteIn(const fs::path& folder, const tools::DataFiles& files) {
    fs::create_directories(folder);
    WriteBytes(folder / "Market.Dat", files.market);
    WriteBytes(folder / "ZoData.Dat", files.zoData);
  }
  // Chinese letters: outside the ANSI code page of a Western Windows.
  static std::string FolderName() { return Utf8(u8"数据"); }
  // The name must go through PathFromUtf8: on Windows a path made from a plain string is read in
  // the ANSI code page, and these letters would be lost.
  fs::path Folder() const { return dir.Path() / runtime::PathFromUtf8(FolderName()); }
  // The program starts with where as its current directory, so relative names among the arguments
  // are looked up from there.
  RunResult Run(const std::string& program, const std::vector<std::string>& arguments,
                const fs::path& where) const {
    RunOptions options;
    options.arguments = arguments;
    options.captureErrors = true;
    return RunIn(where, program, options);
  }
};

// The report names the backup as the system writes paths, however the directory was given.
TEST_F(Names, AreShownWithTheSeparatorOfTheSystem) {
  std::vector<std::string> given = {"sub", "sub/"};
#if defined(_WIN32)
  // Only tried on Windows, since elsewhere the backslash would belong to the name and point to
  // another directory.
  given.emplace_back("sub\\");
#endif
  WriteIn(dir / "sub", tools::BuildDataFiles(testing_support::Pairs(150)));
  for (std::size_t i = 0; i < given.size(); ++i) {
    const std::string& directory = given[i];
    // All rounds edit the same file, so the amount goes 5, 6 and, on Windows, 7.
    const std::string setting = "0=" + std::to_string(5 + i);  // a change each time
    const RunResult edited = Run(Edit, {"--set", setting, directory}, dir.Path());
    EXPECT_EQ(edited.exitStatus, 0) << directory << ": " << edited.errors;
    // One expected text serves each spelling: "sub" needs a separator added, "sub/" must not end
    // up with two.
    const std::string backup = std::string("sub") + Separator + "Market.Dat.bak.";
    EXPECT_NE(edited.output.find("The previous file is " + backup), std::string::npos)
        << directory << ": " << edited.output;
  }
}

TEST_F(Names, OutsideTheAnsiCodePageOpenInEveryProgram) {
  const RunResult inspected = Run(Inspect, {"--csv", FolderName()}, dir.Path());
  // An ASSERT, because the steps below rebuild this output into the file to import.
  ASSERT_EQ(inspected.exitStatus, 0) << inspected.errors;
  EXPECT_NE(inspected.errors.find(FolderName() + Separator + "Market.Dat"), std::string::npos)
      << inspected.errors;

  // The exported amounts with record 0's changed, under a name of the same letters.
  std::string csv = inspected.output;
  // The match begins at the line end before the row, so 2 is added to reach the "0" that starts
  // it. The row must therefore follow another line, as it does after a heading.
  const std::size_t row = csv.find("\r\n0,") + 2;
  // The amount starts 2 past the row's start, and the next comma ends it. For "0,12.5,..." that
  // replaces 6 characters with "0,77" and leaves the rest of the row alone.
  csv.replace(row, csv.find(',', row + 2) - row, "0,77");
  const std::string csvName = Utf8(u8"amounts-数据.csv");
  // Binary mode keeps the CR LF ends as exported. The stream is a temporary, closed at the end of
  // this statement, so the file is complete before the next program opens it.
  std::ofstream(dir.Path() / runtime::PathFromUtf8(csvName), std::ios::binary) << csv;
  const RunResult edited = Run(Edit, {"--import", csvName, FolderName()}, dir.Path());
  ASSERT_EQ(edited.exitStatus, 0) << edited.errors;
  EXPECT_NE(edited.output.find(" -> 77 "), std::string::npos) << edited.output;
  // The backup must hold the bytes from before the import.
  EXPECT_EQ(ReadBytes(Folder() / "Market.Dat.bak"), market);

  // The pass in that directory, and its prediction beforehand.
  const RunResult predicted = Run(Inspect, {"."}, Folder());
  // Here the folder is the current directory, so its name reaches the programs from the system and
  // not from an argument. The prediction has to run first, as the pass changes the file it reads.
  const RunResult passed = Run(Update, {}, Folder());
  EXPECT_EQ(predicted.exitStatus, 0) << predicted.output;
  EXPECT_EQ(passed.exitStatus, 0) << passed.output;
  EXPECT_NE(ReadBytes(Folder() / "Market.Dat"), market);
}

TEST_F(Names, OutsideTheAnsiCodePageAreShownWholeWhenMissing) {
  const std::string missing = Utf8(u8"数据-missing");
  const RunResult inspected = Run(Inspect, {missing}, dir.Path());
  // A directory that is missing counts as a wrong command line, while the missing file to import
  // below gives 2, file not found.
  EXPECT_EQ(inspected.exitStatus, 64);
  EXPECT_NE(inspected.errors.find("'" + missing + "' is not a directory"), std::string::npos)
      << inspected.errors;
  const RunResult edited = Run(Edit, {"--import", Utf8(u8"数据.csv"), FolderName()}, dir.Path());
  EXPECT_EQ(edited.exitStatus, 2);
  EXPECT_NE(edited.errors.find(Utf8(u8"数据.csv")), std::string::npos) << edited.errors;
  // The failed import must leave the amounts as they were.
  EXPECT_EQ(ReadBytes(Folder() / "Market.Dat"), market);
}

}  // namespace
