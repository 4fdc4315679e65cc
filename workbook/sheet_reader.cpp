#include "workbook/sheet_reader.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "runtime/ordered_work.h"
#include "workbook/zip_reader.h"

namespace workbook {
namespace {

// ---------------------------------------------------------------------------------------
// XML through expat, with what no spreadsheet writes refused.

// The local part of a name, without its prefix ("table:table-cell"): each format uses
// its own names, whatever prefix a writer gives their namespaces.
std::string_view Local(const XML_Char* name) {
  const XML_Char* local = name;
  const XML_Char* c = name;
  for (; *c != 0; ++c) {
    if (*c == ':') {
      local = c + 1;
    }
  }
  return {local, static_cast<std::size_t>(c - local)};
}

// Whether a name is the given one, compared at a length known when compiled.
template <std::size_t N>
bool Is(std::string_view name, const char (&wanted)[N]) {
  return name.size() == N - 1 && std::memcmp(name.data(), wanted, N - 1) == 0;
}

const XML_Char* Attribute(const XML_Char** attributes, std::string_view local) {
  for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
    if (Local(a[0]) == local) {
      return a[1];
    }
  }
  return nullptr;
}

// A handler of the elements of one XML entry.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void Start(std::string_view name, const XML_Char** attributes) = 0;
  virtual void End(std::string_view name) = 0;
  virtual void Text(std::string_view text) = 0;
  // What stops the parse, once a handler has found it.
  std::optional<Problem> stop;
};

struct ParserCloser {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

class Xml {
 public:
  Xml(XmlHandler& handler, std::string entry)
      : handler_(handler), entry_(std::move(entry)), parser_(XML_ParserCreate(nullptr)) {
    XML_Parser parser = parser_.get();
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &Xml::OnStart, &Xml::OnEnd);
    XML_SetCharacterDataHandler(parser, &Xml::OnText);
    XML_SetEndDoctypeDeclHandler(parser, &Xml::OnDoctype);
    XML_SetEntityDeclHandler(parser, &Xml::OnEntity);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  }

  std::optional<Problem> Feed(std::span<const char> bytes, bool last) {
    if (XML_Parse(parser_.get(), bytes.data(), static_cast<int>(bytes.size()), last ? 1 : 0) ==
        XML_STATUS_ERROR) {
      if (handler_.stop) {
        return handler_.stop;
      }
      return Found("its entry " + entry_ + " is not well-formed XML at line " +
                   std::to_string(XML_GetCurrentLineNumber(parser_.get())) + ": " +
                   XML_ErrorString(XML_GetErrorCode(parser_.get())));
    }
    fed_ += bytes.size();
    // Expat holds a token until it ends: a tag or value that runs on is refused early.
    if (fed_ - lastEvent_ > MaxTokenBytes) {
      return Found("its entry " + entry_ + " runs on for more than " + Sized(MaxTokenBytes) +
                   " without the end of a tag or value");
    }
    return std::nullopt;
  }

  // Whether what was fed so far leaves the parser inside the document's element.
  [[nodiscard]] bool InElement() const { return depth_ > 0; }

 private:
  static Xml& Of(void* data) { return *static_cast<Xml*>(data); }
  void Event() { lastEvent_ = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser_.get())); }
  void Stop(std::string what) {
    if (!handler_.stop) {
      handler_.stop = Found("its entry " + entry_ + " " + std::move(what));
    }
    XML_StopParser(parser_.get(), XML_FALSE);
  }
  static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    Xml& xml = Of(data);
    xml.Event();
    if (++xml.depth_ > MaxDepth) {
      xml.Stop("nests its elements more than " + std::to_string(MaxDepth) +
               " deep, which no spreadsheet writes");
      return;
    }
    xml.handler_.Start(Local(name), attributes);
    if (xml.handler_.stop) {
      XML_StopParser(xml.parser_.get(), XML_FALSE);
    }
  }
  static void XMLCALL OnEnd(void* data, const XML_Char* name) {
    Xml& xml = Of(data);
    xml.Event();
    --xml.depth_;
    xml.handler_.End(Local(name));
    if (xml.handler_.stop) {
      XML_StopParser(xml.parser_.get(), XML_FALSE);
    }
  }
  static void XMLCALL OnText(void* data, const XML_Char* text, int length) {
    Xml& xml = Of(data);
    xml.Event();
    xml.handler_.Text(std::string_view(text, static_cast<std::size_t>(length)));
  }
  // At the end of the declaration, so that an entity in it is named first.
  static void XMLCALL OnDoctype(void* data) {
    Of(data).Stop("has a document type declaration (DTD), which no spreadsheet writes");
  }
  static void XMLCALL OnEntity(void* data, const XML_Char* name, int, const XML_Char*, int,
                               const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    Of(data).Stop("declares the entity '" + std::string(name) +
                  "' (an entity bomb?), which no spreadsheet writes");
  }

  XmlHandler& handler_;
  std::string entry_;
  std::unique_ptr<XML_ParserStruct, ParserCloser> parser_;
  std::uint64_t fed_ = 0;
  std::uint64_t lastEvent_ = 0;
  std::uint64_t depth_ = 0;
};

std::optional<Problem> Parse(Zip& zip, std::string_view entry, XmlHandler& handler) {
  Xml xml(handler, std::string(entry));
  if (auto problem =
          zip.Stream(entry, [&](std::span<const char> bytes) { return xml.Feed(bytes, false); })) {
    return problem;
  }
  return xml.Feed({}, true);
}

// ---------------------------------------------------------------------------------------
// Cells as both formats give them.

// The row as it is read: its cells from column A, up to MaxColumns, and their texts in
// one buffer that holds the longest texts of a whole row, so that a row's reading
// allocates nothing. Each cell's text is read into it as the cell's value arrives: begun,
// appended to (up to MaxCellBytes, past that only marked too long), then kept as the
// cell's or dropped.
class RowCells {
 public:
  RowCells() : text_(std::make_unique_for_overwrite<char[]>(TextBytes)) {}

  Cell* At(std::size_t column) {
    if (column >= MaxColumns) {
      return nullptr;
    }
    if (column >= used_) {
      for (std::size_t i = used_; i <= column; ++i) {
        cells_[i] = Cell{};
      }
      used_ = column + 1;
    }
    return &cells_[column];
  }
  void Clear() {
    used_ = 0;
    textUsed_ = 0;
    textStart_ = 0;
  }
  [[nodiscard]] bool Empty() const {
    return std::all_of(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(used_),
                       [](const Cell& cell) { return cell.kind == CellKind::Empty; });
  }
  [[nodiscard]] std::span<const Cell> Cells() const { return {cells_.data(), used_}; }

