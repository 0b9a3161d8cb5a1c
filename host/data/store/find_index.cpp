/*
 * Answers an equality Find from a hash of row ids keyed by the encoded values of the index's
 * columns. It returns nullopt, so the caller walks the rows, when the store is small, when the
 * expression is not only text equalities, or when a column set is asked for the first time. build
 * fills ids_ and its reverse map key_by_id_ from the primary, filter and delete buffers. touch
 * queues changed ids, and refresh re-keys only those ids before a lookup. Hits are then narrowed
 * by buffer, range and the expression itself.
 */
#include "host/data/store/find_index.h"

#include <algorithm>

#include "host/data/store/data_store.h"

namespace qmrt::data {

// Each value with its length before it, so that no two lists of values share a key.
void FindIndex::append_key(std::string& key, std::string_view value) {
  // Example: values "ab" and "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc", although the
  // plain concatenations would both be "abc".
  key += std::to_string(value.size());
  key += ':';
  key += value;
}

bool FindIndex::key_of(const Row& r, std::string& key) const {
  key.clear();
  for (int col : columns_) {
    // Columns are 1-based (Row::cell subtracts one), so a column past ncols has no cell; such a
    // row stays out of the index, like one with a null.
    if (col > r.ncols) return false;
    const Cell& c = r.cell(col);
    if (c.is_null()) return false;
    append_key(key, c.as_text());
  }
  return true;
}

void FindIndex::add(const Row& r) {
  std::string key;
  if (!key_of(r, key)) return;
  // Several rows may share a key: each is appended to the same list, and find chooses among them.
  ids_[key].push_back(r.id);
  // The key is kept per id so that refresh can find and remove the row's old entry when its values
  // change.
  key_by_id_.emplace(r.id, std::move(key));
}

void FindIndex::reset() {
  built_ = false;
  asked_columns_.clear();
  ids_.clear();
  key_by_id_.clear();
  changed_.clear();
}

void FindIndex::build(const DataStore& ds) {
  ids_.clear();
  key_by_id_.clear();
  changed_.clear();
  // Filtered and deleted rows are indexed too, so moving rows between buffers needs no rebuild;
  // find checks each hit's buffer instead.
  for (Buffer b : {Buffer::kPrimary, Buffer::kFilter, Buffer::kDelete})
    for (const Row* r : ds.buffer(b)) add(*r);
  built_ = true;
}

// Indexes again the rows made or changed since the last lookup.
void FindIndex::refresh(const DataStore& ds) {
  // Sorting and dropping duplicates re-keys a row touched many times only once.
  std::sort(changed_.begin(), changed_.end());
  changed_.erase(std::unique(changed_.begin(), changed_.end()), changed_.end());
  for (int32_t id : changed_) {
    // The id leaves the list under its old key first; an emptied list stays in ids_ and simply
    // yields no hit.
    if (auto old = key_by_id_.find(id); old != key_by_id_.end()) {
      auto& list = ids_[old->second];
      list.erase(std::remove(list.begin(), list.end(), id), list.end());
      key_by_id_.erase(old);
    }
    // An id whose row no longer exists is only removed; otherwise the row is keyed again from its
    // current values.
    if (const Row* r = ds.row_by_id(id)) add(*r);
  }
  changed_.clear();
}

std::optional<int64_t> FindIndex::find(const DataStore& ds, const Expression& e, int64_t start, int64_t end) {
  // Below kMinRows rows in the primary and filter buffers together, or when the expression is not
  // only text columns equal to text literals, the caller walks the rows.
  if (ds.row_count() + ds.filtered_count() < kMinRows || !e.text_equalities(pairs_)) return std::nullopt;
  std::vector<int> columns;
  columns.reserve(pairs_.size());
  for (const auto& p : pairs_) columns.push_back(p.first);
  // An index over the same columns in the same order is reused after its changed rows are brought
  // up to date; a different order counts as different columns.
  if (built_ && columns == columns_) {
    refresh(ds);
  } else {
    // A column set seen for the first time is only remembered; it is built when the next Find asks
    // for the same set. Asks A, B, A never build, but A, A builds on the second.
    if (asked_columns_ != columns) {
      asked_columns_ = std::move(columns);
      return std::nullopt;
    }
    columns_ = std::move(columns);
    build(ds);
  }
  std::string key;
  // The lookup key uses the same encoding and column order as the rows' keys, so equal values give
  // equal keys.
  for (const auto& p : pairs_) append_key(key, p.second);
  auto hit = ids_.find(key);
  // No row holds these values, so 0 is a definite answer rather than a reason to walk.
  if (hit == ids_.end()) return 0;
  const bool forward = start <= end;
  // lo and hi put the range in ascending order. Forward keeps the smallest matching row and
  // backward the largest: start 50, end 10 searches rows 10 to 50 and answers the highest match.
  const int64_t lo = forward ? start : end, hi = forward ? end : start;
  int64_t best = 0;
  for (int32_t id : hit->second) {
    const Row* r = ds.row_by_id(id);
    // The list may hold ids of filtered, deleted or vanished rows; only primary rows count.
    if (!r || r->buffer != Buffer::kPrimary) continue;
    const int64_t row = static_cast<int64_t>(ds.place(r)) + 1;
    // The full expression is still tested, so the hash only narrows the candidates.
    if (row < lo || row > hi || !e.test(RowContext{r, row})) continue;
    if (best == 0 || (forward ? row < best : row > best)) best = row;
  }
  return best;
}

}  // namespace qmrt::data
