// The system platform's locks and sync on real files, the same test on every system.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_platform.h"
#include "platform/system_platform.h"
#include "tests/support/scratch.h"

namespace {

using namespace std::chrono_literals;
using runtime::Access;
using runtime::LockMode;
using runtime::OsHandle;
using testing_support::ScratchDir;

// Takes and releases locks on one real file through separately opened handles and checks the
// status of each step. SetUp writes the file into a scratch directory before the test body runs,
// because Open here expects it to exist. Handles that must conflict are all opened first, so what
// is tested is the lock and not the open.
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
  // The limit is 10 ms under the wait asked for, so a wait that ends slightly early still passes.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms) << "it waited its bound";
  EXPECT_EQ(platform.Close(reader), 0);
  EXPECT_EQ(platform.Close(other), 0);
  EXPECT_EQ(platform.Lock(writer, LockMode::Exclusive, 0ms), 0) << "a close releases the lock";
  const OsHandle late = Open(Access::ReadOnly);
  EXPECT_EQ(platform.Lock(late, LockMode::Shared, 50ms), 33) << "no reader while a writer holds";
  EXPECT_EQ(platform.Sync(writer), 0);
  EXPECT_EQ(platform.Close(writer), 0);
  // The handle refused above gets the lock without waiting, so a refusal leaves it usable.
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

// Reads at places of their own, from several threads at once on one handle, as the table's
// measuring does: each gets the bytes at its offset, one across the end the rest of them,
// one past the end none; and a read from the handle's position goes on after a seek. The
// same on the memory platform the tests use.
constexpr std::size_t Size = 200'000;
std::uint8_t ByteAt(std::size_t at) { return static_cast<std::uint8_t>(at * 7 % 251); }

std::vector<std::uint8_t> NumberedBytes() {
  std::vector<std::uint8_t> bytes(Size);
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    bytes[at] = ByteAt(at);
  }
  return bytes;
}

void ReadsAtOffsetsFromThreadsAtOnce(runtime::Platform& platform, const std::string& name) {
  OsHandle handle = 0;
  std::string opened;
  ASSERT_EQ(platform.Open(name, Access::ReadOnly, handle, opened), 0);
  std::vector<int> wrong(4);
  std::vector<std::thread> readers;
  for (std::size_t reader = 0; reader < wrong.size(); ++reader) {
    readers.emplace_back([&, reader] {
      std::vector<std::uint8_t> buffer(4099);
      for (std::size_t at = reader * 1013; at < Size; at += wrong.size() * 1013) {
        std::size_t got = 0;
        const runtime::Status status = runtime::ReadFullyAt(platform, handle, at, buffer, got);
        bool right = status == 0 && got == std::min(buffer.size(), Size - at);
        for (std::size_t i = 0; right && i < got; ++i) {
          right = buffer[i] == ByteAt(at + i);
        }
        wrong[reader] += right ? 0 : 1;
      }
    });
  }
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
  std::uint8_t bytes[3] = {};
  std::size_t got = 1;
  EXPECT_EQ(platform.ReadAt(handle, Size + 10, bytes, got), 0);
  EXPECT_EQ(got, 0U) << "past the end";
  EXPECT_EQ(platform.Seek(handle, 5), 0);
  EXPECT_EQ(platform.Read(handle, bytes, got), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + got),
            (std::vector<std::uint8_t>{ByteAt(5), ByteAt(6), ByteAt(7)}));
  EXPECT_EQ(platform.Close(handle), 0);
}

using PlatformReadAt = PlatformLock;  // the platform of the system, and a scratch directory
TEST_F(PlatformReadAt, ReadsAtOffsetsFromThreadsAtOnce) {
  testing_support::WriteBytes(dir / "numbered", NumberedBytes());
  ReadsAtOffsetsFromThreadsAtOnce(platform, (dir / "numbered").string());
}

TEST(MemoryPlatformReadAt, ReadsAtOffsetsFromThreadsAtOnce) {
  runtime::MemoryPlatform platform;
  platform.files["numbered"] = NumberedBytes();
  ReadsAtOffsetsFromThreadsAtOnce(platform, "numbered");
}

}  // namespace
