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
// Then the items move into that order through GetItem and SetItem: each item
// is read once, in the list's order, beside its value, into a record of the
// sort's own, and each place written once, in the list's order, so that with
// many items only the sort's records are reached out of order, and those it
// asks of the memory ahead.
#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "host/runtime/datetime.h"
#include "host/runtime/decimal.h"
#include "host/runtime/operations.h"
#include "host/ui/ui_enums.h"
#include "qel/control/lvsrv_sort.h"
#include "qel/frame/library_answers.h"
#include "qel/frame/variable_positions.h"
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

// ---- holding the items ----

// The listviewitem fields the sort holds: the label, the data, and the
// integers and booleans after them.
constexpr const char* kItemFields[] = {"label",    "data",           "pictureindex",   "statepictureindex",
                                       "overlaypictureindex", "itemx", "itemy",     "selected",
                                       "hasfocus", "cuthighlighted", "drophighlighted"};
constexpr size_t kSmallFields = std::size(kItemFields) - 2;

// An item as the sort holds it from reading it off the list to writing it to
// its new place, in one cache line: its data as it is, the integers and
// booleans as their 16 bits, the label's characters in the line when they
// fit, else in one text of all the longer labels.
struct alignas(64) HeldItem {
  static constexpr size_t kInlineLabel = 24;
  Value data;
  uint16_t bits[kSmallFields];
  uint16_t nulls;  // bit f: small field f is null
  uint32_t length;
  union {
    char chars[kInlineLabel];
    size_t at;  // in the longer labels' text
  } label;
  bool inline_label() const { return length <= kInlineLabel; }
};
static_assert(sizeof(HeldItem) == 64);

// Reads the items off the list (GetItem) into the sort's own records, and
// writes them to their new places (SetItem). A listviewitem whose fields are
// not in the form held (never the list view's own) is not held: the items
// then move along the cycles of the order.
class HeldItems {
 public:
  HeldItems(Script& s, const Value& requestor, const ListSlots& slots, int32_t n)
      : s_(s), requestor_(requestor), slots_(slots), item_(s.no_object("listviewitem")) {
    held_.reserve(static_cast<size_t>(n));
  }

  // Holds item i; the items are read in the list's order, 1 first.
  void read(int32_t i) {
    if (!holding_) return;
    s_.call_slot(requestor_, slots_.getitem, Integer(wrap16(i)), ref(item_));
    holding_ = take(held_.emplace_back());
  }

  // Puts the item that belongs at each place there: each place is written
  // once, in the list's order, and the held records, which are reached out of
  // order, are asked of the memory ahead of their use.
  void move(const std::vector<int32_t>& order) {
    if (!holding_) return walk_cycles(order);
    const auto n = static_cast<int32_t>(order.size());
    auto coming = [&](int32_t place) -> HeldItem& {
      return held_[static_cast<size_t>(order[static_cast<size_t>(place - 1)] - 1)];
    };
    constexpr int32_t kAhead = 16;
    for (int32_t p = 1; p <= n; ++p) {
      if (p + kAhead <= n) __builtin_prefetch(&coming(p + kAhead));
      if (p + kAhead / 2 <= n && !coming(p + kAhead / 2).inline_label())
        __builtin_prefetch(long_labels_.data() + coming(p + kAhead / 2).label.at);
      if (order[static_cast<size_t>(p - 1)] == p) continue;
      give(coming(p));
      s_.call_slot(requestor_, slots_.setitem, Integer(wrap16(p)), ref(item_));
    }
  }

 private:
  // Copies the fields of the structure GetItem filled (the next GetItem fills
  // every one again); false when one is not in the form held.
  bool take(HeldItem& h) {
    Object* o = is_valid(item_) ? item_.object_for_write() : nullptr;
    if (!o || !o->structure || !known(o)) return false;
    Value* fields = o->vars.data();
    const Value& label = fields[at_[0]];
    if (label.is_null() || label.type() != kTypeString) return false;
    const std::string_view text = label.str();
    h.length = static_cast<uint32_t>(text.size());
    if (text.size() != h.length) return false;
    if (h.inline_label()) {
      text.copy(h.label.chars, text.size());
    } else {
      h.label.at = long_labels_.size();
      long_labels_.append(text);
    }
    h.data = std::move(fields[at_[1]]);
    h.nulls = 0;
    for (size_t f = 0; f < kSmallFields; ++f) {
      const ValueRecord& r = fields[at_[f + 2]].record();
      if (r.type != types_[f]) return false;
      if (r.flags == kFlagNull && r.value == 0)
        h.nulls = static_cast<uint16_t>(h.nulls | 1u << f);
      else if (r.flags != kStorage16 || r.value > 0xFFFF)
        return false;
      h.bits[f] = static_cast<uint16_t>(r.value);
    }
    return true;
  }

