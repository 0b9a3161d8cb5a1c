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
// copy of the sought text, and `fold` gives the same case of one character (the
// runtime's upper- or lower-case). The text is folded block by block, each
// block with enough of the next to hold an occurrence that starts in it, so no
// copy of the whole text is made; a case copy keeps every position, so positions
// are those of the text. A short text's copy is made on the stack: most texts
// searched are, and they then cost no allocation.
template <class Fold, class F>
void each_folded_occurrence(std::string_view text, std::string_view folded_sought, Fold&& fold, F&& f) {
  constexpr size_t kBlock = size_t{1} << 16;
  if (folded_sought.empty()) return;
  char small[256];
  std::string large;
  size_t next = 0;  // where the next occurrence may start: behind the last one
  for (size_t block = 0; block < text.size(); block += kBlock) {
    size_t end = std::min(text.size(), block + kBlock);
    if (next >= end) continue;
    std::string_view piece = text.substr(block, end - block + folded_sought.size() - 1);
    char* copy = small;
    if (piece.size() > sizeof small) {
      large.resize(piece.size());
      copy = large.data();
    }
    for (size_t i = 0; i < piece.size(); ++i) copy[i] = fold(piece[i]);
    std::string_view folded(copy, piece.size());
    for (size_t p = folded.find(folded_sought, std::max(next, block) - block); p != kNone && block + p < end;
         p = folded.find(folded_sought, next - block)) {
      f(block + p);
      next = block + p + folded_sought.size();
    }
  }
}

// One entry of a keyword=value list: its "=", the end of its value (the
// separator that follows it, or the end of the list) and where the entry after
// it begins (kNone at the end of the list), 0-based.
struct KeyEntry {
  size_t equals;
  size_t value_end;
  size_t next;
};

// Finds the entries of one keyword in a list, reading the list one way for
// both reading and replacing: entries follow one another, the first starts the
// list and each next one starts right behind the separator that ends the value
// before it. An entry is the keyword (without regard to case) at the start of
// one, optional blanks and "="; its value runs to the next separator (exact
// case). An entry of another keyword ends at the first separator after its own
// "=" (at the first separator, when none comes before it). An empty separator
// stands everywhere: the keyword is an entry wherever it is followed by "=",
// and its value runs to the end.
class KeyEntryFinder {
 public:
  // `lowered_list` and `lowered_keyword` are lower-case copies of the list and the
  // keyword; the views must outlive the finder.
  KeyEntryFinder(std::string_view list, std::string_view lowered_list, std::string_view lowered_keyword,
                 std::string_view separator)
      : list_(list), lowered_(lowered_list), keyword_(lowered_keyword), separator_(separator) {}

  // The first entry for the keyword among the entries from `from` on (0, or a
  // KeyEntry::next).
  std::optional<KeyEntry> next(size_t from);

 private:
  // The entry for the keyword that starts at `k`, if one does.
  std::optional<KeyEntry> entry_at(size_t k);
  size_t after_blanks(size_t p);

  std::string_view list_;
  std::string_view lowered_;
  std::string_view keyword_;
  std::string_view separator_;
  // The last run of blanks measured, [run_from_, run_end_): a keyword made of
  // blanks occurs inside such a run many times, and each must not measure it again.
  size_t run_from_ = kNone;
  size_t run_end_ = kNone;
  // The first "=" at or after where it was last looked for from, so that entries
  // without one do not look through the rest of the list again and again.
  size_t equals_from_ = kNone;
  size_t equals_at_ = kNone;
};

}  // namespace qel::string_scan
