// A large import read in runs on worker threads gives what one reader gives: the same
// status, report, refusals in the same order with the same lines, and the same files,
// whatever the rows hold between the runs (quotes, bad rows, repeats, rows out of order).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "edit/edit.h"
#include "edit/run_screen.h"
#include "number/real6_text.h"
#include "platform/forwarding_platform.h"
#include "tests/support/edit_runs.h"
#include "tools/data_files.h"

namespace {

using runtime::Real6;
using testing_support::EditOutput;
using testing_support::MemoryPlatform;

constexpr std::size_t Records = 120'000;  // rows for dozens of runs of 256 KiB

// Amounts of every kind an export shows: whole numbers, fractions and both signs.
Real6 AmountOf(std::size_t record) {
  const auto whole = static_cast<std::int32_t>(record % 50'000) - 20'000;
  if (record % 3 == 0) {
    return runtime::FromInt32(whole);
  }
  return *runtime::ReadAmount(std::to_string(whole) + (record % 3 == 1 ? ".125" : ".567")).value;
}

std::string Hex(Real6 amount) {
  char text[runtime::HexBytesLength];
  return {text, runtime::WriteHexBytes(amount, text)};
}

MemoryPlatform Files(std::size_t records = Records) {
  std::vector<tools::RecordPair> pairs(records);
  for (std::size_t i = 0; i < records; ++i) {
    pairs[i].amount = AmountOf(i);
  }
  const tools::DataFiles files = tools::BuildDataFiles(pairs);
  MemoryPlatform platform;
  platform.files = {{"Market.Dat", files.market}, {"ZoData.Dat", files.zoData}};
  return platform;
}

struct Shape {
  const char* end = "\n";  // the line end
  bool bytes = true;       // the bytes column
  bool slips = true;       // rows that are refused
  bool reversed = false;   // the rows from the last record to the first
  char separator = ',';
  std::size_t records = Records;
  std::string tail = {};  // after the last row
  bool quoted = true;     // a note over two lines now and then, which ends a run
};

// An export of the records, its amounts changed here and there, with every kind of row a
// run may meet between ordinary ones.
std::string Csv(const Shape& shape) {
  const std::string s(1, shape.separator);
  std::string csv =
      "record" + s + "amount" + (shape.bytes ? s + "bytes" : "") + s + "note" + shape.end;
  for (std::size_t n = 0; n < shape.records; ++n) {
    const std::size_t i = shape.reversed ? shape.records - 1 - n : n;
    const Real6 stored = AmountOf(i);
    std::string amount = runtime::ShortestDecimal(stored);
    std::string bytes = Hex(stored);
    std::string note = i % 3 == 0 ? std::string(70, 'x') : "n";  // rows past 64 bytes
    if (i % 997 == 5) {
      amount = std::to_string(i) + ".25";  // a change
    }
    if (shape.quoted && i % 7919 == 11) {
      note = "\"quoted, over" + std::string(shape.end) + "two lines\"";
    }
    if (shape.slips) {
      if (i % 4001 == 7) {
        amount = "-7.5";
        bytes = Hex(runtime::FromInt32(3));  // exported from another state
      } else if (i % 5003 < 3 && i % 3 == 1) {
        amount = amount.substr(0, amount.size() - 1);  // x.125 shown as x.12
      } else if (i % 8009 == 3) {
        amount = std::string(5000, '1');  // a field longer than any real one
      } else if (i % 9001 == 4) {
        csv += std::to_string(i) + shape.end;  // too few fields
        continue;
      } else if (i % 10007 == 6) {
        csv += std::to_string(i - 5) + s + "1" + (shape.bytes ? s : "") + s + shape.end;
      } else if (i % 6007 == 8) {
        csv += s + s + s + shape.end;  // blank
      } else if (i == 77'777) {
        csv += "999999999" + s + "1" + s + s + shape.end;  // past the end
      }
    }
    if (shape.separator == ';') {
      std::replace(amount.begin(), amount.end(), '.', ',');
    }
    csv += std::to_string(i) + s + amount + (shape.bytes ? s + bytes : "") + s + note;
    if (n + 1 < shape.records) {
      csv += shape.end;  // the last row without one
    }
  }
  return csv + shape.tail;
}

bool EachRecordOldOrNew(const runtime::FileBytes& market, const runtime::FileBytes& from,
                        const runtime::FileBytes& to) {
  constexpr std::size_t Size = 18;
  if (market.size() != from.size()) {
    return false;
  }
  for (std::size_t at = 0; at < market.size(); at += Size) {
    const auto record = [&](const runtime::FileBytes& file) {
      return std::string_view(reinterpret_cast<const char*>(file.data()) + at, Size);
    };
    if (record(market) != record(from) && record(market) != record(to)) {
      return false;
    }
  }
  return true;
}

struct Outcome {
  int status = 0;
  std::string report;
  std::string complaints;
  std::map<std::string, runtime::FileBytes> files;
};

edit::Request RequestOf(const std::vector<std::string>& options) {
  edit::Request request;
  request.importFile = "in.csv";
  for (const std::string& option : options) {
    request.force = request.force || option == "--force";
    request.acceptRounded = request.acceptRounded || option == "--accept-rounded";
    request.listAll = request.listAll || option == "--list-all";
    request.dryRun = request.dryRun || option == "--dry-run";
  }
  return request;
}

Outcome Import(const std::string& csv, unsigned workers, const std::vector<std::string>& options) {
  MemoryPlatform platform = Files();
  platform.files["in.csv"] = runtime::FileBytes(csv.begin(), csv.end());
  platform.workers = workers;
  const edit::Request request = RequestOf(options);
  EditOutput output;
  Outcome outcome;
  outcome.status = edit::RunEdit(platform, request, output.output);
  outcome.report = output.report;
  outcome.complaints = output.complaints;
  outcome.files = platform.files;
  return outcome;
}

TEST(ImportInRuns, GivesWhatOneReaderGives) {
  const struct {
    const char* what;
    Shape shape;
    std::vector<std::string> options;
    int status;
    const char* says;  // in the report or the complaints of either
  } cases[] = {
      {"every kind of slip among the changes", {}, {}, 65, "rows refused"},
      {"every slip named as it is met", {}, {"--list-all"}, 65, "record 4008 was exported as"},
      {"changes only, CR LF, taken", {"\r\n", true, false}, {}, 0, "records changed"},
      {"no bytes, forced", {"\n", false, false}, {"--force"}, 0, "records changed"},
      {"no bytes, the last pass asked", {"\n", false, false}, {"--dry-run"}, 0, "would change"},
      {"no bytes, every kind of slip",
       {"\n", false, true},
       {},
       65,
       "as a spreadsheet or program showed"},
      {"the rows from the last record", {"\n", true, true, true}, {}, 65, "rows refused"},
      {"semicolons and decimal commas", {"\n", true, false, false, ';'}, {}, 0, "changed"},
      // Runs back to back, more than the workers and the two that wait: the ring of runs
      // fills, and each is handed out again only once taken back.
      {"rows without quotes",
       {"\n", true, false, false, ',', Records, {}, false},
       {"--list-all"},
       0,
       "records changed"},
      {"a quote never closed past the longest row, last",
       {"\n", true, false, false, ',', Records, "\n5,\"" + std::string(70'000, '7')},
       {},
       65,
       "a row longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    const std::string csv = Csv(c.shape);
    const Outcome one = Import(csv, 0, c.options);
    EXPECT_EQ(one.status, c.status) << c.what << ": " << one.complaints.substr(0, 2000);
    EXPECT_NE((one.report + one.complaints).find(c.says), std::string::npos) << c.what;
    for (const unsigned workers : {1U, 3U}) {
      const Outcome runs = Import(csv, workers, c.options);
      EXPECT_EQ(runs.status, one.status) << c.what;
      EXPECT_EQ(runs.report, one.report) << c.what;
      EXPECT_EQ(runs.complaints, one.complaints) << c.what;
      EXPECT_TRUE(runs.files == one.files) << c.what;
    }
  }
}

// Rows without bytes that put back what records held before an edit the history keeps are
// refused as stale by the plan, among changes that the workers take: the same rows, in
// the same order, as one reader refuses.
TEST(ImportInRuns, RefusesRowsWithoutBytesThatPutBackOlderAmountsAsOneReaderDoes) {
  MemoryPlatform edited = Files();
  const std::string first = Csv({"\n", false, false});
  edited.files["in.csv"] = runtime::FileBytes(first.begin(), first.end());
  EditOutput quiet;
  ASSERT_EQ(edit::RunEdit(edited, RequestOf({}), quiet.output), 0) << quiet.complaints;
  // The amounts as they were before that edit, and others changed besides.
  std::string csv = "record,amount\n";
  for (std::size_t i = 0; i < Records; ++i) {
    csv += std::to_string(i) + "," +
           (i % 13 == 2 ? std::to_string(i) + ".75" : runtime::ShortestDecimal(AmountOf(i))) + "\n";
  }
  edited.files["in.csv"] = runtime::FileBytes(csv.begin(), csv.end());
  Outcome outcomes[3];
  for (const unsigned workers : {0U, 1U, 3U}) {
    MemoryPlatform platform = edited;
    platform.workers = workers;
    EditOutput output;
    Outcome& outcome = outcomes[workers == 3 ? 2 : workers];
    outcome.status = edit::RunEdit(platform, RequestOf({"--list-all"}), output.output);
    outcome.report = output.report;
    outcome.complaints = output.complaints;
    outcome.files = platform.files;
  }
  EXPECT_EQ(outcomes[0].status, 65) << outcomes[0].complaints.substr(0, 2000);
  EXPECT_NE(outcomes[0].complaints.find("record 5 held -19995.567 before the import of"),
            std::string::npos)
      << outcomes[0].complaints.substr(0, 2000);
  for (const Outcome& runs : {outcomes[1], outcomes[2]}) {
    EXPECT_EQ(runs.status, outcomes[0].status);
    EXPECT_EQ(runs.report, outcomes[0].report);
    EXPECT_EQ(runs.complaints, outcomes[0].complaints);
    EXPECT_TRUE(runs.files == outcomes[0].files);
  }
}

// With every run of the ring out (handed on, not yet taken back), the screen hands out
// none, whatever its workers have done with them; the one taken back is the next free.
TEST(ImportInRuns, TheScreenHandsOutNoRunThatIsStillOut) {
  edit::RunLayout layout;
  layout.wanted = 2;
  layout.needed = 2;
  layout.amount = 1;
  const std::string row = "5,7\n";
  for (const unsigned workers : {0U, 1U, 3U}) {
    edit::RunScreen screen(layout, workers);
    std::vector<edit::Run*> out;
    for (edit::Run* run = screen.Free(); run != nullptr && out.size() <= workers + 2;
         run = screen.Free()) {
      ASSERT_EQ(std::count(out.begin(), out.end(), run), 0) << workers << " workers";
      run->text.assign(row.begin(), row.end());
      run->text.resize(row.size() + 64);  // the slack a run's split may write in
      run->size = row.size();
      screen.Hand(*run);
      out.push_back(run);
    }
    ASSERT_EQ(out.size(), workers + 2);
    ASSERT_EQ(screen.Next(), out.front()) << workers << " workers";
    screen.Taken();
    EXPECT_EQ(screen.Free(), out.front()) << workers << " workers";
    while (screen.Next() != nullptr) {
      screen.Taken();
    }
  }
}

// A UTF-16 file is read in runs once decoded; one that holds a byte-order mark after its
// start is read by one reader, which drops the mark from the field.
TEST(ImportInRuns, ReadsDecodedTextAndTextWithInnerMarks) {
  std::string plain = Csv({"\r\n", true, false});
  std::string utf16 = "\xFF\xFE";
  for (const char c : plain) {
    utf16 += c;
    utf16 += '\0';
  }
  const std::string mark = "\xEF\xBB\xBF";
  std::string marked = plain;
  marked.insert(marked.find("\r\n110000,") + 2, mark);  // in a later block
  for (const std::string& csv : {utf16, marked}) {
    const Outcome one = Import(csv, 0, {});
    EXPECT_EQ(one.status, 0) << one.complaints.substr(0, 2000);
    const Outcome runs = Import(csv, 3, {});
    EXPECT_EQ(runs.status, one.status);
    EXPECT_EQ(runs.report, one.report);
    EXPECT_EQ(runs.complaints, one.complaints);
    EXPECT_TRUE(runs.files == one.files);
  }
}

// A row too long to read, where the reader's first block ends inside it (before the runs
// moved its blocks): the same row refused for the same reason, whatever the blocks.
TEST(ImportInRuns, RefusesALongRowAtTheEndOfABlockAsOneReaderDoes) {
  constexpr std::size_t FirstBlockEnd = (1 << 20) + (64 << 10);  // what the first read fills
  for (const std::size_t before : {std::size_t{69'000}, std::size_t{66'000}}) {
    std::string csv = "record,amount,note\n";
    for (std::size_t i = 0; csv.size() < FirstBlockEnd - before - 100; ++i) {
      csv += std::to_string(i) + "," + runtime::ShortestDecimal(AmountOf(i)) + ",n\n";
    }
    csv += std::string(FirstBlockEnd - before - csv.size() - 1, ' ') + "\n";
    csv += "100000," + std::string(70'000, '1') + ",n\n100001,1,n\n";
    const Outcome one = Import(csv, 0, {});
    EXPECT_NE(one.complaints.find("a row longer than 65536 bytes"), std::string::npos)
        << one.complaints;
    const Outcome runs = Import(csv, 3, {});
    EXPECT_EQ(runs.status, one.status);
    EXPECT_EQ(runs.report, one.report);
    EXPECT_EQ(runs.complaints, one.complaints);
    EXPECT_TRUE(runs.files == one.files);
  }
}

// A CSV whose read fails from a byte on, as a disk with a bad sector there: the read that
// would reach the byte fails, and so would every later one.
class FailingFrom : public runtime::ForwardingPlatform {
 public:
  FailingFrom(runtime::Platform& inner, std::size_t from)
      : ForwardingPlatform(inner), from_(from) {}
  runtime::Status Open(const std::string& name, runtime::Access access, runtime::OsHandle& handle,
                       std::string& opened) noexcept override {
    const runtime::Status status = inner_.Open(name, access, handle, opened);
    if (status == 0 && name == "in.csv") {
      csv_ = handle;
    }
    return status;
  }
  runtime::Status Read(runtime::OsHandle handle, std::span<std::uint8_t> buffer,
                       std::size_t& got) noexcept override {
    if (handle != csv_) {
      return inner_.Read(handle, buffer, got);
    }
    if (read_ + buffer.size() > from_) {
      got = 0;
      return runtime::ErrorCode::DeviceFault;
    }
    const runtime::Status status = inner_.Read(handle, buffer, got);
    read_ += got;
    return status;
  }

 private:
  std::size_t from_;
  std::size_t read_ = 0;
  runtime::OsHandle csv_ = ~runtime::OsHandle{0};
};

// Past the reader's first block: one reader takes every row of the block before the read
// that fails, and lists its changes with --list-all; so do the runs, though their reads
// ran ahead of the rows taken back.
TEST(ImportInRuns, TakesTheRowsReadBeforeAFailedReadAsOneReaderDoes) {
  Shape shape;
  shape.slips = false;
  const std::string csv = Csv(shape);
  const edit::Request request = RequestOf({"--list-all", "--accept-rounded"});
  for (const std::size_t from : {std::size_t{1'500'000}, std::size_t{2'000'000}}) {
    Outcome outcomes[2];
    for (const unsigned workers : {0U, 3U}) {
      MemoryPlatform files = Files();
      files.files["in.csv"] = runtime::FileBytes(csv.begin(), csv.end());
      files.workers = workers;
      const runtime::FileBytes market = files.files.at("Market.Dat");
      FailingFrom platform(files, from);
      EditOutput output;
      Outcome& outcome = outcomes[workers == 0 ? 0 : 1];
      outcome.status = edit::RunEdit(platform, request, output.output);
      outcome.report = output.report;
      outcome.complaints = output.complaints;
      EXPECT_EQ(outcome.status, runtime::ErrorCode::DeviceFault) << output.complaints;
      EXPECT_TRUE(files.files.at("Market.Dat") == market);
      EXPECT_EQ(files.files.count("Market.Dat.undo"), 0U);
    }
    EXPECT_NE(outcomes[0].report.find("record 9975: "), std::string::npos) << outcomes[0].report;
    EXPECT_EQ(outcomes[1].report, outcomes[0].report) << "from byte " << from;
    EXPECT_EQ(outcomes[1].complaints, outcomes[0].complaints) << "from byte " << from;
  }
}

// A read of the CSV or of the stored amounts that fails, or moves only part of its bytes,
// while runs are out ends the import with its status after the rows before it, and
// nothing is written; a failure of any later call leaves the old file or the new one.
TEST(ImportInRuns, AFailedReadEndsTheImportWithNothingWritten) {
  Shape shape;
  shape.slips = false;
  shape.records = 30'000;
  const std::string csv = Csv(shape);
  MemoryPlatform original = Files(shape.records);
  original.files["in.csv"] = runtime::FileBytes(csv.begin(), csv.end());
  original.workers = 3;
  const edit::Request request = RequestOf({"--accept-rounded"});
  MemoryPlatform counting = original;
  EditOutput quiet;
  ASSERT_EQ(edit::RunEdit(counting, request, quiet.output), 0) << quiet.complaints;
  const runtime::FileBytes& from = original.files.at("Market.Dat");
  const runtime::FileBytes& to = counting.files.at("Market.Dat");
  ASSERT_NE(from, to);
  for (int call = 1; call <= counting.calls - original.calls; ++call) {
    for (const auto kind :
         {testing_support::FaultKind::Error, testing_support::FaultKind::ShortTransfer}) {
      MemoryPlatform files = original;
      testing_support::FaultyPlatform platform(files, {call, kind, 29});
      EditOutput output;
      const int status = edit::RunEdit(platform, request, output.output);
      if (!platform.struck) {
        continue;
      }
      files.EndProcess();
      const std::string where = "call " + std::to_string(call) + ": " + output.complaints;
      const runtime::FileBytes& market = files.files.at("Market.Dat");
      if (status == 0) {
        // A CSV cut short is read to where it ends; a failed read is never passed over.
        const bool read = *platform.struck == runtime::FileCall::Read ||
                          *platform.struck == runtime::FileCall::Seek;
        EXPECT_FALSE(read && kind == testing_support::FaultKind::Error) << where;
        EXPECT_TRUE(EachRecordOldOrNew(market, from, to)) << where;
        continue;
      }
      const bool planning = output.complaints.starts_with("reading in.csv (") ||
                            output.complaints.starts_with("reading Market.Dat (") ||
                            output.complaints.starts_with("seeking in Market.Dat (");
      if (planning) {
        EXPECT_TRUE(market == from) << where;
        EXPECT_EQ(files.files.count("Market.Dat.undo"), 0U) << where;
      } else {
        EXPECT_TRUE(market == from || market == to || testing_support::CutOffChangeWaits(files))
            << where;
      }
    }
  }
}

}  // namespace
