// The header click's user-defined sort without a runtime call per comparison.
// The list view's sort asks its sort event for each pair, the event forwards to
// this service's qel_sort, and qel_sort reads both items' texts, asks the list
// view for the column's record and converts both texts: some ten calls for each
// of n log n comparisons. Where every one of those calls would reach the
// library's own bodies, none of them can be observed, and the same order comes
// from each item's value read once.
//
// Each value becomes an unsigned whole number that orders as qel_sort compares
// (dates, times and date-times by their fields, decimals at one common scale),
// and the items are ordered by a stable radix sort of those numbers beside the
// items' indexes, so the whole sort stays linear in the items. Where some value
// has no such number (a null, a decimal too wide at the common scale) the items
// are ordered by a copy of the list view's own merge with qel_sort's answers.
// Then the items move into that order through GetItem and SetItem.
#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <utility>
#include <vector>

#include "host/runtime/datetime.h"
#include "host/runtime/decimal.h"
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

// ---- keys: unsigned numbers in the order the runtime compares the values ----

// Dates, times and date-times compare field by field; the runtime's years lie
// in 0..9999 and its fields in their calendar ranges, which these widths hold
// with room to spare (anything else has no key).
std::optional<uint64_t> date_key(const Date& d) {
  if (d.year < 0 || d.year >= (1 << 14) || d.month >= 16 || d.day >= 32) return std::nullopt;
  return uint64_t(d.year) << 9 | uint64_t(d.month) << 5 | d.day;  // 23 bits
}

std::optional<uint64_t> time_key(const Time& t) {
  if (t.hour >= 32 || t.minute >= 64 || t.second >= 64 || t.microsecond >= (1u << 20)) return std::nullopt;
  return (uint64_t(t.hour) << 12 | uint64_t(t.minute) << 6 | t.second) << 20 | t.microsecond;  // 37 bits
}

std::optional<uint64_t> datetime_key(const DateTime& dt) {
  std::optional<uint64_t> d = date_key(dt.date), t = time_key(dt.time);
  if (!d || !t) return std::nullopt;
  return *d << 37 | *t;
}

// Decimals compare by value (1.5 equals 1.50): each is scaled to the largest
// scale among them and offset by 2^63 so that negative values come first.
// Nothing when some value does not fit in 63 bits at that scale.
std::optional<std::vector<uint64_t>> decimal_keys(const std::vector<Decimal>& decimals) {
  using U128 = unsigned __int128;
  auto scale_of = [](const Decimal& d) { return std::min<int>(d.scale, kDecimalMaxScale); };
  int common = 0;
  for (const Decimal& d : decimals) common = std::max(common, scale_of(d));
  constexpr uint64_t kOffset = uint64_t{1} << 63;
  std::vector<uint64_t> keys;
  keys.reserve(decimals.size());
  for (const Decimal& d : decimals) {
    U128 m = U128(d.hi) << 64 | U128(d.mid) << 32 | d.lo;
    for (int i = scale_of(d); i < common && m < kOffset; ++i) m *= 10;
    if (m >= kOffset) return std::nullopt;
    const auto magnitude = static_cast<uint64_t>(m);
    keys.push_back(d.negative && magnitude ? kOffset - magnitude : kOffset + magnitude);
  }
  return keys;
}

// ---- reading the items ----

class Reader {
 public:
  Reader(Script& s, const Value& requestor, const ListSlots& slots, const Value& column, Conversion c)
      : s_(s), requestor_(requestor), slots_(slots), column_(column), c_(c) {}

  // Item i's text of the column as qel_sort converts it.
  Value value(int32_t i) {
    s_.call_slot(requestor_, slots_.getcell, Integer(wrap16(i)), column_, ref(text_));
    return convert(s_, c_, text_);
  }

  // Every item's key, in the items' order; nothing when some value has none.
  std::optional<std::vector<uint64_t>> keys(int32_t n) {
    std::vector<uint64_t> keys;
    std::vector<Decimal> decimals;
    keys.reserve(static_cast<size_t>(n));
    for (int32_t i = 1; i <= n; ++i) {
      const Value v = value(i);
      if (v.is_null()) return std::nullopt;
      std::optional<uint64_t> key;
      switch (v.type()) {
        case kTypeDate:
          key = date_key(v.as_date());
          break;
        case kTypeTime:
          key = time_key(v.as_time());
          break;
        case kTypeDateTime:
          key = datetime_key(v.as_datetime());
          break;
        case kTypeDecimal:
          if (decimals.empty()) decimals.reserve(static_cast<size_t>(n));
          decimals.push_back(v.as_decimal());
          continue;
        default:
          break;
      }
      if (!key) return std::nullopt;
      keys.push_back(*key);
    }
    if (decimals.empty()) return keys;
    if (!keys.empty()) return std::nullopt;  // one conversion gives one type
    return decimal_keys(decimals);
  }

 private:
  Script& s_;
  const Value& requestor_;
  const ListSlots& slots_;
  const Value& column_;
  Conversion c_;
  Value text_ = String("");
};

// ---- ordering ----

// Sorts the words stably by their bits [from, from + bits), in passes of at
// most 11 bits (a pass's counts stay in the first-level cache); a pass in
// which every word has the same digit moves nothing and is skipped.
void sort_by_bits(std::vector<uint64_t>& words, std::vector<uint64_t>& scratch, int from, int bits) {
  constexpr int kMaxDigit = 11;
  const int passes = (bits + kMaxDigit - 1) / kMaxDigit;
  const int digit = passes ? (bits + passes - 1) / passes : 0;
  std::array<uint32_t, (1 << kMaxDigit)> count;
  for (int at = from; at < from + bits; at += digit) {
    const int width = std::min(digit, from + bits - at);
    const uint64_t mask = (uint64_t{1} << width) - 1;
    std::fill_n(count.begin(), size_t{1} << width, 0);
    for (uint64_t w : words) ++count[(w >> at) & mask];
    if (count[(words.front() >> at) & mask] == words.size()) continue;
    uint32_t sum = 0;
    for (size_t d = 0; d <= mask; ++d) sum += std::exchange(count[d], sum);
    for (uint64_t w : words) scratch[count[(w >> at) & mask]++] = w;
    words.swap(scratch);
  }
}

