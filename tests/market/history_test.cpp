// The history of changes on the memory platform: what an append keeps and a reader gives
// back, an append cut off at every call and by every power cut, a torn tail of every
// length, damage in an older entry, a damaged header, and the bound kept by segments.

#include "market/history.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "market/little_endian.h"
#include "platform/forwarding_platform.h"
#include "tests/support/faulty_platform.h"

namespace {

using market::ChangeKind;
using market::ChangeRecorder;
using market::History;
using market::UndoEntry;
using testing_support::Fault;
using testing_support::FaultKind;
using testing_support::FaultyPlatform;
using testing_support::MemoryPlatform;

const std::string Name = "Market.Dat.history";

UndoEntry Entry(std::uint64_t record, std::uint8_t old, std::uint8_t written) {
  return {record, {0x81, 0, 0, 0, 0, old}, {0x81, 0, 0, 0, 0, written}};
}

// A change of records records, from first on, each old amount tagged with tag.
ChangeRecorder Change(ChangeKind kind, std::uint64_t records, std::uint8_t tag = 1,
                      std::uint64_t first = 0) {
  ChangeRecorder change(kind);
  for (std::uint64_t i = 0; i < records; ++i) {
    change.Add(Entry(first + i, tag, static_cast<std::uint8_t>(tag + 1)));
  }
  return change;
}

std::optional<runtime::Failure> Append(runtime::Platform& platform, const ChangeRecorder& change) {
  std::string notes;
  return market::AppendChange(platform, Name, change, 18 * 160, runtime::NoModel,
                              [&](std::string_view text) { notes += text; });
}

History Loaded(MemoryPlatform& files) {
  History history(files);
  EXPECT_FALSE(history.Load(Name));
  return history;
}

std::vector<std::uint64_t> Sequences(const History& history) {
  std::vector<std::uint64_t> sequences;
  for (const market::ChangeFacts& change : history.Changes()) {
    sequences.push_back(change.sequence);
  }
  return sequences;
}

// Three changes: a pass, an edit of two records, an import.
MemoryPlatform ThreeChanges() {
  MemoryPlatform files;
  EXPECT_FALSE(Append(files, Change(ChangeKind::Pass, 150, 1)));
  files.clock += 60;
  EXPECT_FALSE(Append(files, Change(ChangeKind::Set, 2, 7, 3)));
  files.clock += 60;
  EXPECT_FALSE(Append(files, Change(ChangeKind::Import, 5, 9, 10)));
  return files;
}

TEST(History, KeepsEachChangeWithItsTimeKindAndRecords) {
  MemoryPlatform files = ThreeChanges();
  History history = Loaded(files);
  ASSERT_EQ(Sequences(history), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_FALSE(history.Damaged());
  const market::ChangeFacts& edit = history.Changes()[1];
  EXPECT_EQ(edit.kind, ChangeKind::Set);
  EXPECT_EQ(edit.time, files.clock - 60);
  EXPECT_EQ(edit.records, 2U);
  EXPECT_EQ(edit.fileLength, 18U * 160);
  std::vector<UndoEntry> entries;
  ASSERT_FALSE(history.Entries(edit, entries));
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[1].record, 4U);
  EXPECT_EQ(entries[1].old, Entry(4, 7, 8).old);
  EXPECT_EQ(entries[1].written, Entry(4, 7, 8).written);
  EXPECT_EQ(market::ChangeName(edit), "the edit of 2027-01-01 00:01:00 UTC");
}

TEST(History, AChangeTooLargeToKeepIsASummaryThatNoUndoGoesBackPast) {
  MemoryPlatform files;
  ASSERT_FALSE(Append(files, Change(ChangeKind::Pass, 150)));
  ASSERT_FALSE(Append(files, Change(ChangeKind::Import, market::KeptEntries + 1)));
  ASSERT_FALSE(Append(files, Change(ChangeKind::Pass, 150)));
  History history = Loaded(files);
  const market::ChangeFacts& import = history.Changes()[1];
  EXPECT_TRUE(import.summary);
  EXPECT_EQ(import.records, market::KeptEntries + 1);
  EXPECT_EQ(import.kept, 0U);
  EXPECT_LT(files.files.at(Name).size(), 8192U);
  std::string stop;
  const auto passes = history.PassesToUndo(&stop);
  ASSERT_EQ(passes.size(), 1U);
  EXPECT_EQ(passes[0]->sequence, 3U);
  EXPECT_NE(stop.find("too many to keep"), std::string::npos) << stop;
}

TEST(History, AnUndoTakesItsPassOutOfThoseLeftToUndo) {
  MemoryPlatform files;
  ASSERT_FALSE(Append(files, Change(ChangeKind::Pass, 150)));
  ASSERT_FALSE(Append(files, Change(ChangeKind::Pass, 150)));
  ChangeRecorder undo = Change(ChangeKind::Undo, 150);
  undo.SetUndid(2);
  ASSERT_FALSE(Append(files, undo));
  ASSERT_FALSE(Append(files, Change(ChangeKind::Pass, 150)));
  const History history = Loaded(files);
  const auto passes = history.PassesToUndo();
  ASSERT_EQ(passes.size(), 2U);
  EXPECT_EQ(passes[0]->sequence, 4U);
  EXPECT_EQ(passes[1]->sequence, 1U);
}

// Times as the history names them, a clock set before 1970 and the least and greatest
// times an entry can hold among them.
TEST(History, NamesEachTimeInUtc) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  for (const Case& c :
       {Case{0, "1970-01-01 00:00:00 UTC"}, Case{1799070602, "2027-01-04 13:50:02 UTC"},
        Case{-1, "1969-12-31 23:59:59 UTC"}, Case{-86400, "1969-12-31 00:00:00 UTC"},
        Case{951782400, "2000-02-29 00:00:00 UTC"}}) {
    EXPECT_EQ(market::UtcTime(c.seconds), c.text);
  }
  EXPECT_EQ(market::UtcTime(std::numeric_limits<std::int64_t>::min()).substr(0, 1), "-");
  EXPECT_EQ(market::UtcTime(std::numeric_limits<std::int64_t>::max()).substr(0, 1), "2");
}

