// The CSV reader: the same rows, fields and lines whatever sizes the reads come in, so that
// no row, quote or line break is lost where a block of the file ends.

#include "csv/csv_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using csv::CsvReader;

struct ReadRows {
  std::vector<std::string> rows;  // "line: field|field|..." or "line: bad: why"
  char separator = 0;
};

// Reads text with reads of at most step bytes; the header is the first row.
ReadRows Read(const std::string& text, std::size_t step, std::size_t wanted) {
  std::size_t at = 0;
  CsvReader reader([&](std::span<std::uint8_t> buffer, std::size_t& got) {
    got = std::min({buffer.size(), step, text.size() - at});
    std::memcpy(buffer.data(), text.data() + at, got);
    at += got;
    return runtime::Status{0};
  });
  ReadRows read;
  const auto header = [](const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), "record") != names.end() &&
           std::find(names.begin(), names.end(), "amount") != names.end();
  };
  if (reader.ReadHeader(header, "the columns") != CsvReader::Outcome::Row) {
    read.rows.push_back("header: " + reader.Error());
    return read;
  }
  read.separator = reader.Separator();
  reader.Want(wanted);
  for (;;) {
    const CsvReader::Outcome outcome = reader.Next();
    if (outcome == CsvReader::Outcome::End || outcome == CsvReader::Outcome::ReadFailed) {
      return read;
    }
    std::string row = std::to_string(reader.Line()) + ": ";
    if (outcome == CsvReader::Outcome::BadRow) {
      row += "bad: " + reader.Error();
    } else {
      std::string scratch;
      for (std::size_t i = 0; i < std::min(wanted, reader.FieldCount()); ++i) {
        row += std::string(i > 0 ? "|" : "") + std::string(reader.Field(i, scratch));
      }
    }
    read.rows.push_back(row);
  }
}

// ASCII as UTF-16 with its byte-order mark; '~' is a byte-order mark inside the text.
std::string Utf16(const std::string& ascii, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (const char c : ascii) {
    if (c == '~') {
      out += little ? "\xFF\xFE" : "\xFE\xFF";
    } else {
      out += little ? std::string{c, '\0'} : std::string{'\0', c};
    }
  }
  return out;
}

// Rows "n,n,xx...x" of 60 to 68 bytes with their line end, either side of the 64 bytes at
// which the reader takes a short row's fields at once; the rows read are those of the
// first wanted fields.
struct Lengths {
  std::string text;
  std::vector<std::string> rows;
};
Lengths RowsAround64(const std::string& end, std::size_t wanted) {
  Lengths lengths{"record,amount,note" + end, {}};
  for (std::size_t length = 60; length <= 68; ++length) {
    const std::string n = std::to_string(length);
    const std::string note(length - 2 * n.size() - 2 - end.size(), 'x');
    lengths.text += n + "," + n + "," + note + end;
    lengths.rows.push_back(std::to_string(length - 58) + ": " + n + "|" + n +
                           (wanted > 2 ? "|" + note : ""));
  }
  return lengths;
}

TEST(CsvReader, GivesTheSameRowsWhateverTheSizeOfTheReads) {
  const std::string quoted =
      "record,amount,meaning\r\n"
      "1,\"2\",\"a, \"\"quoted\"\"\r\ntext\"\r\n"
      "3,4,plain\n"
      "5,6\r"
      "7,\"8\"\"\",x\"y\r\n"
      ",,\r\n"
      "9,10,\"last, unclosed\r\n";
  const struct {
    const char* what;
    std::string text;
    std::size_t wanted;
    std::vector<std::string> rows;
    char separator;
  } cases[] = {
      {"quotes and line breaks",
       quoted,
       3,
       {"2: 1|2|a, \"quoted\"\r\ntext", "4: 3|4|plain", "5: 5|6",
        "6: bad: a quote inside a field that is not quoted",
        "8: bad: a quoted field is not closed"},
       ','},
      {"only the first two fields split",
       quoted,
       2,
       {"2: 1|2", "4: 3|4", "5: 5|6", "6: bad: a quote inside a field that is not quoted",
        "8: bad: a quoted field is not closed"},
       ','},
      {"semicolons with a byte-order mark",
       "\xEF\xBB\xBF\n;;\nrecord;amount\n1;2,5\n;;;\n3;4",
       2,
       {"4: 1|2,5", "6: 3|4"},
       ';'},
      {"tabs", "record\tamount\r\n1\t2\r\n", 2, {"2: 1|2"}, '\t'},
      {"UTF-16LE", Utf16("record,amount\r\n1,\"2\"\r\n", true), 2, {"2: 1|2"}, ','},
      {"UTF-16BE", Utf16("record;amount\r\n1;2\r\n", false), 2, {"2: 1|2"}, ';'},
      // As Gnumeric writes one every 2,048 bytes: before a quote, inside a field.
      {"byte-order marks inside UTF-16",
       Utf16("rec~ord,amount\r\n1,~\"2~5\"\r\n~3,4~\r\n", true),
       2,
       {"2: 1|25", "3: 3|4"},
       ','},
      {"byte-order marks inside UTF-8 fields",
       "record,amount\r\n1,\xEF\xBB\xBF"
       "2\r\n\"\xEF\xBB\xBF"
       "3\",4\r\n",
       2,
       {"2: 1|2", "3: 3|4"},
       ','},
      {"a line that declares the separator",
       "sep=;\r\nrecord;amount\r\n1;2,5\r\n",
       2,
       {"3: 1|2,5"},
       ';'},
      {"a declared separator before a header that two could split",
       "\"sep=,\"\nrecord,amount,x;record;amount\n1,2\n",
       2,
       {"3: 1|2"},
       ','},
      {"a declared tab", "SEP=\t\nrecord\tamount\n1\t2\n", 2, {"3: 1|2"}, '\t'},
      {"short and long rows, line feeds", RowsAround64("\n", 3).text, 3, RowsAround64("\n", 3).rows,
       ','},
      {"short and long rows, CR LF", RowsAround64("\r\n", 3).text, 3, RowsAround64("\r\n", 3).rows,
       ','},
      {"short and long rows, CR, two fields split", RowsAround64("\r", 2).text, 2,
       RowsAround64("\r", 2).rows, ','},
  };
  for (const auto& c : cases) {
    for (const std::size_t step :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{1} << 30}) {
      const ReadRows read = Read(c.text, step, c.wanted);
      EXPECT_EQ(read.rows, c.rows) << c.what << ", reads of " << step;
      EXPECT_EQ(read.separator, c.separator) << c.what << ", reads of " << step;
    }
  }
}

