// The runtime's system functions of the display: message boxes, opening and
// closing windows, beeps, the mouse pointer, window handles and window messages;
// and qmrt_uirecord, which hands a qelrun scenario what the display recorded.
#include <algorithm>

#include "host/runtime/class.h"
#include "host/runtime/system_functions.h"
#include "host/ui/message_boxes.h"
#include "host/ui/ui_enums.h"
#include "host/ui/ui_journal.h"
#include "host/ui/ui_object.h"
#include "host/ui/ui_settings.h"
#include "host/ui/ui_tree.h"
#include "host/ui/window_engine.h"
#include "host/ui/window_system.h"

namespace qmrt {
namespace {

constexpr int64_t kWmGetFont = 49;

bool answer_null(SysCall& c, uint16_t type) {
  c.answer(Null(type));
  return true;
}

int small_code(const Value& v) {
  return static_cast<int>(wrap16(v.is_numeric() || v.is_enum() ? v.to_int64() : 0));
}

// The window a function names: a window variable (its declared class, or the
// class of the window it holds), a window, or a window class's name. The value to
// open into is the variable's current value, else the global named after the class.
Class* window_named(SysCall& c, int n, Value& current) {
  Runtime& rt = c.runtime();
  const Value& a = c.arg(n);
  Class* cls = nullptr;
  if (a.type() == kTypeString && !a.is_null()) {
    cls = rt.find_class(a.str());
    if (cls)
      if (Value* g = rt.global(cls->name)) current = *g;
    return cls;
  }
  if (!a.is_object_type()) return nullptr;
  current = a;
  cls = rt.class_by_type(a.type());
  if (Object* o = a.object(); is_valid(o) && (!cls || o->cls->is_a(cls))) cls = o->cls;
  return cls;
}

bool open_with(SysCall& c, const Value* parm) {
  Value current;
  Class* cls = window_named(c, 1, current);
  bool completed = true;
  int32_t result = open_window(c.context(), cls, &current, parm, &completed);
  if (result >= 1 || is_valid(current)) c.set_arg(1, current);
  c.answer(Integer(wrap16(result)));
  return completed;
}

}  // namespace

// messagebox(title, text [, icon [, button [, default]]]) -> integer: the button
// clicked. The box is recorded with the id "".
QMRT_SYSTEM_FUNCTION(messagebox, 2, 5) {
  if (c.any_null()) return answer_null(c, kTypeInteger);
  MessageBoxRecord box;
  box.title = std::string(c.arg(1).str());
  box.text = std::string(c.arg(2).str());
  box.icon = c.argc() >= 3 ? small_code(c.arg(3)) : 0;
  box.buttons = c.argc() >= 4 ? small_code(c.arg(4)) : 0;
  box.default_button = c.argc() >= 5 ? small_code(c.arg(5)) : 1;
  c.answer(Integer(static_cast<int16_t>(c.runtime().service<MessageBoxes>().ask(std::move(box)))));
  return true;
}

// openwithparm(window, parm [, parent]) -> integer: 1 (or the scripted answer)
// when the window opened, -1 when it did not.
QMRT_SYSTEM_FUNCTION(openwithparm, 2, 3) {
  Value parm = c.arg(2);
  return open_with(c, &parm);
}

// open(window [, parent]) -> integer
QMRT_SYSTEM_FUNCTION(open, 1, 2) { return open_with(c, nullptr); }

// close(window) -> integer: 1, or -1 for no open window.
QMRT_SYSTEM_FUNCTION(close, 1, 1) {
  bool completed = true;
  c.answer(Integer(wrap16(close_window(c.context(), c.arg(1).object(), &completed))));
  return completed;
}

// closewithreturn(window, value) -> integer: hands the value back through the
// message object, then closes the window.
QMRT_SYSTEM_FUNCTION(closewithreturn, 2, 2) {
  Object* w = c.arg(1).object();
  if (!ui_of(w) || !is_valid(w)) {
    c.answer(Integer(-1));
    return true;
  }
  Value* m = c.runtime().global("message");
  if (Object* msg = m ? m->object() : nullptr; is_valid(msg)) {
    const Value& v = c.arg(2);
    if (v.type() == kTypeString)
      set_variable(msg, "stringparm", v);
    else if (v.is_numeric())
      set_variable(msg, "doubleparm", v);
    else
      set_variable(msg, "quillobjectparm",
                   v.is_object_type() ? v : Null(c.runtime().find_class("quillobject")->type_word()));
  }
  bool completed = true;
  c.answer(Integer(wrap16(close_window(c.context(), w, &completed))));
  return completed;
}

// beep(n) -> integer 1
QMRT_SYSTEM_FUNCTION(beep, 1, 1) {
  if (c.any_null()) return answer_null(c, kTypeInteger);
  int64_t n = std::max<int64_t>(0, c.arg(1).to_int64());
  UiJournal& j = c.runtime().service<UiJournal>();
  j.beeps += n;
  j.note("beep", "", std::to_string(n));
  c.answer(Integer(1));
  return true;
}

// setpointer(pointer) -> pointer: the pointer shown before.
QMRT_SYSTEM_FUNCTION(setpointer, 1, 1) {
  UiJournal& j = c.runtime().service<UiJournal>();
  int16_t before = j.pointer;
  if (!c.arg(1).is_null()) {
    j.pointer = static_cast<int16_t>(small_code(c.arg(1)));
    j.note("pointer", "", std::to_string(j.pointer));
  }
  c.answer(EnumValue(enum_pointer(), before));
  return true;
}

// handle(object [, previous]) -> long: the window handle of a window or control,
// 0 for any other object.
QMRT_SYSTEM_FUNCTION(handle, 1, 2) {
  if (c.arg(1).is_null()) return answer_null(c, kTypeLong);
  uint32_t h = c.runtime().service<WindowSystem>().handle_of(c.arg(1).object());
  c.answer(Long(static_cast<int32_t>(h)));
  return true;
}

// send(handle, message, word, long) -> long: WM_GETFONT answers the font the
// control draws with; other messages are recorded and answer 0.
QMRT_SYSTEM_FUNCTION(send, 4, 4) {
  if (c.any_null()) return answer_null(c, kTypeLong);
  uint32_t hwnd = static_cast<uint32_t>(c.arg(1).to_int64());
  int64_t message = c.arg(2).to_int64();
  WindowSystem& ws = c.runtime().service<WindowSystem>();
  if (message == kWmGetFont) {
    c.answer(Long(static_cast<int32_t>(ws.control_font(hwnd))));
    return true;
  }
  c.runtime().service<UiJournal>().note("send", std::to_string(message), std::to_string(hwnd));
  c.answer(Long(0));
  return true;
}

// qmrt_uirecord() -> string: what the display recorded, as JSON.
QMRT_SYSTEM_FUNCTION(qmrt_uirecord, 0, 0) {
  c.answer(String(ui_record(c.runtime()).dump()));
  return true;
}

}  // namespace qmrt
