// The control kinds the security service knows, by the code TypeOf answers:
// which of a control's flags its rights set, and, for the kinds the template
// scanner names, the display name stored as a template row's object type and
// where the control's description comes from.
#pragma once

#include <cstdint>

namespace qel::security {

struct ControlKind {
  int16_t code;
  // Scroll bars, progress and track bars and the drawn shapes show or hide but
  // are never enabled or disabled by a right.
  bool visible_only;
  // The scanner's name for the kind; nullptr for a kind the scanner calls "Unknown".
  const char* display_name;
  // The property holding the control's own description, tried before its tag;
  // nullptr when the tag alone describes it.
  const char* description_property;
};

inline constexpr int16_t kKindMenu = 55;
inline constexpr int16_t kKindRowframe = 18;
inline constexpr int16_t kKindTab = 103;
inline constexpr int16_t kKindUserObject = 129;
inline constexpr int16_t kKindMdiClient = 54;

// The kind of that code, or nullptr for a kind the service does not list.
const ControlKind* control_kind(int16_t code);

}  // namespace qel::security
