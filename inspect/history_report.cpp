#include "inspect/history_report.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "market/file_names.h"
#include "market/history.h"
#include "market/market_file.h"
#include "number/real6_text.h"

namespace inspect {
namespace {

using market::ChangeFacts;
using market::ChangeKind;
using market::FoundChange;
using runtime::ErrorCode;

// Records named on a change's line; past them only the count.
constexpr std::size_t NamedRecords = 5;

std::string KindOf(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Pass:
      return "pass";
    case ChangeKind::Set:
      return "set";
    case ChangeKind::Import:
      return "import";
    case ChangeKind::Undo:
      return "undo";
  }
  return "change";
}

std::string ProgramOf(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Pass:
      return "market-update";
    case ChangeKind::Set:
      return "market-edit --set";
    case ChangeKind::Import:
      return "market-edit --import";
    case ChangeKind::Undo:
      return "market-edit --undo-pass";
  }
  return "";
}

std::string Amount(const market::Amount& bytes, Style style) {
  const runtime::Real6 value(bytes);
  return style.exact ? runtime::ExactDecimal(value) : runtime::ShortestDecimal(value);
}

// The changes newest first in one walk of the history, and a second walk behind it that
// finds the pass each undo put back; what the summary needs is counted on the way.
class HistoryReport {
 public:
  HistoryReport(runtime::Platform& platform, const ShowOptions& options)
      : platform_(platform), options_(options), history_(platform) {}

  std::optional<market::Failure> Run(market::MarketFile& file) {
    if (auto failure = history_.Load(file.SideName(market::HistorySuffix))) {
      return failure;
    }
    const std::string name = market::Printable(file.SideName(market::HistorySuffix));
    std::string text = options_.csv ? "time,kind,record,old amount,new amount\n"
                                    : "Changes of " + market::Printable(file.Name()) + " kept in " +
                                          name + ", newest first:\n";
    market::HistoryWalk walk(history_);
    std::optional<FoundChange> change;
    if (auto failure = walk.Next(change)) {
      return failure;
    }
    if (!options_.csv && !change) {
      text += "  none\n";
    }
    while (change) {
      oldest_ = change->facts;
      ++walked_;
      if (auto failure = options_.csv ? Rows(walk, *change, text) : Line(walk, *change, text)) {
        return failure;
      }
      if (text.size() >= 64 * 1024 && Out(text)) {
        return market::Failure{ErrorCode::OutputError, "writing the output"};
      }
      if (passes_.Take(change->facts)) {
        ++passCount_;
        lastPass_ = change->facts;
      }
      if (auto failure = walk.Next(change)) {
        return failure;
      }
    }
    const std::string summary = Summary();
    if (options_.csv) {
      platform_.WriteNote(summary);
    } else {
      text += "\n" + summary;
    }
    if (Out(text)) {
      return market::Failure{ErrorCode::OutputError, "writing the output"};
    }
    return std::nullopt;
  }

 private:
  bool Out(std::string& text) {
    const runtime::Status status = text.empty() ? 0 : platform_.WriteOutput(text);
    text.clear();
    return status != 0;
  }

  std::optional<market::Failure> Line(market::HistoryWalk& walk, const FoundChange& found,
                                      std::string& text) {
    const ChangeFacts& change = found.facts;
    text += market::UtcTime(change.time) + "  " + KindOf(change.kind) + " (" +
            ProgramOf(change.kind) + ")";
    if (change.kind == ChangeKind::Undo) {
      std::optional<FoundChange> pass;
      if (auto failure = Find(change.undid, walk, change.sequence, pass)) {
        return failure;
      }
      text += pass ? ", of " + market::ChangeName(pass->facts) : ", of a pass";
    }
    text += ": " + runtime::Counted(change.records, "record", "records");
    if (change.summary) {
      text += ", too many to keep one by one\n";
      return std::nullopt;
    }
    std::vector<market::UndoEntry> entries;
    if (auto failure = walk.Entries(found, entries)) {
      return failure;
    }
    for (std::size_t i = 0; i < entries.size() && i < NamedRecords; ++i) {
      text += (i == 0 ? " (record " : ", ") + std::to_string(entries[i].record) + ": " +
              Amount(entries[i].old, options_.style) + " -> " +
              Amount(entries[i].written, options_.style);
    }
    if (entries.size() > NamedRecords) {
      text += " and " + std::to_string(entries.size() - NamedRecords) + " more";
    }
    text += entries.empty() ? "\n" : ")\n";
    return std::nullopt;
  }

