// The data-store cache: data stores that several parts of an application
// share, each registered under an id (lower case, without surrounding spaces),
// defined by a Rowframe object or an SQL statement and filled by one of seven
// methods. The cache owns the data stores and hands out its own objects, never
// copies; every reference to one is invalid once its entry is unregistered or
// the cache is destroyed. Slots are reused and never removed, so every list the
// cache hands back is in slot order.
//
// A refresh that copies or imports rows loads them into a scratch store first
// and moves them into the entry's store only when the load succeeded: a failed
// refresh leaves every screen that shares the store with the rows it had.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "qel/frame/module_class.h"

// Declares the script-facing class. The eleven-argument of_register holds all validation; every
// shorter of_register form fills a Registration and calls it by slot number.
QEL_CLASS(
    qel_n_cst_rfcache, 71, "n_base", ancestor_form, explicitly_created,
    QEL_VARIABLES("public constant string retrieve = \"retrieve\"",
                  "public constant string dataobjectdata = \"dataobjectdata\"",
                  "public constant string quillobject = \"quillobject\"",
                  "public constant string rowframecontrol = \"rowframecontrol\"",
                  "public constant string datastorecontrol = \"datastorecontrol\"",
                  "public constant string importfile = \"importfile\"",
                  "public constant string sql = \"sql\"", "protected constant string empty = \"\"",
                  "protected constant string ics_retrieve = \"retrieve\"",
                  "protected constant string ics_dataobjectdata = \"dataobjectdata\"",
                  "protected constant string ics_quillobject = \"quillobject\"",
                  "protected n_cst_rfcacheattrib inv_cachelist[]"),
    QEL_EVENT(19, constructor, "event long constructor()"),
    QEL_EVENT(20, destructor, "event long destructor()"),
    QEL_FUNCTION(
        22, of_register,
        "public function integer of_register(string as_method, boolean ab_initialload, string as_id, "
        "string as_rfobjectname, n_tr atr_obj, any aa_args[20], quillobject apo_data[], rowframe "
        "arf_control, "
        "datastore ads_control, string as_importfile, string as_sql)"),
    QEL_FUNCTION(
        23, of_register_generic,
        "public function integer of_register(string as_method, string as_id, string as_rfobjectname, "
        "n_tr atr_obj, any aa_args[20], quillobject apo_data[])"),
    QEL_FUNCTION(
        24, of_register_data,
        "public function integer of_register(string as_id, string as_rfobjectname, quillobject apo_data[])"),
    QEL_FUNCTION(25, of_register_retrieve,
                 "public function integer of_register(string as_id, string as_rfobjectname, n_tr atr_obj)"),
    QEL_FUNCTION(26, of_register_dataobjectdata,
                 "public function integer of_register(string as_id, string as_rfobjectname)"),
    QEL_FUNCTION(27, of_register_sql,
                 "public function integer of_register(string as_id, n_tr atr_obj, string as_sql)"),
    QEL_FUNCTION(28, of_register_sql_load,
                 "public function integer of_register(string as_id, n_tr atr_obj, string as_sql, boolean "
                 "ab_initialload)"),
    QEL_FUNCTION(29, of_register_retrieve_load,
                 "public function integer of_register(string as_id, string as_rfobjectname, n_tr atr_obj, "
                 "boolean ab_initialload)"),
    QEL_FUNCTION(30, of_register_retrieve_args,
                 "public function integer of_register(string as_id, string as_rfobjectname, n_tr atr_obj, "
                 "any aa_args[20])"),
    QEL_FUNCTION(31, of_register_retrieve_args_load,
                 "public function integer of_register(string as_id, string as_rfobjectname, n_tr atr_obj, "
                 "any aa_args[20], boolean ab_initialload)"),
    QEL_FUNCTION(
        32, of_register_importfile,
        "public function integer of_register(string as_id, string as_rfobjectname, string as_importfile)"),
    QEL_FUNCTION(
        33, of_register_importfile_load,
        "public function integer of_register(string as_id, string as_rfobjectname, string as_importfile, "
        "boolean ab_initialload)"),
    QEL_FUNCTION(34, of_register_datastore,
                 "public function integer of_register(string as_id, datastore ads_control)"),
    QEL_FUNCTION(
        35, of_register_rowframe_load,
        "public function integer of_register(string as_id, rowframe arf_control, boolean ab_initialload)"),
    QEL_FUNCTION(36, of_register_rowframe,
                 "public function integer of_register(string as_id, rowframe arf_control)"),
    QEL_FUNCTION(
        37, of_register_datastore_load,
        "public function integer of_register(string as_id, datastore ads_control, boolean ab_initialload)"),
    QEL_FUNCTION(38, of_registerargs,
                 "public function integer of_registerargs(string as_id, any aa_args[20])"),
    QEL_FUNCTION(39, of_unregister, "public function integer of_unregister(string as_id)"),
    QEL_FUNCTION(40, of_refresh, "public function long of_refresh(string as_id)"),
    QEL_FUNCTION(41, of_getcount, "public function integer of_getcount()"),
    QEL_FUNCTION(42, of_getregistered_ids,
                 "public function integer of_getregistered(ref string as_idlist[])"),
    QEL_FUNCTION(43, of_getregistered,
                 "public function integer of_getregistered(string as_id, ref n_ds ads_cache)"),
    QEL_FUNCTION(44, of_isregistered, "public function integer of_isregistered(string as_id)"),
    QEL_FUNCTION(45, of_getregistered_stores,
                 "public function integer of_getregistered(ref n_ds ads_list[])"),
    QEL_FUNCTION(46, of_unregister_all, "public function integer of_unregister()"),
    QEL_FUNCTION(47, of_refresh_all, "public function long of_refresh()"))

