// Objects a scenario reaches by a path of names, "w_order.tab_1.tabpage_items.dw_items":
// the first name is one the scenario gave ("as") or, failing that, a global
// variable holding an object (an open window is in the global named after its
// class); each name after it is a control of the object before it (a window's,
// a tab's, a tab page's or a user object's), matched without regard to case.
// A name with an index, "cache.inv_cachelist[2]", is an element of an array
// (counted from 1, as the runtime counts): first in the path, of the value the
// name gives; after it, of that instance variable of the object before it,
// whatever the variable's access.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/runtime.h"
#include "host/runtime/value.h"

namespace qelrun {

// The value of a name the scenario gave; nullptr when it gave none of that name.
using NamedValue = std::function<const qmrt::Value*(std::string_view)>;
// Every name the scenario gave, for the nearest ones to a name it did not.
using GivenNames = std::function<std::vector<std::string>()>;
// The name the scenario gave an object; "" when none.
using NameOfObject = std::function<std::string(const qmrt::Object*)>;

// Where a path leads: the value that holds the object reached (the scenario's
// own, a global, or an element of a control array or another array), or why it
// leads nowhere.
struct Reached {
  const qmrt::Value* value = nullptr;
  std::string why;  // when `value` is nullptr
};
Reached follow_path(qmrt::Runtime& rt, std::string_view path, const NamedValue& named,
                    const GivenNames& given);

// The names of the controls of `o`, in their order; nullopt when it holds none
// (it is no window, tab or user object).
std::optional<std::vector<std::string>> control_names(const qmrt::Object* o);

// The path that reaches a control (or an open window) from the nearest object
// the scenario named or from its window's global; "" when there is none.
std::string path_of(qmrt::Runtime& rt, const qmrt::Object* o, const NameOfObject& name_of);

}  // namespace qelrun
