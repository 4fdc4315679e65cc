#pragma once

// One bit for each record named: a repeated record is caught whatever the order in which
// they come, in a page of 32 KiB for each 262,144 records that the names reach.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace market {

class RecordsSeen {
 public:
  // Whether the record was seen before; it is seen from now on.
  bool TestAndSet(std::uint64_t record) {
    const std::uint64_t page = record >> PageShift;
    if (page >= pages_.size()) {
      pages_.resize(page + 1);
    }
    if (!pages_[page]) {
      pages_[page] = std::make_unique<std::uint64_t[]>(PageWords);
    }
    const std::uint64_t bit = record & ((std::uint64_t{1} << PageShift) - 1);
    std::uint64_t& word = pages_[page][bit >> 6];
    const std::uint64_t mask = std::uint64_t{1} << (bit & 63);
    const bool seen = (word & mask) != 0;
    word |= mask;
    return seen;
  }

 private:
  static constexpr int PageShift = 18;
  static constexpr std::size_t PageWords = (std::size_t{1} << PageShift) / 64;
  std::vector<std::unique_ptr<std::uint64_t[]>> pages_;
};

}  // namespace market