namespace {

using namespace qel::script;  // NOLINT

namespace slots = qel::slot::qel_n_cst_rfcache;
// Retrieve arguments are always twenty: the declared aa_args[20], the stored copy and the
// expansion into one retrieve call all use this count.
constexpr int kArgumentCount = 20;

constexpr std::string_view kRetrieve = "retrieve", kSql = "sql", kDataObjectData = "dataobjectdata",
                           kQuillObject = "quillobject", kRowframeControl = "rowframecontrol",
                           kDataStoreControl = "datastorecontrol", kImportFile = "importfile";

// The comparison is case-sensitive, so "Retrieve" is not a method, and of_register answers -1 for
// it.
bool is_method(std::string_view m) {
  for (std::string_view k :
       {kRetrieve, kDataObjectData, kQuillObject, kRowframeControl, kDataStoreControl, kImportFile, kSql})
    if (m == k) return true;
  return false;
}

// Ids are compared lower-cased and without surrounding spaces (tabs stay).
std::string normalized(std::string_view id) { return std::string(text::trim(text::lower(id))); }
// A null id, or one that trims to nothing, is blank.
bool blank_id(const Value& id) { return id.is_null() || text::trim(id.str()).empty(); }

Value integer(int16_t v) { return Integer(v); }

// --- the entry list ------------------------------------------------------------

int64_t slot_count(Script& s) {
  const Value& list = s.var("inv_cachelist");
  // Anything but an array counts as no slots.
  return list.is_array() ? list.array()->upper_bound() : 0;
}

Value slot(Script& s, int64_t i) { return s.element(s.var("inv_cachelist"), i); }

// The id a slot bears; null when its id is null.
Value slot_id(Script& s, const Value& entry) { return s.get(entry, "s_id"); }
// A slot with an empty id is free. A slot with a null id is neither free nor registered, and only
// a non-empty id counts as registered.
bool registered(const Value& id) { return !id.is_null() && !id.str().empty(); }

// The first slot bearing the (normalized) id; 0 when none does.
int64_t find_slot(Script& s, std::string_view id) {
  int64_t n = slot_count(s);
  for (int64_t i = 1; i <= n; ++i) {
    Value sid = slot_id(s, slot(s, i));
    // Ids are stored already normalized, so a plain comparison is enough. of_register answers 0 on
    // a repeated id, which keeps ids unique.
    if (!sid.is_null() && sid.str() == id) return i;
  }
  return 0;
}

// A bounded any array of twenty elements, each left unassigned.
Value unassigned_arguments() { return ArrayValue(Array::bounded(kTypeAny, kArgumentCount, Value())); }

// The twenty values of an argument array, held as an array without bound.
Value copy_of_arguments(const Value& aa_args) {
  Array a(kTypeAny);
  for (int i = 1; i <= kArgumentCount; ++i) {
    // A missing element or a non-array source gives an unassigned value, so the copy always has
    // twenty elements; elements past twenty are dropped.
    const Value* v = aa_args.is_array() ? aa_args.array()->get(i) : nullptr;
    a.push_back(v ? *v : Value());
  }
  return ArrayValue(std::move(a));
}

// Turns a script enumerated name such as "primary!" into the type and code pair that a call
// expects.
Value buffer(std::string_view name) {
  uint16_t type = 0;
  int16_t code = 0;
  find_enum_value(name, type, code);
  return EnumValue(type, code);
}

Value unregister(Script& s, const std::string& id) {
  // Undoes a half-made registration through the object's own of_unregister, which destroys the new
  // data store and frees the slot.
  return s.call(s.this_ref(), "of_unregister", String(id));
}

// --- refreshing -----------------------------------------------------------------

template <size_t... I>
Value retrieve_with(Script& s, const Value& ds, const std::array<Value, kArgumentCount>& args,
                    std::index_sequence<I...>) {
  // Expands the twenty stored arguments into one retrieve call, unassigned ones included, so each
  // argument keeps its position.
  return s.call(ds, "retrieve", args[I]...);
}

// A store of the entry's definition without rows, destroyed with this object
// on every path.
class ScratchStore {
 public:
  // Takes the entry store's dataobject, then reset clears any rows, so whatever is loaded here is
  // exactly what gets moved.
  ScratchStore(Script& s, const Value& like) : s_(s), store_(s.create("n_ds")) {
    s.set(store_, "dataobject", s.get(like, "dataobject"));
    s.call(store_, "reset");
  }
  ~ScratchStore() {
    // Runs on success, on failure and on every early return of the refresh that owns it.
    if (Object* o = store_.object(); is_valid(o)) s_.runtime().destroy_object(o);
  }
  ScratchStore(const ScratchStore&) = delete;
  ScratchStore& operator=(const ScratchStore&) = delete;
  const Value& store() const { return store_; }

