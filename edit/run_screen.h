#pragma once

// Runs of an import's rows split and screened on worker threads, and handed back in the
// order they were given, so that the plan takes each row in its order as if it had read
// it itself. A run is the text of whole rows without quotes, taken from the reader, with
// the amounts of the records its rows are likely to name, read by the caller; the workers
// touch no file and no state of the plan.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "edit/row_screen.h"
#include "runtime/ordered_work.h"

namespace edit {

// Where a row's fields lie in the text of its run.
struct FieldAt {
  std::uint32_t start = 0;
  std::uint32_t size = 0;
};

// A row of a run as screened: the screen's verdict, or that the row could not be split
// (its error among the run's) or has too few fields. Kept apart from the row's details,
// which the plan reads only for a row that is not Unchanged: most rows cost it eight bytes.
struct ScreenedRow {
  enum class Kind : std::uint8_t { Unchanged, Changed, Consider, Bad, FewFields };
  std::uint32_t record = 0;  // of an unchanged or changed row: below 2^32 / 18, in reach
  Kind kind = Kind::Consider;
};
struct RowDetail {
  std::uint32_t line = 0;    // counted from the run's first line
  std::uint32_t fields = 0;  // of a row with too few
  FieldAt recordField, amountField, bytesField;
  bool haveBytes = false;
  bool exact = false;  // of a change: see Verdict
  bool staleUnknown = false;
  runtime::Real6 now;
};

// How every run is split and screened: the columns the rows are read by.
struct RunLayout {
  ScreenRules rules;
  std::size_t wanted = 0;  // fields split in each row
  std::size_t needed = 0;  // that a row must have
  std::size_t record = 0;
  std::size_t amount = 0;
  std::size_t bytes = 0;
  bool haveBytes = false;
};

// Each on cache lines of its own: a worker writes a run's vectors row by row, and runs
// that shared a line would pass it from core to core on every row.
struct alignas(64) Run {
  std::vector<char> text;  // whole lines, csv::RowSlack bytes of room after them
  std::size_t size = 0;
  std::uint64_t firstStored = 0;  // the record whose amount is stored[0]
  std::vector<Bytes> stored;      // amounts of records that follow each other
  // What the workers made of it.
  std::vector<ScreenedRow> rows;
  std::vector<RowDetail> details;   // one for each row
  std::vector<std::string> errors;  // of its bad rows, in order
  std::size_t lines = 0;
  std::exception_ptr failed;  // the screen's failure to allocate
};

// Splits and screens a run's text, as a worker does: every row from the run's start.
void ScreenRun(const RunLayout& layout, Run& run);

// The records that the first and the last row of a run name, lowest first, where either
// names one of the file: the rows of an export name those between, in order.
struct RecordSpan {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
// (The split writes its line feed past the run's text.)
[[nodiscard]] std::optional<RecordSpan> RecordsNamed(const RunLayout& layout, Run& run);

class RunScreen {
 public:
  // Up to workers threads, started with the first run handed on; a run handed on where the
  // system gave none is screened at once by the caller's thread.
  RunScreen(const RunLayout& layout, unsigned workers);

  // A run to fill and hand on, or null while every run is being screened or waits to be
  // taken back.
  [[nodiscard]] Run* Free() noexcept;
  void Hand(Run& run) {
    work_.Hand(run);
    ++handed_;
  }
  // The oldest run handed on, once screened (a worker's failure to allocate is thrown
  // here); null when none is out.
  [[nodiscard]] Run* Next();
  // The run that Next gave is taken: it is free again.
  void Taken() {
    work_.TakeOldest();
    ++taken_;
  }

 private:
  const RunLayout layout_;
  std::vector<Run> runs_;
  std::size_t handed_ = 0;          // runs handed on, counted from the start
  std::size_t taken_ = 0;           // runs taken back, counted so too
  runtime::OrderedWork<Run> work_;  // last: its workers end before the runs go
};

}  // namespace edit
