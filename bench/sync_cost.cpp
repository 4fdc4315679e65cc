// What the sync costs a pass: the pass through the system platform, in a scratch copy of
// the sample on the file system of the given directory, timed with the sync and with the
// sync left out, alternately. Prints the medians of wall time.
// Usage: sync_cost SAMPLE_DIR SCRATCH_PARENT [RUNS]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/forwarding_platform.h"
#include "platform/system_platform.h"
#include "update/program.h"

namespace {

namespace fs = std::filesystem;

// The system platform with a sync that does nothing.
class WithoutSync final : public runtime::ForwardingPlatform {
 public:
  explicit WithoutSync(runtime::Platform& inner) : ForwardingPlatform(inner) {}
  runtime::Status Sync(runtime::OsHandle /*handle*/) noexcept override { return 0; }
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename Platform>
double TimedPass(Platform& platform) {
  const auto start = std::chrono::steady_clock::now();
  if (app::RunProgram(platform) != 0) {
    std::fprintf(stderr, "the pass failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sync_cost SAMPLE_DIR SCRATCH_PARENT [RUNS]\n");
    return 64;
  }
  const int runs = argc > 3 ? std::stoi(argv[3]) : 41;
  const fs::path scratch = fs::path(argv[2]) / ("sync-cost-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  for (const char* name : {"Market.Dat", "ZoData.Dat"}) {
    fs::copy_file(fs::path(argv[1]) / name, scratch / name, fs::copy_options::overwrite_existing);
  }
  fs::current_path(scratch);
  runtime::SystemPlatform synced;
  WithoutSync unsynced(synced);
  std::vector<double> with;
  std::vector<double> without;
  for (int i = 0; i < runs; ++i) {
    with.push_back(TimedPass(synced));
    without.push_back(TimedPass(unsynced));
  }
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(scratch);
  std::printf(
      "median of %d passes: %.3f ms with the sync, %.3f ms without; the sync adds %.3f ms\n", runs,
      Median(with), Median(without), Median(with) - Median(without));
  return 0;
}
