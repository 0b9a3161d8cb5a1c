/*
 * Keeps a script's element i at items_[i-1], so the upper bound is simply the vector's size. Reads
 * never change that size; only a store into an unbounded array grows it.
 */
#include "host/runtime/array.h"

namespace qmrt {

Array Array::bounded(uint16_t element_type, int64_t upper, const Value& initial) {
  Array a(element_type);
  a.bounded_ = true;
  // An upper bound of 0 or less gives an empty bounded array, where every get and store answers
  // nullptr.
  if (upper > 0) a.items_.assign(static_cast<size_t>(upper), initial);
  return a;
}

const Value* Array::get(int64_t i) const {
  if (i < 1 || i > upper_bound()) return nullptr;
  return &items_[static_cast<size_t>(i - 1)];
}

Value* Array::get(int64_t i) {
  if (i < 1 || i > upper_bound()) return nullptr;
  return &items_[static_cast<size_t>(i - 1)];
}

Value* Array::slot_for_store(int64_t i, const Value& initial) {
  if (i < 1 || i > kMaxUpperBound) return nullptr;
  // Storing at 5 into two elements adds three copies of initial, and element 5 is items_[4].
  if (i > upper_bound()) {
    if (bounded_) return nullptr;
    items_.resize(static_cast<size_t>(i), initial);
  }
  return &items_[static_cast<size_t>(i - 1)];
}

}  // namespace qmrt
