#include "csv/csv_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "market/file_names.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace csv {
namespace {

using runtime::Status;

// Text is read a block at a time; a row that reaches past a block is moved to the front
// first, so a buffer of a block and the longest row always holds it whole.
constexpr std::size_t Block = 1 << 20;
// Past the text: the line feed that ends the scans, and the bytes a short row's look at
// the 64 bytes from its start reads beyond it.
constexpr std::size_t Slack = RowSlack;
constexpr char Separators[] = {',', ';', '\t'};
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

std::string SeparatorName(char separator) {
  return separator == '\t' ? "tab" : std::string("'") + separator + "'";
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

constexpr std::uint64_t EveryByte(char c) {
  return 0x0101010101010101ULL * static_cast<unsigned char>(c);
}

// Where the first line break, quote or byte of the pattern (the separator, in every byte) at
// or after at lies; eight bytes at a time, which the line feed past the text and the slack
// after it make safe. A byte equal to the one looked for becomes zero, and the lowest zero
// byte of a word is found exactly by the borrow trick (only bytes above it may be wrong).
std::size_t NextStop(const char* text, std::size_t at, std::uint64_t pattern) {
  constexpr std::uint64_t Low = 0x0101010101010101ULL;
  constexpr std::uint64_t High = 0x8080808080808080ULL;
  const auto zeros = [](std::uint64_t x) { return (x - Low) & ~x & High; };
  if constexpr (std::endian::native != std::endian::little) {  // the lowest byte comes last
    const char separator = static_cast<char>(pattern);
    while (text[at] != separator && text[at] != '"' && text[at] != '\r' && text[at] != '\n') {
      ++at;
    }
    return at;
  }
  for (;;) {
    std::uint64_t word = 0;
    std::memcpy(&word, text + at, sizeof word);
    const std::uint64_t found = zeros(word ^ pattern) | zeros(word ^ EveryByte('"')) |
                                zeros(word ^ EveryByte('\r')) | zeros(word ^ EveryByte('\n'));
    if (found != 0) {
      return at + static_cast<std::size_t>(std::countr_zero(found) / 8);
    }
    at += sizeof word;
  }
}

// Where the separators and the stops of a scan (quotes and line breaks) lie among the 64
// bytes from text on: bit i for byte i. Sixteen bytes at a time where the processor
// compares them so, which takes a row's fields without a branch for each byte or word.
struct ByteMasks {
  std::uint64_t separators = 0;
  std::uint64_t stops = 0;
};

ByteMasks MasksOf(const char* text, char separator) {
  ByteMasks masks;
#if defined(__SSE2__)
  const __m128i separators = _mm_set1_epi8(separator);
  const __m128i quotes = _mm_set1_epi8('"');
  const __m128i returns = _mm_set1_epi8('\r');
  const __m128i feeds = _mm_set1_epi8('\n');
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * i));
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quotes), _mm_cmpeq_epi8(bytes, returns)),
                     _mm_cmpeq_epi8(bytes, feeds));
    const auto separatorBits =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, separators)));
    const auto stopBits = static_cast<std::uint32_t>(_mm_movemask_epi8(stops));
    masks.separators |= std::uint64_t{separatorBits} << (16 * i);
    masks.stops |= std::uint64_t{stopBits} << (16 * i);
  }
#else
  for (int i = 0; i < 64; ++i) {
    const char c = text[i];
    masks.separators |= std::uint64_t{c == separator} << i;
    masks.stops |= std::uint64_t{c == '"' || c == '\r' || c == '\n'} << i;
  }
#endif
  return masks;
}

// The line "sep=;" that some spreadsheets write before the header, quoted or not: the
// separator it declares.
std::optional<char> DeclaredSeparator(std::string_view line) {
  if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
    line = line.substr(1, line.size() - 2);
  }
  if (line.size() != 5) {
    return std::nullopt;
  }
  const bool named = (line[0] == 's' || line[0] == 'S') && (line[1] == 'e' || line[1] == 'E') &&
                     (line[2] == 'p' || line[2] == 'P') && line[3] == '=';
  if (!named || line[4] == '"' || line[4] == ' ') {
    return std::nullopt;
  }
  return line[4];
}

}  // namespace

