// The runtime's base objects and the class library's roots that the module names:
// quillobject (the generic object type), nonvisualobject, n_base,
// n_cst_baseattrib, and the message and error objects n_msg and n_err.
#include "host/ext/class_definitions.h"
#include "host/ext/object_functions.h"
#include "host/runtime/enums.h"
#include "host/runtime/host_class.h"
#include "host/ui/message_boxes.h"
#include "host/ui/ui_enums.h"

namespace qmrt {

// Resolves the event by its lowercased name in the object's class and calls it with no arguments.
// The answer is null for a null name, and -1 when there is no such event or it has no script. Any
// other negative status is traced and fails the calling script. Otherwise the answer is 1.
void object_triggerevent(Script& s) {
  const Value& name = s.arg(1);
  if (name.is_null()) return s.answer(Null(kTypeInteger));
  Runtime& rt = s.runtime();
  int32_t slot = rt.resolve_slot(s.self()->cls, to_lower_ascii(name.str()), nullptr, 0, ScriptKind::kEvent);
  if (slot < 0) return s.answer(Integer(-1));
  int status = rt.call_slot(s.self(), nullptr, static_cast<uint16_t>(slot), nullptr, 0);
  if (status == kStatusUnscriptedEvent) return s.answer(Integer(-1));
  if (status < 0) {
    s.trace_failed_call(status, name.str());
    s.fail();
  }
  s.answer(Integer(1));
}

// Goes through the object's own triggerevent by name, so an override of triggerevent is used.
// Answers true only when that call answered 1.
void object_postevent(Script& s) {
  // Posted events run at once: there is no message queue without a display.
  s.answer(Boolean(s.call(s.this_ref(), "triggerevent", s.arg(1)).as_int16() == 1));
}

// Walks from the object's class up through its ancestors. Answers the first class name that
// object_kind_code maps to a code of 0 or more; a script class therefore reports the kind of its
// nearest known ancestor. When no class maps, the answer is a null of the object enum.
void object_typeof(Script& s) {
  for (const Class* c = s.self()->cls; c; c = c->ancestor)
    if (int16_t code = object_kind_code(c->name); code >= 0) return s.answer(EnumValue(enum_object(), code));
  s.answer(Null(enum_object()));
}

namespace {

void classname(Script& s) { s.answer(String(s.self()->cls->name)); }

void getclassdefinition(Script& s) { s.answer(s.runtime().service<Definitions>().of_class(s.self()->cls)); }

// Nonvisual objects have no parent: always a null quillobject.
void getparent(Script& s) { s.answer(Null(s.runtime().find_class("quillobject")->type_word())); }

// Copies the six arguments into a record and answers, as an integer, whatever the MessageBoxes
// service answers for it.
void of_messagebox(Script& s) {
  MessageBoxRecord box;
  box.id = std::string(s.arg(1).str());
  box.title = std::string(s.arg(2).str());
  box.text = std::string(s.arg(3).str());
  box.icon = s.arg(4).as_int16();
  box.buttons = s.arg(5).as_int16();
  box.default_button = s.arg(6).as_int16();
  s.answer(Integer(static_cast<int16_t>(s.runtime().service<MessageBoxes>().ask(box))));
}

}  // namespace

// The root class, with no ancestor. graphicobject reuses these slot numbers for its own classname
// and getclassdefinition.
QMRT_HOST_CLASS(quillobject) {
  return HostClassBuilder("quillobject", "")
      .form(CreateForm::kNone)
      .variable("protected long handle")
      .script(2, "public function string classname()", classname)
      .script(6, "public function classdefinition getclassdefinition()", getclassdefinition)
      .script(7, "public function object typeof()", object_typeof)
      .build();
}

// Slots 3 to 5 match graphicobject's getparent, postevent and triggerevent. The constructor and
// destructor events are declared with no host body.
QMRT_HOST_CLASS(nonvisualobject) {
  return HostClassBuilder("nonvisualobject", "quillobject")
      .script(3, "public function quillobject getparent()", getparent)
      .script(4, "public function boolean postevent(string as_event)", object_postevent)
      .script(5, "public function integer triggerevent(string as_event)", object_triggerevent)
      .script(19, "event long constructor()")
      .script(20, "event long destructor()")
      .build();
}

QMRT_HOST_CLASS(n_base) {
  return HostClassBuilder("n_base", "nonvisualobject")
      .script(21,
              "public function integer of_messagebox(string as_id, string as_title, string as_text, icon "
              "ae_icon, "
              "button ae_button, integer ai_default)",
              of_messagebox)
      .build();
}

// The only class here marked self-instantiating; it declares nothing else.
QMRT_HOST_CLASS(n_cst_baseattrib) {
  return HostClassBuilder("n_cst_baseattrib", "nonvisualobject").self_instantiating().build();
}

// Script-visible fields only, with no host scripts.
QMRT_HOST_CLASS(n_msg) {
  return HostClassBuilder("n_msg", "nonvisualobject")
      .variable("public long returnvalue")
      .variable("public quillobject quillobjectparm")
      .variable("public string stringparm")
      .variable("public double doubleparm")
      .variable("public long longparm")
      .build();
}

// Error details as plain fields, with no host scripts.
QMRT_HOST_CLASS(n_err) {
  return HostClassBuilder("n_err", "nonvisualobject")
      .variable("public long number")
      .variable("public string text")
      .variable("public string windowmenu")
      .variable("public string object")
      .variable("public string objectevent")
      .variable("public long line")
      .build();
}

}  // namespace qmrt
