// The command lines of the three built programs, through their shared front end: the
// options each one knows, help and version, wrong command lines, and standard output that
// cannot be written.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadBytes;
using testing_support::RunIn;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::StandardOutput;

const std::string Update = MARKET_UPDATE_PATH;
const std::string Inspect = MARKET_INSPECT_PATH;
const std::string Edit = MARKET_EDIT_PATH;
const fs::path SampleDir = SAMPLE_DIR;

// A scratch copy of the sample, and whether a run changed it.
class SampleCopy {
 public:
  SampleCopy() {
    for (const char* name : {"Market.Dat", "ZoData.Dat"}) {
      fs::copy_file(SampleDir / name, dir_ / name);
    }
    market_ = ReadBytes(dir_ / "Market.Dat");
  }
  [[nodiscard]] const fs::path& Path() const { return dir_.Path(); }
  [[nodiscard]] bool Changed() const { return ReadBytes(dir_ / "Market.Dat") != market_; }
  [[nodiscard]] bool SideFiles() const {
    return fs::exists(dir_ / "Market.Dat.bak") || fs::exists(dir_ / "Market.Dat.undo");
  }

 private:
  ScratchDir dir_;
  std::vector<std::uint8_t> market_;
};

RunResult RunOn(const SampleCopy& copy, const std::string& program,
                const std::vector<std::string>& arguments,
                StandardOutput output = StandardOutput::Pipe) {
  RunOptions options;
  options.arguments = arguments;
  options.output = output;
  options.captureErrors = true;
  return RunIn(copy.Path(), program, options);
}

// Output with its line ends as LF, whatever the system's rule for them.
std::string Lines(std::string text) {
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
    text.erase(at, 1);
  }
  return text;
}

std::string Shown(const std::vector<std::string>& arguments) {
  std::string shown;
  for (const std::string& argument : arguments) {
    shown += " " + argument;
  }
  return shown;
}

struct OptionCase {
  const std::string& program;
  std::vector<std::string> arguments;
  int status;
  const char* output;  // the start of standard output
  const char* errors;  // found in standard error ("" for none at all)
  bool changes;        // whether "Market.Dat" changes
};

