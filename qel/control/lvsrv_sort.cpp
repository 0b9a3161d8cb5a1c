// The list-view sort service: sorts a report-view list by the column whose
// header was clicked. Text columns go to the list view's own sort of the column
// texts; every other column to its user-defined sort, which asks qel_sort to
// compare two items at a time by the column's type. The same column clicked
// again reverses the order; another column starts ascending.
//
// Numbers ("number", "long", "ulong") compare as decimals and timestamps as
// date-times: a 32-bit long loses fractions and overflows, and a timestamp's
// time of day alone orders two days wrongly. A list view that hands back no
// column record is answered without a runtime error: the click sorts nothing
// (-1, the order as it was) and a comparison answers that the items are equal.
#include "qel/control/lvsrv_sort.h"

#include "host/runtime/array.h"
#include "host/ui/ui_enums.h"
#include "qel/frame/module_class.h"

QEL_CLASS(
    qel_n_cst_lvsrv_sort, 78, "n_cst_lvsrv", trigger_form, explicitly_created,
    QEL_VARIABLES("protected boolean ib_columnheadersort = false", "protected string is_excludecolumns[]",
                  "protected integer ii_currentsortcol = 0", "protected grsorttype ie_currentsort"),
    QEL_EVENT(31, qel_columnclick, "event long qel_columnclick(integer ai_column)"),
    QEL_EVENT(32, qel_sort, "event long qel_sort(integer ai_index1, integer ai_index2, integer ai_column)"),
    QEL_FUNCTION(33, of_iscolumnheader, "public function boolean of_iscolumnheader()"),
    QEL_FUNCTION(34, of_setcolumnheader, "public function integer of_setcolumnheader(boolean ab_switch)"),
    QEL_FUNCTION(35, of_setexclude, "public function integer of_setexclude(string as_excludecols[])"),
    QEL_FUNCTION(36, of_getexclude, "public function integer of_getexclude(ref string as_excludecols[])"),
    QEL_FUNCTION(37, of_isexclude_column, "public function boolean of_isexclude(integer ai_column)"),
    QEL_FUNCTION(38, of_isexclude_label, "public function boolean of_isexclude(string as_columnlabel)"))

namespace qel::lvsort {

using namespace qmrt;  // NOLINT

Conversion conversion_of(std::string_view key) {
  if (key == "char(" || key == "char") return Conversion::kText;
  if (key == "date") return Conversion::kDate;
  if (key == "datet" || key == "times") return Conversion::kDateTime;
  if (key == "decim" || key == "numbe" || key == "long" || key == "ulong") return Conversion::kDecimal;
  if (key == "real") return Conversion::kReal;
  if (key == "time") return Conversion::kTime;
  return Conversion::kNone;
}

Value convert(Script& s, Conversion c, const Value& text) {
  switch (c) {
    case Conversion::kDate:
      return s.sys("date", text);
    case Conversion::kDateTime:
      return s.sys("datetime", text);
    case Conversion::kDecimal:
      return s.sys("dec", text);
    case Conversion::kReal:
      return s.sys("real", text);
    case Conversion::kTime:
      return s.sys("time", text);
    default:
      return text;
  }
}

}  // namespace qel::lvsort

namespace {

using namespace qel::script;  // NOLINT
using qel::lvsort::Conversion;
namespace slot = qel::slot::qel_n_cst_lvsrv_sort;

constexpr int16_t kAscending = 1;
constexpr int16_t kDescending = 2;
constexpr int16_t kUserDefinedSort = 3;

// The list view's record of a report column; no object when it handed back none.
Value column_record(Script& s, const Value& ilv_requestor, const Value& ai_column) {
  Value lnv_columnattrib = s.local("n_cst_columnattrib");
  s.call(ilv_requestor, "of_getcolumninfo", ai_column, ref(lnv_columnattrib));
  return lnv_columnattrib;
}

// The first `n` characters of the record's type, lower case; nothing for a null type.
std::optional<std::string> type_key(Script& s, const Value& lnv_columnattrib, size_t n) {
  Value is_coltype = s.get(lnv_columnattrib, "is_coltype");
  if (is_coltype.is_null()) return std::nullopt;
  return text::lower(is_coltype.str().substr(0, n));
}

Value sort_type(int16_t code) { return EnumValue(enum_grsorttype(), code); }

bool is_ascending(Script& s) {
  const Value& ie_currentsort = s.var("ie_currentsort");
  return !ie_currentsort.is_null() && ie_currentsort.to_int64() == kAscending;
}

}  // namespace

