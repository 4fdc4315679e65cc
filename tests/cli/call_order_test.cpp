// The order of the real platform's system calls, followed with strace while the built
// programs run on real files: every rename is followed by a sync of its directory before
// "Market.Dat" is written again; a file is synced before it is renamed into place; the
// records are synced before each mark of an undo record, the keyboard interrupt's
// included, and the mark itself before the program ends. The tests on the memory
// platform check the order of the platform's calls; these check what the POSIX platform
// makes of them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "tools/data_files.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunOptions;
using testing_support::ScratchDir;

const std::string Update = MARKET_UPDATE_PATH;
const std::string Edit = MARKET_EDIT_PATH;
const std::string Inspect = MARKET_INSPECT_PATH;

std::optional<std::string> Strace() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder) / "strace";
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return std::nullopt;
}

// A call that changes a file or brings it to the disk, with the files it names by their
// names in the directory ("" for the directory itself).
struct Event {
  enum Kind { Write, Sync, Rename, Signal } kind;
  std::string file;
  std::string to;        // of a rename
  std::size_t size = 0;  // of a write
};

std::string NameIn(const fs::path& directory, const std::string& path) {
  const fs::path full = fs::path(path).is_absolute() ? fs::path(path) : directory / path;
  return full == directory ? "" : full.filename().string();
}

// The events of a trace written with -y, in order; calls that failed are left out.
std::vector<Event> Events(const fs::path& trace, const fs::path& directory) {
  static const std::regex call(R"(^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+))");
  static const std::regex handle(R"(\d+<([^>]*)>)");
  static const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
  std::vector<Event> events;
  std::ifstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("--- SIGINT") != std::string::npos) {
      events.push_back({Event::Signal, "", "", 0});
      continue;
    }
    std::smatch match;
    if (!std::regex_search(line, match, call) || match[3].str().front() == '-') {
      continue;
    }
    const std::string name = match[1];
    const std::string arguments = match[2];
    std::vector<std::string> handles;
    for (auto at = std::sregex_iterator(arguments.begin(), arguments.end(), handle);
         at != std::sregex_iterator(); ++at) {
      handles.push_back(NameIn(directory, (*at)[1]));
    }
    const std::size_t result = std::stoull(match[3]);
    if ((name == "write" || name == "pwrite64" || name == "ftruncate" || name == "fallocate") &&
        !handles.empty()) {
      events.push_back({Event::Write, handles[0], "", result});
    } else if ((name == "copy_file_range" || name == "ioctl") && handles.size() >= 2) {
      // A range copied, or a clone (FICLONE names the source second).
      events.push_back({Event::Write, name == "ioctl" ? handles[0] : handles[1], "", result});
    } else if ((name == "fsync" || name == "fdatasync") && !handles.empty()) {
      events.push_back({Event::Sync, handles[0], "", 0});
    } else if (name.starts_with("rename")) {
      std::vector<std::string> names;
      for (auto at = std::sregex_iterator(arguments.begin(), arguments.end(), quoted);
           at != std::sregex_iterator(); ++at) {
        names.push_back(NameIn(directory, (*at)[1]));
      }
      if (names.size() == 2) {
        events.push_back({Event::Rename, names[0], names[1], 0});
      }
    }
  }
  return events;
}

bool IsUndoRecord(const std::string& file) {
  return file.ends_with(".undo") || file.ends_with(".pass-undo");
}

// The first broken rule of the order, or an empty text.
std::string BrokenOrder(const std::vector<Event>& events) {
  std::map<std::string, bool> dirty;           // written since its last sync
  std::optional<std::string> renamedUnsynced;  // a rename the directory has not synced yet
  std::optional<std::string> markUnsynced;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& event = events[i];
    const std::string at = "call " + std::to_string(i) + " (" + event.file + "): ";
    switch (event.kind) {
      case Event::Write:
        if (event.file == "Market.Dat" && renamedUnsynced) {
          return at + "Market.Dat written before the directory was synced after renaming " +
                 *renamedUnsynced;
        }
        if (IsUndoRecord(event.file) && event.size == 1) {
          if (dirty["Market.Dat"]) {
            return at + "the mark written before the records were synced";
          }
          markUnsynced = event.file;
        }
        dirty[event.file] = true;
        break;
      case Event::Sync:
        if (event.file.empty()) {
          renamedUnsynced.reset();
        }
        if (markUnsynced == event.file) {
          markUnsynced.reset();
        }
        dirty[event.file] = false;
        break;
      case Event::Rename:
        if (dirty[event.file]) {
          return at + "renamed to " + event.to + " before it was synced";
        }
        dirty[event.to] = false;
        dirty.erase(event.file);
        renamedUnsynced = event.file + " to " + event.to;
        break;
      case Event::Signal:
        break;
    }
  }
  if (renamedUnsynced) {
    return "the directory never synced after renaming " + *renamedUnsynced;
  }
  if (markUnsynced) {
    return "the mark of " + *markUnsynced + " never synced";
  }
  if (dirty["Market.Dat"]) {
    return "Market.Dat written and never synced";
  }
  return "";
}

