// The workbook reader on zips made here in memory, byte by byte as their headers say:
// the limits of an entry, checked from its headers and as its bytes arrive, unpacked on
// the caller's thread and on one of its own; and workbooks whose large sheet or
// shared-strings table its runs cannot read alone, read at every count of workers, none
// included, as one parser reads them.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "workbook/sheet_reader.h"
#include "workbook/zip_reader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

// An entry as the zip holds it: its bytes (packed where the method is 8) and what its
// headers say. One entry may stand for so many zero bytes, which no memory holds.
struct ZipEntry {
  std::string name;
  Bytes data;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;   // unpacked, as the headers say
  std::uint64_t zeros = 0;  // packed bytes that are zeros, in place of data
  bool zip64 = false;       // sizes in the zip64 field
};

std::uint32_t Crc(const std::string& text) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

ZipEntry Stored(const std::string& name, const std::string& text) {
  return {name, Bytes(text.begin(), text.end()), 0, Crc(text), text.size()};
}

ZipEntry Deflated(const std::string& name, const std::string& text) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes packed(deflateBound(&stream, static_cast<uLong>(text.size())));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = packed.data();
  stream.avail_out = static_cast<uInt>(packed.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  return {name, packed, 8, Crc(text), text.size()};
}

// A zip file whose zeros lie in no memory: its bytes, and where the zeros stand in them.
struct ZipFile {
  Bytes bytes;
  std::uint64_t zerosAt = 0;
  std::uint64_t zeros = 0;

  [[nodiscard]] std::uint64_t Size() const { return bytes.size() + zeros; }
  workbook::ReadAt Reader() const {
    return [this](std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) {
      got = 0;
      for (; got < buffer.size() && offset < Size(); ++got, ++offset) {
        buffer[got] = offset < zerosAt           ? bytes[offset]
                      : offset < zerosAt + zeros ? 0
                                                 : bytes[static_cast<std::size_t>(offset - zeros)];
      }
      return std::uint8_t{0};
    };
  }
};

ZipFile MakeZip(const std::vector<ZipEntry>& entries) {
  ZipFile zip;
  Bytes central;
  std::uint64_t offset = 0;
  for (const ZipEntry& e : entries) {
    const std::uint64_t packed = e.zeros > 0 ? e.zeros : e.data.size();
    const auto fields = [&](Bytes& out) {
      Put(out, e.zip64 ? 45 : 20, 2);  // the version needed
      Put(out, 0, 2);                  // flags
      Put(out, e.method, 2);
      Put(out, 0, 4);  // time and date
      Put(out, e.crc, 4);
      Put(out, e.zip64 ? 0xFFFFFFFF : packed, 4);
      Put(out, e.zip64 ? 0xFFFFFFFF : e.size, 4);
      Put(out, e.name.size(), 2);
      Put(out, e.zip64 ? 20 : 0, 2);
    };
    const auto name = [&](Bytes& out) {
      out.insert(out.end(), e.name.begin(), e.name.end());
      if (e.zip64) {
        Put(out, 1, 2);
        Put(out, 16, 2);
        Put(out, e.size, 8);
        Put(out, packed, 8);
      }
    };
    Bytes& local = zip.bytes;
    const std::size_t start = local.size();
    Put(local, 0x04034b50, 4);
    fields(local);
    name(local);
    local.insert(local.end(), e.data.begin(), e.data.end());
    if (e.zeros > 0) {
      zip.zerosAt = local.size();
      zip.zeros = e.zeros;
    }
    Put(central, 0x02014b50, 4);
    Put(central, 45, 2);  // made by
    fields(central);
    Put(central, 0, 2);  // comment
    Put(central, 0, 2);  // disk
    Put(central, 0, 2);  // internal attributes
    Put(central, 0, 4);  // external attributes
    Put(central, offset, 4);
    name(central);
    offset += local.size() - start + e.zeros;
  }
  Bytes& out = zip.bytes;
  out.insert(out.end(), central.begin(), central.end());
  Put(out, 0x06054b50, 4);
  Put(out, 0, 4);
  Put(out, entries.size(), 2);
  Put(out, entries.size(), 2);
  Put(out, central.size(), 4);
  Put(out, offset, 4);
  Put(out, 0, 2);
  return zip;
}

