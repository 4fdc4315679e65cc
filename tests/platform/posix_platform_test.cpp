#include "platform/posix_platform.h"
#include "runtime/ascii.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "runtime/record_file.h"
#include "tests/support/scratch.h"

namespace {

using runtime::FileCall;
using runtime::StatusFromErrno;
using testing_support::ScratchDir;
using testing_support::WriteBytes;

// The codes that are fixed, and the ones that depend on the call: a full disk or a size
// limit is a short write only when writing.
TEST(StatusFromErrno, GivesTheFixedCodesAndShortWritesOnlyForWrites) {
  const struct {
    int error;
    FileCall call;
    int expected;
  } cases[] = {
      {ENOENT, FileCall::Open, 2},    {ENOTDIR, FileCall::Open, 3},   {EMFILE, FileCall::Open, 4},
      {EACCES, FileCall::Open, 5},    {ENOSPC, FileCall::Write, 101}, {EFBIG, FileCall::Write, 101},
      {EDQUOT, FileCall::Write, 101}, {ENOSPC, FileCall::Close, 31},  {ENOSPC, FileCall::Sync, 31},
      {EPROTO, FileCall::Read, 31},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusFromErrno(c.error, c.call), c.expected) << "errno " << c.error;
  }
}

TEST(EqualIgnoringCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(runtime::EqualIgnoringCase("MARKET.DAT", "Market.Dat"));
  EXPECT_TRUE(runtime::EqualIgnoringCase("zodata.dat", "ZoData.Dat"));
  EXPECT_FALSE(runtime::EqualIgnoringCase("Market.Da", "Market.Dat"));
  EXPECT_FALSE(runtime::EqualIgnoringCase("Market_Dat", "Market.Dat"));
  EXPECT_FALSE(runtime::EqualIgnoringCase("M\xC3\x84rket.Dat", "M\xC3\xA4rket.Dat"));
  EXPECT_FALSE(runtime::EqualIgnoringCase("Market.Dat@", "Market.Dat`"));
}

// Which file of a directory an open of "Market.Dat" reaches: the content tells.
TEST(PosixPlatformOpen, MatchesTheNameIgnoringCaseOnlyWhenUnambiguous) {
  const struct {
    const char* what;
    std::vector<std::string> present;
    int expected;
    std::uint8_t reached;  // first byte of the file opened
  } cases[] = {
      {"exact name", {"Market.Dat"}, 0, 0},
      {"upper case", {"MARKET.DAT"}, 0, 0},
      {"exact name wins over others", {"MARKET.DAT", "Market.Dat", "market.dat"}, 0, 1},
      {"two others and no exact one", {"MARKET.DAT", "market.dat"}, 102, 0},
      {"none", {"Market.Da", "Market.Datx"}, 2, 0},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    for (std::size_t i = 0; i < c.present.size(); ++i) {
      WriteBytes(dir / c.present[i], {static_cast<std::uint8_t>(i)});
    }
    runtime::PosixPlatform platform;
    runtime::RecordFile file(platform);
    EXPECT_EQ(file.Open((dir / "Market.Dat").string(), 1), c.expected) << c.what;
    if (c.expected == 0) {
      std::array<std::uint8_t, 1> first{};
      ASSERT_EQ(file.Read(first), 0) << c.what;
      EXPECT_EQ(first[0], c.reached) << c.what;
    }
  }
}

TEST(PosixPlatformOpen, MatchesCaseInTheLastComponentOnly) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "data");
  WriteBytes(dir / "data" / "MARKET.DAT", {7});
  runtime::PosixPlatform platform;
  runtime::RecordFile file(platform);
  EXPECT_EQ(file.Open((dir / "DATA/Market.Dat").string(), 1), 3);
  EXPECT_EQ(file.Open((dir / "data/Market.Dat").string(), 1), 0);
}

}  // namespace

