// The header click's user-defined sort without a runtime call per comparison.
// The list view's sort asks its sort event for each pair, the event forwards to
// this service's qel_sort, and qel_sort reads both items' texts, asks the list
// view for the column's record and converts both texts: some ten calls for each
// of n log n comparisons. Where every one of those calls would reach the
// library's own bodies, none of them can be observed, and the same answers come
// from each item's value read once: the items are ordered by the list view's
// own merge with those answers and moved into place through GetItem and SetItem.
#include <optional>
#include <vector>

#include "host/runtime/datetime.h"
#include "host/runtime/operations.h"
#include "host/ui/ui_enums.h"
#include "qel/control/lvsrv_sort.h"
#include "qel/frame/library_answers.h"
#include "qel/slots.h"

namespace qel::lvsort {

using namespace qmrt;  // NOLINT

namespace {

// The list view's functions that the direct sort calls in place of the
// pairwise calls, by slot.
struct ListSlots {
  uint16_t totalitems, getcell, getitem, setitem;
};

// The slots, when every call of the pairwise sort, and every call made in its
// place, reaches the library's own bodies: the list view's functions its own,
// u_lvs's sort event forwarding to this very service, and its column record
// coming from the library's data source.
std::optional<ListSlots> nothing_observes(Script& s, const Value& requestor, Conversion c) {
  // A real conversion may raise an error per conversion: its count would differ.
  if (c == Conversion::kReal) return std::nullopt;
  if (!s.own_body_answers(qel::slot::qel_n_cst_lvsrv_sort::qel_sort)) return std::nullopt;
  Runtime& rt = s.runtime();
  Class* lv = requestor.object()->cls;
  const Value n = Integer(1), text = String(""), item = Null(kTypeAny);
  auto listview = [&](std::string_view name, std::initializer_list<Value> args) {
    return library_slot(rt, lv, "listview", name, ScriptKind::kFunction, args);
  };
  const int32_t slots[] = {
      listview("totalitems", {}),
      listview("getitem", {n, n, text}),
      listview("getitem", {n, item}),
      listview("setitem", {n, item}),
      listview("sort", {EnumValue(enum_grsorttype(), 3), n}),
      library_slot(rt, lv, "u_lvs", "sort", ScriptKind::kEvent, {n, n, n}),
      library_slot(rt, lv, "u_lvs", "of_getcolumninfo", ScriptKind::kFunction, {n, item})};
  for (int32_t slot : slots)
    if (slot < 0) return std::nullopt;
  if (!Script::same(s.get(requestor, "inv_sort"), s.this_ref())) return std::nullopt;
  const Value source = s.get(requestor, "inv_datasource");
  if (!is_valid(source) || !library_answers(source.object()->cls, rt.find_class("qel_n_cst_lvsrv_datasource"),
                                            qel::slot::qel_n_cst_lvsrv_datasource::of_getcolumninfo))
    return std::nullopt;
  auto at = [&](size_t i) { return static_cast<uint16_t>(slots[i]); };
  return ListSlots{at(0), at(1), at(2), at(3)};
}

// An item in the sort: its index and its converted value, in a form that
// compares as the runtime compares it (dates and times packed into two whole
// numbers; any other value kept aside and compared by the runtime's rule).
struct Entry {
  int64_t hi = 0, lo = 0;
  int32_t index = 0;
  enum : uint8_t { kNull, kPacked, kValue } kind = kNull;
};

int64_t packed_date(const Date& d) { return int64_t{d.year} * 65536 + d.month * 256 + d.day; }
int64_t packed_time(const Time& t) {
  return (((int64_t{t.hour} * 256 + t.minute) * 256 + t.second) << 32) + t.microsecond;
}

Entry entry_of(int32_t index, const Value& v) {
  Entry e;
  e.index = index;
  if (v.is_null()) return e;
  e.kind = Entry::kPacked;
  switch (v.type()) {
    case kTypeDate:
      e.hi = packed_date(v.as_date());
      break;
    case kTypeTime:
      e.lo = packed_time(v.as_time());
      break;
    case kTypeDateTime:
      e.hi = packed_date(v.as_datetime().date);
      e.lo = packed_time(v.as_datetime().time);
      break;
    default:
      e.kind = Entry::kValue;
  }
  return e;
}

// The order the list view's user-defined sort gives the entries: a bottom-up
// merge that takes from the right run only when `after(left, right)`, so the
// same answers give the same order whether or not they are consistent.
template <class After>
void merge(std::vector<Entry>& entries, After after) {
  const size_t n = entries.size();
  std::vector<Entry> scratch(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) scratch[out++] = after(entries[a], entries[b]) ? entries[b++] : entries[a++];
      while (a < mid) scratch[out++] = entries[a++];
      while (b < hi) scratch[out++] = entries[b++];
    }
    entries.swap(scratch);
  }
}

}  // namespace

