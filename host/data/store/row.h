// One row of a data store: its id, the buffer it is in and its slot there, its
// status, and its cells, allocated in one block behind the row's header. From
// the first change on, a row that came from the database keeps its original
// values beside the current ones, so that an update finds it by its old key.
// A row retrieved from a server may keep, behind its cells, values as the
// server sent them (texts), which an update compares with (pg/same.h); its
// store knows which column each is of by the row's sent form.
#pragma once

#include <cstdint>

#include "host/data/store/cell.h"

namespace qmrt::data {

// The row buffers; the codes are the runtime's `rfbuffer` values.
enum class Buffer : uint8_t { kPrimary = 0, kDelete = 1, kFilter = 2 };
// Item statuses; the codes are the runtime's `rfitemstatus` values.
enum class ItemStatus : uint8_t { kNotModified = 0, kDataModified = 1, kNew = 2, kNewModified = 3 };

struct Row {
  int32_t id = 0;
  uint32_t slot = 0;  // where its buffer keeps it (store/row_buffer.h), not its row number
  Buffer buffer = Buffer::kPrimary;
  ItemStatus status = ItemStatus::kNotModified;
  uint16_t ncols = 0;
  uint16_t nsent = 0;        // values as sent, behind the cells
  uint16_t sent_form = 0;    // what they are, in the store's terms; 0: none
  Cell* original = nullptr;  // ncols cells, or nullptr while the row is unchanged

  Cell* cells() { return reinterpret_cast<Cell*>(this + 1); }
  const Cell* cells() const { return reinterpret_cast<const Cell*>(this + 1); }
  Cell* sent() { return cells() + ncols; }
  const Cell* sent() const { return cells() + ncols; }
  Cell& cell(int col) { return cells()[col - 1]; }  // 1-based
  const Cell& cell(int col) const { return cells()[col - 1]; }
  // The value as it was last retrieved or saved.
  const Cell& original_cell(int col) const { return original ? original[col - 1] : cell(col); }

  // A row of n null cells, and `nsent` null cells for values as sent; free it
  // with Row::destroy.
  static Row* make(int32_t id, uint16_t n, uint16_t nsent = 0);
  static void destroy(Row* r) noexcept;
  // What it kept as sent is not what the database holds: none of it is known
  // (an update finds the row by its cells).
  void forget_sent() {
    for (int i = 0; i < nsent; ++i) sent()[i] = Cell();
    sent_form = 0;
  }
  // Keeps a copy of the current values as the originals (once).
  void keep_original();
  void drop_original() noexcept;
};
static_assert(sizeof(Row) % alignof(Cell) == 0);

}  // namespace qmrt::data
