/*
 * Implements the helper that C++ script bodies work through: argument and instance-variable
 * access, calls into other objects through the runtime, object and array handling, and the script
 * language's rules for nulls, division and comparison. Each call path reads the callee's answer
 * out of the context's last_result record. Each call path also turns a negative status into a
 * thrown ScriptFailed, writing a trace line first when tracing is on. Runtime errors go through
 * raise, which throws only when the runtime answers stop; otherwise the methods carry on and
 * return a fallback value. Objects made by local() are collected in auto_locals_ and destroyed
 * when the script ends, and finish/settle_result fix the final result before it is handed to the
 * caller's record.
 */
#include "host/runtime/script.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "host/runtime/array.h"
#include "host/runtime/operations.h"
#include "host/runtime/enter_callee.h"
#include "host/runtime/system_functions.h"

namespace qmrt {
namespace {

// The tag of a failed call's trace line: seven hex digits, fixed per call site
// (the calling script and the callee's name).
std::string call_site_tag(const Class* cls, const ScriptDecl* decl, std::string_view callee) {
  // For each byte the running value is xored with it and multiplied by a fixed odd constant,
  // wrapping at 32 bits. The class name, declaration name and callee are mixed in that order, and
  // an absent class or declaration is simply skipped, so one call site always yields one tag.
  uint32_t h = 2166136261u;
  auto mix = [&](std::string_view s) {
    for (unsigned char ch : s) h = (h ^ ch) * 16777619u;
  };
  if (cls) mix(cls->name);
  if (decl) mix(decl->name);
  mix(callee);
  char buf[16];
  // Masking to the low 28 bits leaves at most seven hex digits, and %07x zero-pads, so the tag is
  // always seven characters; for example h = 0x1234 gives "0001234".
  std::snprintf(buf, sizeof buf, "%07x", h & 0xFFFFFFFu);
  return buf;
}

constexpr uint64_t kOverflowMarkerBits = 0x7FEFFFFFFFFFFFFBull;

}  // namespace

// Builds "Class.script: what", with "?" standing for a missing class or declaration; a null what
// gives "unknown exception" alone.
void note_body_fault(Context* c, const Class* cls, const ScriptDecl* decl, const char* what) {
  c->runtime->note_internal_error(what ? std::string(cls ? cls->name : "?") + "." + (decl ? decl->name : "?") +
                                             ": " + what
                                       : std::string("unknown exception"));
}

int run_script(Context* c, int argc, Class* cls, const ScriptDecl* decl, const Body& body) {
  return run_body(c, argc, cls, decl, body);
}

int run_script(Context* c, int argc, Class* cls, const ScriptDecl* decl, void (*body)(Script&)) {
  return run_body(c, argc, cls, decl, body);
}

// Every stored local whose object is still valid is destroyed, and one already destroyed elsewhere
// is skipped by the is_valid test. Resetting the holder makes the destructor's own test false, so
// no local is destroyed twice.
[[gnu::noinline]] void Script::end_locals() {
  // Self-instantiated locals end with the call, on every path.
  for (auto& v : *auto_locals_)
    if (Object* o = v.object(); is_valid(o)) runtime().destroy_object(o);
  auto_locals_.reset();
}

// The result is held in a local while the locals end, and record is written only afterwards.
// Destroy scripts run calls of their own, which would overwrite the record if it had been written
// first.
[[gnu::noinline]] void Script::hand_result_after_locals(Value& record) {
  Value result = std::move(result_);
  end_locals();
  record = std::move(result);
}

Value Script::this_ref() const {
  // A null self, or a self without a class, gives a reference typed with the object base type
  // rather than a class's type word.
  return ObjectValue(self_, self_ && self_->cls ? self_->cls->type_word() : kTypeObjectBase);
}

// An out-of-range n or a missing argument array answers a static null, so the caller always gets a
// reference. A by-reference argument whose target cannot be resolved answers that same null.
const Value& Script::arg_through_reference(int n) const {
  static const Value kNull;
  if (n < 1 || n > argc_ || !args_) return kNull;
  Value& a = args_[n - 1];
  if (!a.is_by_ref()) return a;
  const Value* t = resolve_reference(a);
  return t ? *t : kNull;
}

// Unlike arg, an out-of-range index throws std::out_of_range as a fault of the body. An
// unresolvable reference raises null-object and then fails the script whatever the answer, since
// there is no record to write.
Value& Script::storage_of_arg(int n) {
  if (n < 1 || n > argc_ || !args_) throw std::out_of_range("argument " + std::to_string(n));
  Value& a = args_[n - 1];
  if (!a.is_by_ref()) return a;
  Value* t = resolve_reference_for_write(a);
  if (!t) {
    raise(kErrNullObject);
    throw ScriptFailed{};  // nowhere to store
  }
  return *t;
}

// storage_of_arg runs first, so a bad index throws before any conversion. The value is then fitted
// to the declared argument type, only for arguments the declaration lists, and stored last.
void Script::set_arg(int n, Value v) {
  Value& target = storage_of_arg(n);
  if (decl_ && n <= static_cast<int>(decl_->args.size()))
    runtime().fit_to_declared(decl_->args[static_cast<size_t>(n - 1)].type, v);
  // Through a reference the caller's variable is written, and keeps its bound.
  if (args_[n - 1].is_by_ref()) runtime().fit_to_bound_held(target, v);
  target = std::move(v);
}

// Copies the raw record, so a by-reference argument is passed on as the reference itself rather
// than its target; an index out of range answers an empty Value.
Value Script::pass_arg(int n) const {
  if (n < 1 || n > argc_ || !args_) return Value();
  return args_[n - 1];
}

// Throws when the class binds no such name, including when there is no self (pos stays -1 and the
// size test is never reached), and also when the bound position lies past this object's vars.
int32_t Script::own_variable(CallName name) const {
  int32_t pos = self_ && self_->cls ? runtime().bound_variable(self_->cls, name) : -1;
  if (pos < 0 || static_cast<size_t>(pos) >= self_->vars.size())
    throw std::out_of_range("no instance variable " + std::string(name.text()));
  return pos;
}

Value& Script::var(CallName name) { return self_->vars[static_cast<size_t>(own_variable(name))]; }

void Script::set(CallName name, Value v) {
  auto pos = static_cast<size_t>(own_variable(name));
  // The value is converted to the variable's declared type before it replaces the old one.
  runtime().fit_to_declared(self_->cls->variables[pos].decl->type, v);
  self_->vars[pos] = std::move(v);
}

// A property of a runtime object that is no variable (a data store's
// dataobject) is read and written through its __get_attribute_<name> and
// __set_attribute_<name> functions.
namespace {
// The name is lowercased before lookup, so "DataObject" looks for "__get_attribute_dataobject". An
// empty result means the class has no slot of that name.
std::string attribute_function(const Object* o, std::string_view prefix, std::string_view name) {
  std::string f = std::string(prefix) + to_lower_ascii(name);
  return o->cls->slots_named(f) ? f : std::string();
}
}  // namespace

// An invalid target raises null-object, and on go on the read answers a copy of the context's last
// result. A bound variable always wins; the getter is called, with no arguments, only when the
// class binds no variable of that name.
Value Script::get(const Value& object, CallName name) {
  if (!require_valid(object)) return ctx_.last_result;
  Object* o = object.object();
  int32_t pos = runtime().bound_variable(o->cls, name);
  if (pos < 0) {
    std::string f = attribute_function(o, "__get_attribute_", name.text());
    if (f.empty())
      throw std::out_of_range("no instance variable " + std::string(name.text()) + " in " + o->cls->name);
    return invoke(object, CallSite(f, 0, ScriptKind::kFunction), nullptr, nullptr);
  }
  return o->vars[static_cast<size_t>(pos)];
}

void Script::set(Value& object, CallName name, Value v) {
  if (!require_valid(object)) return;
  // Writable access is taken after the validity check; the setter, when used, receives the new
  // value as its one argument.
  Object* o = object.object_for_write();
  int32_t pos = runtime().bound_variable(o->cls, name);
  if (pos < 0) {
    std::string f = attribute_function(o, "__set_attribute_", name.text());
    if (f.empty())
      throw std::out_of_range("no instance variable " + std::string(name.text()) + " in " + o->cls->name);
    invoke(object, CallSite(f, 1, ScriptKind::kFunction), &v, nullptr);
    return;
  }
  runtime().fit_to_declared(o->cls->variables[static_cast<size_t>(pos)].decl->type, v);
  o->vars[static_cast<size_t>(pos)] = std::move(v);
}

// own_variable throws for a name the class does not bind, so no reference to a missing position is
// ever made.
Value Script::ref_var(CallName name) {
  return Value::reference_to_variable(self_, own_variable(name));
}

Value* Script::global(std::string_view name) const { return runtime().global(name); }

Value Script::take_last_result() { return std::move(ctx_.last_result); }  // leaves the record empty

void Script::trace_failed_call(int32_t status, std::string_view callee) {
  if (!ctx_.trace) return;
  runtime().trace(31, "*** WE HAVE A PROBLEM HERE. Error = " + call_site_tag(cls_, decl_, callee) + " ***",
                  status);
}

// A non-null from (call_ancestor passes the ancestor) makes binding start at that class instead of
// the object's own. A missing slot means an unscripted event for events and no-such-script
// otherwise. Only an unscripted event's status is tolerated; any other negative status traces and
// throws, failing this script too.
Value Script::invoke(const Value& target, CallSite site, Value* args, Class* from) {
  Object* o = target.object();
  if (!is_valid(o)) {
    raise(kErrNullObject);
    return ctx_.last_result;  // skipped on go on
  }
  Class* cls = from ? from : o->cls;
  Runtime::BoundCall call = runtime().bound_call(cls, site, args);
  int32_t status;
  ScriptKind kind = site.kind();
  if (call.slot < 0) {
    status = kind == ScriptKind::kEvent ? kStatusUnscriptedEvent : kStatusNoSuchScript;
    // Clearing the record makes an unscripted event answer an empty value rather than a stale
    // earlier result.
    ctx_.last_result = Value();
  } else {
    status = runtime().enter_callee(o, call, args, site.argc());
  }
  if (status < 0 && !(kind == ScriptKind::kEvent && status == kStatusUnscriptedEvent)) {
    trace_failed_call(status, site.name());
    throw ScriptFailed{};
  }
  return take_last_result();
}

// The slot is used as given, with no binding by name. The trace names the declaration the target's
// class has at that slot, or "?" when it has none.
Value Script::invoke_at(const Value& target, uint16_t slot, Value* args, int argc) {
  if (!require_valid(target)) return ctx_.last_result;  // skipped on go on
  Object* o = target.object();
  int32_t status = runtime().call_slot(o, nullptr, slot, args, argc);
  if (status < 0) {
    const ScriptDecl* d = o->cls->declaration(slot);
    trace_failed_call(status, d ? std::string_view(d->name) : std::string_view("?"));
    throw ScriptFailed{};
  }
  return take_last_result();
}

Value Script::invoke_by_name(const Value& target, ScriptKind kind, std::string_view name, Value* args,
                             int argc, int* status_out) {
  if (!require_valid(target)) return ctx_.last_result;
  int32_t status = runtime().call_name(target.object(), kind, name, args, argc);
  // The raw status is written before the failure check, so a caller sees kStatusUnscriptedEvent
  // for a call that went on.
  if (status_out) *status_out = status;
  if (status < 0 && !(kind == ScriptKind::kEvent && status == kStatusUnscriptedEvent)) {
    trace_failed_call(status, name);
    throw ScriptFailed{};
  }
  return take_last_result();
}

// An unknown name, or an argument count outside [min_args, max_args], is a fault of the body and
// throws invalid_argument rather than ScriptFailed. The abort flag also fails the script when the
// function itself reported success.
Value Script::invoke_system(CallName function, Value* args, int argc) {
  const SystemFunctionEntry* e = runtime().system_function(function);
  if (!e || argc < e->min_args || argc > e->max_args)
    throw std::invalid_argument("no system function " + std::string(function.text()) + "/" +
                                std::to_string(argc));
  if (!run_system_function(ctx_, *e, args, argc) || ctx_.abort) throw ScriptFailed{};
  Value r = take_last_result();
  // A non-null double or real result equal to a fixed overflow bit pattern raises overflow; on go
  // on the value is still returned unchanged.
  if (r.type() == kTypeDouble && !r.is_null()) check_overflow(r.as_double());
  if (r.type() == kTypeReal && !r.is_null()) {
    float f = r.as_float();
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    if (bits == 0x7F7FFFFFu) raise(kErrOverflow);
  }
  return r;
}

Value Script::invoke_global(std::string_view name, Value* args, int argc) {
  Class* fc = runtime().find_class(name);
  // Only a class of kind global function qualifies; the abort flag fails the script even when the
  // status is not negative.
  if (!fc || fc->kind != ClassKind::kGlobalFunction)
    throw std::invalid_argument("no global function " + std::string(name));
  int status = runtime().call_global(fc, args, argc);
  if (status < 0 || ctx_.abort) throw ScriptFailed{};
  return take_last_result();
}

Value Script::enter_ancestor(uint16_t slot) {
  Class* anc = cls_ ? cls_->ancestor : nullptr;
  const Class::Slot* s = anc ? anc->dispatch(slot) : nullptr;
  // A missing ancestor, or no dispatch entry at that slot, counts as a completed call answering an
  // empty value.
  if (!s) return Value();  // no entry there: completed
  int rc;
  {
    // The frame keeps the current object but passes no arguments, and it closes before the result
    // is taken. Both an entry function and a run body report 0 for failure.
    CallFrame frame(ctx_, ctx_.current_object, nullptr, 0);
    rc = s->entry ? s->entry(&ctx_, 0) : run_script(&ctx_, 0, s->owner, s->decl, s->body);
  }
  if (rc == 0) throw ScriptFailed{};
  return take_last_result();
}

Value Script::create(std::string_view class_name) {
  Class* c = runtime().find_class(class_name);
  if (!c) throw std::invalid_argument("no class " + std::string(class_name));
  Object* o = runtime().create_object(c);
  if (!o) throw ScriptFailed{};
  return ObjectValue(o, c->type_word());
}

void Script::destroy(const Value& object) {
  if (!require_valid(object)) return;
  if (!runtime().destroy_object(object.object())) throw ScriptFailed{};
}

Value Script::no_object(std::string_view class_name) {
  // A null object pointer carrying a class type word: the class's type number is added to the
  // object base type.
  return ObjectValue(nullptr, static_cast<uint16_t>(kTypeObjectBase + type_number_for(class_name)));
}

Value Script::local(std::string_view class_name) {
  Class* c = runtime().find_class(class_name);
  if (!c) throw std::invalid_argument("no class " + std::string(class_name));
  if (c->is_structure()) return runtime().new_structure(c);  // a record local is a fresh value
  // Of the three outcomes, only a self-instantiating class creates an object here. It is recorded
  // so end_locals destroys it when the script ends, and the holder is made on first use.
  if (!c->self_instantiating) return ObjectValue(nullptr, c->type_word());
  Object* o = runtime().create_object(c);
  if (!o) throw ScriptFailed{};
  Value v = ObjectValue(o, c->type_word());
  if (!auto_locals_) auto_locals_ = std::make_unique<std::vector<Value>>();
  auto_locals_->push_back(v);
  return v;
}

bool Script::same(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) return false;
  return a.object() == b.object();
}

