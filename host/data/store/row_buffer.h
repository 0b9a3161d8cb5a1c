// The rows of one buffer of a data store, in order, each able to tell its place.
//
// A row keeps its slot: its place in the buffer's storage. The rows in use are
// the slots from the head on, so a row's place is its slot less the head. Rows
// join or leave at the front by moving the head and at the back by growing or
// shrinking the storage, without renumbering any other row; in the middle only
// the rows on the shorter side move (and get their new slots). So deleting every
// row from the first on, or inserting before row 1 again and again, costs a
// constant per row, and an operation at row i of n costs at most min(i, n - i).
//
// Storage before the head is reclaimed once it outgrows twice the rows in use;
// room before the head is made (half as many slots as rows) when a row joins at
// the front half and there is none. Both copy every row once, after at least
// half as many operations that needed none, so each operation is constant
// amortized.
#pragma once

#include <cstddef>
#include <vector>

#include "host/data/store/row.h"

namespace qmrt::data {

class RowBuffer {
 public:
  size_t size() const { return slots_.size() - head_; }
  bool empty() const { return slots_.size() == head_; }
  Row* operator[](size_t i) const { return slots_[head_ + i]; }
  Row* const* begin() const { return slots_.data() + head_; }
  Row* const* end() const { return slots_.data() + slots_.size(); }
  // The 0-based place of a row of this buffer.
  size_t index_of(const Row* r) const { return r->slot - head_; }
  // Slots held, for the store's memory count.
  size_t capacity() const { return slots_.capacity(); }

  // Rows go before the row at `at` (at most size()); each takes its slot.
  void insert(size_t at, Row* const* rows, size_t count);
  void insert(size_t at, Row* r) { insert(at, &r, 1); }
  void push_back(Row* r) {
    // A row dealt out again to the same place is left untouched (a filter
    // applied again writes no row).
    if (const auto s = static_cast<uint32_t>(slots_.size()); r->slot != s) r->slot = s;
    slots_.push_back(r);
  }
  // The slot of the next row at the back, and rows that have their slots from
  // there on already going to the back (a filter places the rows as it deals
  // them out).
  uint32_t back_slot() const { return static_cast<uint32_t>(slots_.size()); }
  void append_placed(Row* const* rows, size_t count) { slots_.insert(slots_.end(), rows, rows + count); }
  // Rows at..at + count - 1 leave (the rows themselves are the caller's).
  void erase(size_t at, size_t count);
  void clear() {
    slots_.clear();
    head_ = 0;
  }
  // The same rows in a new order (a sort, a filter's rebuild).
  void assign(const std::vector<Row*>& rows);
  // Hands the rows, in order, to `out` and leaves this buffer empty, keeping
  // what `out` held before as its storage (a filter deals the rows out again
  // without allocating).
  void take(std::vector<Row*>& out) {
    out.clear();
    out.swap(slots_);
    out.erase(out.begin(), out.begin() + static_cast<ptrdiff_t>(head_));
    head_ = 0;
  }

 private:
  // A row that has its slot already is not written (a filter applied again
  // dirties no row).
  void renumber(size_t from, size_t to) {
    for (size_t s = from; s < to; ++s)
      if (slots_[s]->slot != s) slots_[s]->slot = static_cast<uint32_t>(s);
  }
  // Room for `count` more slots before the head.
  void make_room_in_front(size_t count);

  std::vector<Row*> slots_;
  size_t head_ = 0;
};

}  // namespace qmrt::data
