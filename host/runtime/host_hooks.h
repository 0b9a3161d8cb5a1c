// Host-side state of the system functions that hand control to the host: the
// message processing of yield() and the end of the application by halt(). Each
// is a per-runtime service; tests and hosts read the counts and set the hook.
#pragma once

#include <cstdint>
#include <functional>

#include "host/runtime/runtime.h"

namespace qmrt {

// yield(): the script hands control to the host once, which processes what is
// waiting (user input, timers, other scripts) and comes back.
struct MessagePump : Service {
  explicit MessagePump(Runtime&) {}
  uint64_t yields = 0;             // calls of yield() so far
  std::function<void()> on_yield;  // what the host does each time (a test may advance its clock)
};

// halt(): ends the whole call chain. The host learns of it here.
struct HaltRecord : Service {
  explicit HaltRecord(Runtime&) {}
  int halts = 0;
};

}  // namespace qmrt
