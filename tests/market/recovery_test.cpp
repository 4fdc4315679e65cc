// Every program after a change of "Market.Dat" cut off at any point, killed or by a
// power cut that loses or keeps each unsynced sector and directory change: each must see
// exactly the old amounts or exactly the new ones. Then damaged and torn undo records,
// the lock modes, and leftover temporaries.

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edit/edit.h"
#include "inspect/inspect.h"
#include "inspect/show.h"
#include "market/file_names.h"
#include "market/market_file.h"
#include "market/undo_record.h"
#include "number/real6_text.h"
#include "pass/update_pass.h"
#include "platform/forwarding_platform.h"
#include "tests/support/edit_runs.h"
#include "tests/support/faulty_platform.h"
#include "tests/support/pass_checks.h"
#include "tests/support/scratch.h"
#include "tools/data_files.h"
#include "update/program.h"

namespace {

using testing_support::EditFiles;
using testing_support::EditOutput;
using testing_support::SetAmount;

namespace fs = std::filesystem;
constexpr std::size_t MarketSize = market::MarketRecord::Size;
using market::UndoEntry;
using testing_support::Fault;
using testing_support::FaultKind;
using testing_support::FaultyPlatform;
using testing_support::FileBytes;
using testing_support::MemoryPlatform;
using testing_support::ScratchDir;

const std::string Edit = MARKET_EDIT_PATH;
const std::string Update = MARKET_UPDATE_PATH;
const std::string Inspector = MARKET_INSPECT_PATH;

// Record 142's amount lies at bytes 2556 to 2561, across the sector boundary at 2560.
constexpr std::size_t Straddling = 142;
static_assert(Straddling * MarketSize < 2560 && Straddling * MarketSize + 6 > 2560);

edit::Request Changes() {
  edit::Request request;
  request.changes = {SetAmount(3, "0.1"), SetAmount(Straddling, "-0.3"), SetAmount(40, "-12.5")};
  return request;
}

FileBytes Edited(FileBytes market, const edit::Request& request = Changes()) {
  for (const edit::Change& change : request.changes) {
    const auto bytes = change.amount.ToBytes();
    std::copy(bytes.begin(), bytes.end(),
              market.begin() + static_cast<std::ptrdiff_t>(change.record * MarketSize));
  }
  return market;
}

int UndoPass(MemoryPlatform& files, std::string* complaints = nullptr, bool dryRun = false);
std::string LastPassLine(MemoryPlatform& files, bool listUndo = true);

// An edit that changes nothing: it only opens the file, as any writer does.
int EditNothing(MemoryPlatform& files) {
  edit::Request request;
  request.changes = {SetAmount(155, "110735")};  // what record 155 holds, which no pass reaches
  request.backup = false;
  EditOutput quiet;
  return edit::RunEdit(files, request, quiet.output);
}

// What market-inspect shows: the file with the amounts of its rows put in.
struct Shown {
  int status = 0;
  FileBytes market;
  std::array<runtime::Real6, 150> predicted{};
};

Shown Inspect(MemoryPlatform& files, std::string* csv = nullptr) {
  Shown shown;
  shown.market = files.files["Market.Dat"];
  inspect::Inspector inspector(files, ".", true);
  const inspect::Inspection& facts = inspector.Facts();
  shown.status = facts.status;
  shown.predicted = facts.newAmounts;
  if (csv != nullptr) {
    inspect::AppendCsvHeader(*csv);
  }
  EXPECT_EQ(inspector.ForEachRow([&](const inspect::RecordRow& row) {
    const auto bytes = row.amount->ToBytes();
    std::copy(bytes.begin(), bytes.end(),
              shown.market.begin() + static_cast<std::ptrdiff_t>(row.index * MarketSize));
    if (csv != nullptr) {
      char text[inspect::RowRoom];
      csv->append(text, inspect::WriteCsvRow(row, facts, {}, text));
    }
  }),
            0);
  return shown;
}

enum class Next { Edit, Pass, Inspect, ExportImport };
constexpr Next AllNext[] = {Next::Edit, Next::Pass, Next::Inspect, Next::ExportImport};
const char* NameOf(Next next) {
  constexpr const char* names[] = {"market-edit", "market-update", "market-inspect",
                                   "export and import"};
  return names[static_cast<int>(next)];
}

// Runs the next program on the files; returns its status and the amounts it leaves (or,
// for market-inspect, shows), which a pass then grows when the program was the pass.
struct Outcome {
  int status = 0;
  FileBytes market;
  std::string why;  // a broken promise, empty when none
};

Outcome RunNext(Next next, MemoryPlatform& files) {
  Outcome outcome;
  switch (next) {
    case Next::Edit:
      outcome.status = EditNothing(files);
      break;
    case Next::Pass:
      outcome.status = app::RunProgram(files);
      break;
    case Next::Inspect: {
      const std::map<std::string, FileBytes> before = files.files;
      const Shown shown = Inspect(files);
      outcome.status = shown.status;
      if (files.files != before) {
        outcome.why = "market-inspect changed a file";
      }
      const testing_support::PassResult pass =
          testing_support::FaultFreePass(shown.market, files.files["ZoData.Dat"]);
      for (std::size_t i = 0; i < 150; ++i) {
        if (market::MarketRecord::AmountIn(
                std::span(pass.market).subspan(i * MarketSize).first<MarketSize>()) !=
            shown.predicted[i]) {
          outcome.why = "the prediction of record " + std::to_string(i) + " is not the pass's";
        }
      }
      outcome.market = shown.market;
      return outcome;
    }
    case Next::ExportImport: {
      std::string csv;
      const Shown shown = Inspect(files, &csv);
      files.files["export.csv"].assign(csv.begin(), csv.end());
      edit::Request request;
      request.importFile = "export.csv";
      request.backup = false;
      EditOutput quiet;
      outcome.status = edit::RunEdit(files, request, quiet.output);
      if (quiet.report.find("No record changes") == std::string::npos) {
        outcome.why = "the import of the export changed amounts: " + quiet.report;
      }
      break;
    }
  }
  outcome.market = files.files["Market.Dat"];
  if (files.files.contains("Market.Dat.undo")) {
    outcome.why = "a writer left the undo record";
  }
  return outcome;
}

// Whether the edit got as far as its commit: the synced mark that finishes it (the first
// sync of the record in place), or the removal that only a finished edit makes.
bool Committed(const MemoryPlatform& files) {
  const auto made = [&](const char* call) {
    return std::find(files.journal.begin(), files.journal.end(), call) != files.journal.end();
  };
  return made("Sync Market.Dat.undo") || made("Remove Market.Dat.undo");
}

TEST(Recovery, EveryCutOffEditLeavesEachProgramTheOldFileOrTheNew) {
  const MemoryPlatform original = EditFiles();
  const FileBytes before = original.files.at("Market.Dat");
  const FileBytes after = Edited(before);
  const FileBytes& zoData = original.files.at("ZoData.Dat");
  const FileBytes passedBefore = testing_support::FaultFreePass(before, zoData).market;
  const FileBytes passedAfter = testing_support::FaultFreePass(after, zoData).market;
  MemoryPlatform counting = original;
  EditOutput quiet;
  ASSERT_EQ(edit::RunEdit(counting, Changes(), quiet.output), 0) << quiet.complaints;
  ASSERT_EQ(counting.files["Market.Dat"], after);
  std::vector<testing_support::PowerCut> cuts = testing_support::PowerCuts();
  cuts.insert(cuts.begin(), {"killed", {}});
  for (int call = 1; call <= counting.calls + 1; ++call) {
    for (const testing_support::PowerCut& cut : cuts) {
      for (const Next next : AllNext) {
        MemoryPlatform files = original;
        FaultyPlatform platform(files, Fault{call, FaultKind::Killed, 29});
        EditOutput cutOff;
        static_cast<void>(edit::RunEdit(platform, Changes(), cutOff.output));
        const bool committed = Committed(files);
        if (cut.choice.keepSector) {
          files.Crash(cut.choice);
        } else {
          files.EndProcess();
        }
        const Outcome outcome = RunNext(next, files);
        const std::string where =
            "cut before call " + std::to_string(call) + ", " + cut.name + ", then " + NameOf(next);
        ASSERT_EQ(outcome.status, 0) << where << "\n" << files.notes;
        ASSERT_EQ(outcome.why, "") << where;
        const bool passed = next == Next::Pass;
        const FileBytes& old = passed ? passedBefore : before;
        const FileBytes& now = passed ? passedAfter : after;
        ASSERT_TRUE(outcome.market == old || outcome.market == now) << where;
        if (committed) {
          ASSERT_EQ(outcome.market, now) << where << ": a finished edit is never rolled back";
        }
        // The backup goes with the file: after a writer, the file from before the edit when
        // the edit stands, none (as before it) when it was rolled back, and no copy left
        // over; a reader names a copy that the next writer puts in place. (A power cut may
        // lose both names of a rename that no sync of the directory followed yet, as this
        // disk takes it: the backup is then missing, never another file.)
        if (next == Next::Inspect) {
          if (files.files.contains("Market.Dat.bak.tmp") && outcome.market == now) {
            ASSERT_NE(files.notes.find("Market.Dat.bak.tmp holds Market.Dat as it was before"),
                      std::string::npos)
                << where << "\n"
                << files.notes;
          }
        } else {
          ASSERT_FALSE(files.files.contains("Market.Dat.bak.tmp")) << where;
          if (outcome.market == now) {
            const auto backup = files.files.find("Market.Dat.bak");
            ASSERT_TRUE(backup != files.files.end() || cut.choice.keepSector) << where;
            ASSERT_TRUE(backup == files.files.end() || backup->second == before) << where;
          } else {
            ASSERT_FALSE(files.files.contains("Market.Dat.bak")) << where;
          }
        }
      }
    }
  }
}

// The pass cut before each of its calls: killed, by each power cut, or by Ctrl-C (then a
// power cut that loses every write the handler did not sync). The next program finds
// every old amount or every new one, none torn; after Ctrl-C, the records written stay.
TEST(Recovery, EveryCutOffPassLeavesEachProgramEveryOldAmountOrEveryNewOne) {
  const MemoryPlatform original = EditFiles();
  const FileBytes before = original.files.at("Market.Dat");
  const FileBytes& zoData = original.files.at("ZoData.Dat");
  const FileBytes after = testing_support::FaultFreePass(before, zoData).market;
  MemoryPlatform counting = original;
  ASSERT_EQ(app::RunProgram(counting), 0);
  std::vector<testing_support::PowerCut> cuts = testing_support::PowerCuts();
  cuts.insert(cuts.begin(), {"killed", {}});
  cuts.push_back({"Ctrl-C", {}});
  const auto lostAll = testing_support::PowerCuts().front().choice;
  for (int call = 1; call <= counting.calls + 1; ++call) {
    for (const testing_support::PowerCut& cut : cuts) {
      for (const Next next : {Next::Edit, Next::Pass, Next::Inspect}) {
        const bool interrupted = std::string(cut.name) == "Ctrl-C";
        MemoryPlatform files = original;
        FaultyPlatform platform(
            files, Fault{call, interrupted ? FaultKind::Interrupted : FaultKind::Killed, 29});
        static_cast<void>(app::RunProgram(platform));
        const bool finished = std::find(files.journal.begin(), files.journal.end(),
                                        "Sync Market.Dat.pass-undo") != files.journal.end();
        const auto written = static_cast<std::size_t>(
            std::count(files.journal.begin(), files.journal.end(), "Write Market.Dat"));
        if (interrupted) {
          files.Crash(lostAll);
        } else if (cut.choice.keepSector) {
          files.Crash(cut.choice);
        } else {
          files.EndProcess();
        }
        const Outcome outcome = RunNext(next, files);
        const std::string where =
            "cut before call " + std::to_string(call) + ", " + cut.name + ", then " + NameOf(next);
        ASSERT_EQ(outcome.status, 0) << where << "\n" << files.notes;
        ASSERT_EQ(outcome.why, "") << where;
        // After Ctrl-C: the records written before it, and the rest as they were.
        FileBytes kept = before;
        std::copy_n(after.begin(), written * MarketSize, kept.begin());
        const auto grown = [&](const FileBytes& market) {
          return next == Next::Pass ? testing_support::FaultFreePass(market, zoData).market
                                    : market;
        };
        if (interrupted) {
          const FileBytes expected = grown(kept);
          const auto differ = std::mismatch(outcome.market.begin(), outcome.market.end(),
                                            expected.begin(), expected.end());
          ASSERT_EQ(outcome.market, expected)
              << where << ", " << written << " written; record "
              << (differ.first - outcome.market.begin()) / MarketSize << " differs\n"
              << files.notes;
        } else if (finished) {
          ASSERT_EQ(outcome.market, grown(after)) << where << ": a finished pass stays";
        } else {
          ASSERT_TRUE(outcome.market == grown(before) || outcome.market == grown(after)) << where;
        }
      }
    }
  }
}

// An edit cut off after it wrote record 3's new amount, and record 142's as given.
MemoryPlatform CutOffEdit(const std::function<void(FileBytes&)>& torn = {},
                          const edit::Request& request = Changes()) {
  MemoryPlatform files = EditFiles();
  FileBytes& market = files.files["Market.Dat"];
  runtime::FileHandle like(files);
  std::string opened;
  EXPECT_EQ(like.Open("Market.Dat", runtime::Access::ReadOnly, opened), 0);
  market::UndoRecordWriter undo(files);
  EXPECT_FALSE(undo.Begin("Market.Dat.undo", market::UndoKind::Edit, market.size(), like.Get(),
                          [](std::string_view) {}));
  const FileBytes edited = Edited(market, request);
  for (const std::size_t record : {std::size_t{3}, Straddling}) {
    UndoEntry entry{record, {}, {}};
    std::copy_n(market.begin() + static_cast<std::ptrdiff_t>(record * MarketSize), 6,
                entry.old.begin());
    std::copy_n(edited.begin() + static_cast<std::ptrdiff_t>(record * MarketSize), 6,
                entry.written.begin());
    EXPECT_FALSE(undo.Append(entry));
  }
  EXPECT_FALSE(undo.Seal());
  static_cast<void>(like.Close());
  std::copy_n(edited.begin() + 3 * MarketSize, 6, market.begin() + 3 * MarketSize);
  if (torn) {
    torn(market);
  }
  return files;
}

// The table's amounts are measured as the rollback will leave them, read in order by the
// program's thread: an amount wider than any other that an edit cut off wrote over record
// 3 widens no column, on any number of workers.
TEST(CutOffChange, TheTableIsMeasuredAsTheRollbackLeavesIt) {
  edit::Request widest;
  widest.changes = {SetAmount(3, "-1.2345678901234e-30"), SetAmount(Straddling, "-0.3")};
  const auto rows = [](MemoryPlatform& files) {
    inspect::ShowOptions options;
    options.all = true;
    EXPECT_EQ(inspect::Show(files, options, "market-inspect"), 0) << files.notes;
    return files.output.substr(0, files.output.find("\n\n"));  // the table, not the summary
  };
  for (const unsigned workers : {0U, 1U, 6U}) {
    MemoryPlatform rolledBack = testing_support::EditFiles();
    MemoryPlatform cutOff = CutOffEdit({}, widest);
    rolledBack.workers = workers;
    cutOff.workers = workers;
    EXPECT_EQ(rows(cutOff), rows(rolledBack)) << workers << " workers";
  }
}

// An undo record sealed as a run seals one, in the given state, of entries that no run
// may have written.
FileBytes Sealed(market::UndoKind kind, std::uint64_t length, const std::vector<UndoEntry>& entries,
                 market::UndoState state = market::UndoState::Applying) {
  MemoryPlatform scratch;
  scratch.files["like"] = {};
  runtime::FileHandle like(scratch);
  std::string opened;
  EXPECT_EQ(like.Open("like", runtime::Access::ReadOnly, opened), 0);
  market::UndoRecordWriter writer(scratch);
  EXPECT_FALSE(writer.Begin("record", kind, length, like.Get(), [](std::string_view) {}));
  for (const UndoEntry& entry : entries) {
    EXPECT_FALSE(writer.Append(entry));
  }
  EXPECT_FALSE(writer.Seal());
  FileBytes bytes = scratch.files["record"];
  bytes[market::UndoLayout::StateOffset] = market::StateByte(state);
  return bytes;
}

// An entry of a record whose amount the file holds as its old one.
UndoEntry Holding(const FileBytes& market, std::uint64_t record, std::uint8_t other = 1) {
  UndoEntry entry{record, {}, {}};
  std::copy_n(market.begin() + static_cast<std::ptrdiff_t>(record * MarketSize), 6,
              entry.old.begin());
  entry.written = entry.old;
  entry.written[5] ^= other;
  return entry;
}

// Entries 0 to count - 1 of a pass's record, each holding its old amount.
std::vector<UndoEntry> PassEntries(const FileBytes& market, std::uint64_t count) {
  std::vector<UndoEntry> entries;
  for (std::uint64_t record = 0; record < count; ++record) {
    entries.push_back(Holding(market, record));
  }
  return entries;
}

// An undo record as a run of an earlier build left it on the disk, made here from its
// layout alone: the magic, the state byte, the kind, the file's length, the count, the
// order flag, the entries, and the checksum of the entries' words and of bytes 9 to 39.
FileBytes EarlierRecord(std::string_view magic, std::uint8_t state, char kind, std::uint64_t length,
                        const std::vector<UndoEntry>& entries, bool ascending = true) {
  const auto put = [](FileBytes& out, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  };
  const auto word = [](const FileBytes& in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
      value = value << 8 | in[at + static_cast<std::size_t>(i)];
    }
    return value;
  };
  constexpr std::uint64_t Prime = 1099511628211ULL;
  std::uint64_t hash = 14695981039346656037ULL;
  FileBytes record(48 + 20 * entries.size());
  std::copy(magic.begin(), magic.end(), record.begin());
  record[8] = state;
  record[9] = static_cast<std::uint8_t>(kind);
  put(record, 16, length, 8);
  put(record, 24, entries.size(), 8);
  put(record, 32, ascending ? 1 : 0, 8);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t at = 48 + 20 * i;
    put(record, at, entries[i].record, 8);
    std::copy(entries[i].old.begin(), entries[i].old.end(), record.begin() + at + 8);
    std::copy(entries[i].written.begin(), entries[i].written.end(), record.begin() + at + 14);
    for (const auto& [from, bytes] : {std::pair{0, 8}, {8, 8}, {16, 4}}) {
      hash = (hash ^ word(record, at + static_cast<std::size_t>(from), bytes)) * Prime;
    }
  }
  for (std::size_t i = 9; i < 40; ++i) {
    hash = (hash ^ record[i]) * Prime;
  }
  put(record, 40, hash, 8);
  return record;
}

