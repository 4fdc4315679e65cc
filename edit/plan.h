#pragma once

// The plan of an edit: which records change, found by checking every amount given against
// the bytes the file holds, in one pass over the CSV and in constant memory. Each change
// is handed on as it is found; the report of the changes is written as they are made (or,
// in a summary, the first of them held back until every row has been checked); every
// bad, stale or suspicious row is named (up to a number, then counted) before the edit is
// refused.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "edit/edit.h"
#include "edit/row_screen.h"
#include "market/records_seen.h"
#include "market/undo_record.h"
#include "platform/file_handle.h"

namespace csv {
class CsvReader;
}  // namespace csv

namespace edit {

class RunScreen;
struct Run;
struct RunLayout;

// A failure: the status the program ends with and what was being done.
using cli::Failure;

// One amount to write: its record, the bytes it holds and the bytes it is to hold, as
// the undo record keeps them.
using Planned = market::UndoEntry;

// Changes listed one by one in a summary report; past them only a count. --list-all
// lists every one.
inline constexpr std::uint64_t ListedChanges = 1000;
// Rows of each kind of refusal named; past them only a count.
inline constexpr std::size_t NamedRows = 20;

struct PlanIo {
  // The amount a record holds now (record below the file's count).
  std::function<std::optional<Failure>(std::uint64_t record, Bytes& amount)> stored;
  // The same for records from first on, one for each amount. May be empty.
  std::function<std::optional<Failure>(std::uint64_t first, std::span<Bytes> amounts)> storedRange;
  // An amount that changes, handed on as it is found.
  std::function<std::optional<Failure>(const Planned& change)> change;
  // What the last pass wrote over and wrote, when its undo record tells (nothing
  // otherwise): asked for once, by the first row that carries no bytes. May be empty.
  std::function<std::optional<Failure>(std::vector<Planned>& entries)> lastPass;
  // The newest change the history keeps before which the record held amount, named ("the
  // edit of 2027-01-04 13:50:02 UTC"), or nothing. May be empty.
  std::function<std::optional<Failure>(std::uint64_t record, const Bytes& amount,
                                       std::optional<std::string>& change)>
      heldBefore;
};

class Planner {
 public:
  Planner(runtime::Platform& platform, const Request& request, const Output& output,
          std::string fileName, std::uint64_t records, PlanIo io);
  Planner(const Planner&) = delete;
  Planner& operator=(const Planner&) = delete;
  ~Planner();

  // An amount of --set.
  [[nodiscard]] std::optional<Failure> Set(const Change& change);
  // Every row of the request's CSV.
  [[nodiscard]] std::optional<Failure> Import();
  // After the last amount: the rows refused, named on standard error, as one failure.
  [[nodiscard]] std::optional<Failure> Refusal();
  // The report of the changes that was held back, and the count of those not listed.
  [[nodiscard]] Status FinishReport();

  [[nodiscard]] std::uint64_t Changed() const noexcept { return changed_; }
  [[nodiscard]] std::uint64_t Unchanged() const noexcept { return unchanged_; }

 private:
  struct Refused {
    std::array<const char*, 2> verbs;  // for one row and for more
    std::string heading;               // what such rows are, and what to do
    std::vector<std::string> named;
    std::uint64_t count = 0;
  };
  struct Row;
  struct Columns;
  // The decimal of an amount's text: the text, or its comma made a point; for a mark that
  // may be a thousands separator against the file's rule, the text without it as well.
  struct Reading {
    std::string_view text;
    std::string_view grouped;  // empty unless the mark is ambiguous
    char mark = 0;             // the mark of an ambiguous amount
    std::string negated;       // scratch for each of the steps
    std::string plain;
    std::string converted;
    std::string dropped;
  };

