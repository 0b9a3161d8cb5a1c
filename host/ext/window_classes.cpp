// The runtime's window and the class library's windows that the services open:
// w_frame, w_message, w_logon, w_about, w_splash, w_selection, w_find, w_replace,
// w_pagesetup and w_print. What each window does when it opens is a host setting
// (host/ui/window_engine.h); here are the window's properties and functions.
#include "host/runtime/host_class.h"
#include "host/ui/ui_enums.h"
#include "host/ui/ui_object.h"
#include "host/ui/window_system.h"

namespace qmrt {
namespace {

// Answers a null integer when either coordinate is null, leaving both unchanged; otherwise it
// writes x and y as the window's own variables and answers 1.
void window_move(Script& s) {
  if (s.arg(1).is_null() || s.arg(2).is_null()) return s.answer(Null(kTypeInteger));
  s.set("x", s.arg(1));
  s.set("y", s.arg(2));
  s.answer(Integer(1));
}

// A UI object's workspace_width of 0 or more wins (wrapped to 16 bits); with no UI object or a
// negative width it falls back to the window's width variable.
void window_workspacewidth(Script& s) {
  const UiObject* ui = ui_of(s.self());
  s.answer(Integer(ui && ui->workspace_width >= 0 ? wrap16(ui->workspace_width) : s.var("width").as_int16()));
}

// Same rule as workspacewidth: workspace_height when a UI object gives one of 0 or more, else the
// height variable.
void window_workspaceheight(Script& s) {
  const UiObject* ui = ui_of(s.self());
  s.answer(
      Integer(ui && ui->workspace_height >= 0 ? wrap16(ui->workspace_height) : s.var("height").as_int16()));
}

// Walks from the class up its ancestors. At each class the window or menu name is checked before
// the kind code, so reaching either refuses the class even if it has a code. The first class with
// a kind code of 0 or more accepts it, and a null class or an exhausted chain refuses it.
bool is_concrete_control(const Class* c) {
  for (; c; c = c->ancestor) {
    if (c->name == "window" || c->name == "menu") return false;
    if (object_kind_code(c->name) >= 0) return true;
  }
  return false;
}

// Opens a control of class `cls` on the window into the caller's variable.
void open_on_window(Script& s, Class* cls, const Value* x, const Value* y) {
  // A null class also lands here and answers -1.
  if (!is_concrete_control(cls)) return s.answer(Integer(-1));
  Object* o = s.runtime().create_object(cls);
  if (!o) return s.answer(Integer(-1));
  // The object is made first and then attached under the window's control variable, so a failed
  // create leaves the window's children untouched.
  attach_child(s.self(), "control", o);
  // Coordinates apply only when passed and non-null; the parameterless overloads pass none.
  if (x && !x->is_null()) set_variable(o, "x", *x);
  if (y && !y->is_null()) set_variable(o, "y", *y);
  // The new object goes back through the caller's ref argument, typed with the class's own type
  // word.
  s.set_arg(1, ObjectValue(o, cls->type_word()));
  s.answer(Integer(1));
}

// openuserobject(ref dragobject): a control of the variable's declared class.
void window_openuserobject(Script& s) {
  open_on_window(s, s.runtime().class_by_type(s.arg(1).type()), nullptr, nullptr);
}

void window_openuserobject_at(Script& s) {
  open_on_window(s, s.runtime().class_by_type(s.arg(1).type()), &s.arg(2), &s.arg(3));
}

// openuserobject(ref dragobject, string classname): a control of the named class.
void window_openuserobject_named(Script& s) {
  // A null name, or a name with no class, answers -1 before anything is created.
  if (s.arg(2).is_null()) return s.answer(Integer(-1));
  Class* cls = s.runtime().find_class(s.arg(2).str());
  Class* declared = s.runtime().class_by_type(s.arg(1).type());
  // The named class must descend from the variable's declared class; if that declared type
  // resolves to no class, the descent check is skipped.
  if (!cls || (declared && !cls->is_a(declared))) return s.answer(Integer(-1));
  open_on_window(s, cls, nullptr, nullptr);
}

void window_closeuserobject(Script& s) {
  Object* o = s.arg(1).object();
  const UiObject* ui = ui_of(o);
  // Only a valid UI object whose parent is this window can be closed; anything else answers -1.
  if (!is_valid(o) || !ui || ui->parent.object() != s.self()) return s.answer(Integer(-1));
  // It is detached before it is destroyed; a failed destroy is reported through s.fail().
  detach_child(s.self(), o);
  if (!s.runtime().destroy_object(o)) s.fail();
  s.answer(Integer(1));
}

// Each library window is a bare subclass of window with no members of its own.
HostClass library_window(const char* name) {
  return HostClassBuilder(name, "window").form(CreateForm::kNone).build();
}

}  // namespace

// The three openuserobject overloads share the name and differ only by parameter list and slot.
QMRT_HOST_CLASS(window) {
  return HostClassBuilder("window", "graphicobject")
      .form(CreateForm::kNone)
      .variable("public string title")
      .variable("public integer x")
      .variable("public integer y")
      .variable("public integer width")
      .variable("public integer height")
      .variable("public string menuname")
      .variable("public menu menuid")
      .variable("public windowobject control[]")
      .variable("public windowstate windowstate")
      .variable("public boolean border = true")
      .script(10, "public function integer move(integer ai_x, integer ai_y)", window_move)
      .script(12, "public function integer workspacewidth()", window_workspacewidth)
      .script(13, "public function integer workspaceheight()", window_workspaceheight)
      .script(14, "public function integer openuserobject(ref dragobject ado_object)", window_openuserobject)
      .script(15, "public function integer openuserobject(ref dragobject ado_object, string as_class)",
              window_openuserobject_named)
      .script(16,
              "public function integer openuserobject(ref dragobject ado_object, integer ai_x, integer ai_y)",
              window_openuserobject_at)
      .script(17, "public function integer closeuserobject(dragobject ado_object)", window_closeuserobject)
      .script(21, "event long open()")
      .script(22, "event long close()")
      .build();
}

QMRT_HOST_CLASS(w_frame) { return library_window("w_frame"); }
QMRT_HOST_CLASS(w_message) { return library_window("w_message"); }
QMRT_HOST_CLASS(w_logon) { return library_window("w_logon"); }
QMRT_HOST_CLASS(w_about) { return library_window("w_about"); }
QMRT_HOST_CLASS(w_splash) { return library_window("w_splash"); }
QMRT_HOST_CLASS(w_selection) { return library_window("w_selection"); }
QMRT_HOST_CLASS(w_find) { return library_window("w_find"); }
QMRT_HOST_CLASS(w_replace) { return library_window("w_replace"); }
QMRT_HOST_CLASS(w_pagesetup) { return library_window("w_pagesetup"); }
QMRT_HOST_CLASS(w_print) { return library_window("w_print"); }

}  // namespace qmrt
