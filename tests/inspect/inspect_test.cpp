// market-inspect, run in scratch directories beside market-update: its prediction must be
// what the pass then does, and it must leave both files exactly as they were.

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "inspect/inspect.h"
#include "number/real6_text.h"
#include "pass/update_pass.h"
#include "platform/system_platform.h"
#include "tests/support/pass_checks.h"
#include "tests/support/scratch.h"
#include "tools/data_files.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t MarketSize = market::MarketRecord::Size;
constexpr std::size_t ZoDataSize = market::ZoDataRecord::Size;
using runtime::FromInt32;
using runtime::Real6;
using FileBytes = std::vector<std::uint8_t>;
using testing_support::CsvRows;
using testing_support::Pairs;
using testing_support::ReadBytes;
using testing_support::RunIn;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::WriteBytes;

// The build hands in the paths of the two programs as macros. They are kept as strings because
// some tests join them into shell commands with options and redirections.
const std::string Update = MARKET_UPDATE_PATH;
const std::string Inspect = MARKET_INSPECT_PATH;

// Runs the inspector as a process of its own inside the scratch directory, so it finds the data
// files by name as a user's run would. With unprivileged set, the run is made as an ordinary user,
// which matters when root runs the tests, since root passes over permission bits.
RunResult InspectIn(const ScratchDir& dir, const std::vector<std::string>& arguments,
                    bool unprivileged = false) {
  RunOptions options;
  options.arguments = arguments;
  options.unprivileged = unprivileged;
  return RunIn(dir.Path(), Inspect, options);
}

// A file's contents together with its time of modification. Both are kept because a program that
// wrote the same bytes back would leave the contents equal and still move the time.
struct Stamp {
  FileBytes bytes;
  fs::file_time_type modified;
};

Stamp StampOf(const fs::path& path) { return {ReadBytes(path), fs::last_write_time(path)}; }

