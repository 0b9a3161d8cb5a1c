// The Rowframe control as a find-and-replace target: its cell texts (the items
// as GetItemString gives them, a null as "") searched in row and column order,
// over the primary rows and the columns that are not hidden. A selection lies in
// the current cell (making another cell current drops it). A search starts at
// the caret (the end of the selection going forward, its start going backward;
// without a selection, at the current cell or else at the first or last cell)
// and never wraps past the first or
// last cell, so a replace-all loop always ends. A match is selected and its cell
// becomes the current row and column; a replacement goes into the item at once
// and leaves the caret after the new text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/store/data_store.h"

namespace qmrt {

class CellSearch {
 public:
  // The match's length, 0 when there is none (the selection stays), -1 for an
  // empty text.
  int32_t find(data::DataStore& ds, std::string_view sought, bool forward, bool insensitive, bool whole_word);
  // The last find again from the caret; 0 when there was no find yet.
  int32_t find_next(data::DataStore& ds);
  std::string selected_text(const data::DataStore& ds) const;
  // Replaces the selection (inserts at the caret when nothing is selected): the
  // length of the new text, or -1 when there is no cell or the new text does
  // not read as the column's type (nothing changes then).
  int32_t replace(data::DataStore& ds, std::string_view replacement);
  // Selects within the current cell (0-based start, both clamped); the length selected.
  int64_t select(data::DataStore& ds, int64_t start, int64_t length);
  // The length of every text the search visits, summed: no search finds more
  // matches than this.
  static int64_t text_length(const data::DataStore& ds);

 private:
  // The selected cell's row number and column, or {0, 0}.
  std::pair<int64_t, int> selected_cell(const data::DataStore& ds) const;

  int32_t row_id_ = 0;
  int col_ = 0;
  size_t start_ = 0;
  size_t length_ = 0;
  bool has_last_ = false;
  std::string last_sought_;
  bool last_forward_ = true, last_insensitive_ = false, last_whole_word_ = false;
};

// The text of a cell as the search sees it ("" for a null or missing item).
std::string cell_search_text(const data::DataStore& ds, int64_t row, int col);

}  // namespace qmrt
