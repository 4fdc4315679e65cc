// The zip and sheet writer through a sink in memory: every worker count and chunk size
// gives the same bytes, which inflate back to the data with the CRC the archive names;
// a failed write or a size past the limit ends the writing with the reason; cells hold
// the shortest exact form of their numbers and refuse what XML cannot hold.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "workbook/sheet_writer.h"
#include "workbook/zip_stream.h"

namespace {

using workbook::ByteSink;
using workbook::Compression;
using workbook::SheetWriter;
using workbook::ZipStream;

// Stands in for the output file. One write, chosen by its number, can be made to fail; those after
// it would succeed and still be counted, so a test can tell from the count whether the writer went
// on after a failure.
class MemorySink : public ByteSink {
 public:
  std::vector<std::uint8_t> bytes;
  std::size_t writes = 0;
  // Counted from 0, so 0 fails the very first write; the default is a number no test reaches.
  std::size_t failAt = std::numeric_limits<std::size_t>::max();  // the write that fails

  runtime::Status Write(std::span<const std::uint8_t> data) override {
    // The count goes up even for the write that fails, so after a failure at 2 it stands at 3.
    // Nothing of the failed write is kept in bytes.
    if (writes++ == failAt) {
      return runtime::ErrorCode::ShortWrite;
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    return 0;
  }
};

// Little-endian, as zip headers are: the bytes 50 4b 03 04 give 0x04034b50. The top byte is
// widened before its shift, since a byte of 0x80 or more moved 24 places would not fit an int.
// Reading past the end throws from at(), which fails the test instead of reading stray memory.
std::uint32_t U32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
         static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}
std::uint16_t U16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

// Expands one raw deflate stream whose unpacked size is known beforehand. The stream must end
// exactly as the input runs out and the output is full, so a wrong size in the directory shows
// here too.
std::string Inflate(const std::uint8_t* data, std::size_t size, std::size_t expected) {
  std::string out(expected, '\0');
  z_stream stream{};
  // Negative window bits mean a bare deflate stream, as zip holds it, with no zlib header or
  // checksum around it.
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  // The cast only satisfies zlib's non-const field; inflate reads its input and does not change
  // it.
  stream.next_in = const_cast<std::uint8_t*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the deflate stream's end";
  EXPECT_EQ(stream.avail_out, 0u);
  inflateEnd(&stream);
  return out;
}

// The entries of an archive, read from its central directory as a reader would, each
// checked against its local header and data descriptor and its CRC.
std::map<std::string, std::string> ReadZip(const std::vector<std::uint8_t>& zip) {
  std::map<std::string, std::string> entries;
  // The end record is 22 bytes when the archive has no comment, which is the only form this reader
  // accepts.
  const std::size_t end = zip.size() - 22;
  EXPECT_EQ(U32(zip, end), 0x06054b50u);
  const std::size_t count = U16(zip, end + 10);
  std::size_t at = U32(zip, end + 16);
  // The directory has to run right up to the end record: its offset plus its size is where that
  // record starts, with no gap.
  EXPECT_EQ(at + U32(zip, end + 12), end);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(U32(zip, at), 0x02014b50u);
    // Compared whole, not as one bit: any other flag set beside the descriptor's bit fails as
    // well.
    EXPECT_EQ(U16(zip, at + 8), 0x0008) << "sizes in a data descriptor";
    const std::uint32_t crc = U32(zip, at + 16);
    const std::uint32_t compressed = U32(zip, at + 20);
    const std::uint32_t size = U32(zip, at + 24);
    const std::size_t nameLength = U16(zip, at + 28);
    const std::size_t local = U32(zip, at + 42);
    const std::string name(zip.begin() + static_cast<std::ptrdiff_t>(at + 46),
                           zip.begin() + static_cast<std::ptrdiff_t>(at + 46 + nameLength));
    EXPECT_EQ(U32(zip, local), 0x04034b50u);
    // A local header is 30 bytes and then the name. No extra field is stepped over, so if one were
    // written, the descriptor would not be found where the next check looks.
    const std::size_t data = local + 30 + U16(zip, local + 26);
    // The compressed size comes from the directory, so finding the descriptor's signature right
    // behind the data also proves that size.
    EXPECT_EQ(U32(zip, data + compressed), 0x08074b50u) << name;
    EXPECT_EQ(U32(zip, data + compressed + 4), crc) << name;
    std::string text = Inflate(zip.data() + data, compressed, size);
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(size)), crc)
        << name;
    // Moved only now, as the CRC above still needed the text. Two entries of one name would
    // collapse into one here and leave the map smaller than the count.
    entries[name] = std::move(text);
    // Directory headers are 46 bytes and the name; an extra field or comment would throw off the
    // next signature check.
    at += 46 + nameLength;
  }
  return entries;
}