// Each case builds a pair of files, takes their stamps, runs the inspector, compares the stamps,
// and then lets the real pass loose on the same files. That order matters: the pass rewrites
// "Market.Dat", so the prediction has to be made, and shown to be harmless, before it.
TEST(MarketInspect, PredictsWhatThePassDoesAndChangesNothing) {
  std::vector<tools::RecordPair> stopAt80 = Pairs(150);
  // Records count from 0, so 80 records come before this one. Its amount is already the largest
  // 32-bit integer, and the pass stops here with 207 after rewriting records 0 to 79.
  stopAt80[80].amount = FromInt32(INT32_MAX);
  const struct {
    const char* what;
    std::vector<tools::RecordPair> pairs;
    // The lengths to which the built files are cut. They must not exceed what the pairs give,
    // since the copies below run from begin() to begin() plus the length. In the half-record case
    // 100 * 18 + 9 = 1809 bytes leave a hundred whole records and nine bytes of the next.
    std::size_t marketBytes, zoDataBytes;
  } cases[] = {
      {"sample", tools::SamplePairs(), 160 * MarketSize, 160 * ZoDataSize},
      {"207 at record 80", stopAt80, 150 * MarketSize, 150 * ZoDataSize},
      {"market file of 100 records and a half", Pairs(150), 100 * MarketSize + 9, 150 * ZoDataSize},
      {"companion file of 120 records", Pairs(150), 150 * MarketSize, 120 * ZoDataSize},
      {"empty market file", Pairs(150), 0, 150 * ZoDataSize},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const tools::DataFiles files = tools::BuildDataFiles(c.pairs);
    WriteBytes(dir / "Market.Dat",
               FileBytes(files.market.begin(), files.market.begin() + c.marketBytes));
    WriteBytes(dir / "ZoData.Dat",
               FileBytes(files.zoData.begin(), files.zoData.begin() + c.zoDataBytes));
    const Stamp market = StampOf(dir / "Market.Dat");
    const Stamp zoData = StampOf(dir / "ZoData.Dat");

    const RunResult inspected = InspectIn(dir, {"--csv"});
    EXPECT_EQ(StampOf(dir / "Market.Dat").bytes, market.bytes) << c.what;
    EXPECT_EQ(StampOf(dir / "Market.Dat").modified, market.modified) << c.what;
    EXPECT_EQ(StampOf(dir / "ZoData.Dat").bytes, zoData.bytes) << c.what;
    EXPECT_EQ(StampOf(dir / "ZoData.Dat").modified, zoData.modified) << c.what;

    // The pass runs on the very files just inspected, and its exit status is the one the inspector
    // should have given as its own.
    const RunResult updated = RunIn(dir.Path(), Update);
    EXPECT_EQ(inspected.exitStatus, updated.exitStatus) << c.what;
    const FileBytes after = ReadBytes(dir / "Market.Dat");
    const auto rows = CsvRows(inspected.output);
    ASSERT_FALSE(rows.empty()) << c.what;
    std::size_t written = 0;
    // Row 0 is the header, so the records start at row 1. Of the nine columns, 0 is the record
    // number, 6 the amount the pass will store, empty for a record it leaves alone, and 7 the
    // status at the record where it stops.
    for (std::size_t i = 1; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].size(), 9U) << c.what << " row " << i;
      const std::size_t record = std::stoul(rows[i][0]);
      const std::string& next = rows[i][6];
      if (!next.empty()) {
        Real6::Bytes amount{};
        // The amount is the first six bytes of a record, so record 12 has its amount at byte 12 *
        // 18 = 216 of the file. The bytes are taken from the file after the pass and turned into
        // text the way the CSV spells them.
        std::copy_n(after.begin() + static_cast<std::ptrdiff_t>(record * MarketSize), 6,
                    amount.begin());
        EXPECT_EQ(next, runtime::ShortestDecimal(Real6(amount))) << c.what << " record " << record;
        ++written;
      }
      // A status in this column marks the stop. The rows come in record order, so the number of
      // next amounts seen so far must equal the number of this record: with the stop at record 80,
      // records 0 to 79 have been counted and written is 80.
      if (!rows[i][7].empty()) {
        EXPECT_EQ(std::stoi(rows[i][7]), updated.exitStatus) << c.what;
        EXPECT_EQ(record, written) << c.what << ": the pass stops where the rewriting ends";
      }
    }
    // A pass that ends with 0 must have rewritten exactly 150 records. For one that stops, this
    // check only holds the count to at most 150; the exact place is checked at the row that
    // carries the status.
    const std::size_t rewritten =
        updated.exitStatus == 0 ? 150 : std::min<std::size_t>(written, 150);
    EXPECT_EQ(written, rewritten) << c.what;
    // Everything behind the last predicted rewrite must be as it was before the pass. After a stop
    // at record 80 that is the file from byte 80 * 18 = 1440 on; for the file cut in mid-record it
    // is the nine bytes of the half record. The min keeps the start within the file.
    EXPECT_EQ(FileBytes(after.begin() + static_cast<std::ptrdiff_t>(
                                            std::min(after.size(), written * MarketSize)),
                        after.end()),
              FileBytes(market.bytes.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min(after.size(), written * MarketSize)),
                        market.bytes.end()))
        << c.what << ": what the inspection says stays, stays";
  }
}

