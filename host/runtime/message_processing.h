// The runtime's message processing: a script that waits hands control to the
// runtime once per pass so that the application's events (input, timers, other
// scripts) run meanwhile. Without a display nothing is queued by itself; a host
// or a test puts in place what one pass runs.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "host/runtime/runtime.h"

namespace qmrt {

class MessageProcessing : public Service {
 public:
  explicit MessageProcessing(Runtime&) {}
  ~MessageProcessing() override;
  // What one pass runs; empty: nothing is waiting.
  void set_handler(std::function<void()> handler) { handler_ = std::move(handler); }
  bool has_handler() const { return static_cast<bool>(handler_); }
  int64_t passes() const { return passes_; }
  void process();

 private:
  std::function<void()> handler_;
  int64_t passes_ = 0;
};

// One pass of message processing in `rt` (the module's way in: the service's
// type stays inside this library).
void process_messages(Runtime& rt);

}  // namespace qmrt