// A sparse file: data at the start, in the middle and, or else a hole, at the end. The copy
// holds the same bytes, its length that of the file, and, where the file system keeps
// holes, no more blocks.
TEST(PosixPlatformCopyData, KeepsHolesAsHoles) {
  for (const bool endsInAHole : {false, true}) {
    ScratchDir dir;
    const std::string from = (dir / "Market.Dat").string();
    const std::string to = (dir / "Market.Dat.bak").string();
    constexpr off_t Size = 16 << 20;
    {
      const int fd = ::open(from.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      const std::string data(8192, 'x');
      for (const off_t at : {off_t{0}, Size / 2, Size - 100}) {
        if (at != Size - 100 || !endsInAHole) {
          ASSERT_GT(::pwrite(fd, data.data(), at == Size - 100 ? 100 : data.size(), at), 0);
        }
      }
      ASSERT_EQ(::ftruncate(fd, Size), 0);
      ::close(fd);
    }
    runtime::PosixPlatform platform;
    runtime::OsHandle in = 0;
    runtime::OsHandle out = 0;
    std::string opened;
    ASSERT_EQ(platform.Open(from, runtime::Access::ReadOnly, in, opened), 0);
    ASSERT_EQ(platform.Create(to, in, out), 0);
    EXPECT_EQ(platform.CopyData(in, out, Size), 0);
    EXPECT_EQ(platform.Close(out), 0);
    EXPECT_EQ(platform.Close(in), 0);
    struct stat original {};
    struct stat copy {};
    ASSERT_EQ(::stat(from.c_str(), &original), 0);
    ASSERT_EQ(::stat(to.c_str(), &copy), 0);
    EXPECT_EQ(copy.st_size, Size) << (endsInAHole ? "ends in a hole" : "ends in data");
    EXPECT_LE(copy.st_blocks, original.st_blocks + 64) << "the holes were written out";
    EXPECT_EQ(testing_support::ReadBytes(dir / "Market.Dat.bak"),
              testing_support::ReadBytes(dir / "Market.Dat"));
  }
}

namespace {

// Locate follows a symbolic link at the name to the file's real path, counts its names,
// and refuses a name that no longer leads to the open file.
TEST(PosixPlatformLocate, FollowsALinkToTheFileAndCountsItsNames) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "A");
  std::filesystem::create_directories(dir / "B");
  WriteBytes(dir / "A" / "f", {1, 2, 3});
  std::filesystem::create_symlink("../A/f", dir / "B" / "link");
  runtime::PosixPlatform platform;
  const auto locate = [&](const std::string& name, runtime::FileFacts& facts) {
    runtime::OsHandle handle = 0;
    std::string opened;
    EXPECT_EQ(platform.Open(name, runtime::Access::ReadOnly, handle, opened), 0) << name;
    const runtime::Status status = platform.Locate(handle, name, facts);
    EXPECT_EQ(platform.Close(handle), 0);
    return status;
  };
  runtime::FileFacts facts;
  const std::string plain = (dir / "A" / "f").string();
  ASSERT_EQ(locate(plain, facts), 0);
  EXPECT_EQ(facts.path, plain);
  EXPECT_EQ(facts.size, 3U);
  EXPECT_EQ(facts.links, 1U);
  EXPECT_FALSE(facts.link);
  EXPECT_FALSE(facts.mountRoot);
  ASSERT_EQ(locate((dir / "B" / "link").string(), facts), 0);
  EXPECT_EQ(facts.path, std::filesystem::canonical(plain).string());
  EXPECT_TRUE(facts.link);
  std::filesystem::create_hard_link(dir / "A" / "f", dir / "B" / "second");
  ASSERT_EQ(locate((dir / "B" / "second").string(), facts), 0);
  EXPECT_EQ(facts.links, 2U);
  EXPECT_EQ(facts.path, (dir / "B" / "second").string()) << "a hard link is no link to follow";
  EXPECT_FALSE(facts.link);

  runtime::OsHandle handle = 0;
  std::string opened;
  ASSERT_EQ(platform.Open(plain, runtime::Access::ReadOnly, handle, opened), 0);
  WriteBytes(dir / "A" / "g", {4});
  std::filesystem::rename(dir / "A" / "g", dir / "A" / "f");
  EXPECT_EQ(platform.Locate(handle, plain, facts), runtime::ErrorCode::GeneralFailure);
  EXPECT_EQ(platform.Close(handle), 0);
}

