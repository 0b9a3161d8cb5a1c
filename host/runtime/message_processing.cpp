#include "host/runtime/message_processing.h"

namespace qmrt {

MessageProcessing::~MessageProcessing() = default;

void MessageProcessing::process() {
  ++passes_;
  // A copy, so a handler that replaces itself while it runs stays alive.
  if (std::function<void()> run = handler_) run();
}

void process_messages(Runtime& rt) { rt.service<MessageProcessing>().process(); }

}  // namespace qmrt
