// Writing script bodies in C++. A body reads like the script it stands for:
//
//   void of_addtail(Script& s) {               // (n_cst_linkedlistnode anv_newtailnode) -> integer
//     if (s.any_null()) return s.answer_null();  // a null of the declared result type
//     Value anv_newtailnode = s.arg(1);
//     if (!is_valid(anv_newtailnode)) return s.answer(Integer(-1));
//     if (!is_valid(s.var("inv_head"))) return s.answer(s.call(s.this_ref(), "of_addhead", anv_newtailnode));
//     if (is_true(s.var("ib_sorted"))) ...        // a null condition is not satisfied
//     ...
//   }
//
// Nulls: Null(kTypeLong) is the one spelling of a typed null; s.any_null(),
// s.answer_null(), is_true / is_false, s.equal / s.less (three-valued).
// Calls between objects go through the runtime by slot (an override answers at
// its ancestor's slot): by name, s.call(obj, "of_x", ...), or at a named slot,
// s.call_slot(obj, qel::slot::<class>::<body>, ...). A shortcut that skips a
// call to one of the class's own functions asks s.own_body_answers(slot) first.
// A call whose callee fails makes this script fail at once: the Script throws
// ScriptFailed, which run_script catches at the entry boundary, so no exception
// ever crosses an entry. Runtime errors ask the runtime's policy: on "stop" the
// script fails, on "go on" raise() returns and the body carries on.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/runtime/class.h"
#include "host/runtime/context.h"
#include "host/runtime/object.h"
#include "host/runtime/runtime.h"
#include "host/runtime/value.h"

namespace qmrt {

// The script failed; thrown inside a body, caught by run_script.
struct ScriptFailed {};

class Script;
// Runs a body inside an entry's frame: the bookkeeping on the way in and out
// (call depth, frame chain, current class) happens on every path; the arguments
// and object are the enclosing CallFrame's, which every call path opens. Answers
// 1 completed, 0 failed.
int run_script(Context* c, int argc, Class* cls, const ScriptDecl* decl, const Body& body);
int run_script(Context* c, int argc, Class* cls, const ScriptDecl* decl, void (*body)(Script&));

// A by-reference argument of a call: the callee reads and stores through it.
struct Ref {
  Value& target;
};
inline Ref ref(Value& v) { return Ref{v}; }

class Script {
 public:
  Script(Context& c, Class* cls, const ScriptDecl* decl, int argc)
      : ctx_(c), cls_(cls), decl_(decl), argc_(argc), args_(c.args), self_(c.current_object) {}
  [[gnu::always_inline]] ~Script() {
    if (auto_locals_) end_locals();
  }
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  Runtime& runtime() const { return *ctx_.runtime; }
  Context& context() const { return ctx_; }
  Class* script_class() const { return cls_; }
  const ScriptDecl* declaration() const { return decl_; }

  // --- this object ---
  Object* self() const { return self_; }
  Value this_ref() const;

  // --- arguments (1-based) ---
  int argc() const { return argc_; }
  // The argument's value; by-reference arguments read through their reference.
  const Value& arg(int n) const {
    if (n >= 1 && n <= argc_ && args_ && !args_[n - 1].is_by_ref()) return args_[n - 1];
    return arg_through_reference(n);
  }
  // Stores into an argument: through the reference for a by-reference one, into
  // the script's own copy otherwise; converted to the declared type.
  void set_arg(int n, Value v);
  // This script's by-reference argument passed on unchanged.
  Value pass_arg(int n) const;
  // The record an argument lives in: the caller's variable for a by-reference
  // one, the script's own copy otherwise. Element stores into an array argument
  // go through it (store_element), so the caller's array changes in place.
  Value& arg_storage(int n) { return storage_of_arg(n); }

  // --- instance variables ---
  // One of this object's variables, by name (throws on a name the class lacks:
  // that is a fault of the body, not of the caller).
  // Names are CallNames: a literal is bound by its address, as a call's name.
  Value& var(CallName name);
  void set(CallName name, Value v);
  // Another object's variable; a target that is not valid raises 20502 and, on go
  // on, the read gives the last result's content and the write is skipped. A
  // property of a runtime object that is no variable (a data store's dataobject)
  // goes through the object's __get_attribute_<name> / __set_attribute_<name>.
  // A structure is written through the record that holds it (a variable, an
  // argument's storage): a structure that other records share is first made that
  // record's own (copy-on-write), so the others keep their fields.
  Value get(const Value& object, CallName name);
  void set(Value& object, CallName name, Value v);
  // Through a reference handed back by a call (an object's variable; a
  // structure's copy ends with the statement, as an assignment to a temporary's
  // field does).
  void set(Value&& object, CallName name, Value v) { set(object, name, std::move(v)); }
  // A by-reference record for one of this object's variables (kind 1).
  Value ref_var(CallName name);