struct Traced {
  int status = -1;
  std::vector<Event> events;
  std::string errors;
};

class CallOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    strace_ = Strace();
    if (!strace_) {
      GTEST_SKIP() << "strace is not installed (Debian: strace)";
    }
    const tools::DataFiles data = tools::BuildDataFiles(tools::SamplePairs());
    testing_support::WriteBytes(dir_ / "Market.Dat", data.market);
    testing_support::WriteBytes(dir_ / "ZoData.Dat", data.zoData);
  }

  // Runs the program under strace, with the strace options given before it.
  Traced Run(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& straceOptions = {}) {
    const fs::path trace = dir_ / "calls.trace";
    RunOptions options;
    options.arguments = {"-f", "-y", "-qq", "-o", trace.string()};
    options.arguments.insert(options.arguments.end(), straceOptions.begin(), straceOptions.end());
    options.arguments.push_back(program);
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.captureErrors = true;
    // A sanitized build's leak check cannot run under ptrace; the order of calls is the same.
    options.environment = {"ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=0"};
    const testing_support::RunResult result =
        testing_support::RunIn(dir_.Path(), *strace_, options);
    Traced traced;
    traced.status = result.exitStatus;
    traced.errors = result.errors;
    traced.events = Events(trace, fs::canonical(dir_.Path()));
    fs::remove(trace);
    return traced;
  }

  bool Made(const Traced& traced, Event::Kind kind, const std::string& file) {
    return std::any_of(traced.events.begin(), traced.events.end(),
                       [&](const Event& e) { return e.kind == kind && e.file == file; });
  }

  // The files of the directory that the program opened for writing, by name.
  std::vector<std::string> OpenedForWriting(const std::string& program,
                                            const std::vector<std::string>& arguments) {
    const fs::path trace = dir_ / "opens.trace";
    RunOptions options;
    options.arguments = {"-f", "-qq",          "-e",   "trace=open,openat,openat2,creat",
                         "-o", trace.string(), program};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = {"ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=0"};
    options.captureErrors = true;
    static_cast<void>(testing_support::RunIn(dir_.Path(), *strace_, options));
    static const std::regex open(R"re("((?:[^"\\]|\\.)*)", ([A-Z_|]+))re");
    std::vector<std::string> written;
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
      std::smatch match;
      if (std::regex_search(line, match, open) && fs::path(match[1].str()).filename() != "" &&
          (match[2].str().find("O_RDWR") != std::string::npos ||
           match[2].str().find("O_WRONLY") != std::string::npos ||
           match[2].str().find("O_CREAT") != std::string::npos || line.find("creat(") == 0)) {
        written.push_back(match[1].str() + " " + match[2].str());
      }
    }
    fs::remove(trace);
    return written;
  }

  // The number, from 1, of the program's write that is the nth into file, as strace counts
  // its writes, found by a run on a copy of the directory: a sanitized build writes into
  // a pipe of its own first, so the count is looked up rather than assumed.
  int WriteNumber(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& file, int nth) {
    ScratchDir copy;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_.Path())) {
      if (entry.is_regular_file()) {
        fs::copy_file(entry.path(), copy / entry.path().filename().string());
      }
    }
    const fs::path trace = copy / "writes.trace";
    RunOptions options;
    options.arguments = {"-f", "-y", "-qq", "-e", "trace=write", "-o", trace.string(), program};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = {"ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=0"};
    options.captureErrors = true;
    static_cast<void>(testing_support::RunIn(copy.Path(), *strace_, options));
    static const std::regex write(R"re(write\(\d+<([^>]*)>)re");
    std::ifstream in(trace);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
      std::smatch match;
      if (std::regex_search(line, match, write)) {
        ++count;
        if (fs::path(match[1].str()).filename() == file && --nth == 0) {
          return count;
        }
      }
    }
    ADD_FAILURE() << program << " wrote into " << file << " fewer times than asked";
    return 1;
  }

  std::optional<std::string> strace_;
  ScratchDir dir_;
};

TEST_F(CallOrder, APassAndASecondOne) {
  for (int run = 0; run < 2; ++run) {
    const Traced traced = Run(Update, {});
    ASSERT_EQ(traced.status, 0) << traced.errors;
    ASSERT_TRUE(Made(traced, Event::Rename, "Market.Dat.pass-undo.tmp")) << "traced nothing";
    EXPECT_EQ(BrokenOrder(traced.events), "") << "run " << run;
  }
}

