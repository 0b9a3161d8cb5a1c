// The recent-file (most recently used) service: the application registers ids,
// each with the number of items its list keeps, and adds items; every item of
// every id is one row of a single row store, ordered from the most recent to
// the oldest. The lists persist in the user INI file or under the user registry
// key (mru_storage.cpp) and show in a window's prepared menu items
// (mru_menu.cpp).
#include "qel/preference/mru.h"

#include <string>
#include <string_view>
#include <utility>

#include "host/runtime/array.h"
#include "qel/frame/module_class.h"

using namespace qel::script;  // NOLINT

// Each quoted declaration becomes an instance variable of class 86; the slot bodies below reach
// these only by name through s.var, s.set and s.get, so a renamed field has to be renamed in those
// strings too.
QEL_CLASS(qel_n_cst_mru, 86, "n_base", trigger_form, explicitly_created,
          "protected boolean ib_useregistry = false",
          "protected integer ii_mruitemcount = 5",
          // The recency counter: 32 bits, so that it never wraps in the life of a service.
          "protected long ii_currentmrucount = 0",
          "protected string is_mrusection = \"MRU\"",
          "protected string is_mrucountkey = \"ItemCount\"",
          "protected string is_mruitemkey = \"Item\"",
          "protected string is_mruregisteredsection = \"MRU Registered Id\"",
          "protected string is_menuitemstring = \"M_QelMRU\"",
          "protected string is_menubarline = \"M_qelmrudash1\"",
          "protected string is_delimiter = \";\"",
          "protected string is_userinifile = \"\"",
          "protected string is_userkey = \"\"",
          "protected n_cst_mruattrib inv_register[]",
          "protected n_ds ids_mrukeys")
QEL_EVENT(86, 19, constructor, "event long constructor()")
QEL_EVENT(86, 20, destructor, "event long destructor()")
QEL_EVENT(86, 22, qel_open, "event qel_open(string as_commandline)")
QEL_EVENT(86, 23, qel_encode, "event integer qel_encode(integer ai_rowindex, ref string as_itemkey)")
QEL_EVENT(86, 24, qel_decode, "event integer qel_decode(string as_itemkey, ref n_cst_mruattrib anv_mruattrib)")
QEL_EVENT(86, 25, qel_close, "event qel_close()")
QEL_FUNCTION(86, 26, of_addmenubarline, "protected function integer of_addmenubarline(window aw_window)")
QEL_FUNCTION(86, 27, of_setdelimiter, "public function integer of_setdelimiter(string as_delimiter)")
QEL_FUNCTION(86, 28, of_setuseregistry, "public function integer of_setuseregistry(boolean ab_useregistry)")
QEL_FUNCTION(86, 29, of_writekeys,
             "protected function integer of_writekeys(string as_inisection, string as_subkey, string as_value)")
QEL_FUNCTION(86, 30, of_readkeys,
             "protected function integer of_readkeys(string as_inisection, string as_subkey, ref string as_value, "
             "string as_default)")
QEL_FUNCTION(86, 31, of_setuserinifile, "public function integer of_setuserinifile(string as_userinifile)")
QEL_FUNCTION(86, 32, of_getuserinifile, "public function string of_getuserinifile()")
QEL_FUNCTION(86, 33, of_setuserkey, "public function integer of_setuserkey(string as_userkey)")
QEL_FUNCTION(86, 34, of_getuserkey, "public function string of_getuserkey()")
QEL_FUNCTION(86, 35, of_filter, "protected function integer of_filter(string as_filter)")
QEL_FUNCTION(86, 36, of_reset_all, "public function integer of_reset()")
QEL_FUNCTION(86, 37, of_reset_id, "public function integer of_reset(string as_id)")
QEL_FUNCTION(86, 38, of_getregistered, "public function integer of_getregistered(string as_id)")
QEL_FUNCTION(86, 39, of_isregistered, "public function boolean of_isregistered(string as_id)")
QEL_FUNCTION(86, 40, of_load, "protected function integer of_load()")
QEL_FUNCTION(86, 41, of_save, "protected function integer of_save()")
QEL_FUNCTION(86, 42, of_write, "protected function integer of_write(string as_section, integer ai_itemcount)")
QEL_FUNCTION(86, 43, of_sort, "protected function integer of_sort(string as_sort)")
QEL_FUNCTION(86, 44, of_additem, "public function integer of_additem(n_cst_mruattrib anv_mruattrib)")
QEL_FUNCTION(86, 45, of_setitemcount, "public function integer of_setitemcount(integer ai_count)")
QEL_FUNCTION(86, 46, of_register_count, "public function integer of_register(string as_id, integer ai_itemcount)")
QEL_FUNCTION(86, 47, of_register_id, "public function integer of_register(string as_id)")
QEL_FUNCTION(86, 48, of_read, "protected function integer of_read(string as_section, string as_id)")
QEL_FUNCTION(86, 49, of_restore, "public function integer of_restore(string as_id, window aw_window)")
QEL_FUNCTION(86, 50, of_getitem,
             "public function integer of_getitem(long al_row, ref n_cst_mruattrib anv_mruattrib)")
