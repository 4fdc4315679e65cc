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
    std::uint64_t* words = page < pages_.size() ? pages_[page].get() : nullptr;
    if (words == nullptr) [[unlikely]] {
      words = Grow(page);
    }
    const std::uint64_t bit = record & ((std::uint64_t{1} << PageShift) - 1);
    std::uint64_t& word = words[bit >> 6];
    const std::uint64_t mask = std::uint64_t{1} << (bit & 63);
    const bool seen = (word & mask) != 0;
    word |= mask;
    return seen;
  }

 private:
  static constexpr int PageShift = 18;
  static constexpr std::size_t PageWords = (std::size_t{1} << PageShift) / 64;
  // The page first named, made apart from the look-up that every record makes.
  [[gnu::noinline]] std::uint64_t* Grow(std::uint64_t page) {
    if (page >= pages_.size()) {
      pages_.resize(page + 1);
    }
    pages_[page] = std::make_unique<std::uint64_t[]>(PageWords);
    return pages_[page].get();
  }
  std::vector<std::unique_ptr<std::uint64_t[]>> pages_;
};

}  // namespace market
