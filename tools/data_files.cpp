/*
 * Turns pairs of an amount and two qualifiers into the bytes of two parallel files, where record N
 * of one belongs to record N of the other. Each record is first filled with a pattern, then the
 * pair's values are laid over it. The pairs for the sample are hand-picked boundary cases followed
 * by computed ones.
 */
#include "tools/data_files.h"

#include "market/records.h"

namespace tools {
namespace {

using market::MarketRecord;
using market::ZoDataRecord;
using runtime::Real6;

constexpr int SampleRecords = 160;

Real6 Whole(std::int32_t n) { return runtime::FromInt32(n); }

// Low byte first: 1000 (0x03E8) is stored as E8 03. The caller must leave room for two bytes at
// offset.
void PutInt16(std::span<std::uint8_t> bytes, std::size_t offset, std::int16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8);
}

template <typename Record>
void FillPattern(Record& record, std::size_t index) {
  // Wraps at 256: record 0 starts at 7, record 1 at 38, and each following byte is one higher.
  auto value = static_cast<std::uint8_t>(index * 31 + 7);
  for (std::uint8_t& byte : record.Bytes()) {
    byte = value++;
  }
}

template <typename Record>
void Append(std::vector<std::uint8_t>& file, const Record& record) {
  file.insert(file.end(), record.Bytes().begin(), record.Bytes().end());
}

RecordPair VariedPair(int index) {
  // Stays within -50000 to 149999; index 21 gives 166299 - 50000 = 116299.
  const std::int32_t amount = (index * 7919) % 200000 - 50000;
  const bool bonus = index % 5 == 0;
  // Every fifth index passes both thresholds (20 gives 1020 and 10020). The others fail on the
  // first, even where 100 * index exceeds 10000; that product fits 16 bits up to index 327.
  return {Whole(amount), static_cast<std::int16_t>(bonus ? 1000 + index : index),
          static_cast<std::int16_t>(bonus ? 10000 + index : 100 * index)};
}

}  // namespace

DataFiles BuildDataFiles(std::span<const RecordPair> pairs) {
  DataFiles files;
  for (std::size_t index = 0; index < pairs.size(); ++index) {
    MarketRecord market;
    FillPattern(market, index);
    // Must follow FillPattern, which overwrites the whole record.
    market.SetAmount(pairs[index].amount);
    ZoDataRecord zoData;
    FillPattern(zoData, index);
    PutInt16(zoData.Bytes(), ZoDataRecord::FirstQualifierOffset, pairs[index].firstQualifier);
    PutInt16(zoData.Bytes(), ZoDataRecord::SecondQualifierOffset, pairs[index].secondQualifier);
    Append(files.market, market);
    Append(files.zoData, zoData);
  }
  return files;
}

std::vector<RecordPair> SamplePairs() {
  const Real6 twoAndAHalf = runtime::Divide(Whole(5), Whole(2));
  // A zero first byte makes the value zero, whatever the other five hold.
  const Real6 strayZero(Real6::Bytes{0x00, 0x12, 0x34, 0x56, 0x78, 0x9A});
  // Pairs without qualifiers get 0 and 0, so no bonus; 999 and 9999 each miss one threshold by
  // one.
  std::vector<RecordPair> pairs = {
      {Whole(0)},
      {Whole(1)},
      {Whole(49)},
      {Whole(50)},
      {Whole(99)},
      {Whole(149)},
      {Whole(150)},
      {Whole(250)},
      {Whole(-49)},
      {Whole(-50)},
      {Whole(-150)},
      {twoAndAHalf},
      {Whole(50), 1000, 10000},
      {Whole(-50), 1000, 10000},
      {Whole(1000), 999, 10000},
      {Whole(1000), 1000, 9999},
      {Whole(1000), -1000, -1},
      {strayZero},
      {strayZero, 2000, 20000},
      {Whole(123456), 32767, 32767},
  };
  // Continues at index 20; the last ten records lie beyond the 150 that a pass updates.
  for (int index = static_cast<int>(pairs.size()); index < SampleRecords; ++index) {
    pairs.push_back(VariedPair(index));
  }
  return pairs;
}

}  // namespace tools
