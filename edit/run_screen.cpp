/*
 * Splits runs of CSV rows and compares their amounts with stored ones on worker threads. The
 * caller fills a run from Free, can ask RecordsNamed which stored amounts it is likely to need,
 * and hands it on. ScreenRun then gives each row that is not blank one entry in rows and one in
 * details, and the caller reads them between Next and Taken. A row that Screen cannot settle keeps
 * the kind Consider.
 */
#include "edit/run_screen.h"

#include <algorithm>
#include <string_view>

#include "csv/csv_reader.h"
#include "edit/cell_text.h"

namespace edit {
namespace {

using csv::FieldSpan;
using csv::IsBlankRow;
using csv::RowParse;
using csv::RowSplit;
using csv::RowText;
using csv::SplitRow;

// Past the line at pos, as the reader passes over a row it cannot split: its line break
// and, after a carriage return, the line feed that follows.
std::size_t AfterLine(const char* text, std::size_t pos) {
  // No check against the size: the line break that ends the run stops the scan.
  while (text[pos] != '\n' && text[pos] != '\r') {
    ++pos;
  }
  // In "a\r\nb" the scan stops at 1 and gives 3. After a carriage return that ends the run, this
  // looks one byte into the slack.
  return pos + 1 + (text[pos] == '\r' && text[pos + 1] == '\n');
}

// Narrowed to 32 bits, so a run's text must stay below 4 GiB.
FieldAt At(const FieldSpan& field) {
  return {static_cast<std::uint32_t>(field.start), static_cast<std::uint32_t>(field.size)};
}

std::string_view View(const Run& run, FieldAt field) {
  return {run.text.data() + field.start, field.size};
}

// A split row's verdict, where its record's amount is among those the run carries.
void Screen(const RunLayout& layout, const Run& run, const RowSplit& split, ScreenedRow& row,
            RowDetail& detail) {
  // Indexed unchecked: ScreenRun tests only needed, which must therefore exceed both columns.
  detail.recordField = At(split.fields[layout.record]);
  detail.amountField = At(split.fields[layout.amount]);
  detail.haveBytes = layout.haveBytes && layout.bytes < split.fields.size();
  if (detail.haveBytes) {
    detail.bytesField = At(split.fields[layout.bytes]);
  }
  const std::string_view typed = Trimmed(View(run, detail.amountField));
  std::uint64_t record = 0;
  // With firstStored 100 and 50 amounts, records 100 to 149 go on; 99 or 150 leaves the row at
  // Consider, its fields already noted.
  if (!ScreenRecord(layout.rules, Trimmed(View(run, detail.recordField)), typed, record) ||
      record < run.firstStored || record - run.firstStored >= run.stored.size()) {
    return;  // the plan reads it in full
  }
  const Verdict verdict =
      ScreenAmount(layout.rules, typed,
                   detail.haveBytes ? Trimmed(View(run, detail.bytesField)) : std::string_view(),
                   run.stored[record - run.firstStored]);
  switch (verdict.kind) {
    case Verdict::Kind::Unchanged:
      row.kind = ScreenedRow::Kind::Unchanged;
      break;
    case Verdict::Kind::Changed:
      row.kind = ScreenedRow::Kind::Changed;
      break;
    case Verdict::Kind::Consider:
      return;
  }
  row.record = static_cast<std::uint32_t>(record);
  detail.exact = verdict.exact;
  detail.staleUnknown = verdict.staleUnknown;
  detail.now = verdict.now;
}

}  // namespace

// Each row as the reader splits it; the run ends in a line break, so that the last row
// ends there, and holds no quote, so that each row is one line.
void ScreenRun(const RunLayout& layout, Run& run) {
  // Runs are used again, so the previous results must go first.
  run.rows.clear();
  run.details.clear();
  run.errors.clear();
  RowSplit split;
  const RowText text{run.text.data(), run.size, true};
  std::size_t line = 0;
  for (std::size_t pos = 0; pos < run.size; ++line) {
    if (SplitRow(text, pos, layout.rules.separator, layout.wanted, split) == RowParse::Bad) {
      run.rows.emplace_back().kind = ScreenedRow::Kind::Bad;
      run.details.emplace_back().line = static_cast<std::uint32_t>(line);
      run.errors.push_back(split.error);
      pos = AfterLine(text.text, pos);
      continue;
    }
    pos = split.end;
    if (IsBlankRow(text.text, split.fields)) {
      continue;
    }
    ScreenedRow& row = run.rows.emplace_back();
    RowDetail& detail = run.details.emplace_back();
    detail.line = static_cast<std::uint32_t>(line);
    if (split.fields.size() < layout.needed) {
      row.kind = ScreenedRow::Kind::FewFields;
      detail.fields = static_cast<std::uint32_t>(split.fields.size());
      continue;
    }
    Screen(layout, run, split, row, detail);
  }
  run.lines = line;
}

std::optional<RecordSpan> RecordsNamed(const RunLayout& layout, Run& run) {
  const char* text = run.text.data();
  // The run must not be empty, or this would wrap.
  std::size_t last = run.size - 1;  // the last row's line break
  // Without this step, the search below would stop at once on the carriage return of a final
  // "\r\n".
  last -= last > 0 && text[last - 1] == '\r';
  while (last > 0 && text[last - 1] != '\n' && text[last - 1] != '\r') {
    --last;
  }
  std::optional<RecordSpan> span;
  RowSplit split;
  for (const std::size_t pos : {std::size_t{0}, last}) {
    if (SplitRow({run.text.data(), run.size, true}, pos, layout.rules.separator, layout.record + 1,
                 split) != RowParse::Done ||
        split.fields.size() <= layout.record) {
      continue;
    }
    const FieldSpan& field = split.fields[layout.record];
    std::uint64_t record = 0;
    if (!RecordInReach(layout.rules, Trimmed(std::string_view(text + field.start, field.size)),
                       record)) {
      continue;
    }
    // Rows may descend: 900 then 20 gives 20 to 900.
    span = span ? RecordSpan{std::min(span->first, record), std::max(span->last, record)}
                : RecordSpan{record, record};
  }
  return span;
}

// The workers' function holds this, so the object must stay where it was built.
RunScreen::RunScreen(const RunLayout& layout, unsigned workers)
    : layout_(layout), runs_(workers + 2), work_(workers, [this](Run& run) {
        run.failed = nullptr;
        try {
          ScreenRun(layout_, run);
        } catch (...) {
          run.failed = std::current_exception();
        }
      }) {}

Run* RunScreen::Free() noexcept {
  // A ring: of 6 runs with 8 handed and 3 taken, 5 are out and slot 2 is free. Until Hand is
  // called, Free gives the same run again.
  return handed_ - taken_ < runs_.size() ? &runs_[handed_ % runs_.size()] : nullptr;
}

// The run still counts as out until Taken, even when its failure is thrown here.
Run* RunScreen::Next() {
  Run* run = work_.Oldest();
  if (run != nullptr && run->failed) {
    std::rethrow_exception(run->failed);
  }
  return run;
}

}  // namespace edit
