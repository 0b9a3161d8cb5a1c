// What the headless display keeps beside a graphic object's properties (which are
// its instance variables: text, tag, enabled, visible, x, y, ...): its name within
// its parent, the parent, its window handle, the origin of its class for class
// definitions, and the models of list views and rich-text controls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/runtime/object.h"
#include "host/runtime/runtime.h"
#include "host/runtime/value.h"
#include "host/ui/list_view_model.h"
#include "host/ui/rich_text_model.h"

namespace qmrt {

// Where a control's class comes from. A control defined on a window or a user
// object has a class nested in its parent's class: its name is the control's
// name, its parent class the container's class and its ancestor the class the
// control was declared with (commandbutton, or a user object class such as
// u_address). A window or a menu's own class has no parent class.
struct ClassOrigin {
  std::string name;          // "cb_ok"
  std::string parent_class;  // "w_order"; empty when the class is not nested
  std::string ancestor;      // "commandbutton", "u_address"
  std::string data_type;     // the built-in kind: "commandbutton", "userobject", "window", "menu"
};

struct UiObject : NativeState {
  explicit UiObject(Object& o) : self(&o) {}
  ~UiObject() override;

  Object* self;
  std::string name;  // ClassName: the name within the parent; empty for a class's own object
  Value parent;      // the window, user object, tab or menu that holds it
  uint32_t handle = 0;
  std::string os_class;           // windows: the platform's window class name
  bool open = false;              // windows: opened and not yet closed
  int32_t workspace_width = -1;   // windows: -1 means the window's width
  int32_t workspace_height = -1;  // windows: -1 means the window's height
  ClassOrigin origin;

  ListViewModel& list();
  RichTextModel& rich_text();
  bool has_list() const { return list_ != nullptr; }

 private:
  std::unique_ptr<ListViewModel> list_;
  std::unique_ptr<RichTextModel> rich_text_;
};

// The display state of a graphic object; nullptr for any other object.
UiObject* ui_of(const Object* o);
// The origin of an object's class as a class definition reads it (for a control,
// its nested class; otherwise the class itself).
ClassOrigin class_origin(const Object* o);

// Destroys the objects a graphic object owns (its controls, its menu items, a
// window's menu) and takes it out of its parent's control or item array.
void destroy_owned(Object* o);
// Appends a child to an array variable of its parent ("control", "item") and
// makes the parent its parent.
bool attach_child(Object* parent, std::string_view array_name, Object* child);
// Takes a child out of its parent's array; false when it was not there.
bool detach_child(Object* parent, Object* child);

// The runtime's application object, made on first use.
Object* application_object(Runtime& rt);

// Instance variables of an object by name, from C++: nullptr when the class has
// no such variable. set_variable converts to the variable's type.
Value* variable(Object* o, std::string_view name);
bool set_variable(Object* o, std::string_view name, Value v);
// Typed reads that give the type's initial value when the variable is missing.
std::string string_variable(Object* o, std::string_view name);
int64_t whole_variable(Object* o, std::string_view name);
bool boolean_variable(Object* o, std::string_view name);

}  // namespace qmrt
