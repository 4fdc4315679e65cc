// An amount typed on the command line.

#include <string>

#include "edit/cell_text.h"
#include "edit/edit.h"
#include "number/real6_text.h"

namespace edit {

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
