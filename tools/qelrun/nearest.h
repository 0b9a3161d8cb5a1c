// "Did you mean ...": the known names nearest a name that matched none, for the
// messages about unknown commands, classes, functions, step keys and settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/runtime.h"

namespace qelrun {

// The known names at the smallest edit distance from `wanted` (ignoring ASCII
// case; a swap of two neighbours counts as one edit), as long as that distance
// is small for the name's length: a slip, not another word. At most `most`,
// in the order given; none when nothing is near.
std::vector<std::string> nearest_names(std::string_view wanted, const std::vector<std::string>& known,
                                       size_t most = 3);

// "did you mean \"a\" or \"b\"?" for `names`, or "" when there are none.
std::string did_you_mean(const std::vector<std::string>& names);
// The same for the known names nearest `wanted`, as " (did you mean ...?)" to
// append to a message, or "".
std::string suggestion(std::string_view wanted, const std::vector<std::string>& known);

// "a, b, c": every name there is, for a message that lists them.
std::string joined(const std::vector<std::string>& names);

// Every class name a scenario may write: the module's (with and without its
// "qel_" prefix), the host's, and those loaded or declared so far.
std::vector<std::string> class_names(qmrt::Runtime& rt);
// Stops the script: "unknown class", the name as JSON writes it (a NUL or
// another control character in it shows; the runtime finds no class by such a
// name), and the known class names nearest it.
[[noreturn]] void unknown_class(qmrt::Runtime& rt, const std::string& name);
// The names of the functions and events an object of `cls` has.
std::vector<std::string> script_names(const qmrt::Class& cls);
// The names of the instance variables (a structure's fields) of `cls`, its ancestors' too.
std::vector<std::string> variable_names(const qmrt::Class& cls);
// Every value name of the enumerations known so far ("question!").
std::vector<std::string> enum_value_names();

}  // namespace qelrun