// An append killed before each of its calls, then each power cut: the history holds the
// change whole or not at all, the ones before stay, and the next append follows on.
TEST(History, AnAppendCutOffAtAnyCallLeavesTheChangeWholeOrAbsent) {
  const MemoryPlatform original = ThreeChanges();
  for (bool newSegment : {false, true}) {
    const MemoryPlatform start = newSegment ? MemoryPlatform{} : original;
    const std::size_t before = newSegment ? 0 : 3;
    MemoryPlatform counting = start;
    ASSERT_FALSE(Append(counting, Change(ChangeKind::Set, 4, 20)));
    for (int call = 1; call <= counting.calls; ++call) {
      std::vector<testing_support::PowerCut> cuts = testing_support::PowerCuts();
      cuts.insert(cuts.begin(), {"killed", {}});
      for (const auto& cut : cuts) {
        MemoryPlatform files = start;
        FaultyPlatform platform(files, Fault{call, FaultKind::Killed, 29});
        static_cast<void>(Append(platform, Change(ChangeKind::Set, 4, 20)));
        if (cut.choice.keepSector) {
          files.Crash(cut.choice);
        } else {
          files.EndProcess();
        }
        SCOPED_TRACE(std::to_string(call) + ", " + cut.name);
        History history = Loaded(files);
        EXPECT_FALSE(history.Damaged());
        const std::size_t kept = history.Changes().size();
        ASSERT_TRUE(kept == before || kept == before + 1) << kept;
        if (kept == before + 1) {
          std::vector<UndoEntry> entries;
          ASSERT_FALSE(history.Entries(history.Changes().back(), entries));
          EXPECT_EQ(entries.size(), 4U);
        }
        ASSERT_FALSE(Append(files, Change(ChangeKind::Pass, 150)));
        History after = Loaded(files);
        EXPECT_EQ(after.Changes().size(), kept + 1);
        EXPECT_FALSE(after.Damaged());
        EXPECT_EQ(after.Changes().back().kind, ChangeKind::Pass);
      }
    }
  }
}

// A segment so full that the next import begins a new one: forty passes, then imports.
MemoryPlatform OneAppendBeforeANewSegment() {
  MemoryPlatform files;
  for (std::uint8_t i = 0; i < 40; ++i) {
    EXPECT_FALSE(Append(files, Change(ChangeKind::Pass, 150, i)));
  }
  using Layout = market::HistoryLayout;
  const std::uint64_t import =
      Layout::EntryHeader + market::KeptEntries * Layout::RecordSize + Layout::Trailer;
  while (files.files.at(Name).size() + import <= market::SegmentLimit) {
    EXPECT_FALSE(Append(files, Change(ChangeKind::Import, market::KeptEntries, 3)));
  }
  return files;
}

