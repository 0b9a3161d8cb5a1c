// The commands of qelrun: call, run and classes. Each answers the process's exit
// code; bad input (exit code 2) is explained on `err`, never thrown.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "host/runtime/runtime.h"

namespace qelrun {

// Calls FUNCTION on a new object of CLASS and prints {"status", "result", "args"}.
int command_call(qmrt::Runtime& rt, const std::string& class_name, const std::string& function,
                 std::string_view args_json, std::ostream& out, std::ostream& err);
// Runs the scenario in a file.
int command_run(qmrt::Runtime& rt, const std::string& path, bool pretty, std::ostream& out,
                std::ostream& err);
// Lists every class the module registers, readable or as JSON.
int command_classes(qmrt::Runtime& rt, bool json, std::ostream& out, std::ostream& err);

}  // namespace qelrun
