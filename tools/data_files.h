#pragma once

// Builds pairs of data files from a list of record pairs, for the sample and for tests.
// Bytes the pass does not examine get a pattern of their record, so that carrying them
// through unchanged can be seen.

#include <cstdint>
#include <span>
#include <vector>

#include "pass/update_pass.h"

namespace tools {

struct RecordPair {
  runtime::Real6 amount;
  std::int16_t firstQualifier = 0;
  std::int16_t secondQualifier = 0;
};

struct DataFiles {
  std::vector<std::uint8_t> market;
  std::vector<std::uint8_t> zoData;
};

[[nodiscard]] DataFiles BuildDataFiles(std::span<const RecordPair> pairs);

// The bundled sample: 160 pairs, each of the first twenty showing one rule of the pass.
[[nodiscard]] std::vector<RecordPair> SamplePairs();

}  // namespace tools
