// A lean writer of market-inspect's CSV columns, the yardstick of its speed, as fast as a
// plain writer can be: it reads both files in large chunks straight into its own buffers,
// writes each row with std::to_chars (amounts as doubles) into one large output buffer,
// and allocates nothing per row; no prediction and no checks. Usage: lean_csv DIR > out.csv

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "market/records.h"
#include "number/real6.h"
#include "pass/update_pass.h"

namespace {

constexpr std::size_t ChunkRecords = 1 << 16;    // 1.1 MB of "Market.Dat", 8 MB of "ZoData.Dat"
constexpr std::size_t OutputCapacity = 4 << 20;  // handed to the system when it fills
constexpr std::size_t LongestRow = 128;          // far more than a row of these columns takes

// "00" to "FF", two characters a byte.
constexpr std::array<std::array<char, 2>, 256> HexPairs = [] {
  constexpr char Digits[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t b = 0; b < pairs.size(); ++b) {
    pairs[b] = {Digits[b >> 4], Digits[b & 0xF]};
  }
  return pairs;
}();

// Unbuffered, so that large reads and writes go straight between the system and our buffers.
std::FILE* OpenUnbuffered(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file != nullptr) {
    std::setvbuf(file, nullptr, _IONBF, 0);
  }
  return file;
}

std::size_t ReadRecords(std::FILE* file, std::vector<std::uint8_t>& buffer, std::size_t size) {
  return std::fread(buffer.data(), size, buffer.size() / size, file);
}

char* WriteRow(std::uint64_t index, const std::uint8_t* record, const std::uint8_t* companion,
               char* out) {
  out = std::to_chars(out, out + 24, index).ptr;
  *out++ = ',';
  runtime::Real6::Bytes bytes{};
  for (std::size_t b = 0; b < bytes.size(); ++b) {
    bytes[b] = record[b];
  }
  const double amount = runtime::ToDouble(runtime::Real6(bytes));
  out = std::to_chars(out, out + 32, amount).ptr;
  for (std::size_t b = 0; b < bytes.size(); ++b) {
    *out++ = b == 0 ? ',' : ' ';
    *out++ = HexPairs[bytes[b]][0];
    *out++ = HexPairs[bytes[b]][1];
  }
  *out++ = ',';
  if (companion != nullptr) {
    const auto first = static_cast<std::int16_t>(companion[116] | companion[117] << 8);
    const auto second = static_cast<std::int16_t>(companion[118] | companion[119] << 8);
    out = std::to_chars(out, out + 8, first).ptr;
    *out++ = ',';
    out = std::to_chars(out, out + 8, second).ptr;
    const std::string_view bonus = app::EarnsBonus(first, second) ? ",yes," : ",no,";
    for (const char c : bonus) {
      *out++ = c;
    }
  } else {
    *out++ = ',';
    *out++ = ',';
    *out++ = ',';
  }
  if (index < app::RecordCount) {
    out = std::to_chars(out, out + 32, amount * 1.01).ptr;
  }
  for (const char c : std::string_view(",,\r\n")) {
    *out++ = c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lean_csv DIR\n");
    return 64;
  }
  const std::string directory = argv[1];
  std::FILE* market = OpenUnbuffered(directory + "/Market.Dat");
  std::FILE* zoData = OpenUnbuffered(directory + "/ZoData.Dat");
  if (market == nullptr || zoData == nullptr) {
    std::fprintf(stderr, "lean_csv: cannot open the files\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::vector<std::uint8_t> marketChunk(ChunkRecords * market::MarketRecord::Size);
  std::vector<std::uint8_t> zoDataChunk(ChunkRecords * market::ZoDataRecord::Size);
  std::vector<char> output(OutputCapacity + LongestRow);
  char* const begin = output.data();
  char* out = begin;
  for (const char c :
       std::string_view("record,amount,bytes,first_qualifier,second_qualifier,bonus,next_amount,"
                        "stop_status,stop_meaning\r\n")) {
    *out++ = c;
  }
  bool written = true;
  const auto flush = [&] {
    const auto size = static_cast<std::size_t>(out - begin);
    written = written && std::fwrite(begin, 1, size, stdout) == size;
    out = begin;
  };
  std::uint64_t index = 0;
  for (;;) {
    const std::size_t records = ReadRecords(market, marketChunk, market::MarketRecord::Size);
    const std::size_t companions = ReadRecords(zoData, zoDataChunk, market::ZoDataRecord::Size);
    if (records == 0) {
      break;
    }
    for (std::size_t i = 0; i < records; ++i, ++index) {
      const std::uint8_t* companion =
          i < companions ? zoDataChunk.data() + i * market::ZoDataRecord::Size : nullptr;
      out = WriteRow(index, marketChunk.data() + i * market::MarketRecord::Size, companion, out);
      if (static_cast<std::size_t>(out - begin) >= OutputCapacity) {
        flush();
      }
    }
  }
  flush();
  return written && std::fflush(stdout) == 0 ? 0 : 74;
}
