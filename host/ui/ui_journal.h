// The record of what the headless display was asked to do: windows opened,
// failed and closed, the calls a window made back into its opener, halts, beeps
// and pointer changes. Tests and qelrun scenarios read it back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/runtime.h"

namespace qmrt {

struct UiEvent {
  std::string kind;     // "open", "openfailed", "close", "call", "halt", "beep", "pointer", "send", "focus"
  std::string subject;  // the window or the function, "" when none
  std::string detail;   // further text: a result, a count, a pointer name
};

class UiJournal : public Service {
 public:
  explicit UiJournal(Runtime&) {}
  void note(std::string kind, std::string subject = "", std::string detail = "") {
    events_.push_back({std::move(kind), std::move(subject), std::move(detail)});
  }
  const std::vector<UiEvent>& events() const { return events_; }
  size_t count(std::string_view kind, std::string_view subject = {}) const {
    size_t n = 0;
    for (const auto& e : events_)
      if (e.kind == kind && (subject.empty() || e.subject == subject)) ++n;
    return n;
  }
  void clear() { events_.clear(); }

  // The mouse pointer (a value of the pointer enumeration) and the beeps so far.
  int16_t pointer = 0;
  int64_t beeps = 0;

 private:
  std::vector<UiEvent> events_;
};

}  // namespace qmrt
