// An amount typed on the command line.

#include <string>

#include "edit/edit.h"
#include "market/file_names.h"
#include "number/real6_text.h"

namespace edit {
namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Control characters as \xNN, as every message shows them.
std::string Quoted(std::string_view text) {
  return "'" + market::Printable(text.substr(0, 40)) + (text.size() > 40 ? "...'" : "'");
}

}  // namespace

std::optional<BadData> ReadChange(std::uint64_t record, std::string_view text, std::size_t line,
                                  Change& change) {
  const runtime::AmountText amount = runtime::ReadAmount(text);
  if (!amount.value) {
    return BadData{line, "amount " + Quoted(text) + ": " + std::string(amount.error)};
  }
  change.record = record;
  change.amount = *amount.value;
  change.typed = std::string(Trimmed(text));
  change.exact = amount.exact;
  change.line = line;
  return std::nullopt;
}

}  // namespace edit
