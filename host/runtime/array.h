// The runtime's arrays: 1-based, of one element type, either bounded (a fixed
// upper bound from the declaration) or unbounded (the upper bound grows when an
// element past it is stored). Every element is a value record of the element type.
#pragma once

#include <cstdint>
#include <vector>

#include "host/runtime/value.h"

namespace qmrt {

class Array {
 public:
  static constexpr int64_t kMaxUpperBound = 0x7FFFFFFF;

  Array() = default;
  // An unbounded array of `element_type`.
  explicit Array(uint16_t element_type) : element_type_(element_type) {}
  // A bounded array [1..upper], every element holding the type's initial value.
  static Array bounded(uint16_t element_type, int64_t upper, const Value& initial);

  uint16_t element_type() const { return element_type_; }
  bool is_bounded() const { return bounded_; }
  int64_t upper_bound() const { return static_cast<int64_t>(items_.size()); }

  // Element i (1-based), or nullptr when i is below 1 or past the current upper bound.
  const Value* get(int64_t i) const;
  Value* get(int64_t i);
  // The element record for a store: an unbounded array grows to i (new elements
  // take `initial`); nullptr when i is below 1, past a bounded array's bound, or
  // past kMaxUpperBound.
  Value* slot_for_store(int64_t i, const Value& initial);

  std::vector<Value>& items() { return items_; }
  const std::vector<Value>& items() const { return items_; }
  void push_back(Value v) { items_.push_back(std::move(v)); }

 private:
  uint16_t element_type_ = kTypeAny;
  bool bounded_ = false;
  std::vector<Value> items_;
};

}  // namespace qmrt