  [[nodiscard]] std::string ImportName() const;
  std::optional<Failure> OpenCsv(runtime::FileHandle& file, runtime::OsHandle& handle);
  // The rows of a workbook (edit/workbook_rows.cpp), considered as the CSV's are.
  std::optional<Failure> ImportWorkbook(runtime::OsHandle handle);
  std::optional<Failure> ConsiderRows(csv::CsvReader& reader, const Columns& columns);
  // Runs of rows handed to the screen's workers while it has room, each with the stored
  // amounts its rows are likely to name.
  std::optional<Failure> HandRuns(csv::CsvReader& reader, RunScreen& screen,
                                  const RunLayout& layout);
  // A screened run's rows, each taken in its order as if read here.
  std::optional<Failure> ConsiderRun(csv::CsvReader& reader, const Run& run);
  void RefuseFewFields(std::size_t line, std::size_t fields);
  std::optional<Failure> Consider(const Row& row);
  std::optional<Failure> Take(const Row& row, std::uint64_t record, const Bytes& stored,
                              const Verdict& verdict);
  std::optional<Failure> ConsiderInFull(const Row& row);
  // The amount to write comes as a number: see Verdict.
  std::optional<Failure> Change(std::uint64_t record, std::size_t line, const Bytes& stored,
                                runtime::Real6 now, bool exact, std::string_view typed,
                                std::string_view cell = {});
  std::optional<Failure> Report(std::string_view text);
  void Refuse(Refused& kind, std::size_t line, const std::string& reason);
  // A row of a CSV by its line, of a workbook by its cell.
  void Refuse(Refused& kind, const Row& row, const std::string& reason);
  void Refuse(Refused& kind, std::string_view where, const std::string& reason);
  // A row's amount as Consider takes it in, step by step.
  struct Candidate {
    std::uint64_t record = 0;
    std::string_view typed;  // as the cell holds it
    std::string_view text;   // as read: a decimal with '.' as its point
    Bytes stored{};
    Bytes now{};
    std::optional<Bytes> exported;       // of the bytes column
    std::optional<std::string> rounded;  // why it is the smallest or largest amount rounded
  };
  bool TakeRecord(const Row& row, std::string_view typed, std::uint64_t& record);
  bool RefuseRecord(const Row& row, std::string_view typed, std::uint64_t& record);
  std::optional<std::string> ReadText(const Row& row, std::string_view typed, Reading& reading);
  std::optional<std::string> ReadSigned(const Row& row, std::string_view typed, Reading& reading);
  // Refusals quote shown, the cell as typed, which parentheses make differ from the text.
  bool ReadTyped(const Row& row, std::string_view text, std::string_view shown, Real6& value,
                 bool& exact, std::optional<std::string>& rounded);
  [[nodiscard]] bool GroupedIsStored(const Bytes& stored) const;
  [[nodiscard]] static bool OdsRounded(const Row& row, const Bytes& stored);
  std::optional<Failure> Judge(const Row& row, const Candidate& c, bool& refused);
  std::optional<Failure> PassReplaced(std::uint64_t record, const Planned*& replaced);
  std::optional<Failure> Stale(std::uint64_t record, const Bytes& stored, const Bytes& now,
                               const std::optional<Bytes>& exported,
                               std::optional<std::string>& why);

  runtime::Platform& platform_;
  const Request& request_;
  const Output& output_;
  std::string fileName_;
  std::uint64_t records_;
  PlanIo io_;
  ScreenRules rules_;
  std::unique_ptr<market::RecordsSeen> seen_;  // a repeated record is refused
  std::map<std::uint64_t, Bytes> setAmounts_;  // of --set, for repeats in either order
  std::uint64_t changed_ = 0;
  std::uint64_t unchanged_ = 0;
  std::string held_;  // the report's first lines, in a summary
  std::string text_;  // a line of the report being made
  char separator_ = ',';
  // The first seen in an amount of a file not separated by commas (or a workbook's text
  // cell) whose form tells it is a decimal mark, and where: "line 2", "amounts!B2".
  char decimalMark_ = 0;
  std::string decimalMarkAt_;
  Reading reading_;
  // The records the last pass changed, with what it wrote over and wrote, once read.
  std::map<std::uint64_t, Planned> passReplaced_;
  bool passRead_ = false;
  Refused bad_;
  Refused stale_;
  Refused rounded_;
  Refused ambiguous_;
};

}  // namespace edit
