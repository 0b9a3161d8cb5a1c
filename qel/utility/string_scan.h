// Single passes over a text for the string service: every occurrence of a text
// left to right, and the entries of keyword=value lists. Each works on views of
// the text as it was given and makes no copy per match, so a text of any length
// costs one pass.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qel::string_scan {

inline constexpr size_t kNone = std::string_view::npos;

// Calls f(position) for each occurrence of `sought` in `text` (0-based), left to
// right and without overlap: the search goes on behind each occurrence. An empty
// `sought` occurs nowhere.
template <class F>
void each_occurrence(std::string_view text, std::string_view sought, F&& f) {
  if (sought.empty()) return;
  for (size_t p = text.find(sought); p != kNone; p = text.find(sought, p + sought.size())) f(p);
}

// The same occurrences found without regard to case: `folded_sought` is a case
// copy of the sought text, and `fold` makes the same case copy of the text (the
// runtime's upper- or lower-case copy). The text is folded block by block, each
// block with enough of the next to hold an occurrence that starts in it, so no
// copy of the whole text is made; a case copy keeps every position, so positions
// are those of the text.
template <class Fold, class F>
void each_folded_occurrence(std::string_view text, std::string_view folded_sought, Fold&& fold, F&& f) {
  constexpr size_t kBlock = size_t{1} << 16;
  if (folded_sought.empty()) return;
  size_t next = 0;  // where the next occurrence may start: behind the last one
  for (size_t block = 0; block < text.size(); block += kBlock) {
    size_t end = std::min(text.size(), block + kBlock);
    if (next >= end) continue;
    std::string folded = fold(text.substr(block, end - block + folded_sought.size() - 1));
    for (size_t p = folded.find(folded_sought, std::max(next, block) - block); p != kNone && block + p < end;
         p = folded.find(folded_sought, next - block)) {
      f(block + p);
      next = block + p + folded_sought.size();
    }
  }
}

// One entry of a keyword=value list: its "=" and the end of its value (the
// separator that follows it, or the end of the list), 0-based.
struct KeyEntry {
  size_t equals;
  size_t value_end;
};

// Finds the entries of one keyword in a list. An entry is an occurrence of the
// keyword (found without regard to case) that starts the list or stands right
// after the separator (exact case; an empty separator stands everywhere),
// followed by optional blanks and "=". Positions are those of the whole list.
class KeyEntryFinder {
 public:
  // `lowered_list` and `lowered_keyword` are lower-case copies of the list and the
  // keyword; the views must outlive the finder.
  KeyEntryFinder(std::string_view list, std::string_view lowered_list, std::string_view lowered_keyword,
                 std::string_view separator)
      : list_(list), lowered_(lowered_list), keyword_(lowered_keyword), separator_(separator) {}

  // The first entry whose keyword begins at or after `from`.
  std::optional<KeyEntry> next(size_t from);

 private:
  bool follows_separator(size_t k) const;
  size_t after_blanks(size_t p);

  std::string_view list_;
  std::string_view lowered_;
  std::string_view keyword_;
  std::string_view separator_;
  // The last run of blanks measured, [run_from_, run_end_): a keyword made of
  // blanks occurs inside such a run many times, and each must not measure it again.
  size_t run_from_ = kNone;
  size_t run_end_ = kNone;
};

}  // namespace qel::string_scan
