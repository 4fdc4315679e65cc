#include "edit/plan.h"

#include <algorithm>
#include <cmath>

#include "cli/progress.h"
#include "csv/csv_reader.h"
#include "edit/amount_text.h"
#include "edit/cell_text.h"
#include "edit/rounding.h"
#include "edit/row_screen.h"
#include "edit/run_screen.h"
#include "edit/workbook_rows.h"
#include "market/csv_columns.h"
#include "market/file_names.h"
#include "number/real6_text.h"
#include "runtime/ascii.h"
#include "runtime/failure.h"

namespace edit {
namespace {

using market::CsvColumn;
using runtime::Counted;
using runtime::ErrorCode;
using runtime::OsHandle;

constexpr std::size_t ReportFlush = 64 * 1024;

// A record number written as a float ("5.0", as a program writes a column of integers
// that had a gap): its digits before the point when all after it are zeros; else the text.
std::string_view WithoutZeroFraction(std::string_view record) {
  const std::size_t point = record.find('.');
  if (point == std::string_view::npos || point == 0 ||
      record.find_first_not_of('0', point + 1) != std::string_view::npos) {
    return record;
  }
  return record.substr(0, point);
}

// The characters of UTF-8 text: its bytes but those that continue a character.
std::size_t Characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string HexBytes(const Bytes& bytes) {
  char text[runtime::HexBytesLength];
  return {text, runtime::WriteHexBytes(Real6(bytes), text)};
}

}  // namespace

// A row's cells are trimmed once, as the row is split, and every check reads them so.
struct Planner::Row {
  Row(std::size_t line, std::string_view recordCell, std::string_view amountCell,
      std::string_view bytesCell, std::string_view cell = {}, bool numberCell = false,
      bool textCell = false)
      : line(line),
        record(Trimmed(recordCell)),
        amount(Trimmed(amountCell)),
        bytes(Trimmed(bytesCell)),
        cell(cell),
        numberCell(numberCell),
        textCell(textCell),
        recordCell(recordCell) {}

