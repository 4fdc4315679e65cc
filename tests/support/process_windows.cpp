// Running a program in a directory, on Windows.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/windows_platform.h"
#include "tests/support/scratch.h"

namespace testing_support {

namespace {

constexpr int StartAttempts = 5;

// One argument quoted for the command line, as the C runtime splits it again.
std::string Quoted(const std::string& argument) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

// Everything the pipe delivers until its writers close it; the handle is closed.
std::string ReadToTheEnd(std::intptr_t& end) {
  std::string text;
  if (end == -1) {
    return text;
  }
  const auto handle = reinterpret_cast<HANDLE>(end);
  char buffer[4096];
  DWORD count = 0;
  while (::ReadFile(handle, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    text.append(buffer, count);
  }
  ::CloseHandle(handle);
  end = -1;
  return text;
}

}  // namespace

RunningProgram Start(const std::filesystem::path& directory, const std::string& program,
                     const RunOptions& options) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (options.output != StandardOutput::Closed && !::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    throw std::runtime_error("cannot make a pipe");
  }
  if (readEnd != nullptr) {
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  }
  if (options.output == StandardOutput::BrokenPipe) {
    ::CloseHandle(readEnd);
    readEnd = nullptr;
  }
  HANDLE errorsRead = nullptr;
  HANDLE errorsWrite = nullptr;
  if (options.captureErrors) {
    if (!::CreatePipe(&errorsRead, &errorsWrite, &inherit, 0)) {
      throw std::runtime_error("cannot make a pipe");
    }
    ::SetHandleInformation(errorsRead, HANDLE_FLAG_INHERIT, 0);
  }
  std::string commandLine = Quoted(program);
  for (const std::string& argument : options.arguments) {
    commandLine += " " + Quoted(argument);
  }
  // Wide, as a user's shell starts a program: names outside the ANSI code page arrive whole.
  std::wstring wideCommandLine = runtime::WideFromUtf8(commandLine);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;  // none when standard output is to be closed
  startup.hStdError = errorsWrite != nullptr ? errorsWrite : ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const std::wstring where = directory.wstring();
  // A start that fails has run nothing, so it is tried again: under Wine on a loaded
  // machine, one start in thousands has been seen to fail.
  bool started = false;
  DWORD error = 0;
  for (int attempt = 1; attempt <= StartAttempts && !started; ++attempt) {
    started = ::CreateProcessW(nullptr, wideCommandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               where.c_str(), &startup, &process) != 0;
    if (!started) {
      error = ::GetLastError();
      ::Sleep(static_cast<DWORD>(100 * attempt));
    }
  }
  if (!started) {
    throw std::runtime_error("cannot start " + program + " (error " + std::to_string(error) +
                             " after " + std::to_string(StartAttempts) + " attempts)");
  }
  if (writeEnd != nullptr) {
    ::CloseHandle(writeEnd);
  }
  if (errorsWrite != nullptr) {
    ::CloseHandle(errorsWrite);
  }
  ::CloseHandle(process.hThread);
  RunningProgram running;
  running.process = reinterpret_cast<std::intptr_t>(process.hProcess);
  running.output = readEnd == nullptr ? -1 : reinterpret_cast<std::intptr_t>(readEnd);
  running.errors = errorsRead == nullptr ? -1 : reinterpret_cast<std::intptr_t>(errorsRead);
  return running;
}

void Release(RunningProgram& /*running*/) {}

bool StillRunning(const RunningProgram& running) {
  return ::WaitForSingleObject(reinterpret_cast<HANDLE>(running.process), 0) == WAIT_TIMEOUT;
}

RunResult Finish(RunningProgram& running) {
  const auto process = reinterpret_cast<HANDLE>(running.process);
  RunResult result;
  result.output = ReadToTheEnd(running.output);
  result.errors = ReadToTheEnd(running.errors);
  if (::WaitForSingleObject(process, 60000) != WAIT_OBJECT_0) {
    result.timedOut = true;
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  result.exitStatus = static_cast<int>(code);
  ::CloseHandle(process);
  return result;
}

RunResult RunIn(const std::filesystem::path& directory, const std::string& program,
                const RunOptions& options) {
  RunningProgram running = Start(directory, program, options);
  return Finish(running);
}

}  // namespace testing_support
