// One control's rights by its kind (of_setcontrolstatus), and a control's kind
// and description as the template scanner records them (of_gettype, of_gettag).
#include <string>

#include "host/runtime/enums.h"
#include "host/runtime/text.h"
#include "qel/security/control_kinds.h"
#include "qel/security/security_steps.h"
#include "qel/utility/expression_text.h"

namespace qel::security {
namespace {

using namespace qmrt;  // NOLINT

constexpr int16_t kStopSignIcon = 1;
constexpr int16_t kOkButton = 0;

// A Rowframe control's own rights rows and those of its columns: the control's
// item name alone or followed by a dot and a column. A name that merely begins
// the same way (rf_10 for rf_1) is another control.
Value rowframe_rows_filter(const Value& window, const std::string& rowframe) {
  if (window.is_null()) return window;
  return String("window=" + expression_literal(window.str(), '"') + " AND (control=" +
                expression_literal(rowframe, '"') + " OR left(control, " + std::to_string(rowframe.size() + 1) +
                ")=" + expression_literal(rowframe + ".", '"') + ")");
}

// The column rights of a Rowframe control: the list narrowed to the control's
// rows for the pass, then put back under the filter it had. The count of rows
// applied goes to `applied` (0 when the control has none); false when the list
// would not filter.
bool rowframe_columns(Script& s, const Value& rf, const Value& as_window, const Value& ls_itemname,
                      Value& applied) {
  Value ids_items = s.var("ids_items");
  const std::string ls_rowframe(text::trim(ls_itemname.str()));
  Value ls_orig_filter = s.call(ids_items, "describe", String("Rowframe.Table.Filter"));
  if (!apply_filter(s, ids_items, rowframe_rows_filter(as_window, ls_rowframe))) return false;
  Value ll_rows = s.call(ids_items, "rowcount");
  s.set("il_numberofrows", ll_rows);
  if (whole(ll_rows) < 0) return false;
  applied = Integer(0);
  if (whole(ll_rows) > 0) {
    s.call(ids_items, "sort");
    applied = s.call(s.this_ref(), "of_setrowframecolumns", rf);
  }
  if (!apply_filter(s, ids_items, ls_orig_filter)) return false;
  s.set("il_numberofrows", s.call(ids_items, "rowcount"));
  s.call(ids_items, "sort");
  return true;
}

}  // namespace

Value item_name(Script& s, const Value& item, const Value& as_object) {
  Value ls_class = String(text::lower(s.call(item, "classname").str()));
  if (as_object.is_null()) return as_object;
  if (as_object.str().empty()) return ls_class;
  return String(std::string(as_object.str()) + "." + std::string(ls_class.str()));
}

void of_setcontrolstatus(Script& s) {
  Value& ago_item = s.arg_storage(1);
  const Value& as_window = s.arg(2);
  const Value& as_itemname = s.arg(4);
  Value ls_itemname = !as_itemname.is_null() && as_itemname.str().empty() ? item_name(s, ago_item, s.arg(3))
                                                                          : as_itemname;
  const ControlKind* kind = control_kind(s.call(ago_item, "typeof").enum_value());
  if (!kind) {
    // Reported and refused; the application goes on and the control stays as it was.
    s.call(s.this_ref(), "of_messagebox", String("qel_securitystatuserror"), String("of_setcontrolstatus"),
           String("Unknown control " + std::string(ls_itemname.str()) +
                  ". Please contact your system administrator."),
           EnumValue(enum_icon(), kStopSignIcon), EnumValue(enum_button(), kOkButton), Integer(1));
    return s.answer(Integer(-1));
  }
  // The control's flags go by reference: a visible-only kind hands a scratch
  // flag for enabled, whose new value is dropped.
  Value lb_enabled = kind->visible_only ? Boolean(false) : s.get(ago_item, "enabled");
  Value lb_visible = s.get(ago_item, "visible");
  int64_t li_numset = whole(s.call(s.this_ref(), "of_setstate", as_window, ls_itemname, ref(lb_enabled),
                                   ref(lb_visible)));
  if (!kind->visible_only) s.set(ago_item, "enabled", lb_enabled);

  s.set(ago_item, "visible", lb_visible);
  if (kind->code == kKindMenu && is_false(lb_visible)) s.set(ago_item, "toolbaritemvisible", Boolean(false));
  if (kind->code == kKindRowframe) {
    // A refused filter answers -1; a failed pass of the columns (-1) counts as it comes.
    Value applied;
    if (!rowframe_columns(s, ago_item, as_window, ls_itemname, applied)) return s.answer(Integer(-1));
    li_numset += whole(applied);
  }
  s.answer(Integer(wrap16(li_numset)));
}

void of_gettag(Script& s) {
  const Value& as_tag = s.arg(1);
  if (!as_tag.is_null() && as_tag.str().empty()) return s.answer(String(""));
  Value ls_value = s.call(s.var("inv_string"), "of_getkeyvalue", as_tag, s.var("is_keyword"),
                          s.var("is_separator"));
  if (!ls_value.is_null() && ls_value.str().empty()) ls_value = as_tag;
  s.answer(ls_value);
}

void of_gettype(Script& s) {
  const Value& a_object = s.arg(1);
  const ControlKind* kind = control_kind(s.call(a_object, "typeof").enum_value());
  if (!kind || !kind->display_name) {
    s.set_arg(2, String("Unknown: " + std::string(s.call(a_object, "classname").str())));
    return s.answer(String("Unknown"));
  }
  Value ls_desc = kind->description_property ? s.get(a_object, kind->description_property) : String("");
  if (!ls_desc.is_null() && ls_desc.str().empty())
    ls_desc = s.call(s.this_ref(), "of_gettag", s.get(a_object, "tag"));
  s.set_arg(2, ls_desc);
  s.answer(String(kind->display_name));
}

}  // namespace qel::security