// A file bound over another name (mount --bind) is the root of a mount there, with one
// name; through its own name it is not. Needs root and a system that lets it mount.
TEST(PosixPlatformLocate, TellsAFileMountedOverAName) {
  ScratchDir dir;
  WriteBytes(dir / "file", {1, 2, 3});
  WriteBytes(dir / "point", {});
  const std::string point = (dir / "point").string();
  if (::mount((dir / "file").c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "mount --bind refused (" << std::strerror(errno)
                 << "): it needs root and a system that lets it mount";
  }
  runtime::PosixPlatform platform;
  for (const bool mounted : {true, false}) {
    const std::string name = mounted ? point : (dir / "file").string();
    runtime::OsHandle handle = 0;
    std::string opened;
    ASSERT_EQ(platform.Open(name, runtime::Access::ReadOnly, handle, opened), 0);
    runtime::FileFacts facts;
    EXPECT_EQ(platform.Locate(handle, name, facts), 0);
    EXPECT_EQ(facts.mountRoot, mounted) << name;
    EXPECT_EQ(facts.links, 1U);
    EXPECT_EQ(facts.size, 3U);
    EXPECT_EQ(platform.Close(handle), 0);
  }
  EXPECT_EQ(::umount2(point.c_str(), MNT_DETACH), 0);
}

}  // namespace

namespace {

// CreateAccess counts the room the bytes would take on the directory's file system.
TEST(PosixPlatformCreateAccess, RefusesBytesThatWouldNotFit) {
  ScratchDir dir;
  runtime::PosixPlatform platform;
  const std::string name = (dir / "new").string();
  EXPECT_EQ(platform.CreateAccess(name, 4096), 0);
  EXPECT_EQ(platform.CreateAccess(name, std::uint64_t{1} << 62), runtime::ErrorCode::ShortWrite);
}

}  // namespace

namespace {

// The workers a process may take, asked in a child so that its limits stay its own: none on
// one core or under a small address-space limit, the other cores (six at most) otherwise.
unsigned WorkersIn(const std::function<void()>& limit) {
  const pid_t child = ::fork();
  if (child == 0) {
    limit();
    runtime::PosixPlatform platform;
    ::_exit(static_cast<int>(platform.Workers()));
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  return static_cast<unsigned>(WEXITSTATUS(status));
}

TEST(PosixPlatformWorkers, CountsTheCoresTheProcessMayUseAndItsRoom) {
  cpu_set_t cores;
  ASSERT_EQ(::sched_getaffinity(0, sizeof cores, &cores), 0);
  const auto available = static_cast<unsigned>(CPU_COUNT(&cores));
  EXPECT_EQ(WorkersIn([] {}), std::min(available - 1, 6U));
  EXPECT_EQ(WorkersIn([] {
              cpu_set_t one;
              CPU_ZERO(&one);
              CPU_SET(static_cast<int>(::sched_getcpu()), &one);
              ::sched_setaffinity(0, sizeof one, &one);
            }),
            0U);
  EXPECT_EQ(WorkersIn([] {
              const rlimit small{rlim_t{512} << 20, rlim_t{512} << 20};
              ::setrlimit(RLIMIT_AS, &small);
            }),
            0U);
}

}  // namespace

namespace {

// A platform call made in a child that runs as user "nobody" when the test runs as root,
// so that a refused permission is refused there too; the status is the child's.
runtime::Status AsNobody(const std::function<runtime::Status(runtime::PosixPlatform&)>& call) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
         ::setresuid(65534, 65534, 65534) != 0)) {
      ::_exit(254);
    }
    runtime::PosixPlatform platform;
    ::_exit(static_cast<int>(call(platform)));
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  return static_cast<runtime::Status>(WEXITSTATUS(status));
}

// WriteAccess tells what the pass's open for writing would give without that open: the
// kind of file, the rights of the effective user and the name matched ignoring case.
TEST(PosixPlatformWriteAccess, TellsWhatAnOpenForWritingWouldGive) {
  ScratchDir dir;
  runtime::PosixPlatform platform;
  WriteBytes(dir / "Market.Dat", {1, 2, 3});
  ::chmod((dir / "Market.Dat").c_str(), 0644);
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0666), 0);
  const std::string name = (dir / "Market.Dat").string();
  EXPECT_EQ(platform.WriteAccess(name), 0);
  EXPECT_EQ(platform.WriteAccess((dir / "MARKET.DAT").string()), 0);
  EXPECT_EQ(platform.WriteAccess((dir / "missing").string()), runtime::ErrorCode::FileNotFound);
  EXPECT_EQ(platform.WriteAccess((dir / "nowhere" / "f").string()),
            runtime::ErrorCode::PathNotFound);
  EXPECT_EQ(platform.WriteAccess((dir / "folder").string()), runtime::ErrorCode::AccessDenied);
  EXPECT_EQ(platform.WriteAccess((dir / "pipe").string()), runtime::ErrorCode::AccessDenied);
  if (::geteuid() != 0) {
    GTEST_SKIP() << "another user's rights need a test run as root";
  }
  // Another user's file that only its owner may write, and one everybody may.
  EXPECT_EQ(AsNobody([&](runtime::PosixPlatform& p) { return p.WriteAccess(name); }),
            runtime::ErrorCode::AccessDenied);
  ::chmod((dir / "Market.Dat").c_str(), 0666);
  EXPECT_EQ(AsNobody([&](runtime::PosixPlatform& p) { return p.WriteAccess(name); }), 0);
  EXPECT_EQ(testing_support::ReadBytes(dir / "Market.Dat"), (std::vector<std::uint8_t>{1, 2, 3}));
}

