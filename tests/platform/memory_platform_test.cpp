// The memory platform's power cut and locks, which the recovery tests rely on: what was
// not synced is lost or kept as chosen, sector by sector and entry by entry, and locks
// conflict by mode.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory_platform.h"

namespace {

using runtime::Access;
using runtime::CrashChoice;
using runtime::FileBytes;
using runtime::LockMode;
using runtime::MemoryPlatform;
using runtime::OsHandle;

// Drives the in-memory platform through opens, writes, syncs, renames and locks, then compares its
// file map and status codes with what must remain. Each test builds its own platforms, so no state
// passes between tests. A power cut asks its choice about unsynced sectors and unsynced directory
// entries, and Keep builds one that gives the same answer for every sector and the same for every
// entry. OpenFile and WriteAt check their own calls, so a failing step is reported there before
// the final comparison.
CrashChoice Keep(bool sectors, bool entries) {
  return {[sectors](const std::string&, std::uint64_t) { return sectors; },
          [entries](std::size_t) { return entries; }};
}

// A failed open is reported but does not stop the test: whatever Open left in the handle, at first
// 0, is returned.
OsHandle OpenFile(MemoryPlatform& platform, const std::string& name) {
  OsHandle handle = 0;
  std::string opened;
  EXPECT_EQ(platform.Open(name, Access::ReadWrite, handle, opened), 0);
  return handle;
}

// The write takes no offset of its own and starts at the handle's position, so the seek has to
// come first.
void WriteAt(MemoryPlatform& platform, OsHandle handle, std::uint32_t at, const FileBytes& data) {
  std::size_t written = 0;
  EXPECT_EQ(platform.Seek(handle, at), 0);
  EXPECT_EQ(platform.Write(handle, data, written), 0);
}

TEST(MemoryPlatform, APowerCutLosesOrKeepsWhatWasNotSynced) {
  const FileBytes old(1024, 1);
  const FileBytes torn = [] {
    FileBytes bytes(1024, 1);
    std::fill(bytes.begin() + 508, bytes.begin() + 512, 2);  // the first sector kept
    return bytes;
  }();
  const struct {
    const char* what;
    bool sync;
    CrashChoice choice;
    FileBytes expected;
  } cases[] = {
      {"synced", true, Keep(false, false), FileBytes(1024, 1)},
      {"lost", false, Keep(false, false), old},
      {"kept", false, Keep(true, true),
       [] {
         FileBytes bytes(1024, 1);
         std::fill(bytes.begin() + 508, bytes.begin() + 516, 2);
         return bytes;
       }()},
      {"torn across 512",
       false,
       {[](const std::string&, std::uint64_t sector) { return sector == 0; },
        [](std::size_t) { return false; }},
       torn},
  };
  for (const auto& c : cases) {
    MemoryPlatform platform;
    platform.files["f"] = old;
    const OsHandle handle = OpenFile(platform, "f");
    // Eight bytes from 508 cross the sector edge at 512, four on each side, so a choice made by
    // sector can split this single write.
    WriteAt(platform, handle, 508, FileBytes(8, 2));
    // A synced write must survive even the choice that keeps nothing, so bytes 508 to 515 are
    // expected to be 2 after the cut.
    if (c.sync) {
      EXPECT_EQ(platform.Sync(handle), 0);
      platform.Crash(Keep(false, false));
      FileBytes synced = old;
      std::fill(synced.begin() + 508, synced.begin() + 516, 2);
      EXPECT_EQ(platform.files["f"], synced) << c.what;
      continue;
    }
    platform.Crash(c.choice);
    EXPECT_EQ(platform.files["f"], c.expected) << c.what;
    // The test closes no handle itself, so a count of 0 shows that the power cut dropped them.
    EXPECT_EQ(platform.openHandles, 0) << c.what;
  }
}

TEST(MemoryPlatform, DirectoryEntriesLastOnlyOnceTheDirectoryIsSynced) {
  for (const bool synced : {false, true}) {
    MemoryPlatform platform;
    // Files put straight into the map count as durable: without a directory sync both are back
    // after the cut.
    platform.files["gone"] = {7};
    platform.files["old"] = {8};
    OsHandle handle = 0;
    ASSERT_EQ(platform.Create("new.tmp", 0, handle), 0);
    WriteAt(platform, handle, 0, {9});
    // This makes the bytes durable but not the name: without the directory sync below, neither
    // "new.tmp" nor "new" is left after the cut.
    ASSERT_EQ(platform.Sync(handle), 0);
    ASSERT_EQ(platform.Close(handle), 0);
    ASSERT_EQ(platform.Rename("new.tmp", "new"), 0);
    ASSERT_EQ(platform.Remove("gone"), 0);
    if (synced) {
      // The argument names one entry, but the sync covers its directory: the removal of "gone"
      // becomes durable with it.
      ASSERT_EQ(platform.SyncDirectory("new"), 0);
    }
    platform.Crash(Keep(false, false));
    if (synced) {
      EXPECT_EQ(platform.files, (std::map<std::string, FileBytes>{{"new", {9}}, {"old", {8}}}));
    } else {
      EXPECT_EQ(platform.files, (std::map<std::string, FileBytes>{{"gone", {7}}, {"old", {8}}}))
          << "a removal and a rename lost, a creation never made";
    }
  }
}

TEST(MemoryPlatform, LocksConflictByMode) {
  MemoryPlatform platform;
  platform.files["f"] = {1};
  const OsHandle first = OpenFile(platform, "f");
  const OsHandle second = OpenFile(platform, "f");
  EXPECT_EQ(platform.Lock(first, LockMode::Shared, {}), 0);
  EXPECT_EQ(platform.Lock(second, LockMode::Shared, {}), 0) << "readers share";
  const OsHandle writer = OpenFile(platform, "f");
  // Two shared locks stand against the exclusive one; 33 is the status of a refused lock.
  EXPECT_EQ(platform.Lock(writer, LockMode::Exclusive, {}), 33);
  ASSERT_EQ(platform.Close(first), 0);
  ASSERT_EQ(platform.Close(second), 0);
  EXPECT_EQ(platform.Lock(writer, LockMode::Exclusive, {}), 0) << "the closes let go";
  // The writer's exclusive lock must go first, or the shared lock below would be refused because
  // of it.
  platform.EndProcess();
  platform.lockedElsewhere["f"] = LockMode::Shared;
  EXPECT_EQ(platform.Lock(OpenFile(platform, "f"), LockMode::Shared, {}), 0);
  EXPECT_EQ(platform.Lock(OpenFile(platform, "f"), LockMode::Exclusive, {}), 33);
}

// Links as a system has them: a symbolic link leads to the file it names, taken from the
// link's folder, a second name is the same file, and so is a file mounted over a name;
// Locate tells the file's own path, its names, and whether it came through a link or a
// mount.
TEST(MemoryPlatform, LinksLeadToOneFile) {
  MemoryPlatform platform;
  platform.files["A/f"] = {1};
  platform.symbolicLinks["B/link"] = "../A/f";
  platform.hardLinks["B/second"] = "A/f";
  platform.mountedFiles["C/f"] = "A/f";
  const OsHandle linked = OpenFile(platform, "B/link");
  WriteAt(platform, linked, 1, {2});
  const OsHandle second = OpenFile(platform, "B/second");
  WriteAt(platform, second, 2, {3});
  const OsHandle mounted = OpenFile(platform, "C/f");
  WriteAt(platform, mounted, 3, {4});
  EXPECT_EQ(platform.files, (std::map<std::string, FileBytes>{{"A/f", {1, 2, 3, 4}}}));
  runtime::FileFacts facts;
  ASSERT_EQ(platform.Locate(linked, "B/link", facts), 0);
  EXPECT_EQ(facts.path, "A/f");
  EXPECT_EQ(facts.size, 4U);
  EXPECT_EQ(facts.links, 2U);
  EXPECT_TRUE(facts.link);
  EXPECT_FALSE(facts.mountRoot);
  ASSERT_EQ(platform.Locate(second, "B/second", facts), 0);
  EXPECT_EQ(facts.path, "B/second");
  EXPECT_FALSE(facts.link);
  ASSERT_EQ(platform.Locate(mounted, "C/f", facts), 0);
  EXPECT_EQ(facts.path, "C/f");
  EXPECT_EQ(facts.links, 2U) << "the mount is no name of the file";
  EXPECT_TRUE(facts.mountRoot);
  EXPECT_FALSE(facts.link);
  OsHandle created = 0;
  EXPECT_EQ(platform.Create("B/link", 0, created), runtime::ErrorCode::FileExists)
      << "nothing is created at a link";
  EXPECT_EQ(platform.Create("C/f", 0, created), runtime::ErrorCode::FileExists) << "nor at a mount";
  platform.symbolicLinks["loop"] = "loop";
  std::string opened;
  EXPECT_EQ(platform.Open("loop", Access::ReadOnly, created, opened),
            runtime::ErrorCode::PathNotFound);
}

// Syncs that fail, once or from one on, make nothing durable: a power cut then keeps what
// the choice keeps of the writes, as if no sync had been made.
TEST(MemoryPlatform, ASyncThatFailsMakesNothingDurable) {
  for (const bool once : {true, false}) {
    MemoryPlatform platform;
    platform.files["f"] = {1, 1};
    platform.syncsBeforeFailure = 1;
    platform.syncFailsOnce = once;
    const OsHandle handle = OpenFile(platform, "f");
    WriteAt(platform, handle, 0, {2});
    EXPECT_EQ(platform.Sync(handle), 0);
    WriteAt(platform, handle, 1, {3});
    EXPECT_EQ(platform.Sync(handle), runtime::ErrorCode::DeviceFault);
    // When only one sync fails, this one succeeds and also covers the write the failed one left
    // behind, giving {2, 3}. Otherwise only the first sync counts, giving {2, 1}.
    EXPECT_EQ(platform.Sync(handle), once ? 0 : runtime::ErrorCode::DeviceFault) << once;
    platform.Crash(Keep(false, false));
    EXPECT_EQ(platform.files["f"], once ? FileBytes({2, 3}) : FileBytes({2, 1})) << once;
  }
}

// Names a rename may not replace, a directory among them, and the identity of a file,
// which its links share, and of standard output when it is a file.
TEST(MemoryPlatform, RefusesReplacementsAndIdentifiesFilesByWhatNamesLeadTo) {
  MemoryPlatform platform;
  platform.files = {{"a", {1}}, {"b", {2}}, {"c", {3}}, {"dir/d", {4}}};
  platform.directories.insert("dir");
  platform.refusingReplacement["b"] = 5;
  platform.symbolicLinks["link"] = "dir/d";
  EXPECT_EQ(platform.ReplaceAccess("b"), 5);
  EXPECT_EQ(platform.Rename("a", "b"), 5);
  EXPECT_EQ(platform.ReplaceAccess("dir"), runtime::ErrorCode::AccessDenied);
  EXPECT_EQ(platform.Rename("a", "dir"), runtime::ErrorCode::AccessDenied);
  EXPECT_EQ(platform.files["b"], FileBytes{2});
  EXPECT_EQ(platform.Rename("a", "c"), 0);
  EXPECT_EQ(platform.files["c"], FileBytes{1});

  const auto identity = [&](const std::string& name) {
    runtime::FileIdentity found;
    EXPECT_EQ(platform.Identify(name, found), 0) << name;
    return found;
  };
  EXPECT_EQ(identity("link"), identity("dir/d"));
  EXPECT_EQ(identity("./dir/../dir/d"), identity("dir/d"));
  EXPECT_FALSE(identity("b") == identity("c"));
  EXPECT_EQ(identity("."), identity("dir/.."));
  runtime::FileIdentity none;
  EXPECT_EQ(platform.Identify("a", none), runtime::ErrorCode::FileNotFound);
  EXPECT_EQ(platform.IdentifyOutput(none), runtime::ErrorCode::FileNotFound);
  platform.outputFile = "link";
  runtime::FileIdentity output;
  EXPECT_EQ(platform.IdentifyOutput(output), 0);
  EXPECT_EQ(output, identity("dir/d"));
}

}  // namespace
