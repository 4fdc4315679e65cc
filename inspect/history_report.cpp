#include "inspect/history_report.h"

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

class HistoryReport {
 public:
  HistoryReport(runtime::Platform& platform, const ShowOptions& options)
      : platform_(platform), options_(options), history_(platform) {}

  std::optional<market::Failure> Run(market::MarketFile& file) {
    if (auto failure = history_.Load(file.SideName(market::HistorySuffix))) {
      return failure;
    }
    const std::string name = market::Printable(file.SideName(market::HistorySuffix));
    const std::vector<ChangeFacts>& changes = history_.Changes();
    std::string text = options_.csv ? "time,kind,record,old amount,new amount\n"
                                    : "Changes of " + market::Printable(file.Name()) + " kept in " +
                                          name + ", newest first:\n";
    if (!options_.csv && changes.empty()) {
      text += "  none\n";
    }
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
      if (auto failure = options_.csv ? Rows(*it, text) : Line(*it, text)) {
        return failure;
      }
      if (text.size() >= 64 * 1024 && Out(text)) {
        return market::Failure{ErrorCode::OutputError, "writing the output"};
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

  std::optional<market::Failure> Line(const ChangeFacts& change, std::string& text) {
    text += market::UtcTime(change.time) + "  " + KindOf(change.kind) + " (" +
            ProgramOf(change.kind) + ")";
    if (change.kind == ChangeKind::Undo) {
      const ChangeFacts* pass = Find(change.undid);
      text += pass != nullptr ? ", of " + market::ChangeName(*pass) : ", of a pass";
    }
    text += ": " + runtime::Counted(change.records, "record", "records");
    if (change.summary) {
      text += ", too many to keep one by one\n";
      return std::nullopt;
    }
    std::vector<market::UndoEntry> entries;
    if (auto failure = history_.Entries(change, entries)) {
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

  std::optional<market::Failure> Rows(const ChangeFacts& change, std::string& text) {
    if (change.summary) {
      return std::nullopt;  // its records are not kept
    }
    std::vector<market::UndoEntry> entries;
    if (auto failure = history_.Entries(change, entries)) {
      return failure;
    }
    const std::string lead = market::UtcTime(change.time) + "," + KindOf(change.kind) + ",";
    for (const market::UndoEntry& entry : entries) {
      text += lead + std::to_string(entry.record) + "," + Amount(entry.old, options_.style) + "," +
              Amount(entry.written, options_.style) + "\n";
    }
    return std::nullopt;
  }

  const ChangeFacts* Find(std::uint64_t sequence) const {
    for (const ChangeFacts& change : history_.Changes()) {
      if (change.sequence == sequence) {
        return &change;
      }
    }
    return nullptr;
  }

  // How far back an undo of passes can go, and what was set aside.
  std::string Summary() const {
    std::string stop;
    const std::vector<const ChangeFacts*> passes = history_.PassesToUndo(&stop);
    std::string text;
    if (passes.empty()) {
      text = "No pass in the history is left to undo.\n";
    } else {
      text = "market-edit --undo-pass can go back " +
             runtime::Counted(passes.size(), "pass", "passes") + ", one at a time, to " +
             market::ChangeName(*passes.back()) +
             ", each only while every record it changed still holds what it wrote.\n";
    }
    if (!stop.empty()) {
      text += "It stops there: " + stop + ".\n";
    }
    for (const std::string& damage : history_.Damage()) {
      text += "The history is damaged: " + damage + ".\n";
    }
    if (history_.Damaged()) {
      text += history_.Changes().empty()
                  ? "Nothing before the damage is used: no undo of an earlier pass, and no stale "
                    "check from the history, until new changes are kept.\n"
                  : "Nothing before " + market::ChangeName(history_.Changes().front()) +
                        " is used: the deeper undo and the stale check go back no further.\n";
    }
    return text;
  }

  runtime::Platform& platform_;
  const ShowOptions& options_;
  market::History history_;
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
