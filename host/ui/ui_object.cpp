/*
 * Lets C++ code read and write a graphic object's instance variables by name, and keeps parent and
 * child links consistent. attach_child appends to the parent's "control" or "item" array and sets
 * the child's UiObject parent. detach_child removes the child from those arrays again.
 * destroy_owned destroys the children and the menu, detaches the object from its parent and drops
 * it from the window system. The list-view and rich-text models are created only when first asked
 * for.
 */
#include "host/ui/ui_object.h"

#include <vector>

#include "host/runtime/array.h"
#include "host/runtime/class.h"
#include "host/runtime/runtime.h"
#include "host/ui/ui_enums.h"
#include "host/ui/window_system.h"

namespace qmrt {

UiObject::~UiObject() = default;

ListViewModel& UiObject::list() {
  // Created on first access; has_list tells whether a list exists without creating one.
  if (!list_) list_ = std::make_unique<ListViewModel>();
  return *list_;
}

RichTextModel& UiObject::rich_text() {
  if (!rich_text_) rich_text_ = std::make_unique<RichTextModel>();
  return *rich_text_;
}

UiObject* ui_of(const Object* o) { return o ? o->native_as<UiObject>() : nullptr; }

ClassOrigin class_origin(const Object* o) {
  if (!o || !o->cls) return {};
  // A recorded origin with a name wins. Otherwise the origin comes from the class itself, with no
  // parent class.
  if (const UiObject* ui = ui_of(o); ui && !ui->origin.name.empty()) return ui->origin;
  ClassOrigin c;
  c.name = o->cls->name;
  c.ancestor = o->cls->ancestor ? o->cls->ancestor->name : "";
  c.data_type = built_in_kind(o->cls);
  return c;
}

namespace {
constexpr std::string_view kChildArrays[] = {"control", "item"};
}  // namespace

void destroy_owned(Object* o) {
  if (!o || !o->runtime) return;
  Runtime& rt = *o->runtime;
  // The owned values are copied out before anything is destroyed, so the loop below never iterates
  // the object's own arrays while children are being destroyed.
  std::vector<Value> owned;
  for (std::string_view name : kChildArrays)
    if (Value* v = variable(o, name); v && v->array())
      for (const Value& e : v->array()->items()) owned.push_back(e);
  if (Value* menu = variable(o, "menuid")) owned.push_back(*menu);
  for (const Value& v : owned)
    if (Object* child = v.object(); is_valid(child) && child->state == Object::State::kAlive)
      rt.destroy_object(child);
  if (UiObject* ui = ui_of(o)) {
    // Detaching happens only while the parent is still valid and alive.
    if (Object* parent = ui->parent.object(); is_valid(parent) && parent->state == Object::State::kAlive)
      detach_child(parent, o);
  }
  rt.service<WindowSystem>().forget(o);
}

bool attach_child(Object* parent, std::string_view array_name, Object* child) {
  Value* arr = variable(parent, array_name);
  UiObject* ui = ui_of(child);
  // Nothing changes when the parent lacks the array or the child has no display state.
  if (!arr || !arr->array() || !ui) return false;
  arr->array_for_write()->push_back(ObjectValue(child, child->cls->type_word()));
  ui->parent = ObjectValue(parent, parent->cls->type_word());
  return true;
}

bool detach_child(Object* parent, Object* child) {
  for (std::string_view name : kChildArrays) {
    Value* arr = variable(parent, name);
    if (!arr || !arr->array()) continue;
    const auto& items = arr->array()->items();
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].object() != child) continue;
      auto& own = arr->array_for_write()->items();
      // Only the first entry holding the child is removed, and the search stops there.
      own.erase(own.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

Value* variable(Object* o, std::string_view name) {
  if (!o || !o->cls) return nullptr;
  int32_t pos = o->cls->variable_position(name);
  // The position must also lie within the object's variables; otherwise the lookup gives nullptr.
  if (pos < 0 || static_cast<size_t>(pos) >= o->vars.size()) return nullptr;
  return &o->vars[static_cast<size_t>(pos)];
}

bool set_variable(Object* o, std::string_view name, Value v) {
  Value* target = variable(o, name);
  if (!target) return false;
  // The variable is looked up again to reach its declaration. A scalar is converted to the
  // declared type, and a failed conversion leaves the variable unchanged and returns false. An
  // array is fitted to its declaration only when the object has a runtime.
  const auto& info = o->cls->variables[static_cast<size_t>(o->cls->variable_position(name))];
  if (!info.decl->type.is_array) {
    auto c = convert(v, info.type);
    if (!c) return false;
    v = std::move(*c);
  } else if (o->runtime) {
    o->runtime->fit_to_declared(info.decl->type, v);
  }
  *target = std::move(v);
  return true;
}

std::string string_variable(Object* o, std::string_view name) {
  Value* v = variable(o, name);
  return v && !v->is_null() && v->type() == kTypeString ? std::string(v->str()) : std::string();
}

int64_t whole_variable(Object* o, std::string_view name) {
  Value* v = variable(o, name);
  // Enumeration values count as whole numbers and read as their codes; null or any other type
  // reads as 0.
  return v && !v->is_null() && (v->is_numeric() || v->is_enum()) ? v->to_int64() : 0;
}

bool boolean_variable(Object* o, std::string_view name) {
  Value* v = variable(o, name);
  return v && !v->is_null() && v->type() == kTypeBoolean && v->as_bool();
}

}  // namespace qmrt