  // --- globals: nullptr when the application does not declare it ---
  Value* global(std::string_view name) const;

  // --- calls ---
  template <class... A>
  Value call(const Value& target, CallName function, A&&... args) {
    auto v = pack(std::forward<A>(args)...);
    return invoke(target, CallSite(function, sizeof...(A), ScriptKind::kFunction), v.data(), nullptr);
  }
  // A function at a slot the caller names itself: the overload a script's own
  // declaration fixes, where the values' run-time types would choose another
  // (two overloads of one name and argument count). An override in the target's
  // class still answers, since it keeps its ancestor's slot.
  template <class... A>
  Value call_slot(const Value& target, uint16_t slot, A&&... args) {
    auto v = pack(std::forward<A>(args)...);
    return invoke_at(target, slot, v.data(), sizeof...(A));
  }
  // An event by slot: an event the target does not script completes and the
  // script goes on (the result is then null).
  template <class... A>
  Value event(const Value& target, CallName name, A&&... args) {
    auto v = pack(std::forward<A>(args)...);
    return invoke(target, CallSite(name, sizeof...(A), ScriptKind::kEvent), v.data(), nullptr);
  }
  // The ancestor's version of one of this object's functions, past every override.
  template <class... A>
  Value call_ancestor(CallName function, A&&... args) {
    auto v = pack(std::forward<A>(args)...);
    return invoke(this_ref(), CallSite(function, sizeof...(A), ScriptKind::kFunction), v.data(), cls_->ancestor);
  }
  // Enters the ancestor class's entry at `slot` directly, with no arguments (create,
  // destroy and the constructors that extend their ancestor's). No entry counts as
  // completed. Answers the ancestor's result.
  Value enter_ancestor(uint16_t slot);
  // By name (function or event), as the unit of work calls: answers the status in
  // `status` (0 or more completed, kStatusUnscriptedEvent for an unscripted event)
  // and fails the script on any other negative status.
  template <class... A>
  Value call_by_name(const Value& target, ScriptKind kind, std::string_view name, int* status, A&&... args) {
    auto v = pack(std::forward<A>(args)...);
    return invoke_by_name(target, kind, name, v.data(), sizeof...(A), status);
  }
  // A built-in system function of the runtime, by name (a literal's found once).
  template <class... A>
  Value sys(CallName function, A&&... args) {
    auto v = pack(std::forward<A>(args)...);
    return invoke_system(function, v.data(), sizeof...(A));
  }
  // A global function of the module (entry at slot 19 of its class).
  template <class... A>
  Value global_function(std::string_view name, A&&... args) {
    auto v = pack(std::forward<A>(args)...);
    return invoke_global(name, v.data(), sizeof...(A));
  }

  // --- objects ---
  // Creates an object of the class into a new reference; the script fails when
  // the class is unknown or its create fails.
  Value create(std::string_view class_name);
  // Destroys the object a reference names; fails the script when the runtime
  // answers 0. A reference that is not valid raises 20502.
  void destroy(const Value& object);
  // "No object" of a class: a typed reference that is neither null nor valid.
  Value no_object(std::string_view class_name);
  // A local of a self-instantiating class holds its own object for the rest of
  // the call; a local of a structure is a fresh instance; a local of any other
  // class is no object.
  Value local(std::string_view class_name);
  // Identity of two references (false when either is null).
  static bool same(const Value& a, const Value& b);

  // --- runtime errors ---
  // Raises a runtime error: the script fails here on "stop"; on "go on" it returns.
  void raise(int number);
  [[noreturn]] void fail();
  // A valid object, or raise 20502 (and on go on answer false).
  bool require_valid(const Value& object);

