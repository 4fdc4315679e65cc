/*
 * Turns the text of an amount cell into plain ASCII with a single decimal mark, or into a message
 * saying why it cannot be. Plain goes over the characters first, since MarkOf and LooksLikeDate
 * compare single bytes and know only ASCII digits, signs and marks. MarkOf then finds the one mark
 * or refuses, and CommaAsPoint or MarkDropped rewrites the text by the meaning chosen for that
 * mark. Results are views of the input or of the caller's scratch, so they last only while that
 * storage is left unchanged.
 */
#include "edit/amount_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "edit/cell_text.h"

namespace edit {
namespace {

constexpr std::uint32_t MinusSign = 0x2212;
constexpr std::uint32_t ByteOrderMark = 0xFEFF;

// A character outside ASCII and its likely cause, for the message.
struct Foreign {
  std::uint32_t code;
  const char* name;
  bool space;  // a space of a locale's number format
};
// U+2212 and U+FEFF are not listed, as Plain deals with both before it calls Describe.
constexpr Foreign Known[] = {
    {0x00A0, "a no-break space", true},
    {0x202F, "a narrow no-break space", true},
    {0x2009, "a thin space", true},
    {0x2007, "a figure space", true},
    {0x200B, "a zero-width space", false},
    {0x200E, "a left-to-right mark", false},
    {0x200F, "a right-to-left mark", false},
    {0x2060, "a word joiner", false},
    {0x00AD, "a soft hyphen", false},
    {0x2013, "an en dash", false},
    {0xFFFD, "a replacement character (bytes that were no text in the file's encoding)", false},
};

// The code point at text[i] of UTF-8 and its length; a byte that starts none gives itself.
std::uint32_t CodeAt(std::string_view text, std::size_t i, std::size_t& length) {
  // Unsigned, as a plain char may be negative and would then fail the comparisons with 0xC0 and
  // above.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the text gives its lead byte, at least 0xC0, which Plain
  // refuses like any foreign character.
  if (i + length > text.size()) {
    length = 1;
    return lead;
  }
  // The mask keeps the payload bits of the lead. For E2 88 92 it is 0x0F: 2, then 2 << 6 | 8 =
  // 0x88, then 0x88 << 6 | 0x12 = 0x2212.
  std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      length = 1;
      return lead;
    }
    code = code << 6 | (byte(i + k) & 0x3F);
  }
  return code;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Describe(std::string_view text, std::size_t at, std::size_t length,
                     std::uint32_t code) {
  const auto known = std::find_if(std::begin(Known), std::end(Known),
                                  [&](const Foreign& f) { return f.code == code; });
  char number[16];
  std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(code));
  const bool digitBefore = std::any_of(text.begin(), text.begin() + static_cast<long>(at), IsDigit);
  const bool digitAfter =
      std::any_of(text.begin() + static_cast<long>(at + length), text.end(), IsDigit);
  const char* where = digitBefore && digitAfter ? "between its digits"
                      : digitBefore             ? "after its digits"
                                                : "before its digits";
  const std::string what = known == std::end(Known)
                               ? std::string("the character ") + number
                               : std::string(known->name) + " (" + number + ")";
  std::string cause;
  // The same space has two causes: between digits, as in "1 500" with U+00A0, it groups them; at
  // either end it came along with the number.
  if (known != std::end(Known) && known->space) {
    cause = digitBefore && digitAfter
                ? ": a locale's thousands separator; format the column without thousands "
                  "separators and save again"
                : ": a space that a number format or a copy adds; delete it and save again";
  } else if (code == 0x2013) {
    cause = ", perhaps typed for a minus; type '-' and save again";
  } else {
    cause = ", which is no part of a number (copied with the text?); delete it and save again";
  }
  return "amount " + Quoted(text) + " holds " + what + " " + where + cause;
}

}  // namespace

