// Host-side state of halt(), the end of the application: a per-runtime service
// that hosts and tests read. (yield() runs the runtime's message processing,
// message_processing.h.)
#pragma once

#include <cstdint>
#include <functional>

#include "host/runtime/runtime.h"

namespace qmrt {

// halt(): ends the whole call chain. The host learns of it here.
struct HaltRecord : Service {
  explicit HaltRecord(Runtime&) {}
  int halts = 0;
  int closing_halts = 0;  // those given the close option
};

}  // namespace qmrt
