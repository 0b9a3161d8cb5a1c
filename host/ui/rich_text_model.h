// The headless rich-text control's text and selection, with its search and
// replace. Searches start at the caret (the end of the selection going forward,
// its start going backward) and never wrap past either end of the text, so a
// replace-all loop always ends; a replacement leaves the caret after the new
// text, where the next search resumes. Positions are 0-based here; the control's
// functions give them 1-based.
//
// The text is kept with a gap at the place of the last edit or search, so a
// replacement costs what it moves since the last one and replacing every match
// of a long text stays linear: a search from the caret needs only the text on
// one side of the gap, and the gap follows the caret.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qmrt {

class RichTextModel {
 public:
  std::string text() const;
  size_t size() const { return buf_.size() - (gap_end_ - gap_start_); }
  // Replaces the whole text; the caret goes to the start with nothing selected.
  void set_text(std::string text);
  // Selects `length` characters from `start`, both clamped to the text.
  void select(int64_t start, int64_t length);
  size_t selection_start() const { return sel_start_; }
  size_t selection_length() const { return sel_length_; }
  std::string selected_text() const;

  // Finds `sought` from the caret and selects the match: answers the match's
  // length, 0 when there is none (the selection stays), -1 for an empty text.
  int32_t find(std::string_view sought, bool forward, bool insensitive, bool whole_word);
  // The last find again from the caret; 0 when there was no find yet.
  int32_t find_next();
  // Replaces the selection (inserts at the caret when nothing is selected);
  // answers the length of the new text.
  int32_t replace_selection(std::string_view replacement);

  // Repainting switch: counted so tests can see that it was turned off and back on.
  void set_redraw(bool on);
  bool redraw() const { return redraw_; }
  int32_t redraw_changes() const { return redraw_changes_; }

 private:
  // Moves the gap so that it begins at text position `at`.
  void move_gap(size_t at);
  // Text positions [0, gap) and [gap, size()) as the buffer holds them.
  std::string_view before_gap() const { return std::string_view(buf_).substr(0, gap_start_); }
  std::string_view after_gap() const { return std::string_view(buf_).substr(gap_end_); }

  std::string buf_;  // the text with the gap [gap_start_, gap_end_) inside
  size_t gap_start_ = 0;
  size_t gap_end_ = 0;
  size_t sel_start_ = 0;
  size_t sel_length_ = 0;
  bool has_last_ = false;
  std::string last_sought_;
  bool last_forward_ = true, last_insensitive_ = false, last_whole_word_ = false;
  bool redraw_ = true;
  int32_t redraw_changes_ = 0;
};

}  // namespace qmrt
