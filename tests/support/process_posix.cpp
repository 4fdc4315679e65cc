// Running a program in a directory, on POSIX systems.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "tests/support/scratch.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// The program that user "nobody" runs: a copy in a folder of this test process that every
// user may enter, made once, since the way to the build tree may be closed to that user
// (a clone in a home folder of mode 700).
std::string ReachableByAnyone(const std::string& program) {
  // Guards both the map and the folder numbering, so two threads cannot make the same copy at
  // once.
  static std::mutex guard;
  static const ScratchDir copies;  // removed with the copies when the tests end
  static std::map<std::string, std::string> made;
  const std::lock_guard<std::mutex> lock(guard);
  if (const auto found = made.find(program); found != made.end()) {
    return found->second;
  }
  // Numbering by the map's size gives 0, 1, 2 and so on, so programs with the same file name do
  // not collide and each copy keeps its name.
  const fs::path folder = copies / std::to_string(made.size());
  fs::create_directory(folder);
  // Set explicitly, because the mode given at creation is narrowed by the process's umask.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const fs::path copy = folder / fs::path(program).filename();
  fs::copy_file(program, copy);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return made.emplace(program, copy.string()).first->second;
}

// Runs in the forked child and ends in exec or _exit. Using _exit skips the exit handlers and
// static destructors inherited from the test process, which would otherwise remove its scratch
// folders.
[[noreturn]] void StartChild(const fs::path& directory, const std::string& program,
                             const RunOptions& options, int outputFd, const int errorFds[2]) {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGXFSZ, SIG_DFL);
  // A blocked signal stays blocked across exec, so a mask inherited from the test runner could
  // keep SIGINT from ever arriving.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::chdir(directory.c_str()) != 0) {
    ::_exit(121);
  }
  if (options.output == StandardOutput::Closed) {
    ::close(STDOUT_FILENO);
  } else {
    ::dup2(outputFd, STDOUT_FILENO);
  }
  // Once duplicated, the original descriptor is surplus. It is kept when it already is standard
  // output, and -1 means there is none.
  if (outputFd != STDOUT_FILENO && outputFd >= 0) {
    ::close(outputFd);
  }
  if (errorFds[1] >= 0) {
    ::dup2(errorFds[1], STDERR_FILENO);
    ::close(errorFds[1]);
    ::close(errorFds[0]);
  }
  // Limits survive exec. Soft and hard are set alike, so an unprivileged program cannot raise them
  // again.
  if (options.fileSizeLimit) {
    const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.memoryLimit) {
    const rlimit limit{*options.memoryLimit, *options.memoryLimit};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  if (options.interrupt || options.hold || options.recordCalls) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);  // lets the parent set its options before exec
  }
  // putenv keeps the pointer instead of copying the text, so the entries must live until exec, as
  // those in options do.
  for (const std::string& entry : options.environment) {
    ::putenv(const_cast<char*>(entry.c_str()));
  }
  std::vector<const char*> argv;
  // setpriv replaces itself with the program, so the process id stays the same and tracing carries
  // on. The "--" keeps the program's own arguments from being read as setpriv options.
  if (options.unprivileged && ::geteuid() == 0) {
    argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  argv.push_back(program.c_str());
  for (const std::string& argument : options.arguments) {
    argv.push_back(argument.c_str());
  }
  argv.push_back(nullptr);
  ::execvp(argv[0], const_cast<char* const*>(argv.data()));
  ::_exit(122);
}

// Lets a child stopped at a system call go on, the first time with the signal, and
// follows its system calls, recording them, until the point has been passed (then the
// child is left stopped, still traced) or, without a point, until it ends. Returns the
// wait status when the child ended.
std::optional<int> Follow(pid_t child, const std::optional<CallPoint>& point,
                          std::vector<SystemCall>& calls, int signal) {
  // Number and size are noted at the entry stop and compared at the exit stop, since the exit
  // report does not carry them. The count starts afresh with each call of Follow.
  long call = -1;
  std::uint64_t size = 0;
  int seen = 0;
  int forward = signal;
  for (;;) {
    int status = 0;
    ::ptrace(PTRACE_SYSCALL, child, nullptr, forward);
    // Cleared at once so that a signal is delivered a single time and not again at each later
    // stop.
    forward = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      return status;
    }
    const int stop = WSTOPSIG(status);
    // PTRACE_O_TRACESYSGOOD sets bit 0x80 in system call stops: SIGTRAP is 5, so they show as 133
    // and differ from a real SIGTRAP.
    if (stop == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      ::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info);
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        call = static_cast<long>(info.entry.nr);
        // For read and write this is the byte count asked for; the call's result is not consulted.
        size = info.entry.args[2];
        // Recorded on entry, so a call that never returns, such as the one that ends the process,
        // is listed too.
        calls.push_back({call, info.entry.args[0], info.entry.args[2]});
      } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && point && call == point->systemCall &&
                 (size == point->size || point->size == AnySize) && ++seen == point->count) {
        // The matching call has done its work, but the program has not yet run on with the result.
        // With a count of 3, the first two matches pass and the third stops here.
        return std::nullopt;
      }
    } else if (stop != SIGTRAP && stop != SIGSTOP) {
      forward = stop;  // any other signal goes on to the program
    }
  }
}

