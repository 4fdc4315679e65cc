#pragma once

// What the two data files hold, and what the next update pass would do to them, found by
// running the pass itself on copies of the records it reaches: the files are only read.
// The records are read in chunks and handed on one row at a time, so that memory does not
// grow with the size of the files.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "market/market_file.h"
#include "number/real6_text.h"
#include "pass/update_pass.h"
#include "platform/file_handle.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "runtime/status.h"

namespace inspect {

using runtime::Real6;
using runtime::Status;

struct FileFacts {
  std::string name;       // as opened, which may differ in letter case from the one asked
  Status status = 0;      // 0 when it could be read
  Status passStatus = 0;  // what the pass's open for reading and writing would give
  std::uint64_t size = 0;
  std::uint64_t records = 0;  // whole records
  bool partialRecord = false;
};

enum class Next {
  Written,     // the pass would write newAmount
  Stops,       // the pass would stop at this record
  NotReached,  // the pass would stop before this record
  BeyondPass,  // past the records a pass reaches
};

struct RecordRow {
  std::uint64_t index = 0;
  std::optional<Real6> amount;  // absent when the file holds no whole record here
  bool hasCompanion = false;
  std::int16_t firstQualifier = 0;
  std::int16_t secondQualifier = 0;
  bool bonus = false;
  Next next = Next::NotReached;
  Real6 newAmount;
};

// What is known before any row is listed: the files and the outcome of the pass.
struct Inspection {
  FileFacts market;
  FileFacts zoData;
  Status status = 0;          // the status the pass would end with
  runtime::Location where;    // where it would stop, when status is not 0
  std::uint64_t updated = 0;  // records it would rewrite
  std::uint64_t listed = 0;   // rows read from the files
  bool stopRowAfter = false;  // one more row, for a stop at a record the file lacks whole
  // A change cut off, shown (rows and prediction) as the next writer's rollback leaves it.
  std::optional<market::CutOff> shownRolledBack;
  // Whether market-edit --undo-pass could put back what the last pass wrote over.
  market::PassUndo lastPass;
  std::array<Real6, app::RecordCount> newAmounts{};
};

// What a row shows of its record of "ZoData.Dat".
struct Qualifiers {
  std::int16_t first = 0;
  std::int16_t second = 0;
};

// What a run of rows was read from, from which RowOf makes each row on any thread: it
// reads nothing else.
struct RowChunk {
  std::uint64_t first = 0;  // the index of its first row
  std::size_t rows = 0;     // a record of "Market.Dat" each, and last the stop row after them
  // The rows' records, as they are shown: the first records of the buffer, which keeps its
  // size from chunk to chunk so that it is not cleared again before each read.
  runtime::FileBytes market;
  std::size_t records = 0;
  // Of their companions, as many whole ones as "ZoData.Dat" holds.
  std::vector<Qualifiers> companions;
};

// Holds both files of a directory ("." for the current one) open, "Market.Dat" under a
// shared lock so that no pass runs while they are read, from construction to destruction.
// "Market.Dat" is opened through the market layer, which shows a change cut off as its
// rollback will leave the file, and stops the prediction at a damaged undo record.
class Inspector {
 public:
  // Opens the files and predicts the pass. Lists the records the pass reaches, or every
  // record of "Market.Dat" when all is set. program names the notes written on standard
  // error: market-update's own name for its --dry-run.
  Inspector(runtime::Platform& platform, const std::string& directory, bool all,
            std::string_view program = "market-inspect");
  Inspector(const Inspector&) = delete;
  Inspector& operator=(const Inspector&) = delete;

  [[nodiscard]] const Inspection& Facts() const noexcept { return inspection_; }
  // Where "Market.Dat" really is, which its side records stand beside: empty when it could
  // not be opened.
  [[nodiscard]] std::string SidePath() const { return market_.SideName(""); }

