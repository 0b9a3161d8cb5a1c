#include "host/runtime/object.h"

#include "host/runtime/array.h"
#include "host/runtime/class.h"

namespace qmrt {


// Read from the object itself: a tombstone may outlive the runtime and its classes.
bool is_structure(const Object* o) { return o && o->structure; }

void object_last_holder_gone(Object* o) {
  // A structure belongs to the one value that holds it; an object lives until it
  // is destroyed, and its tombstone until the last holder lets go.
  if (is_structure(o) || o->state == Object::State::kDestroyed) delete o;
}

Object* clone_structure(const Object* o) {
  auto* copy = new Object;
  copy->cls = o->cls;
  copy->runtime = o->runtime;
  copy->vars = o->vars;
  copy->serial = o->serial;
  copy->structure = true;
  // A destroyed instance has lost its fields: a copy of it (the first write
  // through a holder that shares it) is destroyed too, never a live structure
  // without fields.
  if (!o->alive()) copy->state = Object::State::kDestroyed;
  return copy;
}

namespace {

// The instance variable a kind 1 or 2 reference names, or nullptr.
Value* referenced_variable(const RefRecord& r) {
  if (!is_valid(r.object) || r.position < 0 || static_cast<size_t>(r.position) >= r.object->vars.size())
    return nullptr;
  return &r.object->vars[static_cast<size_t>(r.position)];
}

}  // namespace

const Value* resolve_reference(const Value& v) {
  RefRecord* r = v.ref();
  if (!r) return nullptr;
  if (r->kind == 0) return reinterpret_cast<const Value*>(r->target);
  const Value* var = referenced_variable(*r);
  if (!var || r->kind == 1) return var;
  const Array* a = var->array();
  return a ? a->get(r->index) : nullptr;
}

Value* resolve_reference_for_write(const Value& v) {
  RefRecord* r = v.ref();
  if (!r) return nullptr;
  if (r->kind == 0) return reinterpret_cast<Value*>(r->target);
  Value* var = referenced_variable(*r);
  if (!var || r->kind == 1) return var;
  // An element is written in the variable's own array, never in one it shares.
  Array* a = var->array_for_write();
  return a ? a->get(r->index) : nullptr;
}

}  // namespace qmrt
