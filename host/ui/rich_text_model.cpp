/*
 * Keeps the rich-text control's text in one buffer with a gap inside it, along with a 0-based
 * selection and the settings of the last search. Reads join the two sides of the gap. find and
 * replace_selection first call move_gap so the gap sits at the caret, then work on one side of it.
 * find saves its arguments for find_next, and the match it selects is what replace_selection then
 * overwrites.
 */
#include "host/ui/rich_text_model.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "host/ui/text_search.h"

namespace qmrt {

std::string RichTextModel::text() const {
  std::string t(before_gap());
  t += after_gap();
  return t;
}

void RichTextModel::set_text(std::string text) {
  buf_ = std::move(text);
  gap_start_ = gap_end_ = buf_.size();
  sel_start_ = 0;
  sel_length_ = 0;
}

std::string RichTextModel::selected_text() const {
  std::string t;
  t.reserve(sel_length_);
  const size_t end = sel_start_ + sel_length_;
  // A selection can straddle the gap. The part before gap_start_ comes from before_gap(), and the
  // rest comes from after_gap(), whose offsets count from gap_start_.
  if (sel_start_ < gap_start_) t += before_gap().substr(sel_start_, std::min(end, gap_start_) - sel_start_);
  if (end > gap_start_) {
    const size_t from = std::max(sel_start_, gap_start_) - gap_start_;
    t += after_gap().substr(from, end - gap_start_ - from);
  }
  return t;
}

void RichTextModel::move_gap(size_t at) {
  // Moving left shifts the n characters just before the gap to its far end, and moving right
  // shifts the n after it to its near end. For example, with the gap at 10 to 20 and `at` 6, bytes
  // 6 to 9 move to 16 to 19 and the gap becomes 6 to 16.
  if (at < gap_start_) {
    const size_t n = gap_start_ - at;
    std::memmove(&buf_[gap_end_ - n], &buf_[at], n);
    gap_start_ -= n;
    gap_end_ -= n;
  } else if (at > gap_start_) {
    const size_t n = at - gap_start_;
    std::memmove(&buf_[gap_start_], &buf_[gap_end_], n);
    gap_start_ += n;
    gap_end_ += n;
  }
}

void RichTextModel::select(int64_t start, int64_t length) {
  const int64_t size = static_cast<int64_t>(this->size());
  start = std::clamp<int64_t>(start, 0, size);
  length = std::clamp<int64_t>(length, 0, size - start);
  sel_start_ = static_cast<size_t>(start);
  sel_length_ = static_cast<size_t>(length);
}

int32_t RichTextModel::find(std::string_view sought, bool forward, bool insensitive, bool whole_word) {
  if (sought.empty()) return -1;
  has_last_ = true;
  last_sought_ = std::string(sought);
  last_forward_ = forward;
  last_insensitive_ = insensitive;
  last_whole_word_ = whole_word;

  // Only one side of the caret is searched; the gap moves next to it, keeping
  // the one character beyond the caret that a whole-word test looks at.
  const size_t n = sought.size();
  std::optional<size_t> found;
  if (forward) {
    const size_t from = sel_start_ + sel_length_;
    // Going forward, the gap stops one character before the caret, so after_gap() still holds that
    // character for the whole-word test. With the selection at 3 for 2, from is 5 and base is 4,
    // so the search begins at offset 1 and a match at offset 3 is position 7.
    const size_t base = from > 0 ? from - 1 : 0;
    move_gap(base);
    found = find_text(after_gap(), sought, from - base, true, insensitive, whole_word);
    if (found) *found += base;
  } else {
    const size_t from = sel_start_;
    // Going backward, the gap stops one past the caret, so before_gap() keeps the character after
    // it for the whole-word test.
    move_gap(std::min(from + 1, size()));
    found = find_text(before_gap(), sought, from, false, insensitive, whole_word);
  }
  if (!found) return 0;
  select(static_cast<int64_t>(*found), static_cast<int64_t>(n));
  return static_cast<int32_t>(std::min<size_t>(n, INT32_MAX));
}

int32_t RichTextModel::find_next() {
  if (!has_last_) return 0;
  // This is a copy because find overwrites last_sought_ while its argument is still being read.
  std::string sought = last_sought_;
  return find(sought, last_forward_, last_insensitive_, last_whole_word_);
}

int32_t RichTextModel::replace_selection(std::string_view replacement) {
  move_gap(sel_start_);
  // Widening the gap over the selection deletes the selected text.
  gap_end_ += sel_length_;
  if (gap_end_ - gap_start_ < replacement.size()) {
    // Grow the gap to at least the text's size, so growing stays amortised.
    const size_t grow = std::max(replacement.size(), size() + 64);
    buf_.insert(gap_end_, grow, '\0');
    gap_end_ += grow;
  }
  std::memcpy(&buf_[gap_start_], replacement.data(), replacement.size());
  gap_start_ += replacement.size();
  sel_start_ += replacement.size();
  sel_length_ = 0;
  return static_cast<int32_t>(std::min<size_t>(replacement.size(), INT32_MAX));
}

void RichTextModel::set_redraw(bool on) {
  // Only a real change of the switch is counted.
  if (on != redraw_) ++redraw_changes_;
  redraw_ = on;
}

}  // namespace qmrt