  // The loaded rows replace the target's: the target is the same object, so
  // whoever holds it sees the new rows.
  void move_into(const Value& target) {
    // The target's rows are dropped before the move, so the result holds only the loaded rows and
    // never a merge.
    s_.call(target, "reset");
    int32_t rows = s_.call(store_, "rowcount").as_int32();
    // When nothing was loaded, the target simply stays empty after reset.
    if (rows > 0)
      s_.call(store_, "rowsmove", Long(1), Long(rows), buffer("primary!"), target, Long(1),
              buffer("primary!"));
  }

 private:
  Script& s_;
  Value store_;
};

// A null answer or any answer below 1 counts as failure: 1 passes, while 0 and -1 fail.
bool failed(const Value& rc) { return rc.is_null() || rc.to_int64() < 1; }

int32_t refresh_retrieve(Script& s, const Value& entry, const Value& ds) {
  Value tr = s.get(entry, "tr_obj");
  // A missing transaction and one that reports itself not connected both answer -1. A null
  // connection answer is let through.
  if (!is_valid(tr)) return -1;
  Value connected = s.call(tr, "of_isconnected");
  if (!connected.is_null() && !connected.as_bool()) return -1;
  Value a_args = s.get(entry, "a_args");
  std::array<Value, kArgumentCount> la_args;
  for (int i = 1; i <= kArgumentCount; ++i)
    if (const Value* v = a_args.is_array() ? a_args.array()->get(i) : nullptr) la_args[i - 1] = *v;
  // sql entries come here too and are retrieved with their stored arguments. retrieve's answer is
  // returned unchanged.
  return retrieve_with(s, ds, la_args, std::make_index_sequence<kArgumentCount>()).as_int32();
}

int32_t refresh_copy(Script& s, const Value& ds, const Value& source) {
  if (!is_valid(source)) return -1;
  Value theirs = s.get(source, "dataobject");
  Value ours = s.get(ds, "dataobject");
  // Only a known mismatch of dataobjects refuses the copy; when either side is null, the copy is
  // attempted.
  if (!theirs.is_null() && !ours.is_null() && theirs.str() != ours.str()) return -1;
  ScratchStore scratch(s, ds);
  Value rows = s.call(source, "rowcount");
  // Rows are copied into the scratch store, not into ds, so a failed copy leaves ds with the rows
  // it had.
  Value rc = s.call(source, "rowscopy", Long(1), rows, buffer("primary!"), scratch.store(), Long(1),
                    buffer("primary!"));
  if (failed(rc)) return -1;
  scratch.move_into(ds);
  // Answers the entry store's row count after the move: a 12-row source leaves 12 rows and answers
  // 12.
  return s.call(ds, "rowcount").as_int32();
}

int32_t refresh_import(Script& s, const Value& entry, const Value& ds) {
  Value file = s.get(entry, "s_filename");
  // A missing file answers -1 before any scratch store is created.
  if (file.is_null() || !s.sys("fileexists", file).as_bool()) return -1;
  ScratchStore scratch(s, ds);
  Value rc = s.call(scratch.store(), "importfile", file);
  if (failed(rc)) return -1;
  scratch.move_into(ds);
  // Answers importfile's own result rather than the row count of ds after the move.
  return rc.as_int32();
}

int32_t refresh_data(Script& s, const Value& entry, const Value& ds) {
  Value data = s.get(entry, "po_originaldata");
  // An absent or empty data array answers -1 and leaves the store as it was.
  if (data.is_null() || !data.is_array() || data.array()->upper_bound() == 0) return -1;
  Value store = ds;
  s.set(store, "data", data);  // the data store's Object.Data; not reset first
  // The answer is 1 however many rows the data holds.
  return 1;
}

}  // namespace

