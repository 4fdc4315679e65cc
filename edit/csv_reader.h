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

namespace edit {

// The longest line (a row, with the line breaks inside its quoted fields), field and
// amount read; more than any real export holds (a row of market-inspect --csv --exact is
// under 600 bytes, its longest amount 220 characters).
inline constexpr std::size_t MaxRowBytes = 64 * 1024;
inline constexpr std::size_t MaxFieldBytes = 4096;
inline constexpr std::size_t MaxFields = 1024;  // split in one row: a header, or a row with quotes
inline constexpr std::size_t MaxAmountLength = 400;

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

  [[nodiscard]] std::size_t Line() const noexcept { return line_; }
  [[nodiscard]] const std::string& Error() const noexcept { return error_; }
  [[nodiscard]] runtime::Status ReadStatus() const noexcept { return status_; }
  [[nodiscard]] char Separator() const noexcept { return separator_; }
  [[nodiscard]] std::string_view Encoding() const noexcept;
  [[nodiscard]] std::size_t FieldCount() const noexcept { return fields_.size(); }
  // The text of a field of the row, its quotes taken off; scratch holds it when it must.
  [[nodiscard]] std::string_view Field(std::size_t i, std::string& scratch) const {
    const FieldSpan& field = fields_[i];
    if (!field.escaped && !innerMarks_) {
      return {buffer_.data() + field.start, field.size};
    }
    return FieldWithMarks(i, scratch);
  }

 private:
  struct FieldSpan {
    std::size_t start;  // in buffer_
    std::size_t size;
    bool escaped;  // quoted, with doubled quotes inside
  };
  enum class Parse { Done, NeedMore, Bad };
  enum class Text { Utf8, Utf16Le, Utf16Be };

  Parse ParseRow(char separator, std::size_t wanted, std::size_t& end, std::size_t& breaks);
  // The row at pos_ as ParseRow splits it, where it is short, holds no quote and ends in
  // a line break inside the text read: false, with nothing split, for any other.
  bool ShortRow(char separator, std::size_t wanted, std::size_t& end);
  [[nodiscard]] std::string_view FieldWithMarks(std::size_t i, std::string& scratch) const;
  Outcome NextWith(char separator);
  Outcome ChooseSeparator(const std::function<bool(const std::vector<std::string>&)>& hasColumns,
                          std::string_view wanted, const std::string& shown);
  bool Refill();  // false when the source failed
  void DetectEncoding();
  void Decode(std::span<const std::uint8_t> raw);
  void NoteInnerMarks(std::size_t at);
  void SkipLine();
  bool Blank() const;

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
  std::vector<FieldSpan> fields_;
  std::size_t line_ = 1;      // of the row last read
  std::size_t nextLine_ = 1;  // of the row to come
  char separator_ = ',';
  std::optional<char> declared_;  // by a "sep=" line before the header
  std::size_t declaredLine_ = 0;
  std::size_t wanted_ = MaxFields;
  std::string error_;
  runtime::Status status_ = 0;
};

}  // namespace edit
