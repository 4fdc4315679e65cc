// Runs the whole pass on two files held in memory, with one file call failing on demand,
// and checks what the pass promises: a defined status and its one line, no call after
// the failure, "ZoData.Dat" unchanged, no byte changed outside the amounts of the records
// the pass reached, and nothing after the failing record touched.
//
// Input: two bytes, the file call to fail (little-endian; 0 fails none); one byte, the
// error it fails with (0 for a short transfer); two bytes, the length of "Market.Dat";
// then the bytes of "Market.Dat" followed by those of "ZoData.Dat".

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/update_pass.h"
#include "tests/support/faulty_platform.h"

namespace {

using testing_support::FileBytes;

[[noreturn]] void Broken(const std::string& promise) {
  std::fprintf(stderr, "broken: %s\n", promise.c_str());
  std::abort();
}

void Require(bool holds, const char* promise) {
  if (!holds) {
    Broken(promise);
  }
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The record index in a well-formed line, or -1.
int RecordOfLine(const std::string& line, int code) {
  char expected[16];
  std::snprintf(expected, sizeof expected, "%03d", code);
  const std::string head = std::string("Runtime error ") + expected + " at ";
  if (line.size() != 33 || line.compare(0, head.size(), head) != 0 || line[25] != ':' ||
      line.compare(30, 3, ".\r\n") != 0) {
    return -1;
  }
  int record = 0;
  for (int i = 0; i < 9; ++i) {
    if (i == 4) continue;
    const int digit = Hex(line[21 + i]);
    if (digit < 0) return -1;
    if (i > 4) record = record * 16 + digit;
  }
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) {
    return 0;
  }
  const int failCall = data[0] | (data[1] << 8);
  const std::uint8_t error = data[2];
  std::size_t marketLength = data[3] | (data[4] << 8);
  const std::uint8_t* contents = data + 5;
  const std::size_t available = size - 5;
  marketLength = marketLength < available ? marketLength : available;

  testing_support::MemoryPlatform files;
  files.files["Market.Dat"] = FileBytes(contents, contents + marketLength);
  files.files["ZoData.Dat"] = FileBytes(contents + marketLength, contents + available);
  const testing_support::MemoryPlatform original = files;
  testing_support::Fault fault{failCall == 0 ? INT32_MAX : failCall, std::nullopt};
  if (error != 0) {
    fault.error = error;
  }
  testing_support::FaultyPlatform platform(files, fault);

  const int code = app::RunProgram(platform);
  const bool allowed = code == 0 || code == 100 || code == 101 || code == 205 || code == 207 ||
                       (error != 0 && code == error);
  Require(allowed, "a defined status");
  Require(platform.callsAfterFault == 0, "nothing read or written after a failure");
  Require(files.files["ZoData.Dat"] == original.files.at("ZoData.Dat"), "ZoData.Dat unchanged");
  const FileBytes& before = original.files.at("Market.Dat");
  const FileBytes& after = files.files["Market.Dat"];
  Require(after.size() == before.size(), "Market.Dat keeps its length");
  int lastRecord = 150;  // the first record whose amount the pass did not rewrite
  if (code == 0) {
    Require(files.errorOutput.empty(), "no output on success");
  } else {
    const int record = RecordOfLine(files.errorOutput, code);
    Require(record >= 0, "one well-formed line carrying the status");
    if (platform.failedCall != "Close") {
      lastRecord = record;
    }
  }
  for (std::size_t i = 0; i < after.size(); ++i) {
    const auto record = static_cast<int>(i / app::MarketRecord::Size);
    const bool amount = i % app::MarketRecord::Size < 6;
    const bool mayChange = record < lastRecord && amount;
    const bool failingRecordWrite = record == lastRecord && platform.failedCall == "Write";
    if (!mayChange && !failingRecordWrite) {
      Require(after[i] == before[i], "no byte changed outside the records the pass reached");
    }
  }
  return 0;
}