// The fixed seed gives the same text at every call, so archives from separate rounds can be
// compared. The text is cut at exactly the size asked for, often inside a cell; the zip layer does
// not care whether it is XML.
std::string SomeData(std::size_t size) {
  std::mt19937 random(7);
  std::string data;
  while (data.size() < size) {
    data += "<c r=\"B" + std::to_string(random() % 100000) + "\"><v>" + std::to_string(random()) +
            "</v></c>";
  }
  data.resize(size);
  return data;
}

TEST(ZipStream, AnyWorkersAndChunksGiveTheSameArchiveOfTheData) {
  const std::string data = SomeData(300'000);
  std::vector<std::uint8_t> first;
  // The first and fourth ways share a chunk size and differ in workers, which is the pair compared
  // byte for byte below. At 256 KiB the data makes two chunks, of 262,144 and 37,856 bytes; at 37
  // bytes it makes thousands.
  const Compression ways[] = {{0, 256 * 1024}, {1, 4096},  {3, 1000},
                              {4, 256 * 1024}, {8, 65536}, {2, 37}};
  for (const Compression& way : ways) {
    SCOPED_TRACE("workers " + std::to_string(way.workers) + ", chunks of " +
                 std::to_string(way.chunkSize));
    MemorySink sink;
    ZipStream zip(sink, way);
    // An entry with nothing appended must still come out as a complete deflate stream, and the
    // entry after it must still be found at its offset.
    zip.StartEntry("empty.xml");
    zip.EndEntry();
    zip.StartEntry("xl/worksheets/sheet1.xml");
    // Pieces of every size, so that chunks end inside them.
    for (std::size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 % 1777) {
      // The sizes run 1, 3, 9 and so on to 729, then 410. As 1777 is prime they never become 0,
      // which would stop the loop from moving on. The last piece is clipped by substr.
      zip.Append(std::string_view(data).substr(at, piece));
    }
    zip.EndEntry();
    ASSERT_EQ(zip.Finish(), std::nullopt);
    const auto entries = ReadZip(sink.bytes);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at("empty.xml"), "");
    EXPECT_TRUE(entries.at("xl/worksheets/sheet1.xml") == data);
    // Where the chunks end can change how the data packs, so rounds with another chunk size are
    // held only to the unpacked text, and the bytes are compared just where the size is that of
    // the first round.
    if (first.empty()) {
      first = sink.bytes;
    } else if (way.chunkSize == ways[0].chunkSize) {
      EXPECT_TRUE(sink.bytes == first) << "the threads changed the bytes";
    }
  }
}

// Chunks made on the workers from what was given, between data appended as it is: the
// entry holds each in order, whatever the workers and chunks.
std::size_t Doubled(std::span<const std::uint8_t> given, std::vector<std::uint8_t>& data) {
  // What the chunk before left in data is written over, not appended to.
  data.resize(std::max(data.size(), 2 * given.size()));
  // Each byte goes out twice: "ab" becomes "aabb".
  for (std::size_t i = 0; i < given.size(); ++i) {
    data[2 * i] = data[2 * i + 1] = given[i];
  }
  // The length returned says how much of data counts, since the vector may be longer: after a
  // chunk of 100 bytes, one of 10 finds it 200 long and fills only the first 20.
  return 2 * given.size();
}

