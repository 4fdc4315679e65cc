// The CSV that market-inspect writes, read back after a spreadsheet may have re-saved it:
// any column order, any of the three line ends, quoting where it is needed or not.

#include <algorithm>
#include <charconv>
#include <istream>
#include <string>
#include <vector>

#include "edit/edit.h"
#include "number/real6_text.h"
#include "runtime/ascii.h"

namespace edit {
namespace {

// One CSV record at a time, counting lines for the messages.
class CsvReader {
 public:
  // Any other start is read again from the beginning, so a stream whose first byte is 0xEF must be
  // able to seek.
  explicit CsvReader(std::istream& in) : in_(in) {
    // A spreadsheet may start the file with a byte-order mark.
    if (in_.peek() == 0xEF) {
      char mark[3] = {};
      in_.read(mark, 3);
      if (std::string_view(mark, 3) != "\xEF\xBB\xBF") {
        // A file shorter than three bytes leaves the stream failed, and seekg does nothing until
        // that is cleared.
        in_.clear();
        in_.seekg(0);
      }
    }
  }

  // The next record that is not a blank line; false at the end or on an error.
  bool Next(std::vector<std::string>& fields, std::size_t& line, std::optional<BadData>& error) {
    for (;;) {
      // False with error left unset means the end; callers tell it from a failure by that.
      if (in_.peek() == std::char_traits<char>::eof()) {
        return false;
      }
      // Taken before the read, which moves line_ past the record and any line breaks inside its
      // quotes.
      line = line_;
      if (!ReadRecord(fields, error)) {
        return false;
      }
      // A blank line comes back as one empty field, and so does a line holding only "".
      if (fields.size() > 1 || !fields[0].empty()) {
        return true;
      }
    }
  }

 private:
  // Consumes a line end: CR LF, LF or CR.
  void EndLine(int c) {
    if (c == '\r' && in_.peek() == '\n') {
      in_.get();
    }
    ++line_;
  }

  // Reads up to and including the line end. Fields always holds at least one entry, so back() is
  // valid throughout.
  bool ReadRecord(std::vector<std::string>& fields, std::optional<BadData>& error) {
    fields.assign(1, std::string());
    bool quoted = false;     // inside a quoted field
    bool wasQuoted = false;  // the field so far was quoted and has closed
    const std::size_t start = line_;
    for (;;) {
      const int c = in_.get();
      if (c == std::char_traits<char>::eof()) {
        if (quoted) {
          error = BadData{start, "a quoted field is not closed"};
          return false;
        }
        // The last record may end without a line end.
        return true;
      }
      if (quoted) {
        if (c == '"') {
          // Only the next character tells a doubled quote from a closing one: "a""b" gives a"b.
          if (in_.peek() == '"') {
            in_.get();
            fields.back() += '"';
          } else {
            quoted = false;
            wasQuoted = true;
          }
        } else {
          // The CR of a CR LF is not counted, as the LF after it will be; both still go into the
          // field.
          if (c == '\n' || (c == '\r' && in_.peek() != '\n')) {
            ++line_;
          }
          fields.back() += static_cast<char>(c);
        }
      } else if (c == ',') {
        fields.emplace_back();
        wasQuoted = false;
      } else if (c == '\r' || c == '\n') {
        EndLine(c);
        return true;
      } else if (wasQuoted) {
        // Even a blank after the closing quote is refused; only a comma, a line end or the end of
        // the file may follow.
        error = BadData{line_, "text after the closing quote of a field"};
        return false;
      } else if (c == '"') {
        // A quote opens a field only as its very first character, so a blank before it is enough
        // for a refusal.
        if (!fields.back().empty()) {
          error = BadData{line_, "a quote inside a field that is not quoted"};
          return false;
        }
        quoted = true;
      } else {
        fields.back() += static_cast<char>(c);
      }
    }
  }

  std::istream& in_;
  std::size_t line_ = 1;
};

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Only a is trimmed; b must be a bare column name.
bool SameName(std::string_view a, std::string_view b) {
  return runtime::EqualIgnoringCase(Trimmed(a), b);
}

std::string Quoted(std::string_view text) {
  std::string shown;
  for (const char c : text.substr(0, 40)) {
    shown += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  }
  return "'" + shown + (text.size() > 40 ? "...'" : "'");
}

}  // namespace

// Hands each change to row as soon as it is read, in file order. An error further down therefore
// comes after earlier rows were handed on, and the caller must be able to discard them.
std::optional<BadData> ReadCsv(std::istream& in,
                               const std::function<std::optional<BadData>(Change)>& row) {
  CsvReader reader(in);
  std::vector<std::string> fields;
  std::size_t line = 0;
  std::optional<BadData> error;
  if (!reader.Next(fields, line, error)) {
    return error ? error : BadData{1, "the file has no header row"};
  }
  // The number of fields, one past the last column, stands for a column not found.
  std::size_t recordColumn = fields.size();
  std::size_t amountColumn = fields.size();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (SameName(fields[i], "record")) recordColumn = i;
    if (SameName(fields[i], "amount")) amountColumn = i;
  }
  if (recordColumn == fields.size() || amountColumn == fields.size()) {
    return BadData{line, "the header row needs a 'record' and an 'amount' column"};
  }
  // With record in column 0 and amount in column 3, a row needs 4 fields; further fields are not
  // looked at.
  const std::size_t needed = std::max(recordColumn, amountColumn) + 1;
  while (reader.Next(fields, line, error)) {
    if (fields.size() < needed) {
      return BadData{line, "the row has " + std::to_string(fields.size()) +
                               " fields, too few for the 'record' and 'amount' columns"};
    }
    const std::string_view index = Trimmed(fields[recordColumn]);
    std::uint64_t record = 0;
    const auto parsed = std::from_chars(index.data(), index.data() + index.size(), record);
    // Digits alone pass: "12a" stops before the end, "-1" gives no number, and a value over 64
    // bits sets ec.
    if (index.empty() || parsed.ec != std::errc() || parsed.ptr != index.data() + index.size()) {
      return BadData{line, "record " + Quoted(fields[recordColumn]) + " is not a record number"};
    }
    Change change;
    // An empty amount is no error: the change goes to row with only its record and line set.
    if (Trimmed(fields[amountColumn]).empty()) {
      change.record = record;
      change.line = line;
    } else if (auto bad = ReadChange(record, fields[amountColumn], line, change)) {
      return bad;
    }
    if (auto bad = row(std::move(change))) {
      return bad;
    }
  }
  // Next gives false both at the end and on a malformed record; error is empty only for the end.
  return error;
}

// On a refusal change stays untouched, and the message quotes the text with its blanks.
std::optional<BadData> ReadChange(std::uint64_t record, std::string_view text, std::size_t line,
                                  Change& change) {
  const runtime::AmountText amount = runtime::ReadAmount(text);
  if (!amount.value) {
    return BadData{line, "amount " + Quoted(text) + ": " + std::string(amount.error)};
  }
  change.record = record;
  change.amount = *amount.value;
  change.typed = std::string(Trimmed(text));
  change.exact = amount.exact;
  change.line = line;
  return std::nullopt;
}

}  // namespace edit
