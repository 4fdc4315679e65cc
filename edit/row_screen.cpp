#include "edit/row_screen.h"

#include <array>
#include <charconv>
#include <tuple>

#include "edit/amount_text.h"
#include "edit/rounding.h"
#include "market/csv_columns.h"
#include "number/real6_text.h"
#include "runtime/ascii.h"

namespace edit {
namespace {

using runtime::Real6;

// Whether a cell holds the text just written for the stored amount, byte by byte: a few
// bytes, most often different from the first, and text just written is read back whole
// only after its writes reach memory.
bool SameText(std::string_view cell, std::string_view written) {
  if (cell.size() != written.size()) {
    return false;
  }
  for (std::size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] != written[i]) {
      return false;
    }
  }
  return true;
}

// A cell of a whole number against a stored amount that is a whole number below 2^40
// (whose shortest decimal is its digits): the same amount, or another, whose shortest
// decimal is then other text; unknown for any other cell or amount. The same amount read
// from other text ("007") changes nothing either, so it needs no reading.
enum class Whole { Same, Differs, Unknown };

Whole CompareWhole(const WholeNumber& typed, Real6 stored) {
  const std::uint64_t magnitude = runtime::real6_detail::SmallWholeNumber(stored);
  if (!typed.whole || magnitude == 0) {
    return Whole::Unknown;
  }
  return typed.magnitude == magnitude && typed.negative == runtime::real6_detail::IsNegative(stored)
             ? Whole::Same
             : Whole::Differs;
}

}  // namespace

// The bytes cell as market-inspect wrote it ("0A 00 ..."), compared with the stored bytes
// digit by digit: writing their text first and comparing it whole would read back, at
// once, what was just written a byte at a time, which stalls on every row.
bool SameHexBytes(std::string_view cell, const Bytes& stored) {
  static constexpr auto Pairs = [] {
    std::array<std::uint16_t, 256> pairs{};
    for (std::size_t b = 0; b < pairs.size(); ++b) {
      char pair[2];
      runtime::WriteHex(b, 2, pair);
      pairs[b] = static_cast<std::uint16_t>(static_cast<unsigned char>(pair[0]) |
                                            static_cast<unsigned char>(pair[1]) << 8);
    }
    return pairs;
  }();
  static_assert(runtime::HexBytesLength == 3 * std::tuple_size_v<Bytes> - 1);
  if (cell.size() != runtime::HexBytesLength) {
    return false;
  }
  // Each pair of digits as one number, and every test made: no branch for each byte.
  const auto pairAt = [&](std::size_t i) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(cell[i]) |
                                      static_cast<unsigned char>(cell[i + 1]) << 8);
  };
  bool same = true;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    same &= pairAt(3 * i) == Pairs[stored[i]];
    same &= i == 0 || cell[3 * i - 1] == ' ';
  }
  return same;
}

// The record of a row: digits alone, read at once where they are too few to overflow; any
// other text as from_chars reads it (leading zeros and all).
bool ReadRecord(std::string_view index, std::uint64_t& record) {
  constexpr std::size_t SafeDigits = 19;
  if (index.empty() || index.size() > SafeDigits) {
    const auto parsed = std::from_chars(index.data(), index.data() + index.size(), record);
    return !index.empty() && parsed.ec == std::errc() && parsed.ptr == index.data() + index.size();
  }
  std::uint64_t value = 0;
  bool digits = true;
  for (const char c : index) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
    digits &= digit < 10;
    value = value * 10 + digit;
  }
  record = value;
  return digits;
}

// Both zeros: any bytes with exponent 0 hold the value zero, as "0" reads.
bool SameAmount(Real6 stored, Real6 typed) {
  constexpr std::uint64_t ExponentByte = 0xFF;  // byte 0
  return stored == typed || ((stored.Bits() | typed.Bits()) & ExponentByte) == 0;
}

bool ReadsAsTyped(std::string_view typed, char separator) {
  static constexpr auto Kinds = [] {
    std::array<std::uint8_t, 256> kinds{};
    kinds['.'] = 1;
    kinds[','] = 2;
    for (std::size_t c = 0x80; c < kinds.size(); ++c) {
      kinds[c] = 2;
    }
    return kinds;
  }();
  unsigned kinds = 0;
  for (const char c : typed) {
    kinds |= Kinds[static_cast<unsigned char>(c)];
  }
  return kinds == 0 || (kinds == 1 && separator == ',' && typed.find('.') == typed.rfind('.'));
}

bool RecordInReach(const ScreenRules& rules, std::string_view record, std::uint64_t& index) {
  return ReadRecord(record, index) && index < rules.records && index < ReachableRecords;
}

bool ScreenRecord(const ScreenRules& rules, std::string_view record, std::string_view typed,
                  std::uint64_t& index) {
  return !typed.empty() && typed.size() <= MaxAmountLength && RecordInReach(rules, record, index);
}

// Each step as the plan makes it for such a row: the amount as exported needs no reading,
// and a whole number against a whole amount is told by its digits; any other is read. A
// change is taken only where nothing the row shows could refuse it: its bytes are the
// file's, or it carries none (the plan then tells whether it is stale), or --force is
// given; and it looks rounded from nothing (or --accept-rounded is given).
Verdict ScreenAmount(const ScreenRules& rules, std::string_view typed, std::string_view bytes,
                     const Bytes& stored) {
  Verdict verdict;
  if (!ReadsAsTyped(typed, rules.separator)) {
    return verdict;
  }
  // Whether the bytes cell holds the stored bytes; one that holds no bytes is refused.
  const bool exported = !bytes.empty() && SameHexBytes(bytes, stored);
  if (!bytes.empty() && !exported && !market::ReadCsvBytes(bytes)) {
    return verdict;
  }
  const WholeNumber typedWhole = ReadWholeNumber(typed);
  const Whole whole = CompareWhole(typedWhole, Real6(stored));
  // Made once, here, for the rounding check too.
  char shortest[runtime::ShortestDecimalMaxLength];
  std::string_view storedDecimal;
  if (whole == Whole::Unknown) {
    storedDecimal =
        std::string_view(shortest, runtime::WriteShortestDecimal(Real6(stored), shortest));
  }
  if (whole == Whole::Same || (whole == Whole::Unknown && SameText(typed, storedDecimal))) {
    verdict.kind = Verdict::Kind::Unchanged;
    return verdict;
  }
  Real6 amount;
  if (typedWhole.whole) {  // its digits are its amount, exactly
    amount = typedWhole.Amount();
    verdict.exact = true;
  } else {
    const runtime::AmountText read = runtime::ReadAmount(typed);
    if (!read.value) {
      return verdict;
    }
    amount = *read.value;
    verdict.exact = read.exact;
  }
  if (SameAmount(Real6(stored), amount)) {
    verdict.kind = Verdict::Kind::Unchanged;
    return verdict;
  }
  verdict.now = amount;
  // Other bytes may make the change stale, and they are named: the plan tells.
  if (!rules.force && !exported && !bytes.empty()) {
    return verdict;
  }
  if (!rules.acceptRounded && LooksRounded(Real6(stored), typed, amount, storedDecimal)) {
    return verdict;
  }
  verdict.kind = Verdict::Kind::Changed;
  verdict.staleUnknown = !rules.force && !exported;
  return verdict;
}

}  // namespace edit