// The limits of an entry: each refused with what was found, on the caller's thread alone
// and with one to unpack on, before more than a few pieces were taken; a small entry
// unpacks as far as it goes.
TEST(WorkbookReader, RefusesAnEntryPastItsLimitsFromItsHeadersOrAsItArrives) {
  const std::string blanks(16 << 20, ' ');  // packed to some 16 KiB: over 200 times
  const ZipEntry bomb = Deflated("xl/worksheets/sheet1.xml", blanks);
  ZipEntry understated = bomb;
  understated.size = 1000;
  ZipEntry large{"xl/worksheets/sheet1.xml", {}, 8, 0, 4'500'000'000, 30 << 20, true};
  const struct {
    const char* name;
    ZipEntry entry;
    const char* says;  // empty where the entry is read whole
  } cases[] = {
      {"an entry whose headers say it unpacks to more than 4 GiB, 150 times its size", large,
       "unpacks to more than 4096 MiB"},
      {"an entry whose headers say it unpacks to over 200 times its size", bomb,
       "unpacks to more than 16 MiB, over 200 times its size"},
      {"an entry whose headers understate what it unpacks to", understated,
       "MiB, over 200 times its size"},
      {"an entry of a MiB, however far it expands", Deflated("x", std::string(1 << 20, ' ')), ""},
  };
  for (const auto& c : cases) {
    const ZipFile file = MakeZip({c.entry});
    const workbook::ReadAt read = file.Reader();
    for (const std::size_t workers : {0, 1}) {
      const std::string where = std::string(c.name) + ", " + std::to_string(workers) + " workers";
      workbook::Zip zip(read, file.Size(), workers);
      ASSERT_FALSE(zip.Open().has_value()) << where;
      std::uint64_t taken = 0;
      const auto problem = zip.Stream(c.entry.name, [&](std::span<const char> piece) {
        taken += piece.size();
        return taken > (4 << 20) ? std::optional(workbook::Found("taken on")) : std::nullopt;
      });
      if (*c.says == 0) {
        EXPECT_FALSE(problem.has_value()) << where << ": " << problem->what;
        EXPECT_EQ(taken, c.entry.size) << where;
        continue;
      }
      ASSERT_TRUE(problem.has_value()) << where;
      EXPECT_EQ(problem->readStatus, 0) << where;
      EXPECT_NE(problem->what.find("a zip bomb? its entry " + c.entry.name), std::string::npos)
          << where << ": " << problem->what;
      EXPECT_NE(problem->what.find(c.says), std::string::npos) << where << ": " << problem->what;
      EXPECT_LE(taken, 200 * c.entry.data.size()) << where << ": refused as it went over";
    }
  }
}

// What a reading gave: every row visited, each cell's kind and text, and how it ended.
std::string ReadAll(const ZipFile& file, std::size_t workers) {
  std::string seen;
  const auto problem = workbook::ReadWorkbook(
      file.Reader(), file.Size(), [](std::size_t, std::string_view) { return true; },
      [&](const workbook::Row& row) -> std::optional<workbook::Problem> {
        seen += std::string(row.sheet) + " " + std::to_string(row.number) + ":";
        for (const workbook::Cell& cell : row.cells) {
          seen += " " + std::to_string(static_cast<int>(cell.kind)) + "'" + std::string(cell.text) +
                  "'";
        }
        seen += "\n";
        return std::nullopt;
      },
      workers);
  return seen + (problem ? "ended: " + std::to_string(problem->readStatus) + " " + problem->what
                         : "read whole");
}

ZipFile Workbook(const std::string& sheet, const std::string& strings = "") {
  std::vector<ZipEntry> entries = {
      Stored("xl/workbook.xml",
             "<workbook><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
             "</workbook>"),
      Stored("xl/_rels/workbook.xml.rels",
             "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
             "</Relationships>"),
      Stored("xl/worksheets/sheet1.xml", sheet)};
  if (!strings.empty()) {
    entries.push_back(Stored("xl/sharedStrings.xml", strings));
  }
  return MakeZip(entries);
}

// Rows of a record and an amount, the amount a number or a shared string's index.
std::string Rows(std::size_t first, std::size_t count, bool shared) {
  std::string rows;
  for (std::size_t i = first; i < first + count; ++i) {
    rows += "<row><c><v>" + std::to_string(i) + "</v></c><c" + (shared ? " t=\"s\"" : "") + "><v>" +
            std::to_string(shared ? i * 7'919 % 40'000 : i * 3 + 1) + "</v></c></row>\n";
  }
  return rows;
}

std::string Items(std::size_t first, std::size_t count) {
  std::string items;
  for (std::size_t i = first; i < first + count; ++i) {
    items += "<si><t>" + std::to_string(1'000'000 + i) + "</t></si>";
  }
  return items;
}

// Each fall-back from the runs to one parser: where a run's own parser cannot read it
// (an element open across it), where the document is not in UTF-8, where the sheet is
// damaged deep inside. At every count of workers the rows and the end are those of one
// parser, each shared string at its place.
TEST(WorkbookReader, EveryFallBackToOneParserGivesWhatOneParserGives) {
  const std::string sheet = "<worksheet><sheetData>";
  const std::string end = "</sheetData></worksheet>";
  const std::string head =
      "<row><c t=\"inlineStr\"><is><t>record</t></is></c>"
      "<c t=\"inlineStr\"><is><t>amount</t></is></c></row>\n";
  const struct {
    const char* name;
    ZipFile file;
  } cases[] = {
      {"runs that one parser reads",
       Workbook(sheet + head + Rows(0, 30'000, true) + end, "<sst>" + Items(0, 40'000) + "</sst>")},
      {"a shared-strings table with an element open across its runs",
       Workbook(sheet + head + Rows(0, 300, true) + end,
                "<sst><x>" + Items(0, 20'000) + "</x>" + Items(20'000, 20'000) + "</sst>")},
      {"a sheet with an element open across its runs",
       Workbook(sheet + "<x>" + head + Rows(0, 15'000, false) + "</x>" +
                    Rows(15'000, 15'000, true) + end,
                "<sst>" + Items(0, 40'000) + "</sst>")},
      {"a sheet in ISO-8859-1", Workbook("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + sheet +
                                         head + Rows(0, 15'000, false) +
                                         "<row><c><v>3</v></c><c t=\"inlineStr\"><is><t>\xE9</t>"
                                         "</is></c></row>" +
                                         Rows(15'000, 15'000, false) + end)},
      {"a sheet damaged deep inside",
       Workbook(sheet + head + Rows(0, 15'000, false) + "<row><c></row>\n" +
                Rows(15'000, 15'000, false) + end)},
  };
  for (const auto& c : cases) {
    const std::string one = ReadAll(c.file, 0);
    for (const std::size_t workers : {1, 2, 3, 8}) {
      const std::string runs = ReadAll(c.file, workers);
      if (runs != one) {
        std::size_t at = 0;
        while (at < runs.size() && at < one.size() && runs[at] == one[at]) {
          ++at;
        }
        ADD_FAILURE() << c.name << ", " << workers << " workers: from byte " << at << "\n"
                      << runs.substr(at, 200) << "\ninstead of\n"
                      << one.substr(at, 200);
      }
    }
  }
}

}  // namespace