TEST(CommandLine, OptionsOfEachProgram) {
  const OptionCase cases[] = {
      // Help and version, whatever follows them, open no file.
      {Update, {"--help"}, 0, "usage: market-update [--dry-run] [-C DIR]\n", "", false},
      {Update, {"-h"}, 0, "usage: market-update", "", false},
      {Update, {"-?"}, 0, "usage: market-update", "", false},
      {Update, {"/?"}, 0, "usage: market-update", "", false},
      {Update, {"--help", "extra"}, 0, "usage: market-update", "", false},
      {Update, {"-V"}, 0, "market-update 1.", "", false},
      {Update, {"--version", "--frobnicate"}, 0, "market-update 1.", "", false},
      {Inspect, {"-h"}, 0, "usage: market-inspect", "", false},
      {Inspect, {"-?"}, 0, "usage: market-inspect", "", false},
      {Inspect, {"/?"}, 0, "usage: market-inspect", "", false},
      {Inspect, {"--csv", "-V"}, 0, "market-inspect 1.", "", false},
      {Edit, {"-h"}, 0, "usage: market-edit", "", false},
      {Edit, {"/?"}, 0, "usage: market-edit", "", false},
      {Edit, {"--set", "3=1", "--help"}, 0, "usage: market-edit", "", false},
      {Edit, {"-V", "--set", "3=1"}, 0, "market-edit 1.", "", false},
      // What a program does not know ends with the usage and 64, opening nothing.
      {Update, {"--verison"}, 64, "", "'--verison' (64: wrong command line)\nusage:", false},
      {Update, {"-q"}, 64, "", "unknown option '-q'", false},
      {Update, {"-x", "--help"}, 64, "", "unknown option '-x'", false},
      {Inspect, {"--frobnicate"}, 64, "", "'--frobnicate' (64: wrong command line)\nusage:", false},
      {Inspect, {"-n"}, 64, "", "unknown option '-n'", false},
      {Inspect, {"one", "two"}, 64, "", "given (64: wrong command line)\nusage:", false},
      {Edit, {"--set"}, 64, "", "AMOUNT (64: wrong command line)\nusage: market-edit", false},
      {Edit, {"-q", "--set", "3=1"}, 64, "", "unknown option '-q'", false},
      {Edit, {"--set", "3=1", "--set", "3=2"}, 64, "", "record 3 is given twice", false},
      {Edit,
       {"--undo-pass", "--undo-pass"},
       64,
       "",
       "--undo-pass is given twice; give it once",
       false},
      {Edit, {"-n", "--dry-run", "--set", "3=1"}, 64, "", "--dry-run is given twice", false},
      {Edit, {"--set", "3=2", "--set", "3=1"}, 64, "", "record 3 is given twice", false},
      // The options of each program.
      {Update, {"--dry-run"}, 0, "record ", "", false},
      {Update, {"-n"}, 0, "record ", "", false},
      {Update, {}, 0, "", "", true},
      {Update,
       {"somewhere"},
       0,
       "",
       "market-update: 'somewhere' is ignored: the pass works on the current directory "
       "(-C DIR names another)\n",
       true},
      {Update, {"--", "-q"}, 0, "", "'-q' is ignored", true},
      {Update, {"--directory", "."}, 0, "", "", true},
      {Update, {"-C", ".", "-n"}, 0, "record ", "", false},
      {Update, {"-C", ".", "old"}, 0, "", "'old' is ignored: the pass works on '.'\n", true},
      {Update, {"-C"}, 64, "", "-C needs DIR (64: wrong command line)\nusage:", false},
      {Update, {"-C", "nowhere"}, 64, "", "directory (64: wrong command line)\nusage:", false},
      {Update, {"-C", "Market.Dat"}, 64, "", "'Market.Dat' is not a directory", false},
      {Update, {"--directory", ""}, 64, "", "the directory name is empty", false},
      {Update, {"-C", ".", "-C", "."}, 64, "", "only one directory may be given", false},
      {Inspect, {"--csv", "--all", "--exact"}, 0, "record,amount,", "The pass would update", false},
      {Inspect, {"--", "."}, 0, "record ", "", false},
      {Edit, {"-n", "--set", "3=7"}, 0, "record 3: ", "", false},
      {Edit, {"--dry-run", "--set", "3=7"}, 0, "record 3: ", "", false},
      {Edit, {"--no-backup", "--set", "3=7"}, 0, "record 3: ", "", true},
  };
  for (const OptionCase& c : cases) {
    const SampleCopy copy;
    const std::string what = fs::path(c.program).stem().string() + Shown(c.arguments);
    const RunResult result = RunOn(copy, c.program, c.arguments);
    EXPECT_EQ(result.exitStatus, c.status) << what << "\n" << result.errors;
    EXPECT_EQ(Lines(result.output).rfind(c.output, 0), 0U) << what << ": " << result.output;
    if (*c.errors == '\0') {
      EXPECT_EQ(result.errors, "") << what;
    } else {
      EXPECT_NE(Lines(result.errors).find(c.errors), std::string::npos)
          << what << ": " << result.errors;
    }
    EXPECT_EQ(copy.Changed(), c.changes) << what;
    if (!c.changes) {
      EXPECT_FALSE(copy.SideFiles()) << what;
    }
  }
}

// -C DIR works on DIR's files, as a run started there does, and leaves those of the
// current directory alone; the dry run and the failure line follow it.
TEST(CommandLine, DirectoryOptionWorksOnThatDirectory) {
  const SampleCopy here;
  const SampleCopy there;
  const SampleCopy started;
  ASSERT_EQ(RunOn(started, Update, {}).exitStatus, 0);
  const fs::path elsewhere = there.Path() / "data files";
  fs::create_directory(elsewhere);
  for (const char* name : {"Market.Dat", "ZoData.Dat"}) {
    fs::rename(there.Path() / name, elsewhere / name);
  }
  const std::string target = elsewhere.string();

  const RunResult dry = RunOn(here, Update, {"-n", "-C", target});
  EXPECT_EQ(dry.exitStatus, 0) << dry.errors;
  EXPECT_EQ(dry.output, RunOn(here, Inspect, {target}).output);

  const RunResult pass = RunOn(here, Update, {"--directory", target});
  EXPECT_EQ(pass.exitStatus, 0) << pass.errors;
  EXPECT_EQ(pass.output, "");
  EXPECT_FALSE(here.Changed());
  EXPECT_EQ(ReadBytes(elsewhere / "Market.Dat"), ReadBytes(started.Path() / "Market.Dat"));
  EXPECT_TRUE(fs::exists(elsewhere / "Market.Dat.pass-undo"));
  EXPECT_FALSE(fs::exists(here.Path() / "Market.Dat.pass-undo"));

  // Its companion file is that of DIR too: without it the pass fails there.
  fs::remove(elsewhere / "ZoData.Dat");
  const RunResult failed = RunOn(here, Update, {"-C", target});
  EXPECT_EQ(failed.exitStatus, 2);
  EXPECT_EQ(failed.output, "Runtime error 002 at 0201:0000.\r\n");
  EXPECT_FALSE(here.Changed());
}