TEST(MarketInspect, ReportsFilesThePassCouldNotOpen) {
  ScratchDir dir;
  const tools::DataFiles files = tools::BuildDataFiles(Pairs(150));
  WriteBytes(dir / "Market.Dat", files.market);
  WriteBytes(dir / "ZoData.Dat", files.zoData);
  // "Market.Dat" is opened up to everyone so that the ordinary user is refused on account of
  // "ZoData.Dat" alone, and the expected status and address belong to that second file.
  fs::permissions(dir / "Market.Dat", fs::perms::all);
  fs::permissions(dir / "ZoData.Dat",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The run must be unprivileged: root can open a read-only file for writing, and no error would
  // be predicted.
  const RunResult readOnly = InspectIn(dir, {}, true);
  EXPECT_EQ(readOnly.exitStatus, 5);
  EXPECT_NE(readOnly.output.find("Runtime error 005 at 0201:0000."), std::string::npos)
      << readOnly.output;
  EXPECT_NE(readOnly.output.find("    0  "), std::string::npos) << "records are listed";

  fs::remove(dir / "Market.Dat");
  const RunResult missing = InspectIn(dir, {});
  EXPECT_EQ(missing.exitStatus, 2);
  EXPECT_NE(missing.output.find("Runtime error 002 at 0101:0000."), std::string::npos);
  // rfind with position 0 finds the text only at the very start, so this asks that the output
  // begin with the message. Without a market file there are no rows, and a header before the
  // message would fail here.
  EXPECT_EQ(missing.output.rfind("Market.Dat: cannot be read", 0), 0U)
      << "no table header over no rows: " << missing.output;
}

// The prediction for a read-only file is the pass's own open, for whoever runs both: an
// ordinary user is refused, a privileged one (root, an administrator) is not.
TEST(MarketInspect, PredictsReadOnlyFilesAsThePassFindsThemForEveryUser) {
  const tools::DataFiles files = tools::BuildDataFiles(Pairs(150));
  const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  for (const bool unprivileged : {false, true}) {
    // Each user meets each read-only file in a fresh directory, because a privileged pass may
    // succeed and change the files. No status is written down here: whatever the pass returns for
    // that user is the right answer for the inspector.
    for (const std::string name : {"Market.Dat", "ZoData.Dat"}) {
      ScratchDir dir;
      WriteBytes(dir / "Market.Dat", files.market);
      WriteBytes(dir / "ZoData.Dat", files.zoData);
      fs::permissions(dir / name, readOnly);
      const RunResult predicted = InspectIn(dir, {}, unprivileged);
      RunOptions options;
      options.unprivileged = unprivileged;
      const RunResult passed = RunIn(dir.Path(), Update, options);
      EXPECT_EQ(predicted.exitStatus, passed.exitStatus)
          << name << (unprivileged ? " as an ordinary user: " : ": ") << predicted.output;
    }
  }
}

// Every name of a directory with its bytes (none for a directory or a FIFO) and its time
// of modification: what a run that writes nothing leaves as it was.
std::map<std::string, Stamp> Entries(const fs::path& directory) {
  // A map sorted by name makes two listings comparable whatever order the directory gives its
  // entries in. A file created or removed in between shows as a difference in the keys. The
  // listing does not go down into subdirectories, for which only their own time is kept.
  std::map<std::string, Stamp> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    Stamp& stamp = entries[entry.path().filename().string()];
    stamp.modified = fs::last_write_time(entry.path());
    // Reading is limited to regular files: opening a FIFO that has no writer would block the test,
    // and a directory has no bytes to read.
    if (entry.is_regular_file()) {
      stamp.bytes = ReadBytes(entry.path());
    }
  }
  return entries;
}

// The comparison of two maps of stamps needs this operator and finds it through the type of its
// arguments, so it has to stand in the same namespace as Stamp.
bool operator==(const Stamp& a, const Stamp& b) {
  return a.bytes == b.bytes && a.modified == b.modified;
}

// The error line in a program's output, or the prediction's quote of it; empty for none.
std::string ErrorLineIn(const std::string& output) {
  // Static, so the expression is compiled once. It takes three decimal digits, two groups of four
  // upper-case hexadecimal digits and the closing full stop; the text around the match is dropped,
  // so a prediction that quotes the error compares equal to the pass that prints it.
  static const std::regex line("Runtime error [0-9]{3} at [0-9A-F]{4}:[0-9A-F]{4}\\.");
  std::smatch found;
  return std::regex_search(output, found, line) ? found.str() : std::string();
}

