/*
 * Runs pieces of a test in forked children that answer a string through a pipe. start_child forks,
 * and collect reads that answer until the pipe ends or a deadline passes, then kills the child if
 * needed and reaps it. run_in_children gives every child the read end of one start pipe. The
 * children stay blocked until the parent closes the last write end, so they begin together.
 * ChildLoop forks a child that repeats a step until its destructor kills it or its own deadline
 * passes.
 */
#include "tests/support/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include <gtest/gtest.h>

namespace qmrt::testing {
namespace {

// A pid of -1 marks a child that could not be started; collect answers nullopt for it.
struct Child {
  pid_t pid = -1;
  int answer_fd = -1;
};

// Forks a child that waits until `start_fd` reaches its end, runs `body` and
// hands its answer back through a pipe.
Child start_child(const std::function<std::string()>& body, int start_fd, int start_writer) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  // Flushing before fork keeps buffered output from being written twice, once by each process.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return {};
  }
  if (pid == 0) {
    close(fds[0]);
    // The read returns only at end of file, which needs every copy of the write end closed. Each
    // child closes its own copy, and the parent closes its copy after forking them all.
    if (start_fd >= 0) {
      close(start_writer);
      char c;
      while (read(start_fd, &c, 1) < 0 && errno == EINTR) {
      }
    }
    std::string answer = body();
    // Partial writes are resumed. A failed write exits with 2, which collect turns into nullopt.
    for (size_t done = 0; done < answer.size();) {
      ssize_t n = write(fds[1], answer.data() + done, answer.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(2);
      done += static_cast<size_t>(n);
    }
    _exit(0);  // no exit handlers: they belong to the parent's test run
  }
  // Closing the parent's write end lets the read end reach end of file as soon as the child exits.
  close(fds[1]);
  return {pid, fds[0]};
}

// The child's answer, read until `deadline`; the child is killed when it has
// not answered by then.
std::optional<std::string> collect(const Child& child, std::chrono::steady_clock::time_point deadline) {
  if (child.pid < 0) return std::nullopt;
  std::string answer;
  bool ended = false;
  while (!ended) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed, reading stops without end of file, and the child is killed
    // below.
    if (left.count() <= 0) break;
    pollfd p{child.answer_fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[4096];
    ssize_t n = read(child.answer_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 is end of file: the child has closed its write end, normally by exiting.
    if (n <= 0)
      ended = true;
    else
      answer.append(buf, static_cast<size_t>(n));
  }
  close(child.answer_fd);
  if (!ended) kill(child.pid, SIGKILL);
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // There is an answer only when the pipe ended and the child exited with status 0. For example, a
  // child that crashed or exited with 2 gives nullopt, even if it wrote part of an answer.
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return answer;
}

}  // namespace

std::optional<std::string> run_in_child(const std::function<std::string()>& body,
                                        std::chrono::milliseconds limit) {
  Child child = start_child(body, -1, -1);
  return collect(child, std::chrono::steady_clock::now() + limit);
}

std::vector<std::optional<std::string>> run_in_children(int count, const std::function<std::string(int)>& body,
                                                        std::chrono::milliseconds limit) {
  // The children start together, once all of them are there.
  int start[2];
  std::vector<std::optional<std::string>> answers(static_cast<size_t>(count));
  // When no start pipe can be made, no child is started and every answer stays nullopt.
  if (pipe(start) != 0) return answers;
  std::vector<Child> children;
  for (int k = 0; k < count; ++k) children.push_back(start_child([&body, k] { return body(k); }, start[0], start[1]));
  // Closing both ends here releases the children: their reads now reach end of file.
  close(start[0]);
  close(start[1]);
  // All children share one deadline. They are collected in order, so a later child only gets the
  // time that is left.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (size_t k = 0; k < children.size(); ++k) answers[k] = collect(children[k], deadline);
  return answers;
}

ChildLoop::ChildLoop(const std::function<void()>& step, std::chrono::milliseconds limit) {
  std::fflush(nullptr);
  pid_ = fork();
  // The parent returns at once, and pid_ stays -1 if fork failed. Only the child runs the loop.
  if (pid_ != 0) return;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) step();
  // _exit skips the exit handlers that the child inherited from the test run.
  _exit(0);
}

ChildLoop::~ChildLoop() {
  // If fork failed, there is no child to kill or reap.
  if (pid_ <= 0) return;
  // The child is killed even if its loop has already ended, then reaped so that no zombie stays.
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

bool expect_in_child(const std::string& what, const std::function<std::string()>& body,
                     const std::string& expected, std::chrono::milliseconds limit) {
  std::optional<std::string> answer = run_in_child(body, limit);
  if (!answer) {
    ADD_FAILURE() << what << ": the child gave no answer";
    // A child that did not answer counts as a failed case, and the case is reported as run.
    return true;
  }
  // rfind at position 0 tests only for the prefix.
  if (answer->rfind("skip:", 0) == 0) {
    std::cout << what << ": " << *answer << "\n";
    return false;
  }
  EXPECT_EQ(*answer, expected) << what;
  return true;
}

}  // namespace qmrt::testing