// Mixes expanded and plain pieces in one entry and checks the order of the result, so a chunk
// finished early on one thread must still wait for those before it.
TEST(ZipStream, ChunksMadeOnTheWorkersKeepTheirPlace) {
  const std::string data = SomeData(200'000);
  const Compression ways[] = {{0, 4096}, {1, 1000}, {6, 65536}, {3, 37}};
  for (const Compression& way : ways) {
    SCOPED_TRACE("workers " + std::to_string(way.workers) + ", chunks of " +
                 std::to_string(way.chunkSize));
    MemorySink sink;
    ZipStream zip(sink, way);
    zip.StartEntry("mixed.xml");
    std::string want;
    for (std::size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 5 % 4099) {
      const std::string_view slice = std::string_view(data).substr(at, piece);
      // The sizes run 1, 5, 25, 125, 625, 3125, 3328, 244, 1220, 2001; the last is the first that
      // 3 divides, so a good stretch of plain data comes before the first expansion.
      if (piece % 3 == 0) {
        // A vector of its own for each call, because AppendExpanded takes over the contents and
        // leaves it empty, as checked below.
        std::vector<std::uint8_t> given(slice.begin(), slice.end());
        zip.AppendExpanded(given, &Doubled);
        EXPECT_TRUE(given.empty());
        for (const char c : slice) {
          want += {c, c};
        }
      } else {
        zip.Append(slice);
        want += slice;
      }
    }
    zip.EndEntry();
    ASSERT_EQ(zip.Finish(), std::nullopt);
    EXPECT_TRUE(ReadZip(sink.bytes).at("mixed.xml") == want);
  }
}

// Each of the first six writes fails in turn. The test keeps starting, filling and ending entries
// after the failure, as a caller would that looks at the outcome only in Finish.
TEST(ZipStream, AFailedWriteEndsTheWritingWithItsStatus) {
  for (std::size_t failAt = 0; failAt < 6; ++failAt) {
    SCOPED_TRACE("write " + std::to_string(failAt) + " fails");
    MemorySink sink;
    sink.failAt = failAt;
    ZipStream zip(sink, {2, 1000});
    for (const char* name : {"a.xml", "b.xml"}) {
      zip.StartEntry(name);
      zip.Append(SomeData(5000));
      zip.EndEntry();
    }
    const auto failure = zip.Finish();
    ASSERT_TRUE(failure.has_value());
    // 101 is the status the sink returned, carried through into the message.
    EXPECT_NE(failure->find("(101: "), std::string::npos) << *failure;
    EXPECT_EQ(sink.writes, failAt + 1) << "a write after the failure";
  }
}

// In the first case 5000 equal letters pack to far less than 4000 bytes, so the limit must also
// hold for the unpacked size, and the entry is named. In the second the 40 bytes fit, but headers
// do not: 39 for the local one, 55 for the directory and 22 for the end record are already 116,
// over 100.
TEST(ZipStream, RefusesWhatWouldPassTheLimitOfAZipWithoutZip64) {
  struct Case {
    std::size_t data;
    std::uint64_t limit;
    const char* names;
  };
  // The data itself past the limit, or the archive with its headers and directory.
  for (const Case& c : {Case{5000, 4000, "sheet.xml"}, Case{40, 100, "the workbook"}}) {
    MemorySink sink;
    ZipStream zip(sink, {1, 1024}, c.limit);
    zip.StartEntry("sheet.xml");
    zip.Append(std::string(c.data, 'x'));
    zip.EndEntry();
    const auto failure = zip.Finish();
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find(c.names), std::string::npos) << *failure;
    EXPECT_NE(failure->find("without zip64"), std::string::npos) << *failure;
    // The refusal has to come before the bytes that would go over are handed to the sink.
    EXPECT_LE(sink.bytes.size(), c.limit);
  }
  // One below 0xFFFFFFFF, which in a zip's 32-bit fields means that the real value stands in a
  // zip64 field.
  EXPECT_EQ(workbook::MaxZipBytes, 0xFFFFFFFEu);
}

// A workbook of one sheet, the sheet's XML, through a sink in memory.
struct Book {
  std::optional<std::string> failure;
  // Filled only when the writing succeeded; after a failure there may be no directory to read, so
  // tests check failure first.
  std::map<std::string, std::string> entries;
};

// Runs the given calls on a sheet that already has its header in row 1, so their first cells land
// in row 2. They may leave the last row open, as Close ends it, and a refusal inside them surfaces
// only as Close's result.
template <typename Cells>
Book WriteBook(Cells cells) {
  MemorySink sink;
  SheetWriter sheet(sink, {2, 4096});
  const workbook::Column columns[] = {{"a", 10}, {"b", 12.5}};
  sheet.AddSheet("amounts", columns);
  cells(sheet);
  Book book;
  book.failure = sheet.Close();
  if (!book.failure) {
    book.entries = ReadZip(sink.bytes);
  }
  return book;
}