// Ctrl-C while the pass writes its records: the handler syncs them, then marks the undo
// record ended early and syncs the mark.
TEST_F(CallOrder, APassStoppedByCtrlC) {
  const Traced traced = Run(Update, {}, {"-e", "inject=write:signal=INT:when=60"});
  ASSERT_EQ(traced.status, 255) << traced.errors;
  const auto interrupt = std::find_if(traced.events.begin(), traced.events.end(),
                                      [](const Event& e) { return e.kind == Event::Signal; });
  ASSERT_NE(interrupt, traced.events.end());
  ASSERT_TRUE(std::any_of(interrupt, traced.events.end(), [](const Event& e) {
    return e.kind == Event::Write && e.file == "Market.Dat.pass-undo";
  })) << "the handler wrote no mark";
  EXPECT_EQ(BrokenOrder(traced.events), "");
}

// The records' sync failing, for good, before each mark that would keep them or say they
// are back: after a failed write of a pass or of an edit, on Ctrl-C (the handler's own
// sync), and at the end of a pass. No mark follows (a failed sync is no sync), the
// record stays cut off, and the next program rolls the change back.
TEST_F(CallOrder, NoMarkFollowsAFailedSyncOfTheRecords) {
  const std::vector<std::uint8_t> before = testing_support::ReadBytes(dir_ / "Market.Dat");
  ASSERT_EQ(Run(Update, {}).status, 0);
  const std::vector<std::uint8_t> once = testing_support::ReadBytes(dir_ / "Market.Dat");
  const std::vector<std::string> edit = {"--set", "3=7", "--set", "40=8"};
  // The syncs count from the undo record's (the pass) or the backup's (the edit); the
  // edit's failing write is its second amount's.
  const std::string secondAmount =
      "inject=write:error=EIO:when=" + std::to_string(WriteNumber(Edit, edit, "Market.Dat", 2));
  const struct {
    const char* name;
    const std::string& program;
    std::vector<std::string> arguments;
    std::vector<std::string> inject;
    int status;
    const char* record;
  } cases[] = {
      {"a pass whose write of a record fails",
       Update,
       {},
       {"-e", "inject=write:error=EIO:when=60", "-e", "inject=fdatasync:error=EIO:when=2+"},
       29,
       "Market.Dat.pass-undo"},
      {"a pass stopped by Ctrl-C",
       Update,
       {},
       {"-e", "inject=write:signal=INT:when=60", "-e", "inject=fdatasync:error=EIO:when=2+"},
       255,
       "Market.Dat.pass-undo"},
      {"a pass at its end",
       Update,
       {},
       {"-e", "inject=fdatasync:error=EIO:when=2+"},
       29,
       "Market.Dat.pass-undo"},
      {"an edit whose write of an amount fails",
       Edit,
       edit,
       {"-e", secondAmount, "-e", "inject=fdatasync:error=EIO:when=3+"},
       29,
       "Market.Dat.undo"},
  };
  for (const auto& c : cases) {
    testing_support::WriteBytes(dir_ / "Market.Dat", before);
    const Traced traced = Run(c.program, c.arguments, c.inject);
    ASSERT_EQ(traced.status, c.status) << c.name << "\n" << traced.errors;
    // The records are never synced here, which the order's last rule says; no mark is.
    const std::string broken = BrokenOrder(traced.events);
    EXPECT_EQ(broken.find("mark"), std::string::npos) << c.name << ": " << broken;
    const std::vector<std::uint8_t> record = testing_support::ReadBytes(dir_ / c.record);
    ASSERT_GT(record.size(), 8U) << c.name;
    EXPECT_EQ(record[8], 0x5A) << c.name << ": the record stays cut off";
    const Traced next = Run(Update, {});
    EXPECT_EQ(next.status, 0) << c.name << "\n" << next.errors;
    EXPECT_NE(next.errors.find("was cut off; its old amounts are back"), std::string::npos)
        << c.name << "\n"
        << next.errors;
    EXPECT_EQ(testing_support::ReadBytes(dir_ / "Market.Dat"), once)
        << c.name << ": the old amounts, grown once by the next pass";
    fs::remove(dir_ / "Market.Dat.pass-undo");
  }
}

TEST_F(CallOrder, AnEditWithItsBackupAndAnUndoOfThePass) {
  testing_support::WriteBytes(dir_ / "Market.Dat.bak", {1, 2, 3});  // an earlier backup
  Traced traced = Run(Edit, {"--set", "3=7", "--set", "20=-1.5"});
  ASSERT_EQ(traced.status, 0) << traced.errors;
  ASSERT_TRUE(Made(traced, Event::Rename, "Market.Dat.bak.tmp"));
  EXPECT_EQ(BrokenOrder(traced.events), "");
  ASSERT_EQ(Run(Update, {}).status, 0);
  traced = Run(Edit, {"--undo-pass"});
  ASSERT_EQ(traced.status, 0) << traced.errors;
  EXPECT_EQ(BrokenOrder(traced.events), "");
}

