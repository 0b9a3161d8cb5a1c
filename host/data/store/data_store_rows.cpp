// Row copies and moves of the data-store engine, between buffers and stores.
#include <algorithm>
#include <cstdint>

#include "host/data/store/data_store.h"

namespace qmrt::data {
namespace {

bool same_column_kinds(const Definition& a, const Definition& b) {
  if (&a == &b) return true;
  if (a.columns.size() != b.columns.size()) return false;
  for (size_t i = 0; i < a.columns.size(); ++i)
    if (a.columns[i].type.kind != b.columns[i].type.kind) return false;
  return true;
}

}  // namespace

size_t DataStore::insert_index(Buffer b, int64_t before) const {
  const size_t n = buffer(b).size();
  if (before < 1 || before > static_cast<int64_t>(n)) return n;
  return static_cast<size_t>(before - 1);
}

void DataStore::insert_rows(const std::vector<Row*>& rows, Buffer b, size_t at) {
  auto& v = buffer(b);
  v.insert(std::min(at, v.size()), rows.data(), rows.size());
  for (Row* r : rows) {
    r->buffer = b;
    count(r, +1);
    find_index_.touch(r->id);  // a row handed over from another store is new here
  }
}

// A row made by new_row that never joined a buffer.
void DataStore::forget(Row* r) {
  by_id_[static_cast<size_t>(r->id - id_base_)] = nullptr;
  Row::destroy(r);
}

int DataStore::rows_copy(int64_t first, int64_t last, Buffer from, DataStore& target, int64_t before,
                         Buffer to) {
  changed();
  target.changed();
  if (!def_ || !target.def_ || !same_column_kinds(*def_, *target.def_)) return -1;
  const auto& src = buffer(from);
  if (first < 1 || last < first || last > static_cast<int64_t>(src.size()) || before < 0) return -1;
  std::vector<Row*> copies;
  copies.reserve(static_cast<size_t>(last - first + 1));
  for (int64_t i = first - 1; i < last; ++i) {
    Row* c = target.new_row();
    if (!c) {
      for (Row* made : copies) target.forget(made);
      return -1;
    }
    const Row* s = src[static_cast<size_t>(i)];
    for (int col = 1; col <= c->ncols; ++col) {
      c->cell(col).assign_value(s->cell(col));
      c->cell(col).set_modified(!c->cell(col).is_null());
    }
    c->status = ItemStatus::kNewModified;
    copies.push_back(c);
  }
  target.insert_rows(copies, to, target.insert_index(to, before));
  return 1;
}

// Rows that leave for another store arrive there as copies would (new ids,
// NewModified, every non-null item modified, no originals), but the rows
// themselves travel: no cell is copied, so a whole buffer moves in time linear
// in its rows without copying a text.
int DataStore::move_to_store(int64_t first, int64_t last, Buffer from, DataStore& target, int64_t before,
                             Buffer to) {
  if (!def_ || !target.def_ || !same_column_kinds(*def_, *target.def_)) return -1;
  auto& src = buffer(from);
  if (first < 1 || last < first || last > static_cast<int64_t>(src.size()) || before < 0) return -1;
  if (INT32_MAX - target.next_id_ < last - first + 1) return -1;  // the target's ids would run out
  std::vector<Row*> moving(src.begin() + (first - 1), src.begin() + last);
  for (Row* r : moving) {
    count(r, -1);
    forget_id(r);
    r->id = target.next_id_++;
    target.by_id_.push_back(r);
    r->drop_original();
    r->sent_form = 0;  // the target's forms are its own
    for (int col = 1; col <= r->ncols; ++col) {
      r->cell(col).set_modified(!r->cell(col).is_null());
      r->cell(col).set_inexact(false);
    }
    r->status = ItemStatus::kNewModified;
  }
  src.erase(static_cast<size_t>(first - 1), moving.size());
  target.insert_rows(moving, to, target.insert_index(to, before));
  return 1;
}

int DataStore::rows_move(int64_t first, int64_t last, Buffer from, DataStore& target, int64_t before,
                         Buffer to) {
  changed();
  target.changed();
  if (&target != this) return move_to_store(first, last, from, target, before, to);
  auto& src = buffer(from);
  if (!def_ || first < 1 || last < first || last > static_cast<int64_t>(src.size()) || before < 0) return -1;
  auto& dst = buffer(to);
  // The rows go before this row, which keeps its place while they leave.
  Row* anchor = before >= 1 && before <= static_cast<int64_t>(dst.size())
                    ? dst[static_cast<size_t>(before - 1)]
                    : nullptr;
  if (anchor && from == to && before >= first && before <= last)
    anchor = last < static_cast<int64_t>(src.size()) ? src[static_cast<size_t>(last)] : nullptr;
  std::vector<Row*> moving(src.begin() + (first - 1), src.begin() + last);
  for (Row* r : moving) count(r, -1);
  src.erase(static_cast<size_t>(first - 1), moving.size());
  insert_rows(moving, to, anchor ? dst.index_of(anchor) : dst.size());
  if (current_id_ && current_row() == 0) pending_.reset();
  return 1;
}

}  // namespace qmrt::data