PlainAmount Plain(std::string_view text, std::string& scratch) {
  unsigned char bits = 0;  // of every byte: its top bit tells of a character outside ASCII
  for (const char c : text) {
    bits = static_cast<unsigned char>(bits | static_cast<unsigned char>(c));
  }
  // ASCII text is returned as it came, with scratch untouched.
  if ((bits & 0x80) == 0) {
    return {text, std::nullopt};
  }
  scratch.clear();
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const std::uint32_t code = CodeAt(text, i, length);
    if (code == MinusSign) {
      scratch += '-';
    } else if (code >= 0x80 && code != ByteOrderMark) {
      return {{}, Describe(text, i, length, code)};
    } else if (code < 0x80) {
      scratch += static_cast<char>(code);
    }
    // A byte-order mark gets here with nothing appended, and so is dropped.
    i += length;
  }
  return {scratch, std::nullopt};
}

std::optional<std::string> MarkOf(std::string_view text, DecimalMark& mark) {
  mark = {};
  int points = 0;
  int commas = 0;
  std::size_t at = 0;  // of the first mark
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool point = text[i] == '.';
    const bool comma = text[i] == ',';
    // Must come before the counts go up: the index is taken only while both are still zero.
    at = points + commas == 0 && (point || comma) ? i : at;
    points += point;
    commas += comma;
  }
  if (points + commas == 0) {
    return std::nullopt;
  }
  // Asked before the thousands separators, or "30.12.99" would be refused as grouped digits.
  if (points + commas > 1 && LooksLikeDate(text)) {
    return DateRefused(text);
  }
  if (points + commas > 1) {
    // With both marks the first one groups: '.' in "1.234,56". Otherwise it is the repeated one.
    const char grouping = points > 0 && commas > 0 ? text[at] : points > 1 ? '.' : ',';
    return "amount " + Quoted(text) + " has '" + grouping +
           "' as a thousands separator (a number format that groups digits); format the "
           "column without thousands separators and save again";
  }
  mark.mark = text[at];
  const std::size_t start = text.starts_with('-') || text.starts_with('+') ? 1 : 0;
  const std::string_view whole = text.substr(start, at - start);
  const std::string_view fraction = text.substr(at + 1);
  // "-1.500" gives whole "1" and fraction "500", so it could group; "0.125" fails on its leading
  // 0, and "1.0E3" on the E among its three characters.
  mark.couldGroup = !whole.empty() && whole.size() <= 3 && whole.front() != '0' &&
                    std::all_of(whole.begin(), whole.end(), IsDigit) && fraction.size() == 3 &&
                    std::all_of(fraction.begin(), fraction.end(), IsDigit);
  return std::nullopt;
}

// Three runs of digits with one mark between them, the same twice: day or month of one
// or two digits in the middle, a year of two or four digits or a day at either end.
bool LooksLikeDate(std::string_view text) {
  std::size_t runs[3] = {};
  std::size_t run = 0;
  char mark = 0;
  for (const char c : text) {
    if (IsDigit(c)) {
      // The index stays below 3, as a mark is accepted only while run is below 2.
      ++runs[run];
    } else if ((c == '.' || c == '/' || c == '-') && run < 2 && runs[run] > 0 &&
               (mark == 0 || c == mark)) {
      mark = c;
      ++run;
    } else {
      return false;
    }
  }
  const auto end = [](std::size_t digits) { return digits == 1 || digits == 2 || digits == 4; };
  // "1999-12-30" has runs of 4, 2 and 2 and passes; "1.234.567" fails on its middle run of 3, and
  // "1.2.3" because neither end has two digits.
  return run == 2 && end(runs[0]) && runs[1] <= 2 && runs[1] > 0 && end(runs[2]) &&
         (runs[0] == 4) + (runs[2] == 4) <= 1 && std::max(runs[0], runs[2]) >= 2;
}

std::string DateRefused(std::string_view text) {
  return "amount " + Quoted(text) +
         " looks like a date (a column formatted as a date, or a date typed), not an amount; "
         "format the column as a number with all its digits and save again";
}

std::string_view CommaAsPoint(std::string_view text, std::string& scratch) {
  scratch.assign(text);
  std::replace(scratch.begin(), scratch.end(), ',', '.');
  return scratch;
}

std::string_view MarkDropped(std::string_view text, std::string& scratch) {
  // Text must not be a view of scratch, which is emptied before the copy reads it.
  scratch.clear();
  std::copy_if(text.begin(), text.end(), std::back_inserter(scratch),
               [](char c) { return c != '.' && c != ','; });
  return scratch;
}

}  // namespace edit
