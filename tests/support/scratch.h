#pragma once

// Scratch directories and files on disk, and running a program in such a directory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A new directory, open to every user so that a program run as another one can enter
// it, removed with its contents at the end.
class ScratchDir {
 public:
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  [[nodiscard]] const std::filesystem::path& Path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

enum class StandardOutput { Pipe, Closed, Full, BrokenPipe };

// Sends SIGINT to the program right after the count-th system call of the given number
// (SYS_read or SYS_write) that moved exactly size bytes, watching it with ptrace.
struct Interrupt {
  long systemCall;
  std::uint64_t size;
  int count;
};

struct RunOptions {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // NAME=VALUE entries added to the child's
  bool unprivileged = false;             // as user "nobody" (through setpriv when root); POSIX only
  StandardOutput output = StandardOutput::Pipe;  // Full is POSIX only
  std::optional<Interrupt> interrupt;            // POSIX only
};

struct RunResult {
  int exitStatus = -1;  // -1 when ended by a signal
  int signal = 0;
  bool timedOut = false;
  std::string output;
};

// Runs the program in the directory with SIGINT and SIGPIPE at their defaults, whatever
// the test runner inherited; a run longer than ten seconds is killed and reported.
RunResult RunIn(const std::filesystem::path& directory, const std::string& program,
                const RunOptions& options = {});

}  // namespace testing_support
