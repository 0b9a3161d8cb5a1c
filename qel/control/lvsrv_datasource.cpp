// The list-view data source: fills the list view it serves with one item per
// row of a source data store and keeps every item bound to its row by the row's
// row id, held as key text in the item's data. A source is registered in the
// service's own data-store cache under "qel listview" by one of seven fill
// methods; the source store `ids_source` has the same definition as the cache's
// store but no rows of its own until the list is filled. Items from rows and
// report columns are in lvsrv_datasource_items.cpp, editing, deleting,
// inserting and undo in lvsrv_datasource_edit.cpp.
//
// A registration checks everything it can (requestor, cache, method and its
// values, the definition and the label column) before it changes anything, and
// clears itself as of_unregister does when a later step fails, so the service is
// never left half registered.
#include <string>

#include "host/data/store/data_objects.h"
#include "qel/control/lvsrv_datasource.h"
#include "qel/frame/module_class.h"

// Prefix that every of_register signature shares. Each fill method's QEL_FUNCTION entry appends
// its own remaining parameters and the closing parenthesis by string-literal concatenation, so all
// eight registration forms begin with the label column.
#define QEL_REGISTER_HEAD "public function integer of_register(string as_labelcolumn"

// Declares the script class: its instance variables, events and functions, each bound to the
// static function of the same name below. Overloaded script names such as of_registerreportcolumn,
// of_getindex, of_deleteitem and of_canundo map to distinct C++ names, and call_slot reaches them
// through the slot namespace. Changing a signature string changes which arguments s.arg(n) sees in
// the matching function.
QEL_CLASS(
    qel_n_cst_lvsrv_datasource, 60, "n_cst_lvsrv", trigger_form, explicitly_created,
    QEL_VARIABLES("public constant string undo_edit = \"Edit\"", "public constant string undo_insert = \"Insert\"",
                  "public constant string undo_delete = \"Delete\"",
                  "public constant string cache_id = \"qel listview\"", "protected n_cst_lvsrvattrib inv_attrib",
                  "protected n_cst_columnattrib inv_colattrib[]", "protected n_cst_rfcache inv_cache",
                  "protected boolean ib_confirmondelete = false", "protected boolean ib_isrefreshing = false",
                  "protected boolean ib_isundoing = false",
                  "protected constant string is_qelkey = \"qel_lvi_key\"", "protected boolean ib_undo = false",
                  "protected long il_undodeletehandle[]", "protected long il_undoinserthandle = 0",
                  "protected long il_undoedithandle = 0", "protected string is_undoeditlabeltext = \"\"",
                  "protected string is_undotype = \"\"", "protected listviewitem ilvi_undodeleteitem[]",
                  // The rows of the edited and the inserted item: undo finds its item by them.
                  "protected long il_undoeditrowid = 0", "protected long il_undoinsertrowid = 0"),
    QEL_EVENT(19, constructor, "event long constructor()"),
    QEL_EVENT(20, destructor, "event long destructor()"),
    // Registration.
    QEL_FUNCTION(31, of_getdatasource, "public function integer of_getdatasource(ref n_ds ads_source)"),
    QEL_FUNCTION(32, of_register_importfile, QEL_REGISTER_HEAD ", string as_rfobjectname, string as_importfile)"),
    QEL_FUNCTION(33, of_register_data, QEL_REGISTER_HEAD ", string as_rfobjectname, quillobject apo_data[])"),
    QEL_FUNCTION(34, of_register_retrieve, QEL_REGISTER_HEAD ", string as_rfobjectname, n_tr atr_obj)"),
    QEL_FUNCTION(35, of_register_dataobjectdata, QEL_REGISTER_HEAD ", string as_rfobjectname)"),
    QEL_FUNCTION(36, of_register_datastore, QEL_REGISTER_HEAD ", datastore ads_control)"),
    QEL_FUNCTION(37, of_register_sql, QEL_REGISTER_HEAD ", n_tr atr_obj, string as_sql)"),
    QEL_FUNCTION(38, of_register_rowframe, QEL_REGISTER_HEAD ", rowframe arf_control)"),
    QEL_FUNCTION(39, of_resetlist, "public function integer of_resetlist()"),
    QEL_FUNCTION(40, of_reset, "public function integer of_reset()"),
    QEL_FUNCTION(41, of_getdataobject, "public function string of_getdataobject()"),
    QEL_FUNCTION(42, of_getmethod, "public function string of_getmethod()"),
    QEL_FUNCTION(43, of_registerdatasource,
                 "public function integer of_registerdatasource(string as_method, string as_dataobject, n_tr "
                 "atr_obj, string as_sql, quillobject apo_data[], rowframe arf_control, datastore ads_control, "
                 "string as_importfile)"),
    QEL_FUNCTION(44, of_setcache, "protected function integer of_setcache(boolean ab_switch)"),
    QEL_FUNCTION(45, of_gettransobject, "public function integer of_gettransobject(ref n_tr atr_obj)"),
    QEL_FUNCTION(46, of_register,
                 QEL_REGISTER_HEAD ", string as_rfobjectname, n_tr atr_obj, string as_method, string as_sql, "
                                   "quillobject apo_data[], rowframe arf_control, datastore ads_control, string "
                                   "as_importfile)"),
    QEL_FUNCTION(47, of_unregister, "public function integer of_unregister()"),
    // Items from rows.
    QEL_EVENT(48, qel_setitemattributes,
              "event integer qel_setitemattributes(n_ds ads_source, long al_row, ref listviewitem alvi_item)"),
    QEL_FUNCTION(49, of_setitemattributes,
                 "public function integer of_setitemattributes(n_ds ads_source, long al_row, ref listviewitem "
                 "alvi_item)"),
    QEL_EVENT(50, qel_refresh, "event integer qel_refresh()"),
    QEL_EVENT(51, qel_refreshitem, "event integer qel_refreshitem(integer ai_index)"),
    QEL_FUNCTION(52, of_formatdata,
                 "public function string of_formatdata(string as_columnname, string as_colformat, string "
                 "as_coltype, n_ds ads_obj, long al_row)"),
    QEL_FUNCTION(53, of_getlabelcolumn, "public function string of_getlabelcolumn()"),
    QEL_FUNCTION(54, of_getpicturecolumn, "public function string of_getpicturecolumn()"),
    QEL_FUNCTION(55, of_getstatepicturecolumn, "public function string of_getstatepicturecolumn()"),
    QEL_FUNCTION(56, of_getoverlaypicturecolumn, "public function string of_getoverlaypicturecolumn()"),
    QEL_FUNCTION(57, of_getxposcolumn, "public function string of_getxposcolumn()"),
    QEL_FUNCTION(58, of_getyposcolumn, "public function string of_getyposcolumn()"),
    QEL_FUNCTION(59, of_setpicturecolumn, "public function integer of_setpicturecolumn(string as_column)"),
    QEL_FUNCTION(60, of_setstatepicturecolumn,
                 "public function integer of_setstatepicturecolumn(string as_column)"),
    QEL_FUNCTION(61, of_setoverlaypicturecolumn,
                 "public function integer of_setoverlaypicturecolumn(string as_column)"),
    QEL_FUNCTION(62, of_setxposcolumn, "public function integer of_setxposcolumn(string as_column)"),
    QEL_FUNCTION(63, of_setyposcolumn, "public function integer of_setyposcolumn(string as_column)"),
    // Report columns.
    QEL_FUNCTION(64, of_registerreportcolumn_source, "public function integer of_registerreportcolumn()"),
    QEL_FUNCTION(65, of_registerreportcolumn_all, "public function integer of_registerreportcolumn(n_ds ads_obj)"),
    QEL_FUNCTION(66, of_registerreportcolumn_name,
                 "public function integer of_registerreportcolumn(n_ds ads_obj, string as_columnname)"),
    QEL_FUNCTION(67, of_registerreportcolumn_label,
                 "public function integer of_registerreportcolumn(n_ds ads_obj, string as_columnname, string "
                 "as_columnlabel)"),
    QEL_FUNCTION(68, of_registerreportcolumn_alignment,
                 "public function integer of_registerreportcolumn(n_ds ads_obj, string as_columnname, string "
                 "as_columnlabel, alignment aal_alignment)"),
    QEL_FUNCTION(69, of_registerreportcolumn_width,
                 "public function integer of_registerreportcolumn(n_ds ads_obj, string as_columnname, string "
                 "as_columnlabel, alignment aal_alignment, integer ai_columnwidth)"),
    QEL_FUNCTION(70, of_unregisterreportcolumn_all, "public function integer of_unregisterreportcolumn()"),
    QEL_FUNCTION(71, of_unregisterreportcolumn_one,
                 "public function integer of_unregisterreportcolumn(integer ai_column)"),
    QEL_FUNCTION(72, of_getcolumninfo,
                 "public function integer of_getcolumninfo(integer ai_column, ref n_cst_columnattrib "
                 "anv_colattrib)"),
    // Editing, deleting, inserting and undo.
    QEL_EVENT(73, qel_endlabeledit, "event long qel_endlabeledit(integer ai_index, string as_newlabel)"),
    QEL_EVENT(74, qel_undodelete, "event integer qel_undodelete()"),
    QEL_EVENT(75, qel_undoinsert, "event integer qel_undoinsert()"),
    QEL_EVENT(76, qel_undoedit, "event integer qel_undoedit()"),
    QEL_EVENT(77, qel_undo, "event integer qel_undo()"),
    QEL_EVENT(78, qel_deleteitem, "event integer qel_deleteitem()"),
    QEL_EVENT(79, qel_insertitem,
              "event integer qel_insertitem(ref n_ds ads_obj, long al_row, listviewitem alvi_item, string "
              "as_position, integer ai_item)"),
    QEL_FUNCTION(80, of_update, "public function integer of_update(boolean ab_accept, boolean ab_resetflags)"),
    QEL_FUNCTION(81, of_resetupdate, "public function integer of_resetupdate()"),
    QEL_FUNCTION(82, of_clearundo, "protected function integer of_clearundo()"),
    QEL_FUNCTION(83, of_isconfirmondelete, "public function boolean of_isconfirmondelete()"),
    QEL_FUNCTION(84, of_setconfirmondelete, "public function integer of_setconfirmondelete(boolean ab_switch)"),
    QEL_FUNCTION(85, of_converttorow,
                 "public function integer of_converttorow(any aa_columnvalues[], ref n_ds ads_obj, ref long "
                 "al_row)"),
    QEL_FUNCTION(86, of_confirmdelete, "public function integer of_confirmdelete(long al_amount)"),
    QEL_FUNCTION(87, of_canundo_kind, "public function boolean of_canundo(ref string as_undotype)"),
    QEL_FUNCTION(88, of_getdatarow,
                 "public function integer of_getdatarow(integer ai_item, ref n_ds ads_source, ref long al_row)"),
    // Keys, lookup and retrieval.
    QEL_FUNCTION(89, of_setundo, "public function integer of_setundo(boolean ab_switch)"),
    QEL_FUNCTION(90, of_confirmondelete, "protected function boolean of_confirmondelete()"),
    QEL_FUNCTION(91, of_decodekey, "public function string of_decodekey(string as_decodekey)"),
    QEL_FUNCTION(92, of_deleteitem_index, "public function integer of_deleteitem(integer ai_index)"),
    QEL_FUNCTION(93, of_getindex_store, "public function integer of_getindex(n_ds ads_obj, long al_row)"),
    QEL_FUNCTION(94, of_getindex, "public function integer of_getindex(long al_row)"),
    QEL_FUNCTION(95, of_encodekey, "public function string of_encodekey(n_ds ads_source, long al_row)"),
    QEL_FUNCTION(96, of_deleteitem_selected, "public function integer of_deleteitem()"),
    QEL_FUNCTION(97, of_getattributes, "public function integer of_getattributes(ref n_cst_lvsrvattrib anv_attrib)"),
    QEL_FUNCTION(98, of_refresh, "public function long of_refresh()"),
    QEL_FUNCTION(99, of_retrieve, "public function long of_retrieve(any aa_args[20], ref n_ds ads_data)"),
    QEL_FUNCTION(100, of_canundo, "public function boolean of_canundo()"),
    QEL_FUNCTION(101, of_insertitem,
                 "public function integer of_insertitem(ref n_ds ads_obj, long al_row, listviewitem alvi_new, "
                 "string as_position, integer ai_item)"))

