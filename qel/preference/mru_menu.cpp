// Showing an id's recent items in the item slots a window's menu was designed
// with ("M_QelMRU1", "M_QelMRU2", ... and the separator "M_qelmrudash1"): the
// service never adds or removes menu items, it sets their texts and shows or
// hides them. Slots the id does not fill are hidden, and the separator with
// them when the id shows nothing, so an item removed from the list never stays
// in the menu.
#include <algorithm>
#include <string>

#include "qel/preference/mru.h"

namespace qel::preference {

using namespace qmrt;  // NOLINT

namespace {

// Far more slots than any menu holds: the end of the hiding walk whatever the
// menu service answers.
constexpr int64_t kLastSlot = 1000;


// The window's menu item of that name into `item`; the menu service's answer
// (1 or more found, a null answer counts as found).
Value find_item(Script& s, const Value& window, const std::string& name, Value& item) {
  Value lnv_menu = s.local("n_cst_menu");
  Value lm_menu = s.get(window, "menuid");
  item = Null(lm_menu.type());
  return s.call(lnv_menu, "of_getmenureference", ref(lm_menu), String(name), ref(item));
}
bool found(const Value& rc) { return rc.is_null() || rc.to_int64() >= 1; }

std::string slot_name(Script& s, int64_t n) { return text_of(s.var("is_menuitemstring")) + std::to_string(n); }

// Hides the slots from `first` on, and the separator when nothing is shown.
void hide_unused(Script& s, const Value& window, int64_t first) {
  Value item;
  for (int64_t n = first; n <= kLastSlot; ++n) {
    Value rc = find_item(s, window, slot_name(s, n), item);
    if (rc.is_null() || rc.to_int64() < 1 || !is_valid(item)) break;
    s.set(item, "visible", Boolean(false));
  }
  if (first > 1) return;
  Value rc = find_item(s, window, text_of(s.var("is_menubarline")), item);
  if (!rc.is_null() && rc.to_int64() >= 1 && is_valid(item)) s.set(item, "visible", Boolean(false));
}

}  // namespace

void of_addmenubarline(Script& s) {
  const Value& aw_window = s.arg(1);
  if (!is_valid(aw_window)) return s.answer(Integer(-1));
  Value lm_item;
  if (!found(find_item(s, aw_window, text_of(s.var("is_menubarline")), lm_item))) return s.answer(Integer(-1));
  s.set(lm_item, "visible", Boolean(true));
  s.answer(Integer(1));
}

void of_restore(Script& s) {
  const Value& as_id = s.arg(1);
  const Value& aw_window = s.arg(2);
  if (!is_valid(aw_window) || as_id.is_null() || as_id.str().empty()) return s.answer(Integer(-1));
  Value menuname = s.get(aw_window, "menuname");
  if (!menuname.is_null() && menuname.str().empty()) return s.answer(Integer(-1));
  std::string id = normalised_id(as_id.str());
  Value index = s.call(s.this_ref(), "of_getregistered", String(id));
  if (index.is_null() || index.to_int64() < 1) return s.answer(Integer(-1));
  Value record = s.element(s.var("inv_register"), index);
  int64_t itemcount = number(s.get(record, "ii_itemcount"));

  // A filter the store refuses would show another id's items.
  Value rc = s.call(s.this_ref(), "of_filter", String(equals_text("s_id", id)));
  if (rc.is_null() || rc.to_int64() != 1) {
    show_all(s);
    return s.answer(Integer(-1));
  }
  s.call(s.this_ref(), "of_sort", String(kRecency));

  Value lm_item;
  if (!found(find_item(s, aw_window, slot_name(s, 1), lm_item))) {
    show_all(s);
    return s.answer(Integer(-1));
  }
  int64_t rows = number(s.call(store_of(s), "rowcount"));
  int64_t shown = std::min(rows, itemcount);
  // Slot 1 already shows the id's most recent item: the filled slots stay.
  Value first_text = is_valid(lm_item) ? s.get(lm_item, "text") : Null(kTypeString);
  if (!first_text.is_null() && !first_text.str().empty() &&
      number(s.call(s.this_ref(), "of_finditem", first_text, Long(0))) == 1) {
    hide_unused(s, aw_window, shown + 1);
    show_all(s);
    return s.answer(Integer(1));
  }

  Value result = Integer(0);
  int64_t filled = 0;
  Value lnv_mruattrib = s.local("n_cst_mruattrib");
  for (int64_t n = 1; n <= shown; ++n) {
    s.call(s.this_ref(), "of_getitem", Long(wrap32(n)), ref(lnv_mruattrib));
    Value name = s.get(lnv_mruattrib, "is_menuitemname");
    Value text = name.is_null() ? Null(kTypeString) : String("&" + std::to_string(n) + "  " + std::string(name.str()));
    result = s.call(s.this_ref(), "of_updatevisuals", aw_window, text, Integer(wrap16(n)));
    if (result.is_null() || result.to_int64() < 1) break;
    filled = n;
  }
  if (filled == shown) {
    hide_unused(s, aw_window, filled + 1);
    if (filled >= 1) s.call(s.this_ref(), "of_addmenubarline", aw_window);
  }
  show_all(s);
  s.answer(result);
}

void of_updatevisuals(Script& s) {
  const Value& aw_window = s.arg(1);
  const Value& as_menuitemtext = s.arg(2);
  const Value& ai_menuitemindex = s.arg(3);
  if (!is_valid(aw_window) || as_menuitemtext.is_null() || as_menuitemtext.str().empty() ||
      ai_menuitemindex.is_null())
    return s.answer(Integer(-1));
  Value lm_item;
  if (!found(find_item(s, aw_window, slot_name(s, ai_menuitemindex.to_int64()), lm_item)))
    return s.answer(Integer(-1));
  s.set(lm_item, "text", as_menuitemtext);
  s.set(lm_item, "visible", Boolean(true));
  s.answer(Integer(1));
}

}  // namespace qel::preference