// The prediction of market-inspect and of market-update --dry-run, then the real pass: the
// same status and error line, for what stops the pass before it writes a record (the open
// of an undo record for writing, the creation of the pass's own in a directory that takes
// no new file) as for the records themselves, whichever comes first in the pass. Neither
// prediction writes or creates anything.
TEST(MarketInspect, PredictsWhereThePassStopsAndWhatItEndsWith) {
  const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const auto writable =
      readOnly | fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  // Read and execute without write: the names in such a directory can be listed and the files in
  // it opened, but an ordinary user can neither create nor remove one.
  const auto closed =
      readOnly | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  std::vector<tools::RecordPair> stopAt80 = Pairs(150);
  stopAt80[80].amount = FromInt32(INT32_MAX);
  // A finished undo record of an earlier pass, as the files were before it.
  const auto leftOverPass = [](const ScratchDir& dir) {
    // The market file is read before the pass and put back after it, so the undo record stays
    // while the amounts are the old ones again. ASSERT_EQ returns from the lambda it stands in,
    // which is why this one returns nothing.
    const FileBytes market = ReadBytes(dir / "Market.Dat");
    ASSERT_EQ(RunIn(dir.Path(), Update).exitStatus, 0);
    WriteBytes(dir / "Market.Dat", market);
  };
  const struct {
    const char* what;
    std::vector<tools::RecordPair> pairs;
    std::size_t marketRecords;
    bool unprivileged;
    // What to change in the directory once the data files are in place; an empty function means
    // nothing. It runs before the first listing is taken, so its changes are not taken for the
    // programs' own.
    std::function<void(const ScratchDir&)> prepare;
  } cases[] = {
    {"plain files", Pairs(150), 150, false, {}},
    {"207 at record 80", stopAt80, 150, false, {}},
    {"an empty market file", Pairs(150), 0, false, {}},
    {"a read-only directory, as an ordinary user", Pairs(150), 150, true,
     [&](const ScratchDir& dir) { fs::permissions(dir.Path(), closed); }},
    {"a read-only directory, as whoever runs the tests", Pairs(150), 150, false,
     [&](const ScratchDir& dir) { fs::permissions(dir.Path(), closed); }},
    {"a read-only directory and 207 at record 80: the undo record is written first", stopAt80, 150,
     true, [&](const ScratchDir& dir) { fs::permissions(dir.Path(), closed); }},
    {"a read-only directory and an empty market file: no undo record", Pairs(150), 0, true,
     [&](const ScratchDir& dir) { fs::permissions(dir.Path(), closed); }},
    {"a directory named Market.Dat.pass-undo", Pairs(150), 150, false,
     [](const ScratchDir& dir) { fs::create_directory(dir / "Market.Dat.pass-undo"); }},
#if !defined(_WIN32)
    {"a FIFO named Market.Dat.pass-undo", Pairs(150), 150, false,
     [](const ScratchDir& dir) {
       ASSERT_EQ(::mkfifo((dir / "Market.Dat.pass-undo").c_str(), 0666), 0);
     }},
#endif
    {"a directory named Market.Dat.pass-undo.tmp, which the pass cannot remove", Pairs(150), 150,
     false, [](const ScratchDir& dir) { fs::create_directory(dir / "Market.Dat.pass-undo.tmp"); }},
    {"a read-only leftover Market.Dat.pass-undo, as an ordinary user", Pairs(150), 150, true,
     [&](const ScratchDir& dir) {
       // The pass has to leave its record before the permissions can be taken from it.
       leftOverPass(dir);
       fs::permissions(dir / "Market.Dat.pass-undo", readOnly);
     }},
    {"a read-only leftover Market.Dat.undo, as an ordinary user", Pairs(150), 150, true,
     [&](const ScratchDir& dir) {
       leftOverPass(dir);
       // The same finished record under the other name, so that the prediction is also tried on
       // the file the pass looks for there.
       fs::rename(dir / "Market.Dat.pass-undo", dir / "Market.Dat.undo");
       fs::permissions(dir / "Market.Dat.undo", readOnly);
     }},
#if !defined(_WIN32)
    {"root's Market.Dat.pass-undo in a sticky directory, as an ordinary user", Pairs(150), 150,
     true,
     [&](const ScratchDir& dir) {
       leftOverPass(dir);
       // Everyone may create files in this directory, but with the sticky bit a file can be
       // removed or renamed only by its owner, the directory's owner or root. The ordinary user is
       // none of these when root runs the tests, so the leftover record stays in the way.
       fs::permissions(dir.Path(), fs::perms::all | fs::perms::sticky_bit);
     }},
#endif
    {"a read-only damaged Market.Dat.undo: the refused open comes before the check", Pairs(150),
     150, true,
     [&](const ScratchDir& dir) {
       // A hundred equal bytes stand for the damaged record. They are written first, since the
       // file is read-only from the next step on.
       WriteBytes(dir / "Market.Dat.undo", FileBytes(100, 0x55));
       fs::permissions(dir / "Market.Dat.undo", readOnly);
     }},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const tools::DataFiles files = tools::BuildDataFiles(c.pairs);
    WriteBytes(dir / "Market.Dat",
               FileBytes(files.market.begin(),
                         files.market.begin() +
                             static_cast<std::ptrdiff_t>(c.marketRecords * MarketSize)));
    WriteBytes(dir / "ZoData.Dat", files.zoData);
    // Both data files are opened to every user, so that an ordinary user's refusal comes from what
    // the case prepared and not from the data files themselves.
    fs::permissions(dir / "Market.Dat", writable);
    fs::permissions(dir / "ZoData.Dat", writable);
    if (c.prepare) {
      c.prepare(dir);
    }
    // Taken after the preparation and before both predictions. One comparison after the second
    // then covers them together, and the real pass, which does change the files, comes last.
    const std::map<std::string, Stamp> before = Entries(dir.Path());
    const RunResult inspected = InspectIn(dir, {}, c.unprivileged);
    RunOptions dryRun;
    dryRun.arguments = {"--dry-run"};
    dryRun.unprivileged = c.unprivileged;
    const RunResult dry = RunIn(dir.Path(), Update, dryRun);
    EXPECT_TRUE(Entries(dir.Path()) == before) << c.what << ": the predictions changed nothing";
    RunOptions pass;
    pass.unprivileged = c.unprivileged;
    const RunResult passed = RunIn(dir.Path(), Update, pass);
    fs::permissions(dir.Path(), fs::perms::all);  // for the removal of the scratch directory

    EXPECT_EQ(inspected.exitStatus, passed.exitStatus) << c.what << ": " << inspected.output;
    EXPECT_EQ(dry.exitStatus, passed.exitStatus) << c.what << ": " << dry.output;
    EXPECT_EQ(ErrorLineIn(inspected.output), ErrorLineIn(passed.output)) << c.what;
    EXPECT_EQ(ErrorLineIn(dry.output), ErrorLineIn(passed.output)) << c.what;
    // An error line and a status other than 0 must come together: a pass that ends well prints
    // none, and one that fails names its error.
    EXPECT_EQ(passed.exitStatus == 0, ErrorLineIn(passed.output).empty()) << c.what;
  }
}

