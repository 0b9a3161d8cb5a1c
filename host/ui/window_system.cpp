/*
 * Keeps the headless window system's state: one handle counter shared by windows, controls, fonts
 * and device contexts, a map from handles back to objects, the open top-level windows in opening
 * order, and the mouse capture. Handles are given lazily by handle_of and resolved by object_of,
 * which also checks that the object is still valid, so a stale handle reads as unknown. A device
 * context starts with an interned bold "System" font; select_object swaps in fonts from
 * font_handle, and dc_font reads them back for measuring. forget must run when a graphic object is
 * destroyed, so that its handle and any capture are dropped.
 */
#include "host/ui/window_system.h"

#include <algorithm>

#include "host/runtime/class.h"
#include "host/ui/ui_object.h"

namespace qmrt {
namespace {

// Folds ASCII only: 'A' to 'Z' gain 32 and other bytes compare as they are, so "Edit" equals
// "EDIT" but non-ASCII letters must match exactly.
bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// True when the class or any ancestor is named exactly "window"; a null object gives false.
bool is_window(const Object* o) {
  for (const Class* c = o ? o->cls : nullptr; c; c = c->ancestor)
    if (c->name == "window") return true;
  return false;
}

}  // namespace

// A variable that is missing or null leaves Font's default for that field.
Font font_of(Object* control) {
  Font f;
  if (Value* v = variable(control, "facename"); v && !v->is_null()) f.face = std::string(v->str());
  if (Value* v = variable(control, "textsize"); v && !v->is_null())
    f.size = static_cast<int32_t>(v->to_int64());
  if (Value* v = variable(control, "weight"); v && !v->is_null())
    f.weight = static_cast<int32_t>(v->to_int64());
  f.italic = boolean_variable(control, "italic");
  f.underline = boolean_variable(control, "underline");
  return f;
}

// Skips 0 and any number already in use, e.g. with the counter at 0x1000 and 0x1000 held by a
// font, it answers 0x1001.
uint32_t WindowSystem::next_id() {
  // Handles of every kind share one counter, so no two kinds can be mistaken.
  while (next_handle_ == 0 || handles_.count(next_handle_) || fonts_.count(next_handle_) ||
         dcs_.count(next_handle_))
    ++next_handle_;
  return next_handle_++;
}

uint32_t WindowSystem::handle_of(Object* o) {
  UiObject* ui = ui_of(o);
  if (!ui || !is_valid(o)) return 0;
  // An object with no UI part, or one no longer valid, answers 0 and gets no handle.
  if (ui->handle == 0) {
    ui->handle = next_id();
    handles_[ui->handle] = o;
  }
  return ui->handle;
}

Object* WindowSystem::object_of(uint32_t handle) const {
  auto it = handles_.find(handle);
  return it != handles_.end() && is_valid(it->second) ? it->second : nullptr;
}

void WindowSystem::forget(Object* o) {
  // Dropping the window from the open list first means a destroyed window can no longer be found
  // by find_window.
  window_closed(o);
  if (UiObject* ui = ui_of(o); ui && ui->handle) {
    handles_.erase(ui->handle);
    if (capture_ == ui->handle) capture_ = 0;
  }
}

void WindowSystem::window_opened(Object* w) {
  // Removing first keeps a reopened window from being listed twice and moves it to the end, which
  // find_window searches first.
  window_closed(w);
  open_.push_back(w);
  handle_of(w);
}

void WindowSystem::window_closed(Object* w) {
  open_.erase(std::remove(open_.begin(), open_.end(), w), open_.end());
}

uint32_t WindowSystem::find_window(const std::optional<std::string>& os_class,
                                   const std::optional<std::string>& title) const {
  // The application's own windows, newest first, win over foreign ones; among foreign windows the
  // one added last is tried first.
  for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
    Object* w = *it;
    const UiObject* ui = ui_of(w);
    if (!ui || !is_valid(w)) continue;
    if (os_class && !equal_folded(*os_class, ui->os_class)) continue;
    if (title && !equal_folded(*title, string_variable(w, "title"))) continue;
    return ui->handle;
  }
  for (auto it = foreign_.rbegin(); it != foreign_.rend(); ++it) {
    if (os_class && !equal_folded(*os_class, it->os_class)) continue;
    if (title && !equal_folded(*title, it->title)) continue;
    return it->handle;
  }
  return 0;
}

std::optional<std::string> WindowSystem::window_text(uint32_t handle) const {
  if (Object* o = object_of(handle)) return string_variable(o, is_window(o) ? "title" : "text");
  for (const auto& f : foreign_)
    if (f.handle == handle) return f.title;
  return std::nullopt;
}

uint32_t WindowSystem::font_handle(const Font& f) {
  // A linear search interns fonts, so two controls with equal fonts get the same handle.
  for (const auto& [h, font] : fonts_)
    if (font == f) return h;
  uint32_t h = next_id();
  fonts_[h] = f;
  return h;
}

const Font* WindowSystem::font(uint32_t hfont) const {
  auto it = fonts_.find(hfont);
  return it == fonts_.end() ? nullptr : &it->second;
}

uint32_t WindowSystem::control_font(uint32_t hwnd) {
  Object* o = object_of(hwnd);
  if (!o) return 0;
  return font_handle(is_window(o) ? Font{} : font_of(o));
}

uint32_t WindowSystem::get_dc(uint32_t hwnd) {
  // A context for the screen (hwnd 0) or for a window this system knows.
  if (hwnd != 0 && !object_of(hwnd)) return 0;
  if (!system_font_) system_font_ = font_handle(Font{"System", 0, 700, false, false});
  uint32_t hdc = next_id();
  dcs_[hdc] = {hwnd, system_font_};
  // This count only grows, while dcs_ shrinks on release, so comparing the two shows contexts
  // never released.
  ++dcs_taken_;
  return hdc;
}

int32_t WindowSystem::release_dc(uint32_t hwnd, uint32_t hdc) {
  auto it = dcs_.find(hdc);
  // A context must be released with the hwnd it was taken for; one taken for the screen needs hwnd
  // 0.
  if (it == dcs_.end() || it->second.hwnd != hwnd) return 0;
  dcs_.erase(it);
  return 1;
}

uint32_t WindowSystem::select_object(uint32_t hdc, uint32_t hfont) {
  auto it = dcs_.find(hdc);
  // Only fonts interned by font_handle can be selected; the previous font is answered so the
  // caller can select it back.
  if (it == dcs_.end() || !fonts_.count(hfont)) return 0;
  uint32_t before = it->second.font;
  it->second.font = hfont;
  return before;
}

std::optional<Font> WindowSystem::dc_font(uint32_t hdc) const {
  auto it = dcs_.find(hdc);
  if (it == dcs_.end()) return std::nullopt;
  const Font* f = font(it->second.font);
  return f ? std::optional<Font>(*f) : std::nullopt;
}

uint32_t WindowSystem::set_capture(uint32_t hwnd) {
  uint32_t before = capture_;
  // An unknown handle clears the capture instead of keeping the old holder, which is still
  // answered.
  capture_ = object_of(hwnd) ? hwnd : 0;
  return before;
}

bool WindowSystem::release_capture() {
  bool held = capture_ != 0;
  capture_ = 0;
  return held;
}

}  // namespace qmrt