// --- lifecycle ----------------------------------------------------------------------

static void constructor(Script&) {}

// Free slots still hold records, so each record is destroyed here along with any data store it
// still has.
static void destructor(Script& s) {
  int64_t n = slot_count(s);
  for (int64_t i = 1; i <= n; ++i) {
    Value entry = slot(s, i);
    if (!is_valid(entry)) continue;
    Value ds = s.get(entry, "ds_obj");
    if (is_valid(ds)) s.destroy(ds);
    // The records are the list's alone; they end with it.
    s.destroy(entry);
  }
}

// --- registration ---------------------------------------------------------------------

static void of_register(Script& s) {
  // Arguments by position: 1 method, 2 initial load, 3 id, 4 object name, 5 transaction, 6
  // retrieve arguments, 7 data, 8 rowframe, 9 datastore, 10 import file, 11 SQL. Answers: 1
  // registered, 0 id already registered, -1 bad arguments, -2 transaction trouble, -3 first load
  // failed.
  const Value& as_method = s.arg(1);
  // A null or unknown method answers -1 before anything else is checked.
  if (as_method.is_null() || !is_method(as_method.str())) return s.answer(integer(-1));
  const std::string method(as_method.str());
  if (blank_id(s.arg(3))) return s.answer(integer(-1));
  const std::string id = normalized(s.arg(3).str());
  // A null name stays null. Otherwise surrounding spaces are trimmed, so "  x " becomes "x".
  Value name = s.arg(4).is_null() ? s.arg(4) : String(text::trim(s.arg(4).str()));

  // These four methods need an object name. sql builds its own definition, and the two control
  // methods take the name from the control below.
  if ((method == kRetrieve || method == kDataObjectData || method == kQuillObject || method == kImportFile) &&
      (name.is_null() || name.str().empty()))
    return s.answer(integer(-1));

  const Value& atr_obj = s.arg(5);
  Value syntax;
  if (method == kRetrieve || method == kSql) {
    // retrieve and sql both need a valid transaction, and a known false from of_isconnected also
    // answers -2.
    if (!is_valid(atr_obj)) return s.answer(integer(-2));
    Value connected = s.call(atr_obj, "of_isconnected");
    if (!connected.is_null() && !connected.as_bool()) return s.answer(integer(-2));
    if (method == kSql) {
      if (s.arg(11).is_null()) return s.answer(integer(-1));
      Value ls_error = String("");
      // The SQL is turned into syntax before any slot is touched, so an error from syntaxfromsql
      // answers -1 with the list unchanged. The syntax is used by create further down.
      syntax = s.call(atr_obj, "syntaxfromsql", s.arg(11), String(""), ref(ls_error));
      if (!ls_error.is_null() && !ls_error.str().empty()) return s.answer(integer(-1));
    }
  } else if (method == kQuillObject) {
    const Value& apo_data = s.arg(7);
    // An absent, non-array or empty data array answers -1.
    if (apo_data.is_null() || !apo_data.is_array() || apo_data.array()->upper_bound() == 0)
      return s.answer(integer(-1));
  } else if (method == kRowframeControl || method == kDataStoreControl) {
    // The control comes from argument 8 for a rowframe and from argument 9 for a datastore. Its
    // dataobject replaces whatever name argument 4 gave.
    const Value& control = s.arg(method == kRowframeControl ? 8 : 9);
    if (!is_valid(control)) return s.answer(integer(-1));
    name = s.get(control, "dataobject");
    if (name.is_null() || name.str().empty()) return s.answer(integer(-1));
  } else if (method == kImportFile) {
    const Value& as_importfile = s.arg(10);
    // The file must exist at registration, and refresh_import checks it again on every refresh.
    if (as_importfile.is_null() || !s.sys("fileexists", as_importfile).as_bool())
      return s.answer(integer(-1));
  }

  // Validation comes before the duplicate check, so a repeated id with bad arguments answers -1,
  // not 0. With good arguments, the existing entry is kept unchanged.
  if (find_slot(s, id) > 0) return s.answer(integer(0));

  // The first free slot (an id of exactly ""), else a new one at the end.
  int64_t n = slot_count(s);
  Value entry;
  // The loop ends as soon as entry holds a valid record.
  for (int64_t i = 1; i <= n && !is_valid(entry); ++i) {
    Value candidate = slot(s, i);
    Value sid = slot_id(s, candidate);
    if (!sid.is_null() && sid.str().empty()) entry = candidate;
  }
  if (!is_valid(entry)) {
    entry = s.create("n_cst_rfcacheattrib");
    // A new record goes at n + 1, one past the current upper bound, which grows the list by
    // exactly one.
    s.store_element(s.var("inv_cachelist"), n + 1, entry);
  }

  s.set(entry, "s_id", String(id));
  // Every registration gets a fresh data store, a reused slot included, since of_unregister
  // destroyed that slot's old store.
  Value ds = s.create("n_ds");
  s.set(entry, "ds_obj", ds);
  // For sql this is argument 4 as given; create below then defines the store from the SQL syntax.
  s.set(ds, "dataobject", name);
  s.set(entry, "s_method", as_method);

  // A null initial-load flag counts as false.
  bool load = !s.arg(2).is_null() && s.arg(2).as_bool();
  if (method == kRetrieve || method == kSql) {
    if (method == kSql) {
      Value ls_error = String("");
      // create can still fail after syntaxfromsql succeeded. The half-made entry is then
      // unregistered, so the id can be registered again.
      s.call(ds, "create", syntax, ref(ls_error));
      if (!ls_error.is_null() && !ls_error.str().empty()) {
        unregister(s, id);
        return s.answer(integer(-1));
      }
    }
    Value taken = s.call(ds, "of_settransobject", atr_obj);
    // A null answer from of_settransobject is accepted. Any known answer other than 1 undoes the
    // entry and answers -2.
    if (!taken.is_null() && taken.as_int16() != 1) {
      unregister(s, id);
      return s.answer(integer(-2));
    }
    s.set(entry, "tr_obj", atr_obj);
    // The entry keeps its own twenty-value copy; only of_registerargs replaces it later.
    s.set(entry, "a_args", copy_of_arguments(s.arg(6)));
  } else if (method == kQuillObject) {
    s.set(entry, "po_originaldata", s.arg(7));
    // Data entries always load at once, whatever argument 2 says.
    load = true;
  } else if (method == kDataObjectData) {
    s.set(entry, "s_originaldataobject", name);
    // No load is run at registration, because assigning the dataobject above is all that this
    // method's refresh does too.
    load = false;
  } else if (method == kRowframeControl) {
    s.set(entry, "rf_originalcontrol", s.arg(8));
  } else if (method == kDataStoreControl) {
    s.set(entry, "ds_originalcontrol", s.arg(9));
  } else {
    // Only importfile gets this far, since the method was checked against the known names on
    // entry.
    s.set(entry, "s_filename", s.arg(10));
  }

  if (load) {
    // Loads through of_refresh by id, the same path any later refresh takes.
    Value loaded = s.call(s.this_ref(), "of_refresh", String(id));
    // Only a known negative answer fails. A retrieve of 0 rows answers 0, which keeps the entry
    // and answers 1.
    if (!loaded.is_null() && loaded.to_int64() < 0) {
      unregister(s, id);
      return s.answer(integer(-3));
    }
  }
  s.answer(integer(1));
}

