#include "workbook/ods_reader.h"

#include <algorithm>
#include <string>

#include "workbook/sheet_xml.h"

namespace workbook {
namespace {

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
    } else if (inCell_ && (name == "annotation" || name == "note")) {
      ++comment_;  // a comment on the cell, not its value
    } else if (inCell_ && comment_ == 0) {
      StartText(name, attributes);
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

  // The paragraphs of the cell's own text, and the spaces, tabs and line breaks in them.
  void StartText(std::string_view name, const XML_Char** attributes) {
    if (name == "p") {
      if (paragraphs_++ > 0) {
        AppendParagraphs("\n");
      }
    } else if (name == "s") {
      if (!valueKept_) {
        cells_.AppendSpaces(Repeat(attributes, "c"));
      }
    } else if (name == "tab") {
      AppendParagraphs("\t");
    } else if (name == "line-break") {
      AppendParagraphs("\n");
    }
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
      stop = visit_(Row{sheet_, index_, ++row_, cells_.Cells(), true});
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

}  // namespace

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

std::optional<Problem> ReadOds(Zip& zip, const WantSheet& want, const VisitRow& visit) {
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

}  // namespace workbook
