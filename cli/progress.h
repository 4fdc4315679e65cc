#pragma once

// The progress of long work (an export, an import, a backup of a large file) on standard
// error while that is a terminal, as cp and rsync show theirs: one line rewritten in
// place, "market-inspect: exporting Market.Dat, 45%", cleared when the work ends. Nothing
// is written when standard error is not a terminal, so that scripts see what they saw
// before, nor for work too small to take a moment.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace cli {

class Progress {
 public:
  // Work smaller than this many bytes is not shown: it ends before a person could read it.
  static constexpr std::uint64_t ShownFrom = 16 * 1024 * 1024;

  // How the work tells how far it got.
  enum class Count {
    Bytes,   // as it goes, through Reached or Add: the share of total shown, or the bytes
             // done when total is 0 (a pipe)
    None,    // not at all (one call of the system does it all): its size is shown instead
    Hidden,  // nothing is shown, as for work on no terminal: for output the line would break
  };

  // Shows the line at once, or for an unknown total once ShownFrom bytes are done.
  Progress(runtime::Platform& platform, std::string_view program, std::string_view what,
           std::uint64_t total, Count count = Count::Bytes);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { Done(); }

  // Cheap enough to call for every row: the line is rewritten only when its figure grows.
  void Reached(std::uint64_t done) {
    if (done >= next_) {
      Show(done);
    }
  }
  void Add(std::uint64_t bytes) { Reached(done_ += bytes); }
  // Clears the line, so that what is written next starts on a clean one.
  void Done();

 private:
  void Show(std::uint64_t done);

  runtime::Platform& platform_;
  std::string prefix_;  // "market-inspect: exporting Market.Dat"
  std::uint64_t total_;
  Count count_;
  std::uint64_t done_ = 0;
  std::uint64_t next_;     // the work done at which the line changes; never when not shown
  std::size_t shown_ = 0;  // the length of the line on the terminal, to clear it
};

}  // namespace cli
