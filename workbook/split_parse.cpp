/*
 * Checks from a document's opening bytes that its runs can be read as UTF-8, and parses one run
 * inside a root element supplied here.
 */
#include "workbook/split_parse.h"

#include <cctype>

namespace workbook {

bool IsUtf8Document(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) {
    head.remove_prefix(3);
  }
  // In UTF-16 without a mark, '<' is 3C 00 or 00 3C, so a zero in either byte gives false.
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
  // With no opening quote, open + 1 wraps to 0; the test below returns before either position is
  // used.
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

bool ParseRun(Xml& xml, const std::vector<char>& bytes) {
  constexpr std::string_view Wrap = "<w></w>";
  constexpr std::size_t Slice = 64 * 1024;
  const std::span<const char> all(bytes.data(), bytes.size());
  // The first 3 characters open the root that sibling rows need; the last 4 close it, so an
  // element left open in the run fails.
  bool failed = xml.Feed(std::span<const char>(Wrap.data(), 3), false).has_value();
  for (std::size_t at = 0; at < all.size() && !failed; at += Slice) {
    failed = xml.Feed(all.subspan(at, std::min(Slice, all.size() - at)), false).has_value();
  }
  return failed || xml.Feed(std::span<const char>(Wrap.data() + 3, 4), true).has_value();
}

}  // namespace workbook
