#include "qel/utility/string_scan.h"

namespace qel::string_scan {

bool KeyEntryFinder::follows_separator(size_t k) const {
  // A keyword that starts the list is an entry; elsewhere the separator must end
  // right before it. Keywords that merely end another keyword ("key" in "mykey")
  // are no entries.
  if (k == 0) return true;
  if (k < separator_.size()) return false;
  return list_.substr(k - separator_.size(), separator_.size()) == separator_;
}

size_t KeyEntryFinder::after_blanks(size_t p) {
  if (run_from_ != kNone && p >= run_from_ && p < run_end_) return run_end_;
  run_from_ = p;
  while (p < list_.size() && list_[p] == ' ') ++p;
  run_end_ = p;
  return p;
}

std::optional<KeyEntry> KeyEntryFinder::next(size_t from) {
  if (keyword_.empty() || from >= lowered_.size()) return std::nullopt;
  for (size_t k = lowered_.find(keyword_, from); k != kNone; k = lowered_.find(keyword_, k + 1)) {
    if (!follows_separator(k)) continue;
    size_t equals = after_blanks(k + keyword_.size());
    if (equals >= list_.size() || list_[equals] != '=') continue;
    size_t value_end = separator_.empty() ? kNone : list_.find(separator_, equals + 1);
    return KeyEntry{equals, value_end == kNone ? list_.size() : value_end};
  }
  return std::nullopt;
}

}  // namespace qel::string_scan
