// Calls that qelrun makes: a function or event of an object (chosen by name,
// argument count and types, as the runtime chooses overloads) and a built-in
// system function of the runtime. Shared by the call command and the call and
// system steps of scenarios.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/qelrun/value_json.h"

namespace qelrun {

// One argument as a scenario writes it: a typed value, "ref": true to pass it
// by reference, "as": NAME to name what comes back in it, "as_class": CLASS to
// pass an object as one of its ancestor classes (the overload for that class is
// the one chosen, as for a variable declared of that class).
struct Argument {
  qmrt::Value value;
  bool ref = false;
  std::string as;
  const qmrt::Class* as_class = nullptr;
};
// Reads "args" (absent or null: none). Throws BadScript.
std::vector<Argument> read_arguments(qmrt::Runtime& rt, const Json* args, const ObjectNames* names);

struct CallOutcome {
  bool completed = false;
  std::string reason;                               // why it did not complete, when not the script's doing
  std::string note;                                 // "unscripted event"
  std::optional<qmrt::Value> result;                // completed calls of scripts with a result
  std::vector<std::pair<int, qmrt::Value>> by_ref;  // by-reference arguments after the call (1-based)
  std::vector<std::pair<std::string, qmrt::Value>> named;  // what comes back in arguments with "as"
  std::vector<int> errors;                                 // runtime errors raised during the call
};

// Calls a function or event of `target`. Throws BadScript when its class has no
// script of that name taking these arguments, or an argument cannot be passed.
CallOutcome call_function(qmrt::Runtime& rt, qmrt::Object* target, const std::string& function,
                          const std::vector<Argument>& args);
// Calls an event with arguments as the runtime's event call does: the overload
// is chosen by the arguments, and an event the class does not script (or does
// not declare at all) completes with a null result, noted "unscripted event".
// Throws BadScript when events of that name exist but none takes these arguments.
CallOutcome call_event(qmrt::Runtime& rt, qmrt::Object* target, const std::string& event,
                       const std::vector<Argument>& args);
// Triggers an event by name as an object's triggerevent does: the result is
// integer 1 when the event ran, -1 (noted "unscripted event") when the class
// declares no such event or does not script it; a failed event fails the call.
CallOutcome trigger_event(qmrt::Runtime& rt, qmrt::Object* target, const std::string& event);
// Calls a global function of the module (f_setplatform). Throws BadScript when
// the module has no global function of that name or it takes other arguments.
CallOutcome call_global_function(qmrt::Runtime& rt, const std::string& function,
                                 const std::vector<Argument>& args);
// Calls a system function from the runtime's table. Throws BadScript when the
// table has no function of that name or it takes another number of arguments.
CallOutcome call_system(qmrt::Runtime& rt, const std::string& function, const std::vector<Argument>& args);

// What `v` becomes when assigned to a variable of `type` (an array of it when
// `array`): converted as an assignment converts, an array element by element;
// an object must be of the variable's class. nullopt with the reason in `why`
// ("is no array", "element 2 does not convert to long") when it cannot be.
std::optional<qmrt::Value> assigned(qmrt::Runtime& rt, const qmrt::Value& v, uint16_t type, bool array,
                                    std::string& why);

// The outcome's fields of a step line: "status", "reason", "note", "result",
// "args" (when `always_args` or some argument is by reference), "errors".
void put_outcome(qmrt::Runtime& rt, const CallOutcome& outcome, const ObjectNames* names, bool always_args,
                 Json& line);
// Compares an outcome with {"status", "result", "args", "errors"}; with no
// "status" the call is expected to complete. `expect` may be nullptr.
void check_outcome(qmrt::Runtime& rt, const CallOutcome& outcome, const Json* expect,
                   const ObjectNames* names, std::vector<Difference>& differs);
// Compares a status and the runtime errors raised with an "expect" of
// {"status", "errors"} (create and destroy steps).
void check_status(bool completed, const std::vector<int>& errors, const Json* expect,
                  std::vector<Difference>& differs);

}  // namespace qelrun