CsvReader::CsvReader(ByteSource source)
    : source_(std::move(source)), buffer_(Block + MaxRowBytes + Slack) {}

std::string_view CsvReader::Encoding() const noexcept {
  switch (text_) {
    case Text::Utf16Le:
      return "UTF-16LE";
    case Text::Utf16Be:
      return "UTF-16BE";
    case Text::Utf8:
      break;
  }
  return "UTF-8";
}

std::string_view CsvReader::FieldWithMarks(std::size_t i, std::string& scratch) const {
  const FieldSpan& field = row_.fields[i];
  const std::string_view text(buffer_.data() + field.start, field.size);
  const bool mark = innerMarks_ && text.find(ByteOrderMark) != std::string_view::npos;
  if (!field.escaped && !mark) {
    return text;
  }
  scratch.clear();
  for (std::size_t j = 0; j < text.size(); ++j) {
    if (text.substr(j).starts_with(ByteOrderMark)) {
      j += ByteOrderMark.size() - 1;  // a mark inside the text, as in files joined: no data
      continue;
    }
    scratch += text[j];
    if (field.escaped && text[j] == '"') {
      ++j;  // the second quote of a doubled one
    }
  }
  return scratch;
}

// Whether the UTF-8 text read from at on may hold a byte-order mark, which Field then
// drops: only then is a field searched for one.
void CsvReader::NoteInnerMarks(std::size_t at) {
  innerMarks_ = innerMarks_ || std::memchr(buffer_.data() + at, '\xEF', end_ - at) != nullptr;
}

// The first bytes tell the encoding by their byte-order mark: none is UTF-8.
void CsvReader::DetectEncoding() {
  started_ = true;
  while (end_ < 4 && !eof_) {
    std::size_t got = 0;
    status_ =
        source_(std::span(reinterpret_cast<std::uint8_t*>(buffer_.data()) + end_, 4 - end_), got);
    if (status_ != 0) {
      return;
    }
    eof_ = got == 0;
    end_ += got;
  }
  const std::string_view start(buffer_.data(), end_);
  if (start.starts_with(ByteOrderMark)) {
    pos_ = 3;
  }
  if (!start.starts_with("\xFF\xFE") && !start.starts_with("\xFE\xFF")) {
    NoteInnerMarks(pos_);
    return;
  }
  text_ = start[0] == '\xFF' ? Text::Utf16Le : Text::Utf16Be;
  raw_.resize(Block / 3 * 2 + 8);
  rawKept_ = end_ - 2;
  std::memcpy(raw_.data(), buffer_.data() + 2, rawKept_);
  end_ = 0;
  pos_ = 0;
  Decode(std::span(raw_.data(), rawKept_));
}