// Takes the child over from its own SIGSTOP and follows it as Follow does.
std::optional<int> FollowUntil(pid_t child, const std::optional<CallPoint>& point,
                               std::vector<SystemCall>& calls) {
  // Options can be set only while the child is stopped, so its SIGSTOP is awaited first.
  // PTRACE_O_EXITKILL ends the child if the tracer goes away.
  int status = 0;
  ::waitpid(child, &status, 0);  // the child's own SIGSTOP
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  return Follow(child, point, calls, 0);
}

// Returns the descriptor the child writes to. Without a pipe, pipeFds stays at -1 and Finish has
// no output to read.
int OutputTarget(const RunOptions& options, int pipeFds[2]) {
  switch (options.output) {
    case StandardOutput::Full:
      return ::open("/dev/full", O_WRONLY);
    case StandardOutput::Closed:
      return -1;
    case StandardOutput::Pipe:
    case StandardOutput::BrokenPipe:
      break;
  }
  if (::pipe(pipeFds) != 0) {
    throw std::runtime_error("cannot make a pipe");
  }
  // Closed before the fork, so no process holds a read end and the program's write meets a broken
  // pipe.
  if (options.output == StandardOutput::BrokenPipe) {
    ::close(pipeFds[0]);
    pipeFds[0] = -1;
  }
  return pipeFds[1];
}

