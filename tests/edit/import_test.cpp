// market-edit --import on real files: the dialects spreadsheets write (fixtures that
// LibreOffice wrote, in tests/edit/fixtures), the refusals of what a spreadsheet rounded
// or misread, of stale exports and of bad rows, and input longer than any real one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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

// The tests start the programs as separate processes, from paths fixed at compile time, and judge
// them by exit status, printed text and the bytes left on disk. Other code of the programs is
// linked in only to build data files and expected values.
const std::string Edit = MARKET_EDIT_PATH;
const std::string Inspect = MARKET_INSPECT_PATH;
const std::string Update = MARKET_UPDATE_PATH;
const fs::path Fixtures = EDIT_FIXTURES_DIR;

// The amounts of the eight records the fixtures were exported from.
const std::vector<std::string> ExportedAmounts = {
    "0.125", "-0.001", "123.456", "13807470", "1.234567890124e-12", "2.5", "1e-30", "116299"};

// Reads in binary mode so that CRLF line ends, byte-order marks and the NULs of UTF-16 arrive as
// stored. A file that cannot be opened yields an empty string, so a missing fixture shows up as a
// failed expectation further on and not here.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// UTF-16LE to UTF-16BE, byte-order mark included.
std::string SwapPairs(std::string text) {
  // Testing i + 1 < size keeps an empty text from underflowing and leaves an odd last byte where
  // it is. The mark is swapped like the other pairs: FF FE becomes FE FF, which is what tells a
  // reader the byte order has changed.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    std::swap(text[i], text[i + 1]);
  }
  return text;
}

// GoogleTest builds a new object for each test, so each one gets its own directory and its own
// data files. The member market holds the bytes of Market.Dat as the test set it up, and
// expectations are computed from it, so whatever replaces the file as a new starting point must
// replace market too.
class Import : public ::testing::Test {
 protected:
  ScratchDir dir;
  FileBytes market;