#if !defined(_WIN32)
// A small ext4 file system on a loop device, mounted for the test's life: only root can.
class SmallFileSystem {
 public:
  // The image and the mount point lie side by side in the scratch directory. The steps are joined
  // with &&, so a failure at one of them leaves mounted_ false, and for anyone but root no command
  // is run. The option -m 10 keeps a tenth of the blocks for root.
  explicit SmallFileSystem(const fs::path& image) : mount_(image.parent_path() / "mounted") {
    fs::create_directory(mount_);
    const std::string commands =
        "truncate -s 8M '" + image.string() + "' && mkfs.ext4 -q -F -m 10 '" + image.string() +
        "' && mount -o loop '" + image.string() + "' '" + mount_.string() + "' 2>/dev/null";
    mounted_ = ::geteuid() == 0 && std::system(commands.c_str()) == 0;
    if (mounted_) {
      // The root directory of a new ext4 file system belongs to root. The permissions are set
      // after mounting, because before it they would go to the directory that the mount then
      // covers.
      fs::permissions(mount_, fs::perms::all);
    }
  }
  ~SmallFileSystem() {
    if (mounted_) {
      static_cast<void>(std::system(("umount '" + mount_.string() + "'").c_str()));
    }
  }
  // Copies are ruled out because each would unmount the same directory in its destructor.
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  [[nodiscard]] bool Mounted() const { return mounted_; }
  [[nodiscard]] const fs::path& Path() const { return mount_; }
  // Writes a file until the file system takes no more for the user.
  void Fill(bool unprivileged) const {
    const std::string as =
        unprivileged ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    static_cast<void>(std::system(
        (as + "dd if=/dev/zero of='" + (mount_ / "fill").string() + "' bs=1k 2>/dev/null")
            .c_str()));
  }

 private:
  fs::path mount_;
  bool mounted_ = false;
};

