// Records are values: handing one over copies its fields into the record the
// receiver holds, so the caller's object stays the caller's and ends with it.
#pragma once

#include "host/runtime/object.h"
#include "host/runtime/value.h"

namespace qel {

inline void assign_record(const qmrt::Value& from, qmrt::Value& to) {
  const qmrt::Object* src = from.object();
  qmrt::Object* dst = to.object_for_write();
  if (!src || !dst) return;
  for (size_t i = 1; i < dst->vars.size() && i < src->vars.size(); ++i) dst->vars[i] = src->vars[i];
}

}  // namespace qel