  void BeginText() {
    textStart_ = textUsed_;
    textTooLong_ = false;
  }
  void AppendText(std::string_view text) {
    if (textTooLong_) {
      return;
    }
    // The second bound holds whenever the first does (each kept text belongs to one of
    // MaxColumns cells); it is checked so that no file can write past the buffer.
    if (textUsed_ - textStart_ + text.size() > MaxCellBytes ||
        textUsed_ + text.size() > TextBytes) {
      textTooLong_ = true;
      textUsed_ = textStart_;
      return;
    }
    std::memcpy(text_.get() + textUsed_, text.data(), text.size());
    textUsed_ += text.size();
  }
  void AppendSpaces(std::uint64_t count) {
    static constexpr std::string_view Spaces = "                                ";
    for (; count > Spaces.size() && !textTooLong_; count -= Spaces.size()) {
      AppendText(Spaces);
    }
    AppendText(Spaces.substr(0, static_cast<std::size_t>(count)));
  }
  [[nodiscard]] std::string_view Text() const {
    return {text_.get() + textStart_, textUsed_ - textStart_};
  }
  [[nodiscard]] bool TextTooLong() const { return textTooLong_; }
  // The text begun last is not kept: the cell is dropped, or holds a text kept elsewhere.
  void DropText() { textUsed_ = textStart_; }

 private:
  static constexpr std::size_t TextBytes = MaxColumns * MaxCellBytes;

  std::array<Cell, MaxColumns> cells_;
  std::size_t used_ = 0;
  std::unique_ptr<char[]> text_;
  std::size_t textUsed_ = 0;
  std::size_t textStart_ = 0;
  bool textTooLong_ = false;
};

// ---------------------------------------------------------------------------------------
// .xlsx: the workbook's sheets, their shared strings and the styles that make a date.

// "B22": column 1 and row 22; false when the reference is not one.
bool ReadReference(const XML_Char* text, std::size_t& column, std::uint64_t& row) {
  const XML_Char* c = text;
  std::uint64_t letters = 0;
  for (; *c >= 'A' && *c <= 'Z' && letters < (1u << 24); ++c) {
    letters = letters * 26 + static_cast<std::uint64_t>(*c - 'A' + 1);
  }
  std::uint64_t number = 0;
  const XML_Char* digits = c;
  for (; *c >= '0' && *c <= '9' && number < (1ull << 40); ++c) {
    number = number * 10 + static_cast<std::uint64_t>(*c - '0');
  }
  if (letters == 0 || c == digits || *c != 0) {
    return false;
  }
  column = static_cast<std::size_t>(letters - 1);
  row = number;
  return true;
}

bool ReadCount(std::string_view text, std::uint64_t& value) {
  if (text.empty()) {
    return false;
  }
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || value > (1ull << 40)) {
      return false;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

bool ReadCount(const XML_Char* text, std::uint64_t& value) {
  return text != nullptr && ReadCount(std::string_view(text), value);
}

// The sheets in order: names from xl/workbook.xml, entries from its relationships.
struct SheetEntry {
  std::string name;
  std::string entry;
};

class WorkbookSheets : public XmlHandler {
 public:
  std::vector<std::pair<std::string, std::string>> named;  // name, relationship id
  void Start(std::string_view name, const XML_Char** attributes) override {
    if (name != "sheet") {
      return;
    }
    const XML_Char* sheet = Attribute(attributes, "name");
    const XML_Char* id = Attribute(attributes, "id");
    if (sheet != nullptr && id != nullptr && named.size() < MaxEntries) {
      named.emplace_back(sheet, id);
    }
  }
  void End(std::string_view) override {}
  void Text(std::string_view) override {}
};

class Relationships : public XmlHandler {
 public:
  std::map<std::string, std::string> targets;
  void Start(std::string_view name, const XML_Char** attributes) override {
    const XML_Char* id = Attribute(attributes, "Id");
    const XML_Char* target = Attribute(attributes, "Target");
    if (name == "Relationship" && id != nullptr && target != nullptr &&
        targets.size() < MaxEntries) {
      targets[id] = target;
    }
  }
  void End(std::string_view) override {}
  void Text(std::string_view) override {}
};

// Whether a number format shows a date or a time: one of the built-in date formats, or
// one whose code has a date's letters outside quotes and brackets.
bool IsDateFormat(std::uint64_t id, std::string_view code) {
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
      (id >= 50 && id <= 58)) {
    return true;
  }
  bool quoted = false;
  bool bracket = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character stands for itself
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '[') {
      bracket = true;
    } else if (!quoted && c == ']') {
      bracket = false;
    } else if (!quoted && !bracket && std::strchr("dDmMyYhHsS", c) != nullptr && c != 0) {
      return true;
    }
  }
  return false;
}

class Styles : public XmlHandler {
 public:
  std::vector<bool> dateStyle;  // by the cell's style index
  void Start(std::string_view name, const XML_Char** attributes) override {
    std::uint64_t id = 0;
    if (name == "numFmt") {
      const XML_Char* code = Attribute(attributes, "formatCode");
      if (ReadCount(Attribute(attributes, "numFmtId"), id) && code != nullptr &&
          codes_.size() < MaxEntries) {
        codes_[id] = code;
      }
    } else if (name == "cellXfs") {
      inCellXfs_ = true;
    } else if (name == "xf" && inCellXfs_ && dateStyle.size() < (1u << 16)) {
      if (!ReadCount(Attribute(attributes, "numFmtId"), id)) {
        id = 0;
      }
      const auto code = codes_.find(id);
      dateStyle.push_back(IsDateFormat(id, code == codes_.end() ? "" : code->second));
    }
  }
  void End(std::string_view name) override {
    if (name == "cellXfs") {
      inCellXfs_ = false;
    }
  }
  void Text(std::string_view) override {}

 private:
  std::map<std::uint64_t, std::string> codes_;
  bool inCellXfs_ = false;
};

// The items of a shared-strings table as its parser reads them: each item's text, from its
// t elements outside the readings of East Asian text, handed to Keep at the item's end.
class StringItems : public XmlHandler {
 public:
  // Outside any item: what follows is read as a reading begun there would read it.
  [[nodiscard]] bool Between() const { return items_ == 0 && !inText_ && phonetic_ == 0; }

  void Start(std::string_view name, const XML_Char**) override {
    if (Is(name, "si")) {
      ++items_;
      current_.clear();
      currentTooLong_ = false;
    } else if (Is(name, "t") && phonetic_ == 0) {
      inText_ = true;
    } else if (Is(name, "rPh")) {
      ++phonetic_;  // the reading of East Asian text, not its value
    }
  }
  void End(std::string_view name) override {
    if (Is(name, "t")) {
      inText_ = false;
    } else if (Is(name, "rPh")) {
      --phonetic_;
    } else if (Is(name, "si")) {
      --items_;
      Keep(current_, currentTooLong_);
    }
  }
  void Text(std::string_view text) override {
    if (!inText_ || currentTooLong_) {
      return;
    }
    if (current_.size() + text.size() > MaxCellBytes) {
      currentTooLong_ = true;
      current_.clear();
      return;
    }
    current_ += text;
  }

  // An item's text, or that it is longer than MaxCellBytes (its text then empty).
  virtual void Keep(std::string_view text, bool tooLong) = 0;

