/*
 * Wraps text in the given quote character, putting a tilde before each tilde, apostrophe or double
 * quote.
 */
#include "qel/utility/expression_text.h"

namespace qel {

std::string expression_literal(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  for (char c : text) {
    // Both quote kinds are escaped whatever `quote` is, so a"b gives a~"b.
    if (c == '~' || c == '\'' || c == '"') out += '~';
    out += c;
  }
  out += quote;
  return out;
}

}  // namespace qel
