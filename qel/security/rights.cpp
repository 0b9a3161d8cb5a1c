// Initialisation and the rights lookup. of_initsecurity checks the application,
// the user and the user's groups and prepares the rights list ids_items (every
// right of the user at once when pre-caching); of_loadsecurity narrows the list
// to one window, retrieving that window's rows on first use; of_setstate and
// of_getpermissions read it, the row of the lowest priority number deciding.
#include "host/runtime/text.h"
#include "qel/security/security_steps.h"
#include "qel/utility/expression_text.h"

namespace qel::security {
namespace {

using namespace qmrt;  // NOLINT

// A failed initialisation leaves no rights behind: without a Rowframe object the
// list accepts no filter, so every lookup fails as it does before the first
// initialisation, and no earlier user's rows or filter can answer for this one.
void forget_rights(Script& s) {
  s.set("ib_initsecurity", Boolean(false));
  s.set("ib_precache", Boolean(false));
  s.set("is_currfilter", String(""));
  s.set("il_numberofrows", Long(0));
  s.set(s.var("ids_items"), "dataobject", String(""));
}

// Assigns a Rowframe object to a store and gives it the transaction.
void prepare(Script& s, Value& store, const char* dataobject, const Value& trans) {
  s.set(store, "dataobject", String(dataobject));
  s.call(store, "of_settransobject", trans);
}

// Retrieves the rights rows of every group of the user into the list, adding
// them to il_numberofrows: `window` null for every window (pre-caching), else one
// window's. False when a retrieval failed.
bool retrieve_group_rights(Script& s, const Value& ids_items, const Value* window) {
  Value ids_groups = s.var("ids_groups");
  const int64_t li_numgroups = s.var("ii_numgroups").to_int64();
  for (int64_t li_idx = 1; li_idx <= li_numgroups; ++li_idx) {
    Value group = s.call(ids_groups, "getitemstring", Long(wrap32(li_idx)), String("group_name"));
    int64_t ll_rows = window ? whole(s.call(ids_items, "retrieve", s.var("is_app"), *window, group))
                             : whole(s.call(ids_items, "retrieve", s.var("is_app"), group));
    if (ll_rows < 0) return false;
    s.call(ids_items, "sort");
    s.set("il_numberofrows", Long(wrap32(s.var("il_numberofrows").to_int64() + ll_rows)));
  }
  return true;
}

}  // namespace

bool apply_filter(Script& s, const Value& ids_items, const Value& filter) {
  s.set("is_currfilter", filter);
  if (whole(s.call(ids_items, "setfilter", filter)) != 1) return false;
  return whole(s.call(ids_items, "filter")) == 1;
}

Value window_filter(const Value& window) {
  if (window.is_null()) return window;
  return String("window=" + expression_literal(window.str(), '\''));
}

Value control_filter(const Value& window, const Value& control) {
  if (window.is_null()) return window;
  if (control.is_null()) return control;
  return String("window=" + expression_literal(window.str(), '"') +
                " AND control=" + expression_literal(control.str(), '"'));
}

void of_initsecurity(Script& s) {
  Value atr_trans = s.arg(1);
  // A null answer counts as connected.
  if (is_false(s.call(atr_trans, "of_isconnected"))) return s.answer(Integer(-1));
  forget_rights(s);
  Value as_defaultgroup = lowered(s.arg(4));
  Value as_appname = lowered(s.arg(2));
  Value as_userid = lowered(s.arg(3));
  Value ids_groups = s.var("ids_groups");
  Value ids_items = s.var("ids_items");

  prepare(s, ids_groups, "d_qelsecurity_applookup", atr_trans);
  int64_t ll_rows = whole(s.call(ids_groups, "retrieve", as_appname));
  if (ll_rows == 0) return s.answer(Integer(-2));
  if (ll_rows < 0) return s.answer(Integer(-6));

  prepare(s, ids_groups, "d_qelsecurity_userlookup", atr_trans);
  ll_rows = whole(s.call(ids_groups, "retrieve", as_userid));
  if (ll_rows == 0) return s.answer(Integer(-3));
  if (ll_rows < 0) return s.answer(Integer(-6));

  prepare(s, ids_groups, "d_qelsecurity_grouplookup", atr_trans);
  ll_rows = whole(s.call(ids_groups, "retrieve", as_userid));
  s.set("ii_numgroups", Integer(wrap16(ll_rows)));
  if (ll_rows == 0) {
    if (as_defaultgroup.is_null() || as_defaultgroup.str().empty()) return s.answer(Integer(-5));
    prepare(s, ids_groups, "d_qelsecurity_groupverify", atr_trans);
    ll_rows = whole(s.call(ids_groups, "retrieve", as_defaultgroup));
    s.set("ii_numgroups", Integer(wrap16(ll_rows)));
    // A failed check of the default group is a failed lookup, not a group.
    if (ll_rows < 0) return s.answer(Integer(-6));
    if (ll_rows == 0) return s.answer(Integer(-4));
  } else if (ll_rows < 0) {
    return s.answer(Integer(-6));
  }

  prepare(s, ids_items, "d_qelsecurity_controllist", atr_trans);
  s.call(ids_items, "of_setappend", Boolean(true));

  s.set("is_defaultgroup", as_defaultgroup);
  s.set("is_app", as_appname);
  s.set("is_userid", as_userid);
  s.set("ib_precache", s.arg(5));
  s.set("itr_trans", atr_trans);

  if (is_true(s.arg(5))) {
    prepare(s, ids_items, "d_qelsecurity_allcontrollist", atr_trans);
    // The user's own rows count and fail like every group's.
    ll_rows = whole(s.call(ids_items, "retrieve", as_appname, as_userid));
    bool lb_loaded = ll_rows >= 0;
    if (lb_loaded) {
      s.set("il_numberofrows", Long(wrap32(ll_rows)));
      lb_loaded = retrieve_group_rights(s, ids_items, nullptr);
    }
    if (!lb_loaded) {
      forget_rights(s);
      return s.answer(Integer(-1));
    }
  }
  s.set("ib_initsecurity", Boolean(true));
  s.answer(Integer(1));
}

void of_loadsecurity(Script& s) {
  if (s.arg(1).is_null()) return s.answer(Integer(-1));
  Value ls_object = lowered(s.arg(1));
  Value ids_items = s.var("ids_items");
  if (!apply_filter(s, ids_items, window_filter(ls_object))) return s.answer(Integer(-1));
  int64_t ll_rows = whole(s.call(ids_items, "rowcount"));
  if (ll_rows < 0) return s.answer(Integer(-1));
  s.set("il_numberofrows", Long(wrap32(ll_rows)));
  // Rows of a window once retrieved stay in the list (append mode), so only a
  // window without rows is read from the database.
  if (is_false(s.var("ib_precache")) && ll_rows == 0) {
    ll_rows = whole(s.call(ids_items, "retrieve", s.var("is_app"), ls_object, s.var("is_userid")));
    if (ll_rows < 0) return s.answer(Integer(-1));
    s.set("il_numberofrows", Long(wrap32(ll_rows)));
    if (!retrieve_group_rights(s, ids_items, &ls_object)) return s.answer(Integer(-1));
  }
  s.answer(Integer(s.var("il_numberofrows").to_int64() >= 1 ? 1 : 0));
}

void of_getpermissions(Script& s) {
  const Value& as_object = s.arg(1);
  const Value& as_control = s.arg(2);
  if (as_object.is_null() || as_control.is_null()) return s.answer(String("!"));
  if (as_object.str().empty() || as_control.str().empty()) return s.answer(String("!"));
  Value ids_items = s.var("ids_items");
  Value ls_filter = s.call(ids_items, "describe", String("Rowframe.Table.Filter"));
  if (!apply_filter(s, ids_items, control_filter(as_object, as_control))) return s.answer(String("!"));
  Value ls_status = String("");
  if (whole(s.call(ids_items, "rowcount")) >= 1) {
    s.call(ids_items, "sort");
    ls_status = s.call(ids_items, "getitemstring", Long(1), String("status"));
  }
  if (!apply_filter(s, ids_items, ls_filter)) return s.answer(String("!"));
  s.set("il_numberofrows", s.call(ids_items, "rowcount"));
  s.call(ids_items, "sort");
  s.answer(ls_status);
}

void of_setstate(Script& s) {
  const Value& as_win = s.arg(1);
  Value ids_items = s.var("ids_items");
  Value ls_filter = window_filter(as_win);
  const Value& is_currfilter = s.var("is_currfilter");
  // A window's items are set one after another: the list is filtered to the
  // window once, when the window changes.
  if (!ls_filter.is_null() && !is_currfilter.is_null() && is_currfilter.str() != ls_filter.str()) {
    s.set("is_currfilter", ls_filter);
    s.call(ids_items, "setfilter", ls_filter);
    s.call(ids_items, "filter");
    s.call(ids_items, "sort");
    s.set("il_numberofrows", s.call(ids_items, "rowcount"));
  }
  Value ll_row = s.call(ids_items, "find", control_filter(as_win, s.arg(2)), Long(0), s.var("il_numberofrows"));
  // A negative answer is a search that failed, never a row: the item keeps its
  // state and counts as not set.
  if (whole(ll_row) <= 0) return s.answer(Integer(0));
  Value ls_status = s.call(ids_items, "getitemstring", ll_row, String("status"));
  if (!ls_status.is_null() && ls_status.str().size() == 1) {
    const char status = ls_status.str()[0];
    const Value& ab_enabled = s.arg(3);
    if (!ab_enabled.is_null()) {
      if (ab_enabled.as_bool() && (status == 'D' || status == 'I'))
        s.set_arg(3, Boolean(false));
      else if (!ab_enabled.as_bool() && status == 'E')
        s.set_arg(3, Boolean(true));
    }
    const Value& ab_visible = s.arg(4);
    if (!ab_visible.is_null()) {
      if (ab_visible.as_bool() && status == 'I')
        s.set_arg(4, Boolean(false));
      else if (!ab_visible.as_bool() && (status == 'E' || status == 'D'))
        s.set_arg(4, Boolean(true));
    }
  }
  s.answer(Integer(1));
}

}  // namespace qel::security
