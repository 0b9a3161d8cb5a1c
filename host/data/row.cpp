/*
 * Allocates a Row and its n cells in one block, the cells right after the Row, and destroy tears
 * them down in reverse, dropping any snapshot first; keep_original copies the cells, marked
 * unmodified.
 */
#include "host/data/row.h"

#include <new>

namespace qmrt::data {

Row* Row::make(int32_t id, uint16_t n) {
  void* mem = ::operator new(sizeof(Row) + n * sizeof(Cell));
  Row* r = new (mem) Row;
  r->id = id;
  r->ncols = n;
  Cell* c = r->cells();
  for (uint16_t i = 0; i < n; ++i) new (c + i) Cell();
  return r;
}

void Row::destroy(Row* r) noexcept {
  if (!r) return;
  r->drop_original();
  Cell* c = r->cells();
  for (uint16_t i = 0; i < r->ncols; ++i) c[i].~Cell();
  r->~Row();
  ::operator delete(static_cast<void*>(r));
}

void Row::keep_original() {
  // Later calls keep the first snapshot.
  if (original) return;
  original = new Cell[ncols];
  for (uint16_t i = 0; i < ncols; ++i) {
    original[i] = cells()[i];
    original[i].set_modified(false);
  }
}

void Row::drop_original() noexcept {
  delete[] original;
  original = nullptr;
}

}  // namespace qmrt::data