namespace qel::lvds {

using namespace qmrt;  // NOLINT

// Null or whitespace-only text counts as blank. The fill methods use this for the object name, and
// of_decodekey answers "!" for it. The filled() test below is looser, since it accepts "  ".
bool blank(const Value& text) { return text.is_null() || text::trim(text.str()).empty(); }
Value requestor(Script& s) { return s.var("ilv_requestor"); }
bool has_requestor(Script& s) { return is_valid(s.var("ilv_requestor")); }
Value attrib(Script& s) { return s.var("inv_attrib"); }
// Reads the ids_source field of inv_attrib. It is valid only between a successful of_register,
// which creates it, and of_unregister, which destroys it, so every method that needs rows checks
// is_valid first.
Value source(Script& s) { return s.get(s.var("inv_attrib"), "ids_source"); }

namespace {

// Letters, digits and underscore. A keyword preceded by one of these is part of a longer word and
// is not taken as a key.
bool word_char(unsigned char c) { return std::isalnum(c) || c == '_'; }

}  // namespace

// Finds the first usable keyword occurrence and reads the row id after it. The search runs on a
// lowercased copy so the keyword matches in any case, and the positions found there are used to
// read the original text. An occurrence counts when it starts the text, follows a non-word
// character, or directly follows the delimiter. Spaces are allowed around '='. For example
// "a;<keyword> = 0042" gives 42.
std::optional<int32_t> row_id_of(std::string_view key, std::string_view delimiter) {
  const std::string lower = text::lower(key);
  for (size_t at = lower.find(kKeyword); at != std::string::npos; at = lower.find(kKeyword, at + 1)) {
    bool starts = at == 0 || !word_char(static_cast<unsigned char>(key[at - 1])) ||
                  (!delimiter.empty() && at >= delimiter.size() &&
                   key.substr(at - delimiter.size(), delimiter.size()) == delimiter);
    // An occurrence inside a longer word is skipped and the search moves one character on, so a
    // later standalone occurrence can still match.
    if (!starts) continue;
    size_t i = at + kKeyword.size();
    while (i < key.size() && key[i] == ' ') ++i;
    // A keyword with no '=' after it is not a key, so the search continues with the next
    // occurrence.
    if (i >= key.size() || key[i] != '=') continue;
    ++i;
    while (i < key.size() && key[i] == ' ') ++i;
    int64_t id = 0;
    size_t digits = 0;
    // At most ten digits are read, which keeps the int64 accumulator from overflowing. Anything
    // after them is ignored, so "<keyword>=12ab" still gives 12.
    for (; i < key.size() && std::isdigit(static_cast<unsigned char>(key[i])) && digits < 10; ++i, ++digits)
      id = id * 10 + (key[i] - '0');
    // The first occurrence that has '=' decides the result. With no digits, or a value over
    // INT32_MAX such as 9999999999, the answer is nullopt and later occurrences are not tried.
    if (digits == 0 || id > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(id);
  }
  return std::nullopt;
}

// Turns an item's data into text for key lookup. Null gives "", a non-array string is used as it
// is, and any other value goes through convert. A failed or null conversion also gives "", which
// row_id_of reads as "no key".
std::string data_text(const Value& data) {
  if (data.is_null()) return "";
  if (data.type() == kTypeString && !data.is_array()) return std::string(data.str());
  auto t = convert(data, kTypeString);
  return t && !t->is_null() ? std::string(t->str()) : std::string();
}

// Maps a list item to its current row in source_store by the row id in its data. The answer is 0
// when the data names no row id, or when getrowfromrowid answers null or below 1 because the row
// is no longer in the store. The service's current is_delimiter is used for parsing.
int32_t row_of_item(Script& s, const Value& source_store, const Value& item) {
  auto id = row_id_of(data_text(s.get(item, "data")), s.var("is_delimiter").str());
  if (!id) return 0;
  Value row = s.call(source_store, "getrowfromrowid", Long(*id));
  return row.is_null() || row.to_int64() < 1 ? 0 : static_cast<int32_t>(row.to_int64());
}

}  // namespace qel::lvds

namespace {

using namespace qel::script;  // NOLINT
using namespace qel::lvds;    // NOLINT
namespace slot = qel::slot::qel_n_cst_lvsrv_datasource;
namespace cache = qel::slot::qel_n_cst_rfcache;

// The one key under which this service registers its entry in inv_cache. Every registration
// unregisters this key first, so a new registration replaces the previous one.
Value cache_id() { return String(kCacheId); }
Value self(Script& s) { return s.this_ref(); }
Value no_transaction(Script& s) { return s.no_object("n_tr"); }

// The seven accepted fill method names. is_method compares them exactly, so a different case such
// as "SQL" is refused.
constexpr std::string_view kMethods[] = {"datastorecontrol", "rowframecontrol", "quillobject", "importfile",
                                         "retrieve",         "sql",             "dataobjectdata"};

bool is_method(const Value& m) {
  if (m.is_null()) return false;
  for (std::string_view k : kMethods)
    if (m.str() == k) return true;
  return false;
}

// Unlike blank(), this accepts whitespace-only text. It rejects only null and "".
bool filled(const Value& text) { return !text.is_null() && !text.str().empty(); }

// The values a fill method needs, tested as the data source's registration
// with the cache tests them (arguments in of_registerdatasource's order).
bool method_values_hold(std::string_view method, const Value& as_dataobject, const Value& atr_obj,
                        const Value& as_sql, const Value& apo_data, const Value& arf_control,
                        const Value& ads_control, const Value& as_importfile) {
  // Each branch checks just the values its method reads. For example "retrieve" needs a non-empty
  // object name and a valid transaction, while "sql" needs SQL text and a transaction but no
  // object name.
  if (method == "datastorecontrol") return is_valid(ads_control);
  if (method == "rowframecontrol") return is_valid(arf_control);
  // Data is accepted only as a non-null array whose upper bound is not 0.
  if (method == "quillobject")
    return !apo_data.is_null() && apo_data.is_array() && apo_data.array()->upper_bound() != 0;
  if (method == "importfile") return filled(as_importfile);
  if (method == "retrieve") return filled(as_dataobject) && is_valid(atr_obj);
  if (method == "sql") return filled(as_sql) && is_valid(atr_obj);
  // Anything that reaches this line is "dataobjectdata", because callers run is_method first, and
  // that method needs only the object name.
  return filled(as_dataobject);  // dataobjectdata
}

// A registration form: the general form with the form's own values and empty
// ones for the rest.
struct Registration {
  // The fields follow of_register's argument order from the label column on.
  Value labelcolumn, rfobjectname, tr, method, sql, data, rowframe, datastore, importfile;