void Script::raise(int number) {
  if (runtime().raise(number) == ErrorAnswer::kStop) throw ScriptFailed{};
}

void Script::fail() { throw ScriptFailed{}; }

bool Script::require_valid(const Value& object) {
  if (is_valid(object)) return true;
  raise(kErrNullObject);
  return false;
}

// Checks run in order: a null index, then below 1 or past a bounded array's bound. Both raise and,
// on go on, answer a typed null. Past an unbounded array's end, get finds nothing and the same
// null is answered without an error.
Value Script::element(const Value& array, const Value& index) {
  const Array* a = array.array();
  if (!a) throw std::invalid_argument("not an array");
  if (index.is_null()) {
    raise(kErrNullIndex);
    return Null(a->element_type());
  }
  int64_t i = index.to_int64();
  if (i < 1 || (a->is_bounded() && i > a->upper_bound())) {
    raise(kErrArrayBounds);
    return Null(a->element_type());
  }
  const Value* v = a->get(i);
  return v ? *v : Null(a->element_type());
}

void Script::store_element(Value& array, const Value& index, Value v) {
  const Array* bounds = array.array();
  if (!bounds) throw std::invalid_argument("not an array");
  // Unlike element, either bad-index case always throws after raising, even when the runtime
  // answers go on.
  if (index.is_null()) {
    raise(kErrNullIndex);
    throw ScriptFailed{};  // a store through a bad index ends the script whatever the answer
  }
  int64_t i = index.to_int64();
  if (i < 1 || (bounds->is_bounded() && i > bounds->upper_bound())) {
    raise(kErrArrayBounds);
    throw ScriptFailed{};
  }
  // Taken after the error answers above, which may run scripts: from here to the
  // store nothing copies `array`, so the element written is its own.
  Array* a = array.array_for_write();
  uint16_t et = a->element_type();
  Value* slot = a->get(i);
  if (!slot) {
    // Growing: only the elements between the old end and i keep the type's
    // initial value (element i takes v at once), so a store just past the end
    // needs none.
    Value initial = is_object_type(et) ? ObjectValue(nullptr, et) : Null(et);
    // Example: an array ending at 2 with a store at 5 fills 3 and 4 with the initial value looked
    // up by the type's name. A store at 3 passes the plain typed null, which no element keeps.
    // Object and any element types always use the null filler.
    if (i > a->upper_bound() + 1 && !is_object_type(et) && et != kTypeAny) {
      TypeDecl td;
      td.name = runtime().type_name(et);
      initial = runtime().initial_value(td, "");
    }
    slot = a->slot_for_store(i, initial);
  }
  // The slot may still be missing after slot_for_store, and the script fails then.
  if (!slot) throw ScriptFailed{};
  // Values are converted to the element type only for non-object elements; object references are
  // stored as given.
  if (!is_object_type(et)) convert_in_place(v, et);
  *slot = std::move(v);
}

