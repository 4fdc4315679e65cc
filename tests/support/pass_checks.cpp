/*
 * Judges what a pass left in the in-memory files by running a second pass on a fresh platform from
 * the same starting bytes and comparing the two. The error line, read back by fixed positions,
 * gives the record where rewritten data should end and untouched data begin. The market file is
 * then compared in two ranges, before and after that boundary. Alongside stand the fixtures that
 * build record pairs and expected error lines. No state is kept between calls.
 */
#include "tests/support/pass_checks.h"

#include <cstdio>

#include "market/records.h"

namespace testing_support {
namespace {

using market::MarketRecord;

int Hex(char c) {
  // Lower-case digits give -1, because the line is written with upper-case ones.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads four characters without a bounds check, so the caller must know the length. "01AF" gives
// 431, and one bad digit makes the whole group -1.
int HexGroup(const std::string& text, std::size_t at) {
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = Hex(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Points after the record loop and its commit: a pass that stops there has rewritten all
// it reaches. One whose sync of the records failed has put every old amount back.
bool AfterTheLoop(int point) {
  return point == app::Point::ZoDataClose || point == app::Point::MarketClose ||
         point == app::Point::History;
}

}  // namespace

std::vector<tools::RecordPair> Pairs(std::size_t count) {
  std::vector<tools::RecordPair> pairs;
  for (std::size_t i = 0; i < count; ++i) {
    const auto n = static_cast<std::int32_t>(i);
    // Each third pair, from n = 0, falls one short of the first threshold; n = 4, 9, 14 fall one
    // short of the second. So n = 1 meets both exactly.
    const auto first = static_cast<std::int16_t>(app::FirstThreshold - 1 + (n % 3 != 0));
    const auto second = static_cast<std::int16_t>(app::SecondThreshold - (n % 5 == 4));
    // Amounts start at -50000 and turn positive at n = 49 (813), so both signs occur in longer
    // lists.
    pairs.push_back({runtime::FromInt32(n * 1037 - 50000), first, second});
  }
  return pairs;
}

std::string ErrorLine(int code, int point, int record) {
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %03d at %04X:%04X.\r\n", code, point, record);
  return text;
}

std::optional<runtime::Location> ParseErrorLine(const std::string& line, int code) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", code);
  const std::string head = std::string("Runtime error ") + digits + " at ";
  // With a three-digit code the head fills 0 to 20, the point 21 to 24, the record 26 to 29.
  // Testing the length first keeps the later indexing in range.
  if (line.size() != 33 || line.compare(0, head.size(), head) != 0 || line[25] != ':' ||
      line.compare(30, 3, ".\r\n") != 0) {
    return std::nullopt;
  }
  const int point = HexGroup(line, 21);
  const int record = HexGroup(line, 26);
  if (point < 0 || record < 0) {
    return std::nullopt;
  }
  return runtime::Location{static_cast<std::uint16_t>(point), static_cast<std::uint16_t>(record)};
}

FileBytes Records(const FileBytes& file, std::size_t recordSize, std::size_t from, std::size_t to) {
  const std::size_t begin = std::min(from * recordSize, file.size());
  const std::size_t end = std::min(to * recordSize, file.size());
  // A range whose end lies before its start comes out empty.
  return {file.begin() + static_cast<std::ptrdiff_t>(begin),
          file.begin() + static_cast<std::ptrdiff_t>(std::max(begin, end))};
}

PassResult FaultFreePass(const FileBytes& market, const FileBytes& zoData) {
  runtime::MemoryPlatform platform;
  platform.files = {{std::string(market::MarketFileName), market},
                    {std::string(market::ZoDataFileName), zoData}};
  PassResult result;
  try {
    app::UpdatePass(platform);
    result.updated = app::RecordCount;
  } catch (const runtime::RunError& error) {
    // Even without platform faults the pass can stop; the records before the one named then count
    // as rewritten.
    result.updated = error.Where().record;
  }
  result.market = platform.files[std::string(market::MarketFileName)];
  return result;
}

std::string BrokenPromise(const FileBytes& market, const FileBytes& zoData,
                          const runtime::MemoryPlatform& after, int code) {
  const auto marketAfter = after.files.find(std::string(market::MarketFileName));
  const auto zoDataAfter = after.files.find(std::string(market::ZoDataFileName));
  if (marketAfter == after.files.end() || zoDataAfter == after.files.end()) {
    return "no file is removed";
  }
  if (zoDataAfter->second != zoData) {
    return "ZoData.Dat unchanged";
  }
  if (marketAfter->second.size() != market.size()) {
    return "Market.Dat keeps its length";
  }
  const PassResult clean = FaultFreePass(market, zoData);
  std::size_t updated = clean.updated;
  if (code == 0) {
    if (!after.errorOutput.empty()) {
      return "no output on success";
    }
  } else {
    const std::optional<runtime::Location> where = ParseErrorLine(after.errorOutput, code);
    if (!where) {
      return "one well-formed line carrying the status";
    }
    // For a point after the loop, the boundary stays the reference pass's count.
    if (!AfterTheLoop(where->point)) {
      updated = where->record;
    }
  }
  const std::size_t size = MarketRecord::Size;
  if (Records(marketAfter->second, size, 0, updated) != Records(clean.market, size, 0, updated)) {
    return "the records before the one named are rewritten as a pass without faults does";
  }
  // SIZE_MAX / size is the largest record number whose byte offset cannot overflow; Records cuts
  // it to the file's end.
  if (Records(marketAfter->second, size, updated, SIZE_MAX / size) !=
      Records(market, size, updated, SIZE_MAX / size)) {
    return "the record named and those after it are as they were";
  }
  return {};
}

}  // namespace testing_support
