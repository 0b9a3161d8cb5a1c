#include "host/ui/ui_settings.h"

#include "host/runtime/class.h"
#include "host/runtime/enums.h"
#include "host/ui/json_values.h"
#include "host/ui/message_boxes.h"
#include "host/ui/ui_enums.h"
#include "host/ui/ui_journal.h"
#include "host/ui/ui_object.h"
#include "host/ui/window_engine.h"
#include "host/ui/window_system.h"

namespace qmrt {
namespace {

using nlohmann::json;

bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

bool whole(const json& j, int64_t lo, int64_t hi) {
  return j.is_number_integer() && j.get<int64_t>() >= lo && j.get<int64_t>() <= hi;
}

bool apply_answers(Runtime& rt, const json& list, std::string* error) {
  if (!list.is_array()) return fail(error, "message_box_answers is an array");
  for (const json& a : list)
    if (!whole(a, 1, 3) && !(a.is_object() && a.size() == 2 && a.contains("id") && a["id"].is_string() &&
                             a.contains("answer") && whole(a["answer"], 1, 3)))
      return fail(error,
                  "a message-box answer is a button 1 to 3 or {\"id\": ID, \"answer\": button}: " + a.dump());
  MessageBoxes& boxes = rt.service<MessageBoxes>();
  for (const json& a : list) {
    if (a.is_object())
      boxes.queue_answer_for(a["id"].get<std::string>(), static_cast<int>(a["answer"].get<int64_t>()));
    else
      boxes.queue_answer(static_cast<int>(a.get<int64_t>()));
  }
  return true;
}

bool apply_foreign(Runtime& rt, const json& list, std::string* error) {
  if (!list.is_array()) return fail(error, "foreign_windows is an array");
  std::vector<ForeignWindow> windows;
  for (const json& w : list) {
    if (!w.is_object() || !w.contains("handle") || !whole(w["handle"], 1, UINT32_MAX))
      return fail(error, "a foreign window has a handle from 1 to 4294967295: " + w.dump());
    ForeignWindow f;
    f.handle = static_cast<uint32_t>(w["handle"].get<int64_t>());
    for (const auto& [k, v] : w.items()) {
      if (k == "handle") continue;
      if ((k != "class" && k != "title") || !v.is_string())
        return fail(error, "a foreign window has no " + k);
      (k == "class" ? f.os_class : f.title) = v.get<std::string>();
    }
    windows.push_back(std::move(f));
  }
  for (auto& f : windows) rt.service<WindowSystem>().add_foreign_window(std::move(f));
  return true;
}

bool apply_print(Runtime& rt, const json& p, std::string* error) {
  if (!p.is_object()) return fail(error, "print_dialog is an object");
  for (const auto& [k, v] : p.items()) {
    if (k == "result" && whole(v, INT32_MIN, INT32_MAX)) continue;
    if (k == "printer" && v.is_string()) continue;
    if (k == "fields" && v.is_object()) continue;
    return fail(error, "print_dialog has no " + k + " of " + v.dump());
  }
  WindowSystem& ws = rt.service<WindowSystem>();
  if (p.contains("result")) ws.print_result = static_cast<int32_t>(p["result"].get<int64_t>());
  if (p.contains("printer")) ws.printer = p["printer"].get<std::string>();
  if (p.contains("fields")) ws.print_fields = p["fields"];
  return true;
}

bool apply_application(Runtime& rt, const json& a, std::string* error) {
  if (!a.is_object()) return fail(error, "application is an object");
  Object* app = application_object(rt);
  if (!app) return fail(error, "no application object");
  for (const auto& [k, v] : a.items())
    if (!set_variable_from_json(rt, app, k, v, error)) return false;
  return true;
}

}  // namespace

bool apply_ui_settings(Runtime& rt, const json& s, std::string* error) {
  if (!s.is_object()) return fail(error, "the display's settings are an object");
  for (const auto& [k, v] : s.items()) {
    bool ok = true;
    if (k == "message_box_answers")
      ok = apply_answers(rt, v, error);
    else if (k == "windows") {
      if (!v.is_object()) return fail(error, "windows is an object of behaviours by window class");
      for (const auto& [cls, b] : v.items())
        if (!rt.service<WindowBehaviours>().set(cls, b, error)) return false;
    } else if (k == "foreign_windows")
      ok = apply_foreign(rt, v, error);
    else if (k == "border_width") {
      if (!whole(v, -32768, 32767)) return fail(error, "border_width is an integer");
      rt.service<WindowSystem>().border_width = static_cast<int16_t>(v.get<int64_t>());
    } else if (k == "print_dialog")
      ok = apply_print(rt, v, error);
    else if (k == "next_handle") {
      if (!whole(v, 1, UINT32_MAX)) return fail(error, "next_handle is from 1 to 4294967295");
      rt.service<WindowSystem>().set_next_handle(static_cast<uint32_t>(v.get<int64_t>()));
    } else if (k == "application")
      ok = apply_application(rt, v, error);
    else
      return fail(error, "the display has no setting " + k);
    if (!ok) return false;
  }
  return true;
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
  for (Object* w : ws.open_windows())
    if (is_valid(w)) open.push_back(w->cls->name);
  r["open_windows"] = open;
  r["open_dcs"] = ws.open_dc_count();
  r["dcs_taken"] = ws.dcs_taken();
  r["capture"] = ws.capture();
  r["beeps"] = journal.beeps;
  const EnumType* pointer = find_enum(enum_pointer());
  r["pointer"] = pointer ? std::string(pointer->name_of(journal.pointer)) : std::to_string(journal.pointer);
  json prints = json::array();
  for (const auto& p : ws.print_calls) prints.push_back({{"hwnd", p.hwnd}, {"received", p.received}});
  r["print_calls"] = prints;
  return r;
}

}  // namespace qmrt