 private:
  std::string current_;  // the item being read, its room kept from one to the next
  bool currentTooLong_ = false;
  bool inText_ = false;
  int phonetic_ = 0;
  int items_ = 0;  // open
};

// The shared strings, in blocks of text that never move once written (a string never
// crosses from one block to the next), so that the table takes what it holds and not the
// doubling of one growing block: each string's start and length.
class SharedStrings : public StringItems {
 public:
  // The text of a string, kept by the table for as long as it lives.
  [[nodiscard]] bool Get(std::uint64_t index, Cell& cell) const {
    if (index >= starts_.size()) {
      return false;
    }
    const std::uint32_t start = starts_[index];
    const std::uint16_t length = lengths_[index];
    if (length == TooLong) {
      cell.tooLong = true;
      cell.text = {};
      return true;
    }
    cell.tooLong = false;
    cell.text = std::string_view(blocks_[start / BlockBytes].get() + start % BlockBytes, length);
    return true;
  }

  void Keep(std::string_view text, bool tooLong) override {
    const std::size_t size = text.size();
    if (used_ + size > BlockBytes || blocks_.empty()) {
      if ((blocks_.size() + 1) * BlockBytes > MaxSharedStringBytes) {
        stop = Found("its shared-strings table holds more than " + Sized(MaxSharedStringBytes) +
                     ", more than an export of any size holds");
        return;
      }
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(BlockBytes));
      used_ = 0;
    }
    std::memcpy(blocks_.back().get() + used_, text.data(), size);
    starts_.push_back(static_cast<std::uint32_t>((blocks_.size() - 1) * BlockBytes + used_));
    lengths_.push_back(tooLong ? TooLong : static_cast<std::uint16_t>(size));
    used_ += size;
  }

 private:
  static constexpr std::size_t BlockBytes = 1 << 20;
  static constexpr std::uint16_t TooLong = UINT16_MAX;
  static_assert(MaxCellBytes < TooLong && MaxCellBytes <= BlockBytes);

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;  // of the last block
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint16_t> lengths_;
};

// The kinds of a cell that its t attribute names.
enum class XlsxType { Number, Shared, Formula, Inline, Boolean, Error, Date };

XlsxType TypeOf(const XML_Char* type) {
  if (type == nullptr) {
    return XlsxType::Number;
  }
  const std::string_view name(type);
  if (Is(name, "s")) {
    return XlsxType::Shared;
  }
  if (Is(name, "str")) {
    return XlsxType::Formula;
  }
  if (Is(name, "inlineStr")) {
    return XlsxType::Inline;
  }
  if (Is(name, "b")) {
    return XlsxType::Boolean;
  }
  if (Is(name, "e")) {
    return XlsxType::Error;
  }
  if (Is(name, "d")) {
    return XlsxType::Date;
  }
  return XlsxType::Number;
}

// The elements of a sheet that its reading looks at.
enum class SheetTag { Other, Row, Cell, Value, Formula, Phonetic };

SheetTag SheetTagOf(std::string_view name) {
  if (name.size() == 1) {
    switch (name[0]) {
      case 'c':
        return SheetTag::Cell;
      case 'v':
      case 't':
        return SheetTag::Value;
      case 'f':
        return SheetTag::Formula;
      default:
        return SheetTag::Other;
    }
  }
  if (Is(name, "row")) {
    return SheetTag::Row;
  }
  return Is(name, "rPh") ? SheetTag::Phonetic : SheetTag::Other;
}

class XlsxSheet : public XmlHandler {
 public:
  XlsxSheet(const SharedStrings& strings, const Styles& styles, const VisitRow& visit,
            std::string_view name, std::size_t index)
      : strings_(strings), styles_(styles), visit_(visit), name_(name), index_(index) {}

  // The number of the last row begun, and whether a row's own number was read (before
  // that, rows are counted from where the reading began).
  [[nodiscard]] std::uint64_t RowNumber() const { return row_; }
  [[nodiscard]] bool Numbered() const { return numbered_; }
  void ContinueFrom(std::uint64_t row) { row_ = row; }
  // Outside any cell: what follows is read as a reading begun there would read it.
  [[nodiscard]] bool Between() const { return cell_ == nullptr && !inValue_ && phonetic_ == 0; }

  void Start(std::string_view name, const XML_Char** attributes) override {
    if (inValue_) {
      // A value is text alone: what a reader would make of elements inside it differs.
      stop = Found("the cell " + CellName(name_, column_ - 1, row_) +
                   " holds an element inside its value, which no spreadsheet writes");
      return;
    }
    switch (SheetTagOf(name)) {
      case SheetTag::Row: {
        std::uint64_t number = 0;
        const bool numbered = ReadCount(Attribute(attributes, "r"), number);
        numbered_ = numbered_ || numbered;
        row_ = numbered ? number : row_ + 1;
        column_ = 0;
        cells_.Clear();
        break;
      }
      case SheetTag::Cell:
        StartCell(attributes);
        break;
      case SheetTag::Value:
        inValue_ = inValue_ || cell_ != nullptr;
        break;
      case SheetTag::Formula:
        formula_ = formula_ || cell_ != nullptr;
        break;
      case SheetTag::Phonetic:
        phonetic_ += cell_ != nullptr ? 1 : 0;
        break;
      case SheetTag::Other:
        break;
    }
  }
  void End(std::string_view name) override {
    switch (SheetTagOf(name)) {
      case SheetTag::Value:
        inValue_ = false;
        break;
      case SheetTag::Phonetic:
        --phonetic_;
        break;
      case SheetTag::Cell:
        EndCell();
        break;
      case SheetTag::Row:
        if (!cells_.Empty()) {
          stop = visit_(Row{name_, index_, row_, cells_.Cells()});
        }
        break;
      default:
        break;
    }
  }
  void Text(std::string_view text) override {
    if (inValue_ && phonetic_ == 0 && cell_ != nullptr) {
      cells_.AppendText(text);
    }
  }