TEST(Recovery, ATornAmountIsRolledBackLikeAnyOther) {
  const FileBytes before = EditFiles().files["Market.Dat"];
  const FileBytes after = Edited(before);
  // A power cut kept the sector before 2560 and lost the one after it, or the other way.
  for (const bool firstSectorKept : {true, false}) {
    const auto tear = [&](FileBytes& market) {
      const std::size_t start = Straddling * MarketSize;
      const FileBytes& first = firstSectorKept ? after : before;
      const FileBytes& second = firstSectorKept ? before : after;
      std::copy(first.begin() + static_cast<std::ptrdiff_t>(start), first.begin() + 2560,
                market.begin() + static_cast<std::ptrdiff_t>(start));
      std::copy(second.begin() + 2560, second.begin() + static_cast<std::ptrdiff_t>(start + 6),
                market.begin() + 2560);
    };
    MemoryPlatform files = CutOffEdit(tear);
    ASSERT_NE(files.files["Market.Dat"], before);
    EXPECT_EQ(Inspect(files).market, before) << firstSectorKept;
    EXPECT_EQ(EditNothing(files), 0) << files.notes;
    EXPECT_EQ(files.files["Market.Dat"], before);
    EXPECT_NE(files.notes.find("market-edit: an edit of 2 records was cut off; its old amounts "
                               "are back in Market.Dat\n"),
              std::string::npos)
        << files.notes;
    EXPECT_FALSE(files.files.contains("Market.Dat.undo"));
  }
}

// The removal of the undo record reported success, but a power cut came before the
// directory reached the disk: the record is back, marked finished, and must stay done.
TEST(Recovery, AFinishedEditWhoseRemovalWasLostIsNeverRolledBack) {
  const FileBytes edited = Edited(EditFiles().files["Market.Dat"]);
  for (const Next next : AllNext) {
    MemoryPlatform files = CutOffEdit([&](FileBytes& market) {
      std::copy_n(edited.begin() + Straddling * MarketSize, 6,
                  market.begin() + Straddling * MarketSize);
    });
    files.files["Market.Dat.undo"][market::UndoLayout::StateOffset] =
        market::StateByte(market::UndoState::Finished);
    const FileBytes done = files.files["Market.Dat"];
    const Outcome outcome = RunNext(next, files);
    EXPECT_EQ(outcome.status, 0) << NameOf(next);
    EXPECT_EQ(outcome.why, "") << NameOf(next);
    EXPECT_EQ(outcome.market,
              next == Next::Pass
                  ? testing_support::FaultFreePass(done, files.files["ZoData.Dat"]).market
                  : done)
        << NameOf(next) << ": nothing rolled back";
    EXPECT_EQ(files.notes.find("cut off"), std::string::npos) << files.notes;
  }
}

// A record of the layout market-edit wrote before records had a state, left by an edit
// cut off before an upgrade: still rolled back, and still checked.
TEST(Recovery, AnUndoRecordOfTheOldLayoutIsStillRolledBack) {
  const MemoryPlatform original = EditFiles();
  const FileBytes before = original.files.at("Market.Dat");
  const FileBytes after = Edited(before);
  const auto put = [](FileBytes& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
  };
  FileBytes record = {'M', 'K', 'T', 'U', 'N', 'D', 'O', '1'};
  put(record, before.size(), 8);
  put(record, 2, 4);
  for (const std::size_t index : {std::size_t{3}, Straddling}) {
    put(record, index, 8);
    record.insert(record.end(), before.begin() + static_cast<std::ptrdiff_t>(index * MarketSize),
                  before.begin() + static_cast<std::ptrdiff_t>(index * MarketSize + 6));
    record.insert(record.end(), after.begin() + static_cast<std::ptrdiff_t>(index * MarketSize),
                  after.begin() + static_cast<std::ptrdiff_t>(index * MarketSize + 6));
  }
  std::uint32_t hash = 2166136261U;
  for (const std::uint8_t byte : record) {
    hash = (hash ^ byte) * 16777619U;
  }
  put(record, hash, 4);
  MemoryPlatform files = original;
  std::copy_n(after.begin() + 3 * MarketSize, 6,
              files.files["Market.Dat"].begin() + 3 * MarketSize);
  files.files["Market.Dat.undo"] = record;
  EXPECT_EQ(Inspect(files).market, before);
  EXPECT_EQ(EditNothing(files), 0) << files.notes;
  EXPECT_EQ(files.files["Market.Dat"], before);
  EXPECT_FALSE(files.files.contains("Market.Dat.undo"));
  // Damaged, it stops the writers as any other does.
  record[record.size() - 1] ^= 1;
  MemoryPlatform damaged = original;
  damaged.files["Market.Dat.undo"] = record;
  EXPECT_EQ(app::RunProgram(damaged), 104);
  EXPECT_NE(damaged.notes.find("checksum does not match"), std::string::npos) << damaged.notes;
}

// What the damage does to the files of a cut-off edit, and what the message names.
struct Damage {
  const char* name;
  std::function<void(std::map<std::string, FileBytes>&)> apply;
  const char* says;
};

