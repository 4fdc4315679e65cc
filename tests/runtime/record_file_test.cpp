// RecordFile on real files through the POSIX platform.

#include "runtime/record_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <numeric>
#include <vector>

#include "platform/posix_platform.h"
#include "tests/support/scratch.h"

namespace {

using runtime::RecordFile;
using runtime::Status;
using testing_support::ReadBytes;
using testing_support::ScratchDir;
using testing_support::WriteBytes;

// Record n starts at byte n * Size, so with 4 the second record is bytes 4 to 7.
constexpr std::uint16_t Size = 4;
constexpr std::array<std::uint8_t, Size> Nothing{};  // what a record past the end holds

// Each byte is its offset plus one, so a value read back tells where it came from: in 12 bytes,
// record 1 is 5 to 8. Lengths above 255 would wrap to 0.
std::vector<std::uint8_t> Counting(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
  return bytes;
}

// Members are destroyed in reverse order, so the file goes first, while the directory and the
// platform it was given still exist.
class RecordFileTest : public ::testing::Test {
 protected:
  runtime::PosixPlatform platform;
  ScratchDir dir;
  RecordFile file{platform};

  std::string PathOf(const std::string& name) const { return (dir / name).string(); }
};

TEST_F(RecordFileTest, ReadsAndRewritesOneRecordInPlace) {
  WriteBytes(dir / "f", Counting(3 * Size));
  ASSERT_EQ(file.Open(PathOf("f"), Size), 0);
  std::array<std::uint8_t, Size> record{};
  ASSERT_EQ(file.Seek(1), 0);
  ASSERT_EQ(file.Read(record), 0);
  EXPECT_EQ(record, (std::array<std::uint8_t, Size>{5, 6, 7, 8}));
  // Read advanced the position: the next record follows without a Seek.
  ASSERT_EQ(file.Read(record), 0);
  EXPECT_EQ(record[0], 9);

  // Two reads have left the position at record 2, so the write needs a Seek back to record 1.
  ASSERT_EQ(file.Seek(1), 0);
  ASSERT_EQ(file.Write(std::array<std::uint8_t, Size>{0xA, 0xB, 0xC, 0xD}, record), 0);
  ASSERT_EQ(file.Close(), 0);
  // The whole file is compared, which also shows that the neighbouring records and the length are
  // unchanged.
  EXPECT_EQ(ReadBytes(dir / "f"),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 0xA, 0xB, 0xC, 0xD, 9, 10, 11, 12}));
}

TEST_F(RecordFileTest, ReadPastTheEndOrOfAPartialRecordIsShort) {
  // Nine bytes: records 0 and 1 are whole, and record 2 has only its first byte.
  WriteBytes(dir / "f", Counting(2 * Size + 1));
  ASSERT_EQ(file.Open(PathOf("f"), Size), 0);
  std::array<std::uint8_t, Size> record{};
  EXPECT_EQ(file.Seek(2), 0) << "positioning past the end succeeds";
  EXPECT_EQ(file.Read(record), 100) << "partial last record";
  // Record 7 would start at byte 28, well past the ninth and last byte.
  EXPECT_EQ(file.Seek(7), 0);
  EXPECT_EQ(file.Read(record), 100) << "past the end";
  EXPECT_EQ(file.Close(), 0);
  // Neither the seeks past the end nor the short reads may have grown the file.
  EXPECT_EQ(ReadBytes(dir / "f").size(), 2 * Size + 1U);
}

TEST_F(RecordFileTest, WritingAtTheEndExtendsTheFile) {
  WriteBytes(dir / "f", Counting(Size));
  ASSERT_EQ(file.Open(PathOf("f"), Size), 0);
  // The file holds one record, so record 1 starts exactly at its end and the write leaves no gap.
  ASSERT_EQ(file.Seek(1), 0);
  ASSERT_EQ(file.Write(std::array<std::uint8_t, Size>{9, 9, 9, 9}, Nothing), 0);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadBytes(dir / "f"), (std::vector<std::uint8_t>{1, 2, 3, 4, 9, 9, 9, 9}));
}

TEST_F(RecordFileTest, OpenNeverCreatesOrTruncates) {
  // A missing file gives 2, but a missing directory on the way to it gives 3.
  EXPECT_EQ(file.Open(PathOf("missing"), Size), 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_EQ(file.Open(PathOf("no-such-dir/f"), Size), 3);
  WriteBytes(dir / "f", Counting(Size));
  ASSERT_EQ(file.Open(PathOf("f"), Size), 0);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadBytes(dir / "f"), Counting(Size));
}

