// The resources of the three Windows programs, read as Windows reads them: the version
// information that Properties -> Details shows, and the manifest the loader applies.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "market_version.h"
#include "platform/program_arguments.h"

namespace {

// The path is UTF-8 and goes through Wide before a Windows call; the name is wide and has no
// ".exe", which the test of OriginalFilename appends.
struct Program {
  const char* path;
  const wchar_t* name;
};

// Both tests loop over this table, so a program added here is held to the version and the manifest
// checks alike.
const Program Programs[] = {
    {MARKET_UPDATE_PATH, L"market-update"},
    {MARKET_INSPECT_PATH, L"market-inspect"},
    {MARKET_EDIT_PATH, L"market-edit"},
};

std::wstring Wide(const std::string& text) { return runtime::PathFromUtf8(text).wstring(); }

// A string of the version information in U.S. English, UTF-16; empty when it lacks it.
std::wstring VersionString(std::vector<char>& information, const std::wstring& key) {
  void* value = nullptr;
  UINT length = 0;
  // The key names one language and code page, so strings stored under another pair come back
  // empty, as if missing.
  const std::wstring query = L"\\StringFileInfo\\040904B0\\" + key;
  // The check for a zero length also keeps the unsigned length - 1 below from wrapping round.
  if (!::VerQueryValueW(information.data(), query.c_str(), &value, &length) || length == 0) {
    return {};
  }
  // The length counts characters with the NUL: "market-edit.exe" gives 16, and 15 are kept. The
  // copy does not depend on the buffer, into which value points.
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);  // without its NUL
}

TEST(WindowsResources, EachProgramCarriesItsVersionInformation) {
  for (const Program& program : Programs) {
    const std::wstring path = Wide(program.path);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_NE(size, 0U) << program.path << " has no version information";
    std::vector<char> information(size);
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, information.data()));

    void* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(information.data(), L"\\", &fixed, &length));
    const auto* numbers = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    EXPECT_EQ(numbers->dwSignature, 0xFEEF04BDU);
    // Each DWORD packs two 16-bit numbers, the first in the high half: a version 1.2.3 gives
    // 0x00010002 here and 0x00030000 below, so the fourth number must be 0.
    EXPECT_EQ(numbers->dwFileVersionMS,
              static_cast<DWORD>(MARKET_VERSION_MAJOR << 16 | MARKET_VERSION_MINOR));
    EXPECT_EQ(numbers->dwFileVersionLS, static_cast<DWORD>(MARKET_VERSION_PATCH << 16));
    EXPECT_EQ(numbers->dwFileType, static_cast<DWORD>(VFT_APP));

    const std::wstring version = Wide(MARKET_VERSION);
    EXPECT_EQ(VersionString(information, L"FileVersion"), version) << program.path;
    EXPECT_EQ(VersionString(information, L"ProductVersion"), version) << program.path;
    // The product name is the same for all three programs, unlike OriginalFilename.
    EXPECT_EQ(VersionString(information, L"ProductName"), L"market-update") << program.path;
    EXPECT_EQ(VersionString(information, L"OriginalFilename"), std::wstring(program.name) + L".exe")
        << program.path;
    EXPECT_FALSE(VersionString(information, L"FileDescription").empty()) << program.path;
  }
}

TEST(WindowsResources, EachProgramCarriesAManifestAwareOfLongPaths) {
  for (const Program& program : Programs) {
    const std::wstring path = Wide(program.path);
    // Loaded as data, the program is mapped for its resources only: none of its code runs and its
    // imports are not resolved.
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << program.path;
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << program.path << " has no manifest";
    HGLOBAL loaded = ::LoadResource(module, found);
    // The resource is bytes with no promised NUL, so its size is passed; the copy must be made
    // before FreeLibrary, which may unmap them.
    const std::string manifest(static_cast<const char*>(::LockResource(loaded)),
                               ::SizeofResource(module, found));
    ::FreeLibrary(module);
    // The parts are sought as exact text, so a manifest that means the same with another namespace
    // prefix or spacing fails.
    for (const char* part : {"<ws2:longPathAware>true</ws2:longPathAware>",
                             "xmlns:ws2=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\"",
                             "<requestedExecutionLevel level=\"asInvoker\"",
                             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"}) {
      EXPECT_NE(manifest.find(part), std::string::npos) << program.path << " lacks " << part;
    }
  }
}

}  // namespace
