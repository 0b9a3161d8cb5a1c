// The runtime's list view and the class library's list-view user object u_lvs,
// with the list-view item structure. The list view keeps its items, columns and
// pictures in a ListViewModel (host/ui/list_view_model.h). u_lvs connects the
// control to the list-view services: it refills itself for the data source
// (qel_addall), asks it to fill items, and forwards header clicks, comparisons,
// label edits, deletes and refreshes to the sort service and the data source that
// the application puts into inv_sort and inv_datasource.
#include "host/runtime/array.h"
#include "host/runtime/host_class.h"
#include "host/ui/ui_enums.h"
#include "host/ui/ui_object.h"

namespace qmrt {
namespace {

// Each list view's items, columns and pictures live in the model held by its UiObject.
ListViewModel& model(Script& s) { return ui_of(s.self())->list(); }

// Answers null when an argument is null, as the platform's functions do.
bool null_guard(Script& s) {
  // Answers null and returns true when any argument is null; the caller must return at once.
  if (!s.any_null()) return false;
  s.answer(Null(kTypeInteger));
  return true;
}

// The fields of a list-view item structure, by position: getitem and setitem
// copy every field of every item a sort moves, so the names are looked up once
// per structure class, not per field.
enum ItemField {
  // The values index both kItemFields and ItemLayout::at, so the two must stay in the same order.
  kLabel,
  kData,
  kPicture,
  kStatePicture,
  kOverlay,
  kItemX,
  kItemY,
  kSelected,
  kFocused,
  kCut,
  kDrop
};
// These are listviewitem's field names, but not in its declaration order; that is why positions
// are looked up by name.
constexpr const char* kItemFields[] = {
    "label", "data",     "pictureindex", "statepictureindex", "overlaypictureindex", "itemx",
    "itemy", "selected", "hasfocus",     "cuthighlighted",    "drophighlighted"};
constexpr size_t kItemFieldCount = std::size(kItemFields);

struct ItemLayout {
  // The class whose positions are cached; the variable count is checked alongside it.
  const Class* cls = nullptr;
  size_t variables = 0;
  // Each field's variable position, or a negative value when the class lacks it.
  int32_t at[kItemFieldCount] = {};
  // The list view's own item structure: every field found and no other, so
  // writing the fields leaves an instance as a fresh one filled with them.
  bool own = false;
};

// Only one thread_local entry exists, so the returned reference changes contents at the next call
// for another class. Alternating between two classes recomputes every time. own requires the name
// listviewitem, exactly 11 variables and every field found. Example: a structure with one extra
// variable has 12, so own is false.
const ItemLayout& layout_of(const Class* cls) {
  static thread_local ItemLayout layout;
  // A class is known by its address and its variables (another runtime's class
  // of the same name may come to the same address).
  if (layout.cls != cls || layout.variables != cls->variables.size()) {
    layout.cls = cls;
    layout.variables = cls->variables.size();
    layout.own = cls->name == "listviewitem" && cls->variables.size() == kItemFieldCount;
    for (size_t i = 0; i < kItemFieldCount; ++i) {
      layout.at[i] = cls->variable_position(kItemFields[i]);
      layout.own = layout.own && layout.at[i] >= 0;
    }
  }
  return layout;
}

// A field of the item structure; null when the structure has no such field.
const Value& field(const Object* o, const ItemLayout& l, ItemField f) {
  // Answers the same static null for an absent field and for a position beyond this instance's
  // variables.
  static const Value kNone;
  int32_t at = l.at[f];
  return at < 0 || static_cast<size_t>(at) >= o->vars.size() ? kNone : o->vars[static_cast<size_t>(at)];
}

int16_t small_field(const Object* o, const ItemLayout& l, ItemField f) {
  // Folded into 16 bits by wrap16, the width of the item's small fields.
  return wrap16(field(o, l, f).to_int64());
}

bool boolean_field(const Object* o, const ItemLayout& l, ItemField f) {
  // Only a non-null Boolean that is true counts as true; a value of any other type reads as false.
  const Value& v = field(o, l, f);
  return !v.is_null() && v.type() == kTypeBoolean && v.as_bool();
}

// Fills `it` from the structure, reusing the storage of its label.
void fill_item(ListItem& it, const Object* o) {
  const ItemLayout& l = layout_of(o->cls);
  const Value& label = field(o, l, kLabel);
  // A null label empties the item's label.
  if (label.is_null())
    it.label.clear();
  else
    it.label.assign(label.str());
  // The data is copied as it is; it is converted only when written back into a structure.
  it.data = field(o, l, kData);
  it.picture = small_field(o, l, kPicture);
  it.state_picture = small_field(o, l, kStatePicture);
  it.overlay = small_field(o, l, kOverlay);
  it.x = small_field(o, l, kItemX);
  it.y = small_field(o, l, kItemY);
  it.selected = boolean_field(o, l, kSelected);
  it.focused = boolean_field(o, l, kFocused);
  it.cut = boolean_field(o, l, kCut);
  it.drop = boolean_field(o, l, kDrop);
}

ListItem item_from(const Value& v) {
  ListItem it;
  // Anything that is not an object yields a default item.
  if (const Object* o = v.object()) fill_item(it, o);
  return it;
}

// Writes the item into the fields of a listviewitem structure.
void fill_structure(Object* o, const ItemLayout& l, const ListItem& it) {
  // Every value but the data has its field's own type already.
  auto put = [&](ItemField f, Value value) {
    // Fields the structure lacks are skipped.
    if (l.at[f] >= 0) o->vars[static_cast<size_t>(l.at[f])] = std::move(value);
  };
  put(kLabel, String(it.label));
  if (l.at[kData] >= 0) {
    const auto at = static_cast<size_t>(l.at[kData]);
    const auto& variable = o->cls->variables[at];
    // The data is converted to the data field's declared type. If conversion fails, the field gets
    // that variable's initial value.
    std::optional<Value> data = convert(it.data, variable.type);
    o->vars[at] = data ? std::move(*data) : variable.initial;
  }
  put(kPicture, Integer(it.picture));
  put(kStatePicture, Integer(it.state_picture));
  put(kOverlay, Integer(it.overlay));
  put(kItemX, Integer(it.x));
  put(kItemY, Integer(it.y));
  put(kSelected, Boolean(it.selected));
  put(kFocused, Boolean(it.focused));
  put(kCut, Boolean(it.cut));
  put(kDrop, Boolean(it.drop));
}

Value structure_of(Runtime& rt, const ListItem& it) {
  Class* cls = rt.find_class("listviewitem");
  // A fresh listviewitem with every field written from the item.
  Value v = rt.new_structure(cls);
  fill_structure(v.object_for_write(), layout_of(cls), it);
  return v;
}

// GetItem into a variable that already holds a listviewitem: filling the
// structure the variable holds (made its own first, when shared) in place is the
// same as handing over a fresh one (and spares building one per item a sort moves).
void get_item(Script& s, int arg, const ListItem& it) {
  Object* o = s.arg_storage(arg).object_for_write();
  // Fills in place only for a valid structure that nothing else references and whose layout is
  // own. Anything else in the argument is replaced by a fresh structure.
  if (is_valid(o) && o->structure && o->references == 0 && layout_of(o->cls).own)
    return fill_structure(o, layout_of(o->cls), it);
  s.set_arg(arg, structure_of(s.runtime(), it));
}

// The list functions answer integers, so counts and indexes are wrapped to 16 bits.
Value small(int32_t v) { return Integer(wrap16(v)); }

void lv_additem(Script& s) {
  if (null_guard(s)) return;
  ListItem it;
  it.label = std::string(s.arg(1).str());
  it.picture = s.arg(2).as_int16();
  s.answer(small(model(s).add_item(std::move(it))));
}

void lv_insertitem(Script& s) {
  // Answers null for a null index or an item that is not an object. The structure's fields are
  // copied; the structure itself is not kept.
  if (s.arg(1).is_null() || !s.arg(2).object()) return s.answer(Null(kTypeInteger));
  s.answer(small(model(s).insert_item(s.arg(1).to_int64(), item_from(s.arg(2)))));
}

void lv_additem_item(Script& s) {
  if (!s.arg(1).object()) return s.answer(Null(kTypeInteger));
  s.answer(small(model(s).add_item(item_from(s.arg(1)))));
}

void lv_insertitem_label(Script& s) {
  if (null_guard(s)) return;
  ListItem it;
  it.label = std::string(s.arg(2).str());
  it.picture = s.arg(3).as_int16();
  s.answer(small(model(s).insert_item(s.arg(1).to_int64(), std::move(it))));
}

void lv_deleteitem(Script& s) {
  if (null_guard(s)) return;
  s.answer(small(model(s).delete_item(s.arg(1).to_int64())));
}

void lv_deleteitems(Script& s) { s.answer(small(model(s).delete_items())); }

// Answers -1 when there is no item at the index. Otherwise arg 2, passed by reference, receives
// it.
void lv_getitem(Script& s) {
  if (s.arg(1).is_null()) return s.answer(Null(kTypeInteger));
  const ListItem* it = model(s).item(s.arg(1).to_int64());
  if (!it) return s.answer(Integer(-1));
  get_item(s, 2, *it);
  s.answer(Integer(1));
}

void lv_getcell(Script& s) {
  if (s.arg(1).is_null() || s.arg(2).is_null()) return s.answer(Null(kTypeInteger));
  std::string text;
  // The reference argument is written only when the cell exists.
  if (!model(s).cell_text(s.arg(1).to_int64(), s.arg(2).to_int64(), text)) return s.answer(Integer(-1));
  s.set_arg(3, String(text));
  s.answer(Integer(1));
}

void lv_setitem(Script& s) {
  if (s.arg(1).is_null() || !s.arg(2).object()) return s.answer(Null(kTypeInteger));
  const Object* o = s.arg(2).object();
  // refill_item hands the existing item to the lambda, so its label storage is reused and no
  // temporary item is built.
  s.answer(small(model(s).refill_item(s.arg(1).to_int64(), [o](ListItem& it) { fill_item(it, o); })));
}

void lv_setcell(Script& s) {
  if (null_guard(s)) return;
  s.answer(small(model(s).set_cell_text(s.arg(1).to_int64(), s.arg(2).to_int64(), s.arg(3).str())));
}

void lv_finditem(Script& s) {
  if (null_guard(s)) return;
  // Passes the start index, the direction and the four state flags in the declared order.
  s.answer(small(model(s).find_item(s.arg(1).to_int64(), s.arg(2).as_int16(), s.arg(3).as_bool(),
                                    s.arg(4).as_bool(), s.arg(5).as_bool(), s.arg(6).as_bool())));
}

void lv_findlabel(Script& s) {
  if (null_guard(s)) return;
  s.answer(small(
      model(s).find_label(s.arg(1).to_int64(), s.arg(2).str(), s.arg(3).as_bool(), s.arg(4).as_bool())));
}

void lv_totalitems(Script& s) { s.answer(small(model(s).total_items())); }
void lv_totalselected(Script& s) { s.answer(small(model(s).total_selected())); }
void lv_selectedindex(Script& s) { s.answer(small(model(s).selected_index())); }

// Reads label, alignment and width from three arguments starting at first: 1 for addcolumn, 2 for
// insertcolumn and setcolumn, whose first argument is the index.
ListColumn column_from(Script& s, int first) {
  ListColumn c;
  c.label = std::string(s.arg(first).str());
  c.alignment = s.arg(first + 1).as_int16();
  c.width = s.arg(first + 2).as_int16();
  return c;
}

void lv_addcolumn(Script& s) {
  if (null_guard(s)) return;
  s.answer(small(model(s).add_column(column_from(s, 1))));
}

void lv_insertcolumn(Script& s) {
  if (null_guard(s)) return;
  s.answer(small(model(s).insert_column(s.arg(1).to_int64(), column_from(s, 2))));
}

void lv_setcolumn(Script& s) {
  if (null_guard(s)) return;
  s.answer(small(model(s).set_column(s.arg(1).to_int64(), column_from(s, 2))));
}

void lv_getcolumn(Script& s) {
  if (s.arg(1).is_null()) return s.answer(Null(kTypeInteger));
  const ListColumn* c = model(s).column(s.arg(1).to_int64());
  if (!c) return s.answer(Integer(-1));
  s.set_arg(2, String(c->label));
  // The alignment goes back as an alignment enum value, matching the reference argument's type.
  s.set_arg(3, EnumValue(enum_alignment(), c->alignment));
  s.set_arg(4, Integer(c->width));
  s.answer(Integer(1));
}

void lv_deletecolumn(Script& s) {
  if (null_guard(s)) return;
  s.answer(small(model(s).delete_column(s.arg(1).to_int64())));
}

void lv_deletecolumns(Script& s) { s.answer(small(model(s).delete_columns())); }
void lv_totalcolumns(Script& s) { s.answer(small(model(s).total_columns())); }

// One instance per picture list, registered under three script slots.
template <PictureList kList>
void lv_addpicture(Script& s) {
  if (null_guard(s)) return;
  s.answer(small(model(s).add_picture(kList, s.arg(1).str())));
}

template <PictureList kList>
void lv_deletepictures(Script& s) {
  s.answer(small(model(s).delete_pictures(kList)));
}

// sort(grsorttype): the labels; sort(grsorttype, column): a report column's texts,
// or, for the user-defined sort, the list's own sort event answering each pair.
void sort_list(Script& s, int16_t type, int64_t column) {
  // Ascending and descending sort by the texts of the given column. The user-defined sort calls
  // this list's sort event for each pair, passing both indexes and the column in 16 bits; a null
  // answer counts as 0. Any other sort type answers -1.
  ListViewModel& m = model(s);
  switch (type) {
    case kAscending:
      return s.answer(small(m.sort_by_text(column, false)));
    case kDescending:
      return s.answer(small(m.sort_by_text(column, true)));
    case kUserDefinedSort: {
      // The reference is taken once and reused in every comparison the sort makes.
      Value self = s.this_ref();
      int16_t col = wrap16(column);
      return s.answer(small(m.sort_by([&](int32_t a, int32_t b) {
        Value r = s.event(self, "sort", Integer(wrap16(a)), Integer(wrap16(b)), Integer(col));
        return r.is_null() ? int64_t{0} : r.to_int64();
      })));
    }
    default:
      return s.answer(Integer(-1));
  }
}

void lv_sort(Script& s) {
  if (null_guard(s)) return;
  // Without a column argument, column 1 (the labels) is sorted.
  sort_list(s, s.arg(1).as_int16(), 1);
}

void lv_sort_column(Script& s) {
  if (null_guard(s)) return;
  sort_list(s, s.arg(1).as_int16(), s.arg(2).to_int64());
}

// There is nothing to redraw, so the answer is always 1.
void lv_setredraw(Script& s) { s.answer(Integer(1)); }

// ---- u_lvs ------------------------------------------------------------------

Value service(Script& s, std::string_view name) { return s.var(name); }

// Climbs the parent chain through each parent's UiObject. The first window found is written into
// the reference argument and the answer is 1. If the chain ends at an invalid parent or at an
// object without display state, the argument gets a null window and the answer is -1.
void lvs_getparentwindow(Script& s) {
  Class* window = s.runtime().find_class("window");
  for (const UiObject* ui = ui_of(s.self()); ui;) {
    Object* p = ui->parent.object();
    if (!is_valid(p)) break;
    if (p->cls->is_a(window)) {
      s.set_arg(1, ObjectValue(p, p->cls->type_word()));
      return s.answer(Integer(1));
    }
    ui = ui_of(p);
  }
  s.set_arg(1, Null(window->type_word()));
  s.answer(Integer(-1));
}

void lvs_getcolumninfo(Script& s) {
  Value ds = service(s, "inv_datasource");
  if (!is_valid(ds)) return s.answer(Integer(-1));
  // pass_arg hands argument 2 on by reference, so what the data source writes reaches this
  // function's caller.
  s.answer(s.call(ds, "of_getcolumninfo", s.arg(1), s.pass_arg(2)));
}

// Fills the list from the data store: one item per row, filled by this list's
// qel_setitemattributes and keyed to its row by the data source's key text.
void lvs_addall(Script& s) {
  // The data store must be valid, or the answer is -1. For each row: a blank item, filled by this
  // list's qel_setitemattributes through a reference, with data set to the data source's key when
  // one is set. Each item is appended through insertitem by name, so overrides of either apply.
  // Only insertions answering above 0 are counted. Example: 3 rows with one insertion answering -1
  // answers 2.
  Value ads = s.arg(1);
  if (!s.require_valid(ads)) return s.answer(Integer(-1));
  Value ds = service(s, "inv_datasource");
  int64_t rows = s.call(ads, "rowcount").to_int64();
  int64_t added = 0;
  for (int64_t row = 1; row <= rows; ++row) {
    Value item = structure_of(s.runtime(), ListItem{});
    s.event(s.this_ref(), "qel_setitemattributes", ads, Long(wrap32(row)), ref(item));
    if (is_valid(ds)) set_variable(item.object(), "data", s.call(ds, "of_encodekey", ads, Long(wrap32(row))));
    if (s.call(s.this_ref(), "insertitem", Integer(wrap16(model(s).total_items() + 1)), item).to_int64() > 0)
      ++added;
  }
  s.answer(Integer(wrap16(added)));
}

void lvs_setitemattributes(Script& s) {
  Value ds = service(s, "inv_datasource");
  // Answers -1 without a data source. Otherwise the data source's event gets the item by
  // reference, so it can fill it in.
  if (!is_valid(ds)) return s.answer(Integer(-1));
  s.answer(s.event(ds, "qel_setitemattributes", s.arg(1), s.arg(2), s.pass_arg(3)));
}

// Forwards an event to a service of the list; 0 when the service is not set.
void forward(Script& s, std::string_view service_name, std::string_view event) {
  // Answers 0 when the service is not set, and also when the event answers null. Arguments past
  // the third are not passed on.
  Value target = service(s, service_name);
  if (!is_valid(target)) return s.answer(Long(0));
  Value r;
  switch (s.argc()) {
    case 0:
      r = s.event(target, event);
      break;
    case 1:
      r = s.event(target, event, s.arg(1));
      break;
    case 2:
      r = s.event(target, event, s.arg(1), s.arg(2));
      break;
    default:
      r = s.event(target, event, s.arg(1), s.arg(2), s.arg(3));
      break;
  }
  s.answer(r.is_null() ? Long(0) : r);
}

// Both sort events go to inv_sort; the other three go to inv_datasource.
void lvs_columnclick(Script& s) { forward(s, "inv_sort", "qel_columnclick"); }
void lvs_sort(Script& s) { forward(s, "inv_sort", "qel_sort"); }
void lvs_endlabeledit(Script& s) { forward(s, "inv_datasource", "qel_endlabeledit"); }
void lvs_deleteitem(Script& s) { forward(s, "inv_datasource", "qel_deleteitem"); }
void lvs_refresh(Script& s) { forward(s, "inv_datasource", "qel_refresh"); }

}  // namespace

QMRT_HOST_CLASS(listviewitem) {
  // A structure whose field order differs from kItemFields; layout_of finds each field by name.
  return HostClassBuilder("listviewitem", "")
      .structure()
      .variable("public string label")
      .variable("public boolean selected")
      .variable("public boolean hasfocus")
      .variable("public boolean cuthighlighted")
      .variable("public boolean drophighlighted")
      .variable("public any data")
      .variable("public integer pictureindex")
      .variable("public integer statepictureindex")
      .variable("public integer overlaypictureindex")
      .variable("public integer itemx")
      .variable("public integer itemy")
      .build();
}

QMRT_HOST_CLASS(listview) {
  // Overloads get distinct slots: additem 21 and 62, insertitem 22 and 23, and so on. The events
  // at 51 to 53 have no host body here; u_lvs gives them one.
  return HostClassBuilder("listview", "dragobject")
      .form(CreateForm::kNone)
      .variable("public boolean editlabels")
      .variable("public boolean extendedselect")
      .script(21, "public function integer additem(string as_label, integer ai_picture)", lv_additem)
      .script(22, "public function integer insertitem(integer ai_index, listviewitem alvi_item)",
              lv_insertitem)
      .script(23, "public function integer insertitem(integer ai_index, string as_label, integer ai_picture)",
              lv_insertitem_label)
      .script(24, "public function integer deleteitem(integer ai_index)", lv_deleteitem)
      .script(25, "public function integer deleteitems()", lv_deleteitems)
      .script(26, "public function integer getitem(integer ai_index, ref listviewitem alvi_item)", lv_getitem)
      .script(27, "public function integer getitem(integer ai_index, integer ai_column, ref string as_label)",
              lv_getcell)
      .script(28, "public function integer setitem(integer ai_index, listviewitem alvi_item)", lv_setitem)
      .script(29, "public function integer setitem(integer ai_index, integer ai_column, string as_label)",
              lv_setcell)
      .script(
          30,
          "public function integer finditem(integer ai_start, direction ad_direction, boolean ab_focused, "
          "boolean ab_selected, boolean ab_cuthighlighted, boolean ab_drophighlighted)",
          lv_finditem)
      .script(31,
              "public function integer finditem(integer ai_start, string as_label, boolean ab_partial, "
              "boolean ab_wrap)",
              lv_findlabel)
      .script(32, "public function integer totalitems()", lv_totalitems)
      .script(33, "public function integer totalselected()", lv_totalselected)
      .script(34, "public function integer selectedindex()", lv_selectedindex)
      .script(35, "public function integer addcolumn(string as_label, alignment aal_align, integer ai_width)",
              lv_addcolumn)
      .script(36,
              "public function integer insertcolumn(integer ai_index, string as_label, alignment aal_align, "
              "integer ai_width)",
              lv_insertcolumn)
      .script(37,
              "public function integer setcolumn(integer ai_index, string as_label, alignment aal_align, "
              "integer ai_width)",
              lv_setcolumn)
      .script(
          38,
          "public function integer getcolumn(integer ai_index, ref string as_label, ref alignment aal_align, "
          "ref integer ai_width)",
          lv_getcolumn)
      .script(39, "public function integer deletecolumn(integer ai_index)", lv_deletecolumn)
      .script(40, "public function integer deletecolumns()", lv_deletecolumns)
      .script(41, "public function integer totalcolumns()", lv_totalcolumns)
      .script(42, "public function integer addsmallpicture(string as_picture)",
              lv_addpicture<PictureList::kSmall>)
      .script(43, "public function integer addlargepicture(string as_picture)",
              lv_addpicture<PictureList::kLarge>)
      .script(44, "public function integer addstatepicture(string as_picture)",
              lv_addpicture<PictureList::kState>)
      .script(45, "public function integer deletesmallpictures()", lv_deletepictures<PictureList::kSmall>)
      .script(46, "public function integer deletelargepictures()", lv_deletepictures<PictureList::kLarge>)
      .script(47, "public function integer deletestatepictures()", lv_deletepictures<PictureList::kState>)
      .script(48, "public function integer sort(grsorttype ae_sorttype)", lv_sort)
      .script(49, "public function integer sort(grsorttype ae_sorttype, integer ai_column)", lv_sort_column)
      .script(50, "public function integer setredraw(boolean ab_redraw)", lv_setredraw)
      .script(51, "event long sort(integer index1, integer index2, integer column)")
      .script(52, "event long columnclick(integer column)")
      .script(53, "event long endlabeledit(integer index, string newlabel)")
      .script(62, "public function integer additem(listviewitem alvi_item)", lv_additem_item)
      .build();
}

QMRT_HOST_CLASS(u_lvs) {
  // Reuses listview's slots 51 to 53 so that its forwarding bodies take over those events. Events
  // 58 and 59 are declared without a body.
  return HostClassBuilder("u_lvs", "listview")
      .form(CreateForm::kNone)
      .variable("public n_cst_lvsrv_datasource inv_datasource")
      .variable("public n_cst_lvsrv_sort inv_sort")
      .script(51, "event long sort(integer index1, integer index2, integer column)", lvs_sort)
      .script(52, "event long columnclick(integer column)", lvs_columnclick)
      .script(53, "event long endlabeledit(integer index, string newlabel)", lvs_endlabeledit)
      .script(54, "public function integer of_getparentwindow(ref window aw_parent)", lvs_getparentwindow)
      .script(
          55,
          "public function integer of_getcolumninfo(integer ai_column, ref n_cst_columnattrib anv_colattrib)",
          lvs_getcolumninfo)
      .script(56, "event integer qel_addall(n_ds ads_source)", lvs_addall)
      .script(57,
              "event integer qel_setitemattributes(n_ds ads_source, long al_row, ref listviewitem alvi_item)",
              lvs_setitemattributes)
      .script(
          58,
          "event integer qel_prerefreshitem(integer ai_index, n_ds ads_source, long al_row, ref listviewitem "
          "alvi_item)")
      .script(59, "event integer qel_predeleteitem(integer ai_index)")
      .script(60, "event long qel_deleteitem()", lvs_deleteitem)
      .script(61, "event long qel_refresh()", lvs_refresh)
      .build();
}

}  // namespace qmrt