  // Takes the label column from argument 1 of the calling fill method, since every form puts it
  // first. All other values start null, invalid or empty, which method_values_hold rejects for any
  // method that needs them, so each fill method must set its own values before run.
  explicit Registration(Script& s, std::string_view fill_method)
      : labelcolumn(s.arg(1)),
        rfobjectname(Null(kTypeString)),
        tr(no_transaction(s)),
        method(String(fill_method)),
        sql(Null(kTypeString)),
        data(s.new_array("quillobject")),
        rowframe(s.no_object("rowframe")),
        datastore(s.no_object("datastore")),
        importfile(Null(kTypeString)) {}

  // Answers with of_register's own result code, so the fill methods share its -1, -4, -5, -6 and 1
  // answers.
  void run(Script& s) {
    s.answer(s.call_slot(self(s), slot::of_register, labelcolumn, rfobjectname, tr, method, sql, data, rowframe,
                         datastore, importfile));
  }
};

// A control's Rowframe object, or nothing when the control is not valid or has none.
std::optional<Value> dataobject_of(Script& s, const Value& control) {
  // The name comes from the control's dataobject property. An invalid control or an empty name
  // both give nothing, and the two control fill methods then answer -1 without calling
  // of_register.
  if (!is_valid(control)) return std::nullopt;
  Value name = s.get(control, "dataobject");
  if (!filled(name)) return std::nullopt;
  return name;
}

// A transaction that registrations through a transaction accept: valid and not
// known to be disconnected.
bool usable_transaction(Script& s, const Value& atr_obj) {
  if (!is_valid(atr_obj)) return false;
  // Only an explicit false from of_isconnected refuses the transaction. A null or true answer
  // counts as connected.
  return !is_false(s.call(atr_obj, "of_isconnected"));
}

// Start value for the SQL error out-parameter. The syntax calls leave it empty on success, and
// filled() on it detects failure.
Value error_text() { return String(""); }

}  // namespace

// The cache exists for the object's whole lifetime. Turning it off later through of_setcache makes
// registration answer -6 and of_retrieve answer -1 until it is switched on again.
static void constructor(Script& s) { s.call_slot(self(s), slot::of_setcache, Boolean(true)); }
static void destructor(Script& s) { s.call_slot(self(s), slot::of_setcache, Boolean(false)); }

// Hands out the source store through reference argument 1 and answers 1. It answers -1 and leaves
// the argument untouched when nothing is registered.
static void of_getdatasource(Script& s) {
  Value ids_source = source(s);
  if (!is_valid(ids_source)) return s.answer(Integer(-1));
  s.set_arg(1, ids_source);
  s.answer(Integer(1));
}

static void of_register_importfile(Script& s) {
  // The object name is checked with blank(), so a whitespace-only name answers -1 here, although
  // of_register's own test would have accepted it.
  if (blank(s.arg(2))) return s.answer(Integer(-1));
  const Value& as_importfile = s.arg(3);
  // The file must exist when the registration is made. A null or missing path answers -1 before
  // of_register runs.
  if (as_importfile.is_null() || !is_true(s.sys("fileexists", as_importfile))) return s.answer(Integer(-1));
  Registration r(s, "importfile");
  r.rfobjectname = s.arg(2);
  r.importfile = as_importfile;
  r.run(s);
}

static void of_register_data(Script& s) {
  if (blank(s.arg(2))) return s.answer(Integer(-1));
  const Value& apo_data = s.arg(3);
  // The same array test as method_values_hold, done here so that bad data answers -1 rather than
  // of_register's -6.
  if (apo_data.is_null() || !apo_data.is_array() || apo_data.array()->upper_bound() == 0)
    return s.answer(Integer(-1));
  Registration r(s, "quillobject");
  r.rfobjectname = s.arg(2);
  r.data = apo_data;
  r.run(s);
}

static void of_register_retrieve(Script& s) {
  // This form also requires the transaction to be connected, while of_register checks only that it
  // is valid.
  if (blank(s.arg(2)) || !usable_transaction(s, s.arg(3))) return s.answer(Integer(-1));
  Registration r(s, "retrieve");
  r.rfobjectname = s.arg(2);
  r.tr = s.arg(3);
  r.run(s);
}

static void of_register_dataobjectdata(Script& s) {
  if (blank(s.arg(2))) return s.answer(Integer(-1));
  Registration r(s, "dataobjectdata");
  r.rfobjectname = s.arg(2);
  r.run(s);
}

static void of_register_datastore(Script& s) {
  // The label column is checked against the store's own definition, because the object name is
  // read from the store itself.
  auto name = dataobject_of(s, s.arg(2));
  if (!name) return s.answer(Integer(-1));
  Registration r(s, "datastorecontrol");
  r.rfobjectname = *name;
  r.datastore = s.arg(2);
  r.run(s);
}

static void of_register_sql(Script& s) {
  const Value& atr_obj = s.arg(2);
  const Value& as_sql = s.arg(3);
  if (!usable_transaction(s, atr_obj) || !filled(as_sql)) return s.answer(Integer(-1));
  Value ls_sqlerr = error_text();
  // The definition is derived from the SQL text with an empty style argument. That syntax, not a
  // named object, becomes the object name, and of_register builds its stores with create instead
  // of setting dataobject because the method is "sql".
  Value syntax = s.call(atr_obj, "syntaxfromsql", as_sql, String(""), ref(ls_sqlerr));
  if (filled(ls_sqlerr)) return s.answer(Integer(-1));
  Registration r(s, "sql");
  r.rfobjectname = syntax;
  r.tr = atr_obj;
  r.sql = as_sql;
  r.run(s);
}

static void of_register_rowframe(Script& s) {
  auto name = dataobject_of(s, s.arg(2));
  if (!name) return s.answer(Integer(-1));
  Registration r(s, "rowframecontrol");
  r.rfobjectname = *name;
  r.rowframe = s.arg(2);
  r.run(s);
}

// Empties the list's data while keeping the registration. Report columns go first, then rows, then
// undo.
static void of_resetlist(Script& s) {
  // Without a registered source there is nothing to reset.
  if (!is_valid(source(s))) return s.answer(Integer(-1));
  Value rc = s.call_slot(self(s), slot::of_unregisterreportcolumn_all);
  // A null answer from unregistering the columns counts as success. Only an answer below 1 stops
  // the reset, before any rows are dropped.
  if (!rc.is_null() && rc.to_int64() < 1) return s.answer(Integer(-1));
  s.call_slot(self(s), slot::of_reset);
  s.call_slot(self(s), slot::of_clearundo);
  s.answer(Integer(1));
}

// Answers the store's own reset result. Registration, report columns and undo are left as they
// are.
static void of_reset(Script& s) {
  Value ids_source = source(s);
  if (!is_valid(ids_source)) return s.answer(Integer(-1));
  s.answer(s.call(ids_source, "reset"));
}

static void of_getdataobject(Script& s) { s.answer(s.get(attrib(s), "is_dataobject")); }
static void of_getmethod(Script& s) { s.answer(s.get(attrib(s), "is_method")); }

// Arguments arrive in the order method, object name, transaction, SQL, data, row frame, data
// store, import file. The cache register call for each method picks its own values from them.
static void of_registerdatasource(Script& s) {
  Value inv_cache = s.var("inv_cache");
  const Value& as_method = s.arg(1);
  if (!is_valid(inv_cache) || !is_method(as_method) ||
      !method_values_hold(as_method.str(), s.arg(2), s.arg(3), s.arg(4), s.arg(5), s.arg(6), s.arg(7), s.arg(8)))
    return s.answer(Integer(-1));
  // An entry whose store another holder destroyed answers -1 here; it is
  // unregistered all the same, or it would refuse every later registration.
  Value registered = s.call_slot(inv_cache, cache::of_isregistered, cache_id());
  // An entry is dropped when of_isregistered answers null or anything other than 0, so a stale
  // entry cannot block the new registration.
  if (registered.is_null() || registered.to_int64() != 0) s.call_slot(inv_cache, cache::of_unregister, cache_id());
  std::string_view method = as_method.str();
  Value rc;
  if (method == "datastorecontrol")
    rc = s.call_slot(inv_cache, cache::of_register_datastore_load, cache_id(), s.arg(7), Boolean(true));
  else if (method == "rowframecontrol")
    rc = s.call_slot(inv_cache, cache::of_register_rowframe_load, cache_id(), s.arg(6), Boolean(true));
  else if (method == "quillobject")
    rc = s.call_slot(inv_cache, cache::of_register_data, cache_id(), s.arg(2), s.arg(5));
  else if (method == "importfile")
    rc = s.call_slot(inv_cache, cache::of_register_importfile_load, cache_id(), s.arg(2), s.arg(8), Boolean(true));
  else if (method == "retrieve")
    rc = s.call_slot(inv_cache, cache::of_register_retrieve_load, cache_id(), s.arg(2), s.arg(3), Boolean(false));
  else if (method == "sql")
    rc = s.call_slot(inv_cache, cache::of_register_sql_load, cache_id(), s.arg(3), s.arg(4), Boolean(false));
  else
    rc = s.call_slot(inv_cache, cache::of_register_dataobjectdata, cache_id(), s.arg(2));
  // Answers the cache's result. of_register treats null or any value below 1 as failure.
  s.answer(rc);
}

// Null answers -1. True creates a cache only when none is valid, answering 1, or 0 if one already
// exists. False destroys a valid cache, answering 1, or 0 if there was none.
static void of_setcache(Script& s) {
  const Value& ab_switch = s.arg(1);
  if (ab_switch.is_null()) return s.answer(Integer(-1));
  Value inv_cache = s.var("inv_cache");
  if (ab_switch.as_bool()) {
    if (is_valid(inv_cache)) return s.answer(Integer(0));
    s.set("inv_cache", s.create("n_cst_rfcache"));
    return s.answer(Integer(1));
  }
  if (!is_valid(inv_cache)) return s.answer(Integer(0));
  s.destroy(inv_cache);
  s.answer(Integer(1));
}

// Answers -1 when the registration had no valid transaction, since each fill form without one
// passes an invalid n_tr.
static void of_gettransobject(Script& s) {
  Value itr_obj = s.get(attrib(s), "itr_obj");
  if (!is_valid(itr_obj)) return s.answer(Integer(-1));
  s.set_arg(1, itr_obj);
  s.answer(Integer(1));
}

// Result codes: -1 for missing text, no requestor or SQL that fails to build; -6 for anything the
// cache refuses; -4 for a label column the definition lacks; -5 when the source store rejects the
// transaction; 1 on success.
static void of_register(Script& s) {
  const Value &as_labelcolumn = s.arg(1), &as_rfobjectname = s.arg(2), &atr_obj = s.arg(3),
              &as_method = s.arg(4);
  if (!filled(as_labelcolumn) || !filled(as_rfobjectname) || !filled(as_method)) return s.answer(Integer(-1));
  // The parent window comes from the list view, so a registration needs one.
  if (!has_requestor(s)) return s.answer(Integer(-1));
  // What the cache would refuse is refused before anything changes.
  if (!is_valid(s.var("inv_cache")) || !is_method(as_method) ||
      !method_values_hold(as_method.str(), as_rfobjectname, atr_obj, s.arg(5), s.arg(6), s.arg(7), s.arg(8),
                          s.arg(9)))
    return s.answer(Integer(-6));
  const bool sql = as_method.str() == "sql";

  // A throwaway store tests the definition and the label column before any attribute or cache
  // state is touched, and it is destroyed on every path.
  Value lds_test = s.create("n_ds");
  if (sql) {
    Value ls_sqlerr = error_text();
    s.call(lds_test, "create", as_rfobjectname, ref(ls_sqlerr));
    if (filled(ls_sqlerr)) {
      s.destroy(lds_test);
      return s.answer(Integer(-1));
    }
  } else {
    s.set(lds_test, "dataobject", as_rfobjectname);
  }
  // With label column "name" this asks for "name.Band". An answer of "!" means the definition has
  // no such column, and the registration answers -4.
  Value band = s.call(lds_test, "describe", String(std::string(as_labelcolumn.str()) + ".Band"));
  s.destroy(lds_test);
  // A whitespace-only label column passes the filled() test above and skips this check.
  if (!blank(as_labelcolumn) && band.str() == "!") return s.answer(Integer(-4));

  // The attributes are set before the cache call, so a cache failure is undone by of_unregister
  // clearing them along with the entry.
  Value inv_attrib = attrib(s);
  s.set(inv_attrib, "is_dataobject", as_rfobjectname);
  s.set(inv_attrib, "itr_obj", atr_obj);
  s.set(inv_attrib, "is_method", as_method);
  s.set(inv_attrib, "is_labelcolumn", as_labelcolumn);

  Value rc = s.call_slot(self(s), slot::of_registerdatasource, as_method, as_rfobjectname, atr_obj, s.arg(5),
                         s.arg(6), s.arg(7), s.arg(8), s.arg(9));
  if (rc.is_null() || rc.to_int64() < 1) {
    s.call_slot(self(s), slot::of_unregister);
    return s.answer(Integer(-6));
  }

  // An existing source store is reused and given the new definition. One is created and stored in
  // inv_attrib only after the cache has accepted the registration.
  Value ids_source = source(s);
  if (!is_valid(ids_source)) {
    ids_source = s.create("n_ds");
    s.set(inv_attrib, "ids_source", ids_source);
  }
  // The same syntax already built on the test store above, so its error text is not checked again
  // here.
  if (sql) {
    Value ls_sqlerr = error_text();
    s.call(ids_source, "create", as_rfobjectname, ref(ls_sqlerr));
  } else {
    s.set(ids_source, "dataobject", as_rfobjectname);
  }
  if (is_valid(atr_obj)) {
    Value taken = s.call(ids_source, "of_settransobject", atr_obj);
    // A null answer counts as accepted. Any other value than 1 unregisters everything and answers
    // -5.
    if (!taken.is_null() && taken.to_int64() != 1) {
      s.call_slot(self(s), slot::of_unregister);
      return s.answer(Integer(-5));
    }
  }
  s.call(ids_source, "of_setbase", Boolean(true));
  Value lw_parentwindow = s.no_object("window");
  // The parent window is taken from the list view, which is why a registration without a requestor
  // answers -1 before anything changes.
  s.call(requestor(s), "of_getparentwindow", ref(lw_parentwindow));
  s.call(ids_source, "of_setparentwindow", lw_parentwindow);
  // Empties the store right after the definition is set, so any rows the definition carries are
  // dropped.
  if (as_method.str() == "dataobjectdata") s.call(ids_source, "reset");
  // Earlier report columns are replaced by a single one for the label column, built from the new
  // source store.
  s.call_slot(self(s), slot::of_unregisterreportcolumn_all);
  s.call_slot(self(s), slot::of_registerreportcolumn_name, ids_source, as_labelcolumn);
  s.answer(Integer(1));
}

// Clears every registration setting, destroys the source store, drops the cache entry and clears
// report columns and undo. It answers 1 even when nothing was registered, so of_register can call
// it after a partial failure.
static void of_unregister(Script& s) {
  Value inv_attrib = attrib(s);
  for (const char* field : {"is_dataobject", "is_labelcolumn", "is_picturecolumn", "is_statecolumn",
                            "is_overlaycolumn", "is_xposcolumn", "is_yposcolumn", "is_method"})
    s.set(inv_attrib, field, String(""));
  s.set(inv_attrib, "itr_obj", no_transaction(s));
  Value ids_source = s.get(inv_attrib, "ids_source");
  // After this, source(s) is invalid, so of_reset, of_update, of_resetupdate and of_getdatasource
  // answer -1 until the next registration.
  if (is_valid(ids_source)) s.destroy(ids_source);
  // With the cache switched off there is no entry left to drop.
  Value inv_cache = s.var("inv_cache");
  if (is_valid(inv_cache)) s.call_slot(inv_cache, cache::of_unregister, cache_id());
  s.call_slot(self(s), slot::of_unregisterreportcolumn_all);
  s.call_slot(self(s), slot::of_clearundo);
  s.answer(Integer(1));
}

static void qel_setitemattributes(Script& s) {
  // Argument 3 is passed as a reference, so the item changes made by of_setitemattributes reach
  // the event's caller.
  s.answer(s.call_slot(self(s), slot::of_setitemattributes, s.arg(1), s.arg(2), s.pass_arg(3)));
}

static void of_setitemattributes(Script& s) { qel::lvds::of_setitemattributes(s); }
static void qel_refresh(Script& s) { qel::lvds::qel_refresh(s); }
static void qel_refreshitem(Script& s) { qel::lvds::qel_refreshitem(s); }
static void of_formatdata(Script& s) { qel::lvds::of_formatdata(s); }

static void of_getlabelcolumn(Script& s) { s.answer(s.get(attrib(s), "is_labelcolumn")); }
static void of_getpicturecolumn(Script& s) { s.answer(s.get(attrib(s), "is_picturecolumn")); }
static void of_getstatepicturecolumn(Script& s) { s.answer(s.get(attrib(s), "is_statecolumn")); }
static void of_getoverlaypicturecolumn(Script& s) { s.answer(s.get(attrib(s), "is_overlaycolumn")); }
static void of_getxposcolumn(Script& s) { s.answer(s.get(attrib(s), "is_xposcolumn")); }
static void of_getyposcolumn(Script& s) { s.answer(s.get(attrib(s), "is_yposcolumn")); }
static void of_setpicturecolumn(Script& s) { set_picture_setting(s, "is_picturecolumn", true); }
static void of_setstatepicturecolumn(Script& s) { set_picture_setting(s, "is_statecolumn", true); }
static void of_setoverlaypicturecolumn(Script& s) { set_picture_setting(s, "is_overlaycolumn", true); }
static void of_setxposcolumn(Script& s) { set_picture_setting(s, "is_xposcolumn", false); }
static void of_setyposcolumn(Script& s) { set_picture_setting(s, "is_yposcolumn", false); }

static void of_registerreportcolumn_source(Script& s) { qel::lvds::of_registerreportcolumn_source(s); }
static void of_registerreportcolumn_all(Script& s) { qel::lvds::of_registerreportcolumn_all(s); }
static void of_registerreportcolumn_name(Script& s) { qel::lvds::of_registerreportcolumn_name(s); }
static void of_registerreportcolumn_label(Script& s) { qel::lvds::of_registerreportcolumn_label(s); }
static void of_registerreportcolumn_alignment(Script& s) { qel::lvds::of_registerreportcolumn_alignment(s); }
static void of_registerreportcolumn_width(Script& s) { qel::lvds::of_registerreportcolumn_width(s); }
static void of_unregisterreportcolumn_all(Script& s) { qel::lvds::of_unregisterreportcolumn_all(s); }
static void of_unregisterreportcolumn_one(Script& s) { qel::lvds::of_unregisterreportcolumn_one(s); }
static void of_getcolumninfo(Script& s) { qel::lvds::of_getcolumninfo(s); }

static void qel_endlabeledit(Script& s) { qel::lvds::qel_endlabeledit(s); }
static void qel_undodelete(Script& s) { qel::lvds::qel_undodelete(s); }
static void qel_undoinsert(Script& s) { qel::lvds::qel_undoinsert(s); }
static void qel_undoedit(Script& s) { qel::lvds::qel_undoedit(s); }
static void qel_undo(Script& s) { qel::lvds::qel_undo(s); }
// The event deletes the selected items through of_deleteitem() with no arguments and answers its
// result.
static void qel_deleteitem(Script& s) { s.answer(s.call_slot(self(s), slot::of_deleteitem_selected)); }

static void qel_insertitem(Script& s) {
  // The store is passed on as a reference, so changes of_insertitem makes to it reach the event's
  // caller.
  s.answer(s.call_slot(self(s), slot::of_insertitem, s.pass_arg(1), s.arg(2), s.arg(3), s.arg(4), s.arg(5)));
}

// Without a registered source there is nothing to save or reset.
static void of_update(Script& s) {
  Value ids_source = source(s);
  if (!is_valid(ids_source)) return s.answer(Integer(-1));
  // The caller's two flags go straight to the store's update, and its answer is returned
  // unchanged.
  s.answer(s.call(ids_source, "update", s.arg(1), s.arg(2)));
}

static void of_resetupdate(Script& s) {
  Value ids_source = source(s);
  if (!is_valid(ids_source)) return s.answer(Integer(-1));
  s.answer(s.call(ids_source, "resetupdate"));
}

// Drops every pending undo. After this is_undotype is "", so of_canundo answers false until a new
// edit, insert or delete records one.
static void of_clearundo(Script& s) {
  s.set("ilvi_undodeleteitem", s.new_array("listviewitem"));
  s.set("il_undodeletehandle", s.new_array("long"));
  s.set("il_undoedithandle", Long(0));
  s.set("il_undoinserthandle", Long(0));
  s.set("is_undoeditlabeltext", String(""));
  s.set("is_undotype", String(""));
  s.answer(Integer(1));
}

static void of_isconfirmondelete(Script& s) { s.answer(s.var("ib_confirmondelete")); }

// Null is refused so the flag stays a real boolean.
static void of_setconfirmondelete(Script& s) {
  if (s.arg(1).is_null()) return s.answer(Integer(-1));
  s.set("ib_confirmondelete", s.arg(1));
  s.answer(Integer(1));
}

static void of_converttorow(Script& s) { qel::lvds::of_converttorow(s); }
static void of_confirmdelete(Script& s) { qel::lvds::of_confirmdelete(s); }

// The reference argument is cleared first, so the caller sees "" whenever the answer is false.
// True needs ib_undo switched on and a recorded type equal to one of the three undo constants.
static void of_canundo_kind(Script& s) {
  s.set_arg(1, String(""));
  if (!is_true(s.var("ib_undo"))) return s.answer(Boolean(false));
  Value kind = s.var("is_undotype");
  std::string_view k = kind.str();
  if (kind.is_null() || (k != "Edit" && k != "Insert" && k != "Delete")) return s.answer(Boolean(false));
  s.set_arg(1, kind);
  s.answer(Boolean(true));
}

// Maps a list item index to its store and row. For example, if item 3's data names row id 57 and
// getrowfromrowid(57) answers 2, the store goes to argument 2, 2 goes to argument 3, and the
// answer is 1.
static void of_getdatarow(Script& s) {
  Value ilv_requestor = requestor(s);
  if (!is_valid(ilv_requestor)) return s.answer(Integer(-1));
  const Value& ai_item = s.arg(1);
  if (ai_item.is_null() || ai_item.to_int64() < 1) return s.answer(Integer(-1));
  Value item = s.local("listviewitem");
  Value got = s.call(ilv_requestor, "getitem", ai_item, ref(item));
  // Only an explicit -1 from getitem fails. A null answer goes on with the item as read.
  if (!got.is_null() && got.to_int64() == -1) return s.answer(Integer(-1));
  Value ids_source = source(s);
  // The store reference is set before its validity is tested, so the caller receives it even on
  // the -1 path.
  s.set_arg(2, ids_source);
  if (!is_valid(ids_source)) return s.answer(Integer(-1));
  int32_t row = row_of_item(s, ids_source, item);
  if (row < 1) return s.answer(Integer(-1));
  s.set_arg(3, Long(row));
  s.answer(Integer(1));
}

// Only the switch changes. Undo data already recorded is kept, and of_canundo answers false while
// the switch is off.
static void of_setundo(Script& s) {
  if (s.arg(1).is_null()) return s.answer(Integer(-1));
  s.set("ib_undo", s.arg(1));
  s.answer(Integer(1));
}

static void of_confirmondelete(Script& s) {
  // Deletions made during undo or refresh never ask the user, whatever the confirm setting.
  if (is_true(s.var("ib_isundoing")) || is_true(s.var("ib_isrefreshing"))) return s.answer(Boolean(false));
  s.answer(s.call_slot(self(s), slot::of_isconfirmondelete));
}

// The row id's digits; "" when the text names no row id; "!" for null or blank.
static void of_decodekey(Script& s) {
  const Value& as_decodekey = s.arg(1);
  if (blank(as_decodekey)) return s.answer(String("!"));
  auto id = row_id_of(as_decodekey.str(), s.var("is_delimiter").str());
  // For example "x;<keyword>=12" answers "12", and "abc" answers "".
  s.answer(String(id ? std::to_string(*id) : std::string()));
}

static void of_deleteitem_index(Script& s) { qel::lvds::of_deleteitem_index(s); }

// Items are matched by the row id their key names, not by the whole text, so an
// item keeps its row whatever else its data holds and whatever the delimiter
// was when its key was written.
static void of_getindex_store(Script& s) {
  Value ilv_requestor = requestor(s);
  if (!is_valid(ilv_requestor)) return s.answer(Integer(-1));
  const Value &ads_obj = s.arg(1), &al_row = s.arg(2);
  if (!is_valid(ads_obj) || al_row.is_null() || al_row.to_int64() < 1) return s.answer(Integer(-1));
  Value key = s.call_slot(self(s), slot::of_encodekey, ads_obj, al_row);
  std::string_view delimiter = s.var("is_delimiter").str();
  auto wanted = row_id_of(key.str(), delimiter);
  // Any row of ads_obj can be looked for, but a match is by row id alone, so the answer is
  // meaningful only for items built from the same store.
  if (key.is_null() || key.str() == "!" || !wanted) return s.answer(Integer(-1));
  int64_t total = s.call(ilv_requestor, "totalitems").to_int64();
  Value item = s.local("listviewitem");
  // Linear scan over all items. The first item whose key names the wanted row id wins, and items
  // that getitem fails to read are skipped.
  for (int64_t i = 1; i <= total; ++i) {
    Value got = s.call(ilv_requestor, "getitem", Integer(wrap16(i)), ref(item));
    if (got.is_null() || got.to_int64() != 1) continue;
    if (row_id_of(data_text(s.get(item, "data")), delimiter) == wanted) return s.answer(Integer(wrap16(i)));
  }
  // 0 means the row has no item, as against -1 for bad arguments or no requestor.
  s.answer(Integer(0));
}

static void of_getindex(Script& s) {
  const Value& al_row = s.arg(1);
  if (al_row.is_null() || al_row.to_int64() < 1) return s.answer(Integer(-1));
  // Looks in the source store. With nothing registered that store is invalid and of_getindex_store
  // answers -1.
  s.answer(s.call_slot(self(s), slot::of_getindex_store, source(s), al_row));
}

// Answers "!" for an invalid store, a row below 1, or a row id below 1. For example, row 4 with
// row id 17 and delimiter ";" gives the keyword, "=17;".
static void of_encodekey(Script& s) {
  const Value &ads_source = s.arg(1), &al_row = s.arg(2);
  if (!is_valid(ads_source) || al_row.is_null() || al_row.to_int64() < 1) return s.answer(String("!"));
  Value id = s.call(ads_source, "getrowidfromrow", al_row);
  if (id.is_null() || id.to_int64() < 1) return s.answer(String("!"));
  // What the string service's of_setkeyvalue makes of "qel_lvi_key=" with the
  // row id as value: the keyword, "=" and the digits.
  s.answer(String(std::string(kKeyword) + "=" + std::to_string(id.to_int64()) +
                  std::string(s.var("is_delimiter").str())));
}

static void of_deleteitem_selected(Script& s) { qel::lvds::of_deleteitem_selected(s); }

// Hands out the attribute object itself through the reference argument and answers 1.
static void of_getattributes(Script& s) {
  s.set_arg(1, attrib(s));
  s.answer(Integer(1));
}

// Clears undo and answers of_clearundo's result as a long.
static void of_refresh(Script& s) { s.answer(Long(s.call_slot(self(s), slot::of_clearundo).as_int32())); }

static void of_retrieve(Script& s) {
  if (!has_requestor(s)) return s.answer(Long(-1));
  // With the cache switched off there is nothing to hand out.
  Value inv_cache = s.var("inv_cache");
  if (!is_valid(inv_cache)) return s.answer(Long(-1));
  Value method = s.get(attrib(s), "is_method");
  // Only "sql" and "retrieve" fetch from the database. The caller's arguments go to the cache,
  // which reloads, and a negative answer from that reload gives -1.
  if (method.str() == "sql" || method.str() == "retrieve") {
    s.call_slot(inv_cache, cache::of_registerargs, cache_id(), s.arg(1));
    Value loaded = s.call_slot(inv_cache, cache::of_refresh, cache_id());
    if (!loaded.is_null() && loaded.to_int64() < 0) return s.answer(Long(-1));
  }
  // The cache fills reference argument 2 with the registered data. Only an answer other than 1
  // fails, and null counts as success.
  Value got = s.call_slot(inv_cache, cache::of_getregistered, cache_id(), s.pass_arg(2));
  if (!got.is_null() && got.to_int64() != 1) return s.answer(Long(-1));
  Value ads_data = s.arg(2);
  s.call(ads_data, "of_setbase", Boolean(true));
  int64_t rows = s.call(ads_data, "rowcount").to_int64();
  const Value primary = EnumValue(qmrt::data::enum_rfbuffer(), 0);
  // Each row in the buffer the code names primary gets two setitemstatus calls with column 0,
  // ending on status value 0. With no rows the loop is skipped and the answer is 0.
  for (int64_t row = 1; row <= rows; ++row) {
    s.call(ads_data, "setitemstatus", Long(wrap32(row)), Integer(0), primary, EnumValue(enum_rfitemstatus(), 1));
    s.call(ads_data, "setitemstatus", Long(wrap32(row)), Integer(0), primary, EnumValue(enum_rfitemstatus(), 0));
  }
  s.answer(Long(wrap32(rows)));
}

// Same test as of_canundo with a reference, with the undo type discarded.
static void of_canundo(Script& s) {
  Value ls_undotype = String("");
  s.answer(s.call_slot(self(s), slot::of_canundo_kind, ref(ls_undotype)));
}

static void of_insertitem(Script& s) { qel::lvds::of_insertitem(s); }