  std::size_t line;
  std::string_view record;
  std::string_view amount;
  std::string_view bytes;  // empty when the CSV has no such column
  std::string_view cell;   // of a workbook: its amount's cell ("Sheet1!B22"); a CSV's empty
  // Of a workbook: the amount is a number cell's decimal of an .ods, kept to 20 decimal
  // places (an .xlsx keeps every digit of a double), or a text cell's text, which is read
  // as typed in a file without a separator.
  bool numberCell;
  bool textCell;
  std::string_view recordCell;  // as the row holds it, blanks and all, as a refusal quotes it
};

Planner::Planner(runtime::Platform& platform, const Request& request, const Output& output,
                 std::string fileName, std::uint64_t records, PlanIo io)
    : platform_(platform),
      request_(request),
      output_(output),
      fileName_(std::move(fileName)),
      records_(records),
      io_(std::move(io)),
      rules_{records, ',', request.force, request.acceptRounded},
      seen_(std::make_unique<market::RecordsSeen>()) {
  bad_.verbs = {"cannot", "cannot"};
  bad_.heading = " be read";
  stale_.verbs = {"was", "were"};
  stale_.heading =
      " exported from another state of " + market::Printable(fileName_) +
      ": the bytes each carries are no longer the file's or, in a row without them, its "
      "amount is one that the last pass replaced, or one the record held before a change the "
      "history keeps (an export taken before the last pass or edit?). Export again and change the "
      "new file, or give --force to take the amounts "
      "all the same";
  rounded_.verbs = {"holds", "hold"};
  rounded_.heading =
      " the amount the file holds as a spreadsheet or program showed or read it: rounded by "
      "a display format, shown without its minus, read with a locale's separators or as a "
      "32-bit float. Export "
      "again and change the new file with full digits (the amount column as text, or with "
      "all its digits, saved as values, not as shown; '.' as the decimal point), or give "
      "--accept-rounded to take the amounts as typed";
  ambiguous_.verbs = {"has", "have"};
  ambiguous_.heading =
      " an amount whose mark may be a decimal mark or a thousands separator, before any "
      "amount whose mark tells that it is a decimal mark (such as 0,125 or 2.5: the rule is "
      "per file), or against the one that the file's first such amount set. Type those "
      "amounts without thousands separators and with the file's mark (1500, 1,5), or give "
      "--accept-rounded to read each mark as the decimal mark";
}

Planner::~Planner() = default;

// A refused row is named: with --list-all at once, every one, in constant memory; else the
// first of each kind, under its heading at the end.
void Planner::Refuse(Refused& kind, std::size_t line, const std::string& reason) {
  Refuse(kind, std::string_view("line " + std::to_string(line)), reason);
}

void Planner::Refuse(Refused& kind, const Row& row, const std::string& reason) {
  if (row.cell.empty()) {
    Refuse(kind, row.line, reason);
  } else {
    Refuse(kind, row.cell, reason);
  }
}

void Planner::Refuse(Refused& kind, std::string_view where, const std::string& reason) {
  ++kind.count;
  if (!request_.listAll && kind.named.size() >= NamedRows) {
    return;
  }
  std::string named = ImportName() + ", " + std::string(where) + ": " + market::Printable(reason);
  if (request_.listAll) {
    output_.complain(named);
  } else {
    kind.named.push_back(std::move(named));
  }
}

std::optional<Failure> Planner::Report(std::string_view text) {
  held_ += text;
  if (request_.listAll && held_.size() >= ReportFlush) {
    const Status status = output_.report(held_);
    held_.clear();
    if (status != 0) {
      return Failure{ErrorCode::OutputError,
                     "writing the report; nothing was written to " + market::Printable(fileName_)};
    }
  }
  return std::nullopt;
}

std::optional<Failure> Planner::Change(std::uint64_t record, std::size_t line, const Bytes& stored,
                                       Real6 now, bool exact, std::string_view typed,
                                       std::string_view cell) {
  ++changed_;
  if (auto failure = io_.change(Planned{record, stored, now.ToBytes()})) {
    return failure;
  }
  if (!request_.listAll && changed_ > ListedChanges) {
    return std::nullopt;
  }
  text_ = "record " + std::to_string(record) + ": " + runtime::ShortestDecimal(Real6(stored)) +
          " -> " + runtime::ShortestDecimal(now) + "  (" + HexBytes(now.ToBytes()) + ")";
  if (!cell.empty()) {
    text_ += "  ";
    text_ += cell;
  } else if (line != 0) {
    text_ += "  line " + std::to_string(line);
  }
  text_ += "\n";
  if (!exact) {
    text_ +=
        "  typed " + std::string(typed) + ", stored exactly " + runtime::ExactDecimal(now) + "\n";
  }
  return Report(text_);
}

std::optional<Failure> Planner::Set(const edit::Change& change) {
  if (change.record >= records_) {
    return Failure{ErrorCode::BadData, "record " + std::to_string(change.record) +
                                           " is past the end of " + fileName_ + ", which has " +
                                           std::to_string(records_) + " records"};
  }
  if (change.record >= ReachableRecords) {
    return Failure{ErrorCode::BadData, "record " + std::to_string(change.record) +
                                           " lies beyond the first 4 GiB, which no pass reaches"};
  }
  const Bytes now = change.amount.ToBytes();
  // A record given twice: the same answer in either order.
  if (const auto earlier = setAmounts_.find(change.record); earlier != setAmounts_.end()) {
    if (!SameAmount(earlier->second, now)) {
      return Failure{ErrorCode::BadData,
                     "record " + std::to_string(change.record) + " is given two different amounts"};
    }
    return std::nullopt;
  }
  setAmounts_[change.record] = now;
  Bytes stored{};
  if (auto failure = io_.stored(change.record, stored)) {
    return failure;
  }
  if (SameAmount(stored, now)) {
    ++unchanged_;
    return std::nullopt;
  }
  return Change(change.record, 0, stored, Real6(now), change.exact, change.typed);
}

// How the text of an amount is read, or why it cannot be. In a file separated by commas
// the decimal mark is a point. In any other, and in a workbook's text cells (a workbook has
// no separator), the first amount whose mark tells by its form that it is a decimal mark
// ("0,125", "2,5", "1,00E-30") sets the mark for the file; an amount with the other mark
// is read by its own form where that tells, and one that could as well hold a thousands
// separator ("1,500") is read both ways, before any amount settles the mark as after one
// that settles the other: the plan then refuses it unless one way gives the stored amount,
// or --accept-rounded takes it as typed. Parentheses around an amount are its minus, as an
// accounting format shows a negative amount: "(49)" is -49.
std::optional<std::string> Planner::ReadText(const Row& row, std::string_view typed,
                                             Reading& reading) {
  reading.grouped = {};
  if (typed.size() <= 2 || typed.front() != '(' || typed.back() != ')') {
    return ReadSigned(row, typed, reading);
  }
  const std::string_view inside = Trimmed(typed.substr(1, typed.size() - 2));
  if (inside.empty() || inside.front() == '-' || inside.front() == '+' ||
      inside.starts_with("\xE2\x88\x92")) {
    return "amount " + Quoted(typed) +
           " has a sign inside its parentheses, which show a negative amount; type it as "
           "one number and save again";
  }
  reading.negated.assign("-").append(inside);
  auto refused = ReadSigned(row, reading.negated, reading);
  // Told of the cell as typed, not of the reading with its minus.
  if (const std::string quoted = Quoted(reading.negated);
      refused && refused->find(quoted) != std::string::npos) {
    refused->replace(refused->find(quoted), quoted.size(), Quoted(typed));
  }
  return refused;
}

std::optional<std::string> Planner::ReadSigned(const Row& row, std::string_view typed,
                                               Reading& reading) {
  const char separator = row.textCell ? '\0' : separator_;
  if (ReadsAsTyped(typed, separator)) [[likely]] {
    reading.text = typed;
    return std::nullopt;
  }
  const PlainAmount plain = Plain(typed, reading.plain);
  if (plain.refused) {
    return plain.refused;
  }
  reading.text = plain.text;
  DecimalMark mark;
  if (auto refused = MarkOf(reading.text, mark)) {
    return refused;
  }
  if (mark.mark == 0) {
    return std::nullopt;
  }
  if (separator == ',') {
    if (mark.mark == '.') {
      return std::nullopt;
    }
    if (!row.cell.empty()) {
      // A workbook's number cell: a spreadsheet writes its decimal with a point, always.
      return "amount " + Quoted(typed) +
             " is a number cell holding a comma, which no spreadsheet writes: the workbook "
             "was not saved by one; open it in a spreadsheet, save it again and import that";
    }
    const runtime::AmountText decimal =
        runtime::ReadAmount(CommaAsPoint(reading.text, reading.converted));
    const std::string both = decimal.value
                                 ? std::string(MarkDropped(reading.text, reading.dropped)) +
                                       " with a thousands separator, or " +
                                       runtime::ShortestDecimal(*decimal.value) +
                                       " with a locale's decimal comma"
                                 : "a thousands separator, or a locale's decimal comma";
    if (mark.couldGroup) {
      return "amount " + Quoted(typed) + " has a comma in a file separated by commas: " + both +
             "; format the column without thousands separators, and save the file with '.' as "
             "the decimal point or ';' as the separator";
    }
    return "amount " + Quoted(typed) +
           " has a comma in a file separated by commas: a locale's decimal comma; save the file "
           "with ';' as the separator, or with '.' as the decimal point and no thousands "
           "separators";
  }
  if (decimalMark_ == 0 && !mark.couldGroup) {
    decimalMark_ = mark.mark;
    decimalMarkAt_ = row.cell.empty() ? "line " + std::to_string(row.line) : std::string(row.cell);
  } else if (mark.mark != decimalMark_ && mark.couldGroup) {
    reading.grouped = MarkDropped(reading.text, reading.dropped);
    reading.mark = mark.mark;
  }
  if (mark.mark == ',') {
    reading.text = CommaAsPoint(reading.text, reading.converted);
  }
  return std::nullopt;
}

// What the last pass wrote over and wrote on the record, if it changed the record's amount,
// for a row that carries no bytes: read once from the pass's undo record, the first time
// such a row asks.
std::optional<Failure> Planner::PassReplaced(std::uint64_t record, const Planned*& replaced) {
  replaced = nullptr;
  if (!passRead_) {
    passRead_ = true;
    std::vector<Planned> entries;
    if (io_.lastPass) {
      if (auto failure = io_.lastPass(entries)) {
        return failure;
      }
    }
    for (const Planned& entry : entries) {
      if (entry.old != entry.written) {
        passReplaced_[entry.record] = entry;
      }
    }
  }
  if (const auto found = passReplaced_.find(record); found != passReplaced_.end()) {
    replaced = &found->second;
  }
  return std::nullopt;
}

// Whether the row puts back what the file held before its last pass or edit, as an export
// taken before it would: by its bytes, or, without them, by the amounts the last pass
// replaced on records that still hold what it wrote.
std::optional<Failure> Planner::Stale(std::uint64_t record, const Bytes& stored, const Bytes& now,
                                      const std::optional<Bytes>& exported,
                                      std::optional<std::string>& why) {
  why.reset();
  if (exported) {
    if (!SameBytes(*exported, stored)) {
      why = "record " + std::to_string(record) + " was exported as " + HexBytes(*exported) +
            ", the file holds " + HexBytes(stored);
      // Named by the change it was exported before, where the history keeps it.
      std::optional<std::string> change;
      if (io_.heldBefore) {
        if (auto failure = io_.heldBefore(record, *exported, change)) {
          return failure;
        }
      }
      if (change) {
        *why += " (it held them before " + *change + ")";
      }
    }
    return std::nullopt;
  }
  const Planned* replaced = nullptr;
  if (auto failure = PassReplaced(record, replaced)) {
    return failure;
  }
  if (replaced != nullptr && SameBytes(replaced->written, stored) &&
      SameAmount(replaced->old, now)) {
    why = "record " + std::to_string(record) + " would get back " +
          runtime::ShortestDecimal(Real6(now)) + ", the amount the last pass replaced with " +
          runtime::ShortestDecimal(Real6(stored)) + " (the row carries no bytes)";
    return std::nullopt;
  }
  // Older than that: an amount the record held before a change the history keeps.
  std::optional<std::string> change;
  if (io_.heldBefore) {
    if (auto failure = io_.heldBefore(record, now, change)) {
      return failure;
    }
  }
  if (change) {
    why = "record " + std::to_string(record) + " held " + runtime::ShortestDecimal(Real6(now)) +
          " before " + *change + ", and holds " + runtime::ShortestDecimal(Real6(stored)) +
          " now (the row carries no bytes)";
  }
  return std::nullopt;
}

// The record a row names, or false when the row is refused for its record or the length
// of its amount. Most rows pass every check at once; the others are refused by RefuseRecord,
// which makes the checks again one by one for the message.
bool Planner::TakeRecord(const Row& row, std::string_view typed, std::uint64_t& record) {
  if (ScreenRecord(rules_, row.record, typed, record) && !seen_->TestAndSet(record)) [[likely]] {
    return true;
  }
  return RefuseRecord(row, typed, record);
}

// A record seen before stays seen: the second look at it tells so again.
bool Planner::RefuseRecord(const Row& row, std::string_view typed, std::uint64_t& record) {
  if (!ReadRecord(WithoutZeroFraction(row.record), record)) {
    Refuse(bad_, row, "record " + Quoted(row.recordCell) + " is not a record number");
    return false;
  }
  if (typed.empty()) {
    // A row without an amount lists a record the file does not hold whole.
    if (record < records_) {
      Refuse(bad_, row, "record " + std::to_string(record) + " has no amount");
    }
    return false;
  }
  if (record >= records_ || record >= ReachableRecords) {
    Refuse(bad_, row,
           "record " + std::to_string(record) +
               (record >= records_ ? " is past the end of " + fileName_ + ", which has " +
                                         std::to_string(records_) + " records"
                                   : " lies beyond the first 4 GiB, which no pass reaches"));
    return false;
  }
  if (seen_->TestAndSet(record)) {
    Refuse(bad_, row, "record " + std::to_string(record) + " is listed again");
    return false;
  }
  if (typed.size() > MaxAmountLength && Characters(typed) > MaxAmountLength) {
    Refuse(bad_, row, "an amount longer than " + std::to_string(MaxAmountLength) + " characters");
    return false;
  }
  return true;
}

// The amount of the text into value, or false when the row is refused for it. An amount
// beyond the format's range that is its smallest or largest amount rounded reads as that
// amount, and says so in rounded. The value comes back by itself, not in an optional: one
// made here and read back whole at once waits on every amount for the writes of its pieces.
bool Planner::ReadTyped(const Row& row, std::string_view text, std::string_view shown, Real6& value,
                        bool& exact, std::optional<std::string>& rounded) {
  const runtime::AmountText amount = runtime::ReadAmount(text);
  exact = amount.exact;
  rounded.reset();
  if (amount.value) {
    value = *amount.value;
    return true;
  }
  const std::optional<Real6> extreme = ExtremeRounded(text);
  if (!extreme && LooksLikeDate(text)) {
    Refuse(bad_, row, DateRefused(shown));
    return false;
  }
  if (!extreme) {
    Refuse(bad_, row, "amount " + Quoted(shown) + ": " + std::string(amount.error));
    return false;
  }
  const bool smallest = extreme->ToBytes()[0] == 1;
  rounded = "is the " + std::string(smallest ? "smallest" : "largest") + " amount, " +
            runtime::ShortestDecimal(*extreme) +
            (smallest ? ", rounded (below it only zero is stored)"
                      : ", rounded (no larger amount is stored)");
  exact = false;
  value = *extreme;
  return true;
}

// Whether a row that changes its record's amount is refused, and under which kind: stale
// unless --force, ambiguous, rounded or misread unless --accept-rounded.
std::optional<Failure> Planner::Judge(const Row& row, const Candidate& c, bool& refused) {
  refused = true;
  if (!request_.force && (!c.exported || !SameBytes(*c.exported, c.stored))) {
    std::optional<std::string> stale;
    if (auto failure = Stale(c.record, c.stored, c.now, c.exported, stale)) {
      return failure;
    }
    if (stale) {
      Refuse(stale_, row, *stale);
      return std::nullopt;
    }
  }
  if (!request_.acceptRounded && !reading_.grouped.empty()) {
    const bool point = reading_.mark == '.';
    const std::string settled =
        decimalMark_ == 0
            ? " that no amount before it settles as a decimal mark or a thousands "
              "separator"
            : " where " + decimalMarkAt_ + " has a decimal " + (point ? "comma" : "point");
    Refuse(ambiguous_, row,
           "record " + std::to_string(c.record) + ": " + Quoted(c.typed) + " has a " +
               (point ? "point" : "comma") + settled + ": " +
               runtime::ShortestDecimal(Real6(c.now)) + " with a decimal mark, or " +
               std::string(reading_.grouped) + " with a thousands separator");
    return std::nullopt;
  }
  if (!request_.acceptRounded) {
    const std::optional<std::string> why =
        c.rounded ? c.rounded : LooksRounded(Real6(c.stored), c.text, Real6(c.now));
    if (why) {
      Refuse(rounded_, row,
             "record " + std::to_string(c.record) + ": " + std::string(c.text) + " " + *why);
      return std::nullopt;
    }
  }
  refused = false;
  return std::nullopt;
}

// A row: screened, and taken as the screen finds it where that is the same amount or a
// change that nothing refuses, for a record not seen before; else read in full.
std::optional<Failure> Planner::Consider(const Row& row) {
  const std::string_view typed = row.amount;
  if (std::uint64_t record = 0; ScreenRecord(rules_, row.record, typed, record)) {
    Bytes stored;
    if (auto failure = io_.stored(record, stored)) {
      return failure;
    }
    const Verdict verdict = ScreenAmount(rules_, typed, row.bytes, stored);
    if (verdict.kind != Verdict::Kind::Consider && !row.textCell &&
        !(verdict.kind == Verdict::Kind::Changed && row.numberCell && OdsRounded(row, stored)) &&
        !seen_->TestAndSet(record)) {
      return Take(row, record, stored, verdict);
    }
  }
  return ConsiderInFull(row);
}

std::optional<Failure> Planner::Take(const Row& row, std::uint64_t record, const Bytes& stored,
                                     const Verdict& verdict) {
  if (verdict.kind == Verdict::Kind::Unchanged) {
    ++unchanged_;
    return std::nullopt;
  }
  // Only the stale check of a row without bytes is left: the others passed in the screen.
  if (verdict.staleUnknown) {
    std::optional<std::string> stale;
    if (auto failure = Stale(record, stored, verdict.now.ToBytes(), std::nullopt, stale)) {
      return failure;
    }
    if (stale) {
      Refuse(stale_, row, *stale);
      return std::nullopt;
    }
  }
  return Change(record, row.line, stored, verdict.now, verdict.exact, row.amount, row.cell);
}

// A row: its record and amount read, compared with the stored amount and bytes, and
// handed on as a change unless it changes nothing or is refused; each refusal named.
std::optional<Failure> Planner::ConsiderInFull(const Row& row) {
  const std::string_view typed = row.amount;
  std::uint64_t record = 0;
  if (!TakeRecord(row, typed, record)) {
    return std::nullopt;
  }
  if (auto refused = ReadText(row, typed, reading_)) {
    Refuse(bad_, row, *refused);
    return std::nullopt;
  }
  Bytes stored;
  if (auto failure = io_.stored(record, stored)) {
    return failure;
  }
  std::optional<Bytes> exported;
  if (const std::string_view bytes = row.bytes; !bytes.empty()) {
    if (SameHexBytes(bytes, stored)) {
      exported = stored;
    } else {
      exported = market::ReadCsvBytes(bytes);
    }
    if (!exported) {
      Refuse(bad_, row, "bytes " + Quoted(bytes) + " are not six bytes in hex");
      return std::nullopt;
    }
  }
  const WholeNumber typedWhole = ReadWholeNumber(reading_.text);
  Candidate c;
  c.record = record;
  c.typed = typed;
  c.text = reading_.text;
  c.stored = stored;
  if (exported) {
    c.exported = *exported;  // the bytes alone: a copy of the whole optional would read its
                             // flag back at once, just after it was written
  }
  bool exact = false;
  Real6 amount;
  if (typedWhole.whole) {  // its digits are its amount, exactly
    amount = typedWhole.Amount();
    exact = true;
  } else if (!ReadTyped(row, c.text, typed, amount, exact, c.rounded)) {
    return std::nullopt;
  }
  c.now = amount.ToBytes();
  // A row that changes nothing puts nothing back: never stale, never refused.
  if (SameAmount(Real6(c.stored), amount) || GroupedIsStored(c.stored) ||
      (row.numberCell && OdsRounded(row, c.stored))) {
    ++unchanged_;
    return std::nullopt;
  }
  bool refused = false;
  if (auto failure = Judge(row, c, refused); failure || refused) {
    return failure;
  }
  return Change(c.record, row.line, c.stored, Real6(c.now), exact, c.text, row.cell);
}

// Whether a workbook's number cell holds the stored amount as an .ods keeps it, rounded to
// 20 decimal places: the cell could hold no more of it, so no one changed it. A person's
// new amount there is kept to those places too, and one that is the stored amount so
// rounded is the stored amount as far as the file can tell; any other is a change.
bool Planner::OdsRounded(const Row& row, const Bytes& stored) {
  return RoundedAtPlaces(Real6(stored), row.amount, OdsPlaces);
}

// Whether an amount whose mark may separate thousands is the stored amount read so.
bool Planner::GroupedIsStored(const Bytes& stored) const {
  if (reading_.grouped.empty()) {
    return false;
  }
  const runtime::AmountText grouped = runtime::ReadAmount(reading_.grouped);
  return grouped.value && SameAmount(stored, grouped.value->ToBytes());
}

// The columns an import reads, found by their names in the header row.
struct Planner::Columns {
  std::size_t record = 0;
  std::size_t amount = 0;
  std::size_t bytes = 0;
  bool haveBytes = false;
  // A column named twice: which of the two was meant cannot be told, so the import stops.
  std::optional<CsvColumn> repeated;

