#pragma once

// CSV as spreadsheets write it, read in large blocks in constant memory: comma-, semicolon-
// or tab-separated rows (the separator found from the header row, or declared by a "sep="
// line before it), UTF-8 with or without a byte-order mark or UTF-16 with one (a mark
// repeated inside the text is dropped), CR LF, LF or CR line ends, RFC 4180 quoting. Rows
// longer than any real one are refused, and reading goes on at the next line.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/status.h"

namespace csv {

// The longest line (a row, with the line breaks inside its quoted fields) and field read;
// more than any real export holds (a row of market-inspect --csv --exact is under 600
// bytes).
inline constexpr std::size_t MaxRowBytes = 64 * 1024;
inline constexpr std::size_t MaxFieldBytes = 4096;
inline constexpr std::size_t MaxFields = 1024;  // split in one row: a header, or a row with quotes

// A field of a row: where it lies in the text it was split from.
struct FieldSpan {
  std::size_t start;
  std::size_t size;
  bool escaped;  // quoted, with doubled quotes inside
};

// Text in memory that rows are split from: the bytes before end, and room for a line feed
// written at end and RowSlack bytes read past it.
inline constexpr std::size_t RowSlack = 64;
struct RowText {
  char* text;
  std::size_t end;
  bool eof;  // no more text follows end: a row that reaches it ends there
};

// A row split, or why it cannot be: its fields, where the next row starts and the line
// breaks it holds inside quotes.
enum class RowParse { Done, NeedMore, Bad };
struct RowSplit {
  std::vector<FieldSpan> fields;
  std::size_t end = 0;
  std::size_t breaks = 0;
  std::string error;
};

// The row at pos, split as the reader splits it: the first wanted fields (the rest of the
// row checked only for its length and quoting), or every field of a row with quotes.
RowParse SplitRow(const RowText& text, std::size_t pos, char separator, std::size_t wanted,
                  RowSplit& row);
// The same for every field up to wanted, however short the row.
RowParse ParseRow(const RowText& text, std::size_t pos, char separator, std::size_t wanted,
                  RowSplit& row);
// A row of only blanks and separators, which is passed over.
bool IsBlankRow(const char* text, const std::vector<FieldSpan>& fields);

// Reads the bytes of the CSV: fills the span's front, got 0 at the end; nonzero on failure.
using ByteSource = std::function<runtime::Status(std::span<std::uint8_t>, std::size_t&)>;

class CsvReader {
 public:
  explicit CsvReader(ByteSource source);

  enum class Outcome {
    Row,         // a row that holds more than blanks and separators
    End,         // the end of the file
    BadRow,      // a row that cannot be read: Error() says why, Line() where
    ReadFailed,  // the source failed with ReadStatus()
  };

  // The header row: the first that is not blank. Finds the separator as the one of comma,
  // semicolon and tab at which the row holds the columns wanted (hasColumns tells, wanted
  // names them for the messages); none or more than one is a bad row whose error says
  // what was found.
  Outcome ReadHeader(const std::function<bool(const std::vector<std::string>&)>& hasColumns,
                     std::string_view wanted);
  // The next row after the header. Only the first wanted fields need be split (the rest
  // of the row is checked only for its length and quoting).
  Outcome Next();
  void Want(std::size_t fields) noexcept { wanted_ = fields; }

  // For splitting elsewhere: the rows from the position on, whole lines that hold no quote,
  // at most maxBytes of them, copied into run (with RowSlack bytes of room after them) and
  // passed over. None are taken where fewer than minBytes of such rows lie ahead (a quote
  // near, a line longer than maxBytes, the end of the text), or where the text may hold
  // byte-order marks. The lines they take are counted by whoever splits them and given to
  // PassLines before the next row is read.
  enum class Taken { Run, None, ReadFailed };
  Taken TakeRun(std::size_t minBytes, std::size_t maxBytes, std::vector<char>& run,
                std::size_t& size);
  void PassLines(std::size_t lines) noexcept { nextLine_ += lines; }

  [[nodiscard]] std::size_t Line() const noexcept { return line_; }
  [[nodiscard]] std::size_t NextLine() const noexcept { return nextLine_; }
  [[nodiscard]] const std::string& Error() const noexcept { return error_; }
  [[nodiscard]] runtime::Status ReadStatus() const noexcept { return status_; }
  [[nodiscard]] char Separator() const noexcept { return separator_; }
  [[nodiscard]] std::string_view Encoding() const noexcept;
  [[nodiscard]] std::size_t FieldCount() const noexcept { return row_.fields.size(); }
  // The text of a field of the row, its quotes taken off; scratch holds it when it must.
  [[nodiscard]] std::string_view Field(std::size_t i, std::string& scratch) const {
    const FieldSpan& field = row_.fields[i];
    if (!field.escaped && !innerMarks_) {
      return {buffer_.data() + field.start, field.size};
    }
    return FieldWithMarks(i, scratch);
  }

 private:
  enum class Text { Utf8, Utf16Le, Utf16Be };

  [[nodiscard]] RowText Buffered() { return {buffer_.data(), end_, eof_}; }
  [[nodiscard]] std::string_view FieldWithMarks(std::size_t i, std::string& scratch) const;
  Outcome NextWith(char separator);
  Outcome ChooseSeparator(const std::function<bool(const std::vector<std::string>&)>& hasColumns,
                          std::string_view wanted, const std::string& shown);
  bool Refill();  // false when the source failed
  void DetectEncoding();
  void Decode(std::span<const std::uint8_t> raw);
  void NoteInnerMarks(std::size_t at);
  void SkipLine();

  ByteSource source_;
  std::vector<char> buffer_;  // the text, decoded to UTF-8
  std::size_t pos_ = 0;       // the start of the next row
  std::size_t end_ = 0;       // of the text read so far
  bool eof_ = false;
  bool started_ = false;
  bool innerMarks_ = false;  // UTF-8 text that may hold a byte-order mark after its start
  Text text_ = Text::Utf8;
  std::vector<std::uint8_t> raw_;  // for UTF-16: the bytes before decoding
  std::size_t rawKept_ = 0;        // an odd byte, or a high surrogate, left from a block
  RowSplit row_;
  std::size_t line_ = 1;      // of the row last read
  std::size_t nextLine_ = 1;  // of the row to come
  char separator_ = ',';
  std::optional<char> declared_;  // by a "sep=" line before the header
  std::size_t declaredLine_ = 0;
  std::size_t wanted_ = MaxFields;
  std::string error_;
  runtime::Status status_ = 0;
};

}  // namespace csv