// UTF-16 to UTF-8; a unit left without its pair at the end of the bytes waits for the next
// block, and a lone surrogate becomes U+FFFD.
void CsvReader::Decode(std::span<const std::uint8_t> raw) {
  const bool little = text_ == Text::Utf16Le;
  const auto unit = [&](std::size_t at) -> std::uint32_t {
    return little ? raw[at] | raw[at + 1] << 8 : raw[at] << 8 | raw[at + 1];
  };
  char* out = buffer_.data() + end_;
  std::size_t i = 0;
  while (i + 2 <= raw.size()) {
    std::uint32_t code = unit(i);
    std::size_t used = 2;
    if (code >= 0xD800 && code < 0xDC00) {
      if (i + 4 > raw.size() && !eof_) {
        break;  // its pair comes with the next block
      }
      const std::uint32_t low = i + 4 <= raw.size() ? unit(i + 2) : 0;
      if (low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        used = 4;
      } else {
        code = 0xFFFD;
      }
    } else if (code >= 0xDC00 && code < 0xE000) {
      code = 0xFFFD;
    } else if (code == 0xFEFF) {
      i += used;  // a byte-order mark inside the text, as some programs repeat it: no data
      continue;
    }
    if (code < 0x80) {
      *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
      *out++ = static_cast<char>(0xC0 | code >> 6);
      *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *out++ = static_cast<char>(0xE0 | code >> 12);
      *out++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
      *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *out++ = static_cast<char>(0xF0 | code >> 18);
      *out++ = static_cast<char>(0x80 | (code >> 12 & 0x3F));
      *out++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
      *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    i += used;
  }
  end_ = static_cast<std::size_t>(out - buffer_.data());
  rawKept_ = raw.size() - i;
  std::memmove(raw_.data(), raw.data() + i, rawKept_);
  if (eof_ && rawKept_ > 0) {  // an odd byte at the end
    const char replacement[] = "\xEF\xBF\xBD";
    std::memcpy(buffer_.data() + end_, replacement, 3);
    end_ += 3;
    rawKept_ = 0;
  }
}

bool CsvReader::Refill() {
  if (status_ != 0) {
    return false;  // a read that failed is not tried again: the rows after it are lost
  }
  if (!started_) {
    DetectEncoding();
    return status_ == 0;
  }
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  const std::size_t room = buffer_.size() - Slack - end_;
  std::size_t got = 0;
  if (text_ == Text::Utf8) {
    status_ = source_(std::span(reinterpret_cast<std::uint8_t*>(buffer_.data()) + end_, room), got);
    if (status_ != 0) {
      return false;
    }
    eof_ = got == 0;
    end_ += got;
    NoteInnerMarks(end_ - got);
    return true;
  }
  // Two bytes give at most three of UTF-8, four give four.
  const std::size_t want = std::min(raw_.size(), room / 3 * 2) - rawKept_;
  status_ = source_(std::span(raw_.data() + rawKept_, want), got);
  if (status_ != 0) {
    return false;
  }
  eof_ = got == 0;
  Decode(std::span(raw_.data(), rawKept_ + got));
  return true;
}

// Splits the row at pos into the row's fields, the first wanted of them: the rest of a row
// without quotes is only searched for its end, and one with quotes is split whole. The
// row's end tells where the next row starts, its breaks how many line breaks it holds
// inside quotes. The text ends in a line feed written past its end, so that the scans need
// no bound of their own.
RowParse ParseRow(const RowText& in, std::size_t pos, char separator, std::size_t wanted,
                  RowSplit& row) {
  char* text = in.text;
  const std::size_t end = in.end;
  text[end] = '\n';
  const std::uint64_t separators = EveryByte(separator);
  row.fields.clear();
  row.breaks = 0;
  std::size_t i = pos;
  const auto tooLong = [&] {
    row.error = "a row longer than " + std::to_string(MaxRowBytes) + " bytes";
    return RowParse::Bad;
  };
  // A row is judged by its first MaxRowBytes bytes and the one after them: whatever lies
  // further on makes it too long, so that where the text read so far ends (which depends
  // on the reads, and on the runs taken before it) never changes what is said of it.
  const auto pastLimit = [&](std::size_t at) { return at - pos > MaxRowBytes; };
  for (;;) {
    if (row.fields.size() == MaxFields) {
      row.error = "a row of more than " + std::to_string(MaxFields) + " fields";
      return RowParse::Bad;
    }
    FieldSpan field{i, 0, false};
    std::size_t k = i;  // after the field
    if (i < end && text[i] == '"') {
      std::size_t j = i + 1;
      for (;;) {
        while (text[j] != '"' && text[j] != '\n' && text[j] != '\r') {
          ++j;
        }
        if (j < end && text[j] != '"') {  // a line break inside the quotes
          row.breaks += text[j] == '\n' || j + 1 >= end || text[j + 1] != '\n';
          ++j;
          continue;
        }
        if (j + 1 >= end && !in.eof) {
          return pastLimit(end) ? tooLong() : RowParse::NeedMore;
        }
        if (j >= end) {
          if (pastLimit(end)) {
            return tooLong();
          }
          row.error = "a quoted field is not closed";
          return RowParse::Bad;
        }
        if (text[j + 1] == '"') {
          field.escaped = true;
          j += 2;
          continue;
        }
        break;
      }
      field.start = i + 1;
      field.size = j - i - 1;
      k = j + 1;
      if (pastLimit(k)) {
        return tooLong();
      }
      if (k < end && text[k] != separator && text[k] != '\r' && text[k] != '\n') {
        row.error = "text after the closing quote of a field";
        return RowParse::Bad;
      }
    } else {
      k = NextStop(text, k, separators);
      if (k == end && !in.eof) {
        return pastLimit(end) ? tooLong() : RowParse::NeedMore;
      }
      if (pastLimit(k)) {
        return tooLong();
      }
      if (k < end && text[k] == '"') {
        row.error = "a quote inside a field that is not quoted";
        return RowParse::Bad;
      }
      field.size = k - i;
    }
    if (field.size > MaxFieldBytes) {
      row.error = "a field longer than " + std::to_string(MaxFieldBytes) + " bytes";
      return RowParse::Bad;
    }
    // Built in place, member by member: a copy of the whole span, just written field by
    // field, waits for those writes to reach memory, which costs more than the row's scan.
    row.fields.emplace_back(field.start, field.size, field.escaped);
    if (row.fields.size() == wanted && k < end && text[k] == separator) {
      std::size_t j = k;
      j = NextStop(text, j, EveryByte('"'));
      if (j == end && !in.eof) {
        return pastLimit(end) ? tooLong() : RowParse::NeedMore;
      }
      if (pastLimit(j)) {
        return tooLong();
      }
      if (text[j] == '"') {
        return ParseRow(in, pos, separator, MaxFields, row);
      }
      k = j;
    }
    if (k == end) {
      row.end = k;  // the last row, without a line end
      return RowParse::Done;
    }
    if (text[k] == separator) {
      i = k + 1;
      continue;
    }
    if (text[k] == '\r' && k + 1 == end && !in.eof) {
      return RowParse::NeedMore;  // a line feed may follow
    }
    row.end = k + 1 + (text[k] == '\r' && k + 1 < end && text[k + 1] == '\n');
    return RowParse::Done;
  }
}

namespace {

// Most rows: under 64 bytes, no quotes, a line break before the end of the text. Their
// fields lie between the separators before the first stop, which is their line break.
bool ShortRow(const RowText& in, std::size_t pos, char separator, std::size_t wanted,
              RowSplit& row) {
  char* text = in.text;
  text[in.end] = '\n';
  const ByteMasks masks = MasksOf(text + pos, separator);
  if (masks.stops == 0) {
    return false;
  }
  const std::size_t lineEnd = pos + static_cast<std::size_t>(std::countr_zero(masks.stops));
  if (lineEnd >= in.end || text[lineEnd] == '"' ||
      (text[lineEnd] == '\r' && lineEnd + 1 >= in.end)) {
    return false;  // quotes, or a row that may go on in the text still to be read
  }
  std::uint64_t separators = masks.separators & ((std::uint64_t{1} << (lineEnd - pos)) - 1);
  row.fields.clear();
  for (std::size_t start = pos;;) {
    const std::size_t stop =
        separators != 0 ? pos + static_cast<std::size_t>(std::countr_zero(separators)) : lineEnd;
    row.fields.emplace_back(start, stop - start, false);
    if (stop == lineEnd || row.fields.size() == wanted) {
      break;
    }
    separators &= separators - 1;
    start = stop + 1;
  }
  row.end = lineEnd + 1 + (text[lineEnd] == '\r' && text[lineEnd + 1] == '\n');
  row.breaks = 0;
  return true;
}

}  // namespace

RowParse SplitRow(const RowText& in, std::size_t pos, char separator, std::size_t wanted,
                  RowSplit& row) {
  return ShortRow(in, pos, separator, wanted, row) ? RowParse::Done
                                                   : ParseRow(in, pos, separator, wanted, row);
}

bool IsBlankRow(const char* text, const std::vector<FieldSpan>& fields) {
  if (!fields.empty() && fields[0].size > 0 && !IsBlank(text[fields[0].start])) {
    return false;  // most rows: the first byte tells
  }
  return std::all_of(fields.begin(), fields.end(), [&](const FieldSpan& field) {
    const char* start = text + field.start;
    return std::all_of(start, start + field.size, IsBlank);
  });
}

// Drops the rest of the physical line at pos_, in blocks, whatever it holds.
void CsvReader::SkipLine() {
  for (;;) {
    const char* text = buffer_.data();
    std::size_t i = pos_;
    while (i < end_ && text[i] != '\n' && text[i] != '\r') {
      ++i;
    }
    if (i < end_ && (text[i] == '\n' || i + 1 < end_ || eof_)) {
      pos_ = i + 1 + (text[i] == '\r' && i + 1 < end_ && text[i + 1] == '\n');
      nextLine_ = line_ + 1;
      return;
    }
    pos_ = i;
    if (eof_) {
      return;
    }
    if (!Refill()) {
      return;
    }
  }
}

CsvReader::Outcome CsvReader::NextWith(char separator) {
  for (;;) {
    if (!started_ && !Refill()) {
      return Outcome::ReadFailed;
    }
    if (pos_ == end_) {
      if (eof_) {
        return Outcome::End;
      }
      if (!Refill()) {
        return Outcome::ReadFailed;
      }
      continue;
    }
    line_ = nextLine_;
    const RowParse parse = SplitRow(Buffered(), pos_, separator, wanted_, row_);
    if (parse == RowParse::NeedMore) {
      if (!Refill()) {
        return Outcome::ReadFailed;
      }
      continue;
    }
    if (parse == RowParse::Bad) {
      error_ = row_.error;
      SkipLine();
      return status_ != 0 ? Outcome::ReadFailed : Outcome::BadRow;
    }
    pos_ = row_.end;
    nextLine_ = line_ + row_.breaks + 1;
    if (!IsBlankRow(buffer_.data(), row_.fields)) {
      return Outcome::Row;
    }
  }
}

CsvReader::Outcome CsvReader::Next() { return NextWith(separator_); }

CsvReader::Taken CsvReader::TakeRun(std::size_t minBytes, std::size_t maxBytes,
                                    std::vector<char>& run, std::size_t& size) {
  if (!started_) {
    return Taken::None;
  }
  if (end_ - pos_ < maxBytes && !eof_ && !Refill()) {
    return Taken::ReadFailed;
  }
  if (innerMarks_) {
    return Taken::None;
  }
  const char* text = buffer_.data() + pos_;
  const std::size_t limit = std::min(end_ - pos_, maxBytes);
  const void* quote = std::memchr(text, '"', limit);
  std::size_t cut =
      quote != nullptr ? static_cast<std::size_t>(static_cast<const char*>(quote) - text) : limit;
  while (cut > 0 && text[cut - 1] != '\n') {
    --cut;
  }
  if (cut < minBytes) {
    return Taken::None;
  }
  run.resize(std::max(run.size(), cut + RowSlack));
  std::memcpy(run.data(), text, cut);
  size = cut;
  pos_ += cut;
  return Taken::Run;
}

CsvReader::Outcome CsvReader::ReadHeader(
    const std::function<bool(const std::vector<std::string>&)>& hasColumns,
    std::string_view wanted) {
  for (;;) {
    if ((!started_ || (pos_ == end_ && !eof_)) && !Refill()) {
      return Outcome::ReadFailed;
    }
    if (pos_ == end_) {
      error_ = "the file has no header row";
      return Outcome::BadRow;
    }
    line_ = nextLine_;
    // The physical line, whole: a row of only blanks and separators comes before the header.
    const char* text = buffer_.data();
    std::size_t lineEnd = pos_;
    while (lineEnd < end_ && text[lineEnd] != '\n' && text[lineEnd] != '\r') {
      ++lineEnd;
    }
    if (lineEnd == end_ && !eof_ && end_ - pos_ < MaxRowBytes) {
      if (!Refill()) {
        return Outcome::ReadFailed;
      }
      continue;
    }
    const std::string_view line(text + pos_, lineEnd - pos_);
    if (line.size() > MaxRowBytes) {
      error_ = "a row longer than " + std::to_string(MaxRowBytes) + " bytes";
      SkipLine();
      return Outcome::BadRow;
    }
    if (std::all_of(line.begin(), line.end(),
                    [](char c) { return IsBlank(c) || c == ',' || c == ';'; })) {
      SkipLine();
      continue;
    }
    if (const std::optional<char> declared = DeclaredSeparator(line); declared && !declared_) {
      if (std::find(std::begin(Separators), std::end(Separators), *declared) ==
          std::end(Separators)) {
        error_ = "the first line '" + market::Printable(line.substr(0, 60)) + "' declares " +
                 SeparatorName(*declared) +
                 " as the separator, which is not read; save the file with commas, semicolons "
                 "or tabs";
        SkipLine();
        return Outcome::BadRow;
      }
      declared_ = declared;
      declaredLine_ = line_;
      SkipLine();
      continue;
    }
    const std::string shown =
        "'" + market::Printable(line.substr(0, 60)) + (line.size() > 60 ? "...'" : "'");
    if (line.find('\0') != std::string_view::npos) {
      error_ =
          "the header row holds NUL bytes: the file may be UTF-16 without a byte-order mark; "
          "save it as UTF-8, or as UTF-16 with its mark";
      SkipLine();
      return Outcome::BadRow;
    }
    return ChooseSeparator(hasColumns, wanted, shown);
  }
}

// Splits the header row at each separator in turn and keeps the one that gives the columns.
CsvReader::Outcome CsvReader::ChooseSeparator(
    const std::function<bool(const std::vector<std::string>&)>& hasColumns, std::string_view wanted,
    const std::string& shown) {
  std::vector<char> fits;
  std::size_t fitEnd = 0;
  std::size_t fitBreaks = 0;
  std::optional<char> tooMany;  // a separator at which the row holds more fields than are split
  const std::string_view tried = declared_ ? std::string_view(&*declared_, 1)
                                           : std::string_view(Separators, std::size(Separators));
  for (;;) {
    bool needMore = false;
    for (const char separator : tried) {
      const RowParse parse = ParseRow(Buffered(), pos_, separator, MaxFields, row_);
      needMore = needMore || parse == RowParse::NeedMore;
      if (parse != RowParse::Done) {
        continue;
      }
      std::vector<std::string> names;
      std::string scratch;
      for (std::size_t i = 0; i < row_.fields.size(); ++i) {
        names.emplace_back(Field(i, scratch));
      }
      if (hasColumns(names)) {
        fits.push_back(separator);
        fitEnd = row_.end;
        fitBreaks = row_.breaks;
      } else if (row_.fields.size() == MaxFields) {
        tooMany = tooMany ? tooMany : separator;  // the columns may lie past those split
      }
    }
    if (!needMore) {
      break;
    }
    fits.clear();
    tooMany.reset();
    if (!Refill()) {
      return Outcome::ReadFailed;
    }
  }
  if (fits.empty() && tooMany) {
    error_ = "the header row " + shown + " holds " + std::to_string(MaxFields) +
             " columns or more when split at " + SeparatorName(*tooMany) + ", and only the first " +
             std::to_string(MaxFields) +
             " are looked at for the 'record' and 'amount' columns; keep only the columns to "
             "import";
    SkipLine();
    return Outcome::BadRow;
  }
  if (fits.empty() && declared_) {
    error_ = "the header row needs " + std::string(wanted) + " column, separated by the " +
             SeparatorName(*declared_) + " that line " + std::to_string(declaredLine_) +
             " declares; it reads " + shown + " (" + std::string(Encoding()) + ")";
    SkipLine();
    return Outcome::BadRow;
  }
  if (fits.size() != 1) {
    error_ = fits.empty()
                 ? "the header row needs " + std::string(wanted) +
                       " column, separated by commas, semicolons or tabs; it reads " + shown +
                       " (" + std::string(Encoding()) + ")"
                 : "the header row " + shown + " holds " + std::string(wanted) +
                       " column both when split at " + SeparatorName(fits[0]) + " and at " +
                       SeparatorName(fits[1]) + "; save the file with one separator";
    SkipLine();
    return Outcome::BadRow;
  }
  separator_ = fits.front();
  pos_ = fitEnd;
  nextLine_ = line_ + fitBreaks + 1;
  return Outcome::Row;
}

}  // namespace csv