// The append that begins a new segment, killed before each of its last calls (the sync
// of the new segment under its temporary name, its close, both renames and their syncs;
// the reads and writes before them change no name): the segment before is never set
// aside, the change is kept whole or not at all, and a new segment left whole under its
// temporary name between the two renames is read there and put in place by the next
// append.
TEST(History, ANewSegmentCutOffAtAnyCallLosesNoChangeBeforeIt) {
  const MemoryPlatform start = OneAppendBeforeANewSegment();
  MemoryPlatform looked = start;
  const std::size_t before = Loaded(looked).Changes().size();
  MemoryPlatform counting = start;
  ASSERT_FALSE(Append(counting, Change(ChangeKind::Import, market::KeptEntries, 5)));
  ASSERT_TRUE(counting.files.contains(Name + ".1"));
  const int made = counting.calls - start.calls;
  for (int call = made - 8; call <= made; ++call) {
    SCOPED_TRACE(call);
    MemoryPlatform files = start;
    FaultyPlatform platform(files, Fault{call, FaultKind::Killed, 29});
    static_cast<void>(Append(platform, Change(ChangeKind::Import, market::KeptEntries, 5)));
    files.EndProcess();
    History history = Loaded(files);
    EXPECT_FALSE(history.Damaged());
    const std::size_t kept = history.Changes().size();
    ASSERT_TRUE(kept == before || kept == before + 1) << kept;
    ASSERT_FALSE(Append(files, Change(ChangeKind::Pass, 150)));
    History after = Loaded(files);
    EXPECT_FALSE(after.Damaged());
    EXPECT_EQ(after.Changes().size(), kept + 1);
    EXPECT_GE(after.PassesToUndo().size(), market::KeptPasses);
  }
}

