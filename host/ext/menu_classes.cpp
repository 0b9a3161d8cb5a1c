// Menus: a menu object and its items, each a menu with its own items in order,
// and the class library's menu service n_cst_menu, which finds an item by name.
// Besides Enabled and Visible an item has toolbaritemvisible, the flag that the
// security service turns off together with an item it hides or disables.
#include "host/runtime/array.h"
#include "host/runtime/host_class.h"
#include "host/runtime/text.h"
#include "host/ui/ui_object.h"

namespace qmrt {
namespace {

std::string item_name(Object* o) {
  const UiObject* ui = ui_of(o);
  return ui && !ui->name.empty() ? ui->name : o->cls->name;
}

// Depth first in item order, the menu itself first.
Object* find_item(Object* menu, const std::string& name, int depth) {
  if (!is_valid(menu) || depth > 256) return nullptr;
  if (to_lower_ascii(item_name(menu)) == name) return menu;
  Value* items = variable(menu, "item");
  if (!items || !items->array()) return nullptr;
  for (const Value& v : items->array()->items())
    if (Object* found = find_item(v.object(), name, depth + 1)) return found;
  return nullptr;
}

// of_getmenureference(ref menu am_menu, string as_menuname, ref menu am_item):
// 1 with the item in am_item when found, 0 when the menu has no item of that name
// (names compare without regard to case), -1 for an invalid menu or a null name.
void of_getmenureference(Script& s) {
  Object* menu = s.arg(1).object();
  if (!is_valid(menu) || s.arg(2).is_null()) return s.answer(Integer(-1));
  Object* found = find_item(menu, to_lower_ascii(s.arg(2).str()), 0);
  if (!found) return s.answer(Integer(0));
  s.set_arg(3, ObjectValue(found, found->cls->type_word()));
  s.answer(Integer(1));
}

}  // namespace

QMRT_HOST_CLASS(menu) {
  return HostClassBuilder("menu", "graphicobject")
      .form(CreateForm::kNone)
      .variable("public string text")
      .variable("public string microhelp")
      .variable("public boolean checked")
      .variable("public boolean toolbaritemvisible = true")
      .variable("public menu item[]")
      .script(21, "event long clicked()")
      .build();
}

QMRT_HOST_CLASS(n_cst_menu) {
  return HostClassBuilder("n_cst_menu", "n_base")
      .self_instantiating()
      .script(22,
              "public function integer of_getmenureference(ref menu am_menu, string as_menuname, ref menu "
              "am_item)",
              of_getmenureference)
      .build();
}

}  // namespace qmrt