 private:
  void StartCell(const XML_Char** attributes) {
    const XML_Char* reference = nullptr;
    const XML_Char* type = nullptr;
    const XML_Char* style = nullptr;
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
      const std::string_view local = Local(a[0]);
      if (local.size() != 1) {
        continue;
      }
      const XML_Char** kept = local[0] == 'r'   ? &reference
                              : local[0] == 't' ? &type
                              : local[0] == 's' ? &style
                                                : nullptr;
      if (kept != nullptr && *kept == nullptr) {
        *kept = a[1];  // the first of each, as a search would find
      }
    }
    std::size_t column = column_;
    std::uint64_t row = 0;
    if (reference != nullptr && !ReadReference(reference, column, row)) {
      column = column_;
    }
    if (column < column_) {
      // Spreadsheets write a row's cells once each, left to right: a second cell at a
      // place already read would silently stand in for the first.
      cell_ = nullptr;
      stop = Found("the cell " + CellName(name_, column, row_) +
                   " comes twice in its row, or after a cell to its right, which no "
                   "spreadsheet writes");
      return;
    }
    column_ = column + 1;
    cell_ = cells_.At(column);
    type_ = TypeOf(type);
    std::uint64_t index = 0;
    date_ = ReadCount(style, index) && index < styles_.dateStyle.size() && styles_.dateStyle[index];
    formula_ = false;
    cells_.BeginText();
  }

  void EndCell() {
    if (cell_ == nullptr) {
      return;
    }
    Cell& cell = *cell_;
    cell_ = nullptr;
    cell.tooLong = cells_.TextTooLong();
    cell.text = cells_.Text();
    const bool hasValue = !cell.text.empty() || cell.tooLong;
    if (!hasValue && type_ != XlsxType::Inline && type_ != XlsxType::Formula) {
      cell.kind = formula_ ? CellKind::FormulaWithoutResult : CellKind::Empty;
      return;
    }
    switch (type_) {
      case XlsxType::Shared: {
        std::uint64_t index = 0;
        cell.kind = CellKind::Text;
        if (!ReadCount(cell.text, index) || !strings_.Get(index, cell)) {
          stop = Found("a cell of sheet '" + std::string(name_) +
                       "' names a shared string the table does not hold");
        }
        cells_.DropText();  // the string's number: the cell holds the table's text
        break;
      }
      case XlsxType::Formula:
      case XlsxType::Inline:
        cell.kind = !hasValue && formula_ ? CellKind::FormulaWithoutResult : CellKind::Text;
        break;
      case XlsxType::Boolean:
        cell.kind = CellKind::Boolean;
        break;
      case XlsxType::Error:
        cell.kind = CellKind::Error;
        break;
      case XlsxType::Date:
        cell.kind = CellKind::Date;
        break;
      case XlsxType::Number:
        cell.kind = date_ ? CellKind::Date : CellKind::Number;
        break;
    }
  }

  const SharedStrings& strings_;
  const Styles& styles_;
  const VisitRow& visit_;
  std::string_view name_;
  std::size_t index_;
  RowCells cells_;
  std::uint64_t row_ = 0;
  std::size_t column_ = 0;
  Cell* cell_ = nullptr;
  XlsxType type_ = XlsxType::Number;
  bool numbered_ = false;
  bool date_ = false;
  bool formula_ = false;
  bool inValue_ = false;
  int phonetic_ = 0;
};

// ---------------------------------------------------------------------------------------
// A large sheet parsed on several threads. The parse takes most of an import's time and
// one parser reads one stream, so the sheet is cut into runs of rows, each cut before a
// row's start tag, and each run is parsed by a parser of its own on a worker thread into
// the rows it holds, which are then handed on in order. The sheet's first run, up to the
// first cut, and its last, from the last cut on, are one document for the first parser,
// which so checks everything outside the runs between: a run of whole elements (one that
// its own parser reads as the content of an element) changes nothing of what the first
// parser sees. Whatever is not as an export or a spreadsheet writes it, anything that
// ends a run's parse or the first parser, ends the cutting: the sheet is read again by one
// parser, which passes over the rows already handed on, so that every result and message
// is that of the one parser.

// A run is cut at the first row's start after RunBytes; with none within RunSearchBytes
// more, the rest of the sheet is not cut.
constexpr std::size_t RunBytes = 128 * 1024;
constexpr std::size_t RunSearchBytes = 512 * 1024;
// Runs parsed or waiting to be handed on, beyond one being parsed by each worker.
constexpr std::size_t RunsWaiting = 2;

