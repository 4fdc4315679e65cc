// An amount typed on the command line.

#include <string>

#include "edit/cell_text.h"
#include "edit/edit.h"
#include "edit/rounding.h"
#include "number/real6_text.h"

namespace edit {

// Fills change only once the amount has been read, so a refusal leaves the caller's as it was.
std::optional<BadData> ReadChange(std::uint64_t record, std::string_view text, std::size_t line,
                                  Change& change) {
  const runtime::AmountText amount = runtime::ReadAmount(text);
  if (!amount.value) {
    std::string reason = "amount " + Quoted(text) + ": " + std::string(amount.error);
    if (const std::optional<runtime::Real6> extreme = ExtremeRounded(Trimmed(text))) {
      // The first of the six bytes tells the extremes apart: 1 means the smallest amount, any
      // other value the largest.
      const bool smallest = extreme->ToBytes()[0] == 1;
      reason += std::string(", the ") + (smallest ? "smallest" : "largest") + " amount, " +
                runtime::ShortestDecimal(*extreme) + ", rounded; type that amount";
    }
    return BadData{line, reason};
  }
  change.record = record;
  change.amount = *amount.value;
  // Kept without the blanks around it, unlike the text quoted in the message.
  change.typed = std::string(Trimmed(text));
  change.exact = amount.exact;
  change.line = line;
  return std::nullopt;
}

}  // namespace edit
