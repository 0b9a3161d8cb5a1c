// Scenarios: {"host": {...}, "steps": [...]}, run step by step against a runtime
// with the module loaded. The steps and their keys (a "comment" is allowed on
// every step and beside "host" and "steps"):
//
//   {"create": CLASS, "as": NAME, "expect": {"status": 1}}
//   {"call": FUNCTION, "on": NAME | "class": CLASS, "args": [VALUE...], "as": NAME,
//    "expect": {"status": 1, "result": VALUE, "args": {"N": VALUE}, "errors": [N...]}}
//   (with neither "on" nor "class" the call is of a global function: {"call": "f_setplatform", ...})
//   {"event": EVENT, "on": NAME | "class": CLASS, "args": [VALUE...], "as": NAME, "expect": {...as for call}}
//   (without "args" triggered by name as triggerevent does: result 1 when it ran, -1
//   when not scripted; with "args" called as the runtime's event call does, answering
//   the event's own result, null when not scripted)
//   {"get": VARIABLE, "on": NAME | "class": CLASS | "global": true, "as": NAME, "expect": VALUE,
//    "inspect": true}    (inspect: a protected or private variable too, read only)
//   {"get": "controls", "on": NAME, "expect": VALUE}  (a string[] of its controls' names)
//   {"set": VARIABLE, "on": NAME | "class": CLASS | "global": true, "value": VALUE}
//   {"declare": CLASS, "ancestor": CLASS, "variables": {...}, "scripts": {...}}  (declared_scripts.h)
//   {"calls": "CLASS.LABEL", "expect": [[VALUE...]...] | COUNT, "reset": true}
//   {"system": FUNCTION, "args": [VALUE...], "as": NAME, "expect": {...as for call}}
//   {"destroy": NAME, "expect": {"status": 1}}
//   {"host": {SETTING: VALUE...}}                       (host/runtime/host_settings.h)
//   {"message_boxes": "asked", "expect": [{"title": T, "text": T, "icon": "stopsign!",
//     "buttons": "yesno!", "default": 1, "answer": 2, "id": ID}...], "reset": true}
//   {"trace": "recorded", "expect": [{"level": 31, "text": T, "value": N}...], "reset": true}
//
// "on" and object values name an object the scenario named, a global holding one,
// or a control by its path of names from either (reach.h).
// A create, call, event, system or destroy step is expected to complete unless
// its "expect" says "status": 0. "as" names a result or value of any type, which
// later values use as {"from": NAME}; expected values may be comparisons
// (expectation.h). Message-box and trace records compare the keys the
// expectation gives. Each step prints one JSON line: the step's number and its
// own keys, what happened ("status", "result", "args", "value", "errors" raised,
// "reason" when a call could not run), "ok", and on a failed expectation
// "differs": [{"at": WHERE, "expected": ..., "actual": ...}]. Exit codes: 0 every
// expectation holds, 1 one does not, 2 the script is bad (the run stops there),
// 3 the module does not load.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "tools/qelrun/value_json.h"

namespace qelrun {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadScript = 2;
inline constexpr int kExitNoModule = 3;  // the module does not load

struct RunOptions {
  bool pretty = false;      // one short human-readable line per step
  std::string script_name;  // for messages
};

// Checks a scenario's shape (top-level keys, step kinds and their keys) without
// running it. Throws BadScript naming the step.
void check_script(const Json& script);

// Runs a scenario; the runtime's module is loaded. Step lines go to `out`, the
// reason for exit code 2 to `err`.
int run_scenario(qmrt::Runtime& rt, const Json& script, const RunOptions& options, std::ostream& out,
                 std::ostream& err);
// The same from the scenario's JSON text.
int run_scenario_text(qmrt::Runtime& rt, std::string_view text, const RunOptions& options, std::ostream& out,
                      std::ostream& err);

}  // namespace qelrun