// Whether a document begins as one in UTF-8: without a byte-order mark or a first
// character of UTF-16, and without a declaration that names another encoding. A run's own
// parser reads UTF-8, whatever the document's declaration says.
bool IsUtf8Document(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) {
    head.remove_prefix(3);
  }
  if (head.size() < 2 || head[0] == '\0' || head[1] == '\0' || head.starts_with("\xFE\xFF") ||
      head.starts_with("\xFF\xFE")) {
    return false;
  }
  if (!head.starts_with("<?xml")) {
    return true;
  }
  const std::string_view declaration = head.substr(0, head.find("?>"));
  const std::size_t name = declaration.find("encoding");
  if (name == std::string_view::npos) {
    return true;
  }
  const std::size_t open = declaration.find_first_of("\"'", name);
  const std::size_t close = declaration.find_first_of("\"'", open + 1);
  if (open == std::string_view::npos || close == std::string_view::npos) {
    return false;
  }
  const std::string_view encoding = declaration.substr(open + 1, close - open - 1);
  constexpr std::string_view Utf8 = "utf-8";
  return encoding.size() == Utf8.size() &&
         std::equal(encoding.begin(), encoding.end(), Utf8.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Where a run may be cut: before a row's or a string's start tag ("<row", "<si") in
// content. Besides tags, where the parser refuses
// it, a '<' that starts no element may stand only in comments, processing instructions
// and CDATA sections, which are followed to their ends; after anything else that starts
// with "<!" (a document type declaration) nothing is cut.
class Cuts {
 public:
  enum class Found { More, Cut, Never };

  // Cuts before the start tag of the element named (a prefix-less name).
  explicit Cuts(std::string_view element) : element_(element) {}

  // Scans text from `from`, left where the scan stops; a cut is at or after `least`.
  Found Scan(std::string_view text, std::size_t& from, std::size_t least, std::size_t& at) {
    while (from < text.size()) {
      if (state_ == State::Content) {
        const auto* lt =
            static_cast<const char*>(std::memchr(text.data() + from, '<', text.size() - from));
        if (lt == nullptr) {
          from = text.size();
          return Found::More;
        }
        const std::size_t i = static_cast<std::size_t>(lt - text.data());
        const std::string_view markup = text.substr(i);
        // Most of a sheet is elements: only "<!" and "<?" start what is followed, and only
        // past least is a row's start looked for.
        const std::size_t needs = markup.size() < 2                        ? 2
                                  : markup[1] == '!'                       ? 9  // "<![CDATA["
                                  : i >= least && markup[1] == element_[0] ? element_.size() + 2
                                                                           : 2;
        if (markup.size() < needs) {
          from = i;
          return Found::More;
        }
        if (markup[1] == '!') {
          if (markup.starts_with("<!--")) {
            state_ = State::Comment;
            from = i + 4;
          } else if (markup.starts_with("<![CDATA[")) {
            state_ = State::Data;
            from = i + 9;
          } else {
            return Found::Never;
          }
        } else if (markup[1] == '?') {
          state_ = State::Instruction;
          from = i + 2;
        } else if (needs == element_.size() + 2 && markup.substr(1, element_.size()) == element_ &&
                   IsNameEnd(markup[element_.size() + 1])) {
          from = i;
          at = i;
          return Found::Cut;
        } else {
          from = i + 1;
        }
      } else {
        const std::string_view end = state_ == State::Comment ? "-->"
                                     : state_ == State::Data  ? "]]>"
                                                              : "?>";
        const std::size_t found = text.find(end, from);
        if (found == std::string_view::npos) {
          from = std::max(from, text.size() - std::min(text.size(), end.size() - 1));
          return Found::More;
        }
        from = found + end.size();
        state_ = State::Content;
      }
    }
    return Found::More;
  }

 private:
  enum class State { Content, Comment, Instruction, Data };
  static bool IsNameEnd(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/';
  }
  std::string_view element_;
  State state_ = State::Content;
};

// The rows of a run as its parser read them, in one buffer: for each, its number, whether
// that is counted from the run's start, its cells' count, and each cell's kind, whether
// too long, and text.
class RunRows {
 public:
  void Add(const Row& row, bool counted) {
    Put(row.number);
    Put(static_cast<std::uint8_t>(counted));
    Put(static_cast<std::uint16_t>(row.cells.size()));
    for (const Cell& cell : row.cells) {
      Put(static_cast<std::uint8_t>(cell.kind));
      Put(static_cast<std::uint8_t>(cell.tooLong));
      Put(static_cast<std::uint32_t>(cell.text.size()));
      bytes_.insert(bytes_.end(), cell.text.begin(), cell.text.end());
    }
  }

  // Each row in turn, its number made whole from the number before the run.
  template <typename Visit>
  std::optional<Problem> Each(std::string_view sheet, std::size_t index, std::uint64_t before,
                              const Visit& visit) const {
    std::array<Cell, MaxColumns> cells;
    for (std::size_t at = 0; at < bytes_.size();) {
      const auto number = Get<std::uint64_t>(at);
      const bool counted = Get<std::uint8_t>(at) != 0;
      const std::size_t count = Get<std::uint16_t>(at);
      for (std::size_t i = 0; i < count; ++i) {
        cells[i].kind = static_cast<CellKind>(Get<std::uint8_t>(at));
        cells[i].tooLong = Get<std::uint8_t>(at) != 0;
        const std::size_t length = Get<std::uint32_t>(at);
        cells[i].text = std::string_view(bytes_.data() + at, length);
        at += length;
      }
      if (auto stop = visit(Row{sheet, index, counted ? before + number : number,
                                std::span<const Cell>(cells.data(), count)})) {
        return stop;
      }
    }
    return std::nullopt;
  }

 private:
  template <typename T>
  void Put(T value) {
    const auto* bytes = reinterpret_cast<const char*>(&value);
    bytes_.insert(bytes_.end(), bytes, bytes + sizeof(T));
  }
  template <typename T>
  T Get(std::size_t& at) const {
    T value;
    std::memcpy(&value, bytes_.data() + at, sizeof(T));
    at += sizeof(T);
    return value;
  }

  std::vector<char> bytes_;
};

// One run of a sheet between two cuts: its bytes, then, once parsed, its rows and where it
// left the numbering of rows.
struct SheetRun {
  std::vector<char> bytes;
  RunRows rows;
  bool failed = false;        // its parse found something: the sheet is read again
  std::uint64_t lastRow = 0;  // the number of its last row begun
  bool numbered = false;      // whether that is the row's own, not counted from the start
};

// A run's bytes to its own parser, read as the content of an element, in slices so that
// the parser's copy of what it is given stays small: true when the parser found anything.
bool ParseRun(Xml& xml, const std::vector<char>& bytes) {
  constexpr std::string_view Wrap = "<w></w>";
  constexpr std::size_t Slice = 64 * 1024;
  const std::span<const char> all(bytes.data(), bytes.size());
  bool failed = xml.Feed(std::span<const char>(Wrap.data(), 3), false).has_value();
  for (std::size_t at = 0; at < all.size() && !failed; at += Slice) {
    failed = xml.Feed(all.subspan(at, std::min(Slice, all.size() - at)), false).has_value();
  }
  return failed || xml.Feed(std::span<const char>(Wrap.data() + 3, 4), true).has_value();
}

// A large entry cut into runs before each start tag of one element, each run parsed on a
// worker thread by a parser of its own and handed on in order; the entry's first parser
// reads its start, up to the first cut, and its end. A run of whole elements, read as the
// content of an element, changes nothing of what the first parser sees. Whatever ends a
// run's parse or the first parser ends the cutting: the caller then reads the entry again
// with one parser. Part gives the sheet's or the shared-strings table's own steps (see
// SplitSheet and SplitStrings): its Run, its first parser, what it must be between for a
// cut, and how a run is parsed and handed on.
template <typename Part>
class SplitEntry {
 public:
  using Run = typename Part::Run;

  SplitEntry(Part& part, std::string_view element, std::size_t workers)
      : part_(part),
        cuts_(element),
        startTag_(element.size() + 1),
        work_(workers, [this](Run& run) { Parse(run); }) {}

  // Each piece of the entry, in order.
  std::optional<Problem> Take(std::span<const char> piece) {
    if (mode_ == Mode::Rest) {
      return part_.FirstXml().Feed(piece, false);
    }
    run_.insert(run_.end(), piece.begin(), piece.end());
    for (;;) {
      std::size_t at = 0;
      switch (cuts_.Scan(std::string_view(run_.data(), run_.size()), scanned_, RunBytes, at)) {
        case Cuts::Found::Cut:
          if (auto stop = Cut(at)) {
            return stop;
          }
          if (mode_ == Mode::Rest) {
            return std::nullopt;
          }
          continue;
        case Cuts::Found::Never:
          return Rest();
        case Cuts::Found::More:
          if (run_.size() > RunBytes + RunSearchBytes) {
            return Rest();
          }
          return std::nullopt;
      }
    }
  }

  // After the last piece.
  std::optional<Problem> Finish() {
    if (mode_ != Mode::Rest) {
      if (auto stop = Rest()) {
        return stop;
      }
    }
    return part_.FirstXml().Feed({}, true);
  }

 private:
  enum class Mode { First, Runs, Rest };

  std::optional<Problem> Cut(std::size_t at) {
    if (mode_ == Mode::First) {
      Xml& first = part_.FirstXml();
      if (auto stop = first.Feed(std::span<const char>(run_.data(), at), false)) {
        return stop;
      }
      // The start tag's beginning, which a '<' inside a tag left open would make an error
      // at once; the rest is taken from the last run without it.
      if (auto stop = first.Feed(std::span<const char>(run_.data() + at, startTag_), false)) {
        return stop;
      }
      skip_ = startTag_;
      part_.AtFirstCut();
      // Runs are read as the content of an element, in UTF-8.
      const bool cuttable =
          part_.Between() && first.InElement() && IsUtf8Document(std::string_view(run_.data(), at));
      run_.erase(run_.begin(), run_.begin() + static_cast<std::ptrdiff_t>(at));
      scanned_ = 0;
      if (!cuttable) {
        return Rest();
      }
      mode_ = Mode::Runs;
      return std::nullopt;
    }
    // The run keeps its bytes where they are; only what follows the cut, at most a piece,
    // is copied to begin the next.
    auto run = std::make_unique<Run>();
    std::vector<char> next;
    next.reserve(RunBytes + PieceBytes);  // enough unless no start tag comes soon after RunBytes
    next.assign(run_.begin() + static_cast<std::ptrdiff_t>(at), run_.end());
    run_.resize(at);
    run->bytes = std::move(run_);
    run_ = std::move(next);
    scanned_ = 0;
    return Dispatch(std::move(run));
  }

  // The rest of the entry to the first parser, after every run is handed on.
  std::optional<Problem> Rest() {
    if (mode_ == Mode::Runs) {
      while (!runs_.empty()) {
        if (auto stop = HandOnOldest()) {
          return stop;
        }
      }
      part_.AfterRuns();
    }
    mode_ = Mode::Rest;
    std::vector<char> rest;
    rest.swap(run_);
    const std::size_t skip = std::min(skip_, rest.size());
    return part_.FirstXml().Feed(std::span<const char>(rest.data() + skip, rest.size() - skip),
                                 false);
  }

  std::optional<Problem> Dispatch(std::unique_ptr<Run> run) {
    // The workers start with the first run; those the system gave are all there will be.
    const std::size_t workers = work_.Start();
    if (workers == 0) {
      return Found("no thread for parsing");  // read again by one parser
    }
    while (runs_.size() >= workers + RunsWaiting) {
      if (auto stop = HandOnOldest()) {
        return stop;
      }
    }
    Run& handed = *run;
    runs_.push_back(std::move(run));
    work_.Hand(handed);
    return std::nullopt;
  }

  std::optional<Problem> HandOnOldest() {
    const Run* run = work_.Oldest();
    auto stop = run->failed ? Found("a run that its own parser could not read")  // read again
                            : part_.HandOn(*run);
    work_.TakeOldest();
    runs_.pop_front();
    return stop;
  }

  // On a worker.
  void Parse(Run& run) {
    try {
      run.failed = part_.Parse(run);
    } catch (...) {
      run.failed = true;  // out of memory: read again by one parser
    }
    std::vector<char>().swap(run.bytes);
  }

  Part& part_;
  Cuts cuts_;
  std::size_t startTag_;  // "<" and the element's name
  Mode mode_ = Mode::First;
  std::vector<char> run_;  // since the last cut
  std::size_t scanned_ = 0;
  std::size_t skip_ = 0;                   // of the last run, given to the first parser already
  std::deque<std::unique_ptr<Run>> runs_;  // not yet handed on, oldest first
  runtime::OrderedWork<Run> work_;         // last: its workers end before the runs go
};

// A large sheet's rows, its runs cut before each row (see SplitEntry), their rows visited
// in order, numbered on from the run before where a row has no number of its own.
class SplitSheet {
 public:
  using Run = SheetRun;

  SplitSheet(const SharedStrings& strings, const Styles& styles, const VisitRow& visit,
             std::string_view name, std::size_t index, const std::string& entry,
             std::size_t workers)
      : strings_(strings),
        styles_(styles),
        visit_(visit),
        name_(name),
        index_(index),
        entry_(entry),
        countedVisit_([this](const Row& row) { return Visit(row); }),
        first_(strings, styles, countedVisit_, name, index),
        firstXml_(first_, entry),
        split_(*this, "row", workers) {}

  std::optional<Problem> Take(std::span<const char> piece) { return split_.Take(piece); }
  std::optional<Problem> Finish() { return split_.Finish(); }

  // Whether what stopped the reading was found by this reading, not by a row's visit: the
  // sheet is then read again by one parser, past the rows visited.
  [[nodiscard]] bool ReadAgain() const { return !visitStopped_; }
  [[nodiscard]] std::uint64_t Visited() const { return visited_; }

 private:
  friend class SplitEntry<SplitSheet>;

  Xml& FirstXml() { return firstXml_; }
  [[nodiscard]] bool Between() const { return first_.Between(); }
  void AtFirstCut() { lastRow_ = first_.RowNumber(); }
  void AfterRuns() { first_.ContinueFrom(lastRow_); }

  std::optional<Problem> HandOn(const Run& run) {
    const std::uint64_t before = lastRow_;
    lastRow_ = run.numbered ? run.lastRow : before + run.lastRow;
    return run.rows.Each(name_, index_, before, [&](const Row& row) { return Visit(row); });
  }

  // On a worker: the run's rows, as its own parser reads them.
  bool Parse(Run& run) const {
    const XlsxSheet* sheet = nullptr;
    const VisitRow keep = [&](const Row& row) -> std::optional<Problem> {
      run.rows.Add(row, !sheet->Numbered());
      return std::nullopt;
    };
    XlsxSheet reader(strings_, styles_, keep, name_, index_);
    sheet = &reader;
    Xml xml(reader, entry_);
    const bool failed = ParseRun(xml, run.bytes);
    run.lastRow = reader.RowNumber();
    run.numbered = reader.Numbered();
    return failed;
  }

  std::optional<Problem> Visit(const Row& row) {
    ++visited_;
    auto stop = visit_(row);
    visitStopped_ = visitStopped_ || stop.has_value();
    return stop;
  }

  const SharedStrings& strings_;
  const Styles& styles_;
  const VisitRow& visit_;
  std::string_view name_;
  std::size_t index_;
  const std::string& entry_;
  VisitRow countedVisit_;
  XlsxSheet first_;
  Xml firstXml_;
  std::uint64_t lastRow_ = 0;
  std::uint64_t visited_ = 0;
  bool visitStopped_ = false;
  SplitEntry<SplitSheet> split_;  // last: its workers end before what they read goes
};

// The strings of one run of a shared-strings table, as its parser read them, for the table.
class RunStrings : public StringItems {
 public:
  void Keep(std::string_view text, bool tooLong) override {
    lengths_.push_back(tooLong ? TooLong : static_cast<std::uint32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
  }
  // Each in turn to the table; what the table finds stops it.
  std::optional<Problem> To(SharedStrings& table) const {
    std::size_t at = 0;
    for (const std::uint32_t length : lengths_) {
      const bool tooLong = length == TooLong;
      table.Keep(std::string_view(bytes_.data() + at, tooLong ? 0 : length), tooLong);
      if (table.stop) {
        return table.stop;
      }
      at += tooLong ? 0 : length;
    }
    return std::nullopt;
  }

 private:
  static constexpr std::uint32_t TooLong = UINT32_MAX;
  std::vector<char> bytes_;
  std::vector<std::uint32_t> lengths_;
};

// A large shared-strings table, its runs cut before each item (see SplitEntry), their
// strings added to the table in order.
class SplitStrings {
 public:
  struct Run {
    std::vector<char> bytes;
    RunStrings strings;
    bool failed = false;
  };

  SplitStrings(SharedStrings& table, const std::string& entry, std::size_t workers)
      : table_(table), entry_(entry), firstXml_(table, entry), split_(*this, "si", workers) {}

  std::optional<Problem> Take(std::span<const char> piece) { return split_.Take(piece); }
  std::optional<Problem> Finish() { return split_.Finish(); }

 private:
  friend class SplitEntry<SplitStrings>;

  Xml& FirstXml() { return firstXml_; }
  [[nodiscard]] bool Between() const { return table_.Between(); }
  void AtFirstCut() {}
  void AfterRuns() {}
  std::optional<Problem> HandOn(const Run& run) { return run.strings.To(table_); }
  // On a worker: the run's strings, as its own parser reads them.
  bool Parse(Run& run) const {
    Xml xml(run.strings, entry_);
    return ParseRun(xml, run.bytes);
  }

  SharedStrings& table_;
  const std::string& entry_;
  Xml firstXml_;
  SplitEntry<SplitStrings> split_;  // last: its workers end before what they read goes
};

// The shared-strings table: given workers, in runs parsed on several
// threads; read again by one parser, into a new table, whenever that reading finds
// anything.
std::optional<Problem> ReadStrings(Zip& zip, std::optional<SharedStrings>& strings) {
  const std::string entry = "xl/sharedStrings.xml";
  strings.emplace();
  if (const std::size_t workers = zip.Workers(); workers > 0) {
    std::optional<Problem> problem;
    {
      SplitStrings split(*strings, entry, workers);
      problem = zip.Stream(entry, [&](std::span<const char> piece) { return split.Take(piece); });
      if (!problem) {
        problem = split.Finish();
      }
    }
    if (!problem) {
      return std::nullopt;
    }
    strings.emplace();
  }
  return Parse(zip, entry, *strings);
}

// A sheet's rows: given workers, in runs parsed on several threads; read
// again by one parser whenever that reading finds anything amiss.
std::optional<Problem> ReadSheet(Zip& zip, const SharedStrings& strings, const Styles& styles,
                                 const VisitRow& visit, const SheetEntry& sheet,
                                 std::size_t index) {
  std::uint64_t visited = 0;
  if (const std::size_t workers = zip.Workers(); workers > 0) {
    SplitSheet split(strings, styles, visit, sheet.name, index, sheet.entry, workers);
    auto problem =
        zip.Stream(sheet.entry, [&](std::span<const char> piece) { return split.Take(piece); });
    if (!problem) {
      problem = split.Finish();
    }
    if (!problem || !split.ReadAgain()) {
      return problem;
    }
    visited = split.Visited();
  }
  const VisitRow after =
      [&, passed = std::uint64_t{0}](const Row& row) mutable -> std::optional<Problem> {
    if (passed < visited) {
      ++passed;
      return std::nullopt;
    }
    return visit(row);
  };
  XlsxSheet reader(strings, styles, after, sheet.name, index);
  return Parse(zip, sheet.entry, reader);
}

// "worksheets/sheet1.xml" relative to xl/, or "/xl/worksheets/sheet1.xml".
std::string EntryOf(std::string_view target) {
  if (!target.empty() && target[0] == '/') {
    return std::string(target.substr(1));
  }
  return "xl/" + std::string(target);
}

std::optional<Problem> ReadXlsx(Zip& zip, const WantSheet& want, const VisitRow& visit) {
  WorkbookSheets sheets;
  if (auto problem = Parse(zip, "xl/workbook.xml", sheets)) {
    return problem;
  }
  Relationships relationships;
  if (zip.Find("xl/_rels/workbook.xml.rels") != nullptr) {
    if (auto problem = Parse(zip, "xl/_rels/workbook.xml.rels", relationships)) {
      return problem;
    }
  }
  std::vector<SheetEntry> entries;
  std::vector<bool> wanted;
  std::uint64_t sheetBytes = 0;
  for (const auto& [name, id] : sheets.named) {
    const auto target = relationships.targets.find(id);
    if (target == relationships.targets.end()) {
      return Found("it names a sheet '" + name + "' that it does not hold");
    }
    entries.push_back({name, EntryOf(target->second)});
    wanted.push_back(want(entries.size() - 1, name));
    if (const Entry* entry = zip.Find(entries.back().entry)) {
      sheetBytes += entry->size;
    } else {
      return Found("it names a sheet '" + name + "' that it does not hold");
    }
  }
  // The sheets wanted are known from their names: a workbook of none is not read further.
  if (std::find(wanted.begin(), wanted.end(), true) == wanted.end()) {
    return std::nullopt;
  }
  Styles styles;
  if (zip.Find("xl/styles.xml") != nullptr) {
    if (auto problem = Parse(zip, "xl/styles.xml", styles)) {
      return problem;
    }
  }
  std::optional<SharedStrings> strings(std::in_place);
  if (const Entry* table = zip.Find("xl/sharedStrings.xml")) {
    // A sheet names each string it uses with a few bytes; a table far larger than its sheets
    // holds what nobody reads.
    if (table->size > 2 * sheetBytes + SmallEntryBytes) {
      return Found("its shared-strings table of " + Sized(table->size) +
                   " is larger than its sheets (" + Sized(sheetBytes) + ")");
    }
    if (auto problem = ReadStrings(zip, strings)) {
      return problem;
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!wanted[i]) {
      continue;
    }
    if (auto problem = ReadSheet(zip, *strings, styles, visit, entries[i], i)) {
      return problem;
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// .ods: every sheet in content.xml, rows and cells repeated by a count.

class OdsContent : public XmlHandler {
 public:
  OdsContent(const WantSheet& want, const VisitRow& visit) : want_(want), visit_(visit) {}

  void Start(std::string_view name, const XML_Char** attributes) override {
    if (name == "table") {
      const XML_Char* sheet = Attribute(attributes, "name");
      sheet_ = sheet == nullptr ? "" : sheet;
      wanted_ = want_(index_, sheet_);
      row_ = 0;
    } else if (name == "table-row") {
      repeatRow_ = Repeat(attributes, "number-rows-repeated");
      cells_.Clear();
      column_ = 0;
    } else if (name == "table-cell" || name == "covered-table-cell") {
      StartCell(attributes);
    } else if (inCell_ && name == "p") {
      if (paragraphs_++ > 0) {
        AppendParagraphs("\n");
      }
    } else if (inCell_ && name == "s") {
      if (!valueKept_) {
        cells_.AppendSpaces(Repeat(attributes, "c"));
      }
    } else if (inCell_ && name == "tab") {
      AppendParagraphs("\t");
    } else if (inCell_ && name == "line-break") {
      AppendParagraphs("\n");
    } else if (inCell_ && (name == "annotation" || name == "note")) {
      ++comment_;  // a comment on the cell, not its value
    }
  }
  void End(std::string_view name) override {
    if (name == "table-cell" || name == "covered-table-cell") {
      EndCell();
    } else if (inCell_ && (name == "annotation" || name == "note")) {
      --comment_;
    } else if (name == "table-row") {
      EndRow();
    } else if (name == "table") {
      ++index_;
      wanted_ = false;
    }
  }
  void Text(std::string_view text) override {
    if (inCell_ && comment_ == 0 && paragraphs_ > 0) {
      AppendParagraphs(text);
    }
  }

 private:
  static std::uint64_t Repeat(const XML_Char** attributes, std::string_view name) {
    std::uint64_t count = 1;
    if (!ReadCount(Attribute(attributes, name), count) || count == 0) {
      count = 1;
    }
    return count;
  }

  // The text of the cell's paragraphs, unless its value is that of an attribute.
  void AppendParagraphs(std::string_view text) {
    if (!valueKept_) {
      cells_.AppendText(text);
    }
  }

  void StartCell(const XML_Char** attributes) {
    inCell_ = true;
    repeatCell_ = Repeat(attributes, "number-columns-repeated");
    cells_.BeginText();
    valueKept_ = false;
    paragraphs_ = 0;
    comment_ = 0;
    const XML_Char* type = Attribute(attributes, "value-type");
    // calcext:value-type says "error" where office:value-type says the type of its value.
    for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
      if (Local(a[0]) == "value-type" && std::string_view(a[1]) == "error") {
        type = a[1];
      }
    }
    const std::string_view kind = type == nullptr ? "" : type;
    const bool formula = Attribute(attributes, "formula") != nullptr;
    const XML_Char* value = Attribute(attributes, "value");
    if (kind == "float" || kind == "percentage" || kind == "currency") {
      kind_ = CellKind::Number;
      KeepValue(value);
    } else if (kind == "date" || kind == "time") {
      kind_ = CellKind::Date;
    } else if (kind == "boolean") {
      kind_ = CellKind::Boolean;
    } else if (kind == "error") {
      kind_ = CellKind::Error;
    } else if (kind == "string") {
      kind_ = CellKind::Text;
      if (const XML_Char* text = Attribute(attributes, "string-value")) {
        KeepValue(text);
      }
    } else {
      kind_ = formula ? CellKind::FormulaWithoutResult : CellKind::Empty;
    }
  }

  void EndCell() {
    inCell_ = false;
    if (!wanted_ || kind_ == CellKind::Empty) {
      cells_.DropText();
      column_ += static_cast<std::size_t>(std::min<std::uint64_t>(repeatCell_, MaxColumns));
      return;
    }
    const Cell made{kind_, cells_.Text(), cells_.TextTooLong()};
    bool kept = false;
    for (std::uint64_t i = 0; i < repeatCell_ && column_ < MaxColumns; ++i) {
      if (Cell* cell = cells_.At(column_++)) {
        *cell = made;  // a repeated cell's copies share its text
        kept = true;
      }
    }
    if (!kept) {
      cells_.DropText();
    }
  }

  // The value of an attribute as the cell's text, in place of its paragraphs'.
  void KeepValue(const XML_Char* value) {
    if (value != nullptr) {
      cells_.AppendText(value);
    }
    valueKept_ = true;
  }

  void EndRow() {
    if (!wanted_ || cells_.Empty()) {
      row_ += repeatRow_;  // the empty rows below the data, often a million of them
      return;
    }
    // A few bytes could otherwise ask for billions of rows, each read and refused.
    if (repeatRow_ - 1 > repeatedLeft_) {
      stop = Found("sheet '" + sheet_ + "' repeats its row " + std::to_string(row_ + 1) +
                   ", which holds data, " + std::to_string(repeatRow_) + " times, more than the " +
                   std::to_string(MaxRepeatedRows) +
                   " repeated rows read, which no export or spreadsheet edit makes");
      return;
    }
    repeatedLeft_ -= repeatRow_ - 1;
    for (std::uint64_t i = 0; i < repeatRow_ && !stop; ++i) {
      stop = visit_(Row{sheet_, index_, ++row_, cells_.Cells()});
    }
  }

  const WantSheet& want_;
  const VisitRow& visit_;
  std::string sheet_;
  std::size_t index_ = 0;
  bool wanted_ = false;
  RowCells cells_;
  std::uint64_t row_ = 0;
  std::uint64_t repeatRow_ = 1;
  std::uint64_t repeatedLeft_ = MaxRepeatedRows;  // over every sheet
  std::uint64_t repeatCell_ = 1;
  std::size_t column_ = 0;
  bool inCell_ = false;
  CellKind kind_ = CellKind::Empty;
  bool valueKept_ = false;  // the cell's text is an attribute's, not its paragraphs
  int paragraphs_ = 0;
  int comment_ = 0;
};

bool IsOds(Zip& zip) {
  std::string type;
  if (zip.Find("mimetype") == nullptr ||
      zip.Stream("mimetype", [&](std::span<const char> bytes) -> std::optional<Problem> {
        if (type.size() + bytes.size() > 256) {
          return Found("");
        }
        type.append(bytes.data(), bytes.size());
        return std::nullopt;
      })) {
    return false;
  }
  return type == "application/vnd.oasis.opendocument.spreadsheet";
}

// Whether an .ods's manifest says its content is encrypted (saved with a password): its
// entries are then packed as a zip packs any, but hold no XML.
class Manifest : public XmlHandler {
 public:
  bool encrypted = false;
  void Start(std::string_view name, const XML_Char**) override {
    encrypted = encrypted || Is(name, "encryption-data");
  }
  void End(std::string_view) override {}
  void Text(std::string_view) override {}
};

bool IsQuotable(char c) {
  return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
}

}  // namespace

void AppendCellName(std::string& to, std::size_t column, std::uint64_t row) {
  std::array<char, 16> letters{};
  std::size_t first = letters.size();
  for (std::size_t n = column + 1; n > 0 && first > 0; n = (n - 1) / 26) {
    letters[--first] = static_cast<char>('A' + (n - 1) % 26);
  }
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), row).ptr;
  to.append(letters.data() + first, letters.size() - first);
  to.append(digits.data(), end);
}

std::string CellName(std::size_t column, std::uint64_t row) {
  std::string name;
  AppendCellName(name, column, row);
  return name;
}

std::string SheetReference(std::string_view sheet) {
  std::string name(sheet);
  if (sheet.empty() || std::any_of(sheet.begin(), sheet.end(), IsQuotable) ||
      (sheet[0] >= '0' && sheet[0] <= '9')) {
    name = "'";
    for (const char c : sheet) {
      name += c;
      if (c == '\'') {
        name += c;
      }
    }
    name += "'";
  }
  return name + "!";
}

std::string CellName(std::string_view sheet, std::size_t column, std::uint64_t row) {
  std::string name = SheetReference(sheet);
  AppendCellName(name, column, row);
  return name;
}

std::optional<Problem> ReadWorkbook(const ReadAt& read, std::uint64_t size, const WantSheet& want,
                                    const VisitRow& visit, std::size_t workers) {
  Zip zip(read, size, workers);
  if (auto problem = zip.Open()) {
    return problem;
  }
  if (zip.Find("xl/workbook.xml") != nullptr) {
    return ReadXlsx(zip, want, visit);
  }
  if (IsOds(zip) && zip.Find("content.xml") != nullptr) {
    if (zip.Find("META-INF/manifest.xml") != nullptr) {
      Manifest manifest;
      if (auto problem = Parse(zip, "META-INF/manifest.xml", manifest)) {
        return problem;
      }
      if (manifest.encrypted) {
        return Found(
            "an encrypted workbook (saved with a password): save it without a "
            "password and import that");
      }
    }
    OdsContent content(want, visit);
    return Parse(zip, "content.xml", content);
  }
  return Found("a zip file, but neither an .xlsx nor an .ods workbook");
}

}  // namespace workbook