// A tail torn at every length: never an entry, never damage, and written over by the next.
TEST(History, ATornTailOfAnyLengthIsIgnoredAndWrittenOver) {
  const MemoryPlatform whole = ThreeChanges();
  MemoryPlatform fourth = whole;
  ASSERT_FALSE(Append(fourth, Change(ChangeKind::Set, 3, 30)));
  const std::size_t from = whole.files.at(Name).size();
  const std::size_t to = fourth.files.at(Name).size();
  for (std::size_t length = from; length < to; ++length) {
    SCOPED_TRACE(length);
    MemoryPlatform files = fourth;
    files.files.at(Name).resize(length);
    History history = Loaded(files);
    EXPECT_EQ(Sequences(history), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_FALSE(history.Damaged());
    ASSERT_FALSE(Append(files, Change(ChangeKind::Pass, 1)));
    // Padded over the whole tail: the file ends with an entry, found from its end.
    const runtime::FileBytes& bytes = files.files.at(Name);
    EXPECT_EQ(std::string(bytes.end() - 4, bytes.end()), "MKTE");
    History after = Loaded(files);
    EXPECT_EQ(Sequences(after), (std::vector<std::uint64_t>{1, 2, 3, 4}));
    EXPECT_FALSE(after.Damaged());
    ASSERT_FALSE(Append(files, Change(ChangeKind::Pass, 1)));
    EXPECT_EQ(Sequences(Loaded(files)), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  }
}

// Counts the bytes read through it.
class CountingReads : public runtime::ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  std::uint64_t read = 0;
  runtime::Status Read(runtime::OsHandle handle, std::span<std::uint8_t> buffer,
                       std::size_t& transferred) noexcept override {
    const runtime::Status status = ForwardingPlatform::Read(handle, buffer, transferred);
    read += transferred;
    return status;
  }
  runtime::Status ReadAt(runtime::OsHandle handle, std::uint64_t offset,
                         std::span<std::uint8_t> buffer,
                         std::size_t& transferred) noexcept override {
    const runtime::Status status = ForwardingPlatform::ReadAt(handle, offset, buffer, transferred);
    read += transferred;
    return status;
  }
};

// Damage that looks like an entry's start every 8 bytes, each claiming the rest of the
// segment: the search for the next entry reads each place's trailer, not the length it
// claims, so the reading stays in proportion to the segment and finds the entries after.
TEST(History, DamageThatLooksLikeEntriesEverywhereIsReadInProportion) {
  MemoryPlatform files = ThreeChanges();
  const std::size_t from = files.files.at(Name).size();
  ASSERT_FALSE(Append(files, Change(ChangeKind::Import, 3000, 11)));
  const std::size_t to = files.files.at(Name).size();
  ASSERT_FALSE(Append(files, Change(ChangeKind::Import, market::KeptEntries, 12)));
  ASSERT_FALSE(Append(files, Change(ChangeKind::Pass, 150, 13)));
  runtime::FileBytes& bytes = files.files.at(Name);
  for (std::size_t at = from; at + 8 <= to; at += 8) {
    const std::uint64_t claimed = (bytes.size() - at) / 8 * 8;
    std::copy_n("MKTH", 4, bytes.begin() + static_cast<std::ptrdiff_t>(at));
    for (std::size_t i = 0; i < 4; ++i) {
      bytes[at + 4 + i] = static_cast<std::uint8_t>(claimed >> (8 * i));
    }
  }
  CountingReads counting(files);
  History history(counting);
  ASSERT_FALSE(history.Load(Name));
  EXPECT_TRUE(history.Damaged());
  EXPECT_EQ(Sequences(history), (std::vector<std::uint64_t>{5, 6}));  // as past any damage
  EXPECT_LT(counting.read, 16 * bytes.size());
}

// A flipped byte in an older entry: the changes up to it are set aside with a note, the
// later ones stay, and appends go on.
TEST(History, DamageInAnOlderEntrySetsAsideWhatCameBeforeIt) {
  MemoryPlatform original = ThreeChanges();
  const std::size_t passEntry = 32 + 80 + 150 * 20 + 8;  // the first entry's length
  for (const std::size_t at : {std::size_t{32 + 9}, std::size_t{32 + 100}, passEntry + 50}) {
    SCOPED_TRACE(at);
    MemoryPlatform files = original;
    files.files.at(Name)[at] ^= 0x10;
    History history = Loaded(files);
    EXPECT_TRUE(history.Damaged());
    const std::vector<std::uint64_t> expected =
        at < passEntry ? std::vector<std::uint64_t>{2, 3} : std::vector<std::uint64_t>{3};
    EXPECT_EQ(Sequences(history), expected);
    ASSERT_FALSE(Append(files, Change(ChangeKind::Pass, 150)));
    History after = Loaded(files);
    EXPECT_EQ(after.Changes().back().sequence, 4U);
    EXPECT_TRUE(after.Damaged());
  }
}

// An entry taken out whole: the one after it checks, but does not follow the one before.
TEST(History, AnEntryMissingFromTheChainSetsAsideWhatCameBeforeIt) {
  MemoryPlatform files = ThreeChanges();
  runtime::FileBytes& bytes = files.files.at(Name);
  const std::size_t second = 32 + 80 + 150 * 20 + 8;
  const std::size_t third = second + 80 + 2 * 20 + 8;
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(second),
              bytes.begin() + static_cast<std::ptrdiff_t>(third));
  History history = Loaded(files);
  EXPECT_TRUE(history.Damaged());
  EXPECT_EQ(Sequences(history), (std::vector<std::uint64_t>{3}));
  ASSERT_EQ(history.Damage().size(), 1U);
  EXPECT_NE(history.Damage()[0].find("does not follow the one before it"), std::string::npos);
}

TEST(History, ASegmentWhoseHeaderIsDamagedIsSetAsideAndTheHistoryStartsAgain) {
  MemoryPlatform files = ThreeChanges();
  files.files.at(Name)[3] ^= 1;
  History history = Loaded(files);
  EXPECT_TRUE(history.Damaged());
  EXPECT_TRUE(history.Changes().empty());
  std::string notes;
  ASSERT_FALSE(market::AppendChange(files, Name, Change(ChangeKind::Pass, 150), 18 * 160,
                                    runtime::NoModel,
                                    [&](std::string_view text) { notes += text; }));
  EXPECT_NE(notes.find("set aside"), std::string::npos) << notes;
  EXPECT_TRUE(files.files.contains(Name + ".damaged"));
  History after = Loaded(files);
  EXPECT_EQ(after.Changes().size(), 1U);
  EXPECT_TRUE(after.Damaged());
}