  // Reads the rows from the first on and hands each to visit. Returns 0, or the status of
  // a read that failed on the way.
  [[nodiscard]] Status ForEachRow(const std::function<void(const RecordRow&)>& visit);
  // The same rows, a chunk of records at a time, for rows made elsewhere while the next
  // chunk is read: visit may swap the chunk's buffers for others, which the next one fills.
  // The rows of a read that failed part-way are handed on before its status is returned.
  // Without companions, for what needs the amounts alone: "ZoData.Dat" is not read, and
  // the chunks hold only the rows of whole records.
  [[nodiscard]] Status ForEachChunk(const std::function<void(RowChunk&)>& visit,
                                    bool withCompanions = true);
  // Whether ReadRecordsAt may read the records: unless a change cut off is shown rolled
  // back, whose old amounts ForEachChunk alone puts in, in the order of the records.
  [[nodiscard]] bool ReadsAnywhere() const noexcept { return !inspection_.shownRolledBack; }
  // The whole records from first on (of those listed) that fill records: for the amounts
  // alone, read by several threads at once, each where it is told. Returns 0, the status
  // of a read that failed, or ShortRead for records that did not arrive.
  [[nodiscard]] Status ReadRecordsAt(std::uint64_t first, std::span<std::uint8_t> records) noexcept;

 private:
  // The steps of the constructor.
  void OpenMarket(const std::string& directory);
  void ReadPassPrefixes(runtime::FileBytes& market, runtime::FileBytes& zoData);
  bool PassCanOpenBoth();

  runtime::Platform& platform_;
  Inspection inspection_;
  market::MarketFile market_;
  runtime::FileHandle zoData_;
  // Where the pass fails to open "Market.Dat" when its open fails (the market layer's step).
  std::uint16_t openFailedAt_ = app::Point::MarketOpen;
  Status recoverStatus_ = 0;  // the status of the checks of the undo records, when they fail
};

// The row at place in the chunk, as ForEachRow hands it on.
void RowOf(const RowChunk& chunk, std::size_t place, const Inspection& inspection,
           RecordRow& row) noexcept;

struct Style {
  bool exact = false;  // amounts as exact decimal expansions
};

// The rows are written straight into the output at out, which must have room for RowRoom
// characters; each writer returns the end of what it wrote.
inline constexpr std::size_t LongestMeaning = [] {
  std::size_t longest = runtime::Meaning(1).size();  // a number the table lacks
  for (const runtime::StatusEntry& entry : runtime::StatusTable) {
    longest = std::max(longest, entry.meaning.size());
  }
  return longest;
}();
inline constexpr std::size_t RowRoom = 1024;
inline constexpr std::size_t RowSlack = 128;  // what a writer may write past a row's end
// Every cell at its longest, the meaning quoted with every character doubled, and the slack.
static_assert(20 + 2 * runtime::ExactDecimalMaxLength + runtime::HexBytesLength + 2 * 6 + 3 +
                  2 * LongestMeaning + 2 + 8 + 2 + RowSlack <=
              RowRoom);

// The widths of the table's columns. All but the amount's follow from the facts; a first
// reading of the amounts alone grows that one to fit each.
struct TableWidths {
  std::array<std::size_t, 7> columns{};
  std::array<std::size_t, 7> starts{};  // where each column starts in a row, from columns
  // Grows the amount's column to fit those of whole records of "Market.Dat".
  void Fit(std::span<const std::uint8_t> records, Style style) noexcept;
  void Place() noexcept;  // sets starts
};
[[nodiscard]] TableWidths KnownWidths(const Inspection& inspection) noexcept;
char* WriteTableHeader(const TableWidths& widths, std::string_view lineEnd, char* out) noexcept;
// One row, its last column saying what the pass does to the record: the amount it writes
// or in words.
char* WriteTableRow(const RecordRow& row, const Inspection& inspection, Style style,
                    const TableWidths& widths, std::string_view lineEnd, char* out) noexcept;

void AppendCsvHeader(std::string& out);
char* WriteCsvRow(const RecordRow& row, const Inspection& inspection, Style style,
                  char* out) noexcept;
// One field of CSV: quoted when it holds a comma, a quote or a line break. Needs room for
// twice the text and two quotes.
char* WriteCsvField(std::string_view text, char* out) noexcept;

// The files, whether the last pass could be undone (each amount it would put back when
// listUndo is set), and last what the next pass would do.
[[nodiscard]] std::string FormatSummary(const Inspection& inspection, std::string_view lineEnd,
                                        bool listUndo = false);

}  // namespace inspect
