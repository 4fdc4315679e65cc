// The status of each program at the edges where one check decides it: a record just past
// the last, a file whose length changed since the pass, a report that cannot be written,
// the decimal comma of a file not separated by commas. And what each leaves written.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "edit/edit.h"
#include "market/file_names.h"
#include "market/market_file.h"
#include "market/records.h"
#include "market/undo_record.h"
#include "number/real6_text.h"
#include "platform/file_handle.h"
#include "platform/memory_platform.h"
#include "tests/support/edit_runs.h"
#include "tests/support/pass_checks.h"
#include "tools/data_files.h"
#include "update/program.h"

namespace {

using testing_support::EditFiles;
using testing_support::SetAmount;

using market::UndoEntry;
using market::UndoKind;
using runtime::MemoryPlatform;
using testing_support::FileBytes;

constexpr std::size_t MarketSize = market::MarketRecord::Size;
// The market file that EditFiles makes has records 0 to 159, so this count is also the number of
// the first record past the end, and the rows below use it as such.
constexpr std::uint64_t Records = 160;

// Copies the amount out of the first bytes of the record, which starts at record * MarketSize. The
// caller must name a record that lies within the file.
market::Amount StoredAmount(const MemoryPlatform& files, std::uint64_t record) {
  market::Amount amount{};
  std::copy_n(
      files.files.at("Market.Dat").begin() + static_cast<std::ptrdiff_t>(record * MarketSize),
      amount.size(), amount.begin());
  return amount;
}

// An undo record of the kind beside "Market.Dat", with the entries given, sealed and, when
// told, marked as the state.
void PutUndoRecord(MemoryPlatform& files, UndoKind kind, const std::vector<UndoEntry>& entries,
                   std::optional<market::UndoState> state = std::nullopt) {
  // A pass's undo record and an edit's stand beside the market file under different suffixes, so
  // the kind settles the file's name as well as what Begin is told.
  const std::string name =
      std::string("Market.Dat") +
      std::string(kind == UndoKind::Pass ? market::PassUndoSuffix : market::UndoSuffix);
  runtime::FileHandle like(files);
  std::string opened;
  ASSERT_EQ(like.Open("Market.Dat", runtime::Access::ReadOnly, opened), 0);
  market::UndoRecordWriter writer(files);
  // Begin is given the length Market.Dat has at this moment, so a row that wants a shorter file
  // must resize it before it calls this function. A failed ASSERT returns from this helper alone,
  // not from the test.
  ASSERT_FALSE(writer.Begin(name, kind, files.files["Market.Dat"].size(), like.Get(),
                            [](std::string_view) {}));
  for (const UndoEntry& entry : entries) {
    ASSERT_FALSE(writer.Append(entry));
  }
  // Sealing comes after the last entry and before the mark, which is set through a reader that
  // opens the finished file anew for reading and writing.
  ASSERT_FALSE(writer.Seal());
  static_cast<void>(like.Close());
  if (state) {
    market::UndoRecordReader reader(files);
    ASSERT_EQ(reader.Open(name, runtime::Access::ReadWrite), 0);
    ASSERT_FALSE(reader.Mark(*state));
  }
}

// The report of an edit, which fails from the first text that holds the given words on.
struct Report {
  std::string failsAt;  // empty: never fails
  std::string text;
  std::string complaints;
  bool failed = false;
  // Both callbacks hold the address of this object, so a Report has to be passed by reference: the
  // callbacks of a copy would still write into the first one.
  edit::Output output{
      [this](std::string_view part) {
        // The failure sticks: from the part that holds the words on, each later part is refused
        // too. The words must lie within a single part, since parts are searched one at a time. A
        // refused part is still added to the text.
        failed = failed || (!failsAt.empty() && part.find(failsAt) != std::string_view::npos);
        text += part;
        return failed ? runtime::Status{runtime::ErrorCode::OutputError} : runtime::Status{0};
      },
      [this](std::string_view part) { complaints += std::string(part) + "\n"; }};
};

// The market file with the amounts given put in.
FileBytes With(FileBytes market, const std::vector<std::pair<std::uint64_t, const char*>>& set) {
  // The market file came by value, so the caller's bytes stay as they were and can serve again for
  // a comparison.
  for (const auto& [record, text] : set) {
    // The text has to be one that ReadAmount gives a value for.
    const auto bytes = runtime::ReadAmount(text).value->ToBytes();
    // Only the amount at the start of the record is replaced. The rest of the record keeps its
    // bytes, so a comparison with the result also catches a program that touched anything else.
    std::copy(bytes.begin(), bytes.end(),
              market.begin() + static_cast<std::ptrdiff_t>(record * MarketSize));
  }
  return market;
}

// One row of the table: prepare sets up the files, run starts the program on them, and the rest is
// what must hold afterwards. The bytes handed to leaves are those after prepare and before run.
struct Case {
  const char* name;
  std::function<void(MemoryPlatform&)> prepare;
  // Runs the program; returns its status.
  std::function<int(MemoryPlatform&, Report&)> run;
  int status;
  std::function<FileBytes(const FileBytes&)> leaves;  // Market.Dat from what it was
  const char* says = "";                              // in the complaints
};

int Edit(MemoryPlatform& files, Report& report, edit::Request request) {
  return edit::RunEdit(files, request, report.output);
}

edit::Request UndoPass() {
  edit::Request request;
  request.undoPass = true;
  return request;
}

edit::Request Import(const std::string& name) {
  edit::Request request;
  request.importFile = name;
  return request;
}

edit::Request Setting(std::uint64_t record, const char* amount) {
  edit::Request request;
  request.changes = {SetAmount(record, amount)};
  return request;
}

// The text is stored byte for byte, so each row decides its own separators and line ends. A file
// of that name from before is replaced.
void PutCsv(MemoryPlatform& files, const std::string& text) {
  files.files["amounts.csv"].assign(text.begin(), text.end());
}

// Unchanged means as prepare left the file, not as EditFiles made it: a file that prepare cut or
// lengthened must keep that length.
const auto Unchanged = [](const FileBytes& market) { return market; };

TEST(Statuses, AtTheEdgeOfEachCheck) {
  // With 160 records the last is number 159, so this entry misses the file by exactly one. Its old
  // and written amounts differ.
  const UndoEntry pastTheEnd{Records, {0x81, 0, 0, 0, 0, 0}, {0x82, 0, 0, 0, 0, 0}};
  const auto passed = [](MemoryPlatform& files) { ASSERT_EQ(app::RunProgram(files), 0); };
  // The argument is of no use here: prepare has already run the pass, so those bytes hold the new
  // amounts. The expected file comes from a fresh EditFiles instead.
  const auto passedBack = [](const FileBytes&) {  // the pass undone: the file of before
    return EditFiles().files.at("Market.Dat");
  };
  const Case cases[] = {
      {"an edit's undo record naming the record just past the last",
       [&](MemoryPlatform& f) {
         // The first entry is within the file and changes nothing; only the second is out of
         // range. One bad entry must be enough to refuse the whole record, and the edit of record
         // 155 with it.
         PutUndoRecord(f, UndoKind::Edit,
                       {{3, StoredAmount(f, 3), StoredAmount(f, 3)}, pastTheEnd});
       },
       [](MemoryPlatform& f, Report& r) { return Edit(f, r, Setting(155, "1")); }, 104, Unchanged,
       "record 160"},
      {"the same, found by the pass",
       [&](MemoryPlatform& f) { PutUndoRecord(f, UndoKind::Edit, {pastTheEnd}); },
       [](MemoryPlatform& f, Report&) { return app::RunProgram(f); }, 104, Unchanged},
      {"--undo-pass of a pass's record naming the record just past the last",
       [&](MemoryPlatform& f) {
         // A file of three records, whose pass's record names a fourth.
         f.files["Market.Dat"].resize(3 * MarketSize);
         // The entries for records 0, 1 and 2 match the file exactly, with the same amount as old
         // and written, so that the fourth entry is the one thing wrong.
         std::vector<UndoEntry> entries;
         for (std::uint64_t record = 0; record < 3; ++record) {
           entries.push_back({record, StoredAmount(f, record), StoredAmount(f, record)});
         }
         entries.push_back({3, pastTheEnd.old, pastTheEnd.written});
         PutUndoRecord(f, UndoKind::Pass, entries, market::UndoState::Finished);
       },
       [](MemoryPlatform& f, Report& r) { return Edit(f, r, UndoPass()); }, 104, Unchanged,
       "record 3"},
      {"an import row naming the record just past the last",
       [](MemoryPlatform& f) { PutCsv(f, "record,amount\n2,7\n160,8\n"); },
       [](MemoryPlatform& f, Report& r) { return Edit(f, r, Import("amounts.csv")); }, 65,
       Unchanged, "record 160 is past the end of Market.Dat, which has 160 records"},
      {"an import row naming the last record",
       [](MemoryPlatform& f) { PutCsv(f, "record,amount\n159,8\n"); },
       [](MemoryPlatform& f, Report& r) { return Edit(f, r, Import("amounts.csv")); }, 0,
       [](const FileBytes& m) {
         // The other side of the edge: 160 was refused with 65 in the row above, while 159 is
         // still a record and takes its amount.
         return With(m, {{159, "8"}});
       }},
      {"--set of the record just past the last", [](MemoryPlatform&) {},
       [](MemoryPlatform& f, Report& r) { return Edit(f, r, Setting(Records, "8")); }, 65,
       Unchanged, "past the end"},
      {"--undo-pass of a pass's record with a bit flipped in an entry",
       [&](MemoryPlatform& f) {
         passed(f);
         // The pass has to run first, since it makes this file. Flipping one bit leaves the length
         // alone, so the checksum is what must tell.
         f.files["Market.Dat.pass-undo"][60] ^= 1;
       },
       [](MemoryPlatform& f, Report& r) { return Edit(f, r, UndoPass()); }, 104, Unchanged,
       "is damaged (its checksum"},
      {"--undo-pass after the file's length changed",
       [&](MemoryPlatform& f) {
         passed(f);
         // The pass saw 160 records and the file now has 161, so the undo record no longer fits
         // it. The longer file must be left alone.
         f.files["Market.Dat"].resize((Records + 1) * MarketSize);
       },
       [](MemoryPlatform& f, Report& r) { return Edit(f, r, UndoPass()); }, 65, Unchanged,
       "another length"},
      {"--undo-pass whose list of changes cannot be written", passed,
       [](MemoryPlatform& f, Report& r) {
         // The list is written before any record is put back, so a failure there must leave the
         // file as the pass made it.
         r.failsAt = "record 0:";
         return Edit(f, r, UndoPass());
       },
       74, Unchanged},
      {"--undo-pass whose summary cannot be written", passed,
       [](MemoryPlatform& f, Report& r) {
         // The summary comes after the records are put back. The status is 74 here too, but the
         // undo stands, and the complaint has to say so.
         r.failsAt = "put back as they were";
         return Edit(f, r, UndoPass());
       },
       74, passedBack, "the undo of the last pass is done and on the disk"},
      {"an edit whose list of changes cannot be written", [](MemoryPlatform&) {},
       [](MemoryPlatform& f, Report& r) {
         r.failsAt = "record 3:";
         return Edit(f, r, Setting(3, "7"));
       },
       74, Unchanged, "nothing was written"},
      {"an edit whose summary cannot be written", [](MemoryPlatform&) {},
       [](MemoryPlatform& f, Report& r) {
         r.failsAt = "1 record changed";
         return Edit(f, r, Setting(3, "7"));
       },
       74,
       [](const FileBytes& m) {
         // As with the undo, a failure of the summary comes too late to stop the edit: record 3
         // has its 7 although the status is 74.
         return With(m, {{3, "7"}});
       },
       "the edit is done and on the disk"},
      {"a tab-separated CSV with decimal commas",
       [](MemoryPlatform& f) { PutCsv(f, "record\tamount\r\n4\t0,125\r\n9\t-2,5\r\n"); },
       [](MemoryPlatform& f, Report& r) { return Edit(f, r, Import("amounts.csv")); }, 0,
       [](const FileBytes& m) {
         // With a tab between the cells a comma can only be a decimal one: "0,125" is read as
         // 0.125 and "-2,5" as -2.5.
         return With(m, {{4, "0.125"}, {9, "-2.5"}});
       }},
      {"a semicolon-separated CSV with decimal commas",
       [](MemoryPlatform& f) { PutCsv(f, "record;amount\r\n4;0,125\r\n9;-2,5\r\n"); },
       [](MemoryPlatform& f, Report& r) { return Edit(f, r, Import("amounts.csv")); }, 0,
       [](const FileBytes& m) {
         return With(m, {{4, "0.125"}, {9, "-2.5"}});
       }},
      {"a comma-separated CSV with a decimal comma",
       [](MemoryPlatform& f) { PutCsv(f, "record,amount\r\n4,\"0,125\"\r\n"); },
       [](MemoryPlatform& f, Report& r) { return Edit(f, r, Import("amounts.csv")); }, 65,
       Unchanged},
  };
  for (const Case& c : cases) {
    MemoryPlatform files = EditFiles();
    c.prepare(files);
    // Taken after prepare, so that what prepare did to the file does not count as a change made by
    // the program.
    const FileBytes before = files.files["Market.Dat"];
    Report report;
    EXPECT_EQ(c.run(files, report), c.status) << c.name << "\n" << report.complaints << files.notes;
    EXPECT_TRUE(files.files["Market.Dat"] == c.leaves(before)) << c.name << ": another file";
    // The pass is not handed the report, so what the platform noted is searched together with the
    // complaints.
    const std::string said = report.complaints + files.notes;
    EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
  }
}

// A row whose bytes cell differs from what the file holds in any one digit was exported
// from another state of the file: refused as stale, nothing written. The cell as stored
// passes.
TEST(Statuses, ARowExportedFromAnotherStateIsRefusedWhicheverDigitDiffers) {
  const MemoryPlatform original = EditFiles();
  char stored[runtime::HexBytesLength];
  runtime::WriteHexBytes(runtime::Real6(StoredAmount(original, 3)), stored);
  // The loop goes one step past the last digit on purpose: in that round the cell stays as stored,
  // which shows that the refusals come from the changed digit and not from the row itself.
  for (std::size_t digit = 0; digit <= runtime::HexBytesLength; ++digit) {
    std::string cell(stored, runtime::HexBytesLength);
    const bool asStored = digit == runtime::HexBytesLength;
    if (!asStored && cell[digit] == ' ') {
      continue;
    }
    if (!asStored) {
      // A 0 becomes 1 and anything else becomes 0, so the digit always differs and the cell
      // remains well-formed hex. A refusal is then for stale bytes, not for a cell that cannot be
      // read.
      cell[digit] = cell[digit] == '0' ? '1' : '0';
    }
    MemoryPlatform files = original;
    PutCsv(files, "record,amount,bytes\r\n3,7,\"" + cell + "\"\r\n");
    const FileBytes before = files.files["Market.Dat"];
    Report report;
    const int status = Edit(files, report, Import("amounts.csv"));
    if (asStored) {
      EXPECT_EQ(status, 0) << report.complaints;
      EXPECT_TRUE(files.files["Market.Dat"] == With(before, {{3, "7"}}));
      continue;
    }
    EXPECT_EQ(status, 65) << cell;
    // The complaint must quote the cell as the row had it, with the altered digit, not the bytes
    // the file holds.
    EXPECT_NE(report.complaints.find("record 3 was exported as " + cell), std::string::npos)
        << cell << ": " << report.complaints;
    EXPECT_TRUE(files.files["Market.Dat"] == before) << cell << ": written";
  }
}

}  // namespace