namespace {

// A registration form: the main form with the form's own values and the fixed
// defaults for the rest.
struct Registration {
  // The fields follow of_register's eleven arguments in order.
  Value method, initialload, id, rfobjectname, tr, args, data, rowframe, datastore, importfile, sql;

  // The defaults are: load on; empty name, import file and SQL; no transaction or controls; twenty
  // unassigned arguments; and an empty data array. Each form overwrites only its own fields.
  explicit Registration(Script& s)
      : initialload(Boolean(true)),
        rfobjectname(String("")),
        tr(s.no_object("n_tr")),
        args(unassigned_arguments()),
        data(s.new_array("quillobject")),
        rowframe(s.no_object("rowframe")),
        datastore(s.no_object("datastore")),
        importfile(String("")),
        sql(String("")) {}

  void run(Script& s) {
    // Calls the eleven-argument of_register by slot number, so no overload is chosen by name. Its
    // answer becomes this form's answer.
    s.answer(s.call_slot(s.this_ref(), slots::of_register, method, initialload, id, rfobjectname, tr, args,
                         data, rowframe, datastore, importfile, sql));
  }
};

// Fixes the method and takes the id from argument 1, the position every short form shares.
Registration form(Script& s, std::string_view method) {
  Registration r(s);
  r.method = String(method);
  r.id = s.arg(1);
  return r;
}

}  // namespace

