// System functions on values in general and on the run itself: type names, the
// null test, message processing, the CPU clock and halting.
#include <cmath>

#include "host/runtime/host_hooks.h"
#include "host/runtime/message_processing.h"
#include "host/runtime/operations.h"
#include "host/runtime/sys_support.h"

namespace qmrt {

using sys::answer;
using sys::answer_null;

// classname(v) -> string: the type name of the value an any holds
// (type_name_of: "integer", "long", ..., an object's class name).
QMRT_SYSTEM_FUNCTION(classname, 1, 1) {
  const Value& v = c.arg(1);
  if (v.is_null()) return answer_null(c, kTypeString);
  return answer(c, String(type_name_of(v)));
}

// isnull(v) -> boolean: whether v is null; never null itself.
QMRT_SYSTEM_FUNCTION(isnull, 1, 1) { return answer(c, Boolean(c.arg(1).is_null())); }

// yield() -> boolean: one pass of the runtime's message processing; true when
// the host had something to process.
QMRT_SYSTEM_FUNCTION(yield, 0, 0) {
  Runtime* rt = c.context().runtime;
  if (!rt) return answer(c, Boolean(false));
  MessageProcessing& messages = rt->service<MessageProcessing>();
  bool waiting = messages.has_handler();
  messages.process();
  return answer(c, Boolean(waiting));
}

// cpu() -> long: milliseconds of processor time the process has used (wraps
// after about 24 days, as a long does).
QMRT_SYSTEM_FUNCTION(cpu, 0, 0) {
  double ms = std::floor(cpu_seconds() * 1000.0);
  return answer(c, Long(wrap32(static_cast<int64_t>(ms))));
}

// halt([close]) ends the whole call chain: it sets the abort flag, so this call
// and every caller up the chain fail, and the host finds it noted in HaltRecord.
// The close option (true, or the text "close") is noted apart.
QMRT_SYSTEM_FUNCTION(halt, 0, 1) {
  c.context().abort = true;
  const Value& option = c.arg(1);
  bool close = c.argc() == 1 && !option.is_null() &&
               ((option.type() == kTypeBoolean && option.as_bool()) ||
                (option.type() == kTypeString && to_lower_ascii(option.str()) == "close"));
  if (Runtime* rt = c.context().runtime) {
    HaltRecord& record = rt->service<HaltRecord>();
    ++record.halts;
    if (close) ++record.closing_halts;
  }
  return false;
}

}  // namespace qmrt