// The segment before that does not lead into the current one: its newest changes lost
// (damage in its last entry), or it holds changes from after the current one began (the
// two swapped, or another copy's in its place). Nothing of it is used, and it says so.
TEST(History, ASegmentBeforeThatDoesNotLeadIntoTheCurrentOneIsSetAside) {
  struct Case {
    const char* name;
    bool damageLast;  // a bit flipped in the last entry of the segment before
    bool swap;        // the two segments' names swapped
    bool asideGone;   // the current one's header damaged, set aside, and that file removed
  };
  for (const Case& c : {Case{"its last change lost", true, false, false},
                        Case{"the two swapped", false, true, false},
                        Case{"the one set aside removed", false, false, true}}) {
    SCOPED_TRACE(c.name);
    MemoryPlatform files = ThreeChanges();
    files.files[Name + ".1"] = files.files.at(Name);
    files.files.erase(Name);
    ASSERT_FALSE(Append(files, Change(ChangeKind::Pass, 150, 40)));  // change 4
    if (c.damageLast) {
      runtime::FileBytes& before = files.files.at(Name + ".1");
      before[before.size() - 20] ^= 0x10;
    }
    if (c.swap) {
      std::swap(files.files.at(Name), files.files.at(Name + ".1"));
    }
    if (c.asideGone) {
      files.files.at(Name)[3] ^= 1;
      ASSERT_FALSE(Append(files, Change(ChangeKind::Pass, 150, 50)));
      files.files.erase(Name + ".damaged");
    }
    History history = Loaded(files);
    EXPECT_TRUE(history.Damaged());
    const std::vector<std::uint64_t> expected = c.swap        ? std::vector<std::uint64_t>{1, 2, 3}
                                                : c.asideGone ? std::vector<std::uint64_t>{5}
                                                              : std::vector<std::uint64_t>{4};
    EXPECT_EQ(Sequences(history), expected);
    if (!c.swap) {
      EXPECT_EQ(history.PassesToUndo().size(), 1U);  // not the pass the segment before holds
    }
  }
}

// The current segment removed while the one before stays: nothing of the one before is
// used, neither before the next append nor after it, and the bound carries none of its
// passes into a new segment, where they would be trusted again.
TEST(History, ASegmentBeforeThatLeadsIntoNothingIsSetAside) {
  MemoryPlatform files;
  for (std::uint64_t i = 0; i < 40; ++i) {
    ASSERT_FALSE(Append(files, Change(ChangeKind::Pass, 150, static_cast<std::uint8_t>(i))));
  }
  files.files[Name + ".1"] = files.files.at(Name);
  files.files.erase(Name);
  History alone = Loaded(files);
  EXPECT_TRUE(alone.Damaged());
  EXPECT_TRUE(alone.Changes().empty());
  EXPECT_TRUE(alone.PassesToUndo().empty());

  ASSERT_FALSE(Append(files, Change(ChangeKind::Set, 2, 7)));  // change 41
  History after = Loaded(files);
  EXPECT_TRUE(after.Damaged());
  EXPECT_EQ(Sequences(after), std::vector<std::uint64_t>{41});
  EXPECT_TRUE(after.PassesToUndo().empty());

  // Enough large imports for the bound to drop the segment of the 40 passes.
  for (int i = 0; i < 30; ++i) {
    ASSERT_FALSE(Append(files, Change(ChangeKind::Import, market::KeptEntries, 3)));
  }
  History bound = Loaded(files);
  ASSERT_FALSE(bound.Changes().empty());
  EXPECT_GT(bound.Changes().front().sequence, 40U);
  EXPECT_TRUE(bound.PassesToUndo().empty());
}

