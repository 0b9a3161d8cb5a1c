/*
 * Orders two typed values as a script's = and < do. Whole numbers compare as 64-bit integers,
 * mixes of whole and floating values as doubles, and decimals, strings and blobs by their own
 * comparisons; dates, times, datetimes and enumerations compare only with their own type.
 * any_equal and any_less both rest on order and turn its missing answer into nullopt.
 */
#include "qel/frame/typed_order.h"

#include <compare>
#include <string_view>

#include "host/runtime/class.h"
#include "host/runtime/object.h"

namespace qel {

using namespace qmrt;  // NOLINT

namespace {

bool is_whole(uint16_t t) {
  return t == kTypeInteger || t == kTypeLong || t == kTypeUint || t == kTypeUlong || t == kTypeLongLong ||
         t == kTypeChar;
}
bool is_floating(uint16_t t) { return t == kTypeReal || t == kTypeDouble; }

// <0, 0, >0 by the order of two values of one orderable type; nullopt when the
// pair has no order.
std::optional<int> order(const Value& a, const Value& b) {
  uint16_t ta = a.type(), tb = b.type();
  if (a.is_array() || b.is_array()) return std::nullopt;
  auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  // Whole pairs are tested before the floating path so large long long values keep full precision;
  // a long 5 and an integer 5 give 0 here.
  if (is_whole(ta) && is_whole(tb)) return sign(a.to_int64(), b.to_int64());
  if ((is_whole(ta) || is_floating(ta)) && (is_whole(tb) || is_floating(tb))) {
    double x = a.to_double(), y = b.to_double();
    // The 2 makes any_less and any_equal both answer false rather than nullopt.
    if (x != x || y != y) return 2;  // a NaN: neither less nor equal
    return sign(x, y);
  }
  if (ta == kTypeDecimal && tb == kTypeDecimal) return decimal_compare(a.as_decimal(), b.as_decimal());
  if (ta == kTypeString && tb == kTypeString) {
    // Unsigned bytes: capital and small letters differ.
    int c = a.str().compare(b.str());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (ta == kTypeBlob && tb == kTypeBlob) {
    int c = a.blob().compare(b.blob());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // From here on both types must match: a date against a time answers nullopt.
  if (ta != tb) return std::nullopt;
  if (ta == kTypeDate) return sign(a.as_date(), b.as_date());
  if (ta == kTypeTime) return sign(a.as_time(), b.as_time());
  if (ta == kTypeDateTime) return sign(a.as_datetime(), b.as_datetime());
  if (is_enum_type(ta)) return sign(a.enum_value(), b.enum_value());
  return std::nullopt;
}

}  // namespace

std::string type_name_of(Runtime& rt, const Value& v) {
  if (v.is_array()) return rt.type_name(v.type()) + "[]";
  if (v.type() == kTypeAny) return "";
  if (v.is_object_type())
    if (Object* o = v.object(); o && o->cls) return o->cls->name;
  return rt.type_name(v.type());
}

std::optional<bool> any_equal(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) return false;
  if (a.type() == kTypeBoolean && b.type() == kTypeBoolean) return a.as_bool() == b.as_bool();
  // References are equal only when both point at the same object.
  if (a.is_object_type() && b.is_object_type()) return a.object() == b.object();
  std::optional<int> o = order(a, b);
  if (!o) return std::nullopt;
  return *o == 0;
}

std::optional<bool> any_less(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) return false;
  std::optional<int> o = order(a, b);
  if (!o) return std::nullopt;
  return *o < 0;
}

}  // namespace qel