  void SetUp() override {
    std::vector<tools::RecordPair> pairs = tools::SamplePairs();
    // Cutting the sample to eight pairs keeps the sample's other fields for these records; the
    // loop then overwrites just their amounts. Record i therefore holds ExportedAmounts[i], which
    // the record numbers in the expected messages rely on.
    pairs.resize(ExportedAmounts.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      // The value is dereferenced without a check, so the texts in the table must be ones that
      // ReadAmount accepts.
      pairs[i].amount = *runtime::ReadAmount(ExportedAmounts[i]).value;
    }
    const tools::DataFiles files = tools::BuildDataFiles(pairs);
    market = files.market;
    WriteBytes(dir / "Market.Dat", files.market);
    WriteBytes(dir / "ZoData.Dat", files.zoData);
  }
  // Runs a program with the scratch directory as its working directory, which is why the tests can
  // pass bare names such as in.csv and why the programs find Market.Dat without being told where
  // it is. Standard error is captured apart from standard output, so a test can tell a report from
  // a refusal.
  RunResult Run(const std::string& program, const std::vector<std::string>& arguments) {
    RunOptions options;
    options.arguments = arguments;
    options.captureErrors = true;
    return RunIn(dir.Path(), program, options);
  }
  void WriteText(const std::string& name, const std::string& text) {
    // The stream is a temporary that is destroyed at the end of this statement, so the text is
    // flushed and the file closed before a program is started on it. Binary mode keeps the line
    // ends as the test wrote them.
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  // Imports csv, without a backup, with the options given, and checks the status and that
  // each text said appears on standard output or standard error.
  void ImportAndExpect(const std::string& what, const std::string& csv,
                       std::vector<std::string> options, int status,
                       const std::vector<std::string>& says) {
    WriteText("in.csv", csv);
    // The options were taken by value, so appending here leaves the caller's table as it was. The
    // case's own options come first and --import with its file last.
    options.insert(options.end(), {"--no-backup", "--import", "in.csv"});
    const RunResult result = Run(Edit, options);
    EXPECT_EQ(result.exitStatus, status) << what << ": " << result.errors;
    for (const std::string& said : says) {
      // Both streams are joined, so a case need not say on which of them a text appears. A test
      // that cares about the stream has to look at output and errors itself.
      EXPECT_NE((result.output + result.errors).find(said), std::string::npos)
          << what << ": " << said << "\n"
          << result.output << result.errors;
    }
  }
  // The records of the test from now on: their amounts as typed, or the sample's.
  void UseRecords(const std::vector<std::string>& amounts) {
    // These pairs start with default fields, unlike the ones SetUp takes from the sample. Record
    // numbers follow the order of the amounts, and the number of amounts sets the size of the
    // file.
    std::vector<tools::RecordPair> pairs(amounts.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      pairs[i].amount = *runtime::ReadAmount(amounts[i]).value;
    }
    UsePairs(pairs);
  }
  // Writes both data files from the same pairs, so that they agree, and moves the baseline in
  // market along with them. Without that last step, With would compare against the records of an
  // earlier case.
  void UsePairs(const std::vector<tools::RecordPair>& pairs) {
    const tools::DataFiles files = tools::BuildDataFiles(pairs);
    market = files.market;
    WriteBytes(dir / "Market.Dat", files.market);
    WriteBytes(dir / "ZoData.Dat", files.zoData);
  }
  // The market file with the amounts given changed.
  FileBytes With(const std::map<std::size_t, std::string>& amounts) const {
    // Starts from a copy of the baseline, so an empty map yields the file unchanged: that is how a
    // case states that nothing was written. Because whole files are compared, a stray write to
    // another record or to another field of the same record fails as well.
    FileBytes bytes = market;
    for (const auto& [record, amount] : amounts) {
      const auto stored = runtime::ReadAmount(amount).value->ToBytes();
      // An amount is stored in the first six bytes of its record. With records of 18 bytes, record
      // 7 starts at byte 126, so bytes 126 to 131 are replaced and the rest of the record stays.
      // The record number must lie inside the file, as nothing checks it here.
      std::copy(stored.begin(), stored.end(),
                bytes.begin() + static_cast<std::ptrdiff_t>(record * market::MarketRecord::Size));
    }
    return bytes;
  }
};

// The committed export is what market-inspect writes for these records.
TEST_F(Import, TheFixturesComeFromTheseRecords) {
  const RunResult exported = Run(Inspect, {"--csv", "--all"});
  // The comparison is of the whole text, so a change to the columns, the line ends or the way an
  // amount is printed fails here first. The spreadsheet fixtures start from this export, and their
  // expected messages assume its records and its line numbers.
  EXPECT_EQ(exported.output, ReadText(Fixtures / "spreadsheet_export.csv"));
}

// Each row of the table is one CSV with the status, messages and file it must lead to. The misread
// locale shows how a slip is found: 0.125 comes back as 125, and 125 / 0.125 = 1000, so the row is
// refused as a misread separator and not taken as a new amount. Line numbers count the header, so
// without a separator line record n of a full export is on line n + 2.
TEST_F(Import, ReadsSpreadsheetDialectsAndRefusesWhatTheyRoundedOrMisread) {
  const std::string header = "record,amount\r\n";
  // In the fixtures that use this text, record 7 was really edited, while record 4 was merely
  // saved as displayed. Taking rounded amounts therefore changes two of the eight records, and six
  // already hold theirs.
  const std::string lastChange = "record 7: 116299 -> 108380";
  const std::map<std::size_t, std::string> both = {{4, "1.23e-12"}, {7, "108380"}};
  const struct {
    const char* what;
    // A std::string and not a char pointer, because the UTF-16 row contains NULs. That row passes
    // its length too: the header and its CRLF are 15 characters of two bytes each, so 30 bytes,
    // where a plain literal would end at the first NUL.
    std::string csv;
    std::vector<std::string> options;
    // In this table 0 goes with an import that was carried out and 65 with one that was refused as
    // a whole, even when some of its rows were good.
    int status;
    std::vector<std::string> says;  // on standard output or standard error
    // Maps a record number to its new amount as text. Records left out must keep their bytes, so
    // an empty map, written {} here, means that the file must be untouched.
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
    // Puts the baseline back before each case, since an accepted import has rewritten the file.
    // Without it the next case would start from changed amounts, and its messages of the form old
    // -> new would not match.
    WriteBytes(dir / "Market.Dat", market);
    ImportAndExpect(c.what, c.csv, c.options, c.status, c.says);
    EXPECT_EQ(ReadBytes(dir / "Market.Dat"), With(c.changed)) << c.what;
    // Holds for both outcomes: under --no-backup neither a refused nor a completed import may
    // leave an undo file behind.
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
  // Run without --no-backup on purpose: the absence of Market.Dat.bak checked at the end then
  // shows that the refusal comes before any backup is made.
  const RunResult result = Run(Edit, {"--import", "in.csv"});
  EXPECT_EQ(result.exitStatus, 65);
  EXPECT_NE(result.errors.find("26 rows of in.csv cannot be read:"), std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("in.csv, line 3: record 'x0' is not a record number"),
            std::string::npos);
  EXPECT_NE(result.errors.find("in.csv, line 22: record 'x19'"), std::string::npos);
  EXPECT_EQ(result.errors.find("line 23:"), std::string::npos) << "only twenty are named";
  EXPECT_NE(result.errors.find("and 6 more rows (--list-all names every one)"), std::string::npos);
  EXPECT_EQ(result.output.find("record 7"), std::string::npos) << "no change is reported";
  EXPECT_EQ(ReadBytes(dir / "Market.Dat"), market);
  EXPECT_FALSE(fs::exists(dir / "Market.Dat.bak"));
}

// An export taken before a pass puts back what the pass wrote: refused, unless forced.
TEST_F(Import, RefusesAStaleExportUnlessForced) {
  // The export carries a bytes column with the stored form of each amount. Comparing that column
  // with the file is how the import can tell that a row was taken from another state.
  const RunResult exported = Run(Inspect, {"--csv", "--all"});
  WriteText("before.csv", exported.output);
  // The pass updates the eight records and stops at the ninth, which the file lacks.
  ASSERT_EQ(Run(Update, {}).exitStatus, 100);
  // The refused import must leave the file as the pass left it, so this state, and not the one
  // from SetUp, is what the refusal is compared with.
  const FileBytes passed = ReadBytes(dir / "Market.Dat");
  const RunResult stale = Run(Edit, {"--import", "before.csv"});
  EXPECT_EQ(stale.exitStatus, 65);
  EXPECT_NE(stale.errors.find("of before.csv were exported from another state of Market.Dat"),
            std::string::npos)
      << stale.errors;
  // The six bytes are -0.001 as exported: 77 is the exponent, 2 to the power -10, the other bytes
  // give the factor 1.024, and the high bit of 83 is the minus sign. Six zero bytes are what the
  // record holds since the pass.
  EXPECT_NE(stale.errors.find("line 3: record 1 was exported as 77 8D 97 6E 12 83, the file "
                              "holds 00 00 00 00 00 00"),
            std::string::npos)
      << stale.errors;
  EXPECT_NE(stale.errors.find("--force"), std::string::npos);
  EXPECT_EQ(ReadBytes(dir / "Market.Dat"), passed);

  const RunResult forced = Run(Edit, {"--force", "--import", "before.csv"});
  EXPECT_EQ(forced.exitStatus, 0) << forced.errors;
  // Equality with the whole baseline says two things: the forced import restored the eight
  // amounts, and neither it nor the pass altered any other byte of this file.
  EXPECT_EQ(ReadBytes(dir / "Market.Dat"), market) << "the amounts from before the pass";
}

TEST_F(Import, TellsWhyTheCsvCannotBeRead) {
  fs::create_directory(dir / "folder.csv");
  WriteText("secret.csv", "record,amount\r\n3,7\r\n");
  fs::permissions(dir / "secret.csv", fs::perms::none);  // unreadable to its owner too
  // Opens the market file to everyone, so that the run without privileges can fail on the CSV
  // alone and not on the data file first.
  fs::permissions(dir / "Market.Dat", fs::perms::all);
  const struct {
    std::string file;
    // Set for the case that depends on file permissions. Root may read a file whose mode grants
    // nothing, so a test run as root would otherwise never see the refusal.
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
    // An input file is read: the advice for a file that cannot be written does not fit.
    EXPECT_EQ(result.errors.find("right to write"), std::string::npos) << result.errors;
  }
  // One check after the loop is enough, because no case may write and a change made by any of them
  // would still be there.
  EXPECT_EQ(ReadBytes(dir / "Market.Dat"), market);
}

TEST_F(Import, ReadsStandardInput) {
  WriteText("in.csv", "record,amount\r\n7,108380\r\n");
  RunOptions options;
  // The shell is needed for the redirection; the file name - makes the import read standard input.
  // The program's path is passed as $0 and quoted, so a path with blanks works, and exec replaces
  // the shell so that the status seen is the program's own.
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
  // 200 << 20 is 209,715,200 bytes, over three times the memory limit set below. A reader that
  // gathered the row before measuring it would run out of memory instead of reporting the line.
  const std::string huge(200 << 20, ',');
  const struct {
    const char* what;
    // The rows overstep different limits: 5000 digits are too many for a field of 4096 bytes but
    // fit in a row of 65536, and 401 digits are one more than an amount may have but fit in a
    // field. The message must name the limit that applies, so a change to one limit may call for
    // new lengths here.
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
    // 64 << 20 is 67,108,864 bytes, which leaves room for the program but not for one of the 200
    // MB rows.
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

// The records that a case of the tables below is run on.
enum class Records { Exported, Sample, Halves, Float32 };

// Amounts on a half of their last digit shown: 0.005 to 14.995 in steps of 0.01, 1.05 and
// 2.675e-20, as halves_sheet.py writes them.
std::vector<std::string> HalvesAmounts() {
  std::vector<std::string> amounts;
  for (int k = 0; k < 1500; ++k) {
    const int thousandths = 5 + 10 * k;
    // Adding 1000 and dropping the first digit keeps the leading zeros of the fraction: 5 becomes
    // 1005 and then 005, giving 0.005, where plain to_string would give 0.5.
    const std::string fraction = std::to_string(1000 + thousandths % 1000).substr(1);
    amounts.push_back(std::to_string(thousandths / 1000) + "." + fraction);
  }
  amounts.insert(amounts.end(), {"1.05", "2.675e-20"});
  return amounts;
}

// The amounts that float32_pandas.csv passed through 32-bit floats.
const std::vector<std::string> Float32Amounts = {
    "123456789", "0.333333333333", "314159.265359", "0.1",    "2.675",
    "1e-30",     "13807470",       "116299",        "-0.001", "1.234567890124e-12",
    "99999.99",  "16777217",       "0.125"};

// An exponent byte of 1 with no fraction bits is 2 to the power -128, about 2.938735877e-39. The
// text comes from the formatter itself, so the expected messages follow its choice of digits.
const std::string Smallest = runtime::ShortestDecimal(runtime::Real6({1, 0, 0, 0, 0, 0}));

// One row of the tables that RunCases works through. The CSV is built or read from its fixture
// when the table is made, before the first case runs.
struct ImportCase {
  const char* what;
  Records records;
  std::string csv;
  std::vector<std::string> options;
  int status;
  std::vector<std::string> says;  // on standard output or standard error
  // Mind the two empty forms. A plain {} leaves the optional without a value and skips the
  // comparison, while an explicit empty map demands that Market.Dat be unchanged. A refusal should
  // therefore use the explicit map, or an import that wrote something would go unnoticed.
  std::optional<std::map<std::size_t, std::string>> changed;  // nothing: not compared
};

// Adds a table runner to the fixture, for cases that need different records. SetUp still runs
// first, but its files are replaced before the first case is run.
class ImportTable : public Import {
 protected:
  void RunCases(const std::vector<ImportCase>& cases) {
    for (const ImportCase& c : cases) {
      // Both ways of choosing records rewrite the two data files and the baseline, so the cases do
      // not build on one another and can be reordered. The choice also decides what a slip is,
      // since a typed amount is judged against the one stored.
      switch (c.records) {
        case Records::Exported:
          UseRecords(ExportedAmounts);
          break;
        case Records::Sample:
          UsePairs(tools::SamplePairs());
          break;
        case Records::Halves:
          UseRecords(HalvesAmounts());
          break;
        case Records::Float32:
          UseRecords(Float32Amounts);
          break;
      }
      ImportAndExpect(c.what, c.csv, c.options, c.status, c.says);
      // Compared after the import has run, against the baseline that the switch above has just
      // renewed for this case.
      if (c.changed) {
        EXPECT_EQ(ReadBytes(dir / "Market.Dat"), With(*c.changed)) << c.what;
      }
    }
  }
};

// What a spreadsheet or a program changed without being asked is refused, each row named
// with what it is; --accept-rounded takes the amounts as typed.
TEST_F(ImportTable, RefusesEverySlipOfASpreadsheetOrAProgram) {
  RunCases({
      // LibreOffice rounds the decimal it shows: half of these go up from the stored amount.
      {"amounts on a half, saved as shown in 0.00, 0.0 and 0.00E+00",
       Records::Halves,
       ReadText(Fixtures / "lo_shown_halves.csv"),
       {},
       65,
       {"1502 rows of in.csv hold", "line 2: record 0: 0.01 is 0.005 rounded to 2 decimal places",
        "line 21: record 19: 0.20 is 0.195", "and 1482 more rows (--list-all names every one)"},
       std::map<std::size_t, std::string>{}},
      {"the same, every row named",
       Records::Halves,
       ReadText(Fixtures / "lo_shown_halves.csv"),
       {"--list-all"},
       65,
       {"1502 rows of in.csv (named above) hold",
        "line 269: record 267: 2.68 is 2.675 rounded to 2 decimal places (a display format "
        "such as 0.00)",
        "line 1502: record 1500: 1.1 is 1.05 rounded to 1 decimal place (a display format such "
        "as 0.0)",
        "line 1503: record 1501: 2.68E-20 is 2.675e-20 rounded to 3 significant digits (a "
        "display format such as 0.00E+00)"},
       std::map<std::size_t, std::string>{}},
      {"the same, taken as typed",
       Records::Halves,
       ReadText(Fixtures / "lo_shown_halves.csv"),
       {"--accept-rounded"},
       0,
       {"record 267: 2.675 -> 2.68", "1502 records changed, 0 already hold"},
       {}},
      {"rounded down by hand",
       Records::Halves,
       "record,amount\r\n267,2.67\r\n",
       {},
       65,
       {"line 2: record 267: 2.67 is 2.675 rounded to 2 decimal places"},
       std::map<std::size_t, std::string>{}},
      {"a column read as 32-bit floats",
       Records::Float32,
       ReadText(Fixtures / "float32_pandas.csv"),
       {},
       65,
       {"5 rows of in.csv hold",
        "line 2: record 0: 123456790.0 is 123456789 passed through a 32-bit float (a program "
        "that read the column as float32)",
        "line 3: record 1: 0.33333334 is 0.333333333333 passed through",
        "line 4: record 2: 314159.25 is 314159.265359 passed through",
        "line 11: record 9: 1.2345679e-12 is 1.234567890124e-12 rounded to 8 significant",
        "line 13: record 11: 16777216.0 is 16777217 passed through"},
       std::map<std::size_t, std::string>{}},
      {"the smallest amount cut to ten digits",
       Records::Exported,
       "record,amount\r\n6,2.938735877e-39\r\n",
       {},
       65,
       {"line 2: record 6: 2.938735877e-39 is the smallest amount, " + Smallest +
        ", rounded (below it only zero is stored)"},
       std::map<std::size_t, std::string>{}},
      {"the smallest amount cut to ten digits, taken",
       Records::Exported,
       "record,amount\r\n6,2.938735877e-39\r\n",
       {"--accept-rounded"},
       0,
       {"record 6: 1e-30 -> " + Smallest},
       std::map<std::size_t, std::string>{{6, Smallest}}},
      {"the largest amount cut to ten digits",
       Records::Exported,
       "record,amount\r\n6,-1.701411835e38\r\n",
       {},
       65,
       {"line 2: record 6: -1.701411835e38 is the largest amount, -1.701411834603e+38, rounded "
        "(no larger amount is stored)"},
       std::map<std::size_t, std::string>{}},
      {"a mark that may be a thousands separator against the file's",
       Records::Exported,
       "record;amount\r\n0;0.125\r\n7;110,500\r\n",
       {},
       65,
       {"1 row of in.csv has an amount whose mark may be a decimal mark or a thousands separator",
        "line 3: record 7: '110,500' has a comma where line 2 has a decimal point: 110.5 with a "
        "decimal mark, or 110500 with a thousands separator",
        "give --accept-rounded to read each mark as the decimal mark"},
       std::map<std::size_t, std::string>{}},
      {"the same, taken as typed",
       Records::Exported,
       "record;amount\r\n0;0.125\r\n7;110,500\r\n",
       {"--accept-rounded"},
       0,
       {"record 7: 116299 -> 110.5"},
       std::map<std::size_t, std::string>{{7, "110.5"}}},
  });
}

// Files that hold only what the user changed are read, whatever wrote them.
TEST_F(ImportTable, TakesEveryFileThatHoldsOnlyTheChangesMade) {
  RunCases({
      // The dotted amounts stay text, 1e-30 becomes 1,00E-30: each tells its mark itself.
      {"a French LibreOffice's reading, saved as shown",
       Records::Exported,
       ReadText(Fixtures / "lo_french_shown.csv"),
       {},
       0,
       {"record 7: 116299 -> 108380", "1 record changed, 7 already hold"},
       std::map<std::size_t, std::string>{{7, "108380"}}},
      // U+2212 for minus, and a byte-order mark every 2,048 bytes.
      {"Gnumeric in a French locale, UTF-16",
       Records::Sample,
       ReadText(Fixtures / "gnumeric_french_utf16.csv"),
       {},
       0,
       {"record 8: -49 -> -60", "record 21: 116299 -> 120000",
        "2 records changed, 158 already hold"},
       std::map<std::size_t, std::string>{{8, "-60"}, {21, "120000"}}},
      // Told by their digits alone: the same amount, and its negation.
      {"whole numbers with leading zeros or the other sign",
       Records::Exported,
       "record,amount\r\n3,0013807470\r\n7,-116299\r\n",
       {},
       0,
       {"record 7: 116299 -> -116299  (91 00 00 80 25 E3)  line 3",
        "1 record changed, 1 already holds"},
       std::map<std::size_t, std::string>{{7, "-116299"}}},
      {"Excel's line that declares the separator",
       Records::Exported,
       "sep=;\r\nrecord;amount\r\n7;108380\r\n",
       {},
       0,
       {"record 7: 116299 -> 108380  (91 00 00 00 AE 53)  line 3"},
       std::map<std::size_t, std::string>{{7, "108380"}}},
      {"the same line quoted, before a header that two separators could split",
       Records::Exported,
       "\"sep=,\"\r\nrecord,amount,x;y\r\n7,108380\r\n",
       {},
       0,
       {"record 7: 116299 -> 108380"},
       std::map<std::size_t, std::string>{{7, "108380"}}},
      {"a mark that may be a thousands separator, one reading the stored amount",
       Records::Exported,
       "record;amount\r\n0;0.125\r\n2;123,456\r\n",
       {},
       0,
       {"No record changes: 2 already hold their amount"},
       std::map<std::size_t, std::string>{}},
      {"a byte-order mark inside UTF-8 text",
       Records::Exported,
       "record,amount\r\n7,\xEF\xBB\xBF"
       "108380\r\n",
       {},
       0,
       {"record 7: 116299 -> 108380"},
       std::map<std::size_t, std::string>{{7, "108380"}}},
      {"the minus sign U+2212",
       Records::Exported,
       "record;amount\r\n1;\xE2\x88\x92"
       "0,001\r\n7;\xE2\x88\x92"
       "108380\r\n",
       {},
       0,
       {"record 7: 116299 -> -108380", "1 record changed, 1 already holds"},
       std::map<std::size_t, std::string>{{7, "-108380"}}},
  });
}

// Each refusal names what it found, where, its likely cause and what to do, in one line.
TEST_F(ImportTable, NamesWhatItFoundWhereAndWhatToDo) {
  // The messages are matched almost in full because their wording is what is tested: the line, the
  // text as it stands in the file, the likely cause and the remedy. The same kind of space is
  // explained by its place: between digits it groups thousands, after them it is a leftover to
  // delete. A declared separator is binding: after sep=; a header split by commas is refused, not
  // tried again with another separator. The grouped French file shows that an unreadable row does
  // not suppress the report of a rounded one.
  RunCases({
      {"Gnumeric in a German locale: decimal commas in a file of commas",
       Records::Sample,
       ReadText(Fixtures / "gnumeric_german.csv"),
       {},
       65,
       {"in.csv, line 13: amount '2,5' has a comma in a file separated by commas: a locale's "
        "decimal comma; save the file with ';' as the separator, or with '.' as the decimal "
        "point and no thousands separators"},
       std::map<std::size_t, std::string>{}},
      // LibreOffice's French grouping: a no-break space between the thousands.
      {"a French format that groups thousands, saved as shown",
       Records::Exported,
       ReadText(Fixtures / "lo_french_grouped.csv"),
       {},
       65,
       {"in.csv, line 5: amount '13\xC2\xA0"
        "807\xC2\xA0"
        "470,00' holds a no-break space "
        "(U+00A0) between its digits: a locale's thousands separator; format the column without "
        "thousands separators and save again",
        "line 2: record 0: 0.13 is 0.125 rounded to 2 decimal places"},
       std::map<std::size_t, std::string>{}},
      {"a no-break space after the digits",
       Records::Exported,
       "record;amount\r\n3;50\xC2\xA0\r\n",
       {},
       65,
       {"line 2: amount '50\xC2\xA0' holds a no-break space (U+00A0) after its digits: a space "
        "that a number format or a copy adds; delete it and save again"},
       std::map<std::size_t, std::string>{}},
      {"a narrow no-break space between them",
       Records::Exported,
       "record;amount\r\n3;1\xE2\x80\xAF"
       "234,5\r\n",
       {},
       65,
       {"line 2: amount '1\xE2\x80\xAF"
        "234,5' holds a narrow no-break space (U+202F) between "
        "its digits: a locale's thousands separator; format the column without thousands "
        "separators and save again"},
       std::map<std::size_t, std::string>{}},
      {"a zero-width space before them",
       Records::Exported,
       "record,amount\r\n3,\xE2\x80\x8B"
       "50\r\n",
       {},
       65,
       {"holds a zero-width space (U+200B) before its digits, which is no part of a number "
        "(copied with the text?); delete it and save again"},
       std::map<std::size_t, std::string>{}},
      {"quoted thousands",
       Records::Exported,
       "record,amount\r\n3,\"1,000.00\"\r\n",
       {},
       65,
       {"line 2: amount '1,000.00' has ',' as a thousands separator (a number format that "
        "groups digits); format the column without thousands separators and save again"},
       std::map<std::size_t, std::string>{}},
      {"a separator declared that is not read",
       Records::Exported,
       "sep=|\r\nrecord|amount\r\n",
       {},
       65,
       {"line 1: the first line 'sep=|' declares '|' as the separator, which is not read; save "
        "the file with commas, semicolons or tabs"},
       std::map<std::size_t, std::string>{}},
      {"a header that the separator declared does not split",
       Records::Exported,
       "sep=;\r\nrecord,amount\r\n7,1\r\n",
       {},
       65,
       {"line 2: the header row needs a 'record' and an 'amount' column, separated by the ';' "
        "that line 1 declares; it reads 'record,amount' (UTF-8)"},
       std::map<std::size_t, std::string>{}},
  });
}

// A spreadsheet's display forms, a thousands mark and a float's record number: what
// changes no amount is taken as the same, what may be either is refused naming both.
TEST_F(ImportTable, TellsDisplayFormsFromChanges) {
  // Three bytes of UTF-8 make one minus sign, so this is 1 + 2 + 397 = 400 characters but 402
  // bytes. It must be accepted, as -1, which shows that the limit counts characters; one more zero
  // makes 401 and must be refused.
  const std::string fourHundred =
      "\xE2\x88\x92"
      "1." +
      std::string(397, '0');  // 400 characters
  RunCases({
      // 0.00;[RED]0.00 saved as shown: the minus gone, the bytes still the file's.
      {"negative amounts shown in red without their minus",
       Records::Sample,
       "record,amount,bytes\r\n8,49,86 00 00 00 00 C4\r\n9,50.00,86 00 00 00 00 C8\r\n"
       "3,-50,86 00 00 00 00 48\r\n",
       {},
       65,
       {"2 rows of in.csv hold the amount the file holds as a spreadsheet or program showed or "
        "read it: rounded by a display format, shown without its minus",
        "line 2: record 8: 49 is -49 without its minus (a number format that shows negative "
        "amounts without one, in red say, saved as shown)",
        "line 3: record 9: 50.00 is -50 without its minus"},
       std::map<std::size_t, std::string>{}},
      {"the same, taken as typed",
       Records::Sample,
       "record,amount,bytes\r\n8,49,86 00 00 00 00 C4\r\n",
       {"--accept-rounded"},
       0,
       {"record 8: -49 -> 49"},
       std::map<std::size_t, std::string>{{8, "49"}}},
      {"the same without the bytes",
       Records::Exported,
       "record,amount\r\n1,0.001\r\n",
       {},
       65,
       {"line 2: record 1: 0.001 is -0.001 without its minus"},
       std::map<std::size_t, std::string>{}},
      {"accounting parentheses, the same amount and a new one",
       Records::Sample,
       "record;amount\r\n8;(49)\r\n9;( 60 )\r\n11;(2,5)\r\n",
       {},
       0,
       {"record 9: -50 -> -60", "record 11: 2.5 -> -2.5", "2 records changed, 1 already holds"},
       std::map<std::size_t, std::string>{{9, "-60"}, {11, "-2.5"}}},
      {"a sign inside parentheses",
       Records::Sample,
       "record,amount\r\n8,(-49)\r\n",
       {},
       65,
       {"line 2: amount '(-49)' has a sign inside its parentheses"},
       std::map<std::size_t, std::string>{}},
      // Refused as typed, not as read with the minus the parentheses stand for.
      {"parentheses around what is no amount",
       Records::Sample,
       "record,amount\r\n8,((49))\r\n9,(12x)\r\n11,\"(1,500)\"\r\n",
       {},
       65,
       {"line 2: amount '((49))': not a number", "line 3: amount '(12x)': not a number",
        "line 4: amount '(1,500)' has a comma in a file separated by commas"},
       std::map<std::size_t, std::string>{}},
      // 1.500 under #,##0 among whole amounts: 1.5 or 1500, which nothing in the file tells.
      {"a mark that nothing in the file settles",
       Records::Sample,
       "record;amount\r\n3;50\r\n8;1.500\r\n9;2,500\r\n11;2,5\r\n12;7.500\r\n",
       {},
       65,
       {"3 rows of in.csv have an amount whose mark may be a decimal mark or a thousands "
        "separator",
        "line 3: record 8: '1.500' has a point that no amount before it settles as a decimal "
        "mark or a thousands separator: 1.5 with a decimal mark, or 1500 with a thousands "
        "separator",
        "line 4: record 9: '2,500' has a comma that no amount before it settles",
        "line 6: record 12: '7.500' has a point where line 5 has a decimal comma: 7.5 with a "
        "decimal mark, or 7500 with a thousands separator"},
       std::map<std::size_t, std::string>{}},
      // "1,500" under #,##0 in an English locale, saved with commas between the columns.
      {"a thousands separator or a decimal comma in a file of commas",
       Records::Sample,
       "record,amount\r\n3,\"1,500\"\r\n",
       {},
       65,
       {"line 2: amount '1,500' has a comma in a file separated by commas: 1500 with a "
        "thousands separator, or 1.5 with a locale's decimal comma; format the column without "
        "thousands separators"},
       std::map<std::size_t, std::string>{}},
      {"one reading of it the stored amount",
       Records::Sample,
       "record;amount\r\n14;1.000\r\n",
       {},
       0,
       {"No record changes: 1 already holds"},
       std::map<std::size_t, std::string>{}},
      {"record numbers written as floats",
       Records::Sample,
       "record,amount\r\n5.0,7\r\n6.00,8\r\n7.5,9\r\n",
       {},
       65,
       {"1 row of in.csv cannot be read", "line 4: record '7.5' is not a record number"},
       std::map<std::size_t, std::string>{}},
      {"the same, every one whole",
       Records::Sample,
       "record,amount\r\n5.0,7\r\n6.00,8\r\n",
       {},
       0,
       {"record 5: 149 -> 7", "record 6: 150 -> 8"},
       std::map<std::size_t, std::string>{{5, "7"}, {6, "8"}}},
      // Each cell is read trimmed of its blanks and tabs, and a refused record is quoted as
      // the row holds it.
      {"cells with blanks around them",
       Records::Sample,
       "record,amount,bytes\r\n 5 ,\t7 , 00 00 00 00 00 00\t\r\n x1 ,8,\r\n6, 9 , zz \r\n",
       {},
       65,
       {"line 2: record 5 was exported as 00 00 00 00 00 00, the file holds",
        "line 3: record ' x1 ' is not a record number",
        "line 4: bytes 'zz' are not six bytes in hex"},
       std::map<std::size_t, std::string>{}},
      {"400 characters, one of them the minus sign U+2212",
       Records::Sample,
       "record,amount\r\n5," + fourHundred + "\r\n",
       {},
       0,
       {"record 5: 149 -> -1"},
       std::map<std::size_t, std::string>{{5, "-1"}}},
      {"401 characters",
       Records::Sample,
       "record,amount\r\n5," + fourHundred + "0\r\n",
       {},
       65,
       {"line 2: an amount longer than 400 characters"},
       std::map<std::size_t, std::string>{}},
      {"a date in a German locale's format, and in others",
       Records::Sample,
       "record;amount\r\n5;30.12.99\r\n6;12/30/1999\r\n",
       {},
       65,
       {"line 2: amount '30.12.99' looks like a date (a column formatted as a date, or a date "
        "typed), not an amount; format the column as a number with all its digits",
        "line 3: amount '12/30/1999' looks like a date"},
       std::map<std::size_t, std::string>{}},
      {"zeros with exponents past any range, alike",
       Records::Sample,
       "record,amount\r\n5,0e999999\r\n6,0e9999999999999999999\r\n",
       {},
       65,
       {"line 2: record 5: 0e999999 is 149 rounded to zero",
        "line 3: record 6: 0e9999999999999999999 is 150 rounded to zero"},
       std::map<std::size_t, std::string>{}},
      // An .ods keeps 20 places of a number cell; typed in a CSV, they are a rounding.
      {"an amount cut to 20 decimal places in a CSV",
       Records::Exported,
       "record,amount\r\n4,0.00000000000123456789\r\n",
       {},
       65,
       {"line 2: record 4: 0.00000000000123456789 is 1.234567890124e-12 rounded to 20 decimal "
        "places"},
       std::map<std::size_t, std::string>{}},
  });
}

// An export taken before a pass puts back what the pass replaced, with its bytes or
// without them (the pass's undo record tells); once the pass is undone it is current.
// An import run twice changes nothing the second time.
TEST_F(Import, AStaleExportIsRefusedWithOrWithoutItsBytesAndARepeatIsHarmless) {
  // The whole sample is needed here: a pass over it ends with status 0, while over the eight
  // records of SetUp it stops with 100.
  UsePairs(tools::SamplePairs());
  const auto amounts = [](const std::string& exported) {  // the record and amount columns
    std::string cut;
    std::istringstream lines(exported);
    for (std::string line; std::getline(lines, line);) {
      // Finds the second comma and keeps what stands before it, which also drops a carriage return
      // at the end of the line. It relies on record and amount being the first two columns, with
      // no comma inside either.
      cut += line.substr(0, line.find(',', line.find(',') + 1)) + "\n";
    }
    return cut;
  };
  const std::string exported = Run(Inspect, {"--csv", "--all"}).output;
  const std::string cut = amounts(exported);
  WriteText("full.csv", exported);
  WriteText("cut.csv", cut);
  ASSERT_EQ(Run(Update, {}).exitStatus, 0);
  // Kept for two uses: to show that the refused imports wrote nothing, and to put the file back to
  // this state before the pass is undone.
  const FileBytes passed = ReadBytes(dir / "Market.Dat");
  // The two files reach the same refusal by different evidence: the full one by its bytes, the cut
  // one by the old amounts that the pass recorded. Both must therefore count the same 145 rows,
  // out of 160.
  const struct {
    const char* file;
    const char* says;
  } cases[] = {
      {"full.csv", "line 5: record 3 was exported as 86 00 00 00 00 48, the file holds"},
      {"cut.csv",
       "line 5: record 3 would get back 50, the amount the last pass replaced with 51 (the row "
       "carries no bytes)"},
  };
  for (const auto& c : cases) {
    // A dry run has to refuse just as a real import would, with the same status, or it would
    // promise an import that then fails.
    const RunResult stale = Run(Edit, {"--dry-run", "--import", c.file});
    EXPECT_EQ(stale.exitStatus, 65) << c.file << ": " << stale.errors;
    EXPECT_NE(stale.errors.find("145 rows of " + std::string(c.file) +
                                " were exported from another state of Market.Dat"),
              std::string::npos)
        << stale.errors;
    EXPECT_NE(stale.errors.find(c.says), std::string::npos) << stale.errors;
    EXPECT_NE(stale.errors.find("Export again and change the new file, or give --force"),
              std::string::npos)
        << stale.errors;
    EXPECT_EQ(ReadBytes(dir / "Market.Dat"), passed) << c.file;
  }
  // Uses the file without bytes, so --force is shown to override the refusal that rests on the
  // pass's record. The other forced import, in an earlier test, overrides the one that rests on
  // the bytes.
  const RunResult forced = Run(Edit, {"--no-backup", "--force", "--import", "cut.csv"});
  EXPECT_EQ(forced.exitStatus, 0) << forced.errors;
  // The amounts from before the pass (a zero with fraction bytes comes back as 0).
  EXPECT_EQ(amounts(Run(Inspect, {"--csv", "--all"}).output), cut);

  // Undone, the pass leaves the old export current.
  WriteBytes(dir / "Market.Dat", passed);
  ASSERT_EQ(Run(Edit, {"--no-backup", "--undo-pass"}).exitStatus, 0);
  // The very file refused above is now accepted without --force, because its amounts are the ones
  // the file holds again.
  const RunResult current = Run(Edit, {"--no-backup", "--import", "cut.csv"});
  EXPECT_EQ(current.exitStatus, 0) << current.errors;
  EXPECT_NE(current.output.find("No record changes: 160 already hold"), std::string::npos)
      << current.output;

  // The same import twice: the second run finds every amount in place.
  std::string edited = Run(Inspect, {"--csv", "--all"}).output;
  // The leading line break keeps the search from matching a 20 elsewhere in a row. It and the
  // three characters after it are skipped, so row is where the amount of record 20 begins, and the
  // replacement runs up to the next comma, leaving the bytes column as exported.
  const std::size_t row = edited.find("\n20,") + 4;
  edited.replace(row, edited.find(',', row) - row, "108381");
  WriteText("edited.csv", edited);
  // After the first run the bytes in row 20 no longer match the file. The second run must still be
  // accepted, since the amount typed is already in place and nothing would be put back.
  for (const char* says : {"1 record changed, 159 already hold", "No record changes: 160"}) {
    const RunResult result = Run(Edit, {"--no-backup", "--import", "edited.csv"});
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_NE(result.output.find(says), std::string::npos) << result.output;
  }
}

// --list-all names every refused row as it names every change, and the changes found
// before a refusal are all on standard output.
TEST_F(Import, ListAllNamesEveryRefusedRowAndEveryChangeBeforeIt) {
  UseRecords(std::vector<std::string>(3000, "1"));
  std::string csv = "record,amount\r\n";
  for (int i = 0; i < 1999; ++i) {
    csv += std::to_string(i) + ",2\r\n";
  }
  for (int i = 0; i < 25; ++i) {
    csv += "x" + std::to_string(i) + ",1\r\n";
  }
  WriteText("in.csv", csv);
  const RunResult all = Run(Edit, {"--list-all", "--import", "in.csv"});
  EXPECT_EQ(all.exitStatus, 65);
  EXPECT_NE(all.output.find("record 0: 1 -> 2"), std::string::npos);
  // This is the last change before the first bad row, and the line break is part of the text
  // sought, so a report cut off when the refusal came would fail. The bytes 82 00 00 00 00 00 are
  // the new amount, 2.
  EXPECT_NE(all.output.find("record 1998: 1 -> 2  (82 00 00 00 00 00)  line 2000\n"),
            std::string::npos)
      << all.output.substr(all.output.size() - std::min<std::size_t>(all.output.size(), 200));
  EXPECT_NE(all.errors.find("in.csv, line 2025: record 'x24' is not a record number"),
            std::string::npos)
      << all.errors;
  EXPECT_NE(all.errors.find("25 rows of in.csv (named above) cannot be read."), std::string::npos)
      << all.errors;
  // With --list-all there is no limit of twenty, so there must be no closing count of rows left
  // unnamed.
  EXPECT_EQ(all.errors.find("more rows"), std::string::npos);
  // The changes listed on standard output were only found, not made: the bad rows refuse the whole
  // import.
  EXPECT_EQ(ReadBytes(dir / "Market.Dat"), market);
}

}  // namespace

namespace {

// Every amount of a file of a million records changed, in memory that does not grow with
// them: the plan, the undo record and the report are written as they are made.
TEST(ImportAtScale, ChangesEveryAmountInBoundedMemory) {
  // Inside this test the name hides the enum Records declared above. The test does without the
  // Import fixture, as it needs neither the small files nor the baseline.
  constexpr std::size_t Records = 1'000'000;
  ScratchDir dir;
  std::vector<tools::RecordPair> pairs(Records);
  for (std::size_t i = 0; i < Records; ++i) {
    pairs[i].amount = runtime::FromInt32(static_cast<std::int32_t>(i % 100000));
  }
  const tools::DataFiles files = tools::BuildDataFiles(pairs);
  // Only Market.Dat is written; the import is expected to work without ZoData.Dat beside it.
  WriteBytes(dir / "Market.Dat", files.market);
  std::string csv = "record,amount\n";
  for (std::size_t i = 0; i < Records; ++i) {
    // Each new amount is one more than the old, so no row already holds its amount and every
    // record must be written: record 99999 goes from 99999 to 100000, and record 100000 from 0 to
    // 1.
    csv += std::to_string(i) + "," + std::to_string(i % 100000 + 1) + "\n";
  }
  std::ofstream(dir / "all.csv", std::ios::binary) << csv;
  RunOptions options;
  options.arguments = {"--no-backup", "--import", "all.csv"};
  options.captureErrors = true;
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory needs far more address space
  // The limit is 16,777,216 bytes, less than the 18,000,000 of the market file alone, so a program
  // that loaded the file whole could not finish.
  options.memoryLimit = 16 << 20;   // well below the 18 MB file and its 12 MB of changes
#endif
  const RunResult result = RunIn(dir.Path(), Edit, options);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  // Without --list-all the first thousand changes are listed and the other 999,000 counted, which
  // keeps the report short however large the file is.
  EXPECT_NE(result.output.find("... and 999000 more records change (--list-all lists every one)"),
            std::string::npos);
  EXPECT_NE(result.output.find("1000000 records changed, 0 already hold"), std::string::npos);
  const FileBytes market = ReadBytes(dir / "Market.Dat");
  // Stops the test if the size is wrong, because the loop below reads at fixed offsets and would
  // run past the end of a shorter file.
  ASSERT_EQ(market.size(), files.market.size());
  // Samples the first record, one further in and the last, whose new amount is 999999 % 100000 + 1
  // = 100000. The count in the report vouches for the rest.
  for (const std::size_t record : {std::size_t{0}, std::size_t{4095}, Records - 1}) {
    const auto amount =
        runtime::FromInt32(static_cast<std::int32_t>(record % 100000 + 1)).ToBytes();
    EXPECT_TRUE(std::equal(amount.begin(), amount.end(),
                           market.begin() + static_cast<std::ptrdiff_t>(record * 18)))
        << record;
  }
  // The working files of a finished import must be gone as well: with --no-backup no undo file may
  // remain, at this size too.
  EXPECT_FALSE(fs::exists(dir / "Market.Dat.undo"));
}

}  // namespace