  std::optional<market::Failure> Rows(market::HistoryWalk& walk, const FoundChange& found,
                                      std::string& text) {
    const ChangeFacts& change = found.facts;
    if (change.summary) {
      return std::nullopt;  // its records are not kept
    }
    std::vector<market::UndoEntry> entries;
    if (auto failure = walk.Entries(found, entries)) {
      return failure;
    }
    const std::string lead = market::UtcTime(change.time) + "," + KindOf(change.kind) + ",";
    for (const market::UndoEntry& entry : entries) {
      text += lead + std::to_string(entry.record) + "," + Amount(entry.old, options_.style) + "," +
              Amount(entry.written, options_.style) + "\n";
    }
    return std::nullopt;
  }

  // The change of a sequence number. An undo puts back a pass a little older than itself,
  // so the walk that finds them goes on from where it was, and begins again only when asked
  // for a change newer than the one it stands at: from where the list stands (current, of
  // walk), or for a change not older than that, from the newest. An undo that names a pass
  // far back and the one before it in turn, which no undo does, would take that walk back
  // over the history for each: past a bound of steps in proportion to the history it walks,
  // the pass is not named.
  std::optional<market::Failure> Find(std::uint64_t sequence, const market::HistoryWalk& walk,
                                      std::uint64_t current, std::optional<FoundChange>& found) {
    constexpr std::uint64_t StepsToBegin = 64;  // a walk begun reads a window of entries
    found.reset();
    const auto within = [&] { return finderSteps_ <= 4 * (walked_ + reach_) + 1024; };
    // Once past the oldest change, the walk has found none at or below the last asked for.
    if (!finder_ || (finderAt_ ? finderAt_->facts.sequence < sequence : sequence > asked_)) {
      if (!within()) {
        return std::nullopt;
      }
      if (sequence < current) {
        finder_.emplace(history_, walk);
      } else {
        finder_.emplace(history_);
      }
      finderSteps_ += StepsToBegin;
      run_ = 0;
      finderAt_.reset();
      if (auto failure = finder_->Next(finderAt_)) {
        return failure;
      }
    }
    asked_ = sequence;
    while (finderAt_ && finderAt_->facts.sequence > sequence) {
      if (!within()) {
        return std::nullopt;
      }
      ++finderSteps_;
      reach_ = std::max(reach_, ++run_);
      if (auto failure = finder_->Next(finderAt_)) {
        return failure;
      }
    }
    if (finderAt_ && finderAt_->facts.sequence == sequence) {
      found = finderAt_;
    }
    return std::nullopt;
  }

  // How far back an undo of passes can go, and what was set aside.
  std::string Summary() const {
    const std::string& stop = passes_.Stop();
    std::string text;
    if (passCount_ == 0) {
      text = "No pass in the history is left to undo.\n";
    } else {
      text = "market-edit --undo-pass can go back " +
             runtime::Counted(passCount_, "pass", "passes") + ", one at a time, to " +
             market::ChangeName(lastPass_) +
             ", each only while every record it changed still holds what it wrote.\n";
    }
    if (!stop.empty()) {
      text += "It stops there: " + stop + ".\n";
    }
    for (const std::string& damage : history_.Damage()) {
      text += "The history is damaged: " + damage + ".\n";
    }
    if (history_.Damaged()) {
      text += !oldest_
                  ? "Nothing before the damage is used: no undo of an earlier pass, and no stale "
                    "check from the history, until new changes are kept.\n"
                  : "Nothing before " + market::ChangeName(*oldest_) +
                        " is used: the deeper undo and the stale check go back no further.\n";
    }
    return text;
  }

  runtime::Platform& platform_;
  const ShowOptions& options_;
  market::HistoryReader history_;
  market::PassesLeft passes_;
  std::uint64_t passCount_ = 0;        // the passes an undo can go back
  ChangeFacts lastPass_;               // the oldest of them
  std::optional<ChangeFacts> oldest_;  // the oldest change used
  std::optional<market::HistoryWalk> finder_;
  std::optional<FoundChange> finderAt_;
  std::uint64_t asked_ = 0;
  std::uint64_t walked_ = 0;       // changes listed
  std::uint64_t finderSteps_ = 0;  // of the walk that finds passes, each begun counted too
  std::uint64_t run_ = 0;          // its steps since it began
  std::uint64_t reach_ = 0;        // the most steps from where it began
};

}  // namespace

int ShowHistory(runtime::Platform& platform, const ShowOptions& options, std::string_view program) {
  market::MarketFile file(platform, program);
  if (auto failure = file.Open(options.directory, market::Use::Read)) {
    return cli::Fail(program, *failure);
  }
  HistoryReport report(platform, options);
  if (auto failure = report.Run(file)) {
    return cli::Fail(program, *failure);
  }
  return 0;
}

}  // namespace inspect
