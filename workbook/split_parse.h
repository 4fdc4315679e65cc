#pragma once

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
// is that of the one parser. The cutting and the order of the runs are here; how a run of
// a sheet or of a shared-strings table is read and handed on is the .xlsx reader's
// (SplitSheet and SplitStrings in xlsx_reader.cpp).

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "runtime/ordered_work.h"
#include "workbook/sheet_xml.h"
#include "workbook/zip_reader.h"

namespace workbook {

// A run is cut at the first row's start after RunBytes; with none within RunSearchBytes
// more, the rest of the sheet is not cut.
inline constexpr std::size_t RunBytes = 128 * 1024;
inline constexpr std::size_t RunSearchBytes = 512 * 1024;
// Runs parsed or waiting to be handed on, beyond one being parsed by each worker.
inline constexpr std::size_t RunsWaiting = 2;

// Whether a document begins as one in UTF-8: without a byte-order mark or a first
// character of UTF-16, and without a declaration that names another encoding. A run's own
// parser reads UTF-8, whatever the document's declaration says.
bool IsUtf8Document(std::string_view head);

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

// A run's bytes to its own parser, read as the content of an element, in slices so that
// the parser's copy of what it is given stays small: true when the parser found anything.
bool ParseRun(Xml& xml, const std::vector<char>& bytes);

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

}  // namespace workbook