TEST(Recovery, ADamagedUndoRecordOrANeitherAmountStopsEveryWriter) {
  const auto record = [](std::map<std::string, FileBytes>& f) -> FileBytes& {
    return f["Market.Dat.undo"];
  };
  const Damage damages[] = {
      {"magic", [&](auto& f) { record(f)[0] ^= 1; }, "header is not that of an undo record"},
      {"cut short", [&](auto& f) { record(f).pop_back(); }, "length does not fit"},
      {"too long", [&](auto& f) { record(f).push_back(0); }, "length does not fit"},
      {"count", [&](auto& f) { record(f)[24] ^= 1; }, "length does not fit"},
      {"an entry", [&](auto& f) { record(f)[48 + 10] ^= 1; }, "checksum does not match"},
      {"the header", [&](auto& f) { record(f)[33] ^= 1; }, "checksum does not match"},
      {"state", [&](auto& f) { record(f)[8] = 9; }, "header is not that of an undo record"},
      {"another file",
       [&](auto& f) { f["Market.Dat"].resize(f["Market.Dat"].size() + MarketSize); },
       "belongs to a file of 2880 bytes"},
      {"neither", [&](auto& f) { f["Market.Dat"][3 * MarketSize + 2] ^= 0x40; },
       "record 3 of Market.Dat holds neither its old nor its new amount"},
      // Entries that no run writes, under a checksum that holds.
      {"an edit's record named twice",
       [&](auto& f) {
         record(f) = Sealed(market::UndoKind::Edit, f["Market.Dat"].size(),
                            {Holding(f["Market.Dat"], 40), Holding(f["Market.Dat"], 40, 2)});
       },
       "it names record 40 twice"},
      {"an edit's record in ascending order that names a record twice",
       [&](auto& f) {
         record(f) = EarlierRecord(market::UndoMagic, 0x5A, 'E', f["Market.Dat"].size(),
                                   {Holding(f["Market.Dat"], 3), Holding(f["Market.Dat"], 40),
                                    Holding(f["Market.Dat"], 40, 2)});
       },
       "it names record 40 out of its order"},
      {"an edit's record past the end",
       [&](auto& f) {
         record(f) = Sealed(market::UndoKind::Edit, f["Market.Dat"].size(),
                            {Holding(f["Market.Dat"], 40), {160, {}, {}}});
       },
       "it names record 160, past the end of Market.Dat"},
      {"a pass's record past the records a pass reaches",
       [&](auto& f) {
         std::vector<UndoEntry> entries = PassEntries(f["Market.Dat"], 3);
         entries[2] = Holding(f["Market.Dat"], 155);
         f["Market.Dat.pass-undo"] =
             Sealed(market::UndoKind::Pass, f["Market.Dat"].size(), entries);
         f.erase("Market.Dat.undo");
       },
       "it names record 155 as its entry 2, where a pass writes record 2"},
      {"a pass's record named twice",
       [&](auto& f) {
         std::vector<UndoEntry> entries = PassEntries(f["Market.Dat"], 3);
         entries[2] = Holding(f["Market.Dat"], 1, 2);
         f["Market.Dat.pass-undo"] =
             Sealed(market::UndoKind::Pass, f["Market.Dat"].size(), entries);
         f.erase("Market.Dat.undo");
       },
       "it names record 1 as its entry 2"},
      {"a pass's record of more records than a pass writes",
       [&](auto& f) {
         f["Market.Dat.pass-undo"] = Sealed(market::UndoKind::Pass, f["Market.Dat"].size(),
                                            PassEntries(f["Market.Dat"], 151));
         f.erase("Market.Dat.undo");
       },
       "it names 151 records, more than a pass writes"},
  };
  for (const Damage& damage : damages) {
    const MemoryPlatform cutOff = CutOffEdit();
    MemoryPlatform damaged = cutOff;
    damage.apply(damaged.files);
    const std::map<std::string, FileBytes> before = damaged.files;
    {
      MemoryPlatform files = damaged;
      EditOutput quiet;
      EXPECT_EQ(edit::RunEdit(files, Changes(), quiet.output), 104) << damage.name;
      EXPECT_NE(quiet.complaints.find(damage.says), std::string::npos)
          << damage.name << ": " << quiet.complaints;
      EXPECT_NE(quiet.complaints.find("Restore Market.Dat from Market.Dat.bak"), std::string::npos)
          << quiet.complaints;
      EXPECT_EQ(files.files, before) << damage.name;
    }
    {
      MemoryPlatform files = damaged;
      EXPECT_EQ(app::RunProgram(files), 104) << damage.name;
      EXPECT_EQ(files.errorOutput, testing_support::ErrorLine(104, 0x0109, 0)) << damage.name;
      EXPECT_NE(files.notes.find(damage.says), std::string::npos) << files.notes;
      EXPECT_EQ(files.files, before) << damage.name;
    }
    {
      MemoryPlatform files = damaged;
      EXPECT_EQ(Inspect(files).status, 104) << damage.name;
      EXPECT_NE(files.notes.find(damage.says), std::string::npos) << files.notes;
      EXPECT_EQ(files.files, before) << damage.name;
    }
  }
}

// A change whose syncs fail from a chosen one on, once or for good: nobody knows what
// reached the disk, so each leaves exactly the old amounts, put back and synced, with its
// record saying so, or else its record still cut off for the next program. Syncs count
// from the first: an edit's backup, its record, "Market.Dat", the mark; a pass's record,
// "Market.Dat", the mark.
TEST(Recovery, AFailedSyncLeavesTheOldAmountsOrARecordThatPutsThemBack) {
  enum class Writer { Edit, Pass };
  const struct {
    const char* name;
    Writer writer;
    int succeeding;  // syncs before the first that fails
    bool once;
    int point;          // of the pass's error line
    const char* state;  // of the record left: "rolled back", "cut off", or "none"
    const char* says;
  } cases[] = {
      {"the pass's sync of Market.Dat, once", Writer::Pass, 1, true, 0x0108, "rolled back",
       "the pass failed and was put back"},
      {"the pass's syncs from Market.Dat's on", Writer::Pass, 1, false, 0x0108, "cut off",
       "the next run of market-update or market-edit puts them back"},
      {"the pass's mark, once", Writer::Pass, 2, true, 0x010A, "rolled back",
       "the pass failed and was put back"},
      {"the pass's syncs from the mark on", Writer::Pass, 2, false, 0x010A, "cut off",
       "could not be marked finished"},
      {"the edit's sync of Market.Dat, once", Writer::Edit, 2, true, 0, "none",
       "the old amounts are back in Market.Dat, on the disk"},
      {"the edit's syncs from Market.Dat's on", Writer::Edit, 2, false, 0, "cut off",
       "Market.Dat.undo keeps the old amounts"},
      {"the edit's mark, once", Writer::Edit, 3, true, 0, "none",
       "the old amounts are back in Market.Dat, on the disk"},
      {"the edit's syncs from the mark on", Writer::Edit, 3, false, 0, "cut off",
       "could not be marked finished"},
  };
  const MemoryPlatform original = EditFiles();
  const FileBytes before = original.files.at("Market.Dat");
  const FileBytes& zoData = original.files.at("ZoData.Dat");
  for (const auto& c : cases) {
    std::vector<testing_support::PowerCut> cuts = testing_support::PowerCuts();
    cuts.insert(cuts.begin(), {"no power cut", {}});
    for (const testing_support::PowerCut& cut : cuts) {
      for (const Next next : {Next::Edit, Next::Pass, Next::Inspect}) {
        const std::string where = std::string(c.name) + ", " + cut.name + ", then " + NameOf(next);
        MemoryPlatform files = original;
        files.syncsBeforeFailure = c.succeeding;
        files.syncFailsOnce = c.once;
        EditOutput quiet;
        const bool pass = c.writer == Writer::Pass;
        const int status =
            pass ? app::RunProgram(files) : edit::RunEdit(files, Changes(), quiet.output);
        ASSERT_EQ(status, 29) << where;
        const std::string said = files.notes + quiet.complaints;
        EXPECT_NE(said.find(c.says), std::string::npos) << where << ": " << said;
        if (pass) {
          EXPECT_EQ(files.errorOutput, testing_support::ErrorLine(29, c.point, 0)) << where;
        }
        const std::string undo = pass ? "Market.Dat.pass-undo" : "Market.Dat.undo";
        const std::string state = !files.files.contains(undo) ? "none"
                                  : files.files[undo][market::UndoLayout::StateOffset] ==
                                          market::StateByte(market::UndoState::RolledBack)
                                      ? "rolled back"
                                  : files.files[undo][market::UndoLayout::StateOffset] ==
                                          market::StateByte(market::UndoState::Applying)
                                      ? "cut off"
                                      : "another state";
        ASSERT_EQ(state, c.state) << where;
        if (state != "cut off") {
          EXPECT_EQ(files.files["Market.Dat"], before) << where;
        }
        files.syncsBeforeFailure.reset();  // the disk mended, or the machine restarted
        if (cut.choice.keepSector) {
          files.Crash(cut.choice);
        } else {
          files.EndProcess();
        }
        const Outcome outcome = RunNext(next, files);
        ASSERT_EQ(outcome.status, 0) << where << "\n" << files.notes;
        ASSERT_EQ(outcome.why, "") << where;
        ASSERT_EQ(outcome.market, next == Next::Pass
                                      ? testing_support::FaultFreePass(before, zoData).market
                                      : before)
            << where << ": exactly the old amounts, grown once by a pass";
      }
    }
  }
}

// The state byte lies outside the checksum: every flip of one of its bits, in every state
// of an edit's or a pass's record, gives a value that is no state, and stops every writer
// before it writes.
TEST(Recovery, NoFlippedBitOfTheStateTurnsOneStateIntoAnother) {
  using market::UndoState;
  const MemoryPlatform original = EditFiles();
  MemoryPlatform passed = original;
  ASSERT_EQ(app::RunProgram(passed), 0);
  const struct {
    const char* name;
    MemoryPlatform files;
    const char* record;
  } records[] = {{"an edit's", CutOffEdit(), "Market.Dat.undo"},
                 {"a pass's", passed, "Market.Dat.pass-undo"}};
  for (const auto& r : records) {
    for (const UndoState state : {UndoState::Applying, UndoState::Finished, UndoState::RolledBack,
                                  UndoState::EndedEarly, UndoState::Undone}) {
      for (int bit = 0; bit < 8; ++bit) {
        MemoryPlatform damaged = r.files;
        damaged.journal.clear();
        damaged.files[r.record][market::UndoLayout::StateOffset] =
            static_cast<std::uint8_t>(market::StateByte(state) ^ (1U << bit));
        const std::map<std::string, FileBytes> before = damaged.files;
        const std::string where = std::string(r.name) + " record, state " +
                                  std::to_string(static_cast<int>(state)) + ", bit " +
                                  std::to_string(bit);
        MemoryPlatform files = damaged;
        EXPECT_EQ(app::RunProgram(files), 104) << where;
        EXPECT_NE(files.notes.find(market::NotAnUndoRecord), std::string::npos) << files.notes;
        EXPECT_EQ(files.files, before) << where;
        files = damaged;
        EXPECT_EQ(EditNothing(files), 104) << where;
        EXPECT_EQ(files.files, before) << where;
        files = damaged;
        EXPECT_EQ(Inspect(files).status, 104) << where;
      }
    }
  }
}

