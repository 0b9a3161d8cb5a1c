// The data store's functions over filters, sorts, finds, group breaks, property
// paths and row copies and moves (see store/data_functions.h); the Rowframe control
// declares them too.
#include "host/data/store/cell_values.h"
#include "host/data/store/data_functions.h"
#include "host/runtime/datetime.h"

namespace qmrt::data {
namespace {

// Every function here that needs only the store reaches it through this; the describe and modify
// wrappers read data_state directly because they also need the view.
DataStore& store(Script& s) { return data_state(s).store; }

// Narrowing to int16_t keeps only the low 16 bits of the store's result, so 40000 would answer
// -25536.
Value answer16(int v) { return Integer(static_cast<int16_t>(v)); }

void setfilter(Script& s) {
  // Any null argument answers -1 and leaves the store's filter unchanged.
  if (s.any_null()) return s.answer(Integer(-1));
  s.answer(answer16(store(s).set_filter(s.arg(1).str())));
}

void filter(Script& s) { s.answer(answer16(store(s).filter())); }

void find(Script& s) {
  if (s.any_null()) return s.answer(Long(-1));
  s.answer(Long(wrap32(store(s).find(s.arg(1).str(), s.arg(2).to_int64(), s.arg(3).to_int64()))));
}

void setsort(Script& s) {
  if (s.any_null()) return s.answer(Integer(-1));
  s.answer(answer16(store(s).set_sort(s.arg(1).str())));
}

void sort(Script& s) { s.answer(answer16(store(s).sort())); }

void findgroupchange(Script& s) {
  if (s.any_null()) return s.answer(Long(-1));
  int64_t level = s.arg(2).to_int64();
  // The level is range-checked before the cast to int, so 0 or 40000 answers -1 and never reaches
  // the store.
  if (level < 1 || level > INT16_MAX) return s.answer(Long(-1));
  s.answer(Long(wrap32(store(s).find_group_change(s.arg(1).to_int64(), static_cast<int>(level)))));
}

void describe_paths(Script& s) {
  // A null path text answers "!" instead of a description.
  if (s.any_null()) return s.answer(String("!"));
  DataStoreState& st = data_state(s);
  s.answer(String(data::describe(st.store, st.view, s.arg(1).str())));
}

void modify_settings(Script& s) {
  // A null argument answers an error text rather than the result of modify.
  if (s.any_null()) return s.answer(String("the modification text is null"));
  DataStoreState& st = data_state(s);
  s.answer(String(data::modify(st.store, st.view, s.arg(1).str())));
}

// rowscopy and rowsmove (first, last, buffer, target, before, target buffer).
template <bool kMove>
void copy_rows(Script& s) {
  // Both buffers and the target are resolved before the null check, and any that fails to resolve
  // also answers -1 without touching either store.
  auto from = buffer_of(s.arg(3));
  auto to = buffer_of(s.arg(6));
  DataStoreState* target = datastore_state(s.arg(4));
  if (s.any_null() || !from || !to || !target) return s.answer(Integer(-1));
  DataStore& ds = store(s);
  int64_t first = s.arg(1).to_int64(), last = s.arg(2).to_int64(), before = s.arg(5).to_int64();
  // kMove picks the operation at compile time; both calls take the same six values, with the
  // target's own store receiving the rows.
  int rc = kMove ? ds.rows_move(first, last, *from, target->store, before, *to)
                 : ds.rows_copy(first, last, *from, target->store, before, *to);
  s.answer(answer16(rc));
}

}  // namespace

// nullopt means there is no definition or the name is not a computed field; Null(type) means the
// field exists but gives no value of the asked type.
std::optional<Value> compute_item(DataStore& ds, std::string_view name, int64_t row, Buffer b,
                                  uint16_t type) {
  const Definition* d = ds.definition();
  auto ref = d ? d->find_object(name) : std::nullopt;
  if (!ref || ref->kind != ObjectKind::kCompute) return std::nullopt;
  ExprValue v;
  // A row below 1, a failed evaluation or a null result all answer a null of the asked type.
  if (row < 1 || !ds.evaluate(d->computes[ref->index].expression, row, b, v) || v.is_null())
    return Null(type);
  switch (type) {
    case kTypeString:
      // Any kind of result converts to a string through its display text.
      return String(v.display());
    case kTypeDouble:
      // A non-number result gives null rather than being parsed.
      return v.is_number() ? Double(v.to_double()) : Null(type);
    case kTypeDecimal: {
      auto dec = v.to_decimal();
      return dec ? DecimalValue(*dec) : Null(type);
    }
    case kTypeDate:
      // Only a date-kind result converts; a datetime result asked for as a date gives null.
      return v.kind() == ExprValue::kDate ? DateValue(decode_date(v.whole())) : Null(type);
    case kTypeTime:
      return v.kind() == ExprValue::kTime ? TimeValue(decode_time(v.whole())) : Null(type);
    case kTypeDateTime:
      return v.kind() == ExprValue::kDateTime ? DateTimeValue(decode_datetime(v.whole())) : Null(type);
    // Any other asked type, such as long, answers null even when the expression has a value.
    default:
      return Null(type);
  }
}

void add_query_functions(HostClassBuilder& b, uint16_t& slot) {
  // Each registration takes the next slot, so the caller's counter ends ten past where it started
  // and the order of the calls fixes each function's slot.
  auto add = [&](const std::string& decl, Body body) { b.script(slot++, decl, std::move(body)); };
  add("public function integer setfilter(string as_filter)", setfilter);
  add("public function integer filter()", filter);
  add("public function long find(string as_expression, long al_start, long al_end)", find);
  add("public function integer setsort(string as_sort)", setsort);
  add("public function integer sort()", sort);
  add("public function long findgroupchange(long al_row, integer ai_level)", findgroupchange);
  add("public function string describe(string as_paths)", describe_paths);
  add("public function string modify(string as_settings)", modify_settings);
  add("public function integer rowscopy(long al_first, long al_last, rfbuffer ae_buffer, quillobject "
      "apo_target, "
      "long al_before, rfbuffer ae_targetbuffer)",
      copy_rows<false>);
  // rowsmove shares rowscopy's declaration and body and differs only in the template argument.
  add("public function integer rowsmove(long al_first, long al_last, rfbuffer ae_buffer, quillobject "
      "apo_target, "
      "long al_before, rfbuffer ae_targetbuffer)",
      copy_rows<true>);
}

}  // namespace qmrt::data