// An edit killed as it syncs its new amounts, then each writer that rolls it back.
TEST_F(CallOrder, TheRollbackOfAnEditCutOff) {
  for (const std::string& writer : {Edit, Update}) {
    const std::vector<std::uint8_t> before = testing_support::ReadBytes(dir_ / "Market.Dat");
    // The third sync: the backup's, the undo record's, then that of the amounts.
    const Traced cutOff =
        Run(Edit, {"--set", "3=7", "--set", "40=8"}, {"-e", "inject=fdatasync:signal=KILL:when=3"});
    ASSERT_EQ(cutOff.status, -1) << cutOff.errors;
    ASSERT_NE(testing_support::ReadBytes(dir_ / "Market.Dat"), before);
    const Traced traced =
        Run(writer, writer == Edit ? std::vector<std::string>{"--no-backup", "--set", "3=7"}
                                   : std::vector<std::string>{});
    ASSERT_EQ(traced.status, 0) << traced.errors;
    ASSERT_NE(traced.errors.find("was cut off"), std::string::npos) << traced.errors;
    EXPECT_EQ(BrokenOrder(traced.events), "") << writer;
  }
}

// A reader opens nothing for writing: market-inspect learns whether the pass could open
// each file for writing without such an open, with the pass's record there too.
TEST_F(CallOrder, TheInspectorOpensNothingForWriting) {
  ASSERT_EQ(Run(Update, {}).status, 0);
  ASSERT_TRUE(fs::exists(dir_ / "Market.Dat.pass-undo"));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"--csv", "--all"}, {"--list-undo"}}) {
    EXPECT_EQ(OpenedForWriting(Inspect, arguments), std::vector<std::string>{})
        << "market-inspect" << (arguments.empty() ? "" : " " + arguments.front());
  }
  EXPECT_EQ(OpenedForWriting(Update, {"--dry-run"}), std::vector<std::string>{});
  // The pass itself does, which shows the trace sees such opens.
  EXPECT_NE(OpenedForWriting(Update, {}), std::vector<std::string>{});
}

// An edit killed after its commit, as it renames its backup's copy into place: the copy is
// the only one of the file from before the edit, and the next writer puts it in place
// (the inspector names it first). A folder where the backup goes stops an edit before it
// writes anything.
TEST_F(CallOrder, AnEditKilledBeforeItsBackupIsRenamedLeavesItToTheNextWriter) {
  const std::vector<std::uint8_t> before = testing_support::ReadBytes(dir_ / "Market.Dat");
  // The second rename: the undo record's into place, then the backup's copy.
  const Traced cutOff =
      Run(Edit, {"--set", "3=7"}, {"-e", "inject=rename,renameat,renameat2:signal=KILL:when=2"});
  ASSERT_EQ(cutOff.status, -1) << cutOff.errors;
  const std::vector<std::uint8_t> edited = testing_support::ReadBytes(dir_ / "Market.Dat");
  ASSERT_NE(edited, before);
  ASSERT_EQ(testing_support::ReadBytes(dir_ / "Market.Dat.bak.tmp"), before);
  const Traced seen = Run(Inspect, {});
  EXPECT_NE(seen.errors.find("Market.Dat.bak.tmp holds Market.Dat as it was before the last edit"),
            std::string::npos)
      << seen.errors;
  const Traced next = Run(Edit, {"--no-backup", "--set", "3=7"});  // a writer that changes nothing
  EXPECT_EQ(next.status, 0) << next.errors;
  EXPECT_EQ(testing_support::ReadBytes(dir_ / "Market.Dat.bak"), before);
  EXPECT_EQ(testing_support::ReadBytes(dir_ / "Market.Dat"), edited);
  EXPECT_FALSE(fs::exists(dir_ / "Market.Dat.bak.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "Market.Dat.undo"));
  EXPECT_EQ(BrokenOrder(next.events), "");

  fs::remove(dir_ / "Market.Dat.bak");
  fs::create_directory(dir_ / "Market.Dat.bak");
  const Traced refused = Run(Edit, {"--set", "3=8"});
  EXPECT_EQ(refused.status, 5) << refused.errors;
  EXPECT_NE(refused.errors.find("Market.Dat.bak is a folder"), std::string::npos) << refused.errors;
  EXPECT_EQ(testing_support::ReadBytes(dir_ / "Market.Dat"), edited);
  EXPECT_FALSE(std::any_of(refused.events.begin(), refused.events.end(), [](const Event& e) {
    return e.kind == Event::Write && e.file.starts_with("Market.Dat");
  })) << "a write before the refusal";
}

}  // namespace
