#include "edit/cell_text.h"

#include "market/file_names.h"

namespace edit {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string Quoted(std::string_view text) {
  return "'" + market::Printable(text.substr(0, 40)) + (text.size() > 40 ? "...'" : "'");
}

}  // namespace edit
