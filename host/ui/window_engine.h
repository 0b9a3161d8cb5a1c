// Opening and closing windows without a display. Opening is modal and
// synchronous: the window is created, receives its parameter through the message
// object, runs its scripted behaviour (a host setting per window class) and, unless
// the behaviour keeps it open, closes again before the open call returns, leaving
// what it hands back in message.quillobjectparm. By default a window closes at once
// and hands nothing back.
//
// A behaviour, as JSON:
//
//   {"fail": true}                      the window cannot be opened: open answers -1
//   {"result": 1,                       what open answers (default 1)
//    "tree": {...},                     the window's properties, controls and menu (host/ui/ui_tree.h)
//    "set": {"ii_rc": 1, "is_userid": "ann"},         fields of the parameter set first
//    "steps": [{"set": {...}},                         more fields
//              {"event": "qel_findnext", "on": "parm.ipo_requestor", "args": ["$parm"]},
//              {"call": "of_x", "on": "opener", "args": [1, "text"]}],
//    "return": "parm" | "none" | {"class": "n_cst_logonattrib", "fields": {...}}
//              | {"structure": "s_pagesetupattrib", "fields": {...}},
//    "message": {"returnvalue": 1, "stringparm": "x", "doubleparm": 1.5, "longparm": 2},
//    "stay_open": true}                 the window stays open (a modeless window)
//
// Targets of a call: "parm" (the parameter), "parm.<field>" (an object in a field
// of the parameter), "opener" (the object whose script opened the window) and
// "window". Arguments "$parm", "$opener" and "$window" pass those; any other
// argument is a value (host/ui/json_values.h). A parameter that is a structure
// arrives as the window's own copy, so only "return": "parm" brings changes back;
// an object parameter is the caller's object itself.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/runtime/runtime.h"

namespace qmrt {

struct WindowOpening {
  std::string window;       // the window's class
  nlohmann::json received;  // the parameter as the window received it
  int32_t result = 0;       // what open answered
};

class WindowBehaviours : public Service {
 public:
  explicit WindowBehaviours(Runtime&) {}
  // Sets the behaviour of a window class (and of classes derived from it that
  // have none of their own); false with a message when it is malformed.
  bool set(const std::string& window_class, const nlohmann::json& behaviour, std::string* error);
  void clear() { by_class_.clear(); }
  // The behaviour of a class or of its nearest ancestor that has one.
  const nlohmann::json* find(const Class* cls) const;
  std::vector<WindowOpening> openings;

 private:
  std::map<std::string, nlohmann::json> by_class_;
};

// Opens a window of class `cls` with a parameter (nullptr for none) into `target`
// (a variable, may be nullptr). Answers what open answers (1, or negative when it
// failed); false in `completed` when a call the window made failed or halted the
// application, so the caller must fail as well.
int32_t open_window(Context& ctx, Class* cls, Value* target, const Value* parm, bool* completed);
// Closes an open window: triggers its close event and destroys it. 1, or -1 when
// `window` is no valid window; false in `completed` when its close event failed.
int32_t close_window(Context& ctx, Object* window, bool* completed);

}  // namespace qmrt