// A pseudo-terminal as a pair like a pipe's: the end read here, and the terminal itself.
void OpenTerminal(int fds[2]) {
  // O_NOCTTY keeps the terminal from becoming the test process's controlling one, here and when
  // the other end is opened.
  fds[0] = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (fds[0] < 0 || ::grantpt(fds[0]) != 0 || ::unlockpt(fds[0]) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  fds[1] = ::open(::ptsname(fds[0]), O_RDWR | O_NOCTTY);
  if (fds[1] < 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
}

}  // namespace

RunningProgram Start(const fs::path& directory, const std::string& program,
                     const RunOptions& options) {
  const bool asNobody = options.unprivileged && ::geteuid() == 0;
  // Copied before the fork, so the record of copies made stays in the parent for later runs.
  const std::string run = asNobody ? ReachableByAnyone(program) : program;
  int pipeFds[2] = {-1, -1};
  const int outputFd = OutputTarget(options, pipeFds);
  int errorFds[2] = {-1, -1};
  if (options.errorsOnTerminal) {
    OpenTerminal(errorFds);
  } else if (options.captureErrors && ::pipe(errorFds) != 0) {
    throw std::runtime_error("cannot make a pipe");
  }
  const pid_t child = ::fork();
  if (child < 0) {
    throw std::runtime_error("cannot fork");
  }
  if (child == 0) {
    StartChild(directory, run, options, outputFd, errorFds);
  }
  // The parent must drop its copies of the write ends; while it held one, Finish would never see
  // the end of the stream.
  if (outputFd >= 0) {
    ::close(outputFd);
  }
  if (errorFds[1] >= 0) {
    ::close(errorFds[1]);
  }
  RunningProgram running;
  running.process = child;
  running.output = pipeFds[0];
  running.errors = errorFds[0];
  // If several are set, interrupt wins over hold and hold over recordCalls. For any of them the
  // child waits in its SIGSTOP until FollowUntil takes it over.
  if (options.interrupt) {
    const Interrupt& at = *options.interrupt;
    running.endedWhileTraced =
        FollowUntil(child, CallPoint{at.systemCall, at.size, at.count}, running.calls);
    // Following on without a point, Follow returns only when the program has ended. Otherwise
    // detaching delivers the signal and lets the program run at full speed.
    if (!running.endedWhileTraced && at.followOn) {
      running.endedWhileTraced = Follow(child, std::nullopt, running.calls, at.signal);
    } else if (!running.endedWhileTraced) {
      ::ptrace(PTRACE_DETACH, child, nullptr, at.signal);
    }
  } else if (options.hold) {
    // A program that ends before reaching the point leaves its wait status here instead of being
    // held.
    running.endedWhileTraced = FollowUntil(child, options.hold, running.calls);
  } else if (options.recordCalls) {
    running.endedWhileTraced = FollowUntil(child, std::nullopt, running.calls);
  }
  return running;
}

void Release(RunningProgram& running) {
  // A ptrace request is accepted only from the tracing thread, so call this from the thread that
  // called Start. A child that ended while traced is already reaped.
  if (!running.endedWhileTraced) {
    ::ptrace(PTRACE_DETACH, static_cast<pid_t>(running.process), nullptr, 0);
  }
}

bool StillRunning(const RunningProgram& running) {
  if (running.endedWhileTraced) {
    return false;
  }
  // With WNOHANG and nothing to report, waitid returns 0 and si_pid stays 0, hence the zeroed
  // struct. WNOWAIT leaves an ended child to be reaped by Finish.
  siginfo_t info{};
  const int result =
      ::waitid(P_PID, static_cast<id_t>(running.process), &info, WEXITED | WNOHANG | WNOWAIT);
  return result == 0 && info.si_pid == 0;
}

// Drains the streams before waiting, because a program blocked on a full pipe would never end. One
// deadline covers both steps.
RunResult Finish(RunningProgram& running) {
  const auto child = static_cast<pid_t>(running.process);
  RunResult result;
  result.calls = std::move(running.calls);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Both pipes are read as they fill, so that a program with much to say on one of them
  // never waits for a reader of the other.
  struct Stream {
    // A reference, so closing a stream also sets the descriptor in running to -1.
    std::intptr_t& fd;
    std::string& text;
  };
  Stream streams[] = {{running.output, result.output}, {running.errors, result.errors}};
  for (;;) {
    pollfd watch[2];
    nfds_t watched = 0;
    Stream* watchedStreams[2];
    for (Stream& stream : streams) {
      if (stream.fd >= 0) {
        watch[watched] = {static_cast<int>(stream.fd), POLLIN, 0};
        watchedStreams[watched++] = &stream;
      }
    }
    if (watched == 0) {
      break;
    }
    // Worked out anew each round, so a program that keeps writing cannot push the deadline back.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready =
        left.count() <= 0 ? 0 : ::poll(watch, watched, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    // Zero is the timeout; a poll error other than EINTR is handled the same way.
    if (ready <= 0) {
      result.timedOut = true;
      ::kill(child, SIGKILL);
      for (Stream& stream : streams) {
        if (stream.fd >= 0) {
          ::close(static_cast<int>(stream.fd));
          stream.fd = -1;
        }
      }
      break;
    }
    for (nfds_t i = 0; i < watched; ++i) {
      // Any event counts, not just POLLIN: a hang-up may come alone, and the read then reports the
      // end.
      if (watch[i].revents == 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t count = ::read(watch[i].fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) {
        continue;
      }
      // Zero is the end of a pipe. A pseudo-terminal on Linux reports its end as an error (EIO),
      // so errors close the stream as well.
      if (count <= 0) {
        ::close(watch[i].fd);
        watchedStreams[i]->fd = -1;
        continue;
      }
      watchedStreams[i]->text.append(buffer, static_cast<std::size_t>(count));
    }
  }
  // A child that ended while traced was reaped then, so its saved status is used and the wait loop
  // is skipped.
  int status = running.endedWhileTraced.value_or(0);
  // Closed streams do not prove the program has ended, as it may close them early, so its end is
  // polled for until the same deadline.
  while (!running.endedWhileTraced) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) {
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      result.timedOut = true;
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    ::usleep(1000);
  }
  // Only one of the two is filled in: a program killed by SIGINT gives signal 2 and keeps exit
  // status -1.
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// Nothing calls Release in between, so a program stopped by a hold would stay so until Finish
// kills it at the deadline.
RunResult RunIn(const fs::path& directory, const std::string& program, const RunOptions& options) {
  RunningProgram running = Start(directory, program, options);
  return Finish(running);
}

}  // namespace testing_support
