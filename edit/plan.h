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
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "edit/edit.h"
#include "market/undo_record.h"
#include "platform/file_handle.h"

namespace edit {

class CsvReader;

using Bytes = Real6::Bytes;

// A failure: the status the program ends with and what was being done.
using cli::Failure;

// One amount to write: its record, the bytes it holds and the bytes it is to hold, as
// the undo record keeps them.
using Planned = market::UndoEntry;

// Positions are 32-bit in the platform's calls, as in the pass.
inline constexpr std::uint64_t ReachableRecords = (std::uint64_t{1} << 32) / 18;

// Changes listed one by one in a summary report; past them only a count. --list-all
// lists every one.
inline constexpr std::uint64_t ListedChanges = 1000;
// Rows of each kind of refusal named; past them only a count.
inline constexpr std::size_t NamedRows = 20;

struct PlanIo {
  // The amount a record holds now (record below the file's count).
  std::function<std::optional<Failure>(std::uint64_t record, Bytes& amount)> stored;
  // An amount that changes, handed on as it is found.
  std::function<std::optional<Failure>(const Planned& change)> change;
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
  class RecordsSeen;
  struct Row;
  struct Columns;

  [[nodiscard]] std::string ImportName() const;
  std::optional<Failure> OpenCsv(runtime::FileHandle& file, runtime::OsHandle& handle);
  // The rows of a workbook (edit/workbook_rows.cpp), considered as the CSV's are.
  std::optional<Failure> ImportWorkbook(runtime::OsHandle handle);
  std::optional<Failure> ConsiderRows(CsvReader& reader, const Columns& columns);
  std::optional<Failure> Consider(const Row& row);
  std::optional<Failure> Change(std::uint64_t record, std::size_t line, const Bytes& stored,
                                const Bytes& now, bool exact, std::string_view typed,
                                std::string_view cell = {});
  std::optional<Failure> Report(std::string_view text);
  void Refuse(Refused& kind, std::size_t line, const std::string& reason);
  // A row of a CSV by its line, of a workbook by its cell.
  void Refuse(Refused& kind, const Row& row, const std::string& reason);
  void Refuse(Refused& kind, std::string_view cell, const std::string& reason);
  std::optional<std::string> DecimalPoint(std::size_t line, std::string_view text,
                                          std::string& converted);

  runtime::Platform& platform_;
  const Request& request_;
  const Output& output_;
  std::string fileName_;
  std::uint64_t records_;
  PlanIo io_;
  std::unique_ptr<RecordsSeen> seen_;
  std::map<std::uint64_t, Bytes> setAmounts_;  // of --set, for repeats in either order
  std::uint64_t changed_ = 0;
  std::uint64_t unchanged_ = 0;
  std::string held_;  // the report's first lines, in a summary
  std::string text_;  // a line of the report being made
  char separator_ = ',';
  char decimalMark_ = 0;  // the first seen in an amount of a file not separated by commas
  std::size_t decimalMarkLine_ = 0;
  Refused bad_;
  Refused stale_;
  Refused rounded_;
};

}  // namespace edit
