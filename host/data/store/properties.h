// Describe and Modify: a data store's and a Rowframe control's properties by
// path. Paths and property names are read in any case; several paths (or
// settings) in one text are separated by blanks, and a trailing blank is
// allowed.
//
// Describe answers one line per path (joined by a line feed):
//   Rowframe.Table.Filter          the filter criteria, "" when there are none (a
//                                  text SetFilter accepts again either way)
//   Rowframe.Table.Sort            the sort criteria, "?" when none
//   Rowframe.Table.UpdateTable     the update table, "?" when none
//   Rowframe.Table.UpdateWhere     how an update finds its row: "key",
//                                  "key_and_updatable" or "key_and_modified"
//   Rowframe.Table.Select          the retrieval statement, "?" when none
//   Rowframe.Table.Arguments       "name<TAB>type" per argument, one per line; "?" when none
//   Rowframe.Objects               every object's name, TAB-separated, in definition order
//   Rowframe.<band>.Height         header, detail, summary, footer; Header.N and
//                                  Trailer.N for group level N
//   Rowframe.FirstRowOnPage        the first row shown (0 when there is none)
//   Rowframe.HorizontalScrollSplit, .HorizontalScrollPosition, .HorizontalScrollPosition2
//   <object>.<property>            name, type ("column", "compute", "text"), id,
//                                  dbname, coltype, key, update ("yes"/"no"),
//                                  initial, header, values, text, expression,
//                                  x, y, width, height, band, alignment, border,
//                                  format, protect, visible, taborder
//   Evaluate('expression', row)    the expression's value for a row (0: none)
// "!" for an object or property that is not there, "?" for a property without a
// value (a column's format, initial value or header).
//
// Modify takes settings `path=value`, the value quoted ('...' or "...", with
// tilde escapes) or a word: an object's x, y, width, height, border, alignment,
// format, band, protect, visible, taborder, header and dbname (columns), text
// (texts) and expression (computed fields); Rowframe.Table.Filter, .Sort,
// .UpdateTable, .UpdateWhere and .Select; band heights; FirstRowOnPage and the horizontal
// scroll split and positions. All or nothing: "" when every setting was
// applied, otherwise a text naming the first that failed ("column 14: no object
// \"emp_idx\"") and nothing changed. An empty text changes nothing and answers "".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/data/store/data_store.h"

namespace qmrt::data {

// What a store shows beside its rows: the first row on the page and the
// horizontal scrolling (a data store keeps these too, unseen).
struct ViewState {
  int64_t first_row_on_page = 1;
  int32_t hsplit = 0;  // x of the split bar; 0 when the view is not split
  int32_t hpos1 = 0;   // scroll position of the left (or only) pane
  int32_t hpos2 = 0;   // scroll position of the right pane
};

std::string describe(DataStore& ds, const ViewState& view, std::string_view paths);
std::string modify(DataStore& ds, ViewState& view, std::string_view settings);

// The first row on the page as Describe answers it: clamped to the rows held.
int64_t first_row_on_page(const DataStore& ds, const ViewState& view);

}  // namespace qmrt::data