// The state bytes are on operators' disks: a pass's record as earlier builds wrote it, in
// each state of each layout, is read in that state, and today's runs write the same bytes.
TEST(Recovery, TheStatesOfAnUndoRecordAreTheBytesEarlierBuildsWrote) {
  const MemoryPlatform original = EditFiles();
  const FileBytes& before = original.files.at("Market.Dat");
  MemoryPlatform passed = original;
  ASSERT_EQ(app::RunProgram(passed), 0);
  const FileBytes& once = passed.files.at("Market.Dat");
  std::vector<UndoEntry> entries;
  for (std::uint64_t record = 0; record < 150; ++record) {
    UndoEntry& entry = entries.emplace_back(UndoEntry{record, {}, {}});
    std::copy_n(before.begin() + static_cast<std::ptrdiff_t>(record * MarketSize), 6,
                entry.old.begin());
    std::copy_n(once.begin() + static_cast<std::ptrdiff_t>(record * MarketSize), 6,
                entry.written.begin());
  }
  const auto earlier = [&](std::string_view magic, std::uint8_t state) {
    return EarlierRecord(magic, state, 'P', before.size(), entries);
  };
  // The marks of today's runs: finished by the pass, undone by --undo-pass, cut off while
  // an edit writes.
  EXPECT_EQ(passed.files.at("Market.Dat.pass-undo"), earlier(market::UndoMagic, 0x3C));
  {
    MemoryPlatform files = passed;
    ASSERT_EQ(UndoPass(files), 0);
    EXPECT_EQ(files.files.at("Market.Dat.pass-undo"), earlier(market::UndoMagic, 0xA5));
  }
  EXPECT_EQ(CutOffEdit().files.at("Market.Dat.undo")[market::UndoLayout::StateOffset], 0x5A);
  const struct {
    std::string_view magic;
    std::uint8_t state;
    bool putBack;      // the file holds the old amounts, as the state says
    const char* says;  // what an undo of the pass would find; empty where it would be made
  } cases[] = {
      {market::UndoMagic, 0x5A, false, "the last pass was cut off"},
      {market::UndoMagic, 0x3C, false, ""},
      {market::UndoMagic, 0x66, true, "the last pass failed and was put back"},
      {market::UndoMagic, 0x99, false, "the last pass stopped part-way"},
      {market::UndoMagic, 0xA5, true, "the last pass was undone already"},
      {market::PreviousMagic, 0, false, "the last pass was cut off"},
      {market::PreviousMagic, 1, false, ""},
      {market::PreviousMagic, 2, true, "the last pass failed and was put back"},
      {market::PreviousMagic, 3, false, "the last pass stopped part-way"},
      {market::PreviousMagic, 4, true, "the last pass was undone already"},
  };
  for (const auto& c : cases) {
    const std::string where = std::string(c.magic) + ", state " + std::to_string(c.state);
    MemoryPlatform files = c.putBack ? original : passed;
    files.files["Market.Dat.pass-undo"] = earlier(c.magic, c.state);
    market::MarketFile file(files, "market-inspect");
    ASSERT_FALSE(file.Open(".", market::Use::Read).has_value()) << where;
    market::PassUndo undo;
    ASSERT_FALSE(file.LastPass(undo).has_value()) << where;
    EXPECT_EQ(undo.possible, *c.says == 0) << where << ": " << undo.why;
    EXPECT_TRUE(undo.why.starts_with(c.says)) << where << ": " << undo.why;
  }
}

// A pass killed before its 80th write of a record: records 0 to 78 hold their new amounts.
MemoryPlatform CutOffPass(MemoryPlatform files) {
  constexpr int EightiethWrite = 6 + 150 * 4 + 9 + 80 * 2;
  FaultyPlatform platform(files, Fault{EightiethWrite, FaultKind::Killed, 29});
  static_cast<void>(app::RunProgram(platform));
  files.EndProcess();
  return files;
}

// A record of the layout before, whose states lie one bit apart, from an operator's disk:
// still rolled back when cut off, still undone when finished, and, once a finished one's
// state has lost its bit, kept as finished since every record holds its new amount. Its
// state is believed only when the file bears it out: a cut-off pass whose state lost or
// gained a bit is still rolled back, and a writer writes a record borne out again in the
// current layout, so that later edits of its records never make it look cut off.
TEST(Recovery, AnUndoRecordOfThePreviousLayoutIsStillReadSafely) {
  const auto previous = [](FileBytes& record, std::uint8_t state) {
    record[7] = '2';
    record[market::UndoLayout::StateOffset] = state;
  };
  const MemoryPlatform original = EditFiles();
  const FileBytes before = original.files.at("Market.Dat");
  const FileBytes& zoData = original.files.at("ZoData.Dat");
  const FileBytes once = testing_support::FaultFreePass(before, zoData).market;
  {  // an edit cut off: rolled back
    MemoryPlatform files = CutOffEdit();
    previous(files.files["Market.Dat.undo"], 0);
    EXPECT_EQ(Inspect(files).market, before);
    EXPECT_EQ(EditNothing(files), 0) << files.notes;
    EXPECT_EQ(files.files["Market.Dat"], before);
    EXPECT_FALSE(files.files.contains("Market.Dat.undo"));
  }
  {  // a finished pass: undone on request, its record written in the current layout first
    MemoryPlatform files = original;
    ASSERT_EQ(app::RunProgram(files), 0);
    previous(files.files["Market.Dat.pass-undo"], 1);
    std::string said;
    EXPECT_EQ(UndoPass(files, &said), 0) << said;
    EXPECT_EQ(files.files["Market.Dat"], before);
    const FileBytes& record = files.files["Market.Dat.pass-undo"];
    EXPECT_EQ(std::string(record.begin(), record.begin() + 8), market::UndoMagic);
    EXPECT_EQ(record[market::UndoLayout::StateOffset],
              market::StateByte(market::UndoState::Undone));
  }
  {  // a finished pass, then an edit of a record it wrote: the next pass grows the edit
    MemoryPlatform files = original;
    ASSERT_EQ(app::RunProgram(files), 0);
    previous(files.files["Market.Dat.pass-undo"], 1);
    edit::Request request;
    request.changes = {SetAmount(5, "7")};
    request.backup = false;
    EditOutput quiet;
    ASSERT_EQ(edit::RunEdit(files, request, quiet.output), 0) << quiet.complaints;
    const FileBytes edited = files.files["Market.Dat"];
    EXPECT_EQ(app::RunProgram(files), 0) << files.notes;
    EXPECT_EQ(files.files["Market.Dat"], testing_support::FaultFreePass(edited, zoData).market);
  }
  // A pass cut off after 79 records whose state gained a bit: said finished, put back or
  // undone, but the records do not bear it out, so it is rolled back all the same.
  const MemoryPlatform cutOff = CutOffPass(original);
  ASSERT_NE(cutOff.files.at("Market.Dat"), before);
  for (const int bit : {0, 1, 2}) {
    for (const Next next : {Next::Edit, Next::Pass, Next::Inspect}) {
      MemoryPlatform files = cutOff;
      previous(files.files["Market.Dat.pass-undo"], static_cast<std::uint8_t>(1U << bit));
      const Outcome outcome = RunNext(next, files);
      const std::string where = "state bit " + std::to_string(bit) + ", then " + NameOf(next);
      EXPECT_EQ(outcome.status, 0) << where << files.notes;
      EXPECT_EQ(outcome.why, "") << where;
      EXPECT_EQ(outcome.market, next == Next::Pass ? once : before) << where << files.notes;
      EXPECT_NE(files.notes.find("the change is taken as cut off"), std::string::npos)
          << where << files.notes;
    }
    MemoryPlatform files = cutOff;
    previous(files.files["Market.Dat.pass-undo"], static_cast<std::uint8_t>(1U << bit));
    EXPECT_NE(LastPassLine(files).find("the last pass was cut off"), std::string::npos)
        << LastPassLine(files);
  }
  {  // said finished over a record that holds neither amount: damage, nothing written
    MemoryPlatform files = cutOff;
    previous(files.files["Market.Dat.pass-undo"], 1);
    files.files["Market.Dat"][3 * MarketSize + 2] ^= 0x40;
    const std::map<std::string, FileBytes> kept = files.files;
    EXPECT_EQ(app::RunProgram(files), 104) << files.notes;
    EXPECT_EQ(files.files, kept);
  }
  for (const Next next : {Next::Edit, Next::Pass, Next::Inspect}) {  // finished, one bit lost
    MemoryPlatform files = original;
    ASSERT_EQ(app::RunProgram(files), 0);
    previous(files.files["Market.Dat.pass-undo"], 0);
    const Outcome outcome = RunNext(next, files);
    EXPECT_EQ(outcome.status, 0) << NameOf(next) << files.notes;
    EXPECT_EQ(outcome.market,
              next == Next::Pass ? testing_support::FaultFreePass(once, zoData).market : once)
        << NameOf(next) << ": the finished pass is never rolled back";
  }
}

// An edit, or an undo of a pass, that fails at any call before its commit leaves the older
// backup as it was; one that is committed puts the new backup in its place. The last line
// of the report on standard output says whether the changes it lists were made.
TEST(Recovery, AFailedEditLeavesTheOlderBackupAsItWasAndItsReportSaysSo) {
  MemoryPlatform original = EditFiles();
  ASSERT_EQ(app::RunProgram(original), 0);
  const FileBytes passed = original.files["Market.Dat"];
  const FileBytes older = {1, 2, 3};
  original.files["Market.Dat.bak"] = older;
  for (const bool undoPass : {false, true}) {
    MemoryPlatform counting = original;
    const int start = counting.calls;
    EditOutput quiet;
    edit::Request request = Changes();
    request.undoPass = undoPass;
    if (undoPass) {
      request.changes.clear();
    }
    ASSERT_EQ(edit::RunEdit(counting, request, quiet.output), 0) << quiet.complaints;
    ASSERT_EQ(counting.files["Market.Dat.bak"], passed);
    for (int call = 1; call <= counting.calls - start; ++call) {
      MemoryPlatform files = original;
      FaultyPlatform platform(files, Fault{call, FaultKind::Error, 101});
      EditOutput failed;
      const int status = edit::RunEdit(platform, request, failed.output);
      const std::string where = std::string(undoPass ? "--undo-pass" : "--set") + ", call " +
                                std::to_string(call) + ": " + failed.complaints;
      if (status == 0) {
        continue;
      }
      const bool committed = failed.complaints.find("is done and on the disk") != std::string::npos;
      if (!failed.report.empty() && status != 74) {
        const std::string last =
            (committed ? "Done: the changes listed above are made and on the disk, but a step "
                         "after them failed (status "
                       : "Not done: none of the changes listed above was made (status ") +
            std::to_string(status) + ").\n";
        ASSERT_TRUE(failed.report.ends_with(last)) << where << "\n" << failed.report;
      }
      if (committed) {
        continue;
      }
      ASSERT_EQ(files.files["Market.Dat.bak"], older) << where;
      ASSERT_FALSE(files.files.contains("Market.Dat.bak.tmp")) << where;
    }
  }
  // An older backup that another program holds open (on Windows, a viewer) cannot be
  // replaced: known before anything is written.
  MemoryPlatform files = original;
  files.heldOpen.insert("Market.Dat.bak");
  const std::map<std::string, FileBytes> before = files.files;
  EditOutput quiet;
  EXPECT_EQ(edit::RunEdit(files, Changes(), quiet.output), 32);
  EXPECT_NE(quiet.complaints.find("replacing Market.Dat.bak; nothing was written to Market.Dat"),
            std::string::npos)
      << quiet.complaints;
  EXPECT_EQ(files.files, before);
}

// A disk too full for the pass's undo record: market-inspect predicts the pass's stop there.
TEST(Recovery, TheInspectorPredictsAPassWhoseUndoRecordDoesNotFit) {
  for (const std::uint64_t room : {std::uint64_t{3047}, std::uint64_t{3048}}) {
    MemoryPlatform files = EditFiles();
    files.room = room;  // a record of 150 entries takes 48 + 150 * 20 = 3048 bytes
    inspect::Inspector inspector(files, ".", false);
    EXPECT_EQ(inspector.Facts().status, room < 3048 ? 101 : 0) << room;
    if (room < 3048) {
      EXPECT_EQ(inspector.Facts().where.point, 0x010A);
    }
  }
}