bool sort_directly(Script& s, const Value& requestor, const Value& column, Conversion c, int32_t modifier) {
  const std::optional<ListSlots> slots = nothing_observes(s, requestor, c);
  if (!slots) return false;
  // Every comparison answers 0 for a type that converts to nothing: nothing moves.
  if (c == Conversion::kNone) return true;
  const int32_t n = static_cast<int32_t>(s.call_slot(requestor, slots->totalitems).to_int64());
  // Each item's value as qel_sort converts it, read once.
  std::vector<Entry> entries;
  std::vector<Value> values;
  entries.reserve(static_cast<size_t>(std::max(n, 0)));
  for (int32_t i = 1; i <= n; ++i) {
    Value text = String("");
    s.call_slot(requestor, slots->getcell, Integer(wrap16(i)), column, ref(text));
    Value v = convert(s, c, text);
    entries.push_back(entry_of(i, v));
    if (entries.back().kind == Entry::kValue) {
      if (values.empty()) values.resize(static_cast<size_t>(n));
      values[static_cast<size_t>(i - 1)] = std::move(v);
    }
  }
  // x < y as qel_sort compares: a null compares with nothing.
  auto less = [&](const Entry& x, const Entry& y) {
    if (x.kind == Entry::kPacked && y.kind == Entry::kPacked)
      return x.hi < y.hi || (x.hi == y.hi && x.lo < y.lo);
    if (x.kind != Entry::kValue || y.kind != Entry::kValue) return false;
    return any_less(values[static_cast<size_t>(x.index - 1)], values[static_cast<size_t>(y.index - 1)])
        .value_or(false);
  };
  // qel_sort answers above 0 when the second item's value is below the first's
  // (ascending) or the first's below the second's (descending).
  if (modifier > 0)
    merge(entries, [&](const Entry& x, const Entry& y) { return less(y, x); });
  else
    merge(entries, [&](const Entry& x, const Entry& y) { return less(x, y); });
  std::vector<int32_t> order(entries.size());
  for (size_t p = 0; p < entries.size(); ++p) order[p] = entries[p].index;
  // The items move along the cycles of the order: each place is read before it
  // is written, and only one item of a cycle waits at a time.
  const Value item_type = s.no_object("listviewitem");
  auto read = [&](int32_t index) {
    Value item = item_type;
    s.call_slot(requestor, slots->getitem, Integer(wrap16(index)), ref(item));
    return item;
  };
  auto write = [&](int32_t index, Value item) {
    s.call_slot(requestor, slots->setitem, Integer(wrap16(index)), std::move(item));
  };
  std::vector<bool> placed(order.size());
  for (int32_t start = 1; start <= static_cast<int32_t>(order.size()); ++start) {
    if (placed[static_cast<size_t>(start - 1)] || order[static_cast<size_t>(start - 1)] == start) continue;
    Value first = read(start);
    int32_t at = start;
    for (int32_t from; (from = order[static_cast<size_t>(at - 1)]) != start; at = from) {
      write(at, read(from));
      placed[static_cast<size_t>(at - 1)] = true;
    }
    write(at, std::move(first));
    placed[static_cast<size_t>(at - 1)] = true;
  }
  return true;
}

}  // namespace qel::lvsort
