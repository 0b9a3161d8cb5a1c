// The list-view data source's items and report columns: filling one item from
// one row (pictures, positions and the label made of the report columns'
// texts), the refresh of the whole list and of one item, the text of one cell,
// the column settings, and the report columns that run parallel to the list
// view's columns.
#include <cmath>
#include <string>

#include "host/ui/ui_enums.h"
#include "qel/control/lvsrv_datasource.h"
#include "qel/frame/module_class.h"

namespace qel::lvds {

using namespace qmrt;  // NOLINT
namespace slot = qel::slot::qel_n_cst_lvsrv_datasource;

namespace {

Value self(Script& s) { return s.this_ref(); }

bool is_number(Script& s, const Value& text) { return is_true(s.sys("isnumber", text)); }

// A double read from the store as an index or position: the overflow marker
// raises 20525 (and is used all the same), the fraction is dropped, null stays
// null.
Value whole(Script& s, const Value& number) {
  if (number.is_null()) return Null(kTypeInteger);
  double d = number.to_double();
  s.check_overflow(d);
  // The fraction is dropped, so 3.7 gives 3. An infinite or NaN value becomes 0, and the result
  // passes through wrap16.
  return Integer(wrap16(std::isfinite(d) ? truncate_double(d) : 0));
}

// A null reading counts as 0.
int16_t or_zero(const Value& v) { return v.is_null() ? int16_t{0} : v.as_int16(); }

// A picture setting read for one row: a fixed index, or a column whose text
// names a picture (added to the list view through `add`) or whose number is the
// index. `add` empty: the column is read as a number whatever its type.
int16_t picture_index(Script& s, const Value& ads_source, const Value& al_row, const Value& setting,
                      std::string_view add) {
  // A blank setting gives 0 for every row. A numeric setting such as "5" gives that index for
  // every row.
  if (blank(setting)) return 0;
  if (is_number(s, setting)) return or_zero(s.sys("integer", setting));
  if (!add.empty()) {
    Value coltype = s.call(ads_source, "describe", String(std::string(setting.str()) + ".coltype"));
    // Only char columns, judged by the first four letters of their coltype, are read as picture
    // names. Other types fall through to the numeric reading.
    if (text::left(coltype.str(), 4) == "char") {
      Value name = s.call(ads_source, "getitemstring", al_row, setting);
      if (name.is_null()) return 0;
      Value ilv_requestor = requestor(s);
      // A large picture is added to the small pictures too, and the large one's index is used;
      // "state" adds a state picture.
      if (add == "large") {
        s.call(ilv_requestor, "addsmallpicture", name);
        return or_zero(s.call(ilv_requestor, "addlargepicture", name));
      }
      return or_zero(s.call(ilv_requestor, "addstatepicture", name));
    }
  }
  // Non-char columns, and any column when `add` is empty (the overlay setting), give the index
  // from the cell's number.
  return or_zero(whole(s, s.call(ads_source, "getitemnumber", al_row, setting)));
}

int16_t position(Script& s, const Value& ads_source, const Value& al_row, const Value& column) {
  // A blank column means position 0.
  if (blank(column)) return 0;
  return or_zero(whole(s, s.call(ads_source, "getitemnumber", al_row, column)));
}

int64_t column_count(Script& s) {
  const Value& list = s.var("inv_colattrib");
  return list.is_array() ? list.array()->upper_bound() : 0;
}

Value column_record(Script& s, int64_t i) { return s.element(s.var("inv_colattrib"), i); }

// The next longer form of of_registerreportcolumn with one more value.
void register_with(Script& s, uint16_t form, Value derived) {
  // The caller's two, three or four arguments are passed on with `derived` after them; with more,
  // only the first four go on. The chain runs name, label, alignment, width, each form adding the
  // value the next one needs.
  switch (s.argc()) {
    case 2:
      return s.answer(s.call_slot(self(s), form, s.arg(1), s.arg(2), std::move(derived)));
    case 3:
      return s.answer(s.call_slot(self(s), form, s.arg(1), s.arg(2), s.arg(3), std::move(derived)));
    default:
      return s.answer(s.call_slot(self(s), form, s.arg(1), s.arg(2), s.arg(3), s.arg(4), std::move(derived)));
  }
}

bool has_base(Script& s, const Value& ads_obj) { return is_valid(ads_obj) && is_valid(s.get(ads_obj, "inv_base")); }

}  // namespace

void of_setitemattributes(Script& s) {
  if (!has_requestor(s)) return s.answer(Integer(-1));
  const Value &ads_source = s.arg(1), &al_row = s.arg(2);
  // The store needs a valid inv_base, which reads the label cells.
  if (!has_base(s, ads_source)) return s.answer(Integer(-1));
  Value inv_attrib = attrib(s);
  // The item is arg 3 and is filled in place, so the caller sees the new settings.
  Value& alvi_item = s.arg_storage(3);

  s.set(alvi_item, "pictureindex",
        Integer(picture_index(s, ads_source, al_row, s.get(inv_attrib, "is_picturecolumn"), "large")));
  s.set(alvi_item, "statepictureindex",
        Integer(picture_index(s, ads_source, al_row, s.get(inv_attrib, "is_statecolumn"), "state")));
  s.set(alvi_item, "overlaypictureindex",
        Integer(picture_index(s, ads_source, al_row, s.get(inv_attrib, "is_overlaycolumn"), "")));
  s.set(alvi_item, "itemx", Integer(position(s, ads_source, al_row, s.get(inv_attrib, "is_xposcolumn"))));
  s.set(alvi_item, "itemy", Integer(position(s, ads_source, al_row, s.get(inv_attrib, "is_yposcolumn"))));

  // The report columns' texts joined by tabs; a blank first text is replaced
  // rather than followed by a tab. A null cell counts as "", so one empty cell
  // does not blank the whole label.
  Value inv_base = s.get(ads_source, "inv_base");
  std::string label;
  int64_t n = column_count(s);
  for (int64_t i = 1; i <= n; ++i) {
    Value text = s.call(inv_base, "of_getitem", al_row, s.get(column_record(s, i), "is_columns"));
    std::string_view t = text.is_null() ? std::string_view() : text.str();
    // The test is on the label built so far, so every blank leading text is replaced. Texts "",
    // "b", "c" give "b<tab>c", while "a", "", "c" give "a<tab><tab>c".
    if (text::trim(label).empty()) {
      label.assign(t);
    } else {
      label += '\t';
      label.append(t);
    }
  }
  s.set(alvi_item, "label", String(label));
  s.answer(Integer(1));
}

void qel_refresh(Script& s) {
  if (!has_requestor(s)) return s.answer(Integer(-1));
  Value ilv_requestor = requestor(s);
  s.sys("setpointer", EnumValue(enum_pointer(), 8));
  Value deleted = s.call(ilv_requestor, "deleteitems");
  // Only a definite answer below 1 stops; a null answer goes on.
  if (!deleted.is_null() && deleted.to_int64() < 1) return s.answer(Integer(-1));
  // The undo record is cleared, since the items it names are gone.
  s.call_slot(self(s), slot::of_clearundo);
  Value lds_data = s.no_object("n_ds");
  s.call_slot(self(s), slot::of_getdatasource, ref(lds_data));
  // The requestor's qel_addall refills the list from the store of_getdatasource gave, and its
  // answer is passed back.
  s.answer(s.event(ilv_requestor, "qel_addall", lds_data));
}

void qel_refreshitem(Script& s) {
  if (!has_requestor(s)) return s.answer(Integer(-1));
  const Value& ai_index = s.arg(1);
  // Index 0 passes this check. It is rejected only if getitem or of_getdatarow answers something
  // other than 1.
  if (ai_index.is_null() || ai_index.to_int64() < 0) return s.answer(Integer(-1));
  Value ilv_requestor = requestor(s);
  Value item = s.local("listviewitem");
  Value got = s.call(ilv_requestor, "getitem", ai_index, ref(item));
  if (!got.is_null() && got.to_int64() != 1) return s.answer(Integer(-1));
  Value ds = s.no_object("n_ds");
  Value row = Long(0);
  Value found = s.call_slot(self(s), slot::of_getdatarow, ai_index, ref(ds), ref(row));
  if (!found.is_null() && found.to_int64() != 1) return s.answer(Integer(-1));
  // The item is filled from the row, then qel_prerefreshitem may adjust it. Only then is it
  // written back with setitem, whose answer is passed on.
  s.event(ilv_requestor, "qel_setitemattributes", ds, row, ref(item));
  s.event(ilv_requestor, "qel_prerefreshitem", ai_index, ds, row, ref(item));
  s.answer(s.call(ilv_requestor, "setitem", ai_index, item));
}

void of_formatdata(Script& s) {
  const Value &as_columnname = s.arg(1), &as_colformat = s.arg(2), &as_coltype = s.arg(3), &ads_obj = s.arg(4),
              &al_row = s.arg(5);
  if (!is_valid(ads_obj)) return s.answer(String("!"));
  if (blank(as_columnname) || al_row.is_null() || al_row.to_int64() < 1) return s.answer(String("!"));
  // Only the first seven letters decide the reading. "decimal(2)" reads as decimal and "datetime"
  // as "datetim", while any other type, char included, is read as a string.
  std::string_view type = as_coltype.is_null() ? std::string_view() : text::left(as_coltype.str(), 7);
  Value value;
  if (type == "integer" || type == "long") {
    value = s.call(ads_obj, "getitemnumber", al_row, as_columnname);
    if (!value.is_null()) {
      s.check_overflow(value.to_double());
      // Integer and long cells are checked for overflow, truncated and passed through wrap32
      // before formatting.
      value = Long(wrap32(truncate_double(value.to_double())));
    }
  } else if (type == "double" || type == "number") {
    value = s.call(ads_obj, "getitemnumber", al_row, as_columnname);
    if (!value.is_null()) s.check_overflow(value.to_double());
  } else if (type == "decimal") {
    value = s.call(ads_obj, "getitemdecimal", al_row, as_columnname);
  } else if (type == "date") {
    value = s.call(ads_obj, "getitemdate", al_row, as_columnname);
  } else if (type == "time") {
    value = s.call(ads_obj, "getitemtime", al_row, as_columnname);
  } else if (type == "datetim") {
    value = s.call(ads_obj, "getitemdatetime", al_row, as_columnname);
  } else {
    value = s.call(ads_obj, "getitemstring", al_row, as_columnname);
  }
  Value text = s.sys("string", value, as_colformat);
  // A null result becomes "", so a null cell gives an empty text.
  s.answer(text.is_null() ? String("") : text);
}

void set_picture_setting(Script& s, std::string_view field, bool number_allowed) {
  const Value& as_column = s.arg(1);
  // Arg 1 is the column name or, with number_allowed, a number given as text.
  if (as_column.is_null()) return s.answer(Integer(-1));
  // Column names are checked against the source: without one nothing is set.
  Value ids_source = source(s);
  if (!is_valid(ids_source)) return s.answer(Integer(-1));
  bool named = !blank(as_column);
  bool not_number = !number_allowed || !is_number(s, as_column);
  Value band = s.call(ids_source, "describe", String(std::string(as_column.str()) + ".Band"));
  // Rejected only for a non-blank name, not taken as a number, for which the source's describe
  // answers "!". A blank name is stored and so clears the setting.
  if (named && not_number && !band.is_null() && band.str() == "!") return s.answer(Integer(-1));
  s.set(attrib(s), field, as_column);
  s.answer(Integer(1));
}

// --- report columns --------------------------------------------------------------

void of_registerreportcolumn_source(Script& s) {
  s.answer(s.call_slot(self(s), slot::of_registerreportcolumn_all, source(s)));
}

void of_registerreportcolumn_all(Script& s) {
  const Value& ads_obj = s.arg(1);
  if (!has_base(s, ads_obj)) return s.answer(Integer(-1));
  Value ls_columns = s.new_array("string");
  // of_getobjects fills the names and answers their count; a null count registers nothing.
  Value count = s.call(s.get(ads_obj, "inv_base"), "of_getobjects", ref(ls_columns), String("*"), String("*"),
                       Boolean(true));
  int64_t n = count.is_null() ? 0 : count.to_int64();
  int16_t handled = 0;
  for (int64_t i = 1; i <= n; ++i) {
    Value name = s.element(ls_columns, i);
    Value type = s.call(ads_obj, "describe", String(std::string(name.str()) + ".Type"));
    // Only columns and computed fields count, and the answer is how many were registered, whether
    // newly added or only updated.
    if (type.str() != "column" && type.str() != "compute") continue;
    ++handled;
    Value rc = s.call_slot(self(s), slot::of_registerreportcolumn_name, ads_obj, name);
    if (!rc.is_null() && rc.to_int64() < 0) return s.answer(Integer(-1));
  }
  s.answer(Integer(handled));
}

void of_registerreportcolumn_name(Script& s) {
  const Value& ads_obj = s.arg(1);
  if (!has_base(s, ads_obj) || blank(s.arg(2))) return s.answer(Integer(-1));
  register_with(s, slot::of_registerreportcolumn_label,
                s.call(s.get(ads_obj, "inv_base"), "of_getheadername", s.arg(2)));
}

void of_registerreportcolumn_label(Script& s) {
  const Value& ads_obj = s.arg(1);
  if (!is_valid(ads_obj) || blank(s.arg(2)) || blank(s.arg(3))) return s.answer(Integer(-1));
  // The store's alignment codes: "1" is the list view's 2 and "2" its 1.
  Value text = s.call(ads_obj, "describe", String(std::string(s.arg(2).str()) + ".alignment"));
  // Any other alignment text becomes 0.
  int16_t alignment = text.str() == "1" ? 2 : text.str() == "2" ? 1 : 0;
  register_with(s, slot::of_registerreportcolumn_alignment, EnumValue(enum_alignment(), alignment));
}

void of_registerreportcolumn_alignment(Script& s) {
  const Value& ads_obj = s.arg(1);
  if (!is_valid(ads_obj) || blank(s.arg(2)) || blank(s.arg(3))) return s.answer(Integer(-1));
  Value width = s.call(ads_obj, "describe", String(std::string(s.arg(2).str()) + ".width"));
  register_with(s, slot::of_registerreportcolumn_width, s.sys("integer", width));
}

void of_registerreportcolumn_width(Script& s) {
  Value ilv_requestor = requestor(s);
  if (!is_valid(ilv_requestor)) return s.answer(Integer(-1));
  const Value &ads_obj = s.arg(1), &as_columnname = s.arg(2), &as_columnlabel = s.arg(3),
              &aal_alignment = s.arg(4), &ai_columnwidth = s.arg(5);
  if (blank(as_columnlabel) || blank(as_columnname)) return s.answer(Integer(-1));
  if (ai_columnwidth.is_null() || ai_columnwidth.to_int64() < 0) return s.answer(Integer(-1));
  int64_t n = column_count(s);
  // A name already registered only updates that list-view column and answers its index; no second
  // record is made.
  for (int64_t i = 1; i <= n; ++i) {
    if (s.get(column_record(s, i), "is_columns").str() != as_columnname.str()) continue;
    s.call(ilv_requestor, "setcolumn", Integer(wrap16(i)), as_columnlabel, aal_alignment, ai_columnwidth);
    return s.answer(Integer(wrap16(i)));
  }
  if (!is_valid(ads_obj)) return s.answer(Integer(-1));
  Value coltype = s.call(ads_obj, "describe", String(std::string(as_columnname.str()) + ".coltype"));
  // Describe answers "!" for a name the store does not have, which fails the call.
  if (coltype.str() == "!") return s.answer(Integer(-1));
  Value format = s.call(ads_obj, "describe", String(std::string(as_columnname.str()) + ".format"));
  // The record follows the column: a column the list view refused gets none, so
  // the records and the list's columns stay parallel.
  Value added = s.call(ilv_requestor, "addcolumn", as_columnlabel, aal_alignment, ai_columnwidth);
  if (added.is_null() || added.to_int64() < 1) return s.answer(added);
  Value record = s.create("n_cst_columnattrib");
  s.set(record, "is_columns", as_columnname);
  s.set(record, "is_coltype", coltype);
  // A format of "?" is stored as "".
  s.set(record, "is_colformat", format.str() == "?" ? String("") : format);
  // The record goes at n + 1, matching the column the list just added at the end.
  s.store_element(s.var("inv_colattrib"), n + 1, record);
  s.answer(added);
}

void of_unregisterreportcolumn_all(Script& s) {
  Value ilv_requestor = requestor(s);
  if (!is_valid(ilv_requestor)) return s.answer(Integer(-1));
  // Columns are deleted only when there are some. The records are reset unless the deletion
  // answers a definite value below 1.
  if (s.call(ilv_requestor, "totalcolumns").to_int64() > 0) {
    Value rc = s.call(ilv_requestor, "deletecolumns");
    if (!rc.is_null() && rc.to_int64() < 1) return s.answer(Integer(-1));
  }
  s.set("inv_colattrib", s.new_array("n_cst_columnattrib"));
  s.answer(Integer(1));
}

void of_unregisterreportcolumn_one(Script& s) {
  int64_t n = column_count(s);
  Value ilv_requestor = requestor(s);
  if (!is_valid(ilv_requestor)) return s.answer(Integer(-1));
  const Value& ai_column = s.arg(1);
  if (ai_column.is_null() || ai_column.to_int64() > n || ai_column.to_int64() < 1) return s.answer(Integer(-1));
  Value rc = s.call(ilv_requestor, "deletecolumn", ai_column);
  if (!rc.is_null() && rc.to_int64() < 1) return s.answer(Integer(-1));
  Value kept = s.new_array("n_cst_columnattrib");
  int64_t gone = ai_column.to_int64();
  // The records after the removed one move up one place. With 3 records, removing 2 leaves records
  // 1 and 3 as 1 and 2, parallel to the list's columns.
  for (int64_t i = 1, at = 1; i <= n; ++i)
    if (i != gone) s.store_element(kept, at++, column_record(s, i));
  s.set("inv_colattrib", kept);
  s.answer(Integer(1));
}

void of_getcolumninfo(Script& s) {
  const Value& ai_column = s.arg(1);
  if (ai_column.is_null() || ai_column.to_int64() < 1) return s.answer(Integer(-1));
  if (ai_column.to_int64() > column_count(s)) return s.answer(Integer(-1));
  // Arg 2 receives the record itself for a column between 1 and the record count.
  s.set_arg(2, column_record(s, ai_column.to_int64()));
  s.answer(Integer(1));
}

}  // namespace qel::lvds
