// Rights on Rowframe columns: each rights row that the list shows names a column
// (the part of its control text after the last dot) and is applied through the
// control's Modify, one row at a time in sorted order, so that where several
// rows name one column the row sorted last decides each property it sets.
#include <string>

#include "host/runtime/enums.h"
#include "qel/security/security_steps.h"

namespace qel::security {
namespace {

using namespace qmrt;  // NOLINT

constexpr int16_t kInformationIcon = 0;
constexpr int16_t kOkButton = 0;

// The column a rights row names: what follows the last dot of its control text.
std::string column_of(std::string_view control) {
  size_t dot = control.rfind('.');
  return std::string(dot == std::string_view::npos ? control : control.substr(dot + 1));
}

}  // namespace

void of_setsecurity_rowframe(Script& s) {
  const Value& arf_obj = s.arg(1);
  if (!is_valid(arf_obj)) return s.answer(Boolean(false));
  const Value& ib_initsecurity = s.var("ib_initsecurity");
  if (!ib_initsecurity.is_null() && !ib_initsecurity.as_bool()) return s.answer(Boolean(false));
  Value ls_rfname = s.get(arf_obj, "dataobject");
  if (!ls_rfname.is_null() && ls_rfname.str().empty()) return s.answer(Boolean(false));
  Value loaded = s.call(s.this_ref(), "of_loadsecurity", ls_rfname);
  if (!loaded.is_null() && loaded.to_int64() < 1) return s.answer(Boolean(false));
  s.call(s.this_ref(), "of_setrowframecolumns", arf_obj);
  s.answer(Boolean(true));
}

void of_setrowframecolumns(Script& s) {
  const Value& arf_obj = s.arg(1);
  Value ids_items = s.var("ids_items");
  s.call(ids_items, "sort");
  s.set("il_numberofrows", s.call(ids_items, "rowcount"));
  const std::string is_disabledborder(s.var("is_disabledborder").str());
  int16_t li_count = 0;
  for (int64_t li_idx = 1; li_idx <= whole(s.var("il_numberofrows")); ++li_idx) {
    Value ls_currentstatus = s.call(ids_items, "getitemstring", Long(wrap32(li_idx)), String("status"));
    Value ls_control = s.call(ids_items, "getitemstring", Long(wrap32(li_idx)), String("control"));
    // A row without a control text names no column.
    if (ls_control.is_null()) continue;
    const std::string ls_column = column_of(ls_control.str());
    Value ls_result = s.call(arf_obj, "describe", String(ls_column + ".name"));
    if (ls_result.str() == "!") continue;
    const std::string_view status = ls_currentstatus.str();
    std::string ls_modstring;
    if (status == "D" || status == "I")
      ls_modstring = ls_column + ".border=\"" + is_disabledborder + "\" " + ls_column + ".protect=\"1\" ";
    if (status == "E") ls_modstring = ls_column + ".protect=\"0\" " + ls_column + ".visible=\"1\" ";
    if (status == "I") ls_modstring += ls_column + ".visible=\"0\" ";
    ls_result = s.call(arf_obj, "modify", String(ls_modstring));
    if (!ls_result.is_null() && !ls_result.str().empty()) {
      s.call(s.this_ref(), "of_messagebox", String("qelsecurity_setrowframecolumns"),
             String("Modify failed " + std::string(ls_result.str())), String(ls_modstring),
             EnumValue(enum_icon(), kInformationIcon), EnumValue(enum_button(), kOkButton), Integer(1));
      return s.answer(Integer(-1));
    }
    ++li_count;
  }
  s.answer(Integer(li_count));
}

}  // namespace qel::security
