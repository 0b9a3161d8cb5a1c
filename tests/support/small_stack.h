// Running a piece of a test on a thread with a small stack of its own, and
// telling how much of it was used: for walks that must cost the same stack at
// every depth whatever a compiler inlines.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

namespace qmrt::testing {

// Runs `body` on a thread whose stack holds `size` bytes above a guard page
// (overflowing it ends the process, as on an application's thread); answers
// how many bytes of that stack it used at most, or nullopt where no such
// thread can be made.
std::optional<size_t> run_on_stack(size_t size, const std::function<void()>& body);

}  // namespace qmrt::testing
