// Running a piece of a test in a forked child: for calls that may hang (the
// child is killed when its time is up, so the test fails instead of waiting
// for ever) or that need a process setting of their own, such as a file-size
// limit.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qmrt::testing {

// What `body` returned in the child; nullopt when the child did not answer
// within `limit` or ended without answering (a crash, an exit of its own).
std::optional<std::string> run_in_child(const std::function<std::string()>& body,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs the case `what` of a table in a child (run_in_child) and expects its
// answer to be `expected`; a case that answers "skip: " and why it cannot run
// here (no right to mount) is told on standard output instead, and answers
// false.
bool expect_in_child(const std::string& what, const std::function<std::string()>& body,
                     const std::string& expected, std::chrono::milliseconds limit = std::chrono::seconds(10));

// `count` children that start together and run `body` with their number (0
// up); their answers in that order, as run_in_child gives them, all within the
// one `limit`.
std::vector<std::optional<std::string>> run_in_children(int count, const std::function<std::string(int)>& body,
                                                        std::chrono::milliseconds limit = std::chrono::seconds(10));

// A forked child that runs `step` over and over beside the test (a second
// process racing the library) until the object ends, or by itself once
// `limit` has passed.
class ChildLoop {
 public:
  ChildLoop(const std::function<void()>& step, std::chrono::milliseconds limit);
  ~ChildLoop();
  ChildLoop(const ChildLoop&) = delete;
  ChildLoop& operator=(const ChildLoop&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  int pid_ = -1;
};

}  // namespace qmrt::testing
