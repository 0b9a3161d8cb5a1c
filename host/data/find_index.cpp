/*
 * Answers an equality Find from a hash that maps the asked columns' texts to row ids over the
 * primary, filter and delete buffers. Until the same columns are asked twice at one version it
 * returns nullopt so the caller walks. Each hit is rechecked for its buffer, its range and the
 * expression.
 */
#include "host/data/find_index.h"

#include "host/data/data_store.h"

namespace qmrt::data {

// Each value with its length before it, so that no two lists of values share a key.
void FindIndex::append_key(std::string& key, std::string_view value) {
  // For example, "ab" then "c" give "2:ab1:c", while "a" then "bc" give "1:a2:bc".
  key += std::to_string(value.size());
  key += ':';
  key += value;
}

void FindIndex::build(const DataStore& ds, uint64_t version) {
  ids_.clear();
  std::string key;
  for (Buffer b : {Buffer::kPrimary, Buffer::kFilter, Buffer::kDelete}) {
    for (const Row* r : ds.buffer(b)) {
      key.clear();
      bool complete = true;
      for (int col : columns_) {
        const Cell& c = r->cell(col);
        // A null never equals anything: such a row can never be a hit.
        if (c.is_null()) {
          complete = false;
          break;
        }
        append_key(key, c.as_text());
      }
      if (complete) ids_[key].push_back(r->id);
    }
  }
  version_ = version;
  built_ = true;
}

std::optional<int64_t> FindIndex::find(const DataStore& ds, const Expression& e, int64_t start, int64_t end,
                                       uint64_t version) {
  // text_equalities fills pairs_; a small store or any other expression leaves the walk to the
  // caller.
  if (ds.row_count() + ds.filtered_count() < kMinRows || !e.text_equalities(pairs_)) return std::nullopt;
  std::vector<int> columns;
  columns.reserve(pairs_.size());
  for (const auto& p : pairs_) columns.push_back(p.first);
  if (!(built_ && version_ == version && columns == columns_)) {
    // A first ask at a version only records its columns; a second identical ask builds.
    if (!(asked_version_ == version && asked_columns_ == columns)) {
      asked_columns_ = std::move(columns);
      asked_version_ = version;
      return std::nullopt;
    }
    columns_ = std::move(columns);
    build(ds, version);
  }
  std::string key;
  for (const auto& p : pairs_) append_key(key, p.second);
  auto hit = ids_.find(key);
  // Nulls aside, every row is indexed, so a missing key means no row matches.
  if (hit == ids_.end()) return 0;
  const bool forward = start <= end;
  const int64_t lo = forward ? start : end, hi = forward ? end : start;
  int64_t best = 0;
  for (int32_t id : hit->second) {
    const Row* r = ds.row_by_id(id);
    if (!r || r->buffer != Buffer::kPrimary) continue;
    // pos counts from 0, rows from 1.
    const int64_t row = static_cast<int64_t>(r->pos) + 1;
    if (row < lo || row > hi || !e.test(RowContext{r, row})) continue;
    // Forward keeps the lowest row, backward the highest.
    if (best == 0 || (forward ? row < best : row > best)) best = row;
  }
  return best;
}

}  // namespace qmrt::data
