// The short human-readable lines of `qelrun run --pretty`: one a step, and a
// closing count.
#pragma once

#include <cstddef>
#include <string>

#include "tools/qelrun/value_json.h"

namespace qelrun {

// The line for a step (as written) and its JSON line; failed expectations add
// one indented line each.
std::string pretty_line(const Json& step, const Json& line);
std::string pretty_summary(size_t steps, size_t failed);

}  // namespace qelrun
