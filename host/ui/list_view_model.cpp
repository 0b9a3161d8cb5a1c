/*
 * Keeps a list view's items, columns and three picture lists in memory, addressed by 1-based
 * indexes. Methods answer -1 for a bad index or a full list, and 1 or the new index on success. An
 * item's label holds its cells separated by tabs, which the cell methods split and rebuild. Adding
 * or updating a focused item clears the focus of every other item. Sorting settles a stable order
 * of positions before it moves any item.
 */
#include "host/ui/list_view_model.h"

#include <algorithm>

namespace qmrt {
namespace {

// n tabs give n + 1 parts, so an empty text gives one empty part. The parts view s and live only
// as long as its text.
std::vector<std::string_view> split_tabs(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t tab = s.find('\t', start);
    parts.push_back(s.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return parts;
}

// Only ASCII A to Z fold, bytes compare unsigned, and a prefix sorts first: "ab" against "ABC"
// gives -1.
int compare_folded(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool in_range(int64_t index, size_t size) { return index >= 1 && index <= static_cast<int64_t>(size); }

}  // namespace

const ListItem* ListViewModel::item(int64_t index) const {
  return in_range(index, items_.size()) ? &items_[static_cast<size_t>(index - 1)] : nullptr;
}

// Clears the flag on every other item and leaves focused_at as it is.
void ListViewModel::keep_single_focus(size_t focused_at) {
  for (size_t i = 0; i < items_.size(); ++i)
    if (i != focused_at) items_[i].focused = false;
}

int32_t ListViewModel::add_item(ListItem item) { return insert_item(total_items() + 1, std::move(item)); }

int32_t ListViewModel::insert_item(int64_t index, ListItem item) {
  // An index past the end appends: with three items, index 10 gives at = 3 and returns 4.
  if (index < 1 || items_.size() >= 0x7FFF) return -1;  // indexes are 16-bit integers
  size_t at = std::min(static_cast<size_t>(index - 1), items_.size());
  bool focused = item.focused;
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  if (focused) keep_single_focus(at);
  return static_cast<int32_t>(at + 1);
}

int32_t ListViewModel::set_item(int64_t index, ListItem item) {
  if (!in_range(index, items_.size())) return -1;
  size_t at = static_cast<size_t>(index - 1);
  bool focused = item.focused;
  items_[at] = std::move(item);
  if (focused) keep_single_focus(at);
  return 1;
}

// fill edits the item in place, and the focus rule is applied afterwards to what fill left.
int32_t ListViewModel::refill_item(int64_t index, const std::function<void(ListItem&)>& fill) {
  if (!in_range(index, items_.size())) return -1;
  size_t at = static_cast<size_t>(index - 1);
  ListItem& it = items_[at];
  fill(it);
  if (it.focused) keep_single_focus(at);
  return 1;
}

int32_t ListViewModel::delete_item(int64_t index) {
  if (!in_range(index, items_.size())) return -1;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index - 1));
  return 1;
}

int32_t ListViewModel::delete_items() {
  items_.clear();
  return 1;
}

// Gives empty text and true for a column past the last cell, and false only for a bad index or a
// column below 1. With label "a\tb\tc", column 2 gives "b" and column 5 gives "".
bool ListViewModel::cell_text(int64_t index, int64_t column, std::string& text) const {
  const ListItem* it = item(index);
  if (!it || column < 1) return false;
  // The part after the (column - 1)th tab, up to the next one.
  std::string_view rest = it->label;
  for (int64_t skip = column - 1; skip > 0; --skip) {
    size_t tab = rest.find('\t');
    if (tab == std::string_view::npos) {
      text.clear();
      return true;
    }
    rest.remove_prefix(tab + 1);
  }
  text.assign(rest.substr(0, rest.find('\t')));
  return true;
}

int32_t ListViewModel::set_cell_text(int64_t index, int64_t column, std::string_view text) {
  if (!in_range(index, items_.size()) || column < 1 || column > 0x7FFF) return -1;
  ListItem& it = items_[static_cast<size_t>(index - 1)];
  std::vector<std::string> parts;
  for (auto p : split_tabs(it.label)) parts.emplace_back(p);
  // Missing cells are padded empty: setting column 3 of label "a" to "X" gives "a\t\tX". The
  // column cap above bounds this resize.
  if (static_cast<int64_t>(parts.size()) < column) parts.resize(static_cast<size_t>(column));
  parts[static_cast<size_t>(column - 1)] = std::string(text);
  std::string label;
  for (size_t i = 0; i < parts.size(); ++i) label += (i ? "\t" : "") + parts[i];
  it.label = std::move(label);
  return 1;
}

int32_t ListViewModel::total_selected() const {
  return static_cast<int32_t>(
      std::count_if(items_.begin(), items_.end(), [](const ListItem& i) { return i.selected; }));
}

int32_t ListViewModel::selected_index() const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].selected) return static_cast<int32_t>(i + 1);
  return -1;
}

// Searches strictly after start, or strictly before it for up and left; any other direction
// searches forward. Each true flag requires that property, so with all flags false any item
// matches.
int32_t ListViewModel::find_item(int64_t start, int16_t direction, bool focused, bool selected, bool cut,
                                 bool drop) const {
  if (start < 0) return -1;
  auto matches = [&](const ListItem& it) {
    return (!focused || it.focused) && (!selected || it.selected) && (!cut || it.cut) && (!drop || it.drop);
  };
  const int64_t n = total_items();
  if (direction == kDirectionUp || direction == kDirectionLeft) {
    // A start past the end scans from the last item, and a start of 0 or 1 finds nothing upward.
    for (int64_t i = std::min(start - 1, n); i >= 1; --i)
      if (matches(items_[static_cast<size_t>(i - 1)])) return static_cast<int32_t>(i);
    return -1;
  }
  for (int64_t i = start + 1; i <= n; ++i)
    if (matches(items_[static_cast<size_t>(i - 1)])) return static_cast<int32_t>(i);
  return -1;
}