TEST(CommandLine, EveryLineOfEveryHelpFitsEightyColumns) {
  for (const std::string& program : {Update, Inspect, Edit}) {
    const SampleCopy copy;
    const RunResult result = RunOn(copy, program, {"--help"});
    ASSERT_EQ(result.exitStatus, 0);
    std::size_t start = 0;
    for (std::size_t end = 0; (end = result.output.find('\n', start)) != std::string::npos;
         start = end + 1) {
      std::string line = result.output.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      EXPECT_LE(line.size(), 80U) << fs::path(program).stem().string() << ": " << line;
    }
    EXPECT_EQ(start, result.output.size()) << "the help ends with a line end";
  }
}

TEST(CommandLine, DryRunOfThePassShowsWhatMarketInspectShows) {
  const SampleCopy copy;
  const RunResult inspected = RunOn(copy, Inspect, {});
  const RunResult dry = RunOn(copy, Update, {"--dry-run"});
  EXPECT_EQ(dry.exitStatus, inspected.exitStatus);
  EXPECT_EQ(dry.output, inspected.output);
  EXPECT_FALSE(copy.Changed());

  // Its notes name market-update, the program that was run.
  fs::create_hard_link(copy.Path() / "Market.Dat", copy.Path() / "Second.Dat");
  const RunResult noted = RunOn(copy, Update, {"--dry-run"});
  EXPECT_EQ(noted.errors.rfind("market-update: Market.Dat has 1 other name", 0), 0U)
      << noted.errors;
  fs::remove(copy.Path() / "Second.Dat");

  // An amount that stops the pass: the dry run ends with the pass's status and line.
  ASSERT_EQ(RunOn(copy, Edit, {"--no-backup", "--set", "20=2147483647"}).exitStatus, 0);
  const std::vector<std::uint8_t> edited = ReadBytes(copy.Path() / "Market.Dat");
  const RunResult stops = RunOn(copy, Update, {"-n"});
  EXPECT_EQ(stops.exitStatus, 207);
  EXPECT_NE(stops.output.find("\"Runtime error 207 at 0303:0014.\""), std::string::npos)
      << stops.output;
  EXPECT_EQ(ReadBytes(copy.Path() / "Market.Dat"), edited);
  const RunResult pass = RunOn(copy, Update, {});
  EXPECT_EQ(pass.exitStatus, 207);
  EXPECT_EQ(pass.output, "Runtime error 207 at 0303:0014.\r\n");
}

#if defined(_WIN32)
// The table of records and the verdict of market-inspect's output, without the lines that
// name the files by the directory given.
std::string TableAndVerdict(const std::string& output) {
  const std::size_t table = output.find("\r\n\r\n");
  const std::size_t verdict = output.rfind("\r\n", output.size() - 3);
  return output.substr(0, table) + output.substr(verdict);
}

// "C:" names the current directory of drive C, as "C:." does, for every program that
// takes a directory.
TEST(CommandLine, ADriveAloneIsTheCurrentDirectoryOfThatDrive) {
  const SampleCopy copy;
  const std::string drive = copy.Path().root_name().string();
  ASSERT_EQ(drive.size(), 2U) << copy.Path();
  const RunResult here = RunOn(copy, Inspect, {});
  ASSERT_EQ(here.exitStatus, 0) << here.errors;
  for (const std::string& directory : {drive, drive + "."}) {
    const RunResult inspected = RunOn(copy, Inspect, {directory});
    EXPECT_EQ(inspected.exitStatus, 0) << directory << ": " << inspected.errors;
    EXPECT_EQ(TableAndVerdict(inspected.output), TableAndVerdict(here.output)) << directory;
    EXPECT_NE(inspected.output.find(drive), std::string::npos) << directory;
    const RunResult dry = RunOn(copy, Edit, {"--dry-run", "--set", "3=7", directory});
    EXPECT_EQ(dry.exitStatus, 0) << directory << ": " << dry.errors;
    EXPECT_NE(dry.output.find("record 3: "), std::string::npos) << directory << ": " << dry.output;
    const RunResult updated = RunOn(copy, Update, {"-n", "-C", directory});
    EXPECT_EQ(updated.exitStatus, 0) << directory << ": " << updated.errors;
    EXPECT_EQ(TableAndVerdict(updated.output), TableAndVerdict(here.output)) << directory;
  }
  EXPECT_FALSE(copy.Changed());
  const RunResult edited = RunOn(copy, Edit, {"--no-backup", "--set", "3=7", drive});
  EXPECT_EQ(edited.exitStatus, 0) << edited.errors;
  EXPECT_TRUE(copy.Changed());
}

