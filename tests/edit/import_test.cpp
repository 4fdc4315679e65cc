// market-edit --import on real files: the dialects spreadsheets write (fixtures that
// LibreOffice wrote, in tests/edit/fixtures), the refusals of what a spreadsheet rounded
// or misread, of stale exports and of bad rows, and input longer than any real one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "market/records.h"
#include "number/real6_text.h"
#include "tests/support/scratch.h"
#include "tools/data_files.h"

namespace {

namespace fs = std::filesystem;
using FileBytes = std::vector<std::uint8_t>;
using testing_support::ReadBytes;
using testing_support::RunIn;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::WriteBytes;

const std::string Edit = MARKET_EDIT_PATH;
const std::string Inspect = MARKET_INSPECT_PATH;
const std::string Update = MARKET_UPDATE_PATH;
const fs::path Fixtures = EDIT_FIXTURES_DIR;

// The amounts of the eight records the fixtures were exported from.
const std::vector<std::string> ExportedAmounts = {
    "0.125", "-0.001", "123.456", "13807470", "1.234567890124e-12", "2.5", "1e-30", "116299"};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// UTF-16LE to UTF-16BE, byte-order mark included.
std::string SwapPairs(std::string text) {
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    std::swap(text[i], text[i + 1]);
  }
  return text;
}

class Import : public ::testing::Test {
 protected:
  ScratchDir dir;
  FileBytes market;

