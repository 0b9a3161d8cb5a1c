// Objects of the runtime. An object lives from its creation until it is
// destroyed; the structure itself stays, as a tombstone, until its last holder
// (a value record referring to it) lets go, so a stale reference tests "not valid"
// instead of dangling.
#pragma once

#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "host/runtime/value.h"

namespace qmrt {

class Class;
class Runtime;

// State that a host class keeps beside the instance variables (a data store's
// rows, a window's controls). Released when the object is destroyed.
struct NativeState {
  virtual ~NativeState() = default;
};

struct Object {
  enum class State : uint8_t { kAlive, kDestroying, kDestroyed };

  Class* cls = nullptr;
  Runtime* runtime = nullptr;
  std::vector<Value> vars;  // instance variables by position (0: the base object's)
  int64_t holders = 0;   // value records and reference records holding it
  int64_t references = 0;  // of those, reference records (kinds 1 and 2) naming a field of a structure
  State state = State::kAlive;
  bool structure = false;  // a structure instance (a value), not an object
  uint64_t serial = 0;     // creation order, for diagnostics
  std::unique_ptr<NativeState> native;
  std::vector<int32_t> auto_instances;  // positions of variables holding a self-instantiated object

  bool alive() const { return state != State::kDestroyed; }
  // Bodies ask for their object's state on every call: a state of exactly the
  // type asked for is found by its type alone, before the full cast.
  template <class T>
  T* native_as() const {
    NativeState* n = native.get();
    if (!n) return nullptr;
    if (typeid(*n) == typeid(T)) return static_cast<T*>(n);
    return dynamic_cast<T*>(n);
  }
};

// Valid: not null, refers to an object, and that object has not been destroyed.
inline bool is_valid(const Object* o) { return o && o->alive(); }
inline bool is_valid(const Value& v) { return !v.is_null() && v.is_object_type() && is_valid(v.object()); }

// Holder bookkeeping, used by Value. Copies of a structure's record share one
// instance (copy-on-write): a copy is one more holder, and every write to its
// fields goes through Value::object_for_write, which first gives a record that
// shares the instance a clone of its own. A reference record naming one of its
// fields must write into the one instance the referenced variable holds, so an
// instance that a live reference names is never shared: copies made meanwhile
// are clones.
inline void object_hold(Object* o) {
  if (o) ++o->holders;
}
void object_last_holder_gone(Object* o);
inline void object_release(Object* o) {
  // An object that is still alive outlives its last holder (it ends when destroyed).
  if (o && --o->holders <= 0 && (o->structure || o->state == Object::State::kDestroyed))
    object_last_holder_gone(o);
}
Object* clone_structure(const Object* o);
// Whether another value record holds the same structure instance.
inline bool structure_shared(const Object* o) { return o->structure && o->holders - o->references > 1; }
// The value record a by-reference record names (kind 0 a record, 1 an instance
// variable, 2 an element of one); nullptr when the object is gone or the position
// or element does not exist. For reading.
const Value* resolve_reference(const Value& by_ref);
// The same record for a write through the reference: for kind 2 the variable
// first takes its array as its own (other copies of it keep theirs). The pointer
// is good only until the variable is next copied or changed.
Value* resolve_reference_for_write(const Value& by_ref);
bool is_structure(const Object* o);

}  // namespace qmrt