TEST(SheetWriter, NumbersGoOutInTheirShortestExactForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {100000, "100000"},  // whole numbers with their digits, never "1e+05"
      {-1048575, "-1048575"},
      {9007199254740991.0, "9007199254740991"},
      {9007199254740992.0, "9007199254740992"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {0.00000000000123456789, "1.23456789e-12"},
      {1e300, "1e+300"},
      {1099511627775.5, "1099511627775.5"},
      // %.16G would write 0.1000000000000001 and land on another double.
      {0.10000000000000014, "0.10000000000000014"},
  };
  for (const Case& c : cases) {
    // Column 1 of the first row after the header is B2. Style 2 is the first number format asked
    // for, behind the plain style 0 and the header's style 1.
    const Book book = WriteBook([&](SheetWriter& sheet) { sheet.Number(1, c.value, "0.0"); });
    ASSERT_EQ(book.failure, std::nullopt);
    const std::string& xml = book.entries.at("xl/worksheets/sheet1.xml");
    EXPECT_NE(xml.find("<c r=\"B2\" s=\"2\"><v>" + std::string(c.text) + "</v></c>"),
              std::string::npos)
        << c.text << " in " << xml;
    // Checks the table itself: each text reads back as the very double. Since -0.0 equals 0.0, the
    // sign of the negative zero is checked only by the text above.
    EXPECT_EQ(std::strtod(c.text, nullptr), c.value);
  }
}