// ReplaceAccess tells what a rename over the name would meet: a directory there, and in a
// sticky directory another user's file.
TEST(PosixPlatformReplaceAccess, RefusesADirectoryAndAnotherUsersFileInAStickyDirectory) {
  ScratchDir dir;
  runtime::PosixPlatform platform;
  const std::filesystem::path sticky = dir / "shared";
  std::filesystem::create_directory(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  WriteBytes(sticky / "theirs", {1});
  ::chmod((sticky / "theirs").c_str(), 0666);
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(platform.ReplaceAccess((dir / "missing").string()), 0);
  EXPECT_EQ(platform.ReplaceAccess((dir / "folder").string()), runtime::ErrorCode::AccessDenied);
  EXPECT_EQ(platform.ReplaceAccess((sticky / "theirs").string()), 0);
  if (::geteuid() != 0) {
    GTEST_SKIP() << "another user's file in a sticky directory needs a test run as root";
  }
  const std::string theirs = (sticky / "theirs").string();
  EXPECT_EQ(AsNobody([&](runtime::PosixPlatform& p) { return p.ReplaceAccess(theirs); }),
            runtime::ErrorCode::AccessDenied);
  // What the rename itself gives, to keep the two in step.
  EXPECT_EQ(AsNobody([&](runtime::PosixPlatform& p) {
              WriteBytes(sticky / "mine", {2});
              return p.Rename((sticky / "mine").string(), theirs);
            }),
            runtime::ErrorCode::AccessDenied);
  ::chmod(sticky.c_str(), 0777);
  EXPECT_EQ(AsNobody([&](runtime::PosixPlatform& p) { return p.ReplaceAccess(theirs); }), 0);
}

}  // namespace

namespace {

// Identify gives one identity to every name of one file and another to any other file.
TEST(PosixPlatformIdentify, GivesEveryNameOfAFileOneIdentity) {
  ScratchDir dir;
  runtime::PosixPlatform platform;
  std::filesystem::create_directory(dir / "A");
  WriteBytes(dir / "A" / "f", {1});
  WriteBytes(dir / "A" / "g", {1});
  std::filesystem::create_symlink("A/f", dir / "link");
  std::filesystem::create_hard_link(dir / "A" / "f", dir / "second");
  const auto identity = [&](const std::filesystem::path& name) {
    runtime::FileIdentity found;
    EXPECT_EQ(platform.Identify(name.string(), found), 0) << name;
    return found;
  };
  const runtime::FileIdentity file = identity(dir / "A" / "f");
  EXPECT_EQ(identity(dir / "link"), file);
  EXPECT_EQ(identity(dir / "second"), file);
  EXPECT_EQ(identity(dir / "A" / ".." / "A" / "." / "f"), file);
  EXPECT_FALSE(identity(dir / "A" / "g") == file);
  EXPECT_EQ(identity(dir / "A" / "."), identity(dir / "A"));
  // Standard output: the file it writes to, in a child whose output goes there, and none
  // for a pipe.
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open((dir / "second").c_str(), O_WRONLY | O_APPEND);
    ::dup2(fd, STDOUT_FILENO);
    runtime::FileIdentity output;
    ::_exit(platform.IdentifyOutput(output) == 0 && output == file ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "standard output on a file";
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(ends[1], STDOUT_FILENO);
  runtime::FileIdentity piped;
  const runtime::Status onPipe = platform.IdentifyOutput(piped);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(onPipe, runtime::ErrorCode::FileNotFound);
  runtime::FileIdentity none;
  EXPECT_EQ(platform.Identify((dir / "missing").string(), none), runtime::ErrorCode::FileNotFound);
  EXPECT_EQ(platform.Identify((dir / "nowhere" / "f").string(), none),
            runtime::ErrorCode::PathNotFound);
}

}  // namespace