// "Market.Dat" reached through a symbolic link from another folder: the undo records
// stand beside the file itself, where every program finds them, whatever name it used.
TEST(Recovery, TheUndoRecordsOfAFileReachedThroughALinkStandBesideTheFile) {
  MemoryPlatform original = EditFiles();
  const FileBytes before = original.files["Market.Dat"];
  const FileBytes& zoData = original.files["ZoData.Dat"];
  const std::string real = market::PathIn("A", "Market.Dat");  // as the system writes it
  original.files[real] = before;
  original.files[market::PathIn("A", "ZoData.Dat")] = zoData;
  original.files.erase("Market.Dat");
  original.symbolicLinks["Market.Dat"] = real;
  // The pass through the link, killed before its 80th write.
  // (The opening's calls, its look for three left-over temporaries among them.)
  constexpr int EightiethWrite = 9 + 150 * 4 + 9 + 80 * 2;
  MemoryPlatform files = original;
  FaultyPlatform platform(files, Fault{EightiethWrite, FaultKind::Killed, 29});
  static_cast<void>(app::RunProgram(platform));
  files.EndProcess();
  ASSERT_EQ(std::count(files.journal.begin(), files.journal.end(), "Write " + real), 79);
  EXPECT_TRUE(files.files.contains(real + ".pass-undo"));
  EXPECT_FALSE(files.files.contains("Market.Dat.pass-undo"));
  {  // market-inspect in the file's own folder sees the pass cut off, and predicts from before
    MemoryPlatform seen = files;
    inspect::Inspector inspector(seen, "A", true);
    EXPECT_EQ(inspector.Facts().status, 0);
    const FileBytes passed = testing_support::FaultFreePass(before, zoData).market;
    for (std::size_t i = 0; i < 150; ++i) {
      ASSERT_EQ(inspector.Facts().newAmounts[i],
                market::MarketRecord::AmountIn(
                    std::span(passed).subspan(i * MarketSize).first<MarketSize>()))
          << i;
    }
  }
  {  // a writer there rolls it back
    MemoryPlatform there = files;
    edit::Request request;
    request.directory = "A";
    request.changes = {SetAmount(155, "110735")};
    EditOutput quiet;
    EXPECT_EQ(edit::RunEdit(there, request, quiet.output), 0) << quiet.complaints;
    EXPECT_EQ(there.files[real], before);
  }
  // The pass through the link again: rolled back, then grown once.
  EXPECT_EQ(app::RunProgram(files), 0) << files.notes;
  EXPECT_EQ(files.files[real], testing_support::FaultFreePass(before, zoData).market);
  EXPECT_FALSE(files.files.contains("Market.Dat.pass-undo"));
}

// "Market.Dat" with a second name (a hard link) in another folder: no place beside every
// name exists, so writers refuse before they write, and readers say where they looked.
TEST(Recovery, AFileWithAnotherNameIsNeverWrittenAndReadersSaySo) {
  MemoryPlatform original = EditFiles();
  original.hardLinks[market::PathIn("B", "Market.Dat")] = "Market.Dat";
  original.files[market::PathIn("B", "ZoData.Dat")] = original.files["ZoData.Dat"];
  const std::map<std::string, FileBytes> before = original.files;
  // The dry run predicts the edit's refusal; neither writes.
  for (const bool dryRun : {false, true}) {
    for (const char* directory : {".", "B"}) {
      MemoryPlatform files = original;
      edit::Request request = Changes();
      request.directory = directory;
      request.dryRun = dryRun;
      EditOutput quiet;
      EXPECT_EQ(edit::RunEdit(files, request, quiet.output), 105) << directory << dryRun;
      EXPECT_NE(quiet.complaints.find("has 1 other name (hard links)"), std::string::npos)
          << quiet.complaints;
      EXPECT_NE(quiet.complaints.find("Make it a file of its own"), std::string::npos)
          << quiet.complaints;
      EXPECT_EQ(files.files, before) << directory;
    }
  }
  // The pass's script sees the error line alone; a person reads the next step once.
  MemoryPlatform files = original;
  EXPECT_EQ(app::RunProgram(files), 105);
  EXPECT_EQ(files.errorOutput, testing_support::ErrorLine(105, 0x0109, 0));
  EXPECT_EQ(files.notes, "");
  EXPECT_EQ(files.files, before);
  files = original;
  files.errorTerminal = true;
  EXPECT_EQ(app::RunProgram(files), 105);
  const std::string next = "Make it a file of its own";
  ASSERT_NE(files.notes.find(next), std::string::npos) << files.notes;
  EXPECT_EQ(files.notes.find(next, files.notes.find(next) + 1), std::string::npos) << files.notes;
  EXPECT_EQ(files.files, before);
  EXPECT_EQ(std::count(files.journal.begin(), files.journal.end(), "Write Market.Dat"), 0);
  files = original;
  // The prediction is the pass's own refusal, not a pass that would run.
  EXPECT_EQ(Inspect(files).status, 105);
  EXPECT_NE(files.notes.find("the undo records are looked for beside Market.Dat only"),
            std::string::npos)
      << files.notes;
}

// A backup's snapshot B of the folder: the data files copied, a change's undo record
// linked from the folder it copied (a second name, or a symbolic link). The record may
// be the other copy's: no writer in B rolls it back or marks it, so the folder it belongs
// to still rolls its change back, once; a reader in B says it and predicts the refusal.
TEST(Recovery, AnUndoRecordReachedThroughALinkIsRefusedBeforeAnythingIsWritten) {
  const MemoryPlatform original = EditFiles();
  const FileBytes before = original.files.at("Market.Dat");
  const FileBytes& zoData = original.files.at("ZoData.Dat");
  const FileBytes once = testing_support::FaultFreePass(before, zoData).market;
  const struct {
    const char* change;
    MemoryPlatform files;
    std::string record;
  } changes[] = {{"a pass", CutOffPass(original), "Market.Dat.pass-undo"},
                 {"an edit", CutOffEdit(), "Market.Dat.undo"}};
  for (const auto& c : changes) {
    for (const bool hard : {true, false}) {
      const std::string where = std::string(c.change) + (hard ? ", hard link" : ", symbolic link");
      MemoryPlatform files = c.files;
      const std::string linked = market::PathIn("B", c.record);
      files.files[market::PathIn("B", "Market.Dat")] = files.files["Market.Dat"];
      files.files[market::PathIn("B", "ZoData.Dat")] = zoData;
      if (hard) {
        files.hardLinks[linked] = c.record;
      } else {
        files.symbolicLinks[linked] = "../" + c.record;
      }
      const std::map<std::string, FileBytes> kept = files.files;
      edit::Request request;
      request.directory = "B";
      request.changes = {SetAmount(155, "1")};
      EditOutput quiet;
      EXPECT_EQ(edit::RunEdit(files, request, quiet.output), 105) << where;
      EXPECT_NE(
          quiet.complaints.find("the undo record " + linked +
                                (hard ? " has 1 other name (hard links)" : " is a symbolic link")),
          std::string::npos)
          << where << ": " << quiet.complaints;
      EXPECT_NE(quiet.complaints.find("Make it a file of its own"), std::string::npos)
          << quiet.complaints;
      EXPECT_EQ(files.files, kept) << where;
      {  // market-inspect in B predicts the refusal and changes nothing
        MemoryPlatform seen = files;
        inspect::Inspector inspector(seen, "B", false);
        EXPECT_EQ(inspector.Facts().status, 105) << where;
        EXPECT_NE(seen.notes.find("market-update and market-edit refuse it"), std::string::npos)
            << seen.notes;
        EXPECT_EQ(seen.files, kept) << where;
      }
      if (hard) {  // the record has two names in its own folder too: refused there as well
        MemoryPlatform there = files;
        EXPECT_EQ(app::RunProgram(there), 105) << where;
        EXPECT_EQ(there.files, kept) << where;
      }
      // Made a file of its own in B, as the message says: each folder rolls its own back.
      files.hardLinks.erase(linked);
      files.symbolicLinks.erase(linked);
      files.files[linked] = files.files[c.record];
      EXPECT_EQ(app::RunProgram(files), 0) << where << files.notes;
      EXPECT_EQ(files.files["Market.Dat"], once) << where;
      EXPECT_NE(files.notes.find("was cut off; its old amounts are back"), std::string::npos)
          << files.notes;
      EditOutput again;
      EXPECT_EQ(edit::RunEdit(files, request, again.output), 0) << where << again.complaints;
      const FileBytes& copy = files.files[market::PathIn("B", "Market.Dat")];
      EXPECT_TRUE(std::equal(before.begin(), before.begin() + 150 * MarketSize, copy.begin()))
          << where << ": B's own change rolled back";
    }
  }
}

// "Market.Dat" bound over the name from another folder (a bind mount): two paths and one
// name, so the count of names misses it. Refused as a file with other names is.
TEST(Recovery, AMountedFileIsNeverWrittenAndReadersSaySo) {
  MemoryPlatform original = EditFiles();
  const std::string real = market::PathIn("A", "Market.Dat");
  original.files[real] = original.files["Market.Dat"];
  original.files.erase("Market.Dat");
  original.mountedFiles["Market.Dat"] = real;
  const std::map<std::string, FileBytes> before = original.files;
  MemoryPlatform files = original;
  files.errorTerminal = true;  // a script's standard error holds the error line alone
  EXPECT_EQ(app::RunProgram(files), 105);
  EXPECT_EQ(files.errorOutput, testing_support::ErrorLine(105, 0x0109, 0));
  EXPECT_NE(files.notes.find("mounted over this name from another place (a bind mount)"),
            std::string::npos)
      << files.notes;
  EXPECT_EQ(files.files, before);
  files = original;
  EditOutput quiet;
  EXPECT_EQ(edit::RunEdit(files, Changes(), quiet.output), 105);
  EXPECT_NE(quiet.complaints.find("or unmount it"), std::string::npos) << quiet.complaints;
  EXPECT_EQ(files.files, before);
  files = original;
  inspect::Inspector inspector(files, ".", false);
  EXPECT_EQ(inspector.Facts().status, 105);
  EXPECT_NE(files.notes.find("the undo records are looked for beside Market.Dat only"),
            std::string::npos)
      << files.notes;
  EXPECT_EQ(files.files, before);
}

// Moves another file over "Market.Dat" once, right after a chosen call: the moment
// between a writer's look at the name and its first write.
class MoveOver : public runtime::ForwardingPlatform {
 public:
  MoveOver(MemoryPlatform& files, std::function<bool(const std::string&)> after)
      : ForwardingPlatform(files), files_(files), after_(std::move(after)) {}
  runtime::Status Open(const std::string& name, runtime::Access access, runtime::OsHandle& handle,
                       std::string& opened) noexcept override {
    const runtime::Status status = ForwardingPlatform::Open(name, access, handle, opened);
    Maybe(name);
    return status;
  }
  runtime::Status Rename(const std::string& from, const std::string& to) noexcept override {
    const runtime::Status status = ForwardingPlatform::Rename(from, to);
    Maybe(to);
    return status;
  }

 private:
  void Maybe(const std::string& name) {
    if (!moved_ && after_(name)) {
      moved_ = true;
      static_cast<void>(files_.Rename("Other.Dat", "Market.Dat"));
    }
  }
  MemoryPlatform& files_;
  std::function<bool(const std::string&)> after_;
  bool moved_ = false;
};

// Another file moved over "Market.Dat" after a writer opened it: the rollback of the
// record beside the name, or an edit's change, never goes into the file that was
// replaced, nor into the one moved in; the writer stops before it writes.
TEST(Recovery, AFileMovedOverTheNameAfterTheOpenTakesNoWrite) {
  const MemoryPlatform original = EditFiles();
  {  // the rollback of a pass cut off
    MemoryPlatform files = CutOffPass(original);
    files.files["Other.Dat"] = original.files.at("Market.Dat");
    files.journal.clear();
    MoveOver platform(files,
                      [](const std::string& name) { return name == "Market.Dat.pass-undo"; });
    const FileBytes record = files.files["Market.Dat.pass-undo"];
    files.errorTerminal = true;  // where the pass says why beside its error line
    EXPECT_EQ(app::RunProgram(platform), 31) << files.notes;
    EXPECT_NE(
        files.notes.find("Market.Dat was replaced by another file while this run had it open"),
        std::string::npos)
        << files.notes;
    EXPECT_EQ(files.files["Market.Dat"], original.files.at("Market.Dat"));
    EXPECT_EQ(files.files["Market.Dat.pass-undo"], record);
    EXPECT_EQ(std::count_if(files.journal.begin(), files.journal.end(),
                            [](const std::string& call) { return call.starts_with("Write"); }),
              0);
  }
  {  // an edit's change, after its record is in place
    MemoryPlatform files = original;
    FileBytes other = original.files.at("Market.Dat");
    other[100 * MarketSize] ^= 1;
    files.files["Other.Dat"] = other;
    MoveOver platform(files, [](const std::string& name) { return name == "Market.Dat.undo"; });
    EditOutput quiet;
    EXPECT_EQ(edit::RunEdit(platform, Changes(), quiet.output), 31) << quiet.complaints;
    EXPECT_NE(quiet.complaints.find("was replaced by another file"), std::string::npos)
        << quiet.complaints;
    EXPECT_EQ(files.files["Market.Dat"], other);
    EXPECT_FALSE(files.files.contains("Market.Dat.undo")) << "the record says nothing was done";
    EXPECT_EQ(EditNothing(files), 0) << files.notes;
    EXPECT_EQ(files.files["Market.Dat"], other);
  }
}

