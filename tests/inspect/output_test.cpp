// market-inspect's table and CSV, byte for byte, on a pair of files varied enough to reach
// every kind of cell: amounts of every exponent and sign, zeros whose other bytes are set,
// records past the end of "ZoData.Dat", a partial record, and a pass that stops. What it
// must write is kept in fixtures/, as the program wrote it when the layout was settled.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "inspect/inspect.h"
#include "inspect/show.h"
#include "market/records.h"
#include "platform/memory_platform.h"
#include "runtime/status.h"
#include "tests/support/faulty_platform.h"
#include "tests/support/pass_checks.h"
#include "tools/data_files.h"

namespace {

using runtime::FileBytes;

constexpr std::size_t MarketRecords = 400;
constexpr std::size_t ZoDataRecords = 350;  // the last 50 rows have no companion

// The files, from a seeded generator; only the engine's own output is used, which is the
// same with every standard library.
runtime::MemoryPlatform VariedFiles(bool stops) {
  std::mt19937_64 random(20261225);
  const auto byte = [&] { return static_cast<std::uint8_t>(random() >> 56); };
  FileBytes market(MarketRecords * market::MarketRecord::Size + 7);
  for (std::size_t record = 0; record < MarketRecords; ++record) {
    std::uint8_t* at = market.data() + record * market::MarketRecord::Size;
    for (std::size_t b = 0; b < market::MarketRecord::Size; ++b) {
      at[b] = byte();
    }
    if (record < 150) {
      // Amounts the pass can grow: below 2^30 in magnitude, a few zeros with bytes set.
      at[0] = record % 16 == 5 ? 0 : static_cast<std::uint8_t>(100 + byte() % 59);
    }
  }
  if (stops) {
    // 2147483647, which the pass cannot grow within the 32-bit range.
    const std::uint8_t largest[] = {0x9F, 0x00, 0xFE, 0xFF, 0xFF, 0x7F};
    std::copy(std::begin(largest), std::end(largest),
              market.data() + 100 * market::MarketRecord::Size);
  }
  FileBytes zoData(ZoDataRecords * market::ZoDataRecord::Size);
  for (std::size_t record = 0; record < ZoDataRecords; ++record) {
    std::uint8_t* at = zoData.data() + record * market::ZoDataRecord::Size;
    for (std::size_t b = 0; b < market::ZoDataRecord::Size; ++b) {
      at[b] = byte();
    }
    if (record % 4 == 1) {  // qualifiers that earn the bonus
      at[117] &= 0x3F;
      at[117] |= 0x10;
      at[119] = 0x40;
    }
  }
  runtime::MemoryPlatform files;
  files.files["Market.Dat"] = market;
  files.files["ZoData.Dat"] = zoData;
  return files;
}

std::string Fixture(const std::string& name) {
  std::ifstream file(std::string(INSPECT_FIXTURES_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(MarketInspectOutput, IsTheSameByteForByte) {
  const struct {
    const char* fixture;
    bool stops;
    bool csv;
    bool all;
    bool exact;
    bool readOnlyCompanion = false;  // the pass stops at once, with a meaning to quote
  } cases[] = {
      {"varied_all.csv", false, true, true, false},
      {"varied_all.txt", false, false, true, false},
      {"varied_all_exact.csv", false, true, true, true},
      {"varied_all_exact.txt", false, false, true, true},
      {"stops.csv", true, true, false, false},
      {"stops.txt", true, false, false, false},
      {"read_only.csv", false, true, false, false, true},
  };
  for (const auto& c : cases) {
    runtime::MemoryPlatform files = VariedFiles(c.stops);
    if (c.readOnlyCompanion) {
      files.readOnly.insert("ZoData.Dat");
    }
    inspect::ShowOptions options;
    options.csv = c.csv;
    options.all = c.all;
    options.style.exact = c.exact;
    const int status = c.stops ? 207 : c.readOnlyCompanion ? 5 : 0;
    EXPECT_EQ(inspect::Show(files, options, "market-inspect"), status) << c.fixture;
    const std::string expected = Fixture(c.fixture);
    EXPECT_FALSE(expected.empty()) << c.fixture;
    if (files.output != expected) {
      // What it wrote instead, to compare with the fixture.
      std::ofstream(std::string("written_") + c.fixture, std::ios::binary) << files.output;
      ADD_FAILURE() << c.fixture << " differs; what was written is in written_" << c.fixture;
    }
  }
}

// Each file call of a listing or an export failing in turn, or moving half its bytes: a
// read of the data files that fails part-way (past the first chunk of records) ends with
// a status and a message, never with 0 and rows cut short.
TEST(MarketInspectOutput, AFailedReadIsNeverAWholeListing) {
  const tools::DataFiles data = tools::BuildDataFiles(testing_support::Pairs(10'000));
  runtime::MemoryPlatform original;
  original.files = {{"Market.Dat", data.market}, {"ZoData.Dat", data.zoData}};
  for (const bool csv : {true, false}) {
    inspect::ShowOptions options;
    options.csv = csv;
    options.all = true;
    runtime::MemoryPlatform counting = original;
    ASSERT_EQ(inspect::Show(counting, options, "market-inspect"), 0);
    const std::string whole = counting.output;
    for (int call = 1; call <= counting.calls; ++call) {
      for (const auto kind :
           {testing_support::FaultKind::Error, testing_support::FaultKind::ShortTransfer}) {
        runtime::MemoryPlatform files = original;
        testing_support::FaultyPlatform platform(files, {call, kind, 29});
        const int status = inspect::Show(platform, options, "market-inspect");
        if (!platform.struck) {
          continue;
        }
        const std::string where =
            std::string(csv ? "CSV" : "table") + ", call " + std::to_string(call) +
            (kind == testing_support::FaultKind::Error ? " failing" : " cut short");
        EXPECT_TRUE(status != 0 || files.output == whole)
            << where << ": 0 with " << files.output.size() << " bytes of " << whole.size();
      }
    }
  }
}

// A shell that opened a data file or a side record as standard output ("--csv >>
// Market.Dat"): nothing goes into it, the table and the CSV alike, and the run ends with 74.
TEST(MarketInspectOutput, NeverGoesIntoADataFile) {
  for (const char* target : {"Market.Dat", "ZoData.Dat", "Market.Dat.pass-undo"}) {
    for (const bool csv : {false, true}) {
      runtime::MemoryPlatform files = VariedFiles(false);
      files.files["Market.Dat.pass-undo"] = {};
      files.outputFile = target;
      const auto before = files.files;
      inspect::ShowOptions options;
      options.csv = csv;
      EXPECT_EQ(inspect::Show(files, options, "market-inspect"), 74) << target;
      EXPECT_EQ(files.output, "") << target;
      EXPECT_EQ(files.files, before) << target;
    }
  }
  runtime::MemoryPlatform files = VariedFiles(false);
  files.outputFile = "rows.txt";
  files.files["rows.txt"] = {};
  inspect::ShowOptions options;
  EXPECT_EQ(inspect::Show(files, options, "market-inspect"), 0);
}

// Files of several chunks of rows, every amount of its own and of every kind (zeros,
// whole numbers, fractions, both notations), fewer companions than records, a partial
// record, and a pass that stops at record 100.
runtime::MemoryPlatform ManyChunks() {
  constexpr std::size_t Records = 3 * 4096 + 1000;
  constexpr std::size_t Companions = 2 * 4096 + 77;
  std::mt19937_64 random(38);
  const auto byte = [&] { return static_cast<std::uint8_t>(random() >> 56); };
  FileBytes market(Records * market::MarketRecord::Size + 5);
  for (std::uint8_t& b : market) {
    b = byte();
  }
  for (std::size_t record = 0; record < 150; ++record) {  // amounts the pass can grow
    std::uint8_t* at = market.data() + record * market::MarketRecord::Size;
    at[0] = record % 16 == 5 ? 0 : static_cast<std::uint8_t>(100 + byte() % 59);
  }
  const std::uint8_t largest[] = {0x9F, 0x00, 0xFE, 0xFF, 0xFF, 0x7F};
  std::copy(std::begin(largest), std::end(largest),
            market.data() + 100 * market::MarketRecord::Size);
  FileBytes zoData(Companions * market::ZoDataRecord::Size);
  for (std::uint8_t& b : zoData) {
    b = byte();
  }
  runtime::MemoryPlatform files;
  files.files["Market.Dat"] = market;
  files.files["ZoData.Dat"] = zoData;
  return files;
}

// The rows are made on the workers a chunk at a time: whatever their number, none
// included, the output is that of the rows handed on one at a time by the same thread.
TEST(MarketInspectOutput, IsTheSameOnAnyNumberOfWorkers) {
  const struct {
    const char* name;
    bool csv;
    bool exact;
  } cases[] = {{"csv", true, false},
               {"table", false, false},
               {"exact csv", true, true},
               {"exact table", false, true}};
  for (const auto& c : cases) {
    inspect::ShowOptions options;
    options.csv = c.csv;
    options.all = true;
    options.style.exact = c.exact;
    std::string oneByOne;
    {
      runtime::MemoryPlatform files = ManyChunks();
      inspect::Inspector inspector(files, ".", true);
      const inspect::Inspection& facts = inspector.Facts();
      inspect::TableWidths widths = inspect::KnownWidths(facts);
      ASSERT_EQ(inspector.ForEachRow([&](const inspect::RecordRow& row) {
        if (row.amount) {
          widths.Fit(
              std::span(files.files["Market.Dat"])
                  .subspan(row.index * market::MarketRecord::Size, market::MarketRecord::Size),
              options.style);
        }
      }),
                0);
      std::vector<char> text(inspect::RowRoom);
      if (c.csv) {
        inspect::AppendCsvHeader(oneByOne);
      } else {
        oneByOne.append(text.data(), inspect::WriteTableHeader(widths, "\n", text.data()));
      }
      ASSERT_EQ(inspector.ForEachRow([&](const inspect::RecordRow& row) {
        char* const end =
            c.csv ? inspect::WriteCsvRow(row, facts, options.style, text.data())
                  : inspect::WriteTableRow(row, facts, options.style, widths, "\n", text.data());
        oneByOne.append(text.data(), end);
      }),
                0);
    }
    for (unsigned workers = 0; workers <= 8; ++workers) {
      runtime::MemoryPlatform files = ManyChunks();
      files.workers = workers;
      EXPECT_EQ(inspect::Show(files, options, "market-inspect"), 207) << c.name;
      // The table is followed by a blank line and the summary; the CSV's goes elsewhere.
      const std::string rows = files.output.substr(0, oneByOne.size());
      const auto differs = std::mismatch(rows.begin(), rows.end(), oneByOne.begin()).first;
      EXPECT_TRUE(rows == oneByOne)
          << c.name << " on " << workers << " workers differs from byte " << differs - rows.begin()
          << ": " << rows.substr(static_cast<std::size_t>(differs - rows.begin()), 80);
      EXPECT_EQ(files.output.size() > oneByOne.size(), !c.csv) << c.name << ", " << workers;
    }
  }
}

// A read of either file that fails while the rows are out on the workers still ends the
// program with a failure, after the rows read before it.
TEST(MarketInspectOutput, AFailedReadOnTheWayIsAFailureOnAnyNumberOfWorkers) {
  for (const bool csv : {true, false}) {
    for (const unsigned workers : {0U, 1U, 6U}) {
      int readsStruck = 0;
      for (int call = 1;; ++call) {
        runtime::MemoryPlatform files = ManyChunks();
        files.workers = workers;
        testing_support::FaultyPlatform faulty(
            files, {call, testing_support::FaultKind::Error, runtime::ErrorCode::DeviceNotReady});
        inspect::ShowOptions options;
        options.csv = csv;
        options.all = true;
        const int status = inspect::Show(faulty, options, "market-inspect");
        if (!faulty.struck) {
          EXPECT_EQ(status, 207);
          break;
        }
        if (*faulty.struck == runtime::FileCall::Read) {
          ++readsStruck;
          // Not the pass's status: a failure, said on standard error.
          EXPECT_NE(status, 207) << call << ", " << workers;
          EXPECT_NE(status, 0) << call << ", " << workers;
        }
      }
      // The prediction's, then the four chunks of "Market.Dat" and three of "ZoData.Dat".
      EXPECT_GE(readsStruck, 2 + 4 + 3) << workers;
    }
  }
}

}  // namespace
