// The runtime context handed to every entry: the current call's arguments, the
// return-value and last-result records, the current object, and the bookkeeping
// that entries keep balanced on every path.
#pragma once

#include <cstdint>
#include <vector>

#include "host/runtime/value.h"

namespace qmrt {

class Class;
class Runtime;
struct Object;

// One entered script, linked into the context's frame chain: the class it runs
// in. The call's arguments and object are the call frame's (below), kept once.
struct Frame {
  Frame* prev = nullptr;
  Class* cls = nullptr;
};

struct Context {
  Runtime* runtime = nullptr;
  Value* args = nullptr;  // the current call's argument records, in declaration order
  int argc = 0;
  Value return_value;  // where a script leaves its result
  Value last_result;   // where the runtime leaves the result of the last call
  Object* current_object = nullptr;
  bool abort = false;  // set when the script must stop after a built-in or global function
  bool trace = false;  // the trace switch
  int depth = 0;       // call depth
  Frame* frames = nullptr;
  Class* current_class = nullptr;
  uint32_t argument_marker = 0;
  uint8_t call_flags[2] = {0, 0};
  bool ended_without_result = false;  // the last script said it ended without a result
  bool return_hooks = false;          // something waits for a call's return (Runtime::when_call_returns)
  std::vector<Class*> class_table;    // rows by class index: the cache of loaded classes
};

// One call's hold on the context: the callee's arguments and object are in place
// while it runs, and on every way out (completed, failed, an exception, a halt)
// the caller's are back and what the callee left in the return value has become
// the last result. Every call path enters its callee inside one, and it is the
// only place a call saves them: a script entered inside it (run_script) keeps
// only its class and call level.
class CallFrame {
 public:
  CallFrame(Context& c, Object* object, Value* args, int argc)
      : c_(c), args_(c.args), argc_(c.argc), object_(c.current_object) {
    c.args = args;
    c.argc = argc;
    c.current_object = object;
    c.return_value = Value();
  }
  ~CallFrame() {
    c_.args = args_;
    c_.argc = argc_;
    c_.current_object = object_;
    c_.last_result = std::move(c_.return_value);  // leaves the return value empty
  }
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;

 private:
  Context& c_;
  Value* args_;
  int argc_;
  Object* object_;
};

}  // namespace qmrt
