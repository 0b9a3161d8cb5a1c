// Named variables of one class by position, for the direct paths that read or
// fill many instances of the same class: the names are looked up once per
// class, not once per instance and field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/runtime/class.h"
#include "host/runtime/object.h"

namespace qel {

template <size_t N>
class Positions {
 public:
  explicit Positions(const char* const (&names)[N]) : names_(names) {}
  // The variables of `o`, or nullptr when one of the names is not there.
  const int32_t* of(const qmrt::Object* o) {
    if (!o) return nullptr;
    if (o->cls != cls_) {
      cls_ = o->cls;
      ok_ = true;
      for (size_t i = 0; i < N; ++i) ok_ &= (at_[i] = cls_->variable_position(names_[i])) >= 0;
    }
    return ok_ ? at_ : nullptr;
  }

 private:
  const char* const (&names_)[N];
  const qmrt::Class* cls_ = nullptr;
  bool ok_ = false;
  int32_t at_[N] = {};
};

}  // namespace qel
