/*
 * Turns the command line into UTF-8 strings, and such strings into paths; Windows splits the
 * process's own command line again, while elsewhere argv's bytes are copied unchanged.
 */
#include "platform/program_arguments.h"

#include <new>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/windows_platform.h"
#endif

namespace runtime {

#if defined(_WIN32)
std::vector<std::string> ProgramArguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr) {
    throw std::bad_alloc();  // the one way the split can fail
  }
  // The array must go back through LocalFree even when a conversion or push_back throws.
  try {
    for (int i = 1; i < count; ++i) {
      arguments.push_back(Utf8FromWide(wide[i]));
    }
  } catch (...) {
    ::LocalFree(wide);
    throw;
  }
  ::LocalFree(wide);
  return arguments;
}
#else
std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // With argc 0 both ends are argv, an empty range; with 3, argv[1] and argv[2] are copied.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
#endif

std::filesystem::path PathFromUtf8(std::string_view name) {
  // The char8_t elements make path read the bytes as UTF-8; plain char would mean the native
  // narrow encoding.
  const std::u8string utf8(name.begin(), name.end());
  return std::filesystem::path(utf8);
}

}  // namespace runtime
