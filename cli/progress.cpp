/*
 * Draws progress by keeping one threshold, next_: the constructor arms it or leaves it at Never,
 * Reached calls Show once the work passes it, and Show draws the line and sets the next one.
 */
#include "cli/progress.h"

#include <algorithm>
#include <limits>

namespace cli {
namespace {

constexpr std::uint64_t Never = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t Mebibyte = 1024 * 1024;
// Without a total, the line changes every this many bytes.
constexpr std::uint64_t UnknownStep = 16 * Mebibyte;

}  // namespace

Progress::Progress(runtime::Platform& platform, std::string_view program, std::string_view what,
                   std::uint64_t total, Count count)
    : platform_(platform),
      prefix_(std::string(program) + ": " + std::string(what)),
      total_(total),
      count_(count),
      next_(Never) {
  if (count == Count::Hidden || !platform_.StandardErrorIsTerminal()) {
    return;
  }
  if (count == Count::Bytes && total == 0) {
    next_ = ShownFrom;  // a pipe: shown once it has proved long
  } else if (total >= ShownFrom) {
    Show(0);
  }
}

void Progress::Show(std::uint64_t done) {
  std::string line = "\r" + prefix_ + ", ";
  if (count_ == Count::None) {
    line += std::to_string(total_ / Mebibyte) + " MiB";
    next_ = Never;
  } else if (total_ != 0) {
    // Dividing total_ first keeps large sizes from overflowing; the divisor is not zero, since a
    // known total is shown only from ShownFrom up. The rounding can give over 100, hence the cap.
    const std::uint64_t percent = std::min<std::uint64_t>(100, done / (total_ / 100));
    line += std::to_string(percent) + "%";
    next_ = percent < 100 ? (percent + 1) * (total_ / 100) : Never;
  } else {
    line += std::to_string(done / Mebibyte) + " MiB";
    // The next multiple of the step: 20 MiB done gives 32 MiB.
    next_ = (done / UnknownStep + 1) * UnknownStep;
  }
  // Blanks over what a longer line before left.
  const std::size_t length = line.size() - 1;
  if (length < shown_) {
    line.append(shown_ - length, ' ');
  }
  shown_ = std::max(shown_, length);
  platform_.WriteNote(line);
}

void Progress::Done() {
  // Makes a second call, as from the destructor, harmless.
  if (shown_ == 0) {
    return;
  }
  platform_.WriteNote("\r" + std::string(shown_, ' ') + "\r");
  shown_ = 0;
  next_ = Never;
}

}  // namespace cli