Value Script::new_array(std::string_view element_type) {
  TypeDecl td;
  // Lowercasing the name means "String" and "string" map to the same type code.
  td.name = to_lower_ascii(element_type);
  return ArrayValue(Array(runtime().type_code(td)));
}

Value Script::divide(const Value& a, const Value& b) {
  // The divisor's value is tested before the operands' null flags.
  if (b.to_double() == 0.0) {
    raise(kErrDivideByZero);
    return a.is_null() || b.is_null() ? Null(kTypeDouble) : Double(0);
  }
  if (a.is_null() || b.is_null()) return Null(kTypeDouble);
  double q = a.to_double() / b.to_double();
  check_overflow(q);
  return Double(q);
}

void Script::check_overflow(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  // An exact bit comparison, not a range: any other value, including infinities, passes without
  // raising.
  if (bits == kOverflowMarkerBits) raise(kErrOverflow);
}

bool Script::any_null() const {
  // Goes through arg, so a by-reference argument counts as null when its target is null or cannot
  // be resolved.
  for (int i = 1; i <= argc_; ++i)
    if (arg(i).is_null()) return true;
  return false;
}

void Script::answer_null() {
  // A script with no declared result, or with an array result, answers an empty Value instead of a
  // typed null.
  answer(has_result() && !decl_->result->is_array ? Null(runtime().type_code(*decl_->result)) : Value());
}

