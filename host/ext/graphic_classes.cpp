// The runtime's graphic objects for the headless display: graphicobject, the
// window objects, the draggable controls and the drawn shapes. A control's
// properties are its instance variables (text, tag, enabled, visible, x, y,
// width, height, border, font); its name, parent and handle live in its display
// state (host/ui/ui_object.h). Windows, menus, list views and rich-text controls
// have files of their own.
#include <initializer_list>

#include "host/ext/class_definitions.h"
#include "host/ext/object_functions.h"
#include "host/runtime/host_class.h"
#include "host/ui/ui_enums.h"
#include "host/ui/ui_journal.h"
#include "host/ui/ui_object.h"

namespace qmrt {

void graphic_destroy(Script& s) {
  destroy_trigger_form(s);
  destroy_owned(s.self());
}

namespace {

void ui_classname(Script& s) {
  const UiObject* ui = ui_of(s.self());
  s.answer(String(ui && !ui->name.empty() ? ui->name : s.self()->cls->name));
}

void ui_getparent(Script& s) {
  const UiObject* ui = ui_of(s.self());
  if (ui && is_valid(ui->parent)) return s.answer(ui->parent);
  s.answer(Value::null_of(s.runtime().find_class("graphicobject")->type_word()));
}

// A control's class definition is its class nested in its parent's: a control's
// in the class of its window or user object, a menu item's in its menu's item
// above it; a window's is its class's own.
Value definition_of(Runtime& rt, Object* o, int depth) {
  Definitions& defs = rt.service<Definitions>();
  const UiObject* ui = ui_of(o);
  if (!ui || ui->origin.name.empty() || depth > 256) return defs.of_class(o->cls);
  const ClassOrigin& origin = ui->origin;
  if (origin.parent_class.empty() && origin.name == o->cls->name) return defs.of_class(o->cls);
  Value parent;
  if (Object* p = ui->parent.object(); !origin.parent_class.empty() && is_valid(p))
    parent = p->cls->is_a(rt.find_class("menu")) ? definition_of(rt, p, depth + 1) : defs.of_class(p->cls);
  return defs.of_nested(o->cls, origin.name, parent);
}

void ui_getclassdefinition(Script& s) { s.answer(definition_of(s.runtime(), s.self(), 0)); }

void ui_hide(Script& s) {
  s.set("visible", Boolean(false));
  s.answer(Integer(1));
}

void ui_show(Script& s) {
  s.set("visible", Boolean(true));
  s.answer(Integer(1));
}

void ui_move(Script& s) {
  if (s.arg(1).is_null() || s.arg(2).is_null()) return s.answer(Value::null_of(kTypeInteger));
  s.set("x", s.arg(1));
  s.set("y", s.arg(2));
  s.answer(Integer(1));
}

// Recorded, so a test can see which control was given the focus.
void ui_setfocus(Script& s) {
  s.runtime().service<UiJournal>().note("focus", std::string(s.call(s.this_ref(), "classname").str()));
  s.answer(Integer(1));
}

// A control class with nothing of its own but some properties.
HostClass control(const char* name, const char* ancestor, std::initializer_list<const char*> variables = {}) {
  HostClassBuilder b(name, ancestor);
  b.form(CreateForm::kNone);
  for (const char* v : variables) b.variable(v);
  return b.build();
}

}  // namespace

QMRT_HOST_CLASS(graphicobject) {
  HostClass hc = HostClassBuilder("graphicobject", "quillobject")
                     .variable("public string tag")
                     .variable("public boolean visible = true")
                     .variable("public boolean enabled = true")
                     .script(2, "public function string classname()", ui_classname)
                     .script(3, "public function graphicobject getparent()", ui_getparent)
                     .script(4, "public function boolean postevent(string as_event)", object_postevent)
                     .script(5, "public function integer triggerevent(string as_event)", object_triggerevent)
                     .script(6, "public function classdefinition getclassdefinition()", ui_getclassdefinition)
                     .script(8, "public function integer hide()", ui_hide)
                     .script(9, "public function integer show()", ui_show)
                     .script(19, "event long constructor()")
                     .script(20, "event long destructor()")
                     .native([](Object& o) { return std::make_unique<UiObject>(o); })
                     .build();
  // Destroying a graphic object also destroys what it owns; descendants leave
  // create and destroy to this class.
  hc.bodies[1] = graphic_destroy;
  return hc;
}

QMRT_HOST_CLASS(windowobject) {
  return HostClassBuilder("windowobject", "graphicobject")
      .form(CreateForm::kNone)
      .variable("public integer x")
      .variable("public integer y")
      .variable("public integer width")
      .variable("public integer height")
      .script(10, "public function integer move(integer ai_x, integer ai_y)", ui_move)
      .build();
}

QMRT_HOST_CLASS(dragobject) {
  return HostClassBuilder("dragobject", "windowobject")
      .form(CreateForm::kNone)
      .variable("public string text")
      .variable("public string facename = \"Arial\"")
      .variable("public integer textsize = -10")
      .variable("public integer weight = 400")
      .variable("public boolean italic")
      .variable("public boolean underline")
      .variable("public boolean border")
      .variable("public borderstyle borderstyle = stylebox!")
      .script(11, "public function integer setfocus()", ui_setfocus)
      .build();
}

QMRT_HOST_CLASS(drawobject) { return control("drawobject", "windowobject"); }
QMRT_HOST_CLASS(line) { return control("line", "drawobject"); }
QMRT_HOST_CLASS(oval) { return control("oval", "drawobject"); }
QMRT_HOST_CLASS(rectangle) { return control("rectangle", "drawobject"); }
QMRT_HOST_CLASS(roundrectangle) { return control("roundrectangle", "drawobject"); }

// The client area of an MDI frame window.
QMRT_HOST_CLASS(mdiclient) { return control("mdiclient", "windowobject"); }

QMRT_HOST_CLASS(commandbutton) {
  return control("commandbutton", "dragobject", {"public boolean default", "public boolean cancel"});
}
QMRT_HOST_CLASS(picturebutton) {
  return control("picturebutton", "dragobject", {"public string picturename"});
}
QMRT_HOST_CLASS(checkbox) { return control("checkbox", "dragobject", {"public boolean checked"}); }
QMRT_HOST_CLASS(radiobutton) { return control("radiobutton", "dragobject", {"public boolean checked"}); }
QMRT_HOST_CLASS(statictext) { return control("statictext", "dragobject", {"public alignment alignment"}); }
QMRT_HOST_CLASS(statichyperlink) { return control("statichyperlink", "dragobject", {"public string url"}); }
QMRT_HOST_CLASS(groupbox) { return control("groupbox", "dragobject"); }
QMRT_HOST_CLASS(singlelineedit) {
  return control("singlelineedit", "dragobject", {"public boolean displayonly"});
}
QMRT_HOST_CLASS(multilineedit) {
  return control("multilineedit", "dragobject", {"public boolean displayonly"});
}
QMRT_HOST_CLASS(editmask) { return control("editmask", "dragobject", {"public string mask"}); }
QMRT_HOST_CLASS(dropdownlistbox) {
  return control("dropdownlistbox", "dragobject", {"public string item[]"});
}
QMRT_HOST_CLASS(dropdownpicturelistbox) {
  return control("dropdownpicturelistbox", "dragobject", {"public string item[]"});
}
QMRT_HOST_CLASS(listbox) { return control("listbox", "dragobject", {"public string item[]"}); }
QMRT_HOST_CLASS(picturelistbox) { return control("picturelistbox", "dragobject", {"public string item[]"}); }
QMRT_HOST_CLASS(picture) { return control("picture", "dragobject", {"public string picturename"}); }
QMRT_HOST_CLASS(picturehyperlink) {
  return control("picturehyperlink", "dragobject", {"public string picturename", "public string url"});
}
QMRT_HOST_CLASS(graph) { return control("graph", "dragobject", {"public string title"}); }
QMRT_HOST_CLASS(treeview) { return control("treeview", "dragobject"); }
QMRT_HOST_CLASS(olecontrol) { return control("olecontrol", "dragobject"); }
QMRT_HOST_CLASS(olecustomcontrol) { return control("olecustomcontrol", "dragobject"); }
QMRT_HOST_CLASS(hscrollbar) { return control("hscrollbar", "dragobject", {"public integer position"}); }
QMRT_HOST_CLASS(vscrollbar) { return control("vscrollbar", "dragobject", {"public integer position"}); }
QMRT_HOST_CLASS(hprogressbar) { return control("hprogressbar", "dragobject", {"public integer position"}); }
QMRT_HOST_CLASS(vprogressbar) { return control("vprogressbar", "dragobject", {"public integer position"}); }
QMRT_HOST_CLASS(htrackbar) { return control("htrackbar", "dragobject", {"public integer position"}); }
QMRT_HOST_CLASS(vtrackbar) { return control("vtrackbar", "dragobject", {"public integer position"}); }

// A user object holds controls of its own; a tab holds its pages, each a user object.
QMRT_HOST_CLASS(userobject) {
  return control("userobject", "dragobject", {"public windowobject control[]", "public string picturename"});
}
QMRT_HOST_CLASS(tab) {
  return control("tab", "dragobject", {"public userobject control[]", "public integer selectedtab"});
}

}  // namespace qmrt