  // Gives the structure the held item's fields back, for SetItem.
  void give(HeldItem& h) {
    Value* fields = item_.object_for_write()->vars.data();
    fields[at_[0]] = String({h.inline_label() ? h.label.chars : long_labels_.data() + h.label.at, h.length});
    fields[at_[1]] = std::move(h.data);
    for (size_t f = 0; f < kSmallFields; ++f)
      fields[at_[f + 2]] = h.nulls >> f & 1 ? Null(types_[f]) : Value::inline16(types_[f], h.bits[f]);
  }

  // Whether the structure's class has the fields, the small ones 16-bit scalars
  // (looked up again only when the class changes).
  bool known(const Object* o) {
    if (o->cls == cls_) return true;
    const int32_t* at = positions_.of(o);
    if (!at) return false;
    for (size_t f = 0; f < std::size(kItemFields); ++f) at_[f] = static_cast<size_t>(at[f]);
    for (size_t f = 0; f < kSmallFields; ++f) {
      types_[f] = o->cls->variables[at_[f + 2]].type;
      if (type_facts(types_[f]).held != Held::kInline16) return false;
    }
    cls_ = o->cls;
    return true;
  }

  // The items move along the cycles of the order: each place is read before
  // it is written, and only one item of a cycle waits at a time. Two
  // structures serve every move: GetItem fills the one it is handed, and
  // SetItem reads it through a reference instead of a copy (the list view's
  // own SetItem only reads its argument).
  void walk_cycles(const std::vector<int32_t>& order) {
    Value waiting = s_.no_object("listviewitem"), moving = waiting;
    auto read = [&](int32_t index, Value& item) {
      s_.call_slot(requestor_, slots_.getitem, Integer(wrap16(index)), ref(item));
    };
    auto write = [&](int32_t index, Value& item) {
      s_.call_slot(requestor_, slots_.setitem, Integer(wrap16(index)), ref(item));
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

  Script& s_;
  const Value& requestor_;
  const ListSlots& slots_;
  Value item_;
  std::vector<HeldItem> held_;
  std::string long_labels_;
  Positions<std::size(kItemFields)> positions_{kItemFields};
  const Class* cls_ = nullptr;
  size_t at_[std::size(kItemFields)] = {};
  uint16_t types_[kSmallFields] = {};
  bool holding_ = true;
};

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

  // Every item's key, in the items' order (nothing when some value has none),
  // each item held for the move on the way.
  std::optional<std::vector<uint64_t>> keys(int32_t n, HeldItems& items) {
    std::vector<uint64_t> keys;
    std::vector<Decimal> decimals;
    keys.reserve(static_cast<size_t>(n));
    bool keyed = true;
    for (int32_t i = 1; i <= n; ++i) {
      items.read(i);
      if (!keyed) continue;
      const Value v = value(i);
      std::optional<uint64_t> key;
      switch (v.is_null() ? kTypeAny : v.type()) {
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
      if (key)
        keys.push_back(*key);
      else
        keyed = false;
    }
    if (!keyed) return std::nullopt;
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
  HeldItems items(s, requestor, *slots, n);
  std::vector<int32_t> order;
  if (std::optional<std::vector<uint64_t>> keys = reader.keys(n, items)) {
    order = radix_order(*keys, descending);
  } else {
    std::vector<Value> values;
    values.reserve(static_cast<size_t>(n));
    for (int32_t i = 1; i <= n; ++i) values.push_back(reader.value(i));
    order = merge_order(values, descending);
  }
  items.move(order);
  return true;
}

}  // namespace qel::lvsort
