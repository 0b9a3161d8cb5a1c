// Securing windows, graphic objects, control arrays and menus: the walks that
// name every control and menu item as its rights rows know it and hand it to
// of_setcontrolstatus or of_setstate. Controls are named by the path of lower-case
// class names below the window (uo_detail.cb_save, tab_1.tabpage_1.rf_1); a
// control the window's rows do not name is secured again by the rows of its own
// class; menus are walked depth first with an explicit stack, last item first.
#include <utility>
#include <vector>

#include "host/runtime/array.h"
#include "host/runtime/text.h"
#include "qel/security/control_kinds.h"
#include "qel/security/security_steps.h"
#include "qel/slots.h"

namespace qel::security {
namespace {

using namespace qmrt;  // NOLINT

// The graphic-object form of of_setsecurity, whatever the element's own kind:
// the walks hold their elements as graphic objects.
constexpr uint16_t kSetSecurityGraphicSlot = qel::slot::qel_n_cst_security::of_setsecurity_graphic;

// of_setsecurity's guard: a valid object and an initialised service (a null flag
// lets the call go on).
bool may_secure(Script& s, const Value& object) {
  return is_valid(object) && !is_false(s.var("ib_initsecurity"));
}

int64_t control_status(Script& s, const Value& item, const Value& as_window, const Value& as_object) {
  return whole(s.call(s.this_ref(), "of_setcontrolstatus", item, as_window, as_object, String("")));
}

void secure_by_class(Script& s, const Value& item) { s.call_slot(s.this_ref(), kSetSecurityGraphicSlot, item); }

int64_t control_array(Script& s, const Value& as_window, const Value& controls, const Value& as_objectname) {
  return whole(s.call(s.this_ref(), "of_setcontrolarray", as_window, controls, as_objectname));
}

// Loads the rights stored under a name; true when it has rows (a null answer goes on).
bool loaded(Script& s, const Value& name) {
  Value rc = s.call(s.this_ref(), "of_loadsecurity", name);
  return rc.is_null() || rc.to_int64() >= 1;
}

}  // namespace

void of_setsecurity_window(Script& s) {
  const Value& aw_obj = s.arg(1);
  if (!may_secure(s, aw_obj)) return s.answer(Boolean(false));
  Value ls_winname = lowered(s.call(aw_obj, "classname"));
  if (!loaded(s, ls_winname)) return s.answer(Boolean(false));
  s.set("il_numberofrows", s.call(s.var("ids_items"), "rowcount"));
  control_array(s, ls_winname, s.get(aw_obj, "control"), String(""));
  Value ls_menuname = s.get(aw_obj, "menuname");
  if (!ls_menuname.is_null() && !ls_menuname.str().empty()) {
    Value lm_menu = s.get(aw_obj, "menuid");
    Value li_numset = s.call(s.this_ref(), "of_setmenu", ls_winname, lm_menu);
    // No item has a row under the window: the menu's own rows apply, looked up
    // in lower case like every name.
    if (!li_numset.is_null() && li_numset.to_int64() == 0) {
      s.call(s.this_ref(), "of_loadsecurity", ls_menuname);
      s.call(s.this_ref(), "of_setmenu", lowered(ls_menuname), lm_menu);
    }
  }
  s.answer(Boolean(true));
}

void of_setsecurity_graphic(Script& s) {
  const Value& ago_obj = s.arg(1);
  if (!may_secure(s, ago_obj)) return s.answer(Boolean(false));
  // A control defined on a window or user object has a class nested in its
  // container's; its rights are stored under the class it was declared with.
  Value l_class = s.call(ago_obj, "getclassdefinition");
  if (is_valid(s.call(l_class, "getparentclass"))) l_class = s.call(l_class, "getancestor");
  Value ls_objname = lowered(s.call(l_class, "getname"));
  if (!loaded(s, ls_objname)) return s.answer(Boolean(false));
  s.set("il_numberofrows", s.call(s.var("ids_items"), "rowcount"));
  const std::string ls_type(s.call(l_class, "getdatatypeof").str());
  if (ls_type == "menu")
    s.call(s.this_ref(), "of_setmenu", ls_objname, ago_obj);
  else if (ls_type == "userobject" || ls_type == "tab")
    control_array(s, ls_objname, s.get(ago_obj, "control"), String(""));
  else if (ls_type == "rowframe")
    s.call(s.this_ref(), "of_setcontrolstatus", ago_obj, ls_objname, String(""), String(""));
  else
    s.call(s.this_ref(), "of_setcontrolstatus", ago_obj, ls_objname, String(""), ls_objname);
  s.answer(Boolean(true));
}

void of_setcontrolarray(Script& s) {
  const Value& as_window = s.arg(1);
  const Value ao_objects = s.arg(2);
  const Value& as_objectname = s.arg(3);
  int16_t li_numset = 0;
  const int64_t li_count = upper_bound(ao_objects);
  for (int64_t li_idx = 1; li_idx <= li_count; ++li_idx) {
    Value lo_object = s.element(ao_objects, li_idx);
    const int16_t code = s.call(lo_object, "typeof").enum_value();
    if (code == kKindMdiClient) continue;
    li_numset = wrap16(control_status(s, lo_object, as_window, as_objectname));
    if (code == kKindUserObject) {
      Value ls_name = item_name(s, lo_object, as_objectname);
      li_numset = wrap16(li_numset + control_array(s, as_window, s.get(lo_object, "control"), ls_name));
    } else if (code == kKindTab) {
      Value ls_tab_name = item_name(s, lo_object, as_objectname);
      const Value pages = s.get(lo_object, "control");
      const int64_t li_tab_cnt = upper_bound(pages);
      for (int64_t li_tab_idx = 1; li_tab_idx <= li_tab_cnt; ++li_tab_idx) {
        Value lu_uo = s.element(pages, li_tab_idx);
        li_numset = wrap16(li_numset + control_status(s, lu_uo, as_window, ls_tab_name));
        if (li_numset == 0) secure_by_class(s, lu_uo);
        Value ls_page_name = item_name(s, lu_uo, ls_tab_name);
        int16_t li_numsettemp = wrap16(control_array(s, as_window, s.get(lu_uo, "control"), ls_page_name));
        if (li_numsettemp == 0) secure_by_class(s, lu_uo);
        li_numset = wrap16(li_numset + li_numsettemp);
      }
    }
    if (li_numset == 0) secure_by_class(s, lo_object);
  }
  // A fallback loaded the rows of another name: back to the window's.
  s.call(s.this_ref(), "of_loadsecurity", as_window);
  s.answer(Integer(li_numset));
}

void of_setmenu(Script& s) {
  const Value& as_objname = s.arg(1);
  int16_t li_numset = 0;
  // The pending menu objects, each with whether an object above it ended
  // disabled or hidden.
  std::vector<std::pair<Value, bool>> lstr_menu_list{{s.arg(2), false}};
  while (!lstr_menu_list.empty()) {
    auto [lm_menu, lb_parent_override] = lstr_menu_list.back();
    li_numset = wrap16(li_numset + whole(s.call(s.this_ref(), "of_setmenustatus", ref(lm_menu), as_objname,
                                                Boolean(lb_parent_override))));
    const bool lb_override = is_false(s.get(lm_menu, "visible")) || is_false(s.get(lm_menu, "enabled"));
    lstr_menu_list.pop_back();
    const Value items = s.get(lm_menu, "item");
    const int64_t li_count = upper_bound(items);
    for (int64_t li_idx = 1; li_idx <= li_count; ++li_idx)
      lstr_menu_list.emplace_back(s.element(items, li_idx), lb_override);
  }
  s.answer(Integer(li_numset));
}

void of_setmenustatus(Script& s) {
  Value am_item = s.arg(1);
  Value ls_itemname = lowered(s.call(am_item, "classname"));
  if (is_true(s.arg(3))) {
    if (is_true(s.get(am_item, "enabled"))) s.set(am_item, "enabled", Boolean(false));
    if (is_true(s.get(am_item, "toolbaritemvisible"))) s.set(am_item, "toolbaritemvisible", Boolean(false));
    return s.answer(Integer(0));
  }
  Value lb_enabled = s.get(am_item, "enabled");
  Value lb_visible = s.get(am_item, "visible");
  Value li_numset = s.call(s.this_ref(), "of_setstate", s.arg(2), ls_itemname, ref(lb_enabled), ref(lb_visible));
  s.set(am_item, "enabled", lb_enabled);
  s.set(am_item, "visible", lb_visible);
  if (whole(li_numset) > 0 && is_false(lb_visible)) s.set(am_item, "toolbaritemvisible", Boolean(false));
  s.answer(li_numset);
}

}  // namespace qel::security
