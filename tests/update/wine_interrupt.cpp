// Ctrl-C in the middle of a pass of the Windows program, run under Wine: Wine turns the
// SIGINT sent to its process into the console's Ctrl-C event, which the program's handler
// ends with status 255 and no line. The pass is followed with ptrace and interrupted right
// after one of its record writes. Run by tools/windows_tests.sh.
// Usage: wine_interrupt WINE MARKET_UPDATE_EXE SAMPLE_DIR

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "pass/update_pass.h"
#include "tests/support/pass_checks.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t MarketSize = market::MarketRecord::Size;
using testing_support::FileBytes;
using testing_support::Records;

int Failed(const std::string& what) {
  std::printf("wine_interrupt: %s\n0 passed, 1 failed\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: wine_interrupt WINE MARKET_UPDATE_EXE SAMPLE_DIR\n");
    return 64;
  }
  const fs::path sample = argv[3];
  testing_support::ScratchDir dir;
  const FileBytes market = testing_support::ReadBytes(sample / "Market.Dat");
  const FileBytes zoData = testing_support::ReadBytes(sample / "ZoData.Dat");
  testing_support::WriteBytes(dir / "Market.Dat", market);
  testing_support::WriteBytes(dir / "ZoData.Dat", zoData);
  testing_support::RunOptions options;
  options.arguments = {argv[2]};
  // Interrupted right after its 40th record write. Wine hands the Ctrl-C event to a thread
  // of its own, as Windows does, while the pass goes on, slowed down by the tracing.
  options.interrupt = testing_support::Interrupt{SYS_write, MarketSize, 40, SIGINT, true};
  testing_support::RunningProgram running = testing_support::Start(dir.Path(), argv[1], options);
  const testing_support::RunResult result = testing_support::Finish(running);
  if (result.exitStatus != 255 || !result.output.empty()) {
    return Failed("status " + std::to_string(result.exitStatus) + ", signal " +
                  std::to_string(result.signal) + ", output '" + result.output + "'");
  }
  // Records written before the interrupt stay written, the rest as they were.
  const FileBytes after = testing_support::ReadBytes(dir / "Market.Dat");
  const FileBytes full = testing_support::FaultFreePass(market, zoData).market;
  // The most records that can have been rewritten: a prefix of what the whole pass writes.
  std::optional<std::size_t> updated;
  for (std::size_t k = 0; k <= 150; ++k) {
    if (Records(after, MarketSize, 0, k) == Records(full, MarketSize, 0, k) &&
        Records(after, MarketSize, k, 160) == Records(market, MarketSize, k, 160)) {
      updated = k;
    }
  }
  if (!updated) {
    return Failed("the records rewritten are not those before the interrupt");
  }
  // The 40th write was done when the signal went out; the pass may have written all the
  // rest before the handler's thread ran, which still ends with 255 and no line.
  if (*updated < 40) {
    return Failed("interrupted after " + std::to_string(*updated) +
                  " records, before the write it was sent after");
  }
  std::printf("Ctrl-C after %zu of 150 records: status 255, no line\n1 passed, 0 failed\n",
              *updated);
  return 0;
}