// The only form that takes the method as an argument. Its controls stay unset, so the two control
// methods answer -1 through it.
static void of_register_generic(Script& s) {
  Registration r(s);
  r.method = s.arg(1);
  r.id = s.arg(2);
  r.rfobjectname = s.arg(3);
  r.tr = s.arg(4);
  r.args = s.arg(5);
  r.data = s.arg(6);
  r.run(s);
}

static void of_register_data(Script& s) {
  Registration r = form(s, kQuillObject);
  r.rfobjectname = s.arg(2);
  r.data = s.arg(3);
  r.run(s);
}

static void of_register_retrieve(Script& s) {
  Registration r = form(s, kRetrieve);
  r.rfobjectname = s.arg(2);
  r.tr = s.arg(3);
  r.run(s);
}

// The load flag stays true, but of_register turns it off for dataobjectdata.
static void of_register_dataobjectdata(Script& s) {
  Registration r = form(s, kDataObjectData);
  r.rfobjectname = s.arg(2);
  r.run(s);
}

static void of_register_sql(Script& s) {
  Registration r = form(s, kSql);
  r.tr = s.arg(2);
  r.sql = s.arg(3);
  r.run(s);
}

// Same as the plain sql form, except the load flag comes from argument 4.
static void of_register_sql_load(Script& s) {
  Registration r = form(s, kSql);
  r.tr = s.arg(2);
  r.sql = s.arg(3);
  r.initialload = s.arg(4);
  r.run(s);
}

static void of_register_retrieve_load(Script& s) {
  Registration r = form(s, kRetrieve);
  r.rfobjectname = s.arg(2);
  r.tr = s.arg(3);
  r.initialload = s.arg(4);
  r.run(s);
}

static void of_register_retrieve_args(Script& s) {
  Registration r = form(s, kRetrieve);
  r.rfobjectname = s.arg(2);
  r.tr = s.arg(3);
  r.args = s.arg(4);
  r.run(s);
}

static void of_register_retrieve_args_load(Script& s) {
  Registration r = form(s, kRetrieve);
  r.rfobjectname = s.arg(2);
  r.tr = s.arg(3);
  r.args = s.arg(4);
  r.initialload = s.arg(5);
  r.run(s);
}

static void of_register_importfile(Script& s) {
  Registration r = form(s, kImportFile);
  r.rfobjectname = s.arg(2);
  r.importfile = s.arg(3);
  r.run(s);
}

static void of_register_importfile_load(Script& s) {
  Registration r = form(s, kImportFile);
  r.rfobjectname = s.arg(2);
  r.importfile = s.arg(3);
  r.initialload = s.arg(4);
  r.run(s);
}

