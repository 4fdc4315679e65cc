#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace runtime {

// Where a failure was detected: a fixed number for the point of detection and the
// record index being processed (0 outside the record loop).
struct Location {
  std::uint16_t point = 0;
  std::uint16_t record = 0;

  friend constexpr bool operator==(const Location&, const Location&) = default;
};

// A fatal failure. Raised where it is detected and handled only at the program's entry,
// which reports it and ends the process with the code as exit status.
class RunError {
 public:
  constexpr explicit RunError(Status code, Location where = {}) noexcept
      : code_(code), where_(where) {}

  [[nodiscard]] constexpr Status Code() const noexcept { return code_; }
  [[nodiscard]] constexpr Location Where() const noexcept { return where_; }

 private:
  Status code_;
  Location where_;
};

// Raises a RunError for a nonzero status; every file operation is followed by it at once.
constexpr void CheckIo(Status status, Location where) {
  if (status != 0) {
    throw RunError(status, where);
  }
}

}  // namespace runtime
