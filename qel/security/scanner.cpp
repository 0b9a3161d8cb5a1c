// The template scanner: records every menu item, control, tab page and Rowframe
// column of an application's windows as template rows (application, window,
// control path, kind, description) for an administration tool, and saves them:
// rows of objects met for the first time are inserted, rows of objects gone are
// deleted, rows of objects still there are left alone.
//
// A scan claims the stored row of every object it meets. A claimed row leaves
// the save, and in its place stays a row of the same path that is new and
// unmodified, which no update writes; so does an imported row. Either answers a
// second search for that path as found, which is how a scan remembers the paths
// it has met: a menu item and a control of one path are recorded once, and a
// path is never imported twice (the save would fail on a duplicate key).
#include <string>
#include <vector>

#include "host/runtime/enums.h"
#include "host/runtime/text.h"
#include "qel/security/control_kinds.h"
#include "qel/security/security_steps.h"
#include "qel/utility/expression_text.h"

namespace qel::security {
namespace {

using namespace qmrt;  // NOLINT

constexpr int16_t kNew = 2;  // rfitemstatus: New and NewModified are the codes from here on

Value joined(const Value& a, const std::string& b) {
  return a.is_null() ? a : String(std::string(a.str()) + b);
}

bool blank(const Value& v) { return v.is_null() || text::trim(v.str()).empty(); }

// A value of one of the runtime's enumerations, by its name ("primary!").
Value enumerated(const char* value_name) {
  uint16_t type = 0;
  int16_t code = 0;
  find_enum_value(value_name, type, code);
  return EnumValue(type, code);
}

Value class_path(Script& s, const Value& prefix, const Value& object) {
  return joined(prefix, std::string(text::lower(s.call(object, "classname").str())));
}

// Looks the path up, claims it, and records it unless it was there already.
void record(Script& s, const Value& as_win, const Value& path, const Value& kind, const Value& desc) {
  if (s.call(s.this_ref(), "of_findentry", as_win, path).as_bool()) return;
  s.call(s.this_ref(), "of_addobject", s.var("is_app"), as_win, path, kind, desc);
}

// The description of a control as of_gettype gives it, and its kind text.
Value describe_control(Script& s, const Value& control, Value& desc) {
  desc = String("");
  return s.call(s.this_ref(), "of_gettype", control, ref(desc));
}

}  // namespace

void of_initscanprocess(Script& s) {
  const Value& a_trans = s.arg(1);
  Value handle = s.call(a_trans, "dbhandle");
  if (!handle.is_null() && handle.to_int64() == 0) return s.answer(Integer(-1));
  Value ids_updates = s.var("ids_updates");
  Value ids_apps = s.var("ids_apps");
  s.set(ids_updates, "dataobject", String("d_qelsecurity_templateupdate"));
  s.set(ids_apps, "dataobject", String("d_qelsecurity_applookup"));
  for (const char* store : {"ids_updates", "ids_apps", "ids_items"}) s.call(s.var(store), "settransobject", a_trans);
  Value is_app = lowered(s.arg(2));
  s.set("is_app", is_app);
  s.set("is_liblist", s.arg(3));
  s.set("ii_libcnt", Integer(wrap16(upper_bound(s.arg(3)))));
  // The application's first scan: its row goes in with the first save.
  if (whole(s.call(ids_apps, "retrieve", is_app)) == 0)
    s.call(ids_apps, "importstring", joined(joined(is_app, "\t"), std::string(is_app.str())));
  s.set("ib_initscanning", Boolean(true));
  s.set("itr_trans", a_trans);
  s.answer(Integer(1));
}

void of_addobject(Script& s) {
  Value as_desc = s.call(s.var("inv_string"), "of_removenonprint", s.arg(5));
  std::string line;
  for (int i = 1; i <= 5; ++i) {
    if (i > 1) line += '\t';
    line += i == 5 ? as_desc.str() : s.arg(i).str();
  }
  Value rc = s.call(s.var("ids_updates"), "importstring", String(line));
  if (whole(rc) < 0)
    s.sys("messagebox", String("Security Scanner"),
          String("Error on importstring. Error code = " + std::to_string(whole(rc)) +
                 ". Attempted to import the following string \r\n" + line));
  s.answer(Integer(wrap16(whole(rc))));
}

void of_findentry(Script& s) {
  Value ids_updates = s.var("ids_updates");
  const Value& as_win = s.arg(1);
  const Value& as_object = s.arg(2);
  if (as_win.is_null() || as_object.is_null()) return s.answer(Boolean(false));
  std::string ls_find = "window = " + expression_literal(as_win.str(), '\'') +
                        " and control = " + expression_literal(as_object.str(), '\'');
  int64_t ll_row = whole(s.call(ids_updates, "find", String(ls_find), Long(1), s.call(ids_updates, "rowcount")));
  if (ll_row == 0) return s.answer(Boolean(false));
  if (ll_row < 0) {
    // A search that failed is no answer: the scan ends without saving.
    s.set("ib_scanfailed", Boolean(true));
    return s.answer(Boolean(true));
  }
  // Met already in this scan: nothing more to do.
  const int16_t status = s.call(ids_updates, "getitemstatus", Long(wrap32(ll_row)), Integer(0),
                                enumerated("primary!")).enum_value();
  if (status >= kNew) return s.answer(Boolean(true));
  // A stored row, claimed: it leaves the save, and a row that no update writes
  // keeps its path.
  s.call(ids_updates, "rowsdiscard", Long(wrap32(ll_row)), Long(wrap32(ll_row)), enumerated("primary!"));
  std::string line = std::string(s.var("is_app").str()) + "\t" + std::string(as_win.str()) + "\t" +
                     std::string(as_object.str());
  Value rc = s.call(ids_updates, "importstring", String(line));
  if (whole(rc) > 0) {
    Value ll_new = s.call(ids_updates, "rowcount");
    s.call(ids_updates, "setitemstatus", ll_new, Integer(0), enumerated("primary!"),
           enumerated("notmodified!"));
  }
  s.answer(Boolean(true));
}

void of_scanrowframe(Script& s) {
  const Value& as_win_name = s.arg(1);
  const Value& arf_scan = s.arg(2);
  Value ls_path = class_path(s, s.arg(3), arf_scan);
  Value ids_info = s.var("ids_info");
  s.set(ids_info, "dataobject", s.get(arf_scan, "dataobject"));
  Value ls_objects = lowered(s.call(ids_info, "describe", String("rowframe.objects")));
  std::string objects(ls_objects.is_null() ? "" : std::string(ls_objects.str()));
  int16_t li_count = 0;
  while (!ls_objects.is_null() && !objects.empty()) {
    size_t tab = objects.find('\t');
    std::string name = objects.substr(0, tab);
    objects = tab == std::string::npos ? std::string() : objects.substr(tab + 1);
    if (name.empty()) continue;
    std::string kind = text::lower(s.call(ids_info, "describe", String(name + ".type ")).str());
    if (kind.find("column") == std::string::npos) continue;
    std::string desc = std::string(s.call(ids_info, "describe", String(name + ".dbname ")).str()) + " : " +
                       std::string(s.call(ids_info, "describe", String(name + ".coltype")).str());
    record(s, as_win_name, joined(ls_path, "." + name), String("Column"), String(desc));
    li_count = wrap16(li_count + 1);
  }
  s.answer(Integer(li_count));
}

void of_scancontrolarray(Script& s) {
  const Value& as_win_name = s.arg(1);
  const Value ao_objects = s.arg(2);
  const Value& as_object_name = s.arg(3);
  const int64_t li_count = upper_bound(ao_objects);
  for (int64_t li_idx = 1; li_idx <= li_count; ++li_idx) {
    Value lo_object = s.element(ao_objects, li_idx);
    const int16_t code = s.call(lo_object, "typeof").enum_value();
    if (code == kKindMdiClient) continue;
    Value ls_path = class_path(s, as_object_name, lo_object);
    Value ls_desc;
    Value ls_kind = describe_control(s, lo_object, ls_desc);
    if (code == kKindRowframe) {
      record(s, as_win_name, ls_path, String("Rowframe"), ls_desc);
      s.call(s.this_ref(), "of_scanrowframe", as_win_name, lo_object, as_object_name);
    } else if (code == kKindUserObject) {
      record(s, as_win_name, ls_path, String("UserObject"), ls_desc);
      s.call(s.this_ref(), "of_scancontrolarray", as_win_name, s.get(lo_object, "control"), joined(ls_path, "."));
    } else if (code == kKindTab) {
      record(s, as_win_name, ls_path, String("Tab"), ls_desc);
      const Value pages = s.get(lo_object, "control");
      const int64_t li_pages = upper_bound(pages);
      for (int64_t li_page = 1; li_page <= li_pages; ++li_page) {
        Value lu_page = s.element(pages, li_page);
        Value ls_page_path = class_path(s, joined(ls_path, "."), lu_page);
        Value ls_page_desc;
        describe_control(s, lu_page, ls_page_desc);
        record(s, as_win_name, ls_page_path, String("TabPage"), ls_page_desc);
        s.call(s.this_ref(), "of_scancontrolarray", as_win_name, s.get(lu_page, "control"),
               joined(ls_page_path, "."));
      }
    } else if (!blank(ls_path)) {
      record(s, as_win_name, ls_path, ls_kind, ls_desc);
    }
  }
  s.answer(Integer(1));
}

void of_scanwindow(Script& s) {
  const Value& aw_win = s.arg(1);
  Value ids_updates = s.var("ids_updates");
  // Without its stores, or without the stored rows, a scan would import every
  // object as new or fail half way: it does not start.
  if (!is_valid(ids_updates) || !is_valid(s.var("ids_info"))) return s.answer(Integer(-3));
  Value ls_winname = lowered(s.call(aw_win, "classname"));
  if (whole(s.call(ids_updates, "retrieve", s.var("is_app"), ls_winname)) < 0) return s.answer(Integer(-3));
  s.set("ib_scanfailed", Boolean(false));

  Value ls_menuname = s.get(aw_win, "menuname");
  if (!ls_menuname.is_null() && !ls_menuname.str().empty()) {
    Value lm_top = s.get(aw_win, "menuid");
    Value ls_text = s.get(lm_top, "text");
    if (!ls_text.is_null() && ls_text.str().empty()) s.set(lm_top, "text", String("Top Level Menu Object"));
    // Depth first, of each level's items the last first.
    std::vector<Value> lm_stack{lm_top};
    while (!lm_stack.empty()) {
      Value lm_menu = lm_stack.back();
      lm_stack.pop_back();
      Value ls_name = lowered(s.call(lm_menu, "classname"));
      if (!blank(ls_name)) record(s, ls_winname, ls_name, String("MenuItem"), s.get(lm_menu, "text"));
      const Value items = s.get(lm_menu, "item");
      const int64_t li_items = upper_bound(items);
      for (int64_t li_idx = 1; li_idx <= li_items; ++li_idx) lm_stack.push_back(s.element(items, li_idx));
    }
  }
  s.call(s.this_ref(), "of_scancontrolarray", ls_winname, s.get(aw_win, "control"), String(""));
  if (s.var("ib_scanfailed").as_bool()) return s.answer(Integer(-3));

  // The stored rows nobody claimed belong to objects that are gone.
  s.call(ids_updates, "setfilter", String("not isrownew()"));
  s.call(ids_updates, "filter");
  Value ll_gone = s.call(ids_updates, "rowcount");
  if (whole(ll_gone) > 0)
    s.call(ids_updates, "rowsmove", Long(1), ll_gone, enumerated("primary!"), ids_updates, Long(1),
           enumerated("delete!"));
  s.call(ids_updates, "setfilter", String(""));
  s.call(ids_updates, "filter");

  Value ids_apps = s.var("ids_apps");
  Value itr_trans = s.var("itr_trans");
  int64_t li_rc = whole(s.call(ids_apps, "update", Boolean(true), Boolean(false)));
  if (li_rc >= 0) li_rc = whole(s.call(ids_updates, "update", Boolean(true), Boolean(false)));
  if (li_rc < 1) {
    s.call(itr_trans, "rollback");
    return s.answer(Integer(whole(s.get(itr_trans, "sqlcode")) != 0 ? -2 : -1));
  }
  s.call(itr_trans, "commit");
  if (whole(s.get(itr_trans, "sqlcode")) != 0) return s.answer(Integer(-2));
  s.call(ids_apps, "resetupdate");
  s.call(ids_updates, "resetupdate");
  s.answer(Integer(1));
}

}  // namespace qel::security
