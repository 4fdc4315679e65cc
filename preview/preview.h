#pragma once

// What the two data files hold, and what the next update pass would do to them, found by
// running the pass itself on copies in memory: the files are only read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/update_pass.h"
#include "runtime/platform.h"

namespace inspect {

using runtime::Real6;
using runtime::Status;

struct FileFacts {
  std::string name;       // as given to the platform
  Status status = 0;      // 0 when it could be read
  Status passStatus = 0;  // what the pass's open for reading and writing would give
  std::uint64_t size = 0;
  std::uint64_t records = 0;  // whole records
  bool partialRecord = false;
};

enum class Next {
  Written,     // the pass would write newAmount
  Stops,       // the pass would stop at this record
  NotReached,  // the pass would stop before this record
  BeyondPass,  // past the records a pass reaches
};

struct RecordRow {
  std::uint64_t index = 0;
  std::optional<Real6> amount;  // absent when the file holds no whole record here
  bool hasCompanion = false;
  std::int16_t firstQualifier = 0;
  std::int16_t secondQualifier = 0;
  bool bonus = false;
  Next next = Next::NotReached;
  Real6 newAmount;
};

struct Inspection {
  FileFacts market;
  FileFacts zoData;
  std::vector<RecordRow> rows;
  Status status = 0;          // the status the pass would end with
  runtime::Location where;    // where it would stop, when status is not 0
  std::uint64_t updated = 0;  // records it would rewrite
};

// Reads the files of the directory ("." for the current one). Lists the records the pass
// reaches, or every record of "Market.Dat" when all is set.
[[nodiscard]] Inspection Inspect(runtime::Platform& platform, const std::string& directory,
                                 bool all);

// A short meaning of a status, for people.
[[nodiscard]] std::string Meaning(Status status);

struct Style {
  bool exact = false;  // amounts as exact decimal expansions
};

[[nodiscard]] std::string FormatTable(const Inspection& inspection, Style style);
[[nodiscard]] std::string FormatSummary(const Inspection& inspection);
[[nodiscard]] std::string FormatCsv(const Inspection& inspection, Style style);

}  // namespace inspect