// On a full file system, the room the pass's record can really get: the blocks kept for
// root are root's to use, but not those ext4 keeps back from everyone. Each user's
// prediction is what the pass then gives that user.
TEST(MarketInspect, PredictsTheRoomOfAFullFileSystemForEachUser) {
  ScratchDir dir;
  // Declared after the scratch directory and so destroyed before it: the file system is unmounted
  // before the directory that holds its image is removed.
  const SmallFileSystem disk(dir / "image");
  if (!disk.Mounted()) {
    GTEST_SKIP() << "a loop device, mkfs.ext4 and a test run as root are needed";
  }
  const tools::DataFiles files = tools::BuildDataFiles(Pairs(150));
  const auto place = [&] {
    // An undo record left by the case before would take up room and change what the pass does, so
    // each case starts without one.
    fs::remove(disk.Path() / "Market.Dat.pass-undo");
    WriteBytes(disk.Path() / "Market.Dat", files.market);
    WriteBytes(disk.Path() / "ZoData.Dat", files.zoData);
    fs::permissions(disk.Path() / "Market.Dat", fs::perms::all);
    fs::permissions(disk.Path() / "ZoData.Dat", fs::perms::all);
  };
  const auto run = [&](const std::string& program, bool unprivileged) {
    RunOptions options;
    options.unprivileged = unprivileged;
    return RunIn(disk.Path(), program, options);
  };
  const struct {
    const char* what;
    bool filledByNobody;
    int rootStatus;
    int nobodyStatus;
  } cases[] = {
      {"filled by an ordinary user: root's blocks are left", true, 0, 101},
      {"filled by root: only the blocks ext4 keeps back are left", false, 101, 101},
  };
  for (const auto& c : cases) {
    place();
    fs::remove(disk.Path() / "fill");
    // The data files are already in place, so the space that Fill leaves is all there is for the
    // pass's record.
    disk.Fill(c.filledByNobody);
    // The ordinary user goes first. Its pass is expected to fail with 101 in both cases, while
    // root's succeeds in the first and rewrites the market file, which would spoil the start for a
    // run after it.
    for (const bool unprivileged : {true, false}) {
      const std::string who = std::string(c.what) + (unprivileged ? ", as nobody" : ", as root");
      const RunResult predicted = run(Inspect, unprivileged);
      const RunResult passed = run(Update, unprivileged);
      EXPECT_EQ(predicted.exitStatus, unprivileged ? c.nobodyStatus : c.rootStatus) << who;
      EXPECT_EQ(predicted.exitStatus, passed.exitStatus) << who << ": " << predicted.output;
      EXPECT_EQ(ErrorLineIn(predicted.output), ErrorLineIn(passed.output)) << who;
    }
  }
}
#endif

#if !defined(_WIN32)
// Standard output that a shell opened on a data file, or on a record kept beside it, takes
// nothing, through any name: 74 before a byte is written.
TEST(MarketInspect, WritesNothingIntoADataFileGivenAsItsOutput) {
  ScratchDir dir;
  const tools::DataFiles files = tools::BuildDataFiles(Pairs(150));
  WriteBytes(dir / "Market.Dat", files.market);
  WriteBytes(dir / "ZoData.Dat", files.zoData);
  // A real pass comes first so that "Market.Dat.pass-undo" exists as a target for the second
  // command.
  ASSERT_EQ(RunIn(dir.Path(), Update).exitStatus, 0);
  fs::create_directory(dir / "sub");
  // A link's relative target is resolved from the directory the link is in, so from "sub" this one
  // leads to the data file above it.
  fs::create_symlink("../ZoData.Dat", dir / "sub" / "link");
  const std::map<std::string, Stamp> before = Entries(dir.Path());
  for (const std::string& command :
       {Inspect + " --csv >> Market.Dat", Inspect + " >> ./Market.Dat.pass-undo",
        Inspect + " --csv --all >> sub/link", Update + " --dry-run >> sub/../Market.Dat"}) {
    // The shell changes directory first, so the redirections and the program mean the same files.
    // They append with >>, since a plain > would empty the file before the program had started.
    const std::string shell = "cd '" + dir.Path().string() + "' && " + command + " 2>/dev/null";
    const int status = std::system(shell.c_str());
    // std::system returns a wait status, not an exit status, so it must be known that the shell
    // exited normally before its code is taken out.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 74) << command;
    EXPECT_TRUE(Entries(dir.Path()) == before) << command;
  }
}
#endif

