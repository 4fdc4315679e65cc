#pragma once

// What the tests of edits share: the files in memory, an amount to set, and the report
// and complaints of an edit, kept for the test to read.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "edit/edit.h"
#include "market/market_file.h"
#include "platform/memory_platform.h"
#include "runtime/status.h"
#include "tests/support/faulty_platform.h"
#include "tests/support/pass_checks.h"
#include "tools/data_files.h"

namespace testing_support {

// "Market.Dat" and "ZoData.Dat" of the given number of pairs; the default reaches past the
// 150 a pass writes, for an edit that changes nothing after a pass.
inline runtime::MemoryPlatform EditFiles(std::size_t pairs = 160) {
  const tools::DataFiles files = tools::BuildDataFiles(Pairs(pairs));
  runtime::MemoryPlatform platform;
  platform.files = {{"Market.Dat", files.market}, {"ZoData.Dat", files.zoData}};
  return platform;
}

// A setting of a record to an amount typed as text, which must read.
inline edit::Change SetAmount(std::uint64_t record, const char* amount) {
  edit::Change change;
  EXPECT_FALSE(edit::ReadChange(record, amount, 0, change).has_value()) << amount;
  return change;
}

// Settings that write both ways an edit writes: record 142's amount, across the sector
// boundary at 2560, written alone; then 3, 40 and twenty more in order, written in one
// transfer.
inline edit::Request StraddlingAndBatched() {
  edit::Request request;
  request.changes = {SetAmount(142, "-0.3"), SetAmount(3, "0.1"), SetAmount(40, "-12.5")};
  for (int i = 0; i < 20; ++i) {
    request.changes.push_back(
        SetAmount(static_cast<std::uint64_t>(60 + i), std::to_string(i * 11 + 5).c_str()));
  }
  return request;
}

// An edit's report and complaints, kept; the report never fails.
struct EditOutput {
  std::string report;
  std::string complaints;
  edit::Output output{[this](std::string_view text) {
                        report += text;
                        return runtime::Status{0};
                      },
                      [this](std::string_view text) { complaints += std::string(text) + "\n"; }};
};

// What a reader finds: whether a change is cut off and waits to be rolled back.
inline bool CutOffChangeWaits(const runtime::MemoryPlatform& files) {
  runtime::MemoryPlatform copy = files;
  market::MarketFile reader(copy, "market-inspect");
  const std::optional<market::Failure> failure = reader.Open(".", market::Use::Read);
  EXPECT_FALSE(failure.has_value()) << failure->what;
  return reader.ShownRolledBack().has_value();
}

// The last call of a change at which a kill still leaves it to be rolled back (every new
// amount written and synced, the record not yet marked), or 0 when there is none.
inline int LastCutOffCall(const runtime::MemoryPlatform& original,
                          const std::function<void(runtime::Platform&)>& change) {
  runtime::MemoryPlatform counting = original;
  change(counting);
  for (int call = counting.calls; call > 0; --call) {
    runtime::MemoryPlatform files = original;
    FaultyPlatform platform(files, Fault{call, FaultKind::Killed, 29});
    change(platform);
    files.EndProcess();
    if (CutOffChangeWaits(files)) {
      return call;
    }
  }
  ADD_FAILURE() << "no call leaves the change to be rolled back";
  return 0;
}

}  // namespace testing_support
