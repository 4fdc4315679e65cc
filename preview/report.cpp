// The inspection as an aligned table, a summary and CSV.

#include <cstdio>
#include <string>
#include <vector>

#include "preview/preview.h"
#include "runtime/real6_text.h"

namespace inspect {
namespace {

using Cells = std::vector<std::string>;

// Its length fixes the number of table columns. CellsOf must return as many cells, because
// FormatTable indexes the widths by cell position.
const Cells Header = {"record", "amount", "bytes", "first", "second", "bonus", "next amount"};

// Each byte adds two digits and a space, which with the terminator fill the four characters of
// pair. The last space is removed at the end, so 0x81 and 0x00 become "81 00".
std::string HexBytes(Real6 value) {
  std::string text;
  for (const std::uint8_t byte : value.ToBytes()) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X ", byte);
    text += pair;
  }
  text.pop_back();
  return text;
}

// The table and the CSV both format amounts here, so one style gives the same digits in either.
std::string Amount(Real6 value, Style style) {
  return style.exact ? runtime::ExactDecimal(value) : runtime::ShortestDecimal(value);
}

// The code is padded to three digits: status 5 reads "stops: 005 access denied" and so on.
std::string StopText(const Inspection& inspection) {
  char code[8];
  std::snprintf(code, sizeof code, "%03d", inspection.status);
  return std::string("stops: ") + code + " " + Meaning(inspection.status);
}

// The cells of a row; the last one holds the next amount or what happens instead.
Cells CellsOf(const RecordRow& row, const Inspection& inspection, Style style) {
  // All cells start empty, because a row may lack the amount, the companion or both, and the
  // columns must still line up.
  Cells cells = {std::to_string(row.index), "", "", "", "", "", ""};
  if (row.amount) {
    cells[1] = Amount(*row.amount, style);
    cells[2] = HexBytes(*row.amount);
  }
  if (row.hasCompanion) {
    cells[3] = std::to_string(row.firstQualifier);
    cells[4] = std::to_string(row.secondQualifier);
    cells[5] = row.bonus ? "yes" : "no";
  }
  switch (row.next) {
    case Next::Written:
      cells[6] = Amount(row.newAmount, style);
      break;
    case Next::Stops:
      cells[6] = StopText(inspection);
      break;
    case Next::NotReached:
      cells[6] = "not reached";
      break;
    case Next::BeyondPass:
      cells[6] = "unchanged";
      break;
  }
  return cells;
}

// A file that cannot be read gets only its error, as its size and record count would mean nothing.
// Otherwise 20 bytes in records of 6 read as 3 records and a partial record of 2 bytes.
std::string Facts(const FileFacts& facts, std::uint16_t recordSize) {
  if (facts.status != 0) {
    return facts.name + ": cannot be read (" + std::to_string(facts.status) + " " +
           Meaning(facts.status) + ")";
  }
  std::string text = facts.name + ": " + std::to_string(facts.size) + " bytes, " +
                     std::to_string(facts.records) + " records of " + std::to_string(recordSize) +
                     " bytes";
  if (facts.partialRecord) {
    text += " and a partial record of " + std::to_string(facts.size % recordSize) + " bytes";
  }
  if (facts.passStatus != 0) {
    text += "; the pass cannot open it (" + std::to_string(facts.passStatus) + " " +
            Meaning(facts.passStatus) + ")";
  }
  return text;
}

// Quotes a field only when a comma, quote or line break would split it, and doubles the quotes
// inside: a"b becomes "a""b". The meaning of status 5 contains a comma and so needs this.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    return text;
  }
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  }
  return quoted + "\"";
}

}  // namespace

std::string FormatTable(const Inspection& inspection, Style style) {
  // The header is treated as a line like the others, so the widths allow for its titles too.
  std::vector<Cells> lines = {Header};
  for (const RecordRow& row : inspection.rows) {
    lines.push_back(CellsOf(row, inspection, style));
  }
  std::vector<std::size_t> widths(Header.size(), 0);
  for (const Cells& cells : lines) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      widths[i] = std::max(widths[i], cells[i].size());
    }
  }
  std::string text;
  for (const Cells& cells : lines) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // Numbers to the right, words and bytes to the left; the last column unpadded.
      const std::size_t pad = widths[i] - cells[i].size();
      // These are the record, amount and two qualifier columns.
      const bool right = i == 0 || i == 1 || i == 3 || i == 4;
      if (i > 0) line += "  ";
      if (right) line += std::string(pad, ' ');
      line += cells[i];
      if (!right && i + 1 < cells.size()) line += std::string(pad, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

std::string FormatSummary(const Inspection& inspection) {
  std::string text = Facts(inspection.market, app::MarketRecord::Size) + "\n";
  // If the market file could not be read, the companion was never examined, and a line about it
  // would show only defaults.
  if (inspection.market.status == 0) {
    text += Facts(inspection.zoData, app::ZoDataRecord::Size) + "\n";
  }
  text += "The pass would update " + std::to_string(inspection.updated) + " records";
  if (inspection.status == 0) {
    return text + " and end with status 0.\n";
  }
  char line[40];
  // Point and record are printed in hexadecimal, so a stop at record 40 ends in 0028, while the
  // table shows the same record as 40.
  std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.", inspection.status,
                inspection.where.point, inspection.where.record);
  return text + " and end with status " + std::to_string(inspection.status) + ", \"" + line +
         "\": " + Meaning(inspection.status) + ".\n";
}

std::string FormatCsv(const Inspection& inspection, Style style) {
  std::string text =
      "record,amount,bytes,first_qualifier,second_qualifier,bonus,next_amount,stop_status,"
      "stop_meaning\r\n";
  for (const RecordRow& row : inspection.rows) {
    Cells cells = CellsOf(row, inspection, style);
    // Drops the last table cell, which mixes amounts with words. Three separate columns take its
    // place, so next_amount holds an amount or nothing, and rows that are not reached or lie
    // beyond the pass leave all three empty.
    cells.resize(6);
    cells.push_back(row.next == Next::Written ? Amount(row.newAmount, style) : "");
    cells.push_back(row.next == Next::Stops ? std::to_string(inspection.status) : "");
    cells.push_back(row.next == Next::Stops ? Meaning(inspection.status) : "");
    for (std::size_t i = 0; i < cells.size(); ++i) {
      text += (i > 0 ? "," : "") + CsvField(cells[i]);
    }
    text += "\r\n";
  }
  return text;
}

}  // namespace inspect
