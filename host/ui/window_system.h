// The headless window system behind the window entry points: window handles for
// windows and controls, the top-level windows that FindWindow searches (the
// application's open windows, most recent first, then any foreign windows a test
// adds), fonts and device contexts for text measurement (tests can check that
// every GetDC was released), the mouse capture, the border width, and the
// scripted answer of the print dialog.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/runtime/runtime.h"
#include "host/ui/text_metrics.h"

namespace qmrt {

// A top-level window of another application.
struct ForeignWindow {
  std::string os_class;
  std::string title;
  uint32_t handle = 0;
};

// One call of the print dialog: the window handle and the record's fields as the
// dialog received them.
struct PrintDialogCall {
  uint32_t hwnd = 0;
  nlohmann::json received;
};

class WindowSystem : public Service {
 public:
  explicit WindowSystem(Runtime&) {}

  // --- handles ---
  // The handle of a window or control, given on first use.
  uint32_t handle_of(Object* o);
  // The object behind a handle; nullptr for foreign windows and unknown handles.
  Object* object_of(uint32_t handle) const;
  // Called when a graphic object is destroyed.
  void forget(Object* o);
  // The next handle given out (tests move it past 65535).
  void set_next_handle(uint32_t h) { next_handle_ = h; }

  // --- top-level windows ---
  void window_opened(Object* w);
  void window_closed(Object* w);
  const std::vector<Object*>& open_windows() const { return open_; }
  void add_foreign_window(ForeignWindow w) { foreign_.push_back(std::move(w)); }
  void clear_foreign_windows() { foreign_.clear(); }
  // The first top-level window, most recent first, whose class and title equal
  // the given ones without regard to case; a missing class or title matches any.
  // 0 when none.
  uint32_t find_window(const std::optional<std::string>& os_class,
                       const std::optional<std::string>& title) const;
  // A window's title or a control's text; nullopt for an unknown handle.
  std::optional<std::string> window_text(uint32_t handle) const;

  // --- fonts and device contexts ---
  uint32_t font_handle(const Font& f);
  const Font* font(uint32_t hfont) const;
  // The font a control draws with (WM_GETFONT); 0 for an unknown handle.
  uint32_t control_font(uint32_t hwnd);
  uint32_t get_dc(uint32_t hwnd);
  // 1 when the device context was taken for that window and is now released, else 0.
  int32_t release_dc(uint32_t hwnd, uint32_t hdc);
  // Selects a font into a device context: answers the font selected before, 0
  // when the context or the font is unknown.
  uint32_t select_object(uint32_t hdc, uint32_t hfont);
  std::optional<Font> dc_font(uint32_t hdc) const;
  size_t open_dc_count() const { return dcs_.size(); }
  int64_t dcs_taken() const { return dcs_taken_; }

  // --- capture ---
  uint32_t set_capture(uint32_t hwnd);  // answers the window that held it before
  bool release_capture();               // false when nothing held it
  uint32_t capture() const { return capture_; }

  // --- settings and the print dialog ---
  int16_t border_width = 1;
  int32_t print_result = 1;
  std::string printer = "Headless Printer";
  nlohmann::json print_fields = nlohmann::json::object();  // fields the dialog writes back
  std::vector<PrintDialogCall> print_calls;

 private:
  struct DeviceContext {
    uint32_t hwnd = 0;
    uint32_t font = 0;
  };
  uint32_t next_id();
  uint32_t next_handle_ = 0x1000;
  std::map<uint32_t, Object*> handles_;
  std::vector<Object*> open_;
  std::vector<ForeignWindow> foreign_;
  std::map<uint32_t, Font> fonts_;
  std::map<uint32_t, DeviceContext> dcs_;
  int64_t dcs_taken_ = 0;
  uint32_t system_font_ = 0;
  uint32_t capture_ = 0;
};

// Font of a control from its face name, text size, weight, italic and underline.
Font font_of(Object* control);

}  // namespace qmrt
