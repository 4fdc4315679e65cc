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

// The rows of CSV whose fields hold no quotes, commas or line breaks, as market-inspect
// writes its numbers; a standard reader reads the rest in a test of its own.
std::vector<std::vector<std::string>> CsvRows(const std::string& text);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

enum class StandardOutput { Pipe, Closed, Full, BrokenPipe };

// A point in the program's run: right after the count-th system call of the given number
// (SYS_read or SYS_write) that moved exactly size bytes (AnySize: whatever its third
// argument), found by watching it with ptrace.
inline constexpr std::uint64_t AnySize = ~std::uint64_t{0};
struct CallPoint {
  long systemCall;
  std::uint64_t size;
  int count;
};

// Sends the signal to the program at the point. Following on, the program goes on slowed
// down by the tracing, so that what the signal starts (a handler thread under Wine) runs
// while the program is still in the middle of its work.
struct Interrupt {
  long systemCall;
  std::uint64_t size;
  int count;
  int signal = 2;  // SIGINT
  bool followOn = false;
};

struct RunOptions {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // NAME=VALUE entries added to the child's
  bool unprivileged = false;             // as user "nobody" (through setpriv when root); POSIX only
  StandardOutput output = StandardOutput::Pipe;  // Full is POSIX only
  std::optional<Interrupt> interrupt;            // POSIX only
  std::optional<CallPoint> hold;                 // stop there until Release; POSIX only
  std::optional<std::uint64_t> fileSizeLimit;    // in bytes; POSIX only
  std::optional<std::uint64_t> memoryLimit;      // address space, in bytes; POSIX only
  bool recordCalls = false;                      // list the system calls made; POSIX only
  bool captureErrors = false;                    // collect standard error
  bool errorsOnTerminal = false;  // standard error on a pseudo-terminal, collected; POSIX only
};

// A system call the program made: its number, first and third arguments.
struct SystemCall {
  long number;
  std::uint64_t firstArgument;
  std::uint64_t thirdArgument;
};

struct RunResult {
  int exitStatus = -1;  // -1 when ended by a signal
  int signal = 0;
  bool timedOut = false;
  std::string output;
  std::string errors;             // with captureErrors
  std::vector<SystemCall> calls;  // with recordCalls
};

// A program started and not yet waited for.
struct RunningProgram {
  std::intptr_t process = -1;           // a process id, or a process handle on Windows
  std::intptr_t output = -1;            // the read end of its standard output, -1 for none
  std::intptr_t errors = -1;            // the read end of its standard error, when captured
  std::optional<int> endedWhileTraced;  // wait status, when it ended while watched
  std::vector<SystemCall> calls;
};

// Starts the program in the directory with SIGINT and SIGPIPE at their defaults, whatever
// the test runner inherited. With a hold, returns once it is stopped at that point.
RunningProgram Start(const std::filesystem::path& directory, const std::string& program,
                     const RunOptions& options = {});
// Lets a held program go on.
void Release(RunningProgram& running);
// Whether the program has not ended yet (it is not waited for).
bool StillRunning(const RunningProgram& running);
// Collects the output and waits for the end; a run longer than ten seconds (from this
// call) is killed and reported.
RunResult Finish(RunningProgram& running);

// Start and Finish in one.
RunResult RunIn(const std::filesystem::path& directory, const std::string& program,
                const RunOptions& options = {});

}  // namespace testing_support