// A folder deeper than 260 characters, which cmd cannot make current, is reached by name
// without "\\?\": the programs declare themselves aware of long paths.
TEST(CommandLine, AFolderDeeperThan260CharactersIsReachedByName) {
  const SampleCopy copy;
  fs::path deep = copy.Path();
  while (deep.native().size() <= 300) {
    deep /= "a-folder-with-a-long-name";
  }
  std::error_code error;
  if (!fs::create_directories(deep, error)) {
    GTEST_SKIP() << "this system takes no path of " << deep.native().size() << " characters";
  }
  for (const char* name : {"Market.Dat", "ZoData.Dat"}) {
    fs::copy_file(copy.Path() / name, deep / name);
  }
  const std::string target = deep.string();
  const RunResult inspected = RunOn(copy, Inspect, {target});
  EXPECT_EQ(inspected.exitStatus, 0) << inspected.errors;
  const RunResult pass = RunOn(copy, Update, {"-C", target});
  EXPECT_EQ(pass.exitStatus, 0) << pass.output << pass.errors;
  EXPECT_NE(ReadBytes(deep / "Market.Dat"), ReadBytes(copy.Path() / "Market.Dat"));
  EXPECT_TRUE(fs::exists(deep / "Market.Dat.pass-undo"));
  const RunResult undone = RunOn(copy, Edit, {"--undo-pass", target});
  EXPECT_EQ(undone.exitStatus, 0) << undone.errors;
  EXPECT_EQ(ReadBytes(deep / "Market.Dat"), ReadBytes(copy.Path() / "Market.Dat"));
  EXPECT_FALSE(copy.Changed());
}
#endif

TEST(CommandLine, ASlashAndOneLetterIsAnOptionOnWindowsOnly) {
  const SampleCopy copy;
  const RunResult result = RunOn(copy, Update, {"/Q"});
#if defined(_WIN32)
  EXPECT_EQ(result.exitStatus, 64);
  EXPECT_NE(result.errors.find("unknown option '/Q'"), std::string::npos) << result.errors;
  EXPECT_FALSE(copy.Changed());
#else
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_NE(result.errors.find("'/Q' is ignored"), std::string::npos) << result.errors;
  EXPECT_TRUE(copy.Changed());
#endif
}

}  // namespace

// Every program whose output is lost ends with 74 and says so on standard error, and
// market-edit writes nothing then. The pass prints nothing on success, so it still ends
// with 0: its status carries any failure.
TEST(CommandLine, OutputThatCannotBeWrittenIsStatus74) {
  struct OutputCase {
    const std::string& program;
    std::vector<std::string> arguments;
    int status;
    bool changes;
    const char* says = "";  // the message, the same for every kind of lost output
  };
  const OutputCase cases[] = {
      {Update, {}, 0, true},
      {Update, {"--help"}, 74, false},
      {Update, {"-V"}, 74, false},
      {Update, {"--dry-run"}, 74, false},
      {Inspect, {}, 74, false},
      {Inspect, {"--csv", "--all"}, 74, false},
      {Inspect, {"--help"}, 74, false},
      {Inspect, {"--version"}, 74, false},
      {Edit,
       {"--set", "3=7"},
       74,
       false,
       "market-edit: writing the report; nothing was written to Market.Dat (74"},
      {Edit, {"--no-backup", "--set", "3=7"}, 74, false},
      {Edit, {"--dry-run", "--set", "3=7"}, 74, false},
      {Edit, {"--set", "3=50"}, 74, false},  // changes nothing, and says so
      {Edit, {"--help"}, 74, false},
  };
  const struct {
    StandardOutput output;
    const char* name;
  } outputs[] = {
    {StandardOutput::Closed, "closed"},
    {StandardOutput::BrokenPipe, "a pipe nobody reads"},
#if !defined(_WIN32)  // Windows has no device that is always full
    {StandardOutput::Full, "full"},
#endif
  };
  for (const auto& output : outputs) {
    for (const OutputCase& c : cases) {
      const SampleCopy copy;
      const std::string what = fs::path(c.program).stem().string() + Shown(c.arguments) +
                               ", standard output " + output.name;
      const RunResult result = RunOn(copy, c.program, c.arguments, output.output);
      EXPECT_EQ(result.exitStatus, c.status) << what << "\n" << result.errors;
      if (c.status == 74) {
        EXPECT_NE(result.errors.find("(74: the program's output could not be written)"),
                  std::string::npos)
            << what << ": " << result.errors;
      }
      EXPECT_NE(result.errors.find(c.says), std::string::npos) << what << ": " << result.errors;
      EXPECT_EQ(copy.Changed(), c.changes) << what;
      EXPECT_FALSE(copy.SideFiles()) << what;
    }
  }
}