TEST(MarketInspect, ListsEveryRecordOnlyWhenAsked) {
  ScratchDir dir;
  const tools::DataFiles files = tools::BuildDataFiles(tools::SamplePairs());
  // The names are spelt in other cases than in the remaining tests, and the program has to find
  // both files all the same.
  WriteBytes(dir / "MARKET.DAT", files.market);
  WriteBytes(dir / "zodata.dat", files.zoData);
  EXPECT_EQ(CsvRows(InspectIn(dir, {"--csv"}).output).size(), 1U + 150);
  const auto all = CsvRows(InspectIn(dir, {"--csv", "--all"}).output);
  ASSERT_EQ(all.size(), 1U + 160);
  // The header is row 0, so row 155 is record 154, which lies beyond the 150 records a pass
  // rewrites.
  EXPECT_EQ(all[155][6], "") << "records past 150 get no next amount";
  const auto exact = CsvRows(InspectIn(dir, {"--csv", "--exact"}).output);
  // Row 12 is record 11: its amount is 2.5 and the pass would make it 3.
  EXPECT_EQ(exact[12][1], "2.5");
  EXPECT_EQ(exact[12][6], "3");
}

TEST(MarketInspect, CommandLineErrorsHaveAStatusOfTheirOwn) {
  ScratchDir dir;
  const struct {
    std::vector<std::string> arguments;
    int status;
    // How the output must begin. An empty text is found at the start of any output, so for the
    // first four cases only the status is tested.
    const char* says;
  } cases[] = {
      {{"--frobnicate"}, 64, ""},
      {{"one", "two"}, 64, ""},
      {{"no-such-directory"}, 64, ""},
      {{""}, 64, ""},
      {{"--help"}, 0, "usage: market-inspect"},
      {{"--version"}, 0, "market-inspect "},
  };
  for (const auto& c : cases) {
    const RunResult result = InspectIn(dir, c.arguments);
    EXPECT_EQ(result.exitStatus, c.status) << c.arguments[0];
    EXPECT_EQ(result.output.rfind(c.says, 0), 0U) << c.arguments[0] << ": " << result.output;
  }
}

TEST(CsvField, QuotesCommasQuotesAndLineBreaks) {
  const struct {
    const char* text;
    const char* field;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"\"", "\"\"\"\""},
  };
  for (const auto& c : cases) {
    char out[32];
    // WriteCsvField returns the end of what it wrote and no terminating zero is relied on, so the
    // string is made from the two pointers. A lone quote becomes four characters: it is doubled,
    // and the field is put between quotes.
    EXPECT_EQ(std::string(out, inspect::WriteCsvField(c.text, out)), c.field) << c.text;
  }
}

#if !defined(_WIN32)  // a full device, and names with control characters, are POSIX only
TEST(MarketInspect, FailedOutputIsAFailureWithAMessage) {
  ScratchDir dir;
  const tools::DataFiles files = tools::BuildDataFiles(tools::SamplePairs());
  WriteBytes(dir / "Market.Dat", files.market);
  WriteBytes(dir / "ZoData.Dat", files.zoData);
  // The table, both forms of CSV and the short help text are each tried, since output small enough
  // to wait in a buffer must still be noticed as lost when it is finally written.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"--csv"}, {"--csv", "--all"}, {"--help"}}) {
    RunOptions options;
    options.arguments = arguments;
    options.output = testing_support::StandardOutput::Full;
    options.captureErrors = true;
    const RunResult result = RunIn(dir.Path(), Inspect, options);
    const std::string what = arguments.empty() ? "table" : arguments.back();
    EXPECT_EQ(result.exitStatus, 74) << what;
    EXPECT_NE(result.errors.find("(74: the program's output could not be written)"),
              std::string::npos)
        << what << ": " << result.errors;
  }
}

