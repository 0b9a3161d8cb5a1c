/*
 * Host settings for the headless display, each checking its JSON value and answering "" on success
 * or the error text. Several settings check every entry before applying any, so a rejected value
 * leaves the runtime as it was. ui_record collects what the display recorded into one JSON object:
 * message boxes, journal events, window openings, open windows, device-context counts, capture,
 * beeps, halts, the pointer name and print calls.
 */
#include "host/ui/ui_settings.h"

#include "host/runtime/class.h"
#include "host/runtime/enums.h"
#include "host/runtime/host_hooks.h"
#include "host/runtime/host_settings.h"
#include "host/ui/json_values.h"
#include "host/ui/message_boxes.h"
#include "host/ui/ui_enums.h"
#include "host/ui/ui_journal.h"
#include "host/ui/ui_object.h"
#include "host/ui/ui_tree.h"
#include "host/ui/window_engine.h"
#include "host/ui/window_system.h"

namespace qmrt {
namespace {

using nlohmann::json;

// True only for a JSON integer within the inclusive bounds; 1.5 or "1" fail.
bool whole(const json& j, int64_t lo, int64_t hi) {
  return j.is_number_integer() && j.get<int64_t>() >= lo && j.get<int64_t>() <= hi;
}

}  // namespace

// Behaviours of windows by class: {"w_logon": {...}, ...} (window_engine.h).
QMRT_HOST_SETTING(windows, "{WINDOW-CLASS: BEHAVIOUR}",
                  "every window opens, hands nothing back and closes at once",
                  "What a window of a class does when opened: fail, answer, set fields of its parameter, "
                  "call back, hand back a value or stay open.") {
  if (!value.is_object()) return "expected an object of behaviours by window class";
  // Every behaviour is first checked against a scratch WindowBehaviours. Only when all pass does
  // the second loop set them on the runtime's own service, without an error sink.
  WindowBehaviours checked(rt);
  std::string error;
  for (const auto& [cls, b] : value.items())
    if (!checked.set(cls, b, &error)) return error;
  for (const auto& [cls, b] : value.items()) rt.service<WindowBehaviours>().set(cls, b, nullptr);
  return "";
}

QMRT_HOST_SETTING(
    open_windows, "[WINDOW-DESCRIPTION...]", "none",
    "Windows built from their descriptions and opened now, each in the global named after its class.") {
  if (!value.is_array()) return "expected an array of window descriptions";
  std::vector<Object*> built;
  for (const json& desc : value) {
    std::string error;
    Object* w = build_window(rt, desc, &error);
    // On the first failure, the windows already built by this setting are destroyed and the error
    // is returned. Windows from earlier settings stay.
    if (!w) {
      for (Object* b : built) rt.destroy_object(b);
      return error;
    }
    built.push_back(w);
  }
  return "";
}

QMRT_HOST_SETTING(foreign_windows, R"([{"class": C, "title": T, "handle": H}...])", "none",
                  "Top-level windows of other applications, added to those already there.") {
  const json& list = value;
  if (!list.is_array()) return "expected an array of windows";
  std::vector<ForeignWindow> windows;
  for (const json& w : list) {
    // Handle 0 is rejected, as is any value that is not an integer.
    if (!w.is_object() || !w.contains("handle") || !whole(w["handle"], 1, UINT32_MAX))
      return "a foreign window has a handle from 1 to 4294967295: " + w.dump();
    ForeignWindow f;
    f.handle = static_cast<uint32_t>(w["handle"].get<int64_t>());
    // Only "class" and "title" are allowed, and only as strings. Any other key rejects the whole
    // list before a single window is added at the line below.
    for (const auto& [k, v] : w.items()) {
      if (k == "handle") continue;
      if ((k != "class" && k != "title") || !v.is_string())
        return "a foreign window has no " + k + " of " + v.dump();
      (k == "class" ? f.os_class : f.title) = v.get<std::string>();
    }
    windows.push_back(std::move(f));
  }
  for (auto& f : windows) rt.service<WindowSystem>().add_foreign_window(std::move(f));
  return "";
}

QMRT_HOST_SETTING(border_width, "INTEGER", "1", "The window border width the system parameters answer.") {
  // The value must fit a 16-bit signed integer because the width is stored as int16_t.
  if (!whole(value, -32768, 32767)) return "expected an integer";
  rt.service<WindowSystem>().border_width = static_cast<int16_t>(value.get<int64_t>());
  return "";
}

QMRT_HOST_SETTING(first_window_handle, "1 .. 4294967295", "1",
                  "The first window handle given out; past 65535 it shows handles losing their high bits.") {
  if (!whole(value, 1, UINT32_MAX)) return "expected a handle from 1 to 4294967295";
  rt.service<WindowSystem>().set_next_handle(static_cast<uint32_t>(value.get<int64_t>()));
  return "";
}

QMRT_HOST_SETTING(print_dialog, R"({"result": N, "printer": NAME, "fields": {FIELD: VALUE}})",
                  R"({"result": 1, "printer": "Headless Printer"})",
                  "How the print dialog answers and which printer and settings it reports.") {
  const json& p = value;
  if (!p.is_object()) return "expected an object";
  for (const auto& [k, v] : p.items()) {
    // All keys are checked before any field is set, so one bad key sets nothing.
    if (k == "result" && whole(v, INT32_MIN, INT32_MAX)) continue;
    if (k == "printer" && v.is_string()) continue;
    if (k == "fields" && v.is_object()) continue;
    return "the print dialog has no " + k + " of " + v.dump();
  }
  WindowSystem& ws = rt.service<WindowSystem>();
  if (p.contains("result")) ws.print_result = static_cast<int32_t>(p["result"].get<int64_t>());
  if (p.contains("printer")) ws.printer = p["printer"].get<std::string>();
  if (p.contains("fields")) ws.print_fields = p["fields"];
  return "";
}

QMRT_HOST_SETTING(application, "{PROPERTY: VALUE}", "the application object's own values",
                  R"(Properties of the application object, such as "displayname" and "ddetimeout".)") {
  if (!value.is_object()) return "expected an object of properties";
  Object* app = application_object(rt);
  if (!app) return "no application object";
  // Checked on a scratch copy of the properties first, so a bad one changes nothing.
  std::vector<Value> before = app->vars;
  std::string error;
  for (const auto& [k, v] : value.items()) {
    if (set_variable_from_json(rt, app, k, v, &error)) continue;
    // Restores every property changed so far, not just the failing one.
    app->vars = std::move(before);
    return error;
  }
  return "";
}

json ui_record(Runtime& rt) {
  json r;
  json boxes = json::array();
  for (const auto& b : rt.service<MessageBoxes>().asked())
    boxes.push_back({{"id", b.id},
                     {"title", b.title},
                     {"text", b.text},
                     {"icon", b.icon},
                     {"buttons", b.buttons},
                     {"default", b.default_button},
                     {"answer", b.answer}});
  r["message_boxes"] = boxes;
  UiJournal& journal = rt.service<UiJournal>();
  json events = json::array();
  for (const auto& e : journal.events())
    events.push_back({{"kind", e.kind}, {"subject", e.subject}, {"detail", e.detail}});
  r["events"] = events;
  json openings = json::array();
  for (const auto& o : rt.service<WindowBehaviours>().openings)
    openings.push_back({{"window", o.window}, {"received", o.received}, {"result", o.result}});
  r["openings"] = openings;
  WindowSystem& ws = rt.service<WindowSystem>();
  json open = json::array();
  // Windows that are no longer valid are left out; the others are listed by class name.
  for (Object* w : ws.open_windows())
    if (is_valid(w)) open.push_back(w->cls->name);
  r["open_windows"] = open;
  r["open_dcs"] = ws.open_dc_count();
  r["dcs_taken"] = ws.dcs_taken();
  r["capture"] = ws.capture();
  r["beeps"] = journal.beeps;
  r["halts"] = rt.service<HaltRecord>().halts;
  const EnumType* pointer = find_enum(enum_pointer());
  // When the pointer enumeration is not found, the code is written as decimal text instead of a
  // name.
  r["pointer"] = pointer ? std::string(pointer->name_of(journal.pointer)) : std::to_string(journal.pointer);
  json prints = json::array();
  for (const auto& p : ws.print_calls) prints.push_back({{"hwnd", p.hwnd}, {"received", p.received}});
  r["print_calls"] = prints;
  return r;
}

}  // namespace qmrt