// An edit after which the next pass would stop says so, as market-inspect then predicts
// it and as the pass then does.
#if !defined(_WIN32)
// A folder where a file belongs is told so, with the one next step that fits it, not the
// advice for a file that may not be written.
TEST(CommandLine, AFolderWhereAFileBelongsGetsTheAdviceThatFitsIt) {
  const struct {
    const char* folder;
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {"sub/Market.Dat",
       {"--set", "3=7", "sub"},
       "opening sub/Market.Dat: it is a folder; move it away and put the file there, then run "
       "again (5: "},
      {"Market.Dat.undo.tmp",
       {"--set", "3=7"},
       "removing Market.Dat.undo.tmp, left by a run that was cut off; remove it by hand; "
       "nothing was written to Market.Dat (5: "},
  };
  for (const auto& c : cases) {
    const SampleCopy copy;
    fs::create_directories(copy.Path() / "sub");
    fs::copy_file(SampleDir / "ZoData.Dat", copy.Path() / "sub" / "ZoData.Dat");
    fs::create_directories(copy.Path() / c.folder);
    const RunResult edited = RunOn(copy, Edit, c.arguments);
    EXPECT_EQ(edited.exitStatus, 5) << c.folder << ": " << edited.errors;
    EXPECT_EQ(edited.errors.rfind(std::string("market-edit: ") + c.says, 0), 0U) << edited.errors;
    EXPECT_EQ(edited.errors.find("right to write"), std::string::npos) << edited.errors;
    EXPECT_FALSE(copy.Changed()) << c.folder;
  }
}
#endif

TEST(CommandLine, AnEditThatWouldStopTheNextPassSaysSo) {
  const struct {
    std::vector<std::string> arguments;
    const char* stop;  // what the report and market-inspect say, "" for a pass that succeeds
  } cases[] = {
      {{"--set", "20=2147483648"},
       "record 20 with status 207, \"Runtime error 207 at 0303:0014.\""},
      {{"--set", "5=1.69e38"}, "record 5 with status 205, \"Runtime error 205 at 0302:0005.\""},
      {{"--set", "3=7", "--set", "149=-3e9"},
       "record 149 with status 207, \"Runtime error 207 at 0303:0095.\""},
      {{"--set", "20=108380"}, ""},
      {{"--set", "155=3e9"}, ""},  // past the records a pass reaches
  };
  for (const auto& c : cases) {
    const SampleCopy copy;
    const std::string what = Shown(c.arguments);
    std::vector<std::string> dry = c.arguments;
    dry.insert(dry.begin(), "--dry-run");
    for (const std::vector<std::string>& arguments : {dry, c.arguments}) {
      const RunResult edited = RunOn(copy, Edit, arguments);
      ASSERT_EQ(edited.exitStatus, 0) << Shown(arguments) << ": " << edited.errors;
      const std::size_t said = edited.output.find("The next pass would stop at ");
      if (*c.stop == '\0') {
        EXPECT_EQ(said, std::string::npos) << what << ": " << edited.output;
      } else {
        EXPECT_NE(edited.output.find(std::string("The next pass would stop at ") + c.stop),
                  std::string::npos)
            << Shown(arguments) << ": " << edited.output;
      }
    }
    const RunResult inspected = RunOn(copy, Inspect, {});
    const RunResult pass = RunOn(copy, Update, {});
    if (*c.stop == '\0') {
      EXPECT_EQ(inspected.exitStatus, 0) << what;
      EXPECT_EQ(pass.exitStatus, 0) << what;
      continue;
    }
    const std::string stop = c.stop;
    const std::string status = stop.substr(stop.find("status "));
    EXPECT_NE(inspected.output.find(status), std::string::npos) << what << ": " << inspected.output;
    const std::string line = stop.substr(stop.find('"') + 1, stop.rfind('"') - stop.find('"') - 1);
    EXPECT_EQ(pass.output, line + "\r\n") << what;
  }
}
