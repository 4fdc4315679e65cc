/*
 * Quotes text for messages, cut to 40 bytes before market::Printable changes it.
 */
#include "edit/cell_text.h"

#include "market/file_names.h"

namespace edit {

std::string Quoted(std::string_view text) {
  return "'" + market::Printable(text.substr(0, 40)) + (text.size() > 40 ? "...'" : "'");
}

}  // namespace edit
