#include "host/ui/rich_text_model.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "host/ui/text_search.h"

namespace qmrt {

void RichTextModel::set_text(std::string text) {
  text_ = std::move(text);
  sel_start_ = 0;
  sel_length_ = 0;
}

void RichTextModel::select(int64_t start, int64_t length) {
  const int64_t size = static_cast<int64_t>(text_.size());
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

  const size_t n = sought.size();
  std::optional<size_t> found = find_text(text_, sought, forward ? sel_start_ + sel_length_ : sel_start_,
                                          forward, insensitive, whole_word);
  if (!found) return 0;
  select(static_cast<int64_t>(*found), static_cast<int64_t>(n));
  return static_cast<int32_t>(std::min<size_t>(n, INT32_MAX));
}

int32_t RichTextModel::find_next() {
  if (!has_last_) return 0;
  std::string sought = last_sought_;
  return find(sought, last_forward_, last_insensitive_, last_whole_word_);
}

int32_t RichTextModel::replace_selection(std::string_view replacement) {
  text_.replace(sel_start_, sel_length_, replacement);
  sel_start_ += replacement.size();
  sel_length_ = 0;
  return static_cast<int32_t>(std::min<size_t>(replacement.size(), INT32_MAX));
}

void RichTextModel::set_redraw(bool on) {
  if (on != redraw_) ++redraw_changes_;
  redraw_ = on;
}

}  // namespace qmrt
