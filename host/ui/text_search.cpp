/*
 * Searches one byte string for another, folding only ASCII letters when asked and checking word
 * edges when asked. find_text runs every candidate start through one matching lambda, walking up
 * from the given position, or down from the last start whose match ends at or before it.
 */
#include "host/ui/text_search.h"

#include <algorithm>

namespace qmrt {
namespace {

// Only 'A' to 'Z' fold; bytes above 127 compare as they are.
unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

bool is_word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 128;
}

}  // namespace

std::optional<size_t> find_text(std::string_view text, std::string_view sought, size_t from, bool forward,
                                bool insensitive, bool whole_word) {
  const size_t n = sought.size();
  if (n == 0 || n > text.size()) return std::nullopt;
  auto matches_at = [&](size_t p) {
    for (size_t k = 0; k < n; ++k) {
      unsigned char a = static_cast<unsigned char>(text[p + k]), b = static_cast<unsigned char>(sought[k]);
      if (insensitive ? fold(a) != fold(b) : a != b) return false;
    }
    if (whole_word) {
      if (p > 0 && is_word_char(static_cast<unsigned char>(text[p - 1]))) return false;
      if (p + n < text.size() && is_word_char(static_cast<unsigned char>(text[p + n]))) return false;
    }
    return true;
  };
  const size_t last_start = text.size() - n;
  if (forward) {
    for (size_t p = from; p <= last_start; ++p)
      if (matches_at(p)) return p;
  } else if (from >= n) {
    // With from = 7 and n = 3, the first start tried is 4, whose match covers bytes 4 to 6 and
    // ends at 7. When from < n, no match can end that early, so nothing is tried.
    for (size_t p = std::min(from - n, last_start) + 1; p-- > 0;)
      if (matches_at(p)) return p;
  }
  return std::nullopt;
}

}  // namespace qmrt