// This form has no load flag, so the default of true copies the datastore's rows at registration.
static void of_register_datastore(Script& s) {
  Registration r = form(s, kDataStoreControl);
  r.datastore = s.arg(2);
  r.run(s);
}

static void of_register_rowframe_load(Script& s) {
  Registration r = form(s, kRowframeControl);
  r.rowframe = s.arg(2);
  r.initialload = s.arg(3);
  r.run(s);
}

// This form has no load flag, so the rowframe's rows are copied at registration.
static void of_register_rowframe(Script& s) {
  Registration r = form(s, kRowframeControl);
  r.rowframe = s.arg(2);
  r.run(s);
}

static void of_register_datastore_load(Script& s) {
  Registration r = form(s, kDataStoreControl);
  r.datastore = s.arg(2);
  r.initialload = s.arg(3);
  r.run(s);
}

// Replaces a "retrieve" entry's arguments for its next refresh. An entry
// registered with "sql" keeps the arguments it was registered with.
static void of_registerargs(Script& s) {
  if (s.arg(1).is_null()) return s.answer(integer(-1));
  std::string id = normalized(s.arg(1).str());
  // An id of only spaces normalizes to empty and answers -1.
  if (id.empty()) return s.answer(integer(-1));
  int64_t i = find_slot(s, id);
  if (i == 0) return s.answer(integer(-1));
  Value entry = slot(s, i);
  // Compares against the stored method, so sql entries and free slots answer -1 here.
  if (s.get(entry, "s_method").str() != kRetrieve) return s.answer(integer(-1));
  Value a_args = s.get(entry, "a_args");
  // Only an argument list of exactly twenty elements, as registration stores it, is replaced.
  if (!a_args.is_array() || a_args.array()->upper_bound() != kArgumentCount) return s.answer(integer(-1));
  s.set(entry, "a_args", copy_of_arguments(s.arg(2)));
  s.answer(integer(1));
}

static void of_unregister(Script& s) {
  if (blank_id(s.arg(1))) return s.answer(integer(-1));
  // The record stays in the list as a free slot and only its data store is destroyed, so the other
  // entries keep their positions.
  int64_t i = find_slot(s, normalized(s.arg(1).str()));
  if (i == 0) return s.answer(integer(-1));
  Value entry = slot(s, i);
  Value ds = s.get(entry, "ds_obj");
  if (is_valid(ds)) s.destroy(ds);
  // What a free slot holds; s_filename stays (an import sets it anew).
  s.set(entry, "tr_obj", s.no_object("n_tr"));
  // An id of exactly "" is what of_register's search takes as a free slot.
  s.set(entry, "s_id", String(""));
  s.set(entry, "a_args", copy_of_arguments(unassigned_arguments()));
  s.set(entry, "s_method", String(""));
  s.set(entry, "rf_originalcontrol", s.no_object("rowframe"));
  s.set(entry, "ds_originalcontrol", s.no_object("datastore"));
  s.set(entry, "po_originaldata", s.new_array("quillobject"));
  s.set(entry, "s_originaldataobject", String(""));
  s.answer(integer(1));
}

static void of_refresh(Script& s) {
  // Answers -1 for a blank or unknown id, or when the entry's store is gone. Otherwise the answer
  // is the method's own refresh result.
  if (blank_id(s.arg(1))) return s.answer(Long(-1));
  int64_t i = find_slot(s, normalized(s.arg(1).str()));
  if (i == 0) return s.answer(Long(-1));
  Value entry = slot(s, i);
  Value ds = s.get(entry, "ds_obj");
  if (!is_valid(ds)) return s.answer(Long(-1));
  Value method = s.get(entry, "s_method");
  // A null method is compared as a string equal to none of the method names, so it ends in the
  // answer 0.
  std::string_view m = method.is_null() ? std::string_view("\x01") : method.str();
  if (m == kRetrieve || m == kSql) return s.answer(Long(refresh_retrieve(s, entry, ds)));
  if (m == kDataObjectData) {
    // Assigning "" first makes the next assignment a change of dataobject even when the name is
    // the same, so the definition is applied afresh.
    s.set(ds, "dataobject", String(""));
    s.set(ds, "dataobject", s.get(entry, "s_originaldataobject"));
    return s.answer(Long(s.call(ds, "rowcount").as_int32()));
  }
  // Both control methods copy from the object kept at registration. If that object is no longer
  // valid, refresh_copy answers -1.
  if (m == kRowframeControl) return s.answer(Long(refresh_copy(s, ds, s.get(entry, "rf_originalcontrol"))));
  if (m == kDataStoreControl) return s.answer(Long(refresh_copy(s, ds, s.get(entry, "ds_originalcontrol"))));
  if (m == kQuillObject) return s.answer(Long(refresh_data(s, entry, ds)));
  if (m == kImportFile) return s.answer(Long(refresh_import(s, entry, ds)));
  // Any other method answers 0.
  s.answer(Long(0));
}

