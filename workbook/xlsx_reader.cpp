#include "workbook/xlsx_reader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "workbook/sheet_xml.h"
#include "workbook/split_parse.h"

namespace workbook {
namespace {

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

// One run of a sheet between two cuts: its bytes, then, once parsed, its rows and where it
// left the numbering of rows.
struct SheetRun {
  std::vector<char> bytes;
  RunRows rows;
  bool failed = false;        // its parse found something: the sheet is read again
  std::uint64_t lastRow = 0;  // the number of its last row begun
  bool numbered = false;      // whether that is the row's own, not counted from the start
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

}  // namespace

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

}  // namespace workbook
