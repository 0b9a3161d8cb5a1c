// System functions on numbers: abs, sign, int, truncate, round, mod, max, min.
// A null argument gives a null of the result type.
//
// Widths are kept: a function of one number answers that number's type, wrapped
// to 16 or 32 bits as a store wraps it (abs of the integer -32768 is -32768).
// A function of two numbers answers the wider of their types: double when
// either is a real or a double, else decimal when either is a decimal, else
// longlong, long or integer by the wider of the two whole types (an unsigned
// integer widens to long, an unsigned long to longlong).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "host/runtime/operations.h"
#include "host/runtime/runtime.h"
#include "host/runtime/sys_support.h"

namespace qmrt {
namespace {

using sys::answer;
using sys::answer_null;

// The type of a number argument, or kTypeNone for one that is no number. A null
// any counts as a double.
uint16_t number_type(const Value& v) {
  if (sys::is_empty_any(v)) return kTypeDouble;
  return v.is_numeric() ? v.type() : kTypeNone;
}

uint16_t wider(uint16_t a, uint16_t b) {
  if (is_floating_type(a) || is_floating_type(b)) return kTypeDouble;
  if (a == kTypeDecimal || b == kTypeDecimal) return kTypeDecimal;
  auto rank = [](uint16_t t) {
    switch (t) {
      case kTypeLongLong:
      case kTypeUlong:
        return 3;
      case kTypeLong:
      case kTypeUint:
        return 2;
      default:
        return 1;
    }
  };
  int r = std::max(rank(a), rank(b));
  return r == 3 ? kTypeLongLong : r == 2 ? kTypeLong : kTypeInteger;
}

// A whole number stored into a whole type, wrapped to its width.
Value whole_value(uint16_t type, int64_t v) {
  switch (type) {
    case kTypeInteger:
      return Integer(wrap16(v));
    case kTypeLong:
      return Long(wrap32(v));
    case kTypeUint:
      return UInt(static_cast<uint16_t>(static_cast<uint64_t>(v)));
    case kTypeUlong:
      return ULong(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    default:
      return LongLong(v);
  }
}

// A decimal result put back into the argument's type; nullopt when a whole
// result does not fit 64 bits.
std::optional<Value> in_type(uint16_t type, const Decimal& d) {
  switch (type) {
    case kTypeDecimal:
      return DecimalValue(d);
    case kTypeReal:
      return Real(static_cast<float>(decimal_to_double(d)));
    case kTypeDouble:
      return Double(decimal_to_double(d));
    default: {
      auto w = decimal_to_int64(d);
      if (!w) return std::nullopt;
      return whole_value(type, *w);
    }
  }
}

Value float_value(uint16_t type, double d) {
  return type == kTypeReal ? Real(static_cast<float>(d)) : Double(d);
}

// truncate(x, n) and round(x, n): through the exact decimal where the number
// has one; a double too large for it has no fraction to lose.
template <class DecimalOp, class DoubleOp>
bool to_places(SysCall& c, DecimalOp&& on_decimal, DoubleOp&& on_double) {
  uint16_t type = number_type(c.arg(1));
  auto places = sys::whole_arg(c.arg(2));
  if (type == kTypeNone || !places) return false;
  if (c.any_null()) return answer_null(c, type);
  int n = static_cast<int>(std::clamp<int64_t>(*places, -40, 40));
  const Value& x = c.arg(1);
  if (auto d = number_as_decimal(x)) {
    auto r = on_decimal(*d, n);
    if (!r) return false;
    auto v = in_type(type, *r);
    if (!v) return false;
    return answer(c, std::move(*v));
  }
  double f = x.to_double();
  if (!std::isfinite(f) || n >= 0) return answer(c, float_value(type, f));
  double p = std::pow(10.0, -n);
  return answer(c, float_value(type, on_double(f / p) * p));
}

// A zero divisor raises 20501; when the runtime lets the script go on the
// answer is 0 of the result type.
bool divide_by_zero(SysCall& c, uint16_t type) {
  Runtime* rt = c.context().runtime;
  if (!rt || rt->raise(kErrDivideByZero) == ErrorAnswer::kStop) return false;
  if (type == kTypeDecimal) return answer(c, DecimalValue(decimal_from_int(0)));
  if (is_floating_type(type)) return answer(c, Double(0));
  return answer(c, whole_value(type, 0));
}

// max and min: the chosen operand in the wider type.
bool extreme(SysCall& c, bool want_max) {
  uint16_t ta = number_type(c.arg(1));
  uint16_t tb = number_type(c.arg(2));
  if (ta == kTypeNone || tb == kTypeNone) return false;
  uint16_t type = wider(ta, tb);
  if (c.any_null()) return answer_null(c, type);
  auto less = any_less(c.arg(1), c.arg(2));
  if (!less) return false;
  const Value& chosen = *less == want_max ? c.arg(2) : c.arg(1);
  auto v = convert(chosen, type);
  if (!v) return false;
  return answer(c, std::move(*v));
}

}  // namespace

// abs(x) -> x's type: the magnitude.
QMRT_SYSTEM_FUNCTION(abs, 1, 1) {
  const Value& x = c.arg(1);
  uint16_t type = number_type(x);
  if (type == kTypeNone) return false;
  if (c.any_null()) return answer_null(c, type);
  switch (type) {
    case kTypeReal:
      return answer(c, Real(std::fabs(x.as_float())));
    case kTypeDouble:
      return answer(c, Double(std::fabs(x.as_double())));
    case kTypeDecimal: {
      Decimal d = x.as_decimal();
      return answer(c, DecimalValue(d.negative ? decimal_negate(d) : d));
    }
    default: {
      int64_t v = x.to_int64();
      // The one longlong without a positive counterpart stays as it is.
      return answer(c, whole_value(type, v < 0 && v != INT64_MIN ? -v : v));
    }
  }
}

// sign(x) -> integer: -1, 0 or 1 (0 for NaN).
QMRT_SYSTEM_FUNCTION(sign, 1, 1) {
  const Value& x = c.arg(1);
  if (number_type(x) == kTypeNone) return false;
  if (c.any_null()) return answer_null(c, kTypeInteger);
  int s = 0;
  if (x.type() == kTypeDecimal)
    s = decimal_is_zero(x.as_decimal()) ? 0 : x.as_decimal().negative ? -1 : 1;
  else if (is_floating_type(x.type()))
    s = (x.to_double() > 0) - (x.to_double() < 0);
  else
    s = (x.to_int64() > 0) - (x.to_int64() < 0);
  return answer(c, Integer(static_cast<int16_t>(s)));
}

// int(x) -> x's type: the largest whole number not above x.
QMRT_SYSTEM_FUNCTION(int, 1, 1) {
  const Value& x = c.arg(1);
  uint16_t type = number_type(x);
  if (type == kTypeNone) return false;
  if (c.any_null()) return answer_null(c, type);
  if (is_floating_type(type)) return answer(c, float_value(type, std::floor(x.to_double())));
  if (type != kTypeDecimal) return answer(c, Value(x));
  Decimal d = x.as_decimal();
  Decimal t = decimal_truncate(d, 0);
  if (d.negative && decimal_compare(t, d) != 0) {
    auto below = decimal_sub(t, decimal_from_int(1));
    if (!below) return false;
    t = *below;
  }
  return answer(c, DecimalValue(t));
}

// truncate(x, n) -> x's type: x with the digits after n places dropped (toward
// zero); a negative n clears tens, hundreds and so on.
QMRT_SYSTEM_FUNCTION(truncate, 2, 2) {
  return to_places(
      c, [](const Decimal& d, int n) { return std::optional<Decimal>(decimal_truncate(d, n)); },
      [](double f) { return std::trunc(f); });
}

// round(x, n) -> x's type: x rounded half away from zero to n places.
QMRT_SYSTEM_FUNCTION(round, 2, 2) {
  return to_places(
      c, [](const Decimal& d, int n) { return decimal_round(d, n); }, [](double f) { return std::round(f); });
}

// mod(a, b) -> the wider type: the remainder of a / b with the sign of a
// (-13 mod 12 is -1). A zero b raises 20501.
QMRT_SYSTEM_FUNCTION(mod, 2, 2) {
  const Value& a = c.arg(1);
  const Value& b = c.arg(2);
  uint16_t ta = number_type(a);
  uint16_t tb = number_type(b);
  if (ta == kTypeNone || tb == kTypeNone) return false;
  uint16_t type = wider(ta, tb);
  if (c.any_null()) return answer_null(c, type);
  if (type == kTypeDouble) {
    double y = b.to_double();
    if (y == 0) return divide_by_zero(c, type);
    return answer(c, Double(std::fmod(a.to_double(), y)));
  }
  if (type == kTypeDecimal) {
    auto x = number_as_decimal(a);
    auto y = number_as_decimal(b);
    if (!x || !y) return false;
    if (decimal_is_zero(*y)) return divide_by_zero(c, type);
    auto q = decimal_div(*x, *y);
    if (!q) return false;
    auto p = decimal_mul(decimal_truncate(*q, 0), *y);
    if (!p) return false;
    auto r = decimal_sub(*x, *p);
    if (!r) return false;
    return answer(c, DecimalValue(*r));
  }
  int64_t x = a.to_int64();
  int64_t y = b.to_int64();
  if (y == 0) return divide_by_zero(c, type);
  // x % -1 is 0, and INT64_MIN % -1 must not be computed.
  return answer(c, whole_value(type, y == -1 ? 0 : x % y));
}

// max(a, b), min(a, b) -> the wider type: the larger or smaller operand.
QMRT_SYSTEM_FUNCTION(max, 2, 2) { return extreme(c, true); }
QMRT_SYSTEM_FUNCTION(min, 2, 2) { return extreme(c, false); }

}  // namespace qmrt