static void qel_columnclick(Script& s) {
  const Value ilv_requestor = s.var("ilv_requestor");
  if (!is_valid(ilv_requestor)) return s.answer(Long(-1));
  const Value ai_column = s.arg(1);
  if (ai_column.is_null() || ai_column.to_int64() < 1) return s.answer(Long(-1));
  if (!is_true(s.call_slot(s.this_ref(), slot::of_iscolumnheader))) return s.answer(Long(0));
  if (is_true(s.call_slot(s.this_ref(), slot::of_isexclude_column, ai_column))) return s.answer(Long(0));

  const Value previous_column = s.var("ii_currentsortcol");
  const Value previous_order = s.var("ie_currentsort");
  if (!is_true(s.equal(ai_column, previous_column))) {
    s.set("ie_currentsort", sort_type(kAscending));
    s.set("ii_currentsortcol", ai_column);
  } else {
    s.set("ie_currentsort", sort_type(is_ascending(s) ? kDescending : kAscending));
  }

  const Value lnv_columnattrib = column_record(s, ilv_requestor, ai_column);
  if (!is_valid(lnv_columnattrib)) {
    s.set("ii_currentsortcol", previous_column);
    s.set("ie_currentsort", previous_order);
    return s.answer(Long(-1));
  }
  if (type_key(s, lnv_columnattrib, 4) == "char") {
    s.call(ilv_requestor, "sort", s.var("ie_currentsort"), ai_column);
  } else {
    std::optional<std::string> key = type_key(s, lnv_columnattrib, 5);
    const Conversion c = key ? qel::lvsort::conversion_of(*key) : Conversion::kNone;
    if (!qel::lvsort::sort_directly(s, ilv_requestor, ai_column, c, is_ascending(s) ? 1 : -1))
      s.call(ilv_requestor, "sort", sort_type(kUserDefinedSort), ai_column);
  }
  s.answer(Long(1));
}

static void qel_sort(Script& s) {
  const Value ilv_requestor = s.var("ilv_requestor");
  if (!is_valid(ilv_requestor) || s.any_null()) return s.answer(Long(0));
  for (int n = 1; n <= 3; ++n)
    if (s.arg(n).to_int64() < 1) return s.answer(Long(0));
  const int32_t li_returnmodifier = is_ascending(s) ? 1 : -1;

  Value ls_value1 = String(""), ls_value2 = String("");
  s.call(ilv_requestor, "getitem", s.arg(1), s.arg(3), ref(ls_value1));
  s.call(ilv_requestor, "getitem", s.arg(2), s.arg(3), ref(ls_value2));
  const Value lnv_columnattrib = column_record(s, ilv_requestor, s.arg(3));
  if (!is_valid(lnv_columnattrib)) return s.answer(Long(0));
  std::optional<std::string> key = type_key(s, lnv_columnattrib, 5);
  const Conversion c = key ? qel::lvsort::conversion_of(*key) : Conversion::kNone;
  if (c == Conversion::kNone) return s.answer(Long(0));

  const Value item1 = qel::lvsort::convert(s, c, ls_value1);
  const Value item2 = qel::lvsort::convert(s, c, ls_value2);
  if (is_true(s.less(item2, item1))) return s.answer(Long(li_returnmodifier));
  if (is_true(s.less(item1, item2))) return s.answer(Long(-li_returnmodifier));
  s.answer(Long(0));
}

static void of_iscolumnheader(Script& s) { s.answer(s.var("ib_columnheadersort")); }

static void of_setcolumnheader(Script& s) {
  if (s.any_null()) return s.answer(Integer(-1));
  s.set("ib_columnheadersort", s.arg(1));
  s.answer(Integer(1));
}

static void of_setexclude(Script& s) {
  const Value& as_excludecols = s.arg(1);
  if (as_excludecols.is_null() || !as_excludecols.is_array() || as_excludecols.array()->upper_bound() < 1)
    return s.answer(Integer(-1));
  s.set("is_excludecolumns", as_excludecols);
  s.answer(Integer(1));
}

static void of_getexclude(Script& s) {
  const Value is_excludecolumns = s.var("is_excludecolumns");
  s.set_arg(1, is_excludecolumns);
  s.answer(Integer(wrap16(is_excludecolumns.is_array() ? is_excludecolumns.array()->upper_bound() : 0)));
}

static void of_isexclude_column(Script& s) {
  const Value ilv_requestor = s.var("ilv_requestor");
  if (!is_valid(ilv_requestor)) return s.answer(Boolean(false));
  const Value& ai_column = s.arg(1);
  if (ai_column.is_null() || ai_column.to_int64() < 0) return s.answer(Boolean(false));
  Value ls_label = String(""), lal_align = EnumValue(enum_alignment(), 0), li_width = Integer(0);
  s.call(ilv_requestor, "getcolumn", ai_column, ref(ls_label), ref(lal_align), ref(li_width));
  s.answer(s.call_slot(s.this_ref(), slot::of_isexclude_label, ls_label));
}

static void of_isexclude_label(Script& s) {
  if (!is_valid(s.var("ilv_requestor"))) return s.answer(Boolean(false));
  const Value& as_columnlabel = s.arg(1);
  if (as_columnlabel.is_null() || text::trim(as_columnlabel.str()).empty()) return s.answer(Boolean(false));
  const std::string label = text::lower(as_columnlabel.str());
  const Value& is_excludecolumns = s.var("is_excludecolumns");
  if (!is_excludecolumns.is_array()) return s.answer(Boolean(false));
  for (const Value& element : is_excludecolumns.array()->items())
    if (!element.is_null() && text::lower(element.str()) == label) return s.answer(Boolean(true));
  s.answer(Boolean(false));
}