  void SetUp() override {
    std::vector<tools::RecordPair> pairs = tools::SamplePairs();
    pairs.resize(ExportedAmounts.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      pairs[i].amount = *runtime::ReadAmount(ExportedAmounts[i]).value;
    }
    const tools::DataFiles files = tools::BuildDataFiles(pairs);
    market = files.market;
    WriteBytes(dir / "Market.Dat", files.market);
    WriteBytes(dir / "ZoData.Dat", files.zoData);
  }
  RunResult Run(const std::string& program, const std::vector<std::string>& arguments) {
    RunOptions options;
    options.arguments = arguments;
    options.captureErrors = true;
    return RunIn(dir.Path(), program, options);
  }
  void WriteText(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  // The market file with the amounts given changed.
  FileBytes With(const std::map<std::size_t, std::string>& amounts) const {
    FileBytes bytes = market;
    for (const auto& [record, amount] : amounts) {
      const auto stored = runtime::ReadAmount(amount).value->ToBytes();
      std::copy(stored.begin(), stored.end(),
                bytes.begin() + static_cast<std::ptrdiff_t>(record * market::MarketRecord::Size));
    }
    return bytes;
  }
};

// The committed export is what market-inspect writes for these records.
TEST_F(Import, TheFixturesComeFromTheseRecords) {
  const RunResult exported = Run(Inspect, {"--csv", "--all"});
  EXPECT_EQ(exported.output, ReadText(Fixtures / "spreadsheet_export.csv"));
}

TEST_F(Import, ReadsSpreadsheetDialectsAndRefusesWhatTheyRoundedOrMisread) {
  const std::string header = "record,amount\r\n";
  const std::string lastChange = "record 7: 116299 -> 108380";
  const std::map<std::size_t, std::string> both = {{4, "1.23e-12"}, {7, "108380"}};
  const struct {
    const char* what;
    std::string csv;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> says;  // on standard output or standard error
    std::map<std::size_t, std::string> changed;
  } cases[] = {
      // LibreOffice saves the e-notation cell as shown, three digits: refused unless asked.
      {"semicolons, decimal commas",
       ReadText(Fixtures / "lo_semicolon_decimal_comma.csv"),
       {},
       65,
       {"line 6: record 4: 1.23E-12 is 1.234567890124e-12 rounded to 3 significant digits",
        "--accept-rounded"},
       {}},
      {"semicolons, decimal commas, taken as they stand",
       ReadText(Fixtures / "lo_semicolon_decimal_comma.csv"),
       {"--accept-rounded"},
       0,
       {lastChange, "2 records changed, 6 already hold"},
       both},
      {"tabs", ReadText(Fixtures / "lo_tab.csv"), {"--accept-rounded"}, 0, {lastChange}, both},
      {"UTF-16LE",
       ReadText(Fixtures / "lo_utf16.csv"),
       {"--accept-rounded"},
       0,
       {lastChange},
       both},
      {"UTF-16BE",
       SwapPairs(ReadText(Fixtures / "lo_utf16.csv")),
       {"--accept-rounded"},
       0,
       {lastChange},
       both},
      {"rows of only separators after the last",
       "record;amount;bytes\n7;108380;\n;;\n;;;;;;;;\n",
       {},
       0,
       {"record 7: 116299 -> 108380  (91 00 00 00 AE 53)  line 2"},
       {{7, "108380"}}},
      {"a German locale's reading of '.' as a thousands separator",
       ReadText(Fixtures / "lo_german_misread.csv"),
       {},
       65,
       {"line 2: record 0: 125 is 0.125 times 1000 (a locale",
        "line 3: record 1: -1 is -0.001 times 1000", "line 4: record 2: 123456 is 123.456 times",
        "3 rows of in.csv hold"},
       {}},
      {"saved as shown in 0.00E+00",
       ReadText(Fixtures / "lo_shown_scientific.csv"),
       {},
       65,
       {"4 rows of", "line 5: record 3: 1.38E+07 is 13807470 rounded to 3 significant digits",
        "line 9: record 7: 1.16E+05 is 116299"},
       {}},
      {"saved as shown in 0.00",
       ReadText(Fixtures / "lo_shown_fixed.csv"),
       {},
       65,
       {"line 2: record 0: 0.13 is 0.125 rounded to 2 decimal places",
        "line 3: record 1: 0.00 is -0.001 rounded to zero", "line 8: record 6: 0.00 is 1e-30"},
       {}},
      {"saved as shown in 0.00, taken as they stand",
       ReadText(Fixtures / "lo_shown_fixed.csv"),
       {"--accept-rounded"},
       0,
       {"5 records changed"},
       {{0, "0.13"}, {1, "0"}, {2, "123.46"}, {4, "0"}, {6, "0"}}},
      // Its last digit lies far below the amount: no rounding, and no overflow in finding it.
      {"a zero typed with the lowest exponent",
       header + "1,0.0e-9223372036854775808\r\n",
       {},
       0,
       {"record 1: -0.001 -> 0"},
       {{1, "0"}}},
      {"a header that fits two separators",
       "record,amount,x;record;amount\r\n7,1\r\n",
       {},
       65,
       {"line 1: the header row 'record,amount,x;record;amount' holds a 'record' and an "
        "'amount' column both when split at ',' and at ';'"},
       {}},
      {"a header without the columns",
       "Datensatz;Betrag\r\n7;1\r\n",
       {},
       65,
       {"line 1: the header row needs a 'record' and an 'amount' column, separated by commas, "
        "semicolons or tabs; it reads 'Datensatz;Betrag' (UTF-8)"},
       {}},
      {"UTF-16 without its byte-order mark",
       std::string("r\0e\0c\0o\0r\0d\0,\0a\0m\0o\0u\0n\0t\0\r\0\n\0", 30),
       {},
       65,
       {"NUL bytes: the file may be UTF-16 without a byte-order mark"},
       {}},
      {"an empty file", "", {}, 65, {"line 1: the file has no header row"}, {}},
      {"a header whose columns lie past the ones split",
       std::string(2000, ',') + "record,amount\r\n3,7\r\n",
       {},
       65,
       {"line 1: the header row ',,,",
        "holds 1024 columns or more when split at ',', and only the first 1024"},
       {}},
      // Which of two columns of one name was meant cannot be told: the first must not win.
      {"an amount column twice",
       "record,amount,amount\r\n3,7,8\r\n",
       {},
       65,
       {"line 1: the header row names the 'amount' column more than once"},
       {}},
      {"a record column twice, in another case",
       "Record;amount;record\r\n3;7;4\r\n",
       {},
       65,
       {"line 1: the header row names the 'record' column more than once"},
       {}},
      {"a bytes column twice",
       "record,amount,bytes,Bytes \r\n3,7,86 00 00 00 00 48,00 00 00 00 00 00\r\n",
       {},
       65,
       {"line 1: the header row names the 'bytes' column more than once"},
       {}},
      {"a record twice",
       header + "3,7\r\n5,1\r\n3,7\r\n",
       {},
       65,
       {"line 4: record 3 is listed again"},
       {}},
      {"a point and a comma",
       "record;amount\r\n3;1.234,5\r\n",
       {},
       65,
       {"line 2: amount '1.234,5' has '.' as a thousands separator (a number format that "
        "groups digits); format the column without thousands separators"},
       {}},
      {"a decimal comma in a file of commas",
       header + "3,\"1,5\"\r\n",
       {},
       65,
       {"line 2: amount '1,5' has a comma in a file separated by commas: a locale's decimal "
        "comma; save the file with ';' as the separator, or with '.' as the decimal point"},
       {}},
  };
  for (const auto& c : cases) {
    WriteBytes(dir / "Market.Dat", market);
    WriteText("in.csv", c.csv);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--no-backup", "--import", "in.csv"});
    const RunResult result = Run(Edit, arguments);
    EXPECT_EQ(result.exitStatus, c.status) << c.what << ": " << result.errors;
    for (const std::string& says : c.says) {
      EXPECT_NE((result.output + result.errors).find(says), std::string::npos)
          << c.what << ": " << says << "\n"
          << result.output << result.errors;
    }
    EXPECT_EQ(ReadBytes(dir / "Market.Dat"), With(c.changed)) << c.what;
    EXPECT_FALSE(fs::exists(dir / "Market.Dat.undo")) << c.what;
  }
}

// Every bad row is named, up to twenty, then counted; nothing is written.
TEST_F(Import, NamesEveryBadRow) {
  std::string csv = "record,amount\r\n7,108380\r\n";
  for (int i = 0; i < 25; ++i) {
    csv += "x" + std::to_string(i) + ",1\r\n";
  }
  csv += "3,abc\r\n";
  WriteText("in.csv", csv);
  const RunResult result = Run(Edit, {"--import", "in.csv"});
  EXPECT_EQ(result.exitStatus, 65);
  EXPECT_NE(result.errors.find("26 rows of in.csv cannot be read:"), std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("in.csv, line 3: record 'x0' is not a record number"),
            std::string::npos);
  EXPECT_NE(result.errors.find("in.csv, line 22: record 'x19'"), std::string::npos);
  EXPECT_EQ(result.errors.find("line 23:"), std::string::npos) << "only twenty are named";
  EXPECT_NE(result.errors.find("and 6 more rows"), std::string::npos);
  EXPECT_EQ(result.output.find("record 7"), std::string::npos) << "no change is reported";
  EXPECT_EQ(ReadBytes(dir / "Market.Dat"), market);
  EXPECT_FALSE(fs::exists(dir / "Market.Dat.bak"));
}

// An export taken before a pass puts back what the pass wrote: refused, unless forced.
TEST_F(Import, RefusesAStaleExportUnlessForced) {
  const RunResult exported = Run(Inspect, {"--csv", "--all"});
  WriteText("before.csv", exported.output);
  // The pass updates the eight records and stops at the ninth, which the file lacks.
  ASSERT_EQ(Run(Update, {}).exitStatus, 100);
  const FileBytes passed = ReadBytes(dir / "Market.Dat");
  const RunResult stale = Run(Edit, {"--import", "before.csv"});
  EXPECT_EQ(stale.exitStatus, 65);
  EXPECT_NE(stale.errors.find("of before.csv were exported from another state of Market.Dat"),
            std::string::npos)
      << stale.errors;
  EXPECT_NE(stale.errors.find("line 3: record 1 was exported as 77 8D 97 6E 12 83, the file "
                              "holds 00 00 00 00 00 00"),
            std::string::npos)
      << stale.errors;
  EXPECT_NE(stale.errors.find("--force"), std::string::npos);
  EXPECT_EQ(ReadBytes(dir / "Market.Dat"), passed);

  const RunResult forced = Run(Edit, {"--force", "--import", "before.csv"});
  EXPECT_EQ(forced.exitStatus, 0) << forced.errors;
  EXPECT_EQ(ReadBytes(dir / "Market.Dat"), market) << "the amounts from before the pass";
}

TEST_F(Import, TellsWhyTheCsvCannotBeRead) {
  fs::create_directory(dir / "folder.csv");
  WriteText("secret.csv", "record,amount\r\n3,7\r\n");
  fs::permissions(dir / "secret.csv", fs::perms::none);  // unreadable to its owner too
  fs::permissions(dir / "Market.Dat", fs::perms::all);
  const struct {
    std::string file;
    bool unprivileged;
    int status;
    const char* says;
  } cases[] = {
      {"folder.csv", false, 5, "folder.csv is a directory, not a CSV file"},
      {"secret.csv", true, 5, "cannot read secret.csv: no permission to read it"},
      {"missing.csv", false, 2, "opening missing.csv (2: file not found)"},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.arguments = {"--import", c.file};
    options.captureErrors = true;
    options.unprivileged = c.unprivileged;
    const RunResult result = RunIn(dir.Path(), Edit, options);
    EXPECT_EQ(result.exitStatus, c.status) << c.file << ": " << result.errors;
    EXPECT_NE(result.errors.find(c.says), std::string::npos) << result.errors;
  }
  EXPECT_EQ(ReadBytes(dir / "Market.Dat"), market);
}

TEST_F(Import, ReadsStandardInput) {
  WriteText("in.csv", "record,amount\r\n7,108380\r\n");
  RunOptions options;
  options.arguments = {"-c", "exec \"$0\" --no-backup --import - < in.csv", Edit};
  options.captureErrors = true;
  const RunResult result = RunIn(dir.Path(), "/bin/sh", options);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_NE(result.output.find("record 7: 116299 -> 108380"), std::string::npos) << result.output;
  EXPECT_EQ(ReadBytes(dir / "Market.Dat"), With({{7, "108380"}}));
}

// Input longer than any real export is refused with its line, in constant memory, and
// the rows after it are still read: the bad ones among them are named too.
TEST_F(Import, RefusesLinesFieldsAndAmountsLongerThanAnyReal) {
  const std::string header = "record,amount\r\n";
  const std::string huge(200 << 20, ',');
  const struct {
    const char* what;
    std::string row;
    const char* says;
  } cases[] = {
      {"200 MB of commas", "3," + huge, "line 2: a row longer than 65536 bytes"},
      {"200 MB of digits", "3,1" + std::string(200 << 20, '7'), "line 2: a row longer than 65536"},
      {"a quote never closed", "3,\"1" + std::string(100 << 10, '7'), "line 2: a row longer"},
      {"an amount of 401 digits", "3," + std::string(401, '1'),
       "line 2: an amount longer than 400 characters"},
      {"a field of 5000 bytes", "3," + std::string(5000, '1'),
       "line 2: a field longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    WriteText("in.csv", header + c.row + "\r\n5,abc\r\n");
    RunOptions options;
    options.arguments = {"--import", "in.csv"};
    options.captureErrors = true;
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory needs far more address space
    options.memoryLimit = 64 << 20;
#endif
    const RunResult result = RunIn(dir.Path(), Edit, options);
    EXPECT_EQ(result.exitStatus, 65) << c.what << ": " << result.errors;
    EXPECT_NE(result.errors.find(c.says), std::string::npos) << c.what << ": " << result.errors;
    EXPECT_NE(result.errors.find("line 3: amount 'abc'"), std::string::npos)
        << c.what << ": " << result.errors;
    EXPECT_EQ(ReadBytes(dir / "Market.Dat"), market) << c.what;
  }
  fs::remove(dir / "in.csv");
}

}  // namespace

namespace {

// Every amount of a file of a million records changed, in memory that does not grow with
// them: the plan, the undo record and the report are written as they are made.
TEST(ImportAtScale, ChangesEveryAmountInBoundedMemory) {
  constexpr std::size_t Records = 1'000'000;
  ScratchDir dir;
  std::vector<tools::RecordPair> pairs(Records);
  for (std::size_t i = 0; i < Records; ++i) {
    pairs[i].amount = runtime::FromInt32(static_cast<std::int32_t>(i % 100000));
  }
  const tools::DataFiles files = tools::BuildDataFiles(pairs);
  WriteBytes(dir / "Market.Dat", files.market);
  std::string csv = "record,amount\n";
  for (std::size_t i = 0; i < Records; ++i) {
    csv += std::to_string(i) + "," + std::to_string(i % 100000 + 1) + "\n";
  }
  std::ofstream(dir / "all.csv", std::ios::binary) << csv;
  RunOptions options;
  options.arguments = {"--no-backup", "--import", "all.csv"};
  options.captureErrors = true;
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory needs far more address space
  options.memoryLimit = 16 << 20;   // well below the 18 MB file and its 12 MB of changes
#endif
  const RunResult result = RunIn(dir.Path(), Edit, options);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_NE(result.output.find("... and 999000 more records change (--list-all lists every one)"),
            std::string::npos);
  EXPECT_NE(result.output.find("1000000 records changed, 0 already hold"), std::string::npos);
  const FileBytes market = ReadBytes(dir / "Market.Dat");
  ASSERT_EQ(market.size(), files.market.size());
  for (const std::size_t record : {std::size_t{0}, std::size_t{4095}, Records - 1}) {
    const auto amount =
        runtime::FromInt32(static_cast<std::int32_t>(record % 100000 + 1)).ToBytes();
    EXPECT_TRUE(std::equal(amount.begin(), amount.end(),
                           market.begin() + static_cast<std::ptrdiff_t>(record * 18)))
        << record;
  }
  EXPECT_FALSE(fs::exists(dir / "Market.Dat.undo"));
}

}  // namespace