// The indexes 1..n ordered as qel_sort's answers order them: by key, ascending
// or descending, equal keys in the order they stand (the list view's merge
// keeps the order of items it finds equal). Each key, counted from the least
// (descending: from the greatest), sits above its item's index in one word;
// keys too wide to share a word with the index are sorted in parts, the lower
// part first.
std::vector<int32_t> radix_order(const std::vector<uint64_t>& keys, bool descending) {
  const size_t n = keys.size();
  std::vector<int32_t> order(n);
  if (n == 0) return order;
  const auto [least, greatest] = std::minmax_element(keys.begin(), keys.end());
  const uint64_t low = *least, high = *greatest;
  const int index_bits = std::max(1, static_cast<int>(std::bit_width(n - 1)));
  const uint64_t index_mask = (uint64_t{1} << index_bits) - 1;
  const int key_bits = std::bit_width(high - low);
  const int part_bits = 64 - index_bits;
  std::vector<uint64_t> words(n), scratch(n);
  for (size_t i = 0; i < n; ++i) words[i] = i;
  for (int part = 0; part < key_bits; part += part_bits) {
    const int bits = std::min(part_bits, key_bits - part);
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    for (uint64_t& w : words) {
      const uint64_t i = w & index_mask;
      const uint64_t key = descending ? high - keys[i] : keys[i] - low;
      w = ((key >> part) & mask) << index_bits | i;
    }
    sort_by_bits(words, scratch, index_bits, bits);
  }
  for (size_t p = 0; p < n; ++p) order[p] = static_cast<int32_t>(words[p] & index_mask) + 1;
  return order;
}

// The order the list view's user-defined sort gives the items with qel_sort's
// answers on their values (a null compares with nothing): a bottom-up merge
// that takes from the right run only when the left item belongs after the
// right one, so the same answers give the same order whether or not they are
// consistent.
std::vector<int32_t> merge_order(const std::vector<Value>& values, bool descending) {
  auto less = [&](int32_t x, int32_t y) {
    return any_less(values[static_cast<size_t>(x - 1)], values[static_cast<size_t>(y - 1)]).value_or(false);
  };
  const size_t n = values.size();
  std::vector<int32_t> order(n), scratch(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<int32_t>(i + 1);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) {
        const bool after = descending ? less(order[a], order[b]) : less(order[b], order[a]);
        scratch[out++] = after ? order[b++] : order[a++];
      }
      while (a < mid) scratch[out++] = order[a++];
      while (b < hi) scratch[out++] = order[b++];
    }
    order.swap(scratch);
  }
  return order;
}

// ---- moving ----

// The items move along the cycles of the order: each place is read before it
// is written, and only one item of a cycle waits at a time. Two structures
// serve every move: GetItem fills the one it is handed, and SetItem reads it
// through a reference instead of a copy (the list view's own SetItem only
// reads its argument).
void move_items(Script& s, const Value& requestor, const ListSlots& slots, const std::vector<int32_t>& order) {
  Value waiting = s.no_object("listviewitem"), moving = waiting;
  auto read = [&](int32_t index, Value& item) {
    s.call_slot(requestor, slots.getitem, Integer(wrap16(index)), ref(item));
  };
  auto write = [&](int32_t index, Value& item) {
    s.call_slot(requestor, slots.setitem, Integer(wrap16(index)), ref(item));
  };
  std::vector<bool> placed(order.size());
  for (int32_t start = 1; start <= static_cast<int32_t>(order.size()); ++start) {
    if (placed[static_cast<size_t>(start - 1)] || order[static_cast<size_t>(start - 1)] == start) continue;
    read(start, waiting);
    int32_t at = start;
    for (int32_t from; (from = order[static_cast<size_t>(at - 1)]) != start; at = from) {
      read(from, moving);
      write(at, moving);
      placed[static_cast<size_t>(at - 1)] = true;
    }
    write(at, waiting);
    placed[static_cast<size_t>(at - 1)] = true;
  }
}

}  // namespace

bool sort_directly(Script& s, const Value& requestor, const Value& column, Conversion c, int32_t modifier) {
  const std::optional<ListSlots> slots = nothing_observes(s, requestor, c);
  if (!slots) return false;
  // Every comparison answers 0 for a type that converts to nothing: nothing moves.
  if (c == Conversion::kNone) return true;
  const int32_t n = std::max<int32_t>(
      0, static_cast<int32_t>(s.call_slot(requestor, slots->totalitems).to_int64()));
  // qel_sort answers above 0 when the second item's value is below the first's
  // (ascending) or the first's below the second's (descending).
  const bool descending = modifier <= 0;
  Reader reader(s, requestor, *slots, column, c);
  std::vector<int32_t> order;
  if (std::optional<std::vector<uint64_t>> keys = reader.keys(n)) {
    order = radix_order(*keys, descending);
  } else {
    std::vector<Value> values;
    values.reserve(static_cast<size_t>(n));
    for (int32_t i = 1; i <= n; ++i) values.push_back(reader.value(i));
    order = merge_order(values, descending);
  }
  move_items(s, requestor, *slots, order);
  return true;
}

}  // namespace qel::lvsort
