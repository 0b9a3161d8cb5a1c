// System functions that convert values: to text under a display format, and
// texts and numbers to each numeric type. A null argument gives a null of the
// result type.
#include "host/runtime/display_format.h"
#include "host/runtime/operations.h"
#include "host/runtime/sys_support.h"

namespace qmrt {
namespace {

using sys::answer;
using sys::answer_null;

// Converts argument 1 to a number type: from a text with `from_text`, from a
// number with `from_number`. Answers a null of `type` for a null argument and
// fails for anything else, or when a converter answers nullopt.
template <class FromText, class FromNumber>
bool to_number(SysCall& c, uint16_t type, FromText&& from_text, FromNumber&& from_number) {
  const Value& v = c.arg(1);
  char one = 0;
  auto text = sys::text_arg(v, one);
  if (!text && !v.is_numeric()) return false;
  if (v.is_null()) return answer_null(c, type);
  std::optional<Value> r = text ? std::optional<Value>(from_text(*text)) : from_number(v);
  if (!r) return false;
  return answer(c, std::move(*r));
}

}  // namespace

// string(value[, format]) -> string: the value's display text (see
// display_format.h): numbers, dates, times and date-times under the format,
// booleans "true"/"false", enumeration values by name. Objects and arrays fail.
QMRT_SYSTEM_FUNCTION(string, 1, 2) {
  const Value& v = c.arg(1);
  char one = 0;
  std::optional<std::string_view> format = std::string_view();
  if (c.argc() == 2) format = sys::text_arg(c.arg(2), one);
  if (!format) return false;
  if (c.any_null()) return answer_null(c, kTypeString);
  auto text = display_text(v, *format);
  if (!text) return false;
  return answer(c, String(*text));
}

// integer(v) -> integer, long(v) -> long: a text's number (0 for no number or
// one outside the type); a number with its fraction dropped and wrapped to
// 16 or 32 bits as a store does.
QMRT_SYSTEM_FUNCTION(integer, 1, 1) {
  return to_number(
      c, kTypeInteger, [](std::string_view s) { return Integer(text_to_integer(s)); },
      [](const Value& n) { return std::optional<Value>(Integer(wrap16(n.to_int64()))); });
}

QMRT_SYSTEM_FUNCTION(long, 1, 1) {
  return to_number(
      c, kTypeLong, [](std::string_view s) { return Long(text_to_long(s)); },
      [](const Value& n) { return std::optional<Value>(Long(wrap32(n.to_int64()))); });
}

// real(v) -> real, double(v) -> double: a text's number (0 for no number or one
// beyond the type's range); a number's nearest value.
QMRT_SYSTEM_FUNCTION(real, 1, 1) {
  return to_number(
      c, kTypeReal, [](std::string_view s) { return Real(text_to_real(s)); },
      [](const Value& n) { return std::optional<Value>(Real(static_cast<float>(n.to_double()))); });
}

QMRT_SYSTEM_FUNCTION(double, 1, 1) {
  return to_number(
      c, kTypeDouble, [](std::string_view s) { return Double(text_to_double(s)); },
      [](const Value& n) { return std::optional<Value>(Double(n.to_double())); });
}

// dec(v) -> decimal: a text's number (0 for no number); a whole number exactly;
// a double or real by its shortest text. A number beyond the decimal's range, or
// NaN or infinite, fails the call.
QMRT_SYSTEM_FUNCTION(dec, 1, 1) {
  return to_number(
      c, kTypeDecimal, [](std::string_view s) { return DecimalValue(text_to_decimal(s)); },
      [](const Value& n) -> std::optional<Value> {
        std::optional<Decimal> d;
        switch (n.type()) {
          case kTypeDecimal:
            d = n.as_decimal();
            break;
          case kTypeReal:
            d = decimal_from_text(real_text(n.as_float()));
            break;
          case kTypeDouble:
            d = decimal_from_double(n.as_double());
            break;
          default:
            d = decimal_from_int(n.to_int64());
            break;
        }
        if (!d) return std::nullopt;
        return DecimalValue(*d);
      });
}

// isnumber(v) -> boolean: a text that holds a number (see operations.h); true
// for a number, false for any other value.
QMRT_SYSTEM_FUNCTION(isnumber, 1, 1) {
  const Value& v = c.arg(1);
  if (v.is_null()) return answer_null(c, kTypeBoolean);
  char one = 0;
  auto text = sys::text_arg(v, one);
  return answer(c, Boolean(text ? is_number_text(*text) : v.is_numeric()));
}

// isdate(text), istime(text) -> boolean: whether date(text) or time(text) finds
// a date or a time in it.
QMRT_SYSTEM_FUNCTION(isdate, 1, 1) {
  char one = 0;
  auto text = sys::text_arg(c.arg(1), one);
  if (!text) return false;
  if (c.any_null()) return answer_null(c, kTypeBoolean);
  return answer(c, Boolean(date_from_text(*text).has_value()));
}

QMRT_SYSTEM_FUNCTION(istime, 1, 1) {
  char one = 0;
  auto text = sys::text_arg(c.arg(1), one);
  if (!text) return false;
  if (c.any_null()) return answer_null(c, kTypeBoolean);
  return answer(c, Boolean(time_from_text(*text).has_value()));
}

}  // namespace qmrt
