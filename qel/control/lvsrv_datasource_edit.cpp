// The list-view data source's edits: a label edit written into the row, items
// deleted with their rows, items inserted with a row copied into the source,
// one level of undo, the delete question, a row built from column values, and
// the source's update flags.
//
// The list and the source stay in step: a row goes only once its item went, an
// item comes back before its row does, and a row copied in for an item that then
// cannot be shown is discarded again. Undo finds its item at undo time by the
// row id it recorded, so edits in between do not turn it on another item.
#include <string>

#include <vector>

#include "host/data/store/cell_values.h"
#include "host/data/store/column_type.h"
#include "host/data/store/data_objects.h"
#include "host/runtime/enums.h"
#include "host/ui/ui_enums.h"
#include "qel/control/lvsrv_datasource.h"
#include "qel/frame/module_class.h"

namespace qel::lvds {

using namespace qmrt;  // NOLINT
namespace slot = qel::slot::qel_n_cst_lvsrv_datasource;

namespace {

Value self(Script& s) { return s.this_ref(); }
Value primary() { return EnumValue(data::enum_rfbuffer(), 0); }
Value deleted_buffer() { return EnumValue(data::enum_rfbuffer(), 1); }
Value status(int16_t code) { return EnumValue(enum_rfitemstatus(), code); }
// True only for a non-null answer equal to `code`. A null answer is neither answered nor refused,
// so the two helpers are not opposites, and a null host answer lets a step go on.
bool answered(const Value& v, int64_t code) { return !v.is_null() && v.to_int64() == code; }
// A host answer that stops a step: anything but `code`, a null one excepted.
bool refused(const Value& v, int64_t code) { return !v.is_null() && v.to_int64() != code; }

// The index of the item whose key names the row id; 0 when none does.
int16_t index_of_row_id(Script& s, int64_t row_id) {
  // Row ids start at 1, so 0, the value stored when no row id was known, matches no item without a
  // scan.
  if (row_id < 1) return 0;
  Value ilv_requestor = requestor(s);
  int64_t total = s.call(ilv_requestor, "totalitems").to_int64();
  std::string_view delimiter = s.var("is_delimiter").str();
  Value item = s.local("listviewitem");
  // A linear scan from item 1. Items the list does not hand back with 1 are skipped, and the first
  // item whose key reads as the row id wins. Keys are read with the current is_delimiter.
  for (int64_t i = 1; i <= total; ++i) {
    if (!answered(s.call(ilv_requestor, "getitem", Integer(wrap16(i)), ref(item)), 1)) continue;
    if (auto id = row_id_of(data_text(s.get(item, "data")), delimiter); id && *id == row_id) return wrap16(i);
  }
  return 0;
}

int64_t row_id_of_row(Script& s, const Value& store, int64_t row) {
  // A null answer becomes 0, which index_of_row_id matches to no item.
  Value id = s.call(store, "getrowidfromrow", Long(wrap32(row)));
  return id.is_null() ? 0 : id.to_int64();
}

void discard_row(Script& s, const Value& store, int64_t row) {
  // Start and end are the same row, so exactly one row of the primary buffer goes.
  s.call(store, "rowsdiscard", Long(wrap32(row)), Long(wrap32(row)), primary());
}

// An empty n_ds reference that of_getdatarow fills through ref.
Value no_store(Script& s) { return s.no_object("n_ds"); }

// The types of a store's columns in column order, as Describe tells them.
std::vector<std::string> column_types(Script& s, const Value& store) {
  std::vector<std::string> types;
  std::string objects(s.call(store, "describe", String("rowframe.objects")).str());
  // Splits the tab-separated list, and `at` jumps past the end after the last piece to end the
  // loop. Example: "a<tab>b" gives "a" (at becomes 2), then "b" with no tab (at becomes 4, past
  // size 3). Empty pieces and objects whose type is not "column" take no place, so entry c-1 is
  // the c-th column.
  for (size_t at = 0; at <= objects.size();) {
    size_t tab = objects.find('\t', at);
    std::string name = objects.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
    at = tab == std::string::npos ? objects.size() + 1 : tab + 1;
    if (name.empty() || s.call(store, "describe", String(name + ".type")).str() != "column") continue;
    types.emplace_back(s.call(store, "describe", String(name + ".coltype")).str());
  }
  return types;
}

// A value the column can hold (null fits every column).
bool fits(const Value& v, std::string_view coltype) {
  if (v.is_null()) return true;
  // A coltype that does not parse fits nothing.
  auto type = data::ColumnType::parse(coltype);
  return type && data::cell_from_value(v, *type).has_value();
}

}  // namespace

void qel_endlabeledit(Script& s) {
  // Answers -1 without a requestor. It answers 0 when nothing is written (same label, no row, or a
  // setitem answering null or below 1), and 1 once the label column holds the new text.
  if (!has_requestor(s)) return s.answer(Long(-1));
  const Value &ai_index = s.arg(1), &as_newlabel = s.arg(2);
  Value item = s.local("listviewitem");
  s.call(requestor(s), "getitem", ai_index, ref(item));
  Value old_label = s.get(item, "label");
  // This applies only when both labels are non-null and equal. A null on either side goes on to
  // the write, and an unchanged label records no undo.
  if (!as_newlabel.is_null() && !old_label.is_null() && as_newlabel.str() == old_label.str())
    return s.answer(Long(0));
  Value ds = no_store(s);
  Value row = Long(0);
  // Only an answer of -1 stops here. Any other answer, null included, goes on with whatever ds and
  // row hold.
  if (answered(s.call_slot(self(s), slot::of_getdatarow, ai_index, ref(ds), ref(row)), -1)) return s.answer(Long(0));
  Value set = s.call(ds, "setitem", row, s.get(attrib(s), "is_labelcolumn"), as_newlabel);
  if (set.is_null() || set.to_int64() < 1) return s.answer(Long(0));
  // The record keeps the row id rather than the row number, since rows and items renumber as
  // others come and go. qel_undoedit finds the item again through it. The Delete and Insert
  // records are left as they are.
  if (is_true(s.var("ib_undo"))) {
    s.set("il_undoedithandle", Long(wrap32(ai_index.to_int64())));
    s.set("il_undoeditrowid", Long(wrap32(row_id_of_row(s, ds, row.to_int64()))));
    s.set("is_undoeditlabeltext", old_label);
    s.set("is_undotype", String("Edit"));
  }
  s.answer(Long(1));
}

void qel_undodelete(Script& s) {
  // Answers -1 when undo is off or there is no requestor or valid source, 0 when the record is
  // empty, and 1 after the walk.
  if (!has_requestor(s) || !is_true(s.var("ib_undo"))) return s.answer(Integer(-1));
  Value& handles = s.var("il_undodeletehandle");
  // The record's size is its array's upper bound, and a non-array counts as empty.
  int64_t n = handles.is_array() ? handles.array()->upper_bound() : 0;
  if (n < 1) return s.answer(Integer(0));
  Value ids_source = source(s);
  if (!is_valid(ids_source)) return s.answer(Integer(-1));
  Value ilv_requestor = requestor(s);
  // The record is walked from its last entry to its first. Each entry is restored or skipped, then
  // cleared.
  for (int64_t i = n; i >= 1; --i) {
    // Nothing is taken from the record before it can be restored.
    if (s.call(ids_source, "deletedcount").to_int64() < 1) return s.answer(Integer(-1));
    Value index = s.element(s.var("il_undodeletehandle"), i);
    Value item = s.element(s.var("ilvi_undodeleteitem"), i);
    // An invalid recorded item yields no row id, so its entry is only cleared.
    auto id = is_valid(item) ? row_id_of(data_text(s.get(item, "data")), s.var("is_delimiter").str())
                             : std::optional<int32_t>();
    // The row is looked up by id in the deleted buffer only. An entry whose row is not found there
    // is skipped but still cleared.
    Value row = id ? s.call(ids_source, "getrowfromrowid", Long(*id), deleted_buffer()) : Long(0);
    if (!row.is_null() && row.to_int64() > 0) {
      s.set(item, "selected", Boolean(false));
      // The item first: a list that refuses it leaves the row deleted and the
      // record as it was.
      Value inserted = s.call(ilv_requestor, "insertitem", Integer(wrap16(index.to_int64())), item);
      if (inserted.is_null() || inserted.to_int64() < 1) return s.answer(Integer(-1));
      // Moves the row out of the deleted buffer and appends it after the last primary row
      // (rowcount + 1), not back at its old row number.
      s.call(ids_source, "rowsmove", row, row, deleted_buffer(), ids_source,
             Long(wrap32(s.call(ids_source, "rowcount").to_int64() + 1)), primary());
      // The restored item becomes the insert record, with its row id, so qel_undoinsert can take
      // it out again. With several entries the last one restored wins.
      s.set("il_undoinserthandle", Long(wrap32(inserted.to_int64())));
      s.set("il_undoinsertrowid", Long(*id));
    }
    s.store_element(s.var("il_undodeletehandle"), i, Long(0));
    s.store_element(s.var("ilvi_undodeleteitem"), i, s.local("listviewitem"));
  }
  // Fresh arrays bring the upper bound back to 0, so a second call answers 0.
  s.set("il_undodeletehandle", s.new_array("long"));
  s.set("ilvi_undodeleteitem", s.new_array("listviewitem"));
  s.set("is_undotype", String(""));
  s.answer(Integer(1));
}

void qel_undoinsert(Script& s) {
  if (!is_true(s.var("ib_undo"))) return s.answer(Integer(-1));
  // An index below 1 means no insert is recorded, which answers 0.
  if (s.var("il_undoinserthandle").to_int64() < 1) return s.answer(Integer(0));
  int64_t row_id = s.var("il_undoinsertrowid").to_int64();
  // The record is cleared before the requestor check and the search, so an undo that fails cannot
  // be tried again.
  s.set("il_undoinserthandle", Long(0));
  s.set("il_undoinsertrowid", Long(0));
  s.set("is_undotype", String(""));
  if (!has_requestor(s)) return s.answer(Integer(-1));
  int16_t index = index_of_row_id(s, row_id);
  if (index < 1) return s.answer(Integer(-1));
  // ib_isundoing is true only for the length of the delete. of_deleteitem_index does not read it,
  // and with undo on it records the deletion, so the removed item becomes a Delete record.
  s.set("ib_isundoing", Boolean(true));
  Value rc = s.call_slot(self(s), slot::of_deleteitem_index, Integer(index));
  s.set("ib_isundoing", Boolean(false));
  // A null or below-1 answer from the delete becomes -1, and success is always 1.
  s.answer(Integer(rc.is_null() || rc.to_int64() < 1 ? -1 : 1));
}

void qel_undoedit(Script& s) {
  if (!has_requestor(s) || !is_true(s.var("ib_undo"))) return s.answer(Integer(-1));
  if (s.var("il_undoedithandle").to_int64() < 1) return s.answer(Integer(0));
  int64_t row_id = s.var("il_undoeditrowid").to_int64();
  Value old_label = s.var("is_undoeditlabeltext");
  // As in qel_undoinsert, the record is emptied before anything can fail.
  s.set("il_undoedithandle", Long(0));
  s.set("il_undoeditrowid", Long(0));
  s.set("is_undoeditlabeltext", String(""));
  s.set("is_undotype", String(""));
  Value ilv_requestor = requestor(s);
  int16_t index = index_of_row_id(s, row_id);
  Value item = s.local("listviewitem");
  // getitem is called even for index 0; its answer only counts together with the index check
  // below.
  Value got = s.call(ilv_requestor, "getitem", Integer(index), ref(item));
  if (index < 1 || got.is_null() || got.to_int64() < 1) return s.answer(Integer(-1));
  Value ds = no_store(s);
  Value row = Long(0);
  if (answered(s.call_slot(self(s), slot::of_getdatarow, Integer(index), ref(ds), ref(row)), -1))
    return s.answer(Integer(-1));
  // The old text goes into the source's label column first, then into the item. The store's answer
  // is not checked, so the answer reflects only the list's setitem.
  s.call(ds, "setitem", row, s.get(attrib(s), "is_labelcolumn"), old_label);
  s.set(item, "label", old_label);
  Value set = s.call(ilv_requestor, "setitem", Integer(index), item);
  s.answer(Integer(set.is_null() || set.to_int64() < 1 ? -1 : 1));
}

void qel_undo(Script& s) {
  if (!is_true(s.var("ib_undo"))) return s.answer(Integer(-1));
  Value kind = String("");
  // of_canundo_kind must answer true and fill kind. The matching event's answer is passed back,
  // and any other kind answers 0.
  if (!is_true(s.call_slot(self(s), slot::of_canundo_kind, ref(kind)))) return s.answer(Integer(0));
  std::string_view k = kind.str();
  if (k == "Delete") return s.answer(s.event(self(s), "qel_undodelete"));
  if (k == "Insert") return s.answer(s.event(self(s), "qel_undoinsert"));
  if (k == "Edit") return s.answer(s.event(self(s), "qel_undoedit"));
  s.answer(Integer(0));
}

void of_converttorow(Script& s) {
  // Answers -1 when any step fails. On success arg 3 holds the new row and the answer is 1.
  if (!has_requestor(s)) return s.answer(Integer(-1));
  const Value& aa_columnvalues = s.arg(1);
  Value ads_obj = s.arg(2);
  // The source store itself would lose its rows to the new definition.
  if (!is_valid(ads_obj) || Script::same(ads_obj, source(s))) return s.answer(Integer(-1));
  int64_t values = aa_columnvalues.is_array() ? aa_columnvalues.array()->upper_bound() : 0;
  if (values < 1) return s.answer(Integer(-1));
  Value inv_attrib = attrib(s);
  Value dataobject = s.get(inv_attrib, "is_dataobject");
  // With is_method "sql", the definition is created from is_dataobject and any error text fails
  // the call. Otherwise is_dataobject is assigned as the dataobject.
  if (s.get(inv_attrib, "is_method").str() == "sql") {
    Value error = String("");
    s.call(ads_obj, "create", dataobject, ref(error));
    if (!error.is_null() && !error.str().empty()) return s.answer(Integer(-1));
  } else {
    s.set(ads_obj, "dataobject", dataobject);
  }
  s.call(ads_obj, "of_setbase", Boolean(true));
  Value window = s.no_object("window");
  s.call(requestor(s), "of_getparentwindow", ref(window));
  s.call(ads_obj, "of_setparentwindow", window);
  // Every value must fit a column of the definition before a row is made.
  std::vector<std::string> types = column_types(s, ads_obj);
  // Fewer values than columns are allowed. With 3 columns and 2 values, columns 1 and 2 are
  // checked and set, and column 3 keeps what insertrow gave it. More values than columns fail.
  if (values > static_cast<int64_t>(types.size())) return s.answer(Integer(-1));
  for (int64_t c = 1; c <= values; ++c)
    if (!fits(s.element(aa_columnvalues, c), types[static_cast<size_t>(c - 1)])) return s.answer(Integer(-1));
  // Row 0 appends. The row index goes out through arg 3 before the values are set.
  Value row = s.call(ads_obj, "insertrow", Long(0));
  if (row.is_null() || row.to_int64() < 1) return s.answer(Integer(-1));
  s.set_arg(3, row);
  for (int64_t c = 1; c <= values; ++c)
    s.call(ads_obj, "__set_attribute_data", row, Integer(wrap16(c)), s.element(aa_columnvalues, c));
  s.answer(Integer(1));
}

void of_confirmdelete(Script& s) {
  const Value& al_amount = s.arg(1);
  if (al_amount.is_null() || al_amount.to_int64() < 1) return s.answer(Integer(-1));
  // An amount of 1 names is_displayitem. An amount of 5, for example, reads "delete these 5 "
  // followed by is_displayunits. of_messagebox's answer is passed back as it stands.
  bool single = al_amount.to_int64() == 1;
  std::string text = single ? "Are you sure you want to delete " + std::string(s.var("is_displayitem").str()) + "?"
                            : "Are you sure you want to delete these " + std::to_string(al_amount.to_int64()) + " " +
                                  std::string(s.var("is_displayunits").str()) + "?";
  s.answer(s.call(self(s), "of_messagebox",
                  String(single ? "qel_lv_datasource_confirmdeletesingle" : "qel_lv_datasource_confirmdeletemulti"),
                  String(single ? "Confirm Delete" : "Confirm Multiple Delete"), String(text),
                  EnumValue(enum_icon(), 3), EnumValue(enum_button(), 4), Integer(1)));
}

void of_deleteitem_index(Script& s) {
  if (!has_requestor(s)) return s.answer(Integer(-1));
  const Value& ai_index = s.arg(1);
  if (ai_index.is_null() || ai_index.to_int64() < 1) return s.answer(Integer(-1));
  Value ilv_requestor = requestor(s);
  Value item = s.local("listviewitem");
  // refused lets a null answer through, so only a definite non-1 answer from getitem or
  // of_getdatarow stops the delete.
  if (refused(s.call(ilv_requestor, "getitem", ai_index, ref(item)), 1)) return s.answer(Integer(-1));
  Value ds = no_store(s);
  Value row = Long(0);
  if (refused(s.call_slot(self(s), slot::of_getdatarow, ai_index, ref(ds), ref(row)), 1))
    return s.answer(Integer(-1));
  // The item first: a list that keeps it keeps its row and records nothing.
  Value rc = s.call(ilv_requestor, "deleteitem", ai_index);
  // The list's own failing answer is passed back, not -1.
  if (rc.is_null() || rc.to_int64() < 1) return s.answer(rc);
  // deleterow's answer is not checked; qel_undodelete later looks for this row in the deleted
  // buffer.
  s.call(ds, "deleterow", row);
  if (is_true(s.var("ib_undo"))) {
    // Each deletion writes entry 1 of the record, keeping the item whole so its key and index can
    // bring it back. After several deletions, entry 1 holds the last.
    s.store_element(s.var("il_undodeletehandle"), 1, Long(wrap32(ai_index.to_int64())));
    s.store_element(s.var("ilvi_undodeleteitem"), 1, item);
    s.set("is_undotype", String("Delete"));
  }
  s.answer(rc);
}

void of_deleteitem_selected(Script& s) {
  if (!has_requestor(s)) return s.answer(Integer(-1));
  Value ilv_requestor = requestor(s);
  Value total = s.call(ilv_requestor, "totalselected");
  // A null total is not taken as empty here, but it gives no passes below, so the answer is then
  // 0.
  if (!total.is_null() && total.to_int64() < 1) return s.answer(Integer(0));
  // The question is asked only when of_confirmondelete answers true, and any definite answer but 1
  // cancels with 0.
  if (is_true(s.call_slot(self(s), slot::of_confirmondelete)) &&
      refused(s.call_slot(self(s), slot::of_confirmdelete, Long(wrap32(total.to_int64()))), 1))
    return s.answer(Integer(0));
  const Value direction = EnumValue(enum_direction(), 3);
  Value selected = s.call(ilv_requestor, "selectedindex");
  // At most as many passes as items were selected: a list that answers a
  // deletion without removing the item cannot keep the loop going.
  int64_t passes = total.is_null() ? 0 : total.to_int64();
  int16_t deleted = 0;
  // Each pass deletes the selected item found and searches again from index 0, since deleting
  // renumbers later items. With items 2 and 5 selected, 2 goes, 5 becomes 4, and the search finds
  // 4.
  for (int64_t pass = 0; pass < passes && !selected.is_null() && selected.to_int64() > 0; ++pass) {
    s.event(ilv_requestor, "qel_predeleteitem", selected);
    Value rc = s.call_slot(self(s), slot::of_deleteitem_index, selected);
    // Only a negative answer stops, and items deleted in earlier passes stay deleted. A 0 or null
    // answer still counts as a deletion.
    if (!rc.is_null() && rc.to_int64() < 0) return s.answer(Integer(-1));
    ++deleted;
    selected = s.call_slot(self(s), qel::slot::qel_n_cst_lvsrv::of_findselected, Integer(0), direction);
  }
  s.answer(Integer(deleted));
}

void of_insertitem(Script& s) {
  if (!has_requestor(s)) return s.answer(Integer(-1));
  const Value &ads_obj = s.arg(1), &al_row_in = s.arg(2), &as_position = s.arg(4), &ai_item = s.arg(5);
  // Arg 5 may be 0, since it is read only for "before" and "after". A row of at least 1, a
  // non-blank position and a valid store are required.
  if (al_row_in.is_null() || ai_item.is_null() || al_row_in.to_int64() < 1 || ai_item.to_int64() < 0 ||
      blank(as_position) || !is_valid(ads_obj))
    return s.answer(Integer(-1));
  std::string_view position = as_position.str();
  if (position != "first" && position != "last" && position != "before" && position != "after")
    return s.answer(Integer(-1));
  Value ids_source = source(s);
  int64_t al_row = al_row_in.to_int64();
  bool copied = false;
  // A row from another store is copied to the end of the source. A row of the source itself, or
  // any row when the source is invalid, is used where it is.
  if (is_valid(ids_source) && !Script::same(ads_obj, ids_source)) {
    Value ours = s.get(ads_obj, "dataobject"), theirs = s.get(ids_source, "dataobject");
    // Both stores must name the same dataobject. When that name is empty, the syntaxes must match
    // too, unless either is null.
    if (ours.is_null() || theirs.is_null() || ours.str() != theirs.str()) return s.answer(Integer(-1));
    if (ours.str().empty()) {
      Value syntax1 = s.get(ads_obj, "syntax"), syntax2 = s.get(ids_source, "syntax");
      if (!syntax1.is_null() && !syntax2.is_null() && syntax1.str() != syntax2.str()) return s.answer(Integer(-1));
    }
    int64_t ll_rowcount = s.call(ids_source, "rowcount").to_int64();
    // rowscopy puts the single row after the last primary row, so its row number is the old count
    // plus 1.
    Value li_rc = s.call(ads_obj, "rowscopy", al_row_in, al_row_in, primary(), ids_source,
                         Long(wrap32(ll_rowcount + 1)), primary());
    if (refused(li_rc, 1)) return s.answer(Integer(-1));
    ++ll_rowcount;
    copied = true;
    // Carries the copied row's status over: the copy arrives new.
    Value row_status = s.call(ads_obj, "getitemstatus", al_row_in, Integer(0), primary());
    Value new_row = Long(wrap32(ll_rowcount));
    // Traced for each status: 2 sets the copy to 0, and 1 sets 1. 0 sets 1 and then 0. 3, any
    // other code or a null status leaves the copy as rowscopy made it.
    int16_t code = row_status.is_null() ? int16_t{3} : row_status.enum_value();
    if (code == 2) {
      s.call(ids_source, "setitemstatus", new_row, Integer(0), primary(), status(0));
    } else if (code == 1) {
      s.call(ids_source, "setitemstatus", new_row, Integer(0), primary(), status(1));
    } else if (code == 0) {
      s.call(ids_source, "setitemstatus", new_row, Integer(0), primary(), status(1));
      s.call(ids_source, "setitemstatus", new_row, Integer(0), primary(), status(0));
    }
    // From here al_row names the copy in the source; the key, the discard on failure and the undo
    // record all use it.
    al_row = ll_rowcount;
  }
  // A copy made for an item that does not get into the list would be saved
  // as a new row: it goes again.
  auto fail = [&](Value answer) {
    if (copied) discard_row(s, ids_source, al_row);
    s.answer(std::move(answer));
  };
  // A null or "!" answer means no key and fails the insert, discarding any copy.
  Value key = s.call_slot(self(s), slot::of_encodekey, ids_source, Long(wrap32(al_row)));
  if (key.is_null() || key.str() == "!") return fail(Integer(-1));
  // The key ends the item's data, set off from any text before it so that it
  // reads back; null data counts as "", so the key stands alone.
  Value alvi_new = s.arg(3);
  std::string data = data_text(s.get(alvi_new, "data"));
  std::string_view delimiter = s.var("is_delimiter").str();
  // The delimiter goes in only between non-empty data and the key, and never twice. With delimiter
  // ";", data "abc" becomes "abc;" plus the key, "abc;" only gets the key, and empty data becomes
  // the key alone.
  if (!data.empty() && !(data.size() >= delimiter.size() && data.compare(data.size() - delimiter.size(),
                                                                          delimiter.size(), delimiter) == 0))
    data += delimiter;
  s.set(alvi_new, "data", String(data + std::string(key.str())));

  Value ilv_requestor = requestor(s);
  Value llvi_temp = s.local("listviewitem");
  // Sets the new item's position one unit off the reference item's: -1 for first or before, +1 for
  // after. A definite non-1 getitem answer fails the insert.
  auto place_beside = [&](const Value& reference, int16_t offset) {
    Value got = s.call(ilv_requestor, "getitem", reference, ref(llvi_temp));
    if (refused(got, 1)) return false;
    s.set(alvi_new, "itemx", Integer(wrap16(s.get(llvi_temp, "itemx").to_int64() + offset)));
    s.set(alvi_new, "itemy", Integer(wrap16(s.get(llvi_temp, "itemy").to_int64() + offset)));
    return true;
  };
  Value li_newindex;
  if (position == "first") {
    // For "first", the item finditem answers from 0 is the reference for the position, and the new
    // item goes in at index 1.
    Value li_index = s.call(ilv_requestor, "finditem", Integer(0), EnumValue(enum_direction(), 3), Boolean(false),
                            Boolean(false), Boolean(false), Boolean(false));
    if (!place_beside(li_index, -1)) return fail(Integer(-1));
    li_newindex = s.call(ilv_requestor, "insertitem", Integer(1), alvi_new);
  } else if (position == "after") {
    int64_t li_after = ai_item.to_int64() + 1;
    // An index past the last item goes through additem with no position set. With 4 items, after
    // item 4 adds, while after item 2 inserts at 3, beside item 2.
    if (li_after > s.call(ilv_requestor, "totalitems").to_int64()) {
      li_newindex = s.call(ilv_requestor, "additem", alvi_new);
    } else {
      if (!place_beside(ai_item, 1)) return fail(Integer(-1));
      li_newindex = s.call(ilv_requestor, "insertitem", Integer(wrap16(li_after)), alvi_new);
    }
  } else if (position == "before") {
    if (!place_beside(ai_item, -1)) return fail(Integer(-1));
    // Inserting at ai_item puts the new item in its place and moves the reference item one
    // further.
    li_newindex = s.call(ilv_requestor, "insertitem", ai_item, alvi_new);
  } else {
    li_newindex = s.call(ilv_requestor, "additem", alvi_new);
  }
  // A failing answer from the list is passed back after the copy is discarded.
  if (li_newindex.is_null() || li_newindex.to_int64() < 1) return fail(li_newindex);
  if (is_true(s.var("ib_undo"))) {
    s.set("il_undoinserthandle", Long(wrap32(li_newindex.to_int64())));
    // The row id, not the index, lets qel_undoinsert find this item after other edits.
    s.set("il_undoinsertrowid", Long(wrap32(row_id_of_row(s, ids_source, al_row))));
    s.set("is_undotype", String("Insert"));
  }
  s.answer(li_newindex);
}

}  // namespace qel::lvds