TEST_F(RecordFileTest, RefusedOpensGiveTheirCodes) {
  std::filesystem::create_directory(dir / "directory");
  WriteBytes(dir / "plain", Counting(Size));
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0666), 0);
  const struct {
    std::string name;
    Status expected;
  } cases[] = {
      {"directory", 5},            // a directory where a file should be
      {"pipe", 5},                 // reading it could block for ever
      {"plain/f", 3},              // a file where a directory should be
      {std::string(300, 'n'), 3},  // a name longer than any the system accepts
  };
  // One RecordFile serves all the cases, so each refusal must leave it closed for the next Open.
  for (const auto& c : cases) {
    EXPECT_EQ(file.Open(PathOf(c.name), Size), c.expected) << c.name.substr(0, 20);
    EXPECT_FALSE(file.IsOpen());
  }
}

TEST_F(RecordFileTest, NamesLongerThan79CharactersAreOpenedWhole) {
  const std::string longName(120, 'x');
  // With the directory and the slash this path is exactly 79 characters: a 30-character directory
  // leaves 48 for the name. It equals the long path cut at 79. The directory may have at most 77
  // characters, or no name is left.
  const std::string cutName(79 - (dir.Path().string().size() + 1), 'x');
  WriteBytes(dir / longName, Counting(Size));
  // The files differ in length so that reading record 1 tells them apart: it is past the end of
  // the long-named file but present in the other.
  WriteBytes(dir / cutName, Counting(2 * Size));
  ASSERT_EQ(file.Open(PathOf(longName), Size), 0);
  std::array<std::uint8_t, Size> record{};
  ASSERT_EQ(file.Seek(1), 0);
  EXPECT_EQ(file.Read(record), 100) << "opened the file whose name is the cut one";
  EXPECT_EQ(file.Name(), PathOf(longName));
}

TEST_F(RecordFileTest, EveryOperationOnAClosedFileGives103) {
  std::array<std::uint8_t, Size> record{};
  WriteBytes(dir / "f", Counting(Size));
  // The first round meets a file that was never opened, the second one that was opened and closed
  // again.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(file.Seek(0), 103);
    EXPECT_EQ(file.Read(record), 103);
    EXPECT_EQ(file.Write(record, record), 103);
    EXPECT_EQ(file.Lock(runtime::LockMode::Exclusive, std::chrono::milliseconds(0)), 103);
    EXPECT_EQ(file.Sync(), 103);
    EXPECT_EQ(file.Close(), 103);
    // The second round: after a successful Open and Close.
    ASSERT_EQ(file.Open(PathOf("f"), Size), 0);
    ASSERT_EQ(file.Close(), 0);
  }
  EXPECT_EQ(ReadBytes(dir / "f"), Counting(Size));
}

// Opens the file in a child process that first drops to user "nobody" (when root, who
// ignores permission bits) and applies the given limit on open files.
Status OpenInChild(const std::string& path, rlim_t openFileLimit) {
  // Dropping the user and lowering the limit hold for a whole process, so they are done in a child
  // and the test's own process keeps its rights.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the user is no longer root, the process may not change its group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(99);
    }
    runtime::PosixPlatform platform;
    RecordFile file(platform);
    // A first call through the platform before the limit: sanitized builds look type
    // information up on it, which needs a descriptor of its own.
    static_cast<void>(file.Open(path, Size));
    static_cast<void>(file.Close());
    const rlimit limit{openFileLimit, openFileLimit};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::_exit(file.Open(path, Size));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The status travels as the exit code, which keeps only eight bits, enough for the codes
  // expected here. A child ended by a signal gives 255, which no test expects.
  return WIFEXITED(status) ? static_cast<Status>(WEXITSTATUS(status)) : Status{255};
}

TEST_F(RecordFileTest, LimitsOfTheUserGiveTheirCodes) {
  WriteBytes(dir / "read-only", Counting(Size));
  std::filesystem::permissions(dir / "read-only", std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::others_read);
  WriteBytes(dir / "writable", Counting(Size));
  // The child may run as a user who does not own the file, so everyone gets write permission, not
  // just the owner.
  std::filesystem::permissions(dir / "writable", std::filesystem::perms::all);
  // This success shows that the child can reach the directory, so the 5 that follows comes from
  // the file's own permissions.
  EXPECT_EQ(OpenInChild(PathOf("writable"), 64), 0);
  EXPECT_EQ(OpenInChild(PathOf("read-only"), 64), 5) << "opened for writing too";
  EXPECT_EQ(OpenInChild(PathOf("writable"), 3), 4) << "no descriptor left past the standard three";
  EXPECT_EQ(ReadBytes(dir / "read-only"), Counting(Size));
}

}  // namespace