TEST(SheetWriter, WritesTheHeaderWidthsFrozenRowAndFormats) {
  // The calls fill rows 2, 4 and 5. The two formats become styles 2 and 3, which with plain and
  // header make the four cell formats expected in the styles.
  const Book good = WriteBook([](SheetWriter& sheet) {
    sheet.Number(0, 1);
    sheet.Number(1, 2.5, "0.0");
    sheet.EndRow();
    sheet.EndRow();  // an empty row is left out; the next keeps its number
    sheet.Text(1, " a & <b> \"c\"");
    sheet.EndRow();
    sheet.Number(1, 1e-7, "0.0E+00");
  });
  ASSERT_EQ(good.failure, std::nullopt);
  const std::string& xml = good.entries.at("xl/worksheets/sheet1.xml");
  // The width agrees with 7 pixels a character and 5 of margin: 12.5 gives 92.5, rounded up to 93,
  // and 93 / 7 cut to whole 256ths is 3401 / 256, or 13.28515625.
  for (const char* expected :
       {"<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>",
        // 12.5 characters and the margins: 93 pixels.
        "<col min=\"2\" max=\"2\" width=\"13.28515625\" customWidth=\"1\"/>",
        "<row r=\"1\"><c r=\"A1\" s=\"1\" t=\"inlineStr\"><is><t>a</t></is></c>",
        "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\" s=\"2\"><v>2.5</v></c></row>"
        "<row r=\"4\"><c r=\"B4\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a &amp; "
        "&lt;b&gt; &quot;c&quot;</t></is></c></row>",
        "<c r=\"B5\" s=\"3\"><v>1e-07</v></c>"}) {
    EXPECT_NE(xml.find(expected), std::string::npos) << expected << " in " << xml;
  }
  const std::string& styles = good.entries.at("xl/styles.xml");
  for (const char* expected : {"<numFmt numFmtId=\"164\" formatCode=\"0.0\"/>",
                               "<numFmt numFmtId=\"165\" formatCode=\"0.0E+00\"/>", "<font><b/>",
                               "<cellXfs count=\"4\">"}) {
    EXPECT_NE(styles.find(expected), std::string::npos) << expected << " in " << styles;
  }
  for (const char* name :
       {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels"}) {
    EXPECT_EQ(good.entries.count(name), 1u) << name;
  }
  EXPECT_NE(good.entries.at("xl/workbook.xml").find("<sheet name=\"amounts\" sheetId=\"1\""),
            std::string::npos);
}

// A row is made in room asked for cell by cell: texts that escape to many times their
// length, in rows of growing length, must come out whole and in order.
TEST(SheetWriter, LongTextsThatEscapeToMoreComeOutWhole) {
  // Each quote becomes the six characters of its entity, so this one cell grows to 600,000
  // characters, far beyond the 4096-byte chunks of WriteBook.
  const std::string quotes(100'000, '"');
  const Book book = WriteBook([&](SheetWriter& sheet) {
    sheet.Text(0, "a");
    sheet.Text(1, quotes);
    sheet.Number(2, 0.5);
    sheet.EndRow();
    // This row is left without EndRow, so its closing tag below also shows that Close ends an open
    // row.
    sheet.Text(3, std::string(300'000, 'b'));
  });
  ASSERT_EQ(book.failure, std::nullopt);
  const std::string& xml = book.entries.at("xl/worksheets/sheet1.xml");
  std::string escaped;
  for (std::size_t i = 0; i < quotes.size(); ++i) {
    escaped += "&quot;";
  }
  EXPECT_NE(xml.find("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>a</t></is></c><c r=\"B2\" "
                     "t=\"inlineStr\"><is><t>" +
                     escaped + "</t></is></c><c r=\"C2\"><v>0.5</v></c></row>"),
            std::string::npos);
  EXPECT_NE(xml.find("<row r=\"3\"><c r=\"D3\" t=\"inlineStr\"><is><t>" +
                     std::string(300'000, 'b') + "</t></is></c></row>"),
            std::string::npos);
}

TEST(SheetWriter, RefusesWhatXmlCannotHoldAndCellsOutOfPlace) {
  struct Case {
    const char* what;
    std::function<void(SheetWriter&)> cells;
    const char* says;
  };
  // The NUL needs its length given, or the text would end before it. The overlong form is a slash
  // in two bytes, and the surrogate is U+D800. "Amounts" clashes with the sheet "amounts" because
  // names are compared without regard to case, and 32 letters are one more than a name may have.
  const Case cases[] = {
      {"a control character", [](SheetWriter& s) { s.Text(0, "a\x01z"); }, "XML cannot"},
      {"a NUL", [](SheetWriter& s) { s.Text(0, std::string_view("a\0z", 3)); }, "XML cannot"},
      {"broken UTF-8", [](SheetWriter& s) { s.Text(0, "caf\xC3"); }, "XML cannot"},
      {"an overlong form", [](SheetWriter& s) { s.Text(0, "\xC0\xAF"); }, "XML cannot"},
      {"a surrogate", [](SheetWriter& s) { s.Text(0, "\xED\xA0\x80"); }, "XML cannot"},
      {"U+FFFF", [](SheetWriter& s) { s.Text(0, "\xEF\xBF\xBF"); }, "XML cannot"},
      {"not a number", [](SheetWriter& s) { s.Number(0, std::nan("")); }, "finite"},
      {"infinity", [](SheetWriter& s) { s.Number(0, std::numeric_limits<double>::infinity()); },
       "finite"},
      {"a cell left of the last", [](SheetWriter& s) { s.Number(1, 1), s.Number(0, 1); },
       "left to right"},
      {"two cells in one place", [](SheetWriter& s) { s.Number(1, 1), s.Text(1, "a"); },
       "each once"},
      {"a sheet named twice", [](SheetWriter& s) { s.AddSheet("Amounts", {}); }, "two sheets"},
      {"a sheet's name with a colon", [](SheetWriter& s) { s.AddSheet("a:b", {}); }, "none of"},
      {"a sheet's name too long", [](SheetWriter& s) { s.AddSheet(std::string(32, 'a'), {}); },
       "1 to 31"},
  };
  for (const Case& c : cases) {
    const Book book = WriteBook(c.cells);
    ASSERT_TRUE(book.failure.has_value()) << c.what;
    EXPECT_NE(book.failure->find(c.says), std::string::npos) << c.what << ": " << *book.failure;
  }
  // What XML holds goes through: tab, line ends, and characters beyond ASCII.
  const Book book = WriteBook([](SheetWriter& s) { s.Text(0, "\t\r\n\xC3\xA9\xF0\x9F\x98\x80"); });
  ASSERT_EQ(book.failure, std::nullopt);
  // Tab and line ends go out as character references, because an XML parser turns a raw carriage
  // return into a line feed. The two-byte and four-byte characters pass as they are.
  EXPECT_NE(book.entries.at("xl/worksheets/sheet1.xml")
                .find("<t xml:space=\"preserve\">&#9;&#13;&#10;\xC3\xA9\xF0\x9F\x98\x80</t>"),
            std::string::npos);
}

TEST(SheetWriter, ASheetEndsAtItsRowLimit) {
  const Book book = WriteBook([](SheetWriter& sheet) {
    // Rows without cells write no XML but still move the row number, so the limit is reached
    // without a million rows of output.
    for (std::uint32_t row = 1; row < workbook::MaxSheetRows; ++row) {
      sheet.EndRow();
    }
    sheet.Number(0, 1);  // row 1,048,576: the last a sheet holds
    sheet.EndRow();
    sheet.Number(0, 2);
  });
  ASSERT_TRUE(book.failure.has_value());
  EXPECT_NE(book.failure->find("at most 1048576 rows"), std::string::npos) << *book.failure;
}

}  // namespace

namespace {

// Rows whose cells were made apart, on other threads, and added in pieces of any size: the
// same bytes as the writer's own cells give, however the pieces fall against the chunks
// the rows are handed on in, and across a second sheet.
TEST(SheetWriter, RowsMadeApartGiveTheBytesOfItsOwnCells) {
  constexpr std::size_t Rows = 3000;
  // Lengths from 2 to 8, each ending in two characters that must be escaped, so both ways of
  // making cells have to escape alike.
  const auto text = [](std::size_t row) { return std::string(row % 7, 'x') + "<&"; };
  // Steps of an eighth are exact in a double, and the first 800 rows are negative.
  const auto value = [](std::size_t row) { return static_cast<double>(row) / 8 - 100; };
  const workbook::Column columns[] = {{"a", 10}, {"b", 12.5}, {"c", 9}};
  const auto write = [&](const std::function<void(SheetWriter&)>& rows) {
    MemorySink sink;
    SheetWriter sheet(sink, {2, 4096});
    sheet.AddSheet("first", columns);
    rows(sheet);
    EXPECT_EQ(sheet.Close(), std::nullopt);
    return sink.bytes;
  };
  // The reference bytes. Row 1500 opens the second sheet, every fifth row has a gap in its middle
  // column, and the format alternates between styled and plain, so the other way must match in all
  // of these.
  const std::vector<std::uint8_t> own = write([&](SheetWriter& sheet) {
    for (std::size_t row = 0; row < Rows; ++row) {
      if (row == Rows / 2) {
        sheet.AddSheet("second", columns);
      }
      sheet.Number(0, value(row), row % 3 == 0 ? "0.000" : "");
      if (row % 5 != 0) {
        sheet.Text(1, text(row));
      }
      sheet.Number(2, static_cast<double>(row));
      sheet.EndRow();
    }
  });
  for (const std::size_t piece : {std::size_t{1}, std::size_t{97}, std::size_t{4096}}) {
    const std::vector<std::uint8_t> apart = write([&](SheetWriter& sheet) {
      // Cells made apart carry a style's number, not its format, so the number is asked of the
      // writer before any row is made. It is the only format in the book, so it gets the same
      // number as on first use in the reference.
      const std::uint16_t style = sheet.NumberStyle("0.000");
      workbook::RowCells cells;
      for (std::size_t first = 0; first < Rows; first += piece) {
        const std::size_t count = std::min(piece, Rows - first);
        // In pieces of 97, the one from 1455 holds row 1500 at place 45. In pieces of 1, the sheet
        // starts at place 0. A piece that does not hold the row gets its own count, meaning no
        // split.
        const std::size_t second = first <= Rows / 2 && Rows / 2 < first + count
                                       ? Rows / 2 - first
                                       : count;  // the place of the second sheet's first row
        // The first row's number within its sheet, counted from 1 without the header: 1455 gives
        // 1456 in the first sheet, and 1552 gives 53 in the second.
        cells.Clear(
            static_cast<std::uint32_t>(first < Rows / 2 ? first + 1 : first - Rows / 2 + 1));
        for (std::size_t row = first; row < first + count; ++row) {
          // Numbering starts over inside the piece, so the rows made after this belong to the
          // second sheet even though the writer has not opened it yet.
          if (row == Rows / 2) {
            cells.StartSheet();
          }
          cells.Number(0, value(row), row % 3 == 0 ? style : 0);
          if (row % 5 != 0) {
            cells.Text(1, text(row));
          }
          cells.Number(2, static_cast<double>(row));
          cells.EndRow();
        }
        if (second < count) {
          // When the piece begins with the second sheet there are no rows left for the first.
          // Otherwise these must be added before AddSheet, after which rows go to the new sheet.
          if (second > 0) {
            sheet.AddRows(cells, 0, second);
          }
          sheet.AddSheet("second", columns);
          sheet.AddRows(cells, second, count - second);
        } else {
          sheet.AddRows(cells, 0, count);
        }
      }
    });
    EXPECT_TRUE(apart == own) << "in pieces of " << piece << " rows";
  }
}

}  // namespace