// Searches forward from start + 1. With wrap it continues from 1 through start, so with five items
// and start 3 the order is 4, 5, 1, 2, 3.
int32_t ListViewModel::find_label(int64_t start, std::string_view label, bool partial, bool wrap) const {
  if (start < 0) return -1;
  const int64_t n = total_items();
  auto matches = [&](const ListItem& it) {
    std::string_view l = it.label;
    // A partial match compares the item label's first label.size() bytes. An item label shorter
    // than label stays whole and so never matches.
    if (partial) l = l.substr(0, label.size());
    return compare_folded(l, label) == 0;
  };
  for (int64_t i = start + 1; i <= n; ++i)
    if (matches(items_[static_cast<size_t>(i - 1)])) return static_cast<int32_t>(i);
  if (wrap)
    for (int64_t i = 1; i <= std::min(start, n); ++i)
      if (matches(items_[static_cast<size_t>(i - 1)])) return static_cast<int32_t>(i);
  return -1;
}

int32_t ListViewModel::add_column(ListColumn c) { return insert_column(total_columns() + 1, std::move(c)); }

int32_t ListViewModel::insert_column(int64_t index, ListColumn c) {
  if (index < 1 || columns_.size() >= 0x7FFF) return -1;
  size_t at = std::min(static_cast<size_t>(index - 1), columns_.size());
  columns_.insert(columns_.begin() + static_cast<std::ptrdiff_t>(at), std::move(c));
  return static_cast<int32_t>(at + 1);
}

int32_t ListViewModel::set_column(int64_t index, ListColumn c) {
  if (!in_range(index, columns_.size())) return -1;
  columns_[static_cast<size_t>(index - 1)] = std::move(c);
  return 1;
}

const ListColumn* ListViewModel::column(int64_t index) const {
  return in_range(index, columns_.size()) ? &columns_[static_cast<size_t>(index - 1)] : nullptr;
}

int32_t ListViewModel::delete_column(int64_t index) {
  if (!in_range(index, columns_.size())) return -1;
  columns_.erase(columns_.begin() + static_cast<std::ptrdiff_t>(index - 1));
  return 1;
}

int32_t ListViewModel::delete_columns() {
  columns_.clear();
  return 1;
}

const std::vector<std::string>& ListViewModel::pictures(PictureList list) const {
  return list == PictureList::kSmall ? small_ : list == PictureList::kLarge ? large_ : state_;
}

std::vector<std::string>& ListViewModel::picture_list(PictureList list) {
  return list == PictureList::kSmall ? small_ : list == PictureList::kLarge ? large_ : state_;
}

int32_t ListViewModel::add_picture(PictureList list, std::string_view name) {
  std::vector<std::string>& v = picture_list(list);
  // An exact name already present returns its index instead of adding a duplicate. This check runs
  // before the cap, so known names are found even in a full list.
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == name) return static_cast<int32_t>(i + 1);
  if (v.size() >= 0x7FFF) return -1;
  v.emplace_back(name);
  return static_cast<int32_t>(v.size());
}

int32_t ListViewModel::delete_pictures(PictureList list) {
  picture_list(list).clear();
  return 1;
}

int32_t ListViewModel::sort_by_text(int64_t column, bool descending) {
  if (column < 1) return -1;
  // Cell texts are taken once, indexed by original position, which is what sort_by hands the
  // comparison. descending negates the answer, so equal texts keep their order either way.
  std::vector<std::string> texts(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) cell_text(static_cast<int64_t>(i + 1), column, texts[i]);
  return sort_by([&](int32_t a, int32_t b) {
    int c = compare_folded(texts[static_cast<size_t>(a - 1)], texts[static_cast<size_t>(b - 1)]);
    return static_cast<int64_t>(descending ? -c : c);
  });
}

// A bottom-up merge sort over positions. compare gets the original 1-based positions of two items
// and answers above 0 when the first belongs after the second.
int32_t ListViewModel::sort_by(const std::function<int64_t(int32_t, int32_t)>& compare) {
  const size_t n = items_.size();
  // Positions as they stand during the sort: the comparison reads the items where
  // they are, so nothing moves until the order is settled.
  std::vector<int32_t> order(n), scratch(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<int32_t>(i + 1);
  // Runs double each pass, and a list of 0 or 1 items skips the loop. Each pass fills every slot
  // of scratch before the swap.
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t a = lo, b = mid, out = lo;
      // Take from the right run only when the left item belongs after it: equal
      // items (and any answer of 0 or below) keep their order.
      while (a < mid && b < hi) scratch[out++] = compare(order[a], order[b]) > 0 ? order[b++] : order[a++];
      while (a < mid) scratch[out++] = order[a++];
      while (b < hi) scratch[out++] = order[b++];
    }
    order.swap(scratch);
  }
  // If the comparison changed the number of items, the order no longer fits them, so the answer is
  // -1 and the items stay as they are.
  if (items_.size() != n) return -1;
  std::deque<ListItem> sorted;
  // Items are moved out in the settled order into a fresh deque, which then replaces the list.
  for (int32_t i : order) sorted.push_back(std::move(items_[static_cast<size_t>(i - 1)]));
  items_ = std::move(sorted);
  return 1;
}

}  // namespace qmrt
