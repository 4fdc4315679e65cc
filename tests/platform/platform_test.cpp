// The system platform's locks and sync on real files, the same test on every system.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/system_platform.h"
#include "tests/support/scratch.h"

namespace {

using namespace std::chrono_literals;
using runtime::Access;
using runtime::LockMode;
using runtime::OsHandle;
using testing_support::ScratchDir;

class PlatformLock : public ::testing::Test {
 protected:
  runtime::SystemPlatform platform;
  ScratchDir dir;

  OsHandle Open(Access access) {
    OsHandle handle = 0;
    std::string opened;
    EXPECT_EQ(platform.Open((dir / "f").string(), access, handle, opened), 0);
    return handle;
  }
  void SetUp() override { testing_support::WriteBytes(dir / "f", {1, 2, 3}); }
};

// Each open holds its own lock, even within one process, as another run's would.
TEST_F(PlatformLock, ReadersShareAndAWriterWaitsForThemWithinItsBound) {
  const OsHandle reader = Open(Access::ReadOnly);
  const OsHandle other = Open(Access::ReadOnly);
  const OsHandle writer = Open(Access::ReadWrite);
  EXPECT_EQ(platform.Lock(reader, LockMode::Shared, 0ms), 0);
  EXPECT_EQ(platform.Lock(other, LockMode::Shared, 0ms), 0) << "readers share";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform.Lock(writer, LockMode::Exclusive, 200ms), 33);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms) << "it waited its bound";
  EXPECT_EQ(platform.Close(reader), 0);
  EXPECT_EQ(platform.Close(other), 0);
  EXPECT_EQ(platform.Lock(writer, LockMode::Exclusive, 0ms), 0) << "a close releases the lock";
  const OsHandle late = Open(Access::ReadOnly);
  EXPECT_EQ(platform.Lock(late, LockMode::Shared, 50ms), 33) << "no reader while a writer holds";
  EXPECT_EQ(platform.Sync(writer), 0);
  EXPECT_EQ(platform.Close(writer), 0);
  EXPECT_EQ(platform.Lock(late, LockMode::Shared, 0ms), 0);
  EXPECT_EQ(platform.Close(late), 0);
}

// Locate checks the name against the open file by identity (device and inode, or volume
// and file index): a name that holds another file is refused; a second name of the same
// file is the same file, and counts.
using PlatformLocate = PlatformLock;  // the same real file "f"
TEST_F(PlatformLocate, TellsTheOpenFileFromAnotherByIdentity) {
  testing_support::WriteBytes(dir / "g", {4, 5, 6});
  const OsHandle handle = Open(Access::ReadOnly);
  runtime::FileFacts facts;
  ASSERT_EQ(platform.Locate(handle, (dir / "f").string(), facts), 0);
  EXPECT_EQ(facts.size, 3U);
  EXPECT_EQ(facts.links, 1U);
  EXPECT_FALSE(facts.link);
  EXPECT_FALSE(facts.mountRoot);
  EXPECT_EQ(platform.Locate(handle, (dir / "g").string(), facts),
            runtime::ErrorCode::GeneralFailure)
      << "another file of the same length";
  std::filesystem::create_hard_link(dir / "f", dir / "h");
  ASSERT_EQ(platform.Locate(handle, (dir / "h").string(), facts), 0);
  EXPECT_EQ(facts.links, 2U);
  EXPECT_EQ(platform.Close(handle), 0);
}

}  // namespace