Value Script::equal(const Value& a, const Value& b) {
  // Nulls are tested before comparability, so a null string against a number answers null rather
  // than failing. An empty optional from any_equal or any_less means the operands cannot be
  // compared, and fail() throws.
  if (a.is_null() || b.is_null()) return Null(kTypeBoolean);
  std::optional<bool> r = any_equal(a, b);
  if (!r) fail();
  return Boolean(*r);
}

Value Script::less(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) return Null(kTypeBoolean);
  std::optional<bool> r = any_less(a, b);
  if (!r) fail();
  return Boolean(*r);
}

bool Script::own_body_answers(uint16_t slot) const {
  return runtime().only_own_body_answers(self_, cls_, slot);
}

void Script::settle_result() {
  uint16_t rt = runtime().type_code(*decl_->result);
  // When the global message is declared but null, null-object is raised and 0 answered on go on. A
  // missing or invalid message answers 0 without raising. Otherwise the message's returnvalue
  // variable is used, or 0 when its class has none.
  if (!answered_ && decl_->kind == ScriptKind::kEvent) {
    // An event that runs to its end answers the message object's returnvalue.
    Value* message = global("message");
    if (message && message->is_null()) {
      raise(kErrNullObject);
      result_ = Long(0);
    } else if (!message || !is_valid(message->object())) {
      result_ = Long(0);
    } else {
      Object* m = message->object();
      int32_t pos = m->cls->variable_position("returnvalue");
      result_ = pos >= 0 ? m->vars[static_cast<size_t>(pos)] : Long(0);
    }
    answered_ = true;
  }
  // A function that never answered gets the initial value of its declared result type.
  if (!answered_) result_ = runtime().initial_value(*decl_->result, "");
  // Non-array, non-object results are converted to the declared type, so a value answered with
  // another type is coerced here.
  if (!decl_->result->is_array && !is_object_type(rt)) convert_in_place(result_, rt);
}

}  // namespace qmrt
