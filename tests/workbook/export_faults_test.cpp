// market-inspect --xlsx on files in memory, with each file call of the export failing in
// turn: the run ends with a status and the failure named, and neither the workbook nor its
// temporary is left, save where only the sync of the directory after the rename failed;
// a file that stood at the name is kept unless the workbook replaced it whole.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "inspect/workbook_export.h"
#include "market/data_file_at.h"
#include "platform/forwarding_platform.h"
#include "platform/memory_platform.h"
#include "tests/support/faulty_platform.h"
#include "tests/support/pass_checks.h"
#include "tools/data_files.h"

namespace {

using runtime::FileBytes;
using runtime::FileCall;
using runtime::MemoryPlatform;
using testing_support::Fault;
using testing_support::FaultKind;
using testing_support::FaultyPlatform;

constexpr const char* Name = "amounts.xlsx";
constexpr const char* Temporary = "amounts.xlsx.tmp";

MemoryPlatform ExportFiles() {
  const tools::DataFiles files = tools::BuildDataFiles(testing_support::Pairs(4000));
  MemoryPlatform platform;
  platform.files = {{"Market.Dat", files.market}, {"ZoData.Dat", files.zoData}};
  return platform;
}

// The local header's signature at the start, the end of the central directory at the end.
bool LooksWhole(const FileBytes& zip) {
  const FileBytes start{0x50, 0x4b, 0x03, 0x04};
  const FileBytes end{0x50, 0x4b, 0x05, 0x06};
  return zip.size() > 22 && std::equal(start.begin(), start.end(), zip.begin()) &&
         std::equal(end.begin(), end.end(), zip.end() - 22);
}

TEST(WorkbookExport, EveryFailedFileCallEndsWithAStatusAndLeavesNoFile) {
  inspect::ShowOptions options;
  options.xlsx = Name;
  options.all = true;
  options.force = true;
  const FileBytes earlier{1, 2, 3};
  MemoryPlatform counting = ExportFiles();
  counting.files[Name] = earlier;
  ASSERT_EQ(inspect::ShowWorkbook(counting, options, "market-inspect"), 0);
  ASSERT_TRUE(LooksWhole(counting.files.at(Name)));
  ASSERT_FALSE(counting.files.contains(Temporary));
  const FileBytes whole = counting.files.at(Name);
  for (int call = 1; call <= counting.calls; ++call) {
    for (const FaultKind kind : {FaultKind::Error, FaultKind::ShortTransfer}) {
      MemoryPlatform files = ExportFiles();
      files.files[Name] = earlier;
      FaultyPlatform platform(files, Fault{call, kind, 29});
      const int status = inspect::ShowWorkbook(platform, options, "market-inspect");
      const std::string where =
          "call " + std::to_string(call) + (kind == FaultKind::Error ? " failing" : " cut short");
      if (!platform.struck) {
        continue;  // a short transfer of a call that moves nothing
      }
      ASSERT_FALSE(files.files.contains(Temporary)) << where;
      const FileBytes& left = files.files.at(Name);
      // A failed read changes the rows (the pass's predicted stop), not the whole.
      ASSERT_TRUE(left == earlier || LooksWhole(left)) << where;
      // A failure of the workbook's own writing keeps what stood at the name and says so
      // with 74; after the rename, only the sync of the directory can fail, and says so.
      // (The prediction's looks at whether the pass could create its side files and
      // replace its record fail as a Create and a Rename too, and only change the status
      // the pass would end with.)
      const FileCall struck = *platform.struck;
      if (struck == FileCall::Write || struck == FileCall::Sync) {
        ASSERT_EQ(left, earlier) << where;
      }
      if (struck == FileCall::SyncDirectory) {
        ASSERT_NE(left, earlier) << where;
      }
      if (left == earlier && (struck == FileCall::Create || struck == FileCall::Write ||
                              struck == FileCall::Sync || struck == FileCall::Rename)) {
        ASSERT_EQ(status, runtime::ErrorCode::OutputError) << where;
      }
      if (struck == FileCall::SyncDirectory) {
        ASSERT_EQ(status, runtime::ErrorCode::OutputError) << where;
      }
      // A workbook not written is never a success.
      ASSERT_TRUE(left != earlier || status != 0) << where;
    }
  }
}

// A power cut once the export has ended, whatever it keeps of the writes not synced and of
// the directory's changes: the workbook at the name is whole, as the export wrote it.
TEST(WorkbookExport, APowerCutAfterTheExportLeavesTheWholeWorkbook) {
  inspect::ShowOptions options;
  options.xlsx = Name;
  options.all = true;
  options.force = true;
  for (const testing_support::PowerCut& cut : testing_support::PowerCuts()) {
    MemoryPlatform files = ExportFiles();
    files.files[Name] = {1, 2, 3};
    ASSERT_EQ(inspect::ShowWorkbook(files, options, "market-inspect"), 0) << cut.name;
    const FileBytes written = files.files.at(Name);
    ASSERT_TRUE(LooksWhole(written));
    files.Crash(cut.choice);
    ASSERT_TRUE(files.files.contains(Name)) << cut.name;
    EXPECT_EQ(files.files.at(Name), written) << cut.name;
    EXPECT_FALSE(files.files.contains(Temporary)) << cut.name;
  }
}

// No workbook replaces a data file or a side record, whatever name reaches it: here, with
// "Market.Dat" a link to the file in folder A, beside which its records stand, existing or
// not yet. Nothing is written; a workbook of its own name is written as ever.
TEST(WorkbookExport, NeverReplacesADataFileOrASideRecord) {
  MemoryPlatform original = ExportFiles();
  original.files["A/Market.Dat"] = original.files["Market.Dat"];
  original.files.erase("Market.Dat");
  original.symbolicLinks["Market.Dat"] = "A/Market.Dat";
  original.directories.insert("A");
  original.files["A/Market.Dat.pass-undo"] = {1, 2, 3};
  original.symbolicLinks["view.xlsx"] = "A/Market.Dat.pass-undo";
  for (const char* name :
       {"Market.Dat", "./Market.Dat", "A/Market.Dat", "zodata.dat", "A/Market.Dat.pass-undo",
        "view.xlsx", "A/market.dat.bak", "A/Market.Dat.undo.tmp", "A/Market.Dat.pass-undo.tmp",
        "A/Market.Dat.history", "A/Market.Dat.history.1"}) {
    MemoryPlatform files = original;
    inspect::ShowOptions options;
    options.xlsx = name;
    options.force = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(inspect::ShowWorkbook(files, options, "market-inspect"), 74) << name;
    const std::string complaint = testing::internal::GetCapturedStderr();
    EXPECT_NE(complaint.find("which no export replaces, --force or not; nothing was written"),
              std::string::npos)
        << name << ": " << complaint;
    EXPECT_EQ(files.files, original.files) << name;
    for (const std::string& call : files.journal) {
      EXPECT_TRUE(call.starts_with("Close ")) << name << ": " << call;
    }
  }
  MemoryPlatform files = original;
  inspect::ShowOptions options;
  options.xlsx = "A/amounts.xlsx";
  // The status the pass would end with: 104 at the record of three bytes.
  EXPECT_EQ(inspect::ShowWorkbook(files, options, "market-inspect"), 104);
  EXPECT_TRUE(LooksWhole(files.files["A/amounts.xlsx"]));
}

// A name that nothing stands at yet reaches the file the system would make of it: on
// Windows, without the dots and spaces that end it, and the file itself for one of its
// streams; on POSIX, the name as it is, another file.
TEST(WorkbookExport, NamesAreComparedByTheRulesOfTheirSystem) {
  using market::PathStyle;
  const struct {
    const char* name;
    const char* windows;  // the data file reached, "" for none
    const char* posix;
  } cases[] = {
      {"Market.Dat.undo.", "Market.Dat.undo", ""},
      {"Market.Dat ", "Market.Dat", ""},
      {"Market.Dat.bak. . ", "Market.Dat.bak", ""},
      {"Market.Dat:x", "Market.Dat", ""},
      {"Market.Dat::$DATA", "Market.Dat", ""},
      {"market.dat.history:x:$DATA", "Market.Dat.history", ""},
      {"A\\Market.Dat.pass-undo.tmp.", "", ""},  // in another folder on Windows
      {"Market.Dat.pass-undo.tmp .", "Market.Dat.pass-undo.tmp", ""},
      {"Market.Dat.undo.x", "", ""},
      {"amounts.xlsx:Market.Dat", "", ""},
  };
  MemoryPlatform files = ExportFiles();
  files.directories.insert("A");
  for (const auto& c : cases) {
    for (const PathStyle style : {PathStyle::Windows, PathStyle::Posix}) {
      const char* expected = style == PathStyle::Windows ? c.windows : c.posix;
      const auto reached = market::DataFileAt(files, ".", "", c.name, style);
      EXPECT_EQ(reached.value_or(""), expected)
          << c.name << (style == PathStyle::Windows ? " on Windows" : " on POSIX");
    }
  }
  // A drive is no stream, and the rules keep what follows it.
  EXPECT_EQ(market::FileNameMade("D:Market.Dat. ", PathStyle::Windows), "D:Market.Dat");
  EXPECT_EQ(market::FileNameMade("D:", PathStyle::Windows), "D:");
  EXPECT_EQ(market::FileNameMade("Market.Dat. :x", PathStyle::Posix), "Market.Dat. :x");
}

// A second export to the same name, started while the first writes its workbook, leaves
// the first's temporary alone: it ends with 74 and writes nothing, and the first ends as
// though alone.
TEST(WorkbookExport, ASecondExportToTheNameWhileTheFirstWritesLeavesItAlone) {
  class SecondExportMidway : public runtime::ForwardingPlatform {
   public:
    using ForwardingPlatform::ForwardingPlatform;
    runtime::Status Write(runtime::OsHandle handle, std::span<const std::uint8_t> data,
                          std::size_t& transferred) noexcept override {
      if (!second) {
        inspect::ShowOptions options;
        options.xlsx = Name;
        options.force = true;
        second = inspect::ShowWorkbook(inner_, options, "market-inspect");
      }
      return ForwardingPlatform::Write(handle, data, transferred);
    }
    std::optional<int> second;
  };
  MemoryPlatform files = ExportFiles();
  SecondExportMidway platform(files);
  inspect::ShowOptions options;
  options.xlsx = Name;
  options.all = true;
  ASSERT_EQ(inspect::ShowWorkbook(platform, options, "market-inspect"), 0);
  EXPECT_EQ(platform.second, runtime::ErrorCode::OutputError);
  ASSERT_TRUE(files.files.contains(Name));
  EXPECT_TRUE(LooksWhole(files.files.at(Name)));
  EXPECT_FALSE(files.files.contains(Temporary));
}

}  // namespace

namespace {

// The rows are measured and their cells made on the workers a chunk at a time: on files of
// several chunks, every number of workers, none included, gives the same workbook.
TEST(WorkbookExport, IsTheSameOnAnyNumberOfWorkers) {
  const tools::DataFiles files = tools::BuildDataFiles(testing_support::Pairs(3 * 4096 + 500));
  inspect::ShowOptions options;
  options.xlsx = Name;
  options.all = true;
  std::optional<FileBytes> single;
  for (const unsigned workers : {0U, 1U, 2U, 6U, 8U}) {
    MemoryPlatform platform;
    platform.files = {{"Market.Dat", files.market}, {"ZoData.Dat", files.zoData}};
    platform.workers = workers;
    ASSERT_EQ(inspect::ShowWorkbook(platform, options, "market-inspect"), 0) << workers;
    const FileBytes& workbook = platform.files.at(Name);
    ASSERT_TRUE(LooksWhole(workbook)) << workers;
    if (!single) {
      single = workbook;
    }
    EXPECT_TRUE(workbook == *single) << "on " << workers << " workers";
  }
}

}  // namespace
