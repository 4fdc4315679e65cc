// Runs the whole pass on two files held in memory, with one file call failing on demand,
// and checks what the pass promises: a defined status and its one line, nothing read
// after the failure, and the promises every pass keeps (tests/support/pass_checks.h).
//
// Input: two bytes, the file call to fail (little-endian; 0 fails none); one byte, the
// error it fails with (0 for a short transfer); two bytes, the length of "Market.Dat";
// then the bytes of "Market.Dat" followed by those of "ZoData.Dat".

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pass/update_pass.h"
#include "tests/support/faulty_platform.h"
#include "tests/support/pass_checks.h"
#include "update/program.h"

namespace {

using runtime::FileCall;
using testing_support::FaultKind;
using testing_support::FileBytes;

[[noreturn]] void Broken(const std::string& promise) {
  std::fprintf(stderr, "broken: %s\n", promise.c_str());
  std::abort();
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

  const FileBytes market(contents, contents + marketLength);
  const FileBytes zoData(contents + marketLength, contents + available);
  runtime::MemoryPlatform files;
  files.files = {{"Market.Dat", market}, {"ZoData.Dat", zoData}};
  testing_support::Fault fault{failCall == 0 ? INT32_MAX : failCall};
  fault.kind = error == 0 ? FaultKind::ShortTransfer : FaultKind::Error;
  fault.error = error;
  testing_support::FaultyPlatform platform(files, fault);

  const int code = app::RunProgram(platform);
  const bool allowed = code == 0 || code == 100 || code == 101 || code == 205 || code == 207 ||
                       (error != 0 && code == error);
  if (!allowed) {
    Broken("a defined status");
  }
  // After a failure only the continuation of a transfer cut short (which finds no more
  // progress), the writing of the records read before it behind the pass's undo record
  // (which is opened once, to be marked), the putting back of a record, the sync of what
  // was written and the closes may follow; nothing more is read.
  // An open that fails with "file not found" and does not end the run struck a side file
  // that may be missing, such as an undo record: the run rightly goes on as without one.
  // So does one whose removal of a temporary left by a run cut off fails: the creation of
  // a new one meets what stands there.
  // The pass's own status may be the error's number (100, say): the removal's failure was
  // gone past when a run without it ends the same.
  const auto sameWithoutFault = [&] {
    runtime::MemoryPlatform fresh;
    fresh.files = {{"Market.Dat", market}, {"ZoData.Dat", zoData}};
    return app::RunProgram(fresh) == code;
  };
  const std::vector<FileCall>& after = platform.callsAfterFault;
  const bool takenAsMissing =
      (platform.struck == FileCall::Open && error == runtime::ErrorCode::FileNotFound &&
       code != error) ||
      (platform.struck == FileCall::Remove && (code != error || sameWithoutFault()));
  const bool continued =
      fault.kind == FaultKind::ShortTransfer && !after.empty() && platform.struck == after.front();
  int opens = 0;
  for (std::size_t i = continued ? 1 : 0; !takenAsMissing && i < after.size(); ++i) {
    if (after[i] == FileCall::Read || (after[i] == FileCall::Open && ++opens > 1)) {
      Broken("nothing read after a failure");
    }
  }
  const std::string broken = testing_support::BrokenPromise(market, zoData, files, code);
  if (!broken.empty()) {
    Broken(broken);
  }
  return 0;
}
