/*
 * Allocates a row and its cells in one block: the Row header, then ncols current cells, then nsent
 * cells as sent, each built and destroyed in place. keep_original copies the current cells once
 * into a separate array, which destroy frees first.
 */
#include "host/data/store/row.h"

#include <new>

namespace qmrt::data {

Row* Row::make(int32_t id, uint16_t n, uint16_t nsent) {
  const size_t all = size_t{n} + nsent;
  void* mem = ::operator new(sizeof(Row) + all * sizeof(Cell));
  Row* r = new (mem) Row;
  r->id = id;
  r->ncols = n;
  r->nsent = nsent;
  Cell* c = r->cells();
  for (size_t i = 0; i < all; ++i) new (c + i) Cell();
  return r;
}

void Row::destroy(Row* r) noexcept {
  if (!r) return;
  r->drop_original();
  Cell* c = r->cells();
  for (size_t i = 0, all = size_t{r->ncols} + r->nsent; i < all; ++i) c[i].~Cell();
  r->~Row();
  ::operator delete(static_cast<void*>(r));
}

void Row::keep_original() {
  if (original) return;
  original = new Cell[ncols];
  for (uint16_t i = 0; i < ncols; ++i) {
    original[i] = cells()[i];
    // The copies start unmodified, so the originals carry no change flags.
    original[i].set_modified(false);
  }
}

void Row::drop_original() noexcept {
  delete[] original;
  original = nullptr;
}

}  // namespace qmrt::data