// A segment laid out by hand: its header begins at first, then a pass of one record for each
// sequence number, each entry chained to the one before.
runtime::FileBytes Forged(std::uint64_t first, const std::vector<std::uint64_t>& sequences) {
  const std::uint64_t salt = 0x0123456789ABCDEFULL;
  runtime::FileBytes bytes(32, 0);
  const std::string magic = "MKTHIST1";
  std::copy(magic.begin(), magic.end(), bytes.begin());
  market::Put(bytes, 8, salt, 8);
  market::Put(bytes, 16, first, 8);
  market::Put(bytes, 24, market::Hash(market::FnvOffset, std::span(bytes).first(24)), 8);
  std::uint64_t prev = salt;
  for (const std::uint64_t sequence : sequences) {
    runtime::FileBytes entry(112, 0);
    std::copy_n("MKTH", 4, entry.begin());
    market::Put(entry, 4, 112, 4);
    market::Put(entry, 8, sequence, 8);
    market::Put(entry, 16, prev, 8);
    market::Put(entry, 32, 1798761600, 8);
    entry[40] = 'P';
    market::Put(entry, 56, 18 * 160, 8);
    market::Put(entry, 64, 1, 8);
    market::Put(entry, 72, 1, 8);
    market::Put(entry, 104, 112, 4);
    std::copy_n("MKTE", 4, entry.begin() + 108);
    std::uint64_t hash = salt;
    for (const auto& [at, size] : {std::pair<std::size_t, int>{4, 8}, {12, 8}, {20, 4}}) {
      hash = (hash ^ market::Get(entry, at, size)) * market::FnvPrime;
    }
    for (std::size_t at = 32; at < entry.size(); at += 8) {
      hash = (hash ^ market::Get(entry, at, 8)) * market::FnvPrime;
    }
    market::Put(entry, 24, hash, 8);
    prev = hash;
    bytes.insert(bytes.end(), entry.begin(), entry.end());
  }
  return bytes;
}

// Entries laid out by hand whose sequence numbers do not rise, which no writer makes: an
// entry whose number is not above the one before sets aside what came before it, as an entry
// that does not follow does, so that each segment is walked from its end in the order of its
// numbers, without an index of its entries.
TEST(History, AnEntryNotAfterTheOneBeforeSetsAsideWhatCameBeforeIt) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> sequences;
    std::vector<std::uint64_t> used;
  };
  for (const Case& c : {Case{"rising, with a gap", {1, 2, 5, 6}, {1, 2, 5, 6}},
                        Case{"a number given twice", {1, 2, 3, 3, 4}, {3, 4}},
                        Case{"a number below the one before", {1, 2, 5, 3, 4}, {3, 4}}}) {
    SCOPED_TRACE(c.name);
    MemoryPlatform files;
    files.files[Name] = Forged(1, c.sequences);
    History history = Loaded(files);
    EXPECT_EQ(Sequences(history), c.used);
    EXPECT_EQ(history.Damaged(), c.used.size() != c.sequences.size());
    if (history.Damaged()) {
      EXPECT_NE(history.Damage()[0].find("is not above that of the one before it"),
                std::string::npos)
          << history.Damage()[0];
    }
  }
}

// Undos of passes older than all of them, newest first, each of its own pass: those an undo
// follows are bounded, so that a forged history of them does not need memory that grows
// with it; past the bound no undo goes back.
TEST(History, TheUndosFollowedBackAreBounded) {
  const std::uint64_t undos = 70000;
  market::PassesLeft left;
  market::ChangeFacts change;
  change.kind = ChangeKind::Undo;
  for (std::uint64_t i = 0; i < undos; ++i) {
    change.sequence = 2 * undos - i;
    change.undid = undos - i;
    EXPECT_FALSE(left.Take(change));
  }
  change.kind = ChangeKind::Pass;
  change.sequence = 1;
  EXPECT_FALSE(left.Take(change));
  EXPECT_NE(left.Stop().find("no undo goes back past it"), std::string::npos) << left.Stop();
}

// A segment forged so that each entry breaks the chain: the damage is named for the first
// places and counted for the rest, so that what a reader holds of it does not grow with it.
TEST(History, DamageAtManyPlacesIsCountedBeyondTheFirst) {
  std::vector<std::uint64_t> falling;
  for (std::uint64_t sequence = 1000; sequence > 0; --sequence) {
    falling.push_back(sequence);
  }
  MemoryPlatform files;
  files.files[Name] = Forged(1, falling);
  History history = Loaded(files);
  EXPECT_EQ(Sequences(history), std::vector<std::uint64_t>{1});
  ASSERT_LT(history.Damage().size(), 100U);
  const std::string& last = history.Damage().back();
  EXPECT_NE(last.find(std::to_string(999 - (history.Damage().size() - 1)) + " more"),
            std::string::npos)
      << last;
}

