#pragma once

// What the readers of both formats share: XML parsed by expat with what no spreadsheet
// writes refused, the row's cells as either format gives them, and the counts in their
// attributes.

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "workbook/sheet_reader.h"
#include "workbook/zip_reader.h"

namespace workbook {

// ---------------------------------------------------------------------------------------
// XML through expat, with what no spreadsheet writes refused.

// The local part of a name, without its prefix ("table:table-cell"): each format uses
// its own names, whatever prefix a writer gives their namespaces.
inline std::string_view Local(const XML_Char* name) {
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

inline const XML_Char* Attribute(const XML_Char** attributes, std::string_view local) {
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

inline std::optional<Problem> Parse(Zip& zip, std::string_view entry, XmlHandler& handler) {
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

inline bool ReadCount(std::string_view text, std::uint64_t& value) {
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

inline bool ReadCount(const XML_Char* text, std::uint64_t& value) {
  return text != nullptr && ReadCount(std::string_view(text), value);
}

}  // namespace workbook
