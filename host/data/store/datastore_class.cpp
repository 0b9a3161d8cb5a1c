// The runtime's data store: a thin class over the engine (store/data_store.h). Its
// functions take rows, columns (by name or number), buffers and statuses as the
// platform's functions do and answer as they do; properties that are no
// variables go through __get_attribute_ / __set_attribute_ functions
// (store/data_objects.h). The Rowframe control declares the same functions over the
// store it carries (store/data_functions.h).
#include <algorithm>

#include "host/data/store/cell_values.h"
#include "host/data/store/data_functions.h"
#include "host/data/store/data_objects.h"
#include "host/data/store/definition_json.h"
#include "host/data/store/definition_registry.h"
#include "host/runtime/array.h"
#include "host/runtime/enums.h"
#include "host/runtime/host_class.h"
#include "host/runtime/regular_file.h"
#include "host/runtime/text.h"

namespace qmrt::data {
namespace {

// Every function of the class reaches the store's state through this, so each call works on the
// DataStoreState that the native hook at the end of the file creates for each datastore object.
DataStoreState& state(Script& s) { return data_state(s); }
DataStore& store(Script& s) { return state(s).store; }

// A column argument: a name, or a number.
int column_arg(Script& s, int n) {
  // A string argument is looked up by name; any other argument is read as a number, and numbers
  // outside 1..column_count become 0. For example, with four columns, 0 and 5 both give 0, which
  // callers treat as "no such column".
  const Value& v = s.arg(n);
  if (v.type() == kTypeString) return store(s).column_index(v.str());
  int64_t c = v.to_int64();
  return c < 1 || c > store(s).column_count() ? 0 : static_cast<int>(c);
}

// The caller must pass a column from 1 up and the store must have a definition; this indexes the
// definition's columns without checking either.
const ColumnType& column_type(const DataStore& ds, int col) {
  return ds.definition()->columns[static_cast<size_t>(col - 1)].type;
}
const ColumnType& column_type(Script& s, int col) { return column_type(store(s), col); }

// The value a getter answers when there is no item to read. Any type not listed here, including
// datetime, gets the datetime default.
Value default_of(uint16_t type) {
  switch (type) {
    case kTypeString:
      return String("");
    case kTypeDouble:
      return Double(0);
    case kTypeDecimal:
      return DecimalValue(decimal_from_int(0));
    case kTypeDate:
      return DateValue(kDefaultDate);
    case kTypeTime:
      return TimeValue(kDefaultTime);
    default:
      return DateTimeValue(kDefaultDateTime);
  }
}

// Reports an engine outcome to the store's transaction and, on failure, triggers
// the store's dberror event with the database's message.
void report(Script& s, const SqlOutcome& out) {
  // The transaction hears every outcome, successes included. Only a failure raises dberror, with
  // the row narrowed to 32 bits by wrap32.
  Value tr = state(s).transaction;
  if (is_valid(tr)) report_outcome(tr.object(), out);
  if (out.ok()) return;
  s.event(s.this_ref(), "dberror", Long(out.dbcode), String(out.text), String(out.sql),
          EnumValue(enum_rfbuffer(), out.buffer), Long(wrap32(out.row)));
}

Connection* connection(Script& s, SqlOutcome* out) {
  // When the transaction has no connection, the failure is recorded in `out`. The caller still
  // calls report, so the script gets dberror even though nothing reached the database.
  Connection* c = connection_of(state(s).transaction);
  if (!c) out->fail("The data store has no connected transaction.");
  return c;
}

// --- properties ---------------------------------------------------------------------

void get_dataobject(Script& s) { s.answer(String(store(s).dataobject())); }

void set_dataobject(Script& s) {
  std::string name(s.arg(1).str());
  // An empty name clears the definition by passing nullptr. Any other name is looked up in the
  // runtime's DefinitionRegistry. The answer is 1 either way.
  auto def = name.empty() ? nullptr : s.runtime().service<DefinitionRegistry>().find(name);
  store(s).set_dataobject(name, std::move(def));
  s.answer(Integer(1));
}

// The item of an existing primary row; anything else ends the calling script.
int item_place(Script& s, int col_arg, int row_arg) {
  // Ends the script when the row argument is null, the column is unknown, or the primary buffer
  // has no such item. Callers may then read the item without a null check, but they re-read the
  // row argument themselves.
  int col = column_arg(s, col_arg);
  int64_t row = s.arg(row_arg).to_int64();
  if (s.arg(row_arg).is_null() || col == 0 || !store(s).item(row, col, Buffer::kPrimary)) s.fail();
  return col;
}

void get_item(Script& s) {
  int col = item_place(s, 1, 2);
  // The item property takes (column, row), so the column is argument 1 and the row is argument 2.
  s.answer(cell_value(*store(s).item(s.arg(2).to_int64(), col, Buffer::kPrimary), column_type(s, col)));
}

void set_item_property(Script& s) {
  int col = item_place(s, 1, 2);
  // Any result other than 1 from the engine ends the script instead of being answered.
  if (store(s).set_item_value(s.arg(2).to_int64(), col, s.arg(3)) != 1) s.fail();
  s.answer(Integer(1));
}

void get_data(Script& s) {
  // The data property takes (row, column), the reverse of item, hence item_place(s, 2, 1).
  int col = item_place(s, 2, 1);
  s.answer(cell_value(*store(s).item(s.arg(1).to_int64(), col, Buffer::kPrimary), column_type(s, col)));
}

void set_data_item(Script& s) {
  int col = item_place(s, 2, 1);
  if (store(s).set_item_value(s.arg(1).to_int64(), col, s.arg(3)) != 1) s.fail();
  s.answer(Integer(1));
}

// The fields of an object or structure in declaration order: the variables of the
// classes an application or the module declared (not those of the runtime's own).
std::vector<Value> fields_of(const Object* o) {
  // Stops at whichever is shorter, the class's declared variables or the object's values.
  // Variables owned by a host class are skipped, so only script-declared fields reach set_rows.
  std::vector<Value> fields;
  for (size_t i = 0; i < o->cls->variables.size() && i < o->vars.size(); ++i) {
    const Class* owner = o->cls->variables[i].owner;
    if (owner && is_host_class_name(owner->name)) continue;
    fields.push_back(o->vars[i]);
  }
  return fields;
}

void set_data_rows(Script& s) {
  const Array* a = s.arg(1).array();
  // A single element that is not a valid object rejects the whole array before any row is set. So
  // do a non-array argument and a store without a definition.
  if (!a || !store(s).definition()) return s.answer(Integer(-1));
  std::vector<std::vector<Value>> rows;
  for (const Value& e : a->items()) {
    Object* o = e.object();
    if (!is_valid(o)) return s.answer(Integer(-1));
    rows.push_back(fields_of(o));
  }
  // The engine's count is narrowed to int16, as is the integer result of every function declared
  // "integer" here.
  s.answer(Integer(static_cast<int16_t>(store(s).set_rows(rows))));
}

void get_syntax(Script& s) {
  const Definition* d = store(s).definition();
  // Without a definition the syntax is the empty string, not null.
  s.answer(String(d ? definition_text(*d) : std::string()));
}

// --- definition and transaction ------------------------------------------------------

void create(Script& s) {
  // The error goes out through the by-reference second argument. It is cleared to "" on success,
  // so a caller can test it without checking the result.
  if (s.arg(1).is_null()) {
    s.set_arg(2, String("The definition text is null."));
    return s.answer(Integer(-1));
  }
  std::string error;
  auto d = parse_definition(s.arg(1).str(), &error);
  if (!d) {
    s.set_arg(2, String(error));
    return s.answer(Integer(-1));
  }
  store(s).set_definition(std::move(d));
  s.set_arg(2, String(""));
  s.answer(Integer(1));
}

void settransobject(Script& s) {
  // An argument that carries no transaction state is refused, and the transaction set earlier
  // stays in place.
  if (!transaction_state(s.arg(1))) return s.answer(Integer(-1));
  state(s).transaction = s.arg(1);
  s.answer(Integer(1));
}

// --- database ------------------------------------------------------------------------

void retrieve(Script& s) {
  std::vector<Value> args;
  // Every argument is passed through in order. One body serves all 21 retrieve overloads
  // registered below, so argc alone tells how many retrieval arguments came in.
  for (int i = 1; i <= s.argc(); ++i) args.push_back(s.arg(i));
  SqlOutcome out;
  int64_t n = -1;
  // n stays -1 when there is no connection; report still runs so that dberror fires.
  if (Connection* c = connection(s, &out)) n = store(s).retrieve(*c, args, &out);
  report(s, out);
  s.answer(Long(wrap32(n)));
}

void update(Script& s) {
  // A null argument answers -1 before the edit is accepted or anything is reported. Both flags
  // default to true, matching the zero-argument overload.
  if (s.any_null()) return s.answer(Integer(-1));
  bool accept = s.argc() >= 1 ? s.arg(1).as_bool() : true;
  bool reset = s.argc() >= 2 ? s.arg(2).as_bool() : true;
  // A pending edit that cannot be accepted stops the save before any statement is sent.
  if (accept && accept_edit(s) != 1) return s.answer(Integer(-1));
  SqlOutcome out;
  int rc = -1;
  if (Connection* c = connection(s, &out)) {
    Value tr = state(s).transaction;
    // With autocommit set, the engine runs the save in a transaction of its own. That happens only
    // if none is open; otherwise the caller's transaction decides.
    bool own = s.get(tr, "autocommit").as_bool();
    rc = store(s).update(*c, reset, own, &out);
  }
  report(s, out);
  s.answer(Integer(static_cast<int16_t>(rc)));
}

void resetupdate(Script& s) {
  store(s).reset_update();
  s.answer(Integer(1));
}

void accepttext(Script& s) { s.answer(Integer(static_cast<int16_t>(accept_edit(s)))); }

// --- rows ----------------------------------------------------------------------------

void insertrow(Script& s) {
  if (s.any_null()) return s.answer(Long(-1));
  // The engine's row number is wrapped to 32 bits for the long result; null answers -1.
  s.answer(Long(wrap32(store(s).insert_row(s.arg(1).to_int64()))));
}

void deleterow(Script& s) {
  if (s.any_null()) return s.answer(Integer(-1));
  s.answer(Integer(static_cast<int16_t>(store(s).delete_row(s.arg(1).to_int64()))));
}

void reset(Script& s) {
  store(s).reset();
  s.answer(Integer(1));
}

void rowsdiscard(Script& s) {
  // The buffer is read before the null check, but both are tested together, so a null or unknown
  // buffer answers -1.
  auto b = buffer_of(s.arg(3));
  if (s.any_null() || !b) return s.answer(Integer(-1));
  s.answer(
      Integer(static_cast<int16_t>(store(s).rows_discard(s.arg(1).to_int64(), s.arg(2).to_int64(), *b))));
}

// Counts are wrapped to 32 bits because the script's long is 32-bit.
void rowcount(Script& s) { s.answer(Long(wrap32(store(s).row_count()))); }
void filteredcount(Script& s) { s.answer(Long(wrap32(store(s).filtered_count()))); }
void modifiedcount(Script& s) { s.answer(Long(wrap32(store(s).modified_count()))); }
void deletedcount(Script& s) { s.answer(Long(wrap32(store(s).deleted_count()))); }

// --- items ---------------------------------------------------------------------------

using Getter = Value (*)(const Cell&, const ColumnType&);

Body getter(Getter get, uint16_t type) {
  // One body per result type, reused by its four overloads. Null arguments answer a null of that
  // type, and the buffer defaults to primary and the original flag to false when the short form is
  // called.
  return [get, type](Script& s) {
    if (s.any_null()) return s.answer(Null(type));
    auto b = s.argc() >= 3 ? buffer_of(s.arg(3)) : Buffer::kPrimary;
    bool original = s.argc() >= 4 && s.arg(4).as_bool();
    int col = column_arg(s, 2);
    // A string that names no column is tried with compute_item before giving up. A value from
    // there is answered as is, bypassing the item lookup.
    if (col == 0 && b && s.arg(2).type() == kTypeString) {
      if (auto v = compute_item(store(s), s.arg(2).str(), s.arg(1).to_int64(), *b, type)) return s.answer(*v);
    }
    // An unknown buffer, an unknown column or a missing row all answer the type's default (for
    // example "" or 0) rather than null.
    const Cell* c = b && col ? store(s).item(s.arg(1).to_int64(), col, *b, original) : nullptr;
    s.answer(c ? get(*c, column_type(s, col)) : default_of(type));
  };
}

}  // namespace

std::optional<Value> stored_item(const DataStoreState& st, int64_t row, int col, uint16_t type) {
  // Reads the primary buffer only. Of the requested types, only string and double get an answer;
  // every other type gives nullopt, as does a missing item.
  const Cell* c = st.store.item(row, col, Buffer::kPrimary);
  if (!c) return std::nullopt;
  const ColumnType& t = column_type(st.store, col);
  if (type == kTypeString) return get_as_string(*c, t);
  if (type == kTypeDouble) return get_as_number(*c, t);
  return std::nullopt;
}

std::optional<StoredText> stored_text(const DataStoreState& st, int64_t row, int col, std::string& scratch) {
  const Cell* c = st.store.item(row, col, Buffer::kPrimary);
  if (!c) return std::nullopt;
  const ColumnType& t = column_type(st.store, col);
  // As get_as_string reads it: a text column's text as held, anything else as
  // its text form; a runtime text ends at its first NUL.
  if (t.kind == ColumnKind::kChar && !c->is_null()) return StoredText{false, qmrt::text::until_nul(c->as_text())};
  auto formatted = cell_text(*c, t);
  // When cell_text gives nothing, the result is flagged true with an empty view instead of
  // nullopt, so the caller can tell it apart from a missing item.
  if (!formatted) return StoredText{true, {}};
  scratch = std::move(*formatted);
  return StoredText{false, qmrt::text::until_nul(scratch)};
}

namespace {

void setitem(Script& s) {
  // Only the row and column are checked for null. The value argument may be null and goes to
  // set_item_value as given.
  if (s.arg(1).is_null() || s.arg(2).is_null()) return s.answer(Integer(-1));
  int col = column_arg(s, 2);
  if (col == 0) return s.answer(Integer(-1));
  s.answer(Integer(static_cast<int16_t>(store(s).set_item_value(s.arg(1).to_int64(), col, s.arg(3)))));
}

// Column 0 (or the name "") stands for the whole row.
int status_column(Script& s, int n) {
  // An unknown name gives -1. A number is clamped to -1..65536 so that the int cast cannot
  // overflow: 70000 becomes 65536 and -5 becomes -1. Rejecting values that are still out of range
  // is left to the engine.
  const Value& v = s.arg(n);
  if (v.type() == kTypeString) {
    if (v.str().empty()) return 0;
    int c = store(s).column_index(v.str());
    return c > 0 ? c : -1;
  }
  return static_cast<int>(std::clamp<int64_t>(v.to_int64(), -1, 65536));
}

void getitemstatus(Script& s) {
  auto b = buffer_of(s.arg(3));
  std::optional<ItemStatus> st;
  // A null argument, an unknown buffer, or no status from the engine all answer a null
  // rfitemstatus.
  if (!s.any_null() && b) st = store(s).item_status(s.arg(1).to_int64(), status_column(s, 2), *b);
  if (!st) return s.answer(Null(enum_rfitemstatus()));
  s.answer(EnumValue(enum_rfitemstatus(), static_cast<int16_t>(*st)));
}

void setitemstatus(Script& s) {
  auto b = buffer_of(s.arg(3));
  // Only codes 0..3 reach the cast to ItemStatus; any other code answers -1.
  int16_t code = s.arg(4).as_int16();
  if (s.any_null() || !b || code < 0 || code > 3) return s.answer(Integer(-1));
  s.answer(Integer(static_cast<int16_t>(store(s).set_item_status(s.arg(1).to_int64(), status_column(s, 2), *b,
                                                                 static_cast<ItemStatus>(code)))));
}

void getrowidfromrow(Script& s) {
  // Failures answer 0, the value that stands for no row.
  auto b = s.argc() >= 2 ? buffer_of(s.arg(2)) : Buffer::kPrimary;
  if (s.any_null() || !b) return s.answer(Long(0));
  s.answer(Long(store(s).row_id(s.arg(1).to_int64(), *b)));
}

void getrowfromrowid(Script& s) {
  auto b = s.argc() >= 2 ? buffer_of(s.arg(2)) : Buffer::kPrimary;
  if (s.any_null() || !b) return s.answer(Long(0));
  int64_t id = s.arg(1).to_int64();
  // Ids outside 1..INT32_MAX answer 0 before the narrowing to int32_t. For example, 2147483648
  // would otherwise wrap to a negative id.
  if (id < 1 || id > INT32_MAX) return s.answer(Long(0));
  s.answer(Long(wrap32(store(s).row_from_id(static_cast<int32_t>(id), *b))));
}

// --- import --------------------------------------------------------------------------

void importstring(Script& s) {
  // -3 marks a null argument. For importfile, -5 marks a file that could not be read; otherwise
  // both answer import_text's result.
  if (s.any_null()) return s.answer(Long(-3));
  s.answer(Long(wrap32(store(s).import_text(s.arg(1).str()))));
}

void importfile(Script& s) {
  if (s.any_null()) return s.answer(Long(-3));
  std::string text;
  if (!read_regular_file(std::string(s.arg(1).str()), text)) return s.answer(Long(-5));
  s.answer(Long(wrap32(store(s).import_text(text))));
}

// --- current row and column, edit ------------------------------------------------------

void getrow(Script& s) { s.answer(Long(wrap32(store(s).current_row()))); }

// Moving to another row or column first puts a pending edit into its item; an
// edit that does not go in keeps the current item where it is (answer -1)
// instead of being lost.
bool leave_item(Script& s, int64_t row, int col) {
  // With no pending text, or when the target is the current item itself, nothing needs accepting,
  // and the pending text stays put.
  DataStore& ds = store(s);
  if (!ds.pending_text() || (row == ds.current_row() && col == ds.current_column())) return true;
  return accept_edit(s) == 1;
}

void setrow(Script& s) {
  if (s.any_null()) return s.answer(Integer(-1));
  int64_t row = s.arg(1).to_int64();
  // Row 0 is allowed without a matching row; any other row must exist in the primary buffer.
  if (row != 0 && !store(s).row_at(row, Buffer::kPrimary)) return s.answer(Integer(-1));
  if (!leave_item(s, row, store(s).current_column())) return s.answer(Integer(-1));
  s.answer(Integer(static_cast<int16_t>(store(s).set_current_row(row))));
}

void getcolumn(Script& s) { s.answer(Integer(static_cast<int16_t>(store(s).current_column()))); }

void getcolumnname(Script& s) {
  // Column 0, meaning no current column, gives the empty name without touching the definition.
  int col = store(s).current_column();
  s.answer(
      String(col > 0 ? store(s).definition()->columns[static_cast<size_t>(col - 1)].name : std::string()));
}

void setcolumn(Script& s) {
  if (s.any_null()) return s.answer(Integer(-1));
  int col = column_arg(s, 1);
  if (col == 0) return s.answer(Integer(-1));
  // The current row is kept; only the column changes, after any pending edit has gone in.
  if (!leave_item(s, store(s).current_row(), col)) return s.answer(Integer(-1));
  s.answer(Integer(static_cast<int16_t>(store(s).set_current_column(col))));
}

void gettext(Script& s) {
  DataStore& ds = store(s);
  // Text set by settext and not yet accepted wins over the item's value. With no current item the
  // answer is "".
  if (ds.pending_text()) return s.answer(String(*ds.pending_text()));
  const Cell* c = ds.item(ds.current_row(), ds.current_column(), Buffer::kPrimary);
  auto t = c ? cell_text(*c, column_type(s, ds.current_column())) : std::nullopt;
  s.answer(String(t.value_or("")));
}

// Text typed into the current item: AcceptText moves it into the row.
void settext(Script& s) {
  DataStore& ds = store(s);
  // Needs a current row and column, both from 1 up; the text waits there until AcceptText or a
  // move to another item.
  if (s.any_null() || ds.current_row() < 1 || ds.current_column() < 1) return s.answer(Integer(-1));
  ds.set_pending_text(std::string(s.arg(1).str()));
  s.answer(Integer(1));
}

std::string retrieve_declaration(int n) {
  // For example, n = 2 gives "public function long retrieve(any aa_arg1, any aa_arg2)", and n = 0
  // gives "retrieve()".
  std::string d = "public function long retrieve(";
  for (int i = 1; i <= n; ++i) d += (i > 1 ? ", any aa_arg" : "any aa_arg") + std::to_string(i);
  return d + ")";
}

}  // namespace

DataStoreState& data_state(Script& s) { return *datastore_state(s.self()); }

int accept_edit(Script& s) {
  // When the object's native part is a DataStoreCarrier, the edit goes through its accept_text.
  // Only otherwise does the store accept the text itself.
  if (auto* carrier = dynamic_cast<DataStoreCarrier*>(s.self()->native.get())) return carrier->accept_text(s);
  return data_state(s).store.accept_text();
}

void add_data_functions(HostClassBuilder& b, uint16_t& slot) {
  // Each add takes the next slot, so a function's slot follows from the order of these calls.
  // Inserting or reordering a line shifts every slot after it, including those add_query_functions
  // takes.
  auto add = [&](const std::string& decl, Body body) { b.script(slot++, decl, std::move(body)); };
  add("public function string __get_attribute_dataobject()", get_dataobject);
  add("public function integer __set_attribute_dataobject(string as_name)", set_dataobject);
  add("public function any __get_attribute_item(string as_column, long al_row)", get_item);
  add("public function integer __set_attribute_item(string as_column, long al_row, any aa_value)",
      set_item_property);
  add("public function any __get_attribute_data(long al_row, integer ai_column)", get_data);
  add("public function integer __set_attribute_data(long al_row, integer ai_column, any aa_value)",
      set_data_item);
  add("public function integer __set_attribute_data(quillobject apo_data[])", set_data_rows);
  add("public function any __get_attribute_syntax()", get_syntax);
  add("public function integer create(string as_syntax, ref string as_error)", create);
  add("public function integer settransobject(transaction atr_object)", settransobject);
  // Registers 21 retrieve overloads, taking 0 through 20 arguments, all with the same body.
  for (int n = 0; n <= 20; ++n) add(retrieve_declaration(n), retrieve);
  add("public function integer update()", update);
  add("public function integer update(boolean ab_accept)", update);
  add("public function integer update(boolean ab_accept, boolean ab_resetflags)", update);
  add("public function integer resetupdate()", resetupdate);
  add("public function integer accepttext()", accepttext);
  add("public function long insertrow(long al_row)", insertrow);
  add("public function integer deleterow(long al_row)", deleterow);
  add("public function integer reset()", reset);
  add("public function integer rowsdiscard(long al_first, long al_last, rfbuffer ae_buffer)", rowsdiscard);
  add("public function long rowcount()", rowcount);
  add("public function long filteredcount()", filteredcount);
  add("public function long modifiedcount()", modifiedcount);
  add("public function long deletedcount()", deletedcount);
  // Each row of this table yields four overloads: column by name or by number, each with and
  // without buffer and original. That makes 24 getters sharing six bodies.
  struct {
    const char* name;
    const char* result;
    Getter get;
    uint16_t type;
  } getters[] = {
      {"getitemstring", "string", get_as_string, kTypeString},
      {"getitemnumber", "double", get_as_number, kTypeDouble},
      {"getitemdecimal", "decimal", get_as_decimal, kTypeDecimal},
      {"getitemdate", "date", get_as_date, kTypeDate},
      {"getitemtime", "time", get_as_time, kTypeTime},
      {"getitemdatetime", "datetime", get_as_datetime, kTypeDateTime},
  };
  for (const auto& g : getters) {
    std::string head = std::string("public function ") + g.result + " " + g.name + "(long al_row, ";
    for (const char* col : {"string as_column", "integer ai_column"}) {
      add(head + col + ")", getter(g.get, g.type));
      add(head + col + ", rfbuffer ae_buffer, boolean ab_original)", getter(g.get, g.type));
    }
  }
  add("public function integer setitem(long al_row, string as_column, any aa_value)", setitem);
  add("public function integer setitem(long al_row, integer ai_column, any aa_value)", setitem);
  add("public function rfitemstatus getitemstatus(long al_row, integer ai_column, rfbuffer ae_buffer)",
      getitemstatus);
  add("public function rfitemstatus getitemstatus(long al_row, string as_column, rfbuffer ae_buffer)",
      getitemstatus);
  add("public function integer setitemstatus(long al_row, integer ai_column, rfbuffer ae_buffer, "
      "rfitemstatus ae_status)",
      setitemstatus);
  add("public function integer setitemstatus(long al_row, string as_column, rfbuffer ae_buffer, "
      "rfitemstatus ae_status)",
      setitemstatus);
  add("public function long getrowidfromrow(long al_row)", getrowidfromrow);
  add("public function long getrowidfromrow(long al_row, rfbuffer ae_buffer)", getrowidfromrow);
  add("public function long getrowfromrowid(long al_rowid)", getrowfromrowid);
  add("public function long getrowfromrowid(long al_rowid, rfbuffer ae_buffer)", getrowfromrowid);
  add("public function long importstring(string as_text)", importstring);
  add("public function long importfile(string as_file)", importfile);
  add("public function long getrow()", getrow);
  add("public function integer setrow(long al_row)", setrow);
  add("public function integer getcolumn()", getcolumn);
  add("public function string getcolumnname()", getcolumnname);
  add("public function integer setcolumn(integer ai_column)", setcolumn);
  add("public function integer setcolumn(string as_column)", setcolumn);
  add("public function string gettext()", gettext);
  add("public function integer settext(string as_text)", settext);
  add_query_functions(b, slot);
  // The event has no body of its own; report raises it with these five arguments in this order.
  add("event long dberror(long sqldbcode, string sqlerrtext, string sqlsyntax, rfbuffer buffer, long row)",
      nullptr);
}

QMRT_HOST_CLASS(datastore) {
  // Slots start at kFirstDataStoreSlot. The native hook gives every datastore object a fresh
  // DataStoreState, which data_state later finds through datastore_state.
  uint16_t slot = kFirstDataStoreSlot;
  HostClassBuilder b("datastore", "nonvisualobject");
  add_data_functions(b, slot);
  b.native([](Object&) { return std::make_unique<DataStoreState>(); });
  return b.build();
}

}  // namespace qmrt::data