QEL_FUNCTION(86, 51, of_finditem, "public function long of_finditem(string as_menuitemtext, long al_start)")
QEL_FUNCTION(86, 52, of_updatevisuals,
             "protected function integer of_updatevisuals(window aw_window, string as_menuitemtext, integer "
             "ai_menuitemindex)")
QEL_FUNCTION(86, 53, of_unregister, "public function integer of_unregister(string as_id, integer ai_itemcount)")

namespace qel::preference {

// Only the space character is trimmed and only ASCII A to Z are lowered, by adding the 32 between
// 'A' and 'a'; for example "  Docs " becomes "docs", and an id of blanks alone becomes empty,
// which callers refuse as no id.
std::string normalised_id(std::string_view id) {
  while (!id.empty() && id.front() == ' ') id.remove_prefix(1);
  while (!id.empty() && id.back() == ' ') id.remove_suffix(1);
  std::string r(id);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

// Each single quote, double quote or tilde gets a tilde before it; for example column
// s_menuitemname and text it's give s_menuitemname='it~'s'.
std::string equals_text(std::string_view column, std::string_view text) {
  std::string r(column);
  r += "='";
  for (char c : text) {
    if (c == '\'' || c == '"' || c == '~') r += '~';
    r += c;
  }
  r += '\'';
  return r;
}

// The row store the constructor creates; every slot that reads or changes items goes through this
// instance variable.
Value store_of(Script& s) { return s.var("ids_mrukeys"); }

// An empty expression clears the filter, and the sort puts every id's rows back in recency order,
// so row numbers taken afterwards count across all ids again.
void show_all(Script& s) {
  s.call(s.this_ref(), "of_filter", String(""));
  s.call(s.this_ref(), "of_sort", String(kRecency));
}

// The row is narrowed by wrap32 because the store's row argument is a long.
Value item_of(Script& s, const Value& store, int64_t row, const char* column) {
  return s.call(store, "__get_attribute_item", String(column), Long(wrap32(row)));
}

}  // namespace qel::preference

namespace {

using namespace qel::preference;  // NOLINT

// The row arrives already built as a Value, so of_additem narrows it once for all six columns.
void put(Script& s, const Value& store, const Value& row, const char* column, Value v) {
  s.call(store, "__set_attribute_item", String(column), row, std::move(v));
}

// The registration record at `index` of inv_register.
Value registered(Script& s, int64_t index) { return s.element(s.var("inv_register"), index); }
// Callers walk elements 1 to this bound; before the first registration the variable is no array
// and the walk is empty.
int64_t registered_count(Script& s) {
  const Value& a = s.var("inv_register");
  return a.is_array() ? a.array()->upper_bound() : 0;
}

// Rows of the store that hold items named `name`, from `start` on.
Value find_name(Script& s, const std::string& name, int64_t start) {
  // of_finditem drops everything up to and including the first two blanks in a row, so the two
  // blanks put here leave the name intact even when it holds two blanks of its own; "notes.txt" is
  // searched as "  notes.txt".
  return s.call(s.this_ref(), "of_finditem", String("  " + name), Long(wrap32(start)));
}

}  // namespace

// The store exists before any other slot runs, so store_of never finds ids_mrukeys unset after
// construction; the d_mruservice object gives it the s_id, s_classname, s_menuitemname,
// s_menuitemkey, s_menuitemmhelp and n_identity columns the slots name.
static void constructor(Script& s) {
  Value store = s.create("n_ds");
  s.set("ids_mrukeys", store);
  s.set(store, "dataobject", String("d_mruservice"));
}

static void destructor(Script& s) {
  Value store = store_of(s);
  if (is_valid(store)) s.destroy(store);
  // The registration records end with the service, unless someone else holds one.
  int64_t upper = registered_count(s);
  for (int64_t i = 1; i <= upper; ++i) {
    Value element = registered(s, i);
    if (is_valid(element) && element.object()->holders <= 2) s.destroy(element);
  }
}

// These slots only forward to the bodies in mru_storage.cpp and mru_menu.cpp.
static void qel_open(Script& s) { qel::preference::qel_open(s); }
static void qel_encode(Script& s) { qel::preference::qel_encode(s); }
static void qel_decode(Script& s) { qel::preference::qel_decode(s); }
static void qel_close(Script& s) { qel::preference::qel_close(s); }
static void of_addmenubarline(Script& s) { qel::preference::of_addmenubarline(s); }

static void of_setdelimiter(Script& s) {
  // An empty delimiter is refused because qel_encode joins the stored keyword texts with it and
  // the decode and load paths split them on it.
  if (null_or_empty(s.arg(1))) return s.answer(Integer(-1));
  s.set("is_delimiter", s.arg(1));
  s.answer(Integer(1));
}

static void of_setuseregistry(Script& s) {
  if (s.arg(1).is_null()) return s.answer(Integer(-1));
  s.set("ib_useregistry", s.arg(1));
  s.answer(Integer(1));
}

static void of_writekeys(Script& s) { qel::preference::of_writekeys(s); }
static void of_readkeys(Script& s) { qel::preference::of_readkeys(s); }

// Setting the INI file switches storage away from the registry, and of_setuserkey does the
// reverse, so whichever of the two ran last decides where of_writekeys and of_readkeys go.
static void of_setuserinifile(Script& s) {
  if (s.arg(1).is_null()) return s.answer(Integer(-1));
  s.set("is_userinifile", s.arg(1));
  s.set("ib_useregistry", Boolean(false));
  s.answer(Integer(1));
}

static void of_getuserinifile(Script& s) { s.answer(s.var("is_userinifile")); }

static void of_setuserkey(Script& s) {
  if (s.arg(1).is_null()) return s.answer(Integer(-1));
  s.set("is_userkey", s.arg(1));
  s.set("ib_useregistry", Boolean(true));
  s.answer(Integer(1));
}

static void of_getuserkey(Script& s) { s.answer(s.var("is_userkey")); }

// The answer is the store's filter result; callers treat anything but 1 as a refusal and put every
// row back in view with show_all.
static void of_filter(Script& s) {
  if (s.arg(1).is_null()) return s.answer(Integer(-1));
  Value store = store_of(s);
  s.call(store, "setfilter", s.arg(1));
  s.answer(s.call(store, "filter"));
}

// This removes the rows of every id at once; the registrations in inv_register are left as they
// are.
static void of_reset_all(Script& s) { s.answer(s.call(store_of(s), "reset")); }

static void of_reset_id(Script& s) {
  if (null_or_empty(s.arg(1))) return s.answer(Integer(-1));
  Value store = store_of(s);
  // The id is normalised the way of_additem stores it, so "Docs " removes the rows kept under
  // "docs".
  Value ls_expression = String(equals_text("s_id", normalised_id(s.arg(1).str())));
  int64_t removed = 0;
  // The rows before a removed one did not match, so each search goes on from
  // where the last one ended.
  int64_t row = 0;
  auto next = [&] {
    // The end bound is recomputed on every search because each deleterow shrinks the store; with
    // five rows and a match at row 2 deleted, the next search runs from row 2 to 5 over the four
    // rows left.
    Value ll_end = Long(wrap32(number(s.call(store, "rowcount")) + 1));
    return number(s.call(store, "find", ls_expression, Long(wrap32(row)), ll_end));
  };
  for (row = next(); row >= 1; row = next()) {
    s.call(store, "deleterow", Long(wrap32(row)));
    ++removed;
  }
  // The count is narrowed by wrap16 because the slot answers an integer.
  s.answer(Integer(wrap16(removed)));
}

// The answer is the slot index from 1 up, 0 when no slot holds the id and -1 for a null or empty
// argument; slots whose element is not valid are skipped.
static void of_getregistered(Script& s) {
  if (null_or_empty(s.arg(1))) return s.answer(Integer(-1));
  std::string id = normalised_id(s.arg(1).str());
  int64_t upper = registered_count(s);
  for (int64_t i = 1; i <= upper; ++i) {
    Value element = registered(s, i);
    if (!is_valid(element)) continue;
    Value is_id = s.get(element, "is_id");
    if (!is_id.is_null() && is_id.str() == id) return s.answer(Integer(wrap16(i)));
  }
  s.answer(Integer(0));
}

static void of_isregistered(Script& s) {
  if (null_or_empty(s.arg(1))) return s.answer(Boolean(false));
  Value index = s.call(s.this_ref(), "of_getregistered", s.arg(1));
  // A null answer from of_getregistered counts as not registered.
  s.answer(Boolean(!index.is_null() && index.to_int64() >= 1));
}

static void of_load(Script& s) { qel::preference::of_load(s); }
static void of_save(Script& s) { qel::preference::of_save(s); }
static void of_write(Script& s) { qel::preference::of_write(s); }

static void of_sort(Script& s) {
  if (s.arg(1).is_null()) return s.answer(Integer(-1));
  Value store = store_of(s);
  s.call(store, "setsort", s.arg(1));
  s.answer(s.call(store, "sort"));
}

static void of_additem(Script& s) {
  const Value& anv_mruattrib = s.arg(1);
  if (!s.require_valid(anv_mruattrib)) return;
  Value classname = s.get(anv_mruattrib, "is_classname");
  Value name = s.get(anv_mruattrib, "is_menuitemname");
  Value key = s.get(anv_mruattrib, "is_menuitemkey");
  Value mhelp = s.get(anv_mruattrib, "is_menuitemmhelp");
  Value id = s.get(anv_mruattrib, "is_id");
  if (classname.is_null() || name.is_null() || key.is_null() || mhelp.is_null() || id.is_null())
    return s.answer(Integer(-1));
  // The item is kept under its normalised id, as every other operation looks
  // for it; an id of blanks alone is no id.
  std::string ls_id = normalised_id(id.str());
  if (classname.str().empty() || name.str().empty() || ls_id.empty()) return s.answer(Integer(-1));

  Value store = store_of(s);
  int64_t row = 0;
  // Each row with the same menu item name is checked, and one whose id, class and key also match
  // is reused, so adding an item already listed moves it to the top instead of adding a second
  // row.
  for (int64_t candidate = number(find_name(s, std::string(name.str()), 0)); candidate >= 1;) {
    auto same = [&](const char* column, std::string_view wanted) {
      Value v = item_of(s, store, candidate, column);
      return !v.is_null() && v.str() == wanted;
    };
    if (same("s_id", ls_id) && same("s_classname", classname.str()) && same("s_menuitemkey", key.str())) {
      row = candidate;
      break;
    }
    // Searching on past the last row could find nothing, so the walk stops there.
    if (candidate >= number(s.call(store, "rowcount"))) break;
    candidate = number(find_name(s, std::string(name.str()), candidate + 1));
  }
  if (row < 1) {
    // A new item goes in before the first row; a failed insert answers -1 and leaves the counter
    // untouched.
    row = number(s.call(store, "insertrow", Long(1)));
    if (row < 1) return s.answer(Integer(-1));
  }
  // Each add takes the next counter value, so this row gets the highest n_identity and sorts
  // first; rows with identities 3, 2 and 1, after the last is added again, become 4, 3 and 2.
  int32_t counter = wrap32(number(s.var("ii_currentmrucount")) + 1);
  s.set("ii_currentmrucount", Long(counter));
  Value ll_row = Long(wrap32(row));
  put(s, store, ll_row, "s_id", String(ls_id));
  put(s, store, ll_row, "s_classname", classname);
  put(s, store, ll_row, "s_menuitemname", name);
  put(s, store, ll_row, "s_menuitemkey", key);
  put(s, store, ll_row, "s_menuitemmhelp", mhelp);
  put(s, store, ll_row, "n_identity", Long(counter));
  // Row 1 is kept the most recent item; of_getitem, of_write and of_restore rely on that order.
  // Rows past an id's item count stay in the store; only of_write and of_restore stop at the
  // count.
  s.call(s.this_ref(), "of_sort", String(kRecency));
  s.answer(Integer(1));
}

static void of_setitemcount(Script& s) {
  // The count must be at least 1; it becomes the default for of_register without a count and the
  // fallback the load path uses.
  if (s.arg(1).is_null() || s.arg(1).to_int64() < 1) return s.answer(Integer(-1));
  s.set("ii_mruitemcount", s.arg(1));
  s.answer(Integer(1));
}

// The answer is 0 when the id is already registered with this same count, 1 when its count changed
// or a slot was filled or added, and -1 for a bad argument.
static void of_register_count(Script& s) {
  const Value& ai_itemcount = s.arg(2);
  if (null_or_empty(s.arg(1)) || ai_itemcount.is_null() || ai_itemcount.to_int64() < 1)
    return s.answer(Integer(-1));
  // An id of blanks alone would take the place of a free slot.
  Value ls_id = String(normalised_id(s.arg(1).str()));
  if (ls_id.str().empty()) return s.answer(Integer(-1));
  int64_t index = number(s.call(s.this_ref(), "of_getregistered", ls_id));
  if (index >= 1) {
    Value element = registered(s, index);
    Value count = s.get(element, "ii_itemcount");
    if (!count.is_null() && count.to_int64() == ai_itemcount.to_int64()) return s.answer(Integer(0));
    s.set(element, "is_id", ls_id);
    s.set(element, "ii_itemcount", ai_itemcount);
    return s.answer(Integer(1));
  }
  // The first free slot, or a new one past the end.
  int64_t upper = registered_count(s);
  // Slots that of_unregister emptied hold an empty is_id and are filled before the array grows.
  for (int64_t i = 1; i <= upper; ++i) {
    Value element = registered(s, i);
    if (!is_valid(element)) continue;
    Value is_id = s.get(element, "is_id");
    if (!is_id.is_null() && is_id.str().empty()) {
      s.set(element, "is_id", ls_id);
      s.set(element, "ii_itemcount", ai_itemcount);
      return s.answer(Integer(1));
    }
  }
  // The element holds a record of its own for as long as the service lives.
  Value record = s.create("n_cst_mruattrib");
  s.set(record, "is_id", ls_id);
  s.set(record, "ii_itemcount", ai_itemcount);
  // Storing at upper + 1 grows the array by one element.
  s.store_element(s.var("inv_register"), upper + 1, std::move(record));
  s.answer(Integer(1));
}

static void of_register_id(Script& s) {
  // The count is copied at registration, so a later of_setitemcount does not change ids already
  // registered.
  s.answer(s.call(s.this_ref(), "of_register", s.arg(1), s.var("ii_mruitemcount")));
}

static void of_read(Script& s) { qel::preference::of_read(s); }
static void of_restore(Script& s) { qel::preference::of_restore(s); }

static void of_getitem(Script& s) {
  const Value& al_row = s.arg(1);
  // The row counts in the store's current view, so under of_restore's id filter rows 1 to n are
  // that id's items, most recent first.
  if (al_row.is_null() || al_row.to_int64() < 1) return s.answer(Integer(-1));
  Value store = store_of(s);
  // A row past the last is no item: -1 rather than the store's failure.
  if (al_row.to_int64() > number(s.call(store, "rowcount"))) return s.answer(Integer(-1));
  Value record = s.arg(2);
  if (!s.require_valid(record)) return;
  const struct {
    const char* column;
    const char* field;
  } kFields[] = {{"s_id", "is_id"},
                 {"s_classname", "is_classname"},
                 {"s_menuitemname", "is_menuitemname"},
                 {"s_menuitemkey", "is_menuitemkey"},
                 {"s_menuitemmhelp", "is_menuitemmhelp"}};
  // Only the five text columns are copied; n_identity stays in the store and the record's
  // ii_itemcount is not touched.
  for (const auto& f : kFields) s.set(record, f.field, item_of(s, store, al_row.to_int64(), f.column));
  s.answer(Integer(1));
}

static void of_finditem(Script& s) {
  const Value& as_menuitemtext = s.arg(1);
  const Value& al_start = s.arg(2);
  if (null_or_empty(as_menuitemtext) || al_start.is_null() || al_start.to_int64() < 0)
    return s.answer(Long(-1));
  // The menu text is the number prefix, two blanks and the name: the prefix
  // goes. A text without two blanks in a row leaves no name.
  std::string_view text = as_menuitemtext.str();
  // For example "&2  notes.txt" gives the name "notes.txt".
  size_t blanks = text.find("  ");
  std::string_view name = blanks == std::string_view::npos ? std::string_view() : text.substr(blanks + 2);
  Value store = store_of(s);
  Value rows = s.call(store, "rowcount");
  // The search runs from al_start to the current last row, and the store's find answer is passed
  // through unchanged.
  s.answer(s.call(store, "find", String(equals_text("s_menuitemname", name)), al_start, rows));
}

static void of_updatevisuals(Script& s) { qel::preference::of_updatevisuals(s); }

// The second argument is not read; the slot is blanked rather than removed, so the indexes of
// other ids stay the same and of_register can reuse it.
static void of_unregister(Script& s) {
  if (null_or_empty(s.arg(1))) return s.answer(Integer(-1));
  Value ls_id = String(normalised_id(s.arg(1).str()));
  int64_t index = number(s.call(s.this_ref(), "of_getregistered", ls_id));
  if (index < 1) return s.answer(Integer(-1));
  Value element = registered(s, index);
  s.set(element, "is_id", String(""));
  s.set(element, "ii_itemcount", Integer(0));
  // The one-string of_reset removes every row stored under the id.
  s.call(s.this_ref(), "of_reset", ls_id);
  s.answer(Integer(1));
}
