/*
 * Finds keyword=value entries in a delimited list for the string service's key reads and writes.
 * next walks the entry starts and passes each to entry_at, which matches the lowered keyword,
 * skips blanks with after_blanks and requires "=". The finder remembers its last blank run and "="
 * search, so later calls need not rescan them.
 */
#include "qel/utility/string_scan.h"

namespace qel::string_scan {

size_t KeyEntryFinder::after_blanks(size_t p) {
  // A position inside the last blank run ends where that run ended, so the run is not walked
  // again.
  if (run_from_ != kNone && p >= run_from_ && p < run_end_) return run_end_;
  run_from_ = p;
  while (p < list_.size() && list_[p] == ' ') ++p;
  run_end_ = p;
  return p;
}

std::optional<KeyEntry> KeyEntryFinder::entry_at(size_t k) {
  if (lowered_.compare(k, keyword_.size(), keyword_) != 0) return std::nullopt;
  size_t equals = after_blanks(k + keyword_.size());
  if (equals >= list_.size() || list_[equals] != '=') return std::nullopt;
  // With no separator the value runs to the list's end and nothing follows it.
  if (separator_.empty()) return KeyEntry{equals, list_.size(), kNone};
  size_t value_end = list_.find(separator_, equals + 1);
  if (value_end == kNone) return KeyEntry{equals, list_.size(), kNone};
  return KeyEntry{equals, value_end, value_end + separator_.size()};
}

std::optional<KeyEntry> KeyEntryFinder::next(size_t from) {
  if (keyword_.empty()) return std::nullopt;
  // Without a separator there are no entry boundaries, so any keyword occurrence followed by
  // blanks and "=" is an entry.
  if (separator_.empty()) {
    for (size_t k = lowered_.find(keyword_, from); k != kNone; k = lowered_.find(keyword_, k + 1))
      if (auto entry = entry_at(k)) return entry;
    return std::nullopt;
  }
  for (size_t start = from; start < list_.size();) {
    if (auto entry = entry_at(start)) return entry;
    // Another entry: it ends at the separator after its "=".
    if (equals_from_ == kNone || start < equals_from_ || (equals_at_ != kNone && start > equals_at_)) {
      equals_from_ = start;
      equals_at_ = list_.find('=', start);
    }
    size_t separator = list_.find(separator_, start);
    if (separator == kNone) break;
    // For "a=1;b=2" from 0: the "=" is at 1, the separator after it at 3, so the next start is 4.
    if (equals_at_ != kNone && equals_at_ <= separator) separator = list_.find(separator_, equals_at_ + 1);
    if (separator == kNone) break;
    start = separator + separator_.size();
  }
  return std::nullopt;
}

}  // namespace qel::string_scan