  // Whether the names hold a record and an amount column; keeps where they stand.
  bool Find(const std::vector<std::string>& names) {
    bool found[3] = {};
    std::size_t at[3] = {};
    std::optional<CsvColumn> again;
    for (std::size_t i = 0; i < names.size(); ++i) {
      for (const CsvColumn column : {CsvColumn::Record, CsvColumn::Amount, CsvColumn::Bytes}) {
        const auto c = static_cast<std::size_t>(column);
        if (!market::NamesCsvColumn(names[i], column)) {
          continue;
        }
        if (found[c]) {
          again = again ? again : column;
          continue;
        }
        found[c] = true;
        at[c] = i;
      }
    }
    if (!found[0] || !found[1]) {
      return false;
    }
    record = at[0];
    amount = at[1];
    bytes = at[2];
    haveBytes = found[2];
    repeated = again;
    return true;
  }
  // The fields a row needs for its record and amount.
  [[nodiscard]] std::size_t Needed() const { return std::max(record, amount) + 1; }
};

std::string Planner::ImportName() const {
  return request_.importFile == "-" ? "standard input" : market::Printable(request_.importFile);
}

std::optional<Failure> Planner::OpenCsv(runtime::FileHandle& file, OsHandle& handle) {
  const std::string name = ImportName();
  std::string opened;
  const bool standardInput = request_.importFile == "-";
  const Status status = standardInput
                            ? platform_.StandardInput(handle)
                            : file.Open(request_.importFile, runtime::Access::ReadOnly, opened);
  if (status != 0) {
    if (status == ErrorCode::AccessDenied && platform_.IsDirectory(request_.importFile)) {
      return Failure{status, name + " is a directory, not a CSV file: give the file's name", true};
    }
    if (status == ErrorCode::AccessDenied) {
      return Failure{status,
                     "cannot read " + name +
                         ": no permission to read it, or it is not a plain file (a pipe is "
                         "read with --import - < ...): give this user the right to read it, "
                         "then run again",
                     true};
    }
    return Failure{status, "opening " + name};
  }
  if (!standardInput) {
    handle = file.Get();
  }
  return std::nullopt;
}

std::optional<Failure> Planner::Import() {
  runtime::FileHandle file(platform_);  // standard input stays open
  OsHandle handle = 0;
  if (auto failure = OpenCsv(file, handle)) {
    return failure;
  }
  // A workbook is told from a CSV by its first bytes, a zip's; a CSV gets them back first.
  std::array<std::uint8_t, 4> head{};
  std::size_t headSize = 0;
  if (const Status status = runtime::ReadFully(platform_, handle, head, headSize); status != 0) {
    return Failure{status, "reading " + ImportName()};
  }
  if (LooksLikeZip(std::span(head).first(headSize))) {
    return ImportWorkbook(handle);
  }
  // Not between the rows that --list-all lists as it reads. The size is asked for only on a
  // terminal, and is unknown for a pipe.
  std::uint64_t size = 0;
  const bool shown = platform_.StandardErrorIsTerminal() && !request_.listAll;
  cli::Progress progress(platform_, "market-edit", "reading " + ImportName(),
                         shown && platform_.Size(handle, size) == 0 ? size : 0,
                         shown ? cli::Progress::Count::Bytes : cli::Progress::Count::Hidden);
  progress.Add(headSize);
  csv::CsvReader reader(
      [&, given = std::size_t{0}](std::span<std::uint8_t> buffer, std::size_t& got) mutable {
        if (given < headSize) {
          got = std::min(buffer.size(), headSize - given);
          std::copy_n(head.begin() + static_cast<std::ptrdiff_t>(given), got, buffer.begin());
          given += got;
          return Status{0};
        }
        const Status status = platform_.Read(handle, buffer, got);
        progress.Add(got);
        return status;
      });
  Columns columns;
  // Called for each separator; only the one that gives the columns keeps what it found.
  const auto findColumns = [&](const std::vector<std::string>& names) {
    return columns.Find(names);
  };
  switch (reader.ReadHeader(findColumns, "a 'record' and an 'amount'")) {
    case csv::CsvReader::Outcome::Row:
      break;
    case csv::CsvReader::Outcome::ReadFailed:
      return Failure{reader.ReadStatus(), "reading " + ImportName()};
    default:
      return Failure{ErrorCode::BadData, ImportName() + ", line " + std::to_string(reader.Line()) +
                                             ": " + reader.Error()};
  }
  if (columns.repeated) {
    return Failure{ErrorCode::BadData, ImportName() + ", line " + std::to_string(reader.Line()) +
                                           ": the header row names the '" +
                                           std::string(market::CsvColumnName(*columns.repeated)) +
                                           "' column more than once; keep only the one to import"};
  }
  separator_ = reader.Separator();
  rules_.separator = separator_;
  return ConsiderRows(reader, columns);
}

// Runs of whole rows without quotes go to the screen's workers, as many as it holds; each
// row of the text between them (a quoted row, the last row) is read here, once every run
// before it has been taken back.
std::optional<Failure> Planner::ConsiderRows(csv::CsvReader& reader, const Columns& columns) {
  const std::size_t needed = columns.Needed();
  const std::size_t wanted = std::max(needed, columns.haveBytes ? columns.bytes + 1 : 0);
  reader.Want(wanted);
  const RunLayout layout{rules_,         wanted,        needed,           columns.record,
                         columns.amount, columns.bytes, columns.haveBytes};
  std::optional<RunScreen> screen;
  if (const unsigned workers = platform_.Workers(); workers > 0 && io_.storedRange) {
    screen.emplace(layout, workers);
  }
  std::string recordText;
  std::string amountText;
  std::string bytesText;
  for (;;) {
    if (screen) {
      auto failure = HandRuns(reader, *screen, layout);
      if (failure) {
        return failure;
      }
      if (Run* run = screen->Next()) {
        failure = ConsiderRun(reader, *run);
        screen->Taken();
        if (failure) {
          return failure;
        }
        continue;
      }
    }
    switch (reader.Next()) {
      case csv::CsvReader::Outcome::End:
        return std::nullopt;
      case csv::CsvReader::Outcome::ReadFailed:
        return Failure{reader.ReadStatus(), "reading " + ImportName()};
      case csv::CsvReader::Outcome::BadRow:
        Refuse(bad_, reader.Line(), reader.Error());
        continue;
      case csv::CsvReader::Outcome::Row:
        break;
    }
    if (reader.FieldCount() < needed) {
      RefuseFewFields(reader.Line(), reader.FieldCount());
      continue;
    }
    const bool haveBytes = columns.haveBytes && columns.bytes < reader.FieldCount();
    const Row row{reader.Line(), reader.Field(columns.record, recordText),
                  reader.Field(columns.amount, amountText),
                  haveBytes ? reader.Field(columns.bytes, bytesText) : std::string_view()};
    if (auto failure = Consider(row)) {
      return failure;
    }
  }
}

void Planner::RefuseFewFields(std::size_t line, std::size_t fields) {
  Refuse(bad_, line,
         "the row has " + Counted(fields, "field", "fields") +
             ", too few for the 'record' and 'amount' columns");
}

std::optional<Failure> Planner::HandRuns(csv::CsvReader& reader, RunScreen& screen,
                                         const RunLayout& layout) {
  // Long enough that a worker's share outweighs the handing on, short enough that every
  // worker has one early; the amounts of at most so many records go with a run.
  constexpr std::size_t ShortestRun = 16 * 1024;
  constexpr std::size_t LongestRun = 128 * 1024;
  constexpr std::uint64_t MostStored = 32 * 1024;
  for (Run* run = screen.Free(); run != nullptr; run = screen.Free()) {
    switch (reader.TakeRun(ShortestRun, LongestRun, run->text, run->size)) {
      case csv::CsvReader::Taken::None:
      case csv::CsvReader::Taken::ReadFailed:
        // After a failed read, as with one reader, the rows read before it are taken first
        // (--list-all names them): the reader meets the failure where the text read ends.
        return std::nullopt;
      case csv::CsvReader::Taken::Run:
        break;
    }
    run->stored.clear();
    run->firstStored = 0;
    if (const std::optional<RecordSpan> span = RecordsNamed(layout, *run)) {
      run->firstStored = span->first;
      run->stored.resize(static_cast<std::size_t>(
          std::min({span->last - span->first + 1, MostStored, records_ - span->first})));
      if (auto failure = io_.storedRange(run->firstStored, run->stored)) {
        return failure;
      }
    }
    screen.Hand(*run);
  }
  return std::nullopt;
}

std::optional<Failure> Planner::ConsiderRun(csv::CsvReader& reader, const Run& run) {
  const std::size_t first = reader.NextLine();
  const auto view = [&](FieldAt field) {
    return std::string_view(run.text.data() + field.start, field.size);
  };
  std::size_t error = 0;
  for (std::size_t i = 0; i < run.rows.size(); ++i) {
    const ScreenedRow screened = run.rows[i];
    // Most rows: the amount the file holds already, for a record not seen before.
    if (screened.kind == ScreenedRow::Kind::Unchanged && !seen_->TestAndSet(screened.record))
        [[likely]] {
      ++unchanged_;
      continue;
    }
    const RowDetail& detail = run.details[i];
    const std::size_t line = first + detail.line;
    if (screened.kind == ScreenedRow::Kind::Bad) {
      Refuse(bad_, line, run.errors[error++]);
      continue;
    }
    if (screened.kind == ScreenedRow::Kind::FewFields) {
      RefuseFewFields(line, detail.fields);
      continue;
    }
    const Row row{line, view(detail.recordField), view(detail.amountField),
                  detail.haveBytes ? view(detail.bytesField) : std::string_view()};
    // A row the worker could not take (its record's amount not among the run's, say), or
    // one of a record seen before, is taken as one reader takes it.
    std::optional<Failure> failure;
    if (screened.kind == ScreenedRow::Kind::Changed && !seen_->TestAndSet(screened.record)) {
      failure =
          Take(row, screened.record, run.stored[screened.record - run.firstStored],
               Verdict{Verdict::Kind::Changed, detail.exact, detail.staleUnknown, detail.now});
    } else {
      failure = Consider(row);
    }
    if (failure) {
      return failure;
    }
  }
  reader.PassLines(run.lines);
  return std::nullopt;
}

// The rows of a workbook, as those of a CSV: a cell that holds no number or text, where
// the row needs one, is refused by its name.
std::optional<Failure> Planner::ImportWorkbook(OsHandle handle) {
  if (request_.importFile == "-") {
    return Failure{ErrorCode::BadData,
                   "standard input holds a workbook, which is read from a "
                   "file: give its name to --import"};
  }
  Columns columns;
  WorkbookRows rows;
  rows.header = [&](std::string_view sheet,
                    const std::vector<std::string>& names) -> std::optional<Failure> {
    const std::string where = ImportName() + ", sheet '" + market::Printable(sheet) + "'";
    if (!columns.Find(names)) {
      return Failure{ErrorCode::BadData,
                     where +
                         ": its first row has no 'record' and 'amount' columns (the "
                         "sheet read is the one named as the export names it, "
                         "'amounts', else the first)"};
    }
    if (columns.repeated) {
      return Failure{ErrorCode::BadData,
                     where + ": the header row names the '" +
                         std::string(market::CsvColumnName(*columns.repeated)) +
                         "' column more than once; keep only the one to import"};
    }
    return std::nullopt;
  };
  rows.row = [&](const WorkbookRow& given) -> std::optional<Failure> {
    const auto field = [&](std::size_t column) -> std::optional<std::string_view> {
      if (column >= given.fields.size()) {
        return std::string_view();
      }
      const WorkbookField& cell = given.fields[column];
      if (!cell.refused.empty()) {
        Refuse(bad_, std::string_view(given.cell(column)), "the cell " + std::string(cell.refused));
        return std::nullopt;
      }
      return cell.text;
    };
    const auto record = field(columns.record);
    const auto amount = record ? field(columns.amount) : std::nullopt;
    const auto bytes =
        amount && columns.haveBytes ? field(columns.bytes) : std::optional<std::string_view>("");
    if (!record || !amount || !bytes) {
      return std::nullopt;
    }
    const std::string cell = given.cell(columns.amount);
    const bool number = columns.amount < given.fields.size() && given.fields[columns.amount].number;
    return Consider(Row{static_cast<std::size_t>(given.number), *record, *amount, *bytes, cell,
                        number && given.ods, !number});
  };
  return ReadWorkbookRows(platform_, handle, ImportName(), rows);
}

std::optional<Failure> Planner::Refusal() {
  const std::uint64_t refused = bad_.count + stale_.count + rounded_.count + ambiguous_.count;
  if (refused == 0) {
    return std::nullopt;
  }
  const std::string where = ImportName();
  for (const Refused* kind : {&bad_, &stale_, &rounded_, &ambiguous_}) {
    if (kind->count == 0) {
      continue;
    }
    output_.complain(Counted(kind->count, "row", "rows") + " of " + where +
                     (request_.listAll ? " (named above) " : " ") +
                     (kind->count == 1 ? kind->verbs[0] : kind->verbs[1]) + kind->heading +
                     (request_.listAll ? "." : ":"));
    for (const std::string& named : kind->named) {
      output_.complain("  " + named);
    }
    if (!request_.listAll && kind->count > kind->named.size()) {
      output_.complain("  and " +
                       Counted(kind->count - kind->named.size(), "more row", "more rows") +
                       " (--list-all names every one)");
    }
  }
  return Failure{ErrorCode::BadData, where + ": " + Counted(refused, "row", "rows") + " refused"};
}

Status Planner::FinishReport() {
  if (!request_.listAll && changed_ > ListedChanges) {
    held_ += "... and " +
             Counted(changed_ - ListedChanges, "more record changes", "more records change") +
             " (--list-all lists every one)\n";
  }
  const Status status = held_.empty() ? Status{0} : output_.report(held_);
  held_.clear();
  return status;
}

}  // namespace edit
