// Running a piece of a test in a forked child: for calls that may hang (the
// child is killed when its time is up, so the test fails instead of waiting
// for ever) or that need a process setting of their own, such as a file-size
// limit.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace qmrt::testing {

// What `body` returned in the child; nullopt when the child did not answer
// within `limit` or ended without answering (a crash, an exit of its own).
std::optional<std::string> run_in_child(const std::function<std::string()>& body,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace qmrt::testing
