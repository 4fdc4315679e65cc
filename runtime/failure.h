#pragma once

// A failure as a program reports it: its status, and what was being done to which file
// ("opening amounts.csv", "writing the report"), and the words messages count things in.
// Shared by the front end, the market layer and the programs.

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/status.h"

namespace runtime {

struct Failure {
  Status status = 0;
  std::string what;
  // The message says what to do itself, where the status table's advice would not fit
  // (the table's 5 speaks of writing, a refused input file is read).
  bool namesNextStep = false;
};

// Whether a failure's message says what to do itself, so that the table's advice is left
// out: one marked so, and every refusal of the programs' own checks (a bad amount or row,
// a damaged undo record, a file with other names), whose next step depends on what was
// refused. The failures of the system take theirs from the table.
[[nodiscard]] inline bool NamesItsOwnNextStep(const Failure& failure) noexcept {
  return failure.namesNextStep || failure.status == ErrorCode::BadData ||
         failure.status == ErrorCode::DamagedUndoRecord || failure.status == ErrorCode::OtherNames;
}

// "1 record", "2 records".
[[nodiscard]] inline std::string Counted(std::uint64_t count, std::string_view one,
                                         std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace runtime
