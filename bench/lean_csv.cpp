// A lean writer of market-inspect's CSV columns, the yardstick of its speed: reads both
// files in chunks and writes each row with std::to_chars (amounts as doubles), with no
// prediction and no checks. Usage: lean_csv DIR > out.csv

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "update/update_pass.h"

namespace {

constexpr std::size_t Chunk = 4096;

std::size_t ReadRecords(std::FILE* file, std::vector<std::uint8_t>& buffer, std::size_t size) {
  return std::fread(buffer.data(), size, buffer.size() / size, file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lean_csv DIR\n");
    return 64;
  }
  const std::string directory = argv[1];
  std::FILE* market = std::fopen((directory + "/Market.Dat").c_str(), "rb");
  std::FILE* zoData = std::fopen((directory + "/ZoData.Dat").c_str(), "rb");
  if (market == nullptr || zoData == nullptr) {
    std::fprintf(stderr, "lean_csv: cannot open the files\n");
    return 2;
  }
  std::vector<std::uint8_t> marketChunk(Chunk * market::MarketRecord::Size);
  std::vector<std::uint8_t> zoDataChunk(Chunk * market::ZoDataRecord::Size);
  std::string out;
  out.reserve(1 << 20);
  out +=
      "record,amount,bytes,first_qualifier,second_qualifier,bonus,next_amount,stop_status,"
      "stop_meaning\r\n";
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::uint64_t index = 0;
  for (;;) {
    const std::size_t records = ReadRecords(market, marketChunk, market::MarketRecord::Size);
    const std::size_t companions = ReadRecords(zoData, zoDataChunk, market::ZoDataRecord::Size);
    if (records == 0) {
      break;
    }
    for (std::size_t i = 0; i < records; ++i, ++index) {
      const std::uint8_t* record = marketChunk.data() + i * market::MarketRecord::Size;
      char cell[32];
      out.append(cell, std::to_chars(cell, cell + sizeof cell, index).ptr);
      out += ',';
      runtime::Real6::Bytes bytes{};
      std::copy_n(record, bytes.size(), bytes.begin());
      const double amount = runtime::ToDouble(runtime::Real6(bytes));
      out.append(cell, std::to_chars(cell, cell + sizeof cell, amount).ptr);
      out += ',';
      for (std::size_t b = 0; b < 6; ++b) {
        out += Hex[record[b] >> 4];
        out += Hex[record[b] & 0xF];
        out += b < 5 ? ' ' : ',';
      }
      if (i < companions) {
        const std::uint8_t* companion = zoDataChunk.data() + i * market::ZoDataRecord::Size;
        const auto first = static_cast<std::int16_t>(companion[116] | companion[117] << 8);
        const auto second = static_cast<std::int16_t>(companion[118] | companion[119] << 8);
        out.append(cell, std::to_chars(cell, cell + sizeof cell, first).ptr);
        out += ',';
        out.append(cell, std::to_chars(cell, cell + sizeof cell, second).ptr);
        out += app::EarnsBonus(first, second) ? ",yes," : ",no,";
      } else {
        out += ",,,";
      }
      if (index < 150) {
        out.append(cell, std::to_chars(cell, cell + sizeof cell, amount * 1.01).ptr);
      }
      out += ",,\r\n";
      if (out.size() >= (1 << 20) - 256) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 74;
}
