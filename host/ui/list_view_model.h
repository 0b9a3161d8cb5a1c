// The headless list view: items with their label, data, pictures, position and
// state flags; report columns; the small, large and state picture lists; the
// searches and sorts the list-view control offers. Indexes are 1-based as the
// script language has them. Report-view cell texts are the label's tab-separated
// parts: column 1 is the text before the first tab.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/runtime/value.h"

namespace qmrt {

struct ListItem {
  std::string label;
  Value data;  // any value, null when none was given
  int16_t picture = 0;
  int16_t state_picture = 0;
  int16_t overlay = 0;
  int16_t x = 0;
  int16_t y = 0;
  bool selected = false;
  bool focused = false;
  bool cut = false;
  bool drop = false;
};

struct ListColumn {
  std::string label;
  int16_t alignment = 0;
  int16_t width = 0;
};

// Codes of the search directions. Up and left walk toward the first item, the
// others toward the last (a headless list has one dimension).
enum ListDirection : int16_t {
  kDirectionAll = 0,
  kDirectionUp = 1,
  kDirectionDown = 2,
  kDirectionRight = 3,
  kDirectionLeft = 4
};
// Codes of the sort types.
enum ListSortType : int16_t { kUnsorted = 0, kAscending = 1, kDescending = 2, kUserDefinedSort = 3 };
enum class PictureList { kSmall, kLarge, kState };

class ListViewModel {
 public:
  int32_t total_items() const { return static_cast<int32_t>(items_.size()); }
  const ListItem* item(int64_t index) const;
  // Appends an item; answers its index.
  int32_t add_item(ListItem item);
  // Inserts before `index`; an index past the end appends. -1 below 1.
  int32_t insert_item(int64_t index, ListItem item);
  int32_t set_item(int64_t index, ListItem item);  // 1, or -1 for no such item
  // set_item with the new item written over the old one, whose label's storage
  // it may reuse: `fill` sets every field.
  int32_t refill_item(int64_t index, const std::function<void(ListItem&)>& fill);
  int32_t delete_item(int64_t index);              // 1, or -1 when nothing was removed
  int32_t delete_items();                          // 1
  // Cell text of a report column (1-based): the label's part, "" past its parts.
  bool cell_text(int64_t index, int64_t column, std::string& text) const;
  int32_t set_cell_text(int64_t index, int64_t column, std::string_view text);

  int32_t total_selected() const;
  int32_t selected_index() const;  // the first selected item, -1 when none
  // The first item after `start` in the direction that has every state whose
  // criterion is true (every item when none is); -1 when none or start < 0.
  int32_t find_item(int64_t start, int16_t direction, bool focused, bool selected, bool cut, bool drop) const;
  // The first item after `start` whose label begins with (partial) or equals the
  // text, without regard to case; with wrap the search goes on from the first.
  int32_t find_label(int64_t start, std::string_view label, bool partial, bool wrap) const;

  int32_t add_column(ListColumn c);
  int32_t insert_column(int64_t index, ListColumn c);
  int32_t set_column(int64_t index, ListColumn c);
  const ListColumn* column(int64_t index) const;
  int32_t delete_column(int64_t index);
  int32_t delete_columns();
  int32_t total_columns() const { return static_cast<int32_t>(columns_.size()); }

  // Adds a picture by name; a name already in the list answers its index.
  int32_t add_picture(PictureList list, std::string_view name);
  int32_t delete_pictures(PictureList list);
  const std::vector<std::string>& pictures(PictureList list) const;

  // Sorts by the cell texts of a column (case-insensitive), ascending or descending.
  int32_t sort_by_text(int64_t column, bool descending);
  // Sorts with a comparison of the items at two current indexes: above 0 when the
  // first belongs after the second. The sort is a stable merge sort that needs no
  // consistency from the comparison: every answer still gives a permutation of the
  // items, and the items are rearranged only once every comparison has answered.
  // -1 when the comparison changed the number of items meanwhile.
  int32_t sort_by(const std::function<int64_t(int32_t, int32_t)>& compare);

 private:
  void keep_single_focus(size_t focused_at);
  std::vector<std::string>& picture_list(PictureList list);
  // A deque: deleting the selected items one by one from the front stays linear.
  std::deque<ListItem> items_;
  std::vector<ListColumn> columns_;
  std::vector<std::string> small_, large_, state_;
};

}  // namespace qmrt
