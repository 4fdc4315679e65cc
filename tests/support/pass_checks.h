#pragma once

// What every pass promises, whatever it meets, checked the same way by the tests and the
// pass fuzzer; and the small fixtures the tests of the pass share.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "pass/update_pass.h"
#include "platform/memory_platform.h"
#include "runtime/error_line.h"
#include "tools/data_files.h"

namespace testing_support {

using runtime::FileBytes;

// Record pairs for a test: amounts that stay well inside 32 bits when they grow, some
// earning the bonus and some missing it by one in either qualifier.
[[nodiscard]] std::vector<tools::RecordPair> Pairs(std::size_t count);

// "Runtime error NNN at PPPP:RRRR." and CR LF, spelled out here rather than taken from
// the code under test.
[[nodiscard]] std::string ErrorLine(int code, int point, int record);

// The location a well-formed error line carrying the code names, or nothing.
[[nodiscard]] std::optional<runtime::Location> ParseErrorLine(const std::string& line, int code);

// The bytes of records from..to (not past the end of the file).
[[nodiscard]] FileBytes Records(const FileBytes& file, std::size_t recordSize, std::size_t from,
                                std::size_t to);

// The market file as a pass that meets no fault leaves it, and how many records it rewrote.
struct PassResult {
  FileBytes market;
  std::size_t updated = 0;
};
[[nodiscard]] PassResult FaultFreePass(const FileBytes& market, const FileBytes& zoData);

// Checks a pass that ended with code, on files that were market and zoData before and are
// now in after: one well-formed line exactly when the code is not 0; "ZoData.Dat" and the
// length of "Market.Dat" unchanged; every record either as it was or as a pass without
// faults writes it, the rewritten ones a prefix that ends at the record the line names
// (all that the pass reaches when it stops at a close; none when its sync failed).
// Returns the first promise broken, or an empty text.
[[nodiscard]] std::string BrokenPromise(const FileBytes& market, const FileBytes& zoData,
                                        const runtime::MemoryPlatform& after, int code);

}  // namespace testing_support