// What is left under the new segment's temporary name while the current segment is missing
// beside the one before (changes 1 to 3): only a new segment that a run cut off between its
// renames left whole, of one name, is read there and put in place; anything else is no
// segment of this history, and the one before leads into nothing.
TEST(History, OnlyANewSegmentLeftWholeByACutOffIsReadUnderItsTemporaryName) {
  enum class Link { None, Hard, Symbolic };
  struct Case {
    const char* name;
    std::vector<std::uint64_t> sequences;  // of the entries of the segment left
    Link link;
    bool read;
  };
  for (const Case& c : {Case{"whole, ending with its own change", {2, 4}, Link::None, true},
                        Case{"a pass carried, its own change lost", {2}, Link::None, false},
                        Case{"another copy's, by a hard link", {4}, Link::Hard, false},
                        Case{"another copy's, by a symbolic link", {4}, Link::Symbolic, false}}) {
    SCOPED_TRACE(c.name);
    MemoryPlatform files = ThreeChanges();
    files.files[Name + ".1"] = files.files.at(Name);
    files.files.erase(Name);
    const std::string temporary = Name + ".tmp";
    const std::string other = "B/Market.Dat.history";
    files.files[c.link == Link::None ? temporary : other] = Forged(4, c.sequences);
    if (c.link == Link::Hard) {
      files.hardLinks[temporary] = other;
    } else if (c.link == Link::Symbolic) {
      files.symbolicLinks[temporary] = other;
    }
    const runtime::FileBytes theirs = Forged(4, c.sequences);
    History before = Loaded(files);
    EXPECT_EQ(before.Damaged(), !c.read);
    const std::vector<std::uint64_t> read{1, 2, 3, 4};
    EXPECT_EQ(Sequences(before), c.read ? read : std::vector<std::uint64_t>{});
    std::string notes;
    ASSERT_FALSE(market::AppendChange(files, Name, Change(ChangeKind::Set, 2, 7), 18 * 160,
                                      runtime::NoModel,
                                      [&](std::string_view text) { notes += text; }));
    EXPECT_EQ(notes.find("put Market.Dat.history.tmp in place") != std::string::npos, c.read)
        << notes;
    History after = Loaded(files);
    EXPECT_EQ(after.Damaged(), !c.read);
    const std::vector<std::uint64_t> put{1, 2, 3, 4, 5};
    EXPECT_EQ(Sequences(after), c.read ? put : std::vector<std::uint64_t>{4});
    if (c.link != Link::None) {
      EXPECT_EQ(files.files.at(other), theirs);
    }
  }
}

// Large imports between passes fill segment after segment: the history stays within its
// bound, keeps the newest changes, and the last 30 passes all the same.
TEST(History, TheBoundDropsTheOldestSegmentButKeepsTheLastPasses) {
  MemoryPlatform files;
  const std::uint64_t passes = 40;
  for (std::uint64_t i = 0; i < passes; ++i) {
    ASSERT_FALSE(Append(files, Change(ChangeKind::Pass, 150, static_cast<std::uint8_t>(i))));
  }
  // Each import about 1.3 MB: enough of them to drop the segment that holds the passes.
  for (int i = 0; i < 60; ++i) {
    ASSERT_FALSE(Append(files, Change(ChangeKind::Import, market::KeptEntries, 3)));
  }
  std::uint64_t size = 0;
  for (const auto& [name, bytes] : files.files) {
    EXPECT_TRUE(name == Name || name == Name + ".1") << name;
    size += bytes.size();
  }
  EXPECT_LE(size, market::HistoryBound);
  History history = Loaded(files);
  EXPECT_FALSE(history.Damaged());
  EXPECT_EQ(history.Changes().back().sequence, passes + 60);
  const auto undo = history.PassesToUndo();
  ASSERT_EQ(undo.size(), market::KeptPasses);
  EXPECT_EQ(undo.front()->sequence, passes);
  EXPECT_EQ(undo.back()->sequence, passes - market::KeptPasses + 1);
  std::vector<UndoEntry> entries;
  ASSERT_FALSE(history.Entries(*undo.back(), entries));
  EXPECT_EQ(entries.size(), 150U);
}