#if !defined(_WIN32)
// The same with the real programs and the system's own links.
TEST(Recovery, TheRealProgramsFindTheUndoRecordsThroughALinkAndRefuseAHardLink) {
  ScratchDir dir;
  const tools::DataFiles data = tools::BuildDataFiles(tools::SamplePairs());
  fs::create_directories(dir / "A");
  fs::create_directories(dir / "B");
  testing_support::WriteBytes(dir / "A" / "Market.Dat", data.market);
  testing_support::WriteBytes(dir / "A" / "ZoData.Dat", data.zoData);
  testing_support::WriteBytes(dir / "B" / "ZoData.Dat", data.zoData);
  fs::create_symlink("../A/Market.Dat", dir / "B" / "Market.Dat");
  testing_support::RunOptions options;
  options.captureErrors = true;
  const testing_support::RunResult passed = testing_support::RunIn(dir / "B", Update, options);
  ASSERT_EQ(passed.exitStatus, 0) << passed.errors;
  EXPECT_TRUE(fs::exists(dir / "A" / "Market.Dat.pass-undo"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "B" / "Market.Dat.pass-undo")));
  options.arguments = {"--undo-pass"};
  const testing_support::RunResult undone = testing_support::RunIn(dir / "A", Edit, options);
  EXPECT_EQ(undone.exitStatus, 0) << undone.errors;
  EXPECT_EQ(testing_support::ReadBytes(dir / "A" / "Market.Dat"), data.market);

  fs::remove(dir / "B" / "Market.Dat");
  fs::create_hard_link(dir / "A" / "Market.Dat", dir / "B" / "Market.Dat");
  options.arguments = {};
  const testing_support::RunResult refused = testing_support::RunIn(dir / "B", Update, options);
  EXPECT_EQ(refused.exitStatus, 105) << refused.errors;
  EXPECT_EQ(refused.output, testing_support::ErrorLine(105, 0x0109, 0));
  EXPECT_EQ(refused.errors, "");  // a script's standard error: the error line stands alone
  EXPECT_EQ(testing_support::ReadBytes(dir / "A" / "Market.Dat"), data.market);
  const testing_support::RunResult read = testing_support::RunIn(dir / "A", Inspector, options);
  EXPECT_EQ(read.exitStatus, 105) << read.errors;
  EXPECT_NE(read.errors.find("has 1 other name (hard links)"), std::string::npos) << read.errors;
}

// A snapshot B that copied the data files of A after a pass killed there, and hard-linked
// its undo record: no writer in either folder trusts the record with two names, and once
// B's is a file of its own, each folder rolls its own pass back, once.
TEST(Recovery, TheRealProgramsRefuseAnUndoRecordThatASnapshotLinked) {
  ScratchDir dir;
  const tools::DataFiles data = tools::BuildDataFiles(tools::SamplePairs());
  const FileBytes once = testing_support::FaultFreePass(data.market, data.zoData).market;
  const fs::path a = dir / "A";
  const fs::path b = dir / "B";
  fs::create_directories(a);
  fs::create_directories(b);
  testing_support::WriteBytes(a / "Market.Dat", data.market);
  testing_support::WriteBytes(a / "ZoData.Dat", data.zoData);
  testing_support::RunOptions options;
  options.captureErrors = true;
  options.interrupt = testing_support::Interrupt{SYS_write, MarketSize, 80, SIGKILL};
  ASSERT_EQ(testing_support::RunIn(a, Update, options).signal, SIGKILL);
  options.interrupt.reset();
  fs::copy_file(a / "Market.Dat", b / "Market.Dat");
  fs::copy_file(a / "ZoData.Dat", b / "ZoData.Dat");
  fs::create_hard_link(a / "Market.Dat.pass-undo", b / "Market.Dat.pass-undo");
  const FileBytes cutOff = testing_support::ReadBytes(a / "Market.Dat");
  const FileBytes record = testing_support::ReadBytes(a / "Market.Dat.pass-undo");
  options.arguments = {"--set", "155=1"};
  const testing_support::RunResult edited = testing_support::RunIn(b, Edit, options);
  EXPECT_EQ(edited.exitStatus, 105) << edited.errors;
  EXPECT_NE(edited.errors.find("Market.Dat.pass-undo has 1 other name (hard links)"),
            std::string::npos)
      << edited.errors;
  options.arguments = {};
  const testing_support::RunResult passed = testing_support::RunIn(a, Update, options);
  EXPECT_EQ(passed.exitStatus, 105) << passed.errors;
  const testing_support::RunResult seen = testing_support::RunIn(a, Inspector, options);
  EXPECT_EQ(seen.output.find("failed and was put back"), std::string::npos) << seen.output;
  EXPECT_NE(seen.errors.find("market-update and market-edit refuse it"), std::string::npos)
      << seen.errors;
  EXPECT_EQ(testing_support::ReadBytes(a / "Market.Dat"), cutOff);
  EXPECT_EQ(testing_support::ReadBytes(b / "Market.Dat"), cutOff);
  EXPECT_EQ(testing_support::ReadBytes(a / "Market.Dat.pass-undo"), record);
  // B's record made a file of its own, as the message says.
  fs::copy_file(b / "Market.Dat.pass-undo", b / "copy");
  fs::rename(b / "copy", b / "Market.Dat.pass-undo");
  const testing_support::RunResult again = testing_support::RunIn(a, Update, options);
  EXPECT_EQ(again.exitStatus, 0) << again.errors;
  EXPECT_EQ(testing_support::ReadBytes(a / "Market.Dat"), once);
  options.arguments = {"--set", "155=1"};
  const testing_support::RunResult editedB = testing_support::RunIn(b, Edit, options);
  EXPECT_EQ(editedB.exitStatus, 0) << editedB.errors;
  const FileBytes copy = testing_support::ReadBytes(b / "Market.Dat");
  EXPECT_TRUE(
      std::equal(data.market.begin(), data.market.begin() + 150 * MarketSize, copy.begin()));
}