// Rows at and past the longest read: what is said of each is the same wherever the reads
// end in it, as a row read among runs taken for other threads may lie anywhere in the
// reader's block. A row is too long once it holds more than the limit, whatever a field
// past it holds.
TEST(CsvReader, JudgesALongRowTheSameWhereverTheReadsEnd) {
  const std::string x(70'000, 'x');
  const std::string limit = "1,2," + std::string(csv::MaxRowBytes - 4, 'y');
  const std::string tooLong = "bad: a row longer than 65536 bytes";
  const std::string lines[] = {
      "1,\"2\"",
      "3," + x + ",n",       // a field that ends past the limit
      "4,\"" + x + "\",n",   // a quoted one
      "5,\"" + x,            // a quote not closed before the limit
      "6,7," + x + "\"a\"",  // a quote past the limit, after the fields split
      limit,                 // a row of the longest length
      "8,9",
  };
  std::string text = "record,amount,note\n";
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  const std::vector<std::string> rows = {"2: 1|2",        "3: " + tooLong, "4: " + tooLong,
                                         "5: " + tooLong, "6: " + tooLong, "7: 1|2",
                                         "8: 8|9"};
  for (const std::size_t step : {std::size_t{1000}, std::size_t{4099}, std::size_t{65'536},
                                 std::size_t{65'557}, std::size_t{100'003}, std::size_t{1} << 30}) {
    EXPECT_EQ(Read(text, step, 2).rows, rows) << "reads of " << step;
  }
}

// A row is too long when more than 65,536 bytes come before its line break, whether or
// not the reader knows yet that the file ends after them.
TEST(CsvReader, TellsARowTooLongTheSameHoweverTheFileArrives) {
  const std::string header = "record,amount\n";
  // Its third field is only searched for the row's end, as fields past those wanted are.
  const std::string longest = "1,2," + std::string(csv::MaxRowBytes - 4, '7');
  const std::string tooLong = "2: bad: a row longer than 65536 bytes";
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> rows;
  } cases[] = {
      {"the longest row, last, without its line break", header + longest, {"2: 1|2"}},
      {"the longest row with its line break", header + longest + "\n3,4\n", {"2: 1|2", "3: 3|4"}},
      {"a byte more, last", header + longest + "7", {tooLong}},
      {"a quote never closed, past the limit", header + "1,\"" + longest, {tooLong}},
      {"a quote never closed, within it",
       header + "1,\"77",
       {"2: bad: a quoted field is not closed"}},
  };
  for (const auto& c : cases) {
    for (const std::size_t step :
         {std::size_t{1000}, csv::MaxRowBytes - 1, csv::MaxRowBytes + 1, std::size_t{1} << 30}) {
      const ReadRows read = Read(c.text, step, 2);
      EXPECT_TRUE(read.rows == c.rows) << c.what << ", reads of " << step << ": "
                                       << (read.rows.empty() ? "" : read.rows[0].substr(0, 80));
    }
  }
}

// Rows that straddle the 1 MiB blocks of the reader, with and without quotes.
TEST(CsvReader, ReadsRowsAcrossItsBlocks) {
  std::string text = "record,amount,bytes,more\r\n";
  std::vector<std::string> expected;
  for (int i = 0; text.size() < (3 << 20); ++i) {
    const std::string amount = std::to_string(i * 7);
    text += std::to_string(i) + "," + amount + (i % 3 == 0 ? ",\"b\",\"c,d\"\r\n" : ",b,c\r\n");
    expected.push_back(std::to_string(i + 2) + ": " + std::to_string(i) + "|" + amount);
  }
  EXPECT_EQ(Read(text, 65536 + 3, 2).rows, expected);
}

}  // namespace