TEST(MarketInspect, ShowsTheNamesItOpenedWithControlCharactersEscaped) {
  ScratchDir dir;
  const std::string odd = "new\nline\x1b[31m";
  fs::create_directory(dir / odd);
  const tools::DataFiles files = tools::BuildDataFiles(tools::SamplePairs());
  WriteBytes(dir / odd / "MARKET.DAT", files.market);
  WriteBytes(dir / odd / "ZoData.Dat", files.zoData);
  const RunResult result = InspectIn(dir, {odd});
  EXPECT_EQ(result.exitStatus, 0);
  // Each control character becomes \x and two upper-case digits, while the printable "[31m" after
  // the escape stays as it is. The sample's 160 records of 18 bytes make the 2880.
  EXPECT_NE(result.output.find("new\\x0Aline\\x1B[31m/MARKET.DAT: 2880 bytes"), std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << "no raw escape reaches the terminal";
}
#endif

#if !defined(_WIN32)  // the limit on memory is POSIX only
// Files far larger than the memory it may use: it streams them.
TEST(MarketInspect, ListsFilesLargerThanItsMemory) {
  ScratchDir dir;
  // At 18 bytes a record the market file alone is 21.6 MB, more than the 16 MiB the program is
  // given below, so reading even the smaller file whole would fail.
  constexpr std::uintmax_t Records = 1'200'000;
  {
    // The streams only create the files; the block closes them before they are resized.
    std::ofstream create(dir / "Market.Dat");
    std::ofstream createToo(dir / "ZoData.Dat");
  }
  fs::resize_file(dir / "Market.Dat", Records * MarketSize);  // sparse: zeros
  fs::resize_file(dir / "ZoData.Dat", Records * ZoDataSize);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--all", "--csv"}, {"--all"}}) {
    RunOptions options;
    options.arguments = arguments;
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory needs far more address space
    options.memoryLimit = 16 * 1024 * 1024;  // well below the 173 MB of the two files
#endif
    const RunResult result = RunIn(dir.Path(), Inspect, options);
    EXPECT_EQ(result.exitStatus, 0) << arguments.size();
    const auto lines = std::count(result.output.begin(), result.output.end(), '\n');
    // The rows and a header, and for the table a blank line and the summary's three.
    EXPECT_EQ(lines, static_cast<long>(Records) + (arguments.size() == 2 ? 1 : 5))
        << arguments.size();
  }
}
#endif

// The lock is held here through the platform the programs themselves use.
TEST(MarketInspect, WaitsForAPassAndGivesUpOnALockThatStaysTaken) {
  ScratchDir dir;
  const tools::DataFiles files = tools::BuildDataFiles(Pairs(150));
  WriteBytes(dir / "Market.Dat", files.market);
  WriteBytes(dir / "ZoData.Dat", files.zoData);
  runtime::SystemPlatform platform;
  runtime::OsHandle handle = 0;
  std::string opened;
  ASSERT_EQ(
      platform.Open((dir / "Market.Dat").string(), runtime::Access::ReadWrite, handle, opened), 0);
  // A wait of 0 ms is enough, as nobody else has the file yet. The inspector then meets an
  // exclusive lock held by another process.
  ASSERT_EQ(platform.Lock(handle, runtime::LockMode::Exclusive, std::chrono::milliseconds(0)), 0);
  const RunResult result = InspectIn(dir, {});
  // Closed only after the inspector has ended, so the lock outlasts all of its waiting; let go
  // earlier, it could be granted and the run would end with 0.
  platform.Close(handle);
  EXPECT_EQ(result.exitStatus, 33);
  EXPECT_NE(result.output.find("Runtime error 033 at 0107:0000."), std::string::npos)
      << result.output;
}

#if !defined(_WIN32)  // the pass is held by following it with ptrace
TEST(MarketInspect, DuringAPassShowsOneWholeState) {
  ScratchDir dir;
  const tools::DataFiles files = tools::BuildDataFiles(Pairs(150));
  WriteBytes(dir / "Market.Dat", files.market);
  WriteBytes(dir / "ZoData.Dat", files.zoData);
  RunOptions held;
  // The pass is stopped at a write of one record's length, with some amounts already new and the
  // rest still old: the mixture a reader without the lock would show.
  held.hold = testing_support::CallPoint{SYS_write, MarketSize, 41};  // 41 records written
  testing_support::RunningProgram pass = testing_support::Start(dir.Path(), Update, held);
  RunOptions csv;
  csv.arguments = {"--csv"};
  testing_support::RunningProgram inspector = testing_support::Start(dir.Path(), Inspect, csv);
  ::usleep(300 * 1000);
  // An inspector that did not wait would have had time to finish by now. The pass must then be
  // released before the inspector's end is awaited, because the inspector cannot go on until the
  // pass has.
  EXPECT_TRUE(testing_support::StillRunning(inspector)) << "it waits for the pass";
  testing_support::Release(pass);
  EXPECT_EQ(testing_support::Finish(pass).exitStatus, 0);
  const RunResult during = testing_support::Finish(inspector);
  EXPECT_EQ(during.exitStatus, 0);
  // The later run sees the finished files, so equal output means that no row came from the
  // half-rewritten state.
  EXPECT_EQ(during.output, InspectIn(dir, {"--csv"}).output)
      << "what it showed is the state after the whole pass";
}
#endif

}  // namespace
