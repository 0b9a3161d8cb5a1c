#include "qel/file/dirattrib_records.h"

#include "host/runtime/array.h"
#include "host/runtime/class.h"
#include "host/runtime/object.h"

namespace qel::file {

using namespace qmrt;  // NOLINT

namespace {

constexpr const char* kRecordClass = "n_cst_dirattrib";

// Back to the values a new record starts with.
void clear_record(Object* o) {
  for (size_t i = 0; i < o->cls->variables.size() && i < o->vars.size(); ++i)
    if (o->cls->variables[i].owner->name == "qel_n_cst_dirattrib") o->vars[i] = o->cls->variables[i].initial;
}

}  // namespace

EntryRecords::EntryRecords(Script& s, const Value& array)
    : s_(s), record_class_(s.runtime().find_class(kRecordClass)) {
  const Array* a = array.is_array() ? array.array() : nullptr;
  if (!a) return;
  spare_.reserve(a->items().size());
  for (const Value& e : a->items()) {
    Object* o = is_valid(e) ? e.object() : nullptr;
    // Held by this element alone (a record in two elements, or kept elsewhere
    // too, is not ours to take), and of the plain record class.
    if (o && o->holders == 1 && o->cls == record_class_) spare_.push_back(e);
  }
}

Value EntryRecords::take() {
  while (next_ < spare_.size()) {
    Value& v = spare_[next_++];
    if (!is_valid(v)) continue;
    clear_record(v.object());
    return std::move(v);
  }
  return s_.create(kRecordClass);
}

void EntryRecords::end_unused() {
  for (; next_ < spare_.size(); ++next_) {
    Value& v = spare_[next_];
    if (is_valid(v) && v.object()->holders == 1) s_.destroy(v);
    v = Value();
  }
}

}  // namespace qel::file