  // --- arrays ---
  // Element `index` of an array: 20508 for a null index, 20503 below 1 or past a
  // bounded array's bound (then null on go on); past an unbounded array's end null.
  Value element(const Value& array, const Value& index);
  Value element(const Value& array, int64_t index) { return element(array, LongLong(index)); }
  // Stores an element (an unbounded array grows); a store through a bad index
  // ends the script with failure whatever the runtime answered.
  void store_element(Value& array, const Value& index, Value v);
  void store_element(Value& array, int64_t index, Value v) {
    store_element(array, LongLong(index), std::move(v));
  }
  // An empty unbounded array of a declared element type ("string", "n_cst_linkedlistnode").
  Value new_array(std::string_view element_type);

  // --- arithmetic with the script language's rules ---
  // a / b in double precision; 20501 for a zero divisor (tested before nulls),
  // then 0 (null when an operand is null) on go on; null when an operand is null.
  Value divide(const Value& a, const Value& b);
  // Checks a floating result against the overflow marker (20525).
  void check_overflow(double d);

  // --- nulls and conditions (null is three-valued) ---
  // Some argument is null (a by-reference one by what it refers to).
  bool any_null() const;
  // Answers a null of the script's declared result type: the usual opening
  //   if (s.any_null()) return s.answer_null();
  void answer_null();
  // A script's a = b and a < b: null (of boolean) when an operand is null; the
  // script fails when the two cannot be compared (a string and a number, say).
  Value equal(const Value& a, const Value& b);
  Value less(const Value& a, const Value& b);
  // Whether this class's own body answers `slot` on this object, that is, no
  // descendant's override (an application's included) sits at that slot. A
  // shortcut that skips a call to one of the class's own functions is taken only
  // when this says yes.
  bool own_body_answers(uint16_t slot) const;

  // --- result ---
  void answer(Value v) {
    result_ = std::move(v);
    answered_ = true;
  }
  bool answered() const { return answered_; }

  // Called by run_script: settles the result (the event default, the declared type).
  void finish() {
    // The common end: a function that answered a value of its declared type.
    if (!has_result()) return;
    if (answered_ && result_.type() == decl_->result->resolved && !decl_->result->is_array) return;
    settle_result();
  }
  bool has_result() const { return decl_ && decl_->result; }
  // Ends the self-instantiated locals (their destroy scripts run calls of their
  // own, which would clear the record), then moves the settled result into `record`.
  [[gnu::always_inline]] void hand_result_to(Value& record) {
    if (auto_locals_) return hand_result_after_locals(record);
    record = std::move(result_);
  }
  // Writes the trace line of a failed call when the trace is on.
  void trace_failed_call(int32_t status, std::string_view callee);

 private:
  static Value to_arg(Value&& v) { return std::move(v); }
  static Value to_arg(const Value& v) { return v; }
  static Value to_arg(Value& v) { return v; }
  static Value to_arg(Ref r) { return Value::reference_to(r.target); }
  static Value to_arg(std::string_view s) { return String(s); }
  static Value to_arg(const char* s) { return String(s); }
  static Value to_arg(const std::string& s) { return String(s); }
  // A call's argument records live in the caller's frame, not on the heap.
  template <class... A>
  static std::array<Value, sizeof...(A)> pack(A&&... a) {
    return {to_arg(std::forward<A>(a))...};
  }
  Value invoke(const Value& target, CallSite site, Value* args, Class* from);
  Value invoke_at(const Value& target, uint16_t slot, Value* args, int argc);
  Value invoke_by_name(const Value& target, ScriptKind kind, std::string_view name, Value* args, int argc,
                       int* status);
  Value invoke_system(CallName function, Value* args, int argc);
  Value invoke_global(std::string_view name, Value* args, int argc);
  Value take_last_result();
  const Value& arg_through_reference(int n) const;  // arg() past its common case
  void end_locals();
  void hand_result_after_locals(Value& record);
  void settle_result();
  // The position of one of this object's variables (found once per class and name).
  int32_t own_variable(CallName name) const;
  Value& storage_of_arg(int n);

  Context& ctx_;
  Class* cls_;
  const ScriptDecl* decl_;
  int argc_;
  Value* args_;
  Object* self_;
  bool answered_ = false;
  Value result_;
  // Made by the first self-instantiated local: most scripts have none, and an
  // empty holder keeps the script's end to one test.
  std::unique_ptr<std::vector<Value>> auto_locals_;
};

}  // namespace qmrt
