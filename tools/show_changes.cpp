// Compares two copies of "Market.Dat" and lists the records whose amount changed:
// record, old amount, new amount, and the bytes where only they changed (a zero stored
// in other bytes). The first LIMIT are listed, and the last line says how many there are.
// Used to show what one pass did to the sample.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "number/real6_text.h"
#include "pass/update_pass.h"

namespace {

using market::MarketRecord;
using runtime::Real6;

std::vector<std::uint8_t> ReadAll(const char* path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Real6 AmountAt(const std::vector<std::uint8_t>& file, std::size_t record) {
  Real6::Bytes bytes{};
  std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(record * MarketRecord::Size), bytes.size(),
              bytes.begin());
  return Real6(bytes);
}

std::string Text(Real6 amount) { return runtime::ShortestDecimal(amount); }

std::string Bytes(Real6 amount) {
  char text[runtime::HexBytesLength];
  return {text, runtime::WriteHexBytes(amount, text)};
}

// What follows the two amounts: nothing, or the bytes when the text does not show the change.
std::string BytesOnly(Real6 oldAmount, Real6 newAmount) {
  if (Text(oldAmount) != Text(newAmount)) {
    return {};
  }
  return "  the same amount in other bytes: " + Bytes(oldAmount) + " -> " + Bytes(newAmount);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: show-changes BEFORE AFTER [LIMIT]\n");
    return 2;
  }
  bool beforeOk = false;
  bool afterOk = false;
  const std::vector<std::uint8_t> before = ReadAll(argv[1], beforeOk);
  const std::vector<std::uint8_t> after = ReadAll(argv[2], afterOk);
  if (!beforeOk || !afterOk) {
    std::fprintf(stderr, "show-changes: cannot read %s\n", beforeOk ? argv[2] : argv[1]);
    return 1;
  }
  const long limit = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 20;
  const std::size_t records = std::min(before.size(), after.size()) / MarketRecord::Size;
  std::size_t changed = 0;
  std::printf("%6s  %16s  %16s\n", "record", "old amount", "new amount");
  for (std::size_t record = 0; record < records; ++record) {
    const Real6 oldAmount = AmountAt(before, record);
    const Real6 newAmount = AmountAt(after, record);
    if (oldAmount == newAmount) {
      continue;
    }
    if (static_cast<long>(changed) < limit) {
      std::printf("%6zu  %16s  %16s%s\n", record, Text(oldAmount).c_str(), Text(newAmount).c_str(),
                  BytesOnly(oldAmount, newAmount).c_str());
    }
    ++changed;
  }
  const std::string shown = static_cast<long>(changed) > limit
                                ? ", the first " + std::to_string(limit) + " listed above"
                                : "";
  std::printf("%zu of %zu records changed%s; file sizes %zu and %zu bytes\n", changed, records,
              shown.c_str(), before.size(), after.size());
  return 0;
}