// Passes set aside by damage in the segment that the bound drops are not carried into the
// new one, where they would be trusted again: the deeper undo stops at the damage still.
TEST(History, TheBoundCarriesNoPassSetAsideByDamage) {
  MemoryPlatform files;
  for (std::uint64_t i = 0; i < 40; ++i) {
    ASSERT_FALSE(Append(files, Change(ChangeKind::Pass, 150, static_cast<std::uint8_t>(i))));
  }
  const std::size_t passEntry = 80 + 150 * 20 + 8;
  files.files.at(Name)[32 + 19 * passEntry + 100] ^= 0x10;  // in the 20th pass
  for (int i = 0; i < 60; ++i) {
    ASSERT_FALSE(Append(files, Change(ChangeKind::Import, market::KeptEntries, 3)));
  }
  History history = Loaded(files);
  const auto undo = history.PassesToUndo();
  ASSERT_FALSE(undo.empty());
  EXPECT_EQ(undo.front()->sequence, 40U);
  EXPECT_EQ(undo.back()->sequence, 21U);
}

// A segment laid out by hand from the documented layout, not by today's writer: its
// offsets, kinds and checksums read as they were meant.
TEST(History, ReadsASegmentLaidOutByHandAsDocumented) {
  const auto put = [](runtime::FileBytes& bytes, std::size_t at, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
      bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  };
  const auto word = [](const runtime::FileBytes& bytes, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;) {
      value = value << 8 | bytes[at + i];
    }
    return value;
  };
  constexpr std::uint64_t Basis = 14695981039346656037ULL;
  constexpr std::uint64_t Prime = 1099511628211ULL;
  const std::uint64_t salt = 0x0123456789ABCDEFULL;
  runtime::FileBytes header(32, 0);
  const std::string magic = "MKTHIST1";
  std::copy(magic.begin(), magic.end(), header.begin());
  put(header, 8, salt, 8);
  put(header, 16, 7, 8);
  std::uint64_t hash = Basis;
  for (std::size_t i = 0; i < 24; ++i) {
    hash = (hash ^ header[i]) * Prime;
  }
  put(header, 24, hash, 8);
  runtime::FileBytes entry(112, 0);  // 80 + one record of 20 + the trailer's 8, to 8s
  const std::string entryMagic = "MKTH";
  const std::string trailerMagic = "MKTE";
  std::copy(entryMagic.begin(), entryMagic.end(), entry.begin());
  put(entry, 4, 112, 4);
  put(entry, 8, 7, 8);
  put(entry, 16, salt, 8);
  put(entry, 32, 1798761600, 8);
  entry[40] = 'S';
  put(entry, 56, 2880, 8);
  put(entry, 64, 1, 8);
  put(entry, 72, 1, 8);
  put(entry, 80, 3, 8);
  const std::array<std::uint8_t, 6> fifty = {0x86, 0, 0, 0, 0, 0x48};
  const std::array<std::uint8_t, 6> fiftyOne = {0x86, 0, 0, 0, 0, 0x4C};
  std::copy(fifty.begin(), fifty.end(), entry.begin() + 88);
  std::copy(fiftyOne.begin(), fiftyOne.end(), entry.begin() + 94);
  put(entry, 104, 112, 4);
  std::copy(trailerMagic.begin(), trailerMagic.end(), entry.begin() + 108);
  hash = salt;
  for (const auto& [at, size] : {std::pair<std::size_t, std::size_t>{4, 8}, {12, 8}, {20, 4}}) {
    hash = (hash ^ word(entry, at, size)) * Prime;
  }
  for (std::size_t at = 32; at < entry.size(); at += 8) {
    hash = (hash ^ word(entry, at, 8)) * Prime;
  }
  put(entry, 24, hash, 8);
  MemoryPlatform files;
  files.files[Name] = header;
  files.files[Name].insert(files.files[Name].end(), entry.begin(), entry.end());
  History history = Loaded(files);
  EXPECT_FALSE(history.Damaged());
  ASSERT_EQ(history.Changes().size(), 1U);
  const market::ChangeFacts& change = history.Changes()[0];
  EXPECT_EQ(change.sequence, 7U);
  EXPECT_EQ(change.kind, ChangeKind::Set);
  EXPECT_EQ(change.time, 1798761600);
  EXPECT_EQ(change.fileLength, 2880U);
  EXPECT_FALSE(change.summary);
  std::vector<UndoEntry> entries;
  ASSERT_FALSE(history.Entries(change, entries));
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].record, 3U);
  EXPECT_EQ(entries[0].old, fifty);
  EXPECT_EQ(entries[0].written, fiftyOne);
  // And the next change written after it follows on.
  ASSERT_FALSE(Append(files, Change(ChangeKind::Pass, 150)));
  EXPECT_EQ(Sequences(Loaded(files)), (std::vector<std::uint64_t>{7, 8}));
}

}  // namespace
