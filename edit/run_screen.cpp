#include "edit/run_screen.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "edit/cell_text.h"

namespace edit {
namespace {

// Past the line at pos, as the reader passes over a row it cannot split: its line break
// and, after a carriage return, the line feed that follows.
std::size_t AfterLine(const char* text, std::size_t pos) {
  while (text[pos] != '\n' && text[pos] != '\r') {
    ++pos;
  }
  return pos + 1 + (text[pos] == '\r' && text[pos + 1] == '\n');
}

FieldAt At(const FieldSpan& field) {
  return {static_cast<std::uint32_t>(field.start), static_cast<std::uint32_t>(field.size)};
}

std::string_view View(const Run& run, FieldAt field) {
  return {run.text.data() + field.start, field.size};
}

// A split row's verdict, where its record's amount is among those the run carries.
void Screen(const RunLayout& layout, const Run& run, const RowSplit& split, ScreenedRow& row,
            RowDetail& detail) {
  detail.recordField = At(split.fields[layout.record]);
  detail.amountField = At(split.fields[layout.amount]);
  detail.haveBytes = layout.haveBytes && layout.bytes < split.fields.size();
  if (detail.haveBytes) {
    detail.bytesField = At(split.fields[layout.bytes]);
  }
  const std::string_view typed = Trimmed(View(run, detail.amountField));
  const auto record = ScreenRecord(layout.rules, Trimmed(View(run, detail.recordField)), typed);
  if (!record || *record < run.firstStored || *record - run.firstStored >= run.stored.size()) {
    return;  // the plan reads it in full
  }
  const Verdict verdict =
      ScreenAmount(layout.rules, typed,
                   detail.haveBytes ? Trimmed(View(run, detail.bytesField)) : std::string_view(),
                   run.stored[*record - run.firstStored]);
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
  row.record = static_cast<std::uint32_t>(*record);
  detail.exact = verdict.exact;
  detail.now = verdict.now;
}

}  // namespace

// Each row as the reader splits it; the run ends in a line break, so that the last row
// ends there, and holds no quote, so that each row is one line.
void ScreenRun(const RunLayout& layout, Run& run) {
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
  std::size_t last = run.size - 1;  // the last row's line break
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
    const auto record =
        RecordInReach(layout.rules, Trimmed(std::string_view(text + field.start, field.size)));
    if (!record) {
      continue;
    }
    span = span ? RecordSpan{std::min(span->first, *record), std::max(span->last, *record)}
                : RecordSpan{*record, *record};
  }
  return span;
}

RunScreen::RunScreen(const RunLayout& layout, unsigned workers)
    : layout_(layout),
      workers_(workers),
      runs_(workers + 2),
      screened_(runs_.size()),
      failed_(runs_.size()) {}

RunScreen::~RunScreen() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

Run* RunScreen::Free() noexcept {
  return handed_ - taken_ < runs_.size() ? &runs_[handed_ % runs_.size()] : nullptr;
}

void RunScreen::Hand(Run& run) {
  if (!started_threads_) {
    started_threads_ = true;
    try {
      for (unsigned i = 0; i < workers_; ++i) {
        threads_.emplace_back(&RunScreen::Work, this);
      }
    } catch (const std::system_error&) {
      // The threads the system gave do the work; without any, this one does.
    }
  }
  const std::size_t at = static_cast<std::size_t>(&run - runs_.data());
  if (threads_.empty()) {
    ScreenRun(layout_, run);
    screened_[at] = 1;
    failed_[at] = nullptr;
    ++handed_;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    screened_[at] = 0;
    failed_[at] = nullptr;
    ++handed_;
  }
  work_.notify_one();
}

Run* RunScreen::Next() {
  if (!Out()) {
    return nullptr;
  }
  const std::size_t at = taken_ % runs_.size();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return screened_[at] != 0; });
  if (failed_[at]) {
    std::rethrow_exception(failed_[at]);
  }
  return &runs_[at];
}

void RunScreen::Work() {
  for (;;) {
    std::size_t at = 0;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [&] { return closing_ || started_ < handed_; });
      if (closing_) {
        return;
      }
      at = started_++ % runs_.size();
    }
    std::exception_ptr failed;
    try {
      ScreenRun(layout_, runs_[at]);
    } catch (...) {
      failed = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      screened_[at] = 1;
      failed_[at] = failed;
    }
    done_.notify_all();
  }
}

}  // namespace edit
