#pragma once

// Changing amounts of "Market.Dat" safely: only bytes 0 to 5 of the records named, under
// the exclusive lock the pass takes, all or nothing. The file is opened through the
// market layer (market/market_file.h), which rolls back any change cut off first. The old
// and new bytes go into an undo record beside the file ("Market.Dat.undo",
// market/undo_record.h), sealed and synced before any amount is written in place; the
// edit is finished when the record's synced mark says so. A copy of the whole file goes
// into "Market.Dat.bak" before the record is sealed, unless told not to.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "number/real6.h"
#include "platform/platform.h"

namespace edit {

using runtime::Real6;
using runtime::Status;

// One amount to set.
struct Change {
  std::uint64_t record = 0;
  Real6 amount;
  std::string typed;     // the text it was read from
  bool exact = true;     // whether the six-byte real is exactly that text's number
  std::size_t line = 0;  // of the CSV, 0 for the command line
};

// Why an amount or a row was refused.
struct BadData {
  std::size_t line = 0;  // of the CSV, 0 for the command line
  std::string reason;
};

// An amount typed on the command line or in a cell.
[[nodiscard]] std::optional<BadData> ReadChange(std::uint64_t record, std::string_view text,
                                                std::size_t line, Change& change);

struct Request {
  std::string directory = ".";
  std::vector<Change> changes;  // from --set
  std::string importFile;       // or from this CSV; "-" for standard input
  bool dryRun = false;
  bool backup = true;
  bool force = false;          // take rows exported from another state of the file
  bool acceptRounded = false;  // take amounts that look rounded or misread as they stand
  bool listAll = false;        // list every change, however many
  bool undoPass = false;       // put back the amounts the last pass wrote over
};

// Where the edit's texts go: the report on standard output, complaints on standard error.
struct Output {
  std::function<Status(std::string_view)> report;
  std::function<void(std::string_view)> complain;
};

// Runs the edit; returns the exit status.
[[nodiscard]] int RunEdit(runtime::Platform& platform, const Request& request,
                          const Output& output);

}  // namespace edit
