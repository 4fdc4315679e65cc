#include "workbook/sheet_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

namespace workbook {
namespace {

constexpr std::string_view Declaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view MainNamespace =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view RelationshipTypes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view PackageRelationships =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view ContentTypes =
    "application/vnd.openxmlformats-officedocument.spreadsheetml";
// The styles every workbook has: the default and the header's bold; the number formats
// follow, from the first format of our own.
constexpr std::size_t BoldStyle = 1;
constexpr std::size_t FirstFormatStyle = 2;
constexpr std::size_t FirstFormatId = 164;
// Characters a sheet's name may not hold.
constexpr std::string_view NameRefuses = "[]:*?/\\";

// Text written through a pointer into room made beforehand: a row is a few dozen small
// pieces, and a call that checks the room for each costs more than making them.
template <std::size_t N>
char* Put(char* out, const char (&text)[N]) noexcept {
  std::memcpy(out, text, N - 1);
  return out + N - 1;
}
char* Put(char* out, std::string_view text) noexcept {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The longest whole number or double as these write them.
constexpr std::size_t NumberRoom = 32;

char* PutNumber(char* out, std::uint64_t value) noexcept {
  return std::to_chars(out, out + NumberRoom, value).ptr;
}

// The shortest decimal that reads back as exactly this double; a whole number below 2^53
// with all its digits ("100000", not "1e+05"), as spreadsheets write it and as readers of
// counts expect.
char* PutDouble(char* out, double value) noexcept {
  constexpr double Whole = 9007199254740992.0;  // 2^53
  const bool negativeZero = value == 0 && std::signbit(value);
  if (value == std::trunc(value) && std::fabs(value) < Whole && !negativeZero) {
    return std::to_chars(out, out + NumberRoom, static_cast<std::int64_t>(value)).ptr;
  }
  return std::to_chars(out, out + NumberRoom, value).ptr;
}

void AppendNumber(std::string& out, std::uint64_t value) {
  char text[NumberRoom];
  out.append(text, PutNumber(text, value));
}

void AppendDouble(std::string& out, double value) {
  char text[NumberRoom];
  out.append(text, PutDouble(text, value));
}

// A column's width as the file gives it: the characters of the default font (7 pixels a
// digit) and the 5 pixels of the cell's margins, in 1/256 of a character.
double FileWidth(double characters) {
  constexpr double Digit = 7;
  constexpr double Margins = 5;
  if (!std::isfinite(characters) || characters < 0) {
    characters = 8.43;
  }
  const double pixels = std::floor(std::min(characters, 255.0) * Digit + 0.5) + Margins;
  return std::floor(pixels / Digit * 256) / 256;
}

// The length of the UTF-8 sequence at text[0] of a character XML 1.0 can hold, or 0:
// no control character but tab, line feed and carriage return, no surrogate, no U+FFFE or
// U+FFFF, no overlong or broken sequence.
std::size_t XmlCharacter(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) {
    return first >= 0x20 || first == '\t' || first == '\n' || first == '\r' ? 1 : 0;
  }
  const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 0;
  if (length == 0 || first > 0xF4 || text.size() < length) {
    return 0;
  }
  std::uint32_t code = first & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return 0;
    }
    code = (code << 6) | (byte(i) & 0x3F);
  }
  constexpr std::uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool refused = code < Least[length] || code > 0x10FFFF ||
                       (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF;
  return refused ? 0 : length;
}

// The most that escaping makes of one byte ("&quot;").
constexpr std::size_t EscapedRoom = 6;

// The bytes that go into XML as they are: printable ASCII but the markup's own characters.
// A table, since every byte of every text cell is looked up.
constexpr std::array<bool, 256> PlainBytes = [] {
  std::array<bool, 256> plain{};
  for (std::size_t c = 0x20; c < 0x7F; ++c) {
    plain[c] = c != '&' && c != '<' && c != '>' && c != '"';
  }
  return plain;
}();

// text escaped for an element or an attribute in quotes, into room for EscapedRoom times
// its length; nullptr when it holds a character XML cannot.
char* PutEscaped(char* out, std::string_view text) noexcept {
  while (!text.empty()) {
    // What goes as it is goes in one piece.
    std::size_t plain = 0;
    while (plain < text.size() && PlainBytes[static_cast<unsigned char>(text[plain])]) {
      ++plain;
    }
    out = Put(out, text.substr(0, plain));
    text.remove_prefix(plain);
    if (text.empty()) {
      break;
    }
    const std::size_t length = XmlCharacter(text);
    if (length == 0) {
      return nullptr;
    }
    switch (text[0]) {
      case '&':
        out = Put(out, "&amp;");
        break;
      case '<':
        out = Put(out, "&lt;");
        break;
      case '>':
        out = Put(out, "&gt;");
        break;
      case '"':
        out = Put(out, "&quot;");
        break;
      // A reader turns a carriage return, and in attributes tab and line feed, into
      // others unless written as references.
      case '\r':
        out = Put(out, "&#13;");
        break;
      case '\n':
        out = Put(out, "&#10;");
        break;
      case '\t':
        out = Put(out, "&#9;");
        break;
      default:
        out = Put(out, text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

// text escaped onto out; false, with out as it was, when it holds a character XML cannot.
bool AppendEscaped(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.resize(start + EscapedRoom * text.size());
  char* const end = PutEscaped(out.data() + start, text);
  out.resize(end == nullptr ? start : static_cast<std::size_t>(end - out.data()));
  return end != nullptr;
}

// The longest column name ("XFD").
constexpr std::size_t ColumnNameRoom = 3;

// "A", "Z", "AA": the column's letters in a cell's reference.
char* PutColumnName(char* out, std::uint32_t column) noexcept {
  if (column < 26) {  // most columns of most sheets
    *out = static_cast<char>('A' + column);
    return out + 1;
  }
  char letters[4];
  std::size_t count = 0;
  for (std::uint32_t rest = column + 1; rest != 0; rest = (rest - 1) / 26) {
    letters[count++] = static_cast<char>('A' + (rest - 1) % 26);
  }
  while (count != 0) {
    *out++ = letters[--count];
  }
  return out;
}

bool SpaceAtEnds(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  return !text.empty() && (space(text.front()) || space(text.back()));
}

constexpr std::string_view TextStart = "t=\"inlineStr\"><is><t>";
constexpr std::string_view SpacedTextStart = "t=\"inlineStr\"><is><t xml:space=\"preserve\">";
constexpr std::string_view TextEnd = "</t></is></c>";

// An inline text cell's type and value, its spaces kept where it begins or ends with one,
// into room for TextRoom of it; nullptr when it holds a character XML cannot.
constexpr std::size_t TextRoom(std::size_t length) {
  return SpacedTextStart.size() + EscapedRoom * length + TextEnd.size();
}
char* PutInlineText(char* out, std::string_view text) noexcept {
  out = Put(out, SpaceAtEnds(text) ? SpacedTextStart : TextStart);
  out = PutEscaped(out, text);
  return out == nullptr ? nullptr : Put(out, TextEnd);
}

std::string SheetEntry(std::size_t index) {
  return "xl/worksheets/sheet" + std::to_string(index + 1) + ".xml";
}

// Whether text holds only characters XML can.
bool XmlText(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = XmlCharacter(text.substr(i));
    if (length == 0) {
      return false;
    }
    i += length;
  }
  return true;
}

// Why a sheet may not have the name, or "".
std::string RefusedName(const std::string& name, const std::vector<std::string>& taken) {
  if (name.empty() || name.size() > MaxSheetName) {
    return "a sheet's name has 1 to " + std::to_string(MaxSheetName) + " characters";
  }
  if (name.find_first_of(NameRefuses) != std::string::npos || name.front() == '\'' ||
      name.back() == '\'') {
    return "a sheet's name holds none of " + std::string(NameRefuses) +
           " and neither begins nor ends with '";
  }
  const auto folded = [](std::string text) {
    for (char& c : text) {
      c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return text;
  };
  for (const std::string& other : taken) {
    if (folded(other) == folded(name)) {
      return "two sheets are named '" + name + "'";
    }
  }
  return XmlText(name) ? "" : "a sheet's name holds a character XML cannot";
}

// The sheet's XML before its rows: the header row stays in view above the rows that
// scroll, and each column has its width.
std::string SheetStart(std::span<const Column> columns) {
  std::string head(Declaration);
  head += "<worksheet xmlns=\"";
  head += MainNamespace;
  head +=
      "\"><sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
      "activePane=\"bottomLeft\" state=\"frozen\"/><selection pane=\"bottomLeft\"/>"
      "</sheetView></sheetViews>";
  if (!columns.empty()) {
    head += "<cols>";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      head += "<col min=\"";
      AppendNumber(head, i + 1);
      head += "\" max=\"";
      AppendNumber(head, i + 1);
      head += "\" width=\"";
      AppendDouble(head, FileWidth(columns[i].width));
      head += "\" customWidth=\"1\"/>";
    }
    head += "</cols>";
  }
  head += "<sheetData>";
  return head;
}

// The rows' cells as the writer hands them on, each piece a mark and its fields in the
// machine's own order (the bytes never leave the process): a row's start and its number,
// a number cell (column, style, value), a text cell (column, style, length, then the
// text, checked for XML already), a row's end.
enum class Mark : std::uint8_t { Row, Number, Text, RowEnd };

template <typename... Fields>
void Encode(std::vector<std::uint8_t>& rows, Mark mark, Fields... fields) {
  std::uint8_t piece[1 + (sizeof(Fields) + ... + 0)];
  piece[0] = static_cast<std::uint8_t>(mark);
  std::size_t at = 1;
  ((std::memcpy(piece + at, &fields, sizeof fields), at += sizeof fields), ...);
  rows.insert(rows.end(), piece, piece + sizeof piece);
}

template <typename Field>
Field Decode(const std::uint8_t*& at) noexcept {
  Field field;
  std::memcpy(&field, at, sizeof field);
  at += sizeof field;
  return field;
}

// The XML of a sheet's rows, made into data from its start through pointers into room
// asked for before each piece, since a row is a few dozen small pieces. The room data kept
// from the chunk before is used as it is, never cleared.
class RowsXml {
 public:
  explicit RowsXml(std::vector<std::uint8_t>& data) : data_(data) {}
  RowsXml(const RowsXml&) = delete;
  RowsXml& operator=(const RowsXml&) = delete;
  [[nodiscard]] std::size_t Made() const noexcept { return filled_; }

  // Where the next bytes go, with room for at least bytes of them.
  char* Room(std::size_t bytes) {
    if (data_.size() - filled_ < bytes) {
      data_.resize(std::max(data_.size() + data_.size() / 2, filled_ + bytes));
    }
    return reinterpret_cast<char*>(data_.data()) + filled_;
  }
  void Wrote(const char* end) noexcept {
    filled_ = static_cast<std::size_t>(end - reinterpret_cast<const char*>(data_.data()));
  }

 private:
  std::vector<std::uint8_t>& data_;
  std::size_t filled_ = 0;
};

// The row's start and a cell's reference, beside what the cell needs room for.
constexpr std::size_t RowStartRoom = sizeof "<row r=\"\">" + NumberRoom;
constexpr std::size_t CellStartRoom = sizeof "<c r=\"\" " + ColumnNameRoom + NumberRoom;
constexpr std::size_t NumberCellRoom = sizeof "s=\"\"><v></v></c>" + 2 * NumberRoom;

// A cell's element up to its attributes after the reference, which Gnumeric needs on
// every cell, and its style where it has one; ends with a space or the start tag's end.
char* PutCellStart(char* out, std::uint16_t column, std::string_view row, std::uint16_t style) {
  out = Put(PutColumnName(Put(out, "<c r=\""), column), row);
  return style == 0 ? Put(out, "\" ") : Put(PutNumber(Put(out, "\" s=\""), style), "\" ");
}

// Makes the XML of the rows the writer handed on: the function a worker runs.
std::size_t MakeRows(std::span<const std::uint8_t> rows, std::vector<std::uint8_t>& data) {
  RowsXml xml(data);
  char number[NumberRoom];
  std::string_view row;
  for (const std::uint8_t* at = rows.data(); at < rows.data() + rows.size();) {
    switch (static_cast<Mark>(*at++)) {
      case Mark::Row: {
        row = std::string_view(number, PutNumber(number, Decode<std::uint32_t>(at)));
        xml.Wrote(Put(Put(Put(xml.Room(RowStartRoom), "<row r=\""), row), "\">"));
        break;
      }
      case Mark::Number: {
        const auto column = Decode<std::uint16_t>(at);
        const auto style = Decode<std::uint16_t>(at);
        char* out = PutCellStart(xml.Room(CellStartRoom + NumberCellRoom), column, row, style);
        out[-1] = '>';  // a number cell has no type: its attributes end
        xml.Wrote(Put(PutDouble(Put(out, "<v>"), Decode<double>(at)), "</v></c>"));
        break;
      }
      case Mark::Text: {
        const auto column = Decode<std::uint16_t>(at);
        const auto style = Decode<std::uint16_t>(at);
        const auto length = Decode<std::uint32_t>(at);
        const std::string_view text(reinterpret_cast<const char*>(at), length);
        at += length;
        char* out = PutCellStart(xml.Room(CellStartRoom + TextRoom(length)), column, row, style);
        xml.Wrote(PutInlineText(out, text));  // checked for XML when it was given
        break;
      }
      case Mark::RowEnd:
        xml.Wrote(Put(xml.Room(sizeof "</row>"), "</row>"));
        break;
    }
  }
  return xml.Made();
}

}  // namespace

void RowCells::Clear(std::uint32_t first) {
  cells_.clear();
  rowEnds_.clear();
  row_ = first;
  column_ = 0;
  inRow_ = false;
  refused_ = nullptr;
}

bool RowCells::StartCell(std::uint16_t column) {
  if (row_ >= MaxSheetRows || column < column_ || column >= MaxSheetColumns) {
    refused_ = row_ >= MaxSheetRows ? "a sheet holds at most 1048576 rows"
                                    : "a row's cells go left to right, each once";
    return false;
  }
  if (!inRow_) {
    Encode(cells_, Mark::Row, row_ + 1);
    inRow_ = true;
  }
  column_ = column + 1u;
  return true;
}

void RowCells::Number(std::uint16_t column, double value, std::uint16_t style) {
  if (!std::isfinite(value)) {
    refused_ = "a number cell holds a value that is not a finite number";
  } else if (StartCell(column)) {
    Encode(cells_, Mark::Number, column, style, value);
  }
}

void RowCells::Text(std::uint16_t column, std::string_view text) {
  if (!XmlText(text)) {
    refused_ = "a text cell holds a character XML cannot (a control character or broken UTF-8)";
  } else if (!text.empty() && StartCell(column)) {
    Encode(cells_, Mark::Text, column, std::uint16_t{0}, static_cast<std::uint32_t>(text.size()));
    cells_.insert(cells_.end(), text.begin(), text.end());
  }
}

void RowCells::EndRow() {
  if (inRow_) {
    Encode(cells_, Mark::RowEnd);
  }
  rowEnds_.push_back(cells_.size());
  inRow_ = false;
  column_ = 0;
  ++row_;
}

SheetWriter::SheetWriter(ByteSink& sink, Compression compression)
    : zip_(sink, compression), rowsBytes_(std::max<std::size_t>(compression.chunkSize / 4, 1)) {}

void SheetWriter::AddSheet(const std::string& name, std::span<const Column> columns) {
  EndSheet();
  if (const std::string refused = RefusedName(name, sheets_); !refused.empty()) {
    zip_.Fail(refused);
  }
  if (columns.size() > MaxSheetColumns) {
    zip_.Fail("a sheet has at most " + std::to_string(MaxSheetColumns) + " columns");
  }
  for (const Column& column : columns) {
    if (!XmlText(column.name)) {
      zip_.Fail("a column's name holds a character XML cannot");
    }
  }
  if (zip_.Failed()) {
    return;
  }
  zip_.StartEntry(SheetEntry(sheets_.size()));
  sheets_.push_back(name);
  inSheet_ = true;
  zip_.Append(SheetStart(columns));
  row_ = 0;
  column_ = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    PutText(static_cast<std::uint16_t>(i), BoldStyle, columns[i].name);
  }
  EndRow();
}

// Notes the cell's place, and the row's start before its first cell. False when the cell
// cannot be written.
bool SheetWriter::StartCell(std::uint16_t column) {
  if (zip_.Failed()) {
    return false;
  }
  if (!inSheet_ || row_ >= MaxSheetRows || column < column_ || column >= MaxSheetColumns) {
    zip_.Fail(!inSheet_ ? "a cell before the first sheet"
              : row_ >= MaxSheetRows
                  ? "a sheet holds at most " + std::to_string(MaxSheetRows) + " rows"
                  : "a row's cells go left to right, each once");
    return false;
  }
  if (!inRow_) {
    Encode(rows_, Mark::Row, row_ + 1);
    inRow_ = true;
  }
  column_ = column + 1u;
  return true;
}

std::size_t SheetWriter::StyleFor(std::string_view format) {
  if (format.empty()) {
    return 0;
  }
  // A column's cells mostly repeat the format of the cell above.
  if (lastFormat_ < formats_.size() && formats_[lastFormat_] == format) {
    return FirstFormatStyle + lastFormat_;
  }
  for (std::size_t i = 0; i < formats_.size(); ++i) {
    if (formats_[i] == format) {
      lastFormat_ = i;
      return FirstFormatStyle + i;
    }
  }
  lastFormat_ = formats_.size();
  formats_.emplace_back(format);
  if (!XmlText(format)) {
    zip_.Fail("a number format holds a character XML cannot");
  }
  return FirstFormatStyle + formats_.size() - 1;
}

void SheetWriter::Number(std::uint16_t column, double value, std::string_view format) {
  if (!std::isfinite(value)) {
    zip_.Fail("a number cell holds a value that is not a finite number");
    return;
  }
  const std::size_t style = StyleFor(format);
  if (StartCell(column)) {
    Encode(rows_, Mark::Number, column, static_cast<std::uint16_t>(style), value);
  }
}

void SheetWriter::Text(std::uint16_t column, std::string_view text) {
  if (!XmlText(text)) {
    zip_.Fail(
        "a text cell holds a character XML cannot (a control character or broken "
        "UTF-8)");
    return;
  }
  PutText(column, 0, text);
}

void SheetWriter::PutText(std::uint16_t column, std::size_t style, std::string_view text) {
  if (!text.empty() && StartCell(column)) {
    Encode(rows_, Mark::Text, column, static_cast<std::uint16_t>(style),
           static_cast<std::uint32_t>(text.size()));
    rows_.insert(rows_.end(), text.begin(), text.end());
  }
}

void SheetWriter::EndRow() {
  if (inRow_ && !zip_.Failed()) {
    Encode(rows_, Mark::RowEnd);
    if (rows_.size() >= rowsBytes_) {
      HandOnRows();
    }
  }
  inRow_ = false;
  column_ = 0;
  ++row_;
}

std::uint16_t SheetWriter::NumberStyle(std::string_view format) {
  return static_cast<std::uint16_t>(StyleFor(format));
}

// The rows are handed on as the writer's own would be: after the row that brings the
// cells held to rowsBytes_.
void SheetWriter::AddRows(const RowCells& rows, std::size_t first, std::size_t count) {
  if (zip_.Failed()) {
    return;
  }
  if (rows.refused_ != nullptr || !inSheet_ || inRow_ || count > MaxSheetRows - row_) {
    zip_.Fail(rows.refused_ != nullptr ? rows.refused_
              : !inSheet_              ? "a cell before the first sheet"
              : inRow_                 ? "rows added within a row"
                       : "a sheet holds at most " + std::to_string(MaxSheetRows) + " rows");
    return;
  }
  const auto end = [&](std::size_t row) { return row == 0 ? 0 : rows.rowEnds_[row - 1]; };
  std::size_t from = first;
  for (std::size_t row = first; row < first + count; ++row) {
    // The cells held once this row is added, and those before the run that ends with it.
    if (rows_.size() + end(row + 1) - end(from) >= rowsBytes_) {
      rows_.insert(rows_.end(), rows.cells_.begin() + static_cast<std::ptrdiff_t>(end(from)),
                   rows.cells_.begin() + static_cast<std::ptrdiff_t>(end(row + 1)));
      HandOnRows();
      from = row + 1;
    }
  }
  rows_.insert(rows_.end(), rows.cells_.begin() + static_cast<std::ptrdiff_t>(end(from)),
               rows.cells_.begin() + static_cast<std::ptrdiff_t>(end(first + count)));
  row_ += static_cast<std::uint32_t>(count);
}

// The rows so far go to a worker, which makes their XML and compresses it.
void SheetWriter::HandOnRows() {
  if (!rows_.empty()) {
    zip_.AppendExpanded(rows_, &MakeRows);
  }
  rows_.clear();
}

void SheetWriter::EndSheet() {
  if (!inSheet_) {
    return;
  }
  inSheet_ = false;
  HandOnRows();
  zip_.Append("</sheetData></worksheet>");
  zip_.EndEntry();
}

std::optional<std::string> SheetWriter::Close() {
  if (inRow_) {
    EndRow();
  }
  EndSheet();
  if (sheets_.empty()) {
    zip_.Fail("a workbook holds at least one sheet");
  }
  WriteEntriesAroundSheets();
  return zip_.Finish();
}

// The entries around the sheets: what each entry holds, how they relate, the sheets'
// names, and the styles the cells name.
void SheetWriter::WriteEntriesAroundSheets() {
  const auto entry = [&](std::string_view name, const std::string& text) {
    zip_.StartEntry(name);
    zip_.Append(text);
    zip_.EndEntry();
  };
  std::string text(Declaration);
  text += "<workbook xmlns=\"" + std::string(MainNamespace) + "\" xmlns:r=\"" +
          std::string(RelationshipTypes) +
          "\"><bookViews><workbookView activeTab=\"0\"/></bookViews><sheets>";
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    text += "<sheet name=\"";
    AppendEscaped(text, sheets_[i]);
    text +=
        "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"rId" + std::to_string(i + 1) + "\"/>";
  }
  text += "</sheets></workbook>";
  entry("xl/workbook.xml", text);

  text.assign(Declaration);
  text += "<Relationships xmlns=\"" + std::string(PackageRelationships) + "\">";
  for (std::size_t i = 0; i <= sheets_.size(); ++i) {
    const bool styles = i == sheets_.size();
    text += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" +
            std::string(RelationshipTypes) + (styles ? "/styles" : "/worksheet") + "\" Target=\"" +
            (styles ? std::string("styles.xml") : SheetEntry(i).substr(std::size("xl/") - 1)) +
            "\"/>";
  }
  text += "</Relationships>";
  entry("xl/_rels/workbook.xml.rels", text);

  text.assign(Declaration);
  text += "<styleSheet xmlns=\"" + std::string(MainNamespace) + "\">";
  if (!formats_.empty()) {
    text += "<numFmts count=\"" + std::to_string(formats_.size()) + "\">";
    for (std::size_t i = 0; i < formats_.size(); ++i) {
      text += "<numFmt numFmtId=\"" + std::to_string(FirstFormatId + i) + "\" formatCode=\"";
      AppendEscaped(text, formats_[i]);
      text += "\"/>";
    }
    text += "</numFmts>";
  }
  text +=
      "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
      "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
      "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
      "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
      "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
      "</cellStyleXfs><cellXfs count=\"" +
      std::to_string(FirstFormatStyle + formats_.size()) +
      "\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
      "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
      "applyFont=\"1\"/>";
  for (std::size_t i = 0; i < formats_.size(); ++i) {
    text += "<xf numFmtId=\"" + std::to_string(FirstFormatId + i) +
            "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>";
  }
  text +=
      "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
      "</cellStyles></styleSheet>";
  entry("xl/styles.xml", text);

  text.assign(Declaration);
  text +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/"
      "vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
      std::string(ContentTypes) + ".sheet.main+xml\"/>";
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    text += "<Override PartName=\"/" + SheetEntry(i) + "\" ContentType=\"" +
            std::string(ContentTypes) + ".worksheet+xml\"/>";
  }
  text += "<Override PartName=\"/xl/styles.xml\" ContentType=\"" + std::string(ContentTypes) +
          ".styles+xml\"/></Types>";
  entry("[Content_Types].xml", text);

  text.assign(Declaration);
  text += "<Relationships xmlns=\"" + std::string(PackageRelationships) +
          "\"><Relationship Id=\"rId1\" Type=\"" + std::string(RelationshipTypes) +
          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
  entry("_rels/.rels", text);
}

}  // namespace workbook