// --- queries, unregistering and refreshing every entry --------------------------------

static void of_getcount(Script& s) {
  // Only registered slots are counted, so three slots with one freed give 2.
  int64_t n = slot_count(s);
  int64_t count = 0;
  for (int64_t i = 1; i <= n; ++i)
    if (registered(slot_id(s, slot(s, i)))) ++count;
  s.answer(integer(wrap16(count)));
}

namespace {

// Writes each registered slot's id or data store into the caller's array from
// element 1 on; -1 at the first entry whose data store is gone.
void list_registered(Script& s, bool ids) {
  int64_t n = slot_count(s);
  int64_t written = 0;
  for (int64_t i = 1; i <= n; ++i) {
    Value entry = slot(s, i);
    Value sid = slot_id(s, entry);
    if (!registered(sid)) continue;
    Value ds = s.get(entry, "ds_obj");
    // An answer of -1 keeps the elements already written before it.
    if (!is_valid(ds)) return s.answer(integer(-1));
    // Only elements 1 through the count are written; elements past it keep whatever the caller's
    // array held.
    s.store_element(s.arg_storage(1), ++written, ids ? sid : ds);
  }
  s.answer(integer(wrap16(written)));
}

}  // namespace

static void of_getregistered_ids(Script& s) { list_registered(s, true); }

static void of_getregistered(Script& s) {
  if (s.arg(1).is_null()) return s.answer(integer(-1));
  int64_t i = find_slot(s, normalized(s.arg(1).str()));
  if (i == 0) return s.answer(integer(-1));
  Value ds = s.get(slot(s, i), "ds_obj");
  if (!is_valid(ds)) return s.answer(integer(-1));
  // Hands back the cache's own store through the reference argument, so the caller shares it with
  // every other holder.
  s.set_arg(2, ds);
  s.answer(integer(1));
}

static void of_isregistered(Script& s) {
  if (blank_id(s.arg(1))) return s.answer(integer(-1));
  int64_t i = find_slot(s, normalized(s.arg(1).str()));
  if (i == 0) return s.answer(integer(0));
  // 0 means an unknown id, 1 a registered entry with a live store, and -1 a blank id or a
  // registered entry whose store is gone.
  s.answer(integer(is_valid(s.get(slot(s, i), "ds_obj")) ? 1 : -1));
}

static void of_getregistered_stores(Script& s) { list_registered(s, false); }

static void of_unregister_all(Script& s) {
  int64_t n = slot_count(s);
  int64_t count = 0;
  for (int64_t i = 1; i <= n; ++i) {
    Value sid = slot_id(s, slot(s, i));
    if (!registered(sid)) continue;
    // Unregistering frees the slot in place, so n and the later indices stay valid while the loop
    // runs.
    Value rc = s.call(s.this_ref(), "of_unregister", sid);
    // Stops at the first failure, and the entries unregistered before it stay unregistered.
    if (rc.is_null() || rc.to_int64() <= 0) return s.answer(integer(-1));
    ++count;
  }
  s.answer(integer(wrap16(count)));
}

static void of_refresh_all(Script& s) {
  int64_t n = slot_count(s);
  int32_t count = 0;
  for (int64_t i = 1; i <= n; ++i) {
    Value sid = slot_id(s, slot(s, i));
    if (!registered(sid)) continue;
    // Every registered entry is refreshed even after one fails. Only answers above 0 are counted,
    // so an entry refreshed to 0 rows is not.
    Value rc = s.call(s.this_ref(), "of_refresh", sid);
    if (!rc.is_null() && rc.to_int64() > 0) ++count;
  }
  s.answer(Long(count));
}
