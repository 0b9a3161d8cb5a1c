/*
 * Searches the Rowframe control's cell texts and edits the selection within them. The selection is
 * a row id, a column and a byte span, so it follows its row when rows move, and selected_cell
 * accepts it only while that row and column are current. find takes a start cell and offset from
 * the selection or the current cell, then walks the cells in row and column order through
 * find_text until it finds a match or reaches an end. replace rewrites the selected cell's text,
 * converts it back to the column's type and stores it.
 */
#include "host/ui/rowframe_search.h"

#include <algorithm>

#include "host/data/store/cell_values.h"
#include "host/ui/text_search.h"

namespace qmrt {
namespace {

using data::Buffer;

// The columns a search visits, in column order: those not hidden.
std::vector<int> searched_columns(const data::DataStore& ds) {
  std::vector<int> cols;
  if (const data::Definition* d = ds.definition())
    for (size_t i = 0; i < d->columns.size(); ++i)
      if (d->columns[i].layout.visible != "0") cols.push_back(static_cast<int>(i) + 1);
  return cols;
}

}  // namespace

std::string cell_search_text(const data::DataStore& ds, int64_t row, int col) {
  const data::Cell* c = ds.item(row, col, Buffer::kPrimary);
  if (!c) return "";
  // col is 1-based into the definition's columns. A cell with no text form gives "".
  auto t = data::cell_text(*c, ds.definition()->columns[static_cast<size_t>(col - 1)].type);
  return t.value_or("");
}

int64_t CellSearch::text_length(const data::DataStore& ds) {
  int64_t total = 0;
  const std::vector<int> cols = searched_columns(ds);
  // Every searched cell of every row is read, so the cost grows with rows times columns.
  for (int64_t row = 1, rows = ds.row_count(); row <= rows; ++row)
    for (int col : cols) total += static_cast<int64_t>(cell_search_text(ds, row, col).size());
  return total;
}

// A selection belongs to its cell: once another cell is current it is gone.
std::pair<int64_t, int> CellSearch::selected_cell(const data::DataStore& ds) const {
  // A row id of 0 means there is no selection. row_from_id maps the id back to the row's present
  // number.
  int64_t row = row_id_ ? ds.row_from_id(row_id_, Buffer::kPrimary) : 0;
  if (row < 1 || row != ds.current_row() || col_ != ds.current_column()) return {0, 0};
  return {row, col_};
}

int32_t CellSearch::find(data::DataStore& ds, std::string_view sought, bool forward, bool insensitive,
                         bool whole_word) {
  if (sought.empty()) return -1;
  has_last_ = true;
  last_sought_ = std::string(sought);
  last_forward_ = forward;
  last_insensitive_ = insensitive;
  last_whole_word_ = whole_word;

  const std::vector<int> cols = searched_columns(ds);
  const int64_t rows = ds.row_count();
  if (cols.empty() || rows == 0) return 0;
  const size_t last_col = cols.size() - 1;
  // Where the search starts: the caret in the selected cell, else the current cell.
  int64_t row = 0;
  size_t ci = 0;
  size_t offset = 0;
  bool from_end = false;  // backward: from the end of the cell's text
  auto [sel_row, sel_col] = selected_cell(ds);
  auto col_index = [&](int col) { return std::find(cols.begin(), cols.end(), col); };
  if (sel_row > 0 && col_index(sel_col) != cols.end()) {
    row = sel_row;
    ci = static_cast<size_t>(col_index(sel_col) - cols.begin());
    // A forward search resumes after the selection and a backward one before it: a selection at 4
    // for 3 gives offset 7 forward and 4 backward.
    offset = forward ? start_ + length_ : start_;
  } else if (ds.current_row() > 0 && col_index(ds.current_column()) != cols.end()) {
    row = ds.current_row();
    ci = static_cast<size_t>(col_index(ds.current_column()) - cols.begin());
    // Without a selection the whole current cell is searched: from its start going forward, from
    // its end going backward.
    from_end = !forward;
  } else {
    row = forward ? 1 : rows;
    ci = forward ? 0 : last_col;
    from_end = !forward;
  }
  while (true) {
    std::string text = cell_search_text(ds, row, cols[ci]);
    // The offset is clamped to the text because the cell may have shrunk since the selection was
    // made.
    size_t from = from_end ? text.size() : std::min(offset, text.size());
    if (auto at = find_text(text, sought, from, forward, insensitive, whole_word)) {
      // A match stores its row id rather than its number, and makes its cell current so that
      // selected_cell accepts it.
      row_id_ = ds.row_id(row, Buffer::kPrimary);
      col_ = cols[ci];
      start_ = *at;
      length_ = sought.size();
      ds.set_current_row(row);
      ds.set_current_column(col_);
      return static_cast<int32_t>(std::min<size_t>(sought.size(), INT32_MAX));
    }
    if (forward) {
      if (ci == last_col) {
        // Past the last column the walk moves to the first column of the next row. Past the last
        // row it stops with 0 and leaves the selection as it was.
        if (row == rows) return 0;
        ++row;
        ci = 0;
      } else {
        ++ci;
      }
      offset = 0;
    } else {
      if (ci == 0) {
        // Going backward, the walk stops with 0 at row 1's first column; otherwise it steps to the
        // previous row's last column.
        if (row == 1) return 0;
        --row;
        ci = last_col;
      } else {
        --ci;
      }
      // Every earlier cell is searched from the end of its text.
      from_end = true;
    }
  }
}

int32_t CellSearch::find_next(data::DataStore& ds) {
  if (!has_last_) return 0;
  // This is a copy because find overwrites last_sought_ while its argument is still being read.
  std::string sought = last_sought_;
  return find(ds, sought, last_forward_, last_insensitive_, last_whole_word_);
}

std::string CellSearch::selected_text(const data::DataStore& ds) const {
  auto [row, col] = selected_cell(ds);
  if (row == 0) return "";
  std::string text = cell_search_text(ds, row, col);
  // The cell may have changed since the selection was made, and a start beyond its text gives "".
  if (start_ >= text.size()) return "";
  return text.substr(start_, length_);
}

int32_t CellSearch::replace(data::DataStore& ds, std::string_view replacement) {
  auto [row, col] = selected_cell(ds);
  if (row == 0) return -1;
  std::string text = cell_search_text(ds, row, col);
  // Start and length are clamped to the cell's present text. With nothing selected, the
  // replacement is inserted at the caret.
  size_t start = std::min(start_, text.size());
  size_t length = std::min(length_, text.size() - start);
  text.replace(start, length, replacement);
  const data::ColumnType& t = ds.definition()->columns[static_cast<size_t>(col - 1)].type;
  std::optional<data::Cell> cell =
      text.empty() && !t.is_text() ? data::Cell() : data::cell_from_text(text, t);
  if (!cell || ds.set_item(row, col, std::move(*cell)) != 1) return -1;
  // The caret moves past the new text only on success. A failed conversion or store leaves the
  // cell and the selection untouched.
  start_ = start + replacement.size();
  length_ = 0;
  return static_cast<int32_t>(std::min<size_t>(replacement.size(), INT32_MAX));
}

int64_t CellSearch::select(data::DataStore& ds, int64_t start, int64_t length) {
  int64_t row = ds.current_row();
  int col = ds.current_column();
  // Without a current cell nothing is selected, and 0 is answered.
  if (row < 1 || col < 1) return 0;
  const int64_t size = static_cast<int64_t>(cell_search_text(ds, row, col).size());
  start = std::clamp<int64_t>(start, 0, size);
  length = std::clamp<int64_t>(length, 0, size - start);
  row_id_ = ds.row_id(row, Buffer::kPrimary);
  col_ = col;
  start_ = static_cast<size_t>(start);
  length_ = static_cast<size_t>(length);
  return length;
}

}  // namespace qmrt
