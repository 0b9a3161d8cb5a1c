// The window and text-metric entry points of the Windows system libraries
// (USER32, GDI32) and of their Unix emulation libraries (libuser43, libgdi43, .so
// and .sl), and the print dialog of the runtime modules qmvm80.dll and
// qmvm80u.dll, over the headless window system. Each entry point is registered
// in the libraries that hold it on the platform (GetDC and ReleaseDC are USER32's
// on Windows and libgdi43's on Unix), so a declaration that names the wrong
// library fails as it would there. The W forms take the runtime's text as UTF-8
// and count in UTF-16 code units; the A forms count bytes.
#include <optional>
#include <string>
#include <vector>

#include "host/os/marshal.h"
#include "host/runtime/external.h"
#include "host/ui/json_values.h"
#include "host/ui/text_metrics.h"
#include "host/ui/ui_object.h"
#include "host/ui/window_system.h"

namespace qmrt {
namespace {

constexpr int64_t kSpiGetBorder = 5;
constexpr int64_t kWmGetFont = 49;

WindowSystem& system_of(SysCall& c) { return c.runtime().service<WindowSystem>(); }

std::optional<std::string> text_or_any(const Value& v) {
  if (v.is_null() || v.type() != kTypeString) return std::nullopt;
  return std::string(v.str());
}

uint32_t handle_arg(SysCall& c, int n) { return static_cast<uint32_t>(c.arg(n).to_int64()); }

bool answer(SysCall& c, Value v) {
  c.answer(std::move(v));
  return true;
}

// ---- windows ----

bool find_window(SysCall& c) {
  return answer(c, ULong(system_of(c).find_window(text_or_any(c.arg(1)), text_or_any(c.arg(2)))));
}

// Copies at most count - 1 characters (never more than the caller's buffer holds)
// and answers how many it copied; 0 for an unknown window or no room.
bool get_window_text(SysCall& c, bool wide) {
  auto text = system_of(c).window_text(handle_arg(c, 1));
  int64_t count = c.arg(3).to_int64();
  if (!text || count <= 0) return answer(c, ULong(0));
  const Value& buffer = c.arg(2);
  std::vector<uint32_t> cps = wide ? utf8_to_code_points(*text) : bytes_to_code_points(*text);
  std::vector<uint32_t> room = wide ? utf8_to_code_points(buffer.str()) : bytes_to_code_points(buffer.str());
  auto units = [&](const std::vector<uint32_t>& v) {
    int64_t n = 0;
    for (uint32_t cp : v) n += wide ? utf16_units(cp) : 1;
    return n;
  };
  const int64_t limit = std::min(count - 1, units(room));
  std::vector<uint32_t> copied;
  int64_t used = 0;
  for (uint32_t cp : cps) {
    int64_t u = wide ? utf16_units(cp) : 1;
    if (used + u > limit) break;
    copied.push_back(cp);
    used += u;
  }
  std::string out;
  if (wide)
    out = code_points_to_utf8(copied);
  else
    for (uint32_t cp : copied) out += static_cast<char>(cp);
  c.set_arg(2, String(out));
  return answer(c, ULong(static_cast<uint32_t>(used)));
}

bool system_parameters_info(SysCall& c) {
  if (c.arg(1).to_int64() != kSpiGetBorder) return answer(c, Boolean(false));
  c.set_arg(3, Integer(system_of(c).border_width));
  return answer(c, Boolean(true));
}

bool send_message(SysCall& c) {
  if (c.arg(2).to_int64() == kWmGetFont)
    return answer(c, Long(static_cast<int32_t>(system_of(c).control_font(handle_arg(c, 1)))));
  return answer(c, Long(0));
}

bool get_dc(SysCall& c) { return answer(c, ULong(system_of(c).get_dc(handle_arg(c, 1)))); }
bool release_dc(SysCall& c) {
  return answer(c, Long(system_of(c).release_dc(handle_arg(c, 1), handle_arg(c, 2))));
}
bool select_object(SysCall& c) {
  return answer(c, ULong(system_of(c).select_object(handle_arg(c, 1), handle_arg(c, 2))));
}
bool set_capture(SysCall& c) { return answer(c, ULong(system_of(c).set_capture(handle_arg(c, 1)))); }
bool release_capture(SysCall& c) { return answer(c, ULong(system_of(c).release_capture() ? 1 : 0)); }

// GetTextExtentPoint32(hdc, text, count, ref os_size): the extent of the text's
// first `count` characters in the font selected into the context. False for an
// unknown context, a count outside the text, or a size record declared otherwise.
bool text_extent(SysCall& c, bool wide) {
  auto font = system_of(c).dc_font(handle_arg(c, 1));
  const Value& text = c.arg(2);
  int64_t count = c.arg(3).to_int64();
  os::Size size;
  if (!font || text.is_null() || c.arg(3).is_null() || count < 0 || !os::load(c.arg(4), size))
    return answer(c, Boolean(false));
  std::vector<uint32_t> cps = wide ? utf8_to_code_points(text.str()) : bytes_to_code_points(text.str());
  std::vector<uint32_t> measured;
  int64_t used = 0;
  for (uint32_t cp : cps) {
    if (used >= count) break;
    used += wide ? utf16_units(cp) : 1;
    measured.push_back(cp);
  }
  if (used != count) return answer(c, Boolean(false));
  TextExtent e = measure_text(*font, measured);
  return answer(c, Boolean(os::store(c.arg_storage(4), os::Size{e.cx, e.cy})));
}

// QEL_PrintDlg(hwnd, ref s_printdlgattrib): records what the dialog received,
// writes the scripted printer and fields, and answers the scripted result; 0
// (cancelled) for a window the system does not know or a record that is missing.
bool print_dialog(SysCall& c) {
  WindowSystem& ws = system_of(c);
  uint32_t hwnd = handle_arg(c, 1);
  Object* record = c.arg_storage(2).object_for_write();
  ws.print_calls.push_back({hwnd, value_to_json(c.runtime(), c.arg(2), 1)});
  if (!ws.object_of(hwnd) || !is_valid(record)) return answer(c, Long(0));
  set_variable(record, "s_printer", String(ws.printer));
  for (const auto& [k, v] : ws.print_fields.items())
    set_variable_from_json(c.runtime(), record, k, v, nullptr);
  return answer(c, Long(ws.print_result));
}

struct Registration {
  const char* entry_point;
  ExternalFunction fn;
  std::vector<const char*> libraries;
};

[[maybe_unused]] const bool kRegistered = [] {
  const std::vector<const char*> user_win = {"user32.dll"};
  const std::vector<const char*> user_all = {"user32.dll", "libuser43.so", "libuser43.sl"};
  const std::vector<const char*> gdi_win = {"gdi32.dll"};
  const std::vector<const char*> gdi_all = {"gdi32.dll", "libgdi43.so", "libgdi43.sl"};
  const std::vector<const char*> dc_all = {"user32.dll", "libgdi43.so", "libgdi43.sl"};
  const Registration table[] = {
      {"FindWindowA", find_window, user_all},
      {"FindWindowW", find_window, user_win},
      {"GetWindowTextA", [](SysCall& c) { return get_window_text(c, false); }, user_all},
      {"GetWindowTextW", [](SysCall& c) { return get_window_text(c, true); }, user_win},
      {"SystemParametersInfoA", system_parameters_info, user_all},
      {"SystemParametersInfoW", system_parameters_info, user_win},
      {"SendMessageA", send_message, user_all},
      {"SendMessageW", send_message, user_win},
      {"SetCapture", set_capture, user_all},
      {"ReleaseCapture", release_capture, user_all},
      {"GetDC", get_dc, dc_all},
      {"ReleaseDC", release_dc, dc_all},
      {"SelectObject", select_object, gdi_all},
      {"GetTextExtentPoint32A", [](SysCall& c) { return text_extent(c, false); }, gdi_all},
      {"GetTextExtentPoint32W", [](SysCall& c) { return text_extent(c, true); }, gdi_win},
      {"QEL_PrintDlg", print_dialog, {"qmvm80.dll", "qmvm80u.dll"}},
  };
  for (const auto& r : table)
    for (const char* lib : r.libraries) register_external(lib, r.entry_point, r.fn);
  return true;
}();

}  // namespace
}  // namespace qmrt