// "Market.Dat" of A bound over B's name (mount --bind): one name, two paths. The writers
// refuse it there, and the file stays as it was. Needs root and a system that lets it
// mount, as in CI.
TEST(Recovery, TheRealProgramsRefuseAFileMountedOverTheName) {
  ScratchDir dir;
  const tools::DataFiles data = tools::BuildDataFiles(tools::SamplePairs());
  const fs::path a = dir / "A";
  const fs::path b = dir / "B";
  fs::create_directories(a);
  fs::create_directories(b);
  testing_support::WriteBytes(a / "Market.Dat", data.market);
  testing_support::WriteBytes(a / "ZoData.Dat", data.zoData);
  testing_support::WriteBytes(b / "Market.Dat", {});
  testing_support::WriteBytes(b / "ZoData.Dat", data.zoData);
  const std::string point = (b / "Market.Dat").string();
  if (::mount((a / "Market.Dat").c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "mount --bind refused (" << std::strerror(errno)
                 << "): it needs root and a system that lets it mount";
  }
  const struct Unmount {
    std::string point;
    ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
  } unmount{point};
  testing_support::RunOptions options;
  options.captureErrors = true;
  const testing_support::RunResult passed = testing_support::RunIn(b, Update, options);
  EXPECT_EQ(passed.exitStatus, 105) << passed.errors;
  EXPECT_EQ(passed.errors, "");  // a script sees the error line alone
  options.arguments = {"--set", "3=7"};
  const testing_support::RunResult edited = testing_support::RunIn(b, Edit, options);
  EXPECT_EQ(edited.exitStatus, 105) << edited.errors;
  EXPECT_NE(edited.errors.find("(a bind mount)"), std::string::npos) << edited.errors;
  options.arguments = {};
  const testing_support::RunResult seen = testing_support::RunIn(b, Inspector, options);
  EXPECT_EQ(seen.exitStatus, 105) << seen.errors;
  EXPECT_EQ(testing_support::ReadBytes(a / "Market.Dat"), data.market);
  EXPECT_FALSE(fs::exists(a / "Market.Dat.pass-undo"));
  EXPECT_FALSE(fs::exists(b / "Market.Dat.pass-undo"));
  options.arguments = {};
  EXPECT_EQ(testing_support::RunIn(a, Update, options).exitStatus, 0) << "its own folder";
}

// A folder whose path, with its links followed, is longer than the system takes: made and
// removed a folder at a time, since no call takes its whole path.
class DeepFolder {
 public:
  static constexpr int Depth = 18;  // names of 250 bytes: 4,518 bytes in all
  explicit DeepFolder(const fs::path& top) : name_(250, 'a') {
    int at = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < Depth && at >= 0; ++level) {
      ::mkdirat(at, name_.c_str(), 0755);
      const int next = ::openat(at, name_.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(at);
      at = next;
      levels_.push_back(next);
    }
  }
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;
  ~DeepFolder() {
    for (int level = Depth - 1; level >= 0; --level) {
      ::close(levels_[static_cast<std::size_t>(level)]);
    }
  }
  // Writes a file at the bottom.
  void Write(const std::string& file, const FileBytes& bytes) const {
    const int fd = ::openat(levels_.back(), file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  // The relative path down count levels.
  [[nodiscard]] std::string Down(int count) const {
    std::string path;
    for (int level = 0; level < count; ++level) {
      path += (level == 0 ? "" : "/") + name_;
    }
    return path;
  }
  // Removes everything below the top.
  void Remove() const {
    for (int level = Depth - 1; level >= 0; --level) {
      const int at = levels_[static_cast<std::size_t>(level)];
      if (DIR* entries = ::fdopendir(::dup(at))) {
        while (const dirent* entry = ::readdir(entries)) {
          const std::string name = entry->d_name;
          if (name != "." && name != "..") {
            ::unlinkat(at, name.c_str(), entry->d_type == DT_DIR ? AT_REMOVEDIR : 0);
          }
        }
        ::closedir(entries);
      }
    }
  }

 private:
  std::string name_;
  std::vector<int> levels_;
};

// Reached through links by a path longer than the system takes: every program says so
// alike, and the writers end with 3 before anything is written.
TEST(Recovery, APathTooLongThroughLinksIsSaidAlikeByEveryProgram) {
  ScratchDir dir;
  const tools::DataFiles data = tools::BuildDataFiles(tools::SamplePairs());
  DeepFolder deep(dir.Path());
  deep.Write("Market.Dat", data.market);
  deep.Write("ZoData.Dat", data.zoData);
  fs::create_directories(dir / "data");
  // Each link's own text is short enough; followed, the path is not.
  fs::create_symlink("../" + deep.Down(DeepFolder::Depth / 2), dir / "data" / "half");
  for (const char* name : {"Market.Dat", "ZoData.Dat"}) {
    fs::create_symlink("half/" + deep.Down(DeepFolder::Depth / 2) + "/" + name,
                       dir / "data" / name);
  }
  testing_support::RunOptions options;
  options.captureErrors = true;
  const std::string says =
      "its path, with the links in it followed, is longer than the system takes";
  const testing_support::RunResult passed = testing_support::RunIn(dir / "data", Update, options);
  EXPECT_EQ(passed.exitStatus, 3) << passed.errors;
  EXPECT_EQ(passed.errors, "");  // a script sees the error line alone
  const testing_support::RunResult seen = testing_support::RunIn(dir / "data", Inspector, options);
  EXPECT_NE(seen.errors.find(says), std::string::npos) << seen.errors;
  EXPECT_NE(seen.output.find("Market.Dat: cannot be reached by its path (3 "), std::string::npos)
      << seen.output;
  options.arguments = {"--set", "3=7"};
  const testing_support::RunResult edited = testing_support::RunIn(dir / "data", Edit, options);
  EXPECT_EQ(edited.exitStatus, 3) << edited.errors;
  EXPECT_NE(edited.errors.find(says), std::string::npos) << edited.errors;
  deep.Remove();
}

// A forged edit's record naming a record beyond the first 4 GiB, in a sparse file that
// holds it: no edit wrote it, so it is damage, and no offset wraps onto record 0.
TEST(Recovery, AnEditsRecordBeyondTheFirst4GiBIsDamageAndNothingIsWritten) {
  ScratchDir dir;
  const tools::DataFiles data = tools::BuildDataFiles(tools::SamplePairs());
  constexpr std::uint64_t Size = (std::uint64_t{1} << 32) + 100 * MarketSize;
  testing_support::WriteBytes(dir / "Market.Dat", data.market);
  testing_support::WriteBytes(dir / "ZoData.Dat", data.zoData);
  fs::resize_file(dir / "Market.Dat", Size);
  // At 4,294,967,310, 14 once wrapped to 32 bits: the record says it wrote there what
  // bytes 14 to 19 hold, so that a wrapped check finds its new amount in place.
  UndoEntry beyond{238'609'295, {}, {}};
  std::copy_n(data.market.begin() + 14, 6, beyond.written.begin());
  beyond.old = beyond.written;
  beyond.old[5] ^= 0x44;
  testing_support::WriteBytes(dir / "Market.Dat.undo",
                              Sealed(market::UndoKind::Edit, Size, {beyond}));
  testing_support::RunOptions options;
  options.captureErrors = true;
  const testing_support::RunResult passed = testing_support::RunIn(dir.Path(), Update, options);
  EXPECT_EQ(passed.exitStatus, 104) << passed.errors;
  EXPECT_NE(passed.errors.find("it names record 238609295, beyond the first 4 GiB"),
            std::string::npos)
      << passed.errors;
  std::ifstream market(dir / "Market.Dat", std::ios::binary);
  FileBytes start(150 * MarketSize);
  market.read(reinterpret_cast<char*>(start.data()), static_cast<std::streamsize>(start.size()));
  EXPECT_TRUE(std::equal(start.begin(), start.end(), data.market.begin()));
  EXPECT_EQ(fs::file_size(dir / "Market.Dat"), Size);
}

// "Market.Dat" renamed to another letter case after a pass: its record, found ignoring
// case as the file is, keeps its name for every later step, and no second one is made.
TEST(Recovery, AnUndoRecordFoundInAnotherCaseKeepsItsName) {
  ScratchDir dir;
  const tools::DataFiles data = tools::BuildDataFiles(tools::SamplePairs());
  testing_support::WriteBytes(dir / "Market.Dat", data.market);
  testing_support::WriteBytes(dir / "ZoData.Dat", data.zoData);
  testing_support::RunOptions options;
  options.captureErrors = true;
  ASSERT_EQ(testing_support::RunIn(dir.Path(), Update, options).exitStatus, 0);
  const FileBytes once = testing_support::ReadBytes(dir / "Market.Dat");
  fs::rename(dir / "Market.Dat", dir / "MARKET.DAT");
  const testing_support::RunResult again = testing_support::RunIn(dir.Path(), Update, options);
  ASSERT_EQ(again.exitStatus, 0) << again.errors;
  EXPECT_TRUE(fs::exists(dir / "Market.Dat.pass-undo"));
  EXPECT_FALSE(fs::exists(dir / "MARKET.DAT.pass-undo"));
  options.arguments = {"--undo-pass"};
  const testing_support::RunResult undone = testing_support::RunIn(dir.Path(), Edit, options);
  EXPECT_EQ(undone.exitStatus, 0) << undone.errors;
  EXPECT_EQ(testing_support::ReadBytes(dir / "MARKET.DAT"), once);
  EXPECT_FALSE(fs::exists(dir / "MARKET.DAT.pass-undo"));
  EXPECT_FALSE(fs::exists(dir / "MARKET.DAT.undo"));
}
#endif

TEST(Recovery, WritersTakeTheLockExclusivelyAndReadersShared) {
  for (const runtime::LockMode held : {runtime::LockMode::Shared, runtime::LockMode::Exclusive}) {
    const bool shared = held == runtime::LockMode::Shared;
    MemoryPlatform files = EditFiles();
    files.lockedElsewhere["Market.Dat"] = held;
    const std::map<std::string, FileBytes> before = files.files;
    EditOutput quiet;
    EXPECT_EQ(edit::RunEdit(files, Changes(), quiet.output), 33) << shared;
    EXPECT_EQ(app::RunProgram(files), 33) << shared;
    EXPECT_EQ(Inspect(files).status, shared ? 0 : 33);
    edit::Request dryRun = Changes();
    dryRun.dryRun = true;
    EXPECT_EQ(edit::RunEdit(files, dryRun, quiet.output), shared ? 0 : 33);
    EXPECT_EQ(files.files, before);
  }
}

// The backup's copy of an edit whose rename failed, which is then the only copy of the file
// from before the edit: the edit's finished record says so, and the next writer puts the
// copy in place. One that cannot either leaves both as they are: a pass goes on, an edit
// refuses to begin, and the inspector names the copy, until the way is clear.
TEST(Recovery, TheBackupOfACommittedEditWhoseRenameFailedIsPutInPlaceByTheNextWriter) {
  const MemoryPlatform original = EditFiles();
  const FileBytes before = original.files.at("Market.Dat");
  const FileBytes after = Edited(before);
  const auto failRename = [&](MemoryPlatform& files) {
    files.refusingReplacement["Market.Dat.bak"] = 5;
    EditOutput failed;
    files.journal.clear();
    class FailLateRename : public runtime::ForwardingPlatform {
     public:
      using ForwardingPlatform::ForwardingPlatform;
      runtime::Status ReplaceAccess(const std::string&) noexcept override { return 0; }
    } platform(files);
    ASSERT_EQ(edit::RunEdit(platform, Changes(), failed.output), 5);
    ASSERT_NE(failed.complaints.find("the next run of market-edit or market-update puts it in "
                                     "place of Market.Dat.bak"),
              std::string::npos)
        << failed.complaints;
    ASSERT_TRUE(
        failed.report.ends_with("Done: the changes listed above are made and on the "
                                "disk, but a step after them failed (status 5).\n"))
        << failed.report;
    ASSERT_EQ(files.files["Market.Dat"], after);
    ASSERT_EQ(files.files["Market.Dat.bak.tmp"], before);
    ASSERT_TRUE(files.files.contains("Market.Dat.undo"));
  };
  for (const bool pass : {false, true}) {
    MemoryPlatform files = original;
    failRename(files);
    // Still refused: the writer keeps both; a pass goes on, an edit stops before it writes.
    {
      MemoryPlatform refused = files;
      const int status = pass ? app::RunProgram(refused) : EditNothing(refused);
      EXPECT_EQ(status, pass ? 0 : 5) << refused.notes;
      EXPECT_EQ(refused.files["Market.Dat.bak.tmp"], before);
      EXPECT_TRUE(refused.files.contains("Market.Dat.undo"));
      EXPECT_NE(refused.notes.find("could not take the place of Market.Dat.bak"), std::string::npos)
          << refused.notes;
    }
    // An edit's dry run stops where the edit would.
    {
      MemoryPlatform dry = files;
      edit::Request request = Changes();
      request.dryRun = true;
      EditOutput quiet;
      EXPECT_EQ(edit::RunEdit(dry, request, quiet.output), 5);
      EXPECT_NE(quiet.complaints.find("could not take the place of Market.Dat.bak"),
                std::string::npos)
          << quiet.complaints;
      EXPECT_EQ(dry.files, files.files);
    }
    files.refusingReplacement.clear();
    MemoryPlatform seen = files;
    EXPECT_EQ(Inspect(seen).market, after);
    EXPECT_NE(seen.notes.find("market-inspect: Market.Dat.bak.tmp holds Market.Dat as it was "
                              "before the last edit, which is done; the next market-edit or "
                              "market-update puts it in place of Market.Dat.bak"),
              std::string::npos)
        << seen.notes;
    EXPECT_EQ(seen.files, files.files);
    // The way clear, the next writer finishes the rename and removes the record.
    const int status = pass ? app::RunProgram(files) : EditNothing(files);
    EXPECT_EQ(status, 0) << files.notes;
    EXPECT_EQ(files.files["Market.Dat.bak"], before) << (pass ? "pass" : "edit");
    EXPECT_FALSE(files.files.contains("Market.Dat.bak.tmp"));
    EXPECT_FALSE(files.files.contains("Market.Dat.undo"));
    EXPECT_NE(files.notes.find("Market.Dat.bak.tmp, Market.Dat as it was before the last edit, "
                               "is Market.Dat.bak now"),
              std::string::npos)
        << files.notes;
  }
  // Nor is a link there, whatever it leads to: it goes, and the record with it.
  {
    MemoryPlatform linked = original;
    failRename(linked);
    linked.refusingReplacement.clear();
    linked.files["elsewhere"] = linked.files["Market.Dat.bak.tmp"];
    linked.files.erase("Market.Dat.bak.tmp");
    linked.symbolicLinks["Market.Dat.bak.tmp"] = "elsewhere";
    EXPECT_EQ(EditNothing(linked), 0);
    EXPECT_FALSE(linked.files.contains("Market.Dat.bak"));
    EXPECT_FALSE(linked.files.contains("Market.Dat.undo"));
    EXPECT_EQ(linked.files["elsewhere"], before);
  }
  // A copy that may not be moved (another user's, in a sticky folder): the edit and its
  // dry run stop alike, with the advice to move the backup away, not to remove the copy.
  {
    class CopyStays : public runtime::ForwardingPlatform {
     public:
      using ForwardingPlatform::ForwardingPlatform;
      runtime::Status ReplaceAccess(const std::string& name) noexcept override {
        return name == "Market.Dat.bak.tmp" ? 5 : ForwardingPlatform::ReplaceAccess(name);
      }
      runtime::Status Rename(const std::string& from, const std::string& to) noexcept override {
        return from == "Market.Dat.bak.tmp" ? 5 : ForwardingPlatform::Rename(from, to);
      }
    };
    MemoryPlatform files = original;
    failRename(files);
    files.refusingReplacement.clear();
    for (const bool dryRun : {true, false}) {
      MemoryPlatform tried = files;
      CopyStays platform(tried);
      edit::Request request = Changes();
      request.dryRun = dryRun;
      EditOutput quiet;
      EXPECT_EQ(edit::RunEdit(platform, request, quiet.output), 5) << dryRun;
      EXPECT_NE(quiet.complaints.find("could not take the place of Market.Dat.bak"),
                std::string::npos)
          << dryRun << ": " << quiet.complaints;
      EXPECT_EQ(tried.files, files.files) << dryRun;
    }
  }
  // A copy beside an edit that was never committed is no backup: it goes.
  MemoryPlatform files = original;
  files.files["Market.Dat.bak.tmp"] = before;
  ASSERT_EQ(EditNothing(files), 0);
  EXPECT_FALSE(files.files.contains("Market.Dat.bak.tmp"));
  EXPECT_FALSE(files.files.contains("Market.Dat.bak"));
}

// A folder where the backup goes takes no file's place: the edit finds it before it
// writes anything, rather than after its commit.
TEST(Recovery, AFolderNamedLikeTheBackupStopsTheEditBeforeItWrites) {
  MemoryPlatform files = EditFiles();
  files.directories.insert("Market.Dat.bak");
  const std::map<std::string, FileBytes> before = files.files;
  EditOutput quiet;
  EXPECT_EQ(edit::RunEdit(files, Changes(), quiet.output), 5);
  EXPECT_NE(quiet.complaints.find("Market.Dat.bak is a folder, which the backup cannot replace; "
                                  "nothing was written to Market.Dat. Move it away, or give "
                                  "--no-backup"),
            std::string::npos)
      << quiet.complaints;
  EXPECT_TRUE(
      quiet.report.ends_with("Not done: none of the changes listed above was made "
                             "(status 5).\n"))
      << quiet.report;
  EXPECT_EQ(files.files, before);
  edit::Request noBackup = Changes();
  noBackup.backup = false;
  EXPECT_EQ(edit::RunEdit(files, noBackup, quiet.output), 0);
}

TEST(Recovery, ALeftoverTemporaryIsRemovedWithANote) {
  for (const char* leftover : {"Market.Dat.undo.tmp", "Market.Dat.bak.tmp"}) {
    MemoryPlatform files = EditFiles();
    const FileBytes after = Edited(files.files["Market.Dat"]);
    files.files[leftover] = {1, 2, 3};
    EditOutput quiet;
    EXPECT_EQ(edit::RunEdit(files, Changes(), quiet.output), 0) << quiet.complaints;
    EXPECT_EQ(files.files["Market.Dat"], after);
    EXPECT_FALSE(files.files.contains(leftover));
    EXPECT_NE(files.notes.find(std::string("market-edit: removed ") + leftover + ", left by a run"),
              std::string::npos)
        << files.notes;
  }
}

#if !defined(_WIN32)
// A pipe, or a link to another file, where a temporary goes: neither is opened, so the edit
// neither waits for a reader nor writes through the link.
TEST(Recovery, ATemporaryNameHeldByAPipeOrALinkIsNeverOpened) {
  ScratchDir dir;
  const tools::DataFiles data = tools::BuildDataFiles(tools::SamplePairs());
  testing_support::WriteBytes(dir / "Market.Dat", data.market);
  testing_support::WriteBytes(dir / "ZoData.Dat", data.zoData);
  testing_support::WriteBytes(dir / "victim", {9, 9, 9});
  ASSERT_EQ(::mkfifo((dir / "Market.Dat.undo.tmp").c_str(), 0600), 0);
  fs::create_symlink(dir / "victim", dir / "Market.Dat.bak.tmp");
  testing_support::RunOptions options;
  options.arguments = {"--set", "3=7"};
  options.captureErrors = true;
  const testing_support::RunResult result = testing_support::RunIn(dir.Path(), Edit, options);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(testing_support::ReadBytes(dir / "victim"), (FileBytes{9, 9, 9}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "Market.Dat.undo.tmp")));
  EXPECT_NE(result.errors.find("removed Market.Dat.undo.tmp"), std::string::npos) << result.errors;
}
#endif

}  // namespace

namespace {

int UndoPass(MemoryPlatform& files, std::string* complaints, bool dryRun) {
  edit::Request request;
  request.undoPass = true;
  request.dryRun = dryRun;
  EditOutput quiet;
  const int status = edit::RunEdit(files, request, quiet.output);
  if (complaints != nullptr) {
    *complaints = quiet.complaints + quiet.report;
  }
  return status;
}

std::string LastPassLine(MemoryPlatform& files, bool listUndo) {
  inspect::Inspector inspector(files, ".", false);
  return inspect::FormatSummary(inspector.Facts(), "\n", listUndo);
}

TEST(UndoPass, PutsBackTheLastPassOnlyWhileItsRecordsHoldWhatItWrote) {
  const MemoryPlatform original = EditFiles();
  const FileBytes before = original.files.at("Market.Dat");
  const FileBytes& zoData = original.files.at("ZoData.Dat");
  const FileBytes once = testing_support::FaultFreePass(before, zoData).market;
  std::string said;
  {  // after one pass, then once more
    MemoryPlatform files = original;
    ASSERT_EQ(app::RunProgram(files), 0);
    EXPECT_NE(LastPassLine(files).find("market-edit --undo-pass would put back what the last "
                                       "pass wrote over:\n  record 0: -50500 -> -50000\n"),
              std::string::npos)
        << LastPassLine(files);
    // Unless asked, one line says how many, and the verdict on the next pass stays last.
    EXPECT_EQ(LastPassLine(files, false).substr(LastPassLine(files, false).find("market-edit")),
              "market-edit --undo-pass would put back 150 amounts that the last pass wrote over "
              "(market-inspect --list-undo lists them).\n"
              "The pass would update 150 records and end with status 0.\n");
    ASSERT_EQ(UndoPass(files, &said, true), 0) << said;
    EXPECT_NE(said.find("--dry-run: 150 would be put back"), std::string::npos) << said;
    EXPECT_EQ(files.files["Market.Dat"], once) << "a dry run writes nothing";
    ASSERT_EQ(UndoPass(files, &said), 0) << said;
    EXPECT_EQ(files.files["Market.Dat"], before);
    EXPECT_NE(said.find("150 records put back as they were before the last pass."),
              std::string::npos)
        << said;
    EXPECT_EQ(UndoPass(files, &said), 65);
    EXPECT_NE(said.find("the last pass was undone already"), std::string::npos) << said;
    EXPECT_EQ(files.files["Market.Dat"], before);
    EXPECT_NE(LastPassLine(files).find("The last pass cannot be undone: the last pass was "
                                       "undone already: there is nothing to undo."),
              std::string::npos)
        << LastPassLine(files);
  }
  {  // after two passes: the second is undone, then, from the history, the first
    MemoryPlatform files = original;
    ASSERT_EQ(app::RunProgram(files), 0);
    ASSERT_EQ(app::RunProgram(files), 0);
    ASSERT_EQ(UndoPass(files, &said), 0) << said;
    EXPECT_EQ(files.files["Market.Dat"], once);
    ASSERT_EQ(UndoPass(files, &said), 0) << said;
    EXPECT_EQ(files.files["Market.Dat"], before);
    EXPECT_EQ(UndoPass(files, &said), 65);
    EXPECT_NE(said.find("no pass is left to undo: the last pass was undone already"),
              std::string::npos)
        << said;
  }
  {  // after an edit of a record the pass wrote: refused, naming it; one past them: undone
    MemoryPlatform files = original;
    ASSERT_EQ(app::RunProgram(files), 0);
    ASSERT_EQ(EditNothing(files), 0);  // record 155, which no pass reaches
    edit::Request request;
    request.changes = {SetAmount(3, "7"), SetAmount(99, "8")};
    EditOutput quiet;
    ASSERT_EQ(edit::RunEdit(files, request, quiet.output), 0) << quiet.complaints;
    const FileBytes edited = files.files["Market.Dat"];
    EXPECT_EQ(UndoPass(files, &said), 65);
    EXPECT_NE(said.find("2 records changed since the last pass: 3, 99"), std::string::npos) << said;
    EXPECT_EQ(files.files["Market.Dat"], edited);
    EXPECT_NE(LastPassLine(files).find("cannot be undone: 2 records changed"), std::string::npos);
  }
  {  // after a pass stopped by Ctrl-C: its records stay
    MemoryPlatform files = original;
    FaultyPlatform platform(files, Fault{700, FaultKind::Interrupted});
    static_cast<void>(app::RunProgram(platform));
    files.EndProcess();
    const FileBytes stopped = files.files["Market.Dat"];
    EXPECT_EQ(UndoPass(files, &said), 65);
    EXPECT_NE(said.find("the last pass stopped part-way, and the records it wrote stay"),
              std::string::npos)
        << said;
    EXPECT_EQ(files.files["Market.Dat"], stopped);
  }
  {  // after a pass killed at its 80th write: cut off, about to be rolled back
    MemoryPlatform files = original;
    FaultyPlatform platform(files, Fault{6 + 150 * 4 + 9 + 80 * 2, FaultKind::Killed, 29});
    static_cast<void>(app::RunProgram(platform));
    files.EndProcess();
    const std::string cutOff =
        "the last pass was cut off, and the next market-update or "
        "market-edit puts its old amounts back";
    EXPECT_NE(LastPassLine(files).find(cutOff), std::string::npos) << LastPassLine(files);
    EXPECT_EQ(UndoPass(files, &said, true), 65);
    EXPECT_NE(said.find(cutOff), std::string::npos) << said;
    EXPECT_EQ(UndoPass(files, &said), 65) << said;
    EXPECT_NE(said.find("the last pass was cut off, and its old amounts are back in Market.Dat "
                        "now: there is nothing left to undo; only the old amounts of the pass "
                        "cut off were put back in Market.Dat (status 65)"),
              std::string::npos)
        << said;
    EXPECT_EQ(files.files["Market.Dat"], before);
  }
  {  // after a pass whose finished mark failed: put back
    MemoryPlatform files = original;
    files.syncsBeforeFailure = 2;
    files.syncFailsOnce = true;
    EXPECT_EQ(app::RunProgram(files), 29);
    EXPECT_EQ(UndoPass(files, &said), 65);
    EXPECT_NE(said.find("the last pass failed and was put back, so Market.Dat holds the amounts "
                        "from before it: there is nothing to undo; nothing was written to "
                        "Market.Dat (status 65)"),
              std::string::npos)
        << said;
    EXPECT_EQ(files.files["Market.Dat"], before);
  }
  EXPECT_EQ(UndoPass(*std::make_unique<MemoryPlatform>(original), &said), 65);
  EXPECT_NE(said.find("no pass has left its undo record"), std::string::npos) << said;
}

// A finished pass's record whose entries no pass writes, under a checksum that holds: the
// undo refuses it as damaged and writes nothing.
TEST(UndoPass, RefusesARecordOfEntriesThatNoPassWrites) {
  const MemoryPlatform original = EditFiles();
  const FileBytes& market = original.files.at("Market.Dat");
  std::vector<UndoEntry> beyond = PassEntries(market, 3);
  beyond[2] = Holding(market, 155);
  std::vector<UndoEntry> twice = PassEntries(market, 3);
  twice[2] = Holding(market, 1, 2);
  for (const auto& entries : {beyond, twice, PassEntries(market, 151)}) {
    MemoryPlatform files = original;
    std::vector<UndoEntry> written = entries;
    for (UndoEntry& entry : written) {
      std::swap(entry.old, entry.written);  // as if the pass had written them
    }
    files.files["Market.Dat.pass-undo"] =
        Sealed(market::UndoKind::Pass, market.size(), written, market::UndoState::Finished);
    const std::map<std::string, FileBytes> before = files.files;
    std::string said;
    EXPECT_EQ(UndoPass(files, &said), 104) << said;
    EXPECT_NE(said.find("Market.Dat.pass-undo is damaged: it names"), std::string::npos) << said;
    EXPECT_EQ(files.files, before);
  }
}

// An undo cut off at any point, killed or by a power cut: the next program leaves the
// pass's amounts or the old ones, and an undo run again then finishes the job.
TEST(UndoPass, AnUndoCutOffIsRolledBackAndCanBeRunAgain) {
  MemoryPlatform passed = EditFiles();
  const FileBytes before = passed.files["Market.Dat"];
  ASSERT_EQ(app::RunProgram(passed), 0);
  passed.journal.clear();
  const FileBytes once = passed.files["Market.Dat"];
  MemoryPlatform counting = passed;
  const int start = counting.calls;
  ASSERT_EQ(UndoPass(counting), 0);
  std::vector<testing_support::PowerCut> cuts = testing_support::PowerCuts();
  cuts.insert(cuts.begin(), {"killed", {}});
  for (int call = 1; call <= counting.calls - start + 1; ++call) {
    for (const testing_support::PowerCut& cut : cuts) {
      MemoryPlatform files = passed;
      FaultyPlatform platform(files, Fault{call, FaultKind::Killed, 29});
      edit::Request request;
      request.undoPass = true;
      EditOutput quiet;
      static_cast<void>(edit::RunEdit(platform, request, quiet.output));
      if (cut.choice.keepSector) {
        files.Crash(cut.choice);
      } else {
        files.EndProcess();
      }
      const std::string where = "cut before call " + std::to_string(call) + ", " + cut.name;
      ASSERT_EQ(EditNothing(files), 0) << where << "\n" << files.notes;
      const FileBytes left = files.files["Market.Dat"];
      ASSERT_TRUE(left == once || left == before) << where;
      std::string said;
      const int again = UndoPass(files, &said);
      ASSERT_EQ(files.files["Market.Dat"], before) << where << ": " << said;
      ASSERT_EQ(again, left == once ? 0 : 65) << where << ": " << said;
      if (left == before) {  // the undo was done, whether or not its mark was kept
        ASSERT_NE(said.find("the last pass was undone already"), std::string::npos)
            << where << ": " << said;
      }
    }
  }
}

}  // namespace
