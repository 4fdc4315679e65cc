#pragma once

// What the plan makes of a row of an import from the row alone and the amount its record
// stores: the same amount, a change that no check refuses, or a row the plan must look at
// with all it knows (the records seen, the file's decimal mark, the amounts the last pass
// replaced) to name what it finds. It holds no state, so rows are screened on any thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include "number/real6.h"

namespace edit {

using Bytes = runtime::Real6::Bytes;

// The longest amount read: more than any real export holds (the longest amount of
// market-inspect --csv --exact is 220 characters).
inline constexpr std::size_t MaxAmountLength = 400;

// Positions are 32-bit in the platform's calls, as in the pass.
inline constexpr std::uint64_t ReachableRecords = (std::uint64_t{1} << 32) / 18;

struct ScreenRules {
  std::uint64_t records = 0;  // in the file
  char separator = ',';
  bool force = false;
  bool acceptRounded = false;
};

// The amount to write as a number, not as bytes: bytes just written one by one and read
// back as a whole wait for each write, on every row.
struct Verdict {
  enum class Kind : std::uint8_t { Unchanged, Changed, Consider };
  Kind kind = Kind::Consider;
  bool exact = false;  // the change holds the amount typed exactly
  // A change whose row carries no bytes: whether it puts back an amount the record held
  // before the last pass or a change the history keeps, only the plan can tell.
  bool staleUnknown = false;
  runtime::Real6 now;
};

// Whether a row's text, trimmed, is digits naming a record of the file that a pass reaches;
// the record into index. (Not in an optional: one made in a call and read back whole at once
// waits on every row for the writes of its pieces.)
[[nodiscard]] bool RecordInReach(const ScreenRules& rules, std::string_view record,
                                 std::uint64_t& index);
// The same, where the plan takes the row as it stands: with an amount of a length that can
// be read.
[[nodiscard]] bool ScreenRecord(const ScreenRules& rules, std::string_view record,
                                std::string_view typed, std::uint64_t& index);

// The row's amount and bytes, trimmed, against the amount its record stores.
[[nodiscard]] Verdict ScreenAmount(const ScreenRules& rules, std::string_view typed,
                                   std::string_view bytes, const Bytes& stored);

// Most amounts are ASCII without a mark, or with a point in a file of commas: read as
// typed, with no decimal mark for the file to set.
[[nodiscard]] bool ReadsAsTyped(std::string_view typed, char separator);

// The record's digits as a number; false for anything else.
[[nodiscard]] bool ReadRecord(std::string_view index, std::uint64_t& record);
// The bytes cell as market-inspect writes it ("0A 00 ...") against the bytes.
[[nodiscard]] bool SameHexBytes(std::string_view cell, const Bytes& stored);
// The same amount: any two zeros are, whatever their other bytes.
[[nodiscard]] bool SameAmount(runtime::Real6 stored, runtime::Real6 typed);
[[nodiscard]] inline bool SameAmount(const Bytes& stored, const Bytes& typed) {
  // Each taken as its amount whole: their arrays compared part by part would wait for the
  // bytes of an amount just made to reach memory.
  return SameAmount(runtime::Real6(stored), runtime::Real6(typed));
}
// The same six bytes, compared as one number: an array's comparison calls memcmp.
[[nodiscard]] inline bool SameBytes(const Bytes& a, const Bytes& b) {
  return runtime::Real6(a).Bits() == runtime::Real6(b).Bits();
}

}  // namespace edit
