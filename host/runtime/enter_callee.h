// How a call enters its callee: the arguments made the declared types, the
// target held, the call frame, and the body run with the entered script's
// bookkeeping and its result handed out. Internal to the runtime, and inline:
// a call by slot or from a bound site is then one function of the runtime's.
// run_script (script.h) is the module's entries' way into run_body.
#pragma once

#include <exception>

#include "host/runtime/context.h"
#include "host/runtime/object.h"
#include "host/runtime/runtime.h"
#include "host/runtime/script.h"

namespace qmrt {

// An entered script's place in the context: one more call level, linked into the
// frame chain with its class current; all of it undone on every way out. The
// arguments and object are the enclosing call frame's to keep and restore.
class EnteredScript {
 public:
  EnteredScript(Context* c, Class* cls) : c_(c), frame_{c->frames, c->current_class} {
    // A halt ends the call chain it happened in; the host's next call starts afresh.
    if (c->depth == 0) c->abort = false;
    ++c->depth;
    c->frames = &frame_;
    c->current_class = cls;
  }
  ~EnteredScript() {
    c_->current_class = frame_.cls;
    c_->frames = frame_.prev;
    --c_->depth;
    if (c_->return_hooks) c_->runtime->run_return_hooks();
  }
  EnteredScript(const EnteredScript&) = delete;
  EnteredScript& operator=(const EnteredScript&) = delete;

 private:
  Context* c_;
  Frame frame_;
};

// A body that threw something other than a script failure: noted as an internal
// error (`what` is nullptr for something that is no std::exception).
void note_body_fault(Context* c, const Class* cls, const ScriptDecl* decl, const char* what);

// Runs `body` as the script `decl` of `cls`; answers 1 completed, 0 failed.
template <class F>
[[gnu::always_inline]] inline int run_body(Context* c, int argc, Class* cls, const ScriptDecl* decl, F&& body) {
  EnteredScript entered(c, cls);
  try {
    Script s(*c, cls, decl, argc);
    body(s);
    s.finish();
    // The enclosing call frame emptied the return value; the result goes
    // straight into it (after any self-instantiated locals have ended: their
    // destroy scripts run calls of their own).
    s.hand_result_to(c->return_value);
    c->ended_without_result = !s.has_result();
    return 1;
  } catch (const ScriptFailed&) {
  } catch (const std::exception& e) {
    note_body_fault(c, cls, decl, e.what());
  } catch (...) {
    note_body_fault(c, cls, decl, nullptr);
  }
  return 0;
}

// An argument that is not of its declared type or bound, or whose declared type
// is not resolved yet.
void arrive_as(Runtime& rt, const ArgDecl& a, Value& v);

// By-value arguments arrive as the callee declares them, arrays with the bound
// it declares (or none). The common case, every argument already of its declared
// type, costs a comparison per argument, and an unbounded array one more test.
[[gnu::always_inline]] inline void arrive_as_declared(Runtime& rt, const ScriptDecl* decl, Value* args, int argc) {
  if (!decl || !args) return;
  auto a = decl->args.begin();
  for (Value* end = args + argc; args < end && a != decl->args.end(); ++a, ++args) {
    uint16_t want = a->type.resolved;
    if (a->by_ref || args->is_by_ref()) continue;
    if (!a->type.is_array ? args->type() != want || want == 0
                          : a->type.bounded || (args->is_array() && args->array()->is_bounded()))
      arrive_as(rt, *a, *args);
  }
}

[[gnu::always_inline]] inline int Runtime::enter_callee(Object* target, const BoundCall& call, Value* args,
                                                        int argc) {
  const Class::Slot* s = call.body;
  if (!s) {
    ctx_.last_result = Value();
    if (call.decl && call.decl->kind == ScriptKind::kEvent) return kStatusUnscriptedEvent;
    return call.slot <= kSlotDestroy ? 0 : kStatusNoSuchScript;  // no create or destroy anywhere: nothing to run
  }
  arrive_as_declared(*this, call.decl, args, argc);
  object_hold(target);
  int rc;
  {
    CallFrame frame(ctx_, target, args, argc);
    rc = s->entry ? s->entry(&ctx_, argc) : run_body(&ctx_, argc, s->owner, s->decl, s->body);
  }
  object_release(target);
  return rc ? 0 : kStatusFailed;
}

}  // namespace qmrt
