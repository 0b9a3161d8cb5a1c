/*
 * Keeps row pointers in a vector with unused room before head_, so an insert or erase shifts only
 * the shorter side of its position. renumber runs over every slot index that moved, and the free
 * front room is grown on demand and given back when it gets large.
 */
#include "host/data/store/row_buffer.h"

#include <algorithm>

namespace qmrt::data {

void RowBuffer::insert(size_t at, Row* const* rows, size_t count) {
  if (count == 0) return;
  const size_t n = size();
  // The shorter side moves. Inserting at 2 of 10 moves the 2 rows in front into the free room,
  // while inserting at 8 lets vector::insert move the 2 rows behind.
  if (at < n - at) {
    if (head_ < count) make_room_in_front(count);
    const size_t old = head_;
    head_ -= count;
    std::move(slots_.begin() + static_cast<ptrdiff_t>(old), slots_.begin() + static_cast<ptrdiff_t>(old + at),
              slots_.begin() + static_cast<ptrdiff_t>(head_));
    std::copy(rows, rows + count, slots_.begin() + static_cast<ptrdiff_t>(head_ + at));
    renumber(head_, head_ + at + count);
    return;
  }
  slots_.insert(slots_.begin() + static_cast<ptrdiff_t>(head_ + at), rows, rows + count);
  renumber(head_ + at, slots_.size());
}

void RowBuffer::erase(size_t at, size_t count) {
  if (count == 0) return;
  const size_t after = size() - at - count;
  if (at < after) {
    auto first = slots_.begin() + static_cast<ptrdiff_t>(head_);
    std::move_backward(first, first + static_cast<ptrdiff_t>(at), first + static_cast<ptrdiff_t>(at + count));
    head_ += count;
    renumber(head_, head_ + at);
    // Once the free room before head_ exceeds twice the row count plus 16, it is released and
    // every row is renumbered from 0.
    if (head_ > 2 * size() + 16) {
      slots_.erase(slots_.begin(), slots_.begin() + static_cast<ptrdiff_t>(head_));
      head_ = 0;
      renumber(0, slots_.size());
    }
    return;
  }
  auto first = slots_.begin() + static_cast<ptrdiff_t>(head_ + at);
  slots_.erase(first, first + static_cast<ptrdiff_t>(count));
  if (empty()) return clear();
  renumber(head_ + at, slots_.size());
}

void RowBuffer::assign(const std::vector<Row*>& rows) {
  slots_.assign(rows.begin(), rows.end());
  head_ = 0;
  renumber(0, slots_.size());
}

void RowBuffer::make_room_in_front(size_t count) {
  // The room grows with the buffer, by half its size plus 8 beyond the request, so repeated front
  // inserts do not copy every time.
  const size_t room = count + size() / 2 + 8;
  std::vector<Row*> grown;
  grown.reserve(room + size());
  grown.resize(room, nullptr);
  grown.insert(grown.end(), begin(), end());
  slots_ = std::move(grown);
  head_ = room;
  renumber(head_, slots_.size());
}

}  // namespace qmrt::data
