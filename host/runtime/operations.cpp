/*
 * Implements the runtime's value operations: string concatenation, comparisons, conversions
 * between numbers and text, and type names for values. Comparisons of values held in anys go
 * through relate, which reduces a pair to a Relation. any_equal and any_less read that Relation
 * and answer nullopt for pairs that cannot be compared. The typed comparisons answer nullopt
 * instead when a side is null or of another type. Texts that hold no number read as zero in every
 * text_to_ function.
 */
#include "host/runtime/operations.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/runtime/class.h"
#include "host/runtime/enums.h"
#include "host/runtime/object.h"
#include "host/runtime/runtime.h"
#include "host/runtime/script.h"
#include "host/runtime/text.h"

namespace qmrt {
namespace {

int sign_of(int c) { return (c > 0) - (c < 0); }

template <class T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Arrays and by-reference values are not text, even of string type.
bool is_text_type(const Value& v) {
  return !v.is_array() && !v.is_by_ref() && (v.type() == kTypeString || v.type() == kTypeChar);
}

// The text of a string or char operand; `one` holds a char's character.
std::string_view text_of(const Value& v, char& one) {
  // The view points into `one`, so the caller's char must live as long as the view; char 0 gives
  // an empty text.
  if (v.type() == kTypeChar) {
    one = static_cast<char>(v.as_char());
    return one == '\0' ? std::string_view() : std::string_view(&one, 1);
  }
  return v.str();
}

bool is_plain(const Value& v) { return !v.is_array() && !v.is_by_ref(); }

// How two values held in anys relate.
struct Relation {
  bool comparable = false;
  bool ordered = false;  // less-than means something for this kind
  bool equal = false;
  int sign = 0;  // the order, when ordered (0 for NaN as well: neither less nor equal)
};

// Sign 0 means equal.
Relation by_sign(int s) { return Relation{true, true, s == 0, s}; }

Relation numbers(const Value& a, const Value& b) {
  uint16_t ta = a.type();
  uint16_t tb = b.type();
  // Two whole numbers compare exactly as int64. A decimal with a whole number compares as
  // decimals, so long 3 equals decimal 3.0. Any other numeric pair, such as a real with a decimal,
  // compares as doubles.
  if (is_whole_type(ta) && is_whole_type(tb)) return by_sign(three_way(a.to_int64(), b.to_int64()));
  bool dec_a = ta == kTypeDecimal;
  bool dec_b = tb == kTypeDecimal;
  if ((dec_a || is_whole_type(ta)) && (dec_b || is_whole_type(tb))) {
    Decimal x = dec_a ? a.as_decimal() : decimal_from_int(a.to_int64());
    Decimal y = dec_b ? b.as_decimal() : decimal_from_int(b.to_int64());
    return by_sign(decimal_compare(x, y));
  }
  double x = a.to_double();
  double y = b.to_double();
  // A NaN is comparable and ordered but neither less nor equal.
  if (std::isnan(x) || std::isnan(y)) return Relation{true, true, false, 0};
  return by_sign(three_way(x, y));
}

Relation relate(const Value& a, const Value& b) {
  if (!is_plain(a) || !is_plain(b)) return {};
  // Numbers are checked first, so a string "5" and a long 5 fall through to the type check below
  // and are not comparable.
  if (a.is_numeric() && b.is_numeric()) return numbers(a, b);
  if (is_text_type(a) && is_text_type(b)) {
    char ca = 0;
    char cb = 0;
    return by_sign(text::compare(text_of(a, ca), text_of(b, cb)));
  }
  if (a.is_object_type() && b.is_object_type()) {
    // Objects are equal only when they are the same instance, and have no order.
    Relation r{true, false, a.object() == b.object(), 0};
    return r;
  }
  if (a.type() != b.type()) return {};
  switch (a.type()) {
    case kTypeDate:
      return by_sign(compare(a.as_date(), b.as_date()));
    case kTypeTime:
      return by_sign(compare(a.as_time(), b.as_time()));
    case kTypeDateTime:
      return by_sign(compare(a.as_datetime(), b.as_datetime()));
    case kTypeBlob:
      return by_sign(text::compare(a.blob(), b.blob()));
    case kTypeBoolean:
      return Relation{true, false, a.as_bool() == b.as_bool(), 0};
    default:
      break;
  }
  // Both sides have the same enumeration type here, so their codes compare.
  if (a.is_enum()) return by_sign(three_way(a.enum_value(), b.enum_value()));
  return {};
}

// ---- numbers to text ----

// Shortest round-trip digits in exponent form ("-1.25e+03"), rewritten in plain
// notation while the exponent is small.
template <class F>
std::string float_text(F v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return "0";  // -0 too
  char buf[64];
  // to_chars writes text such as "1.2345e+03"; it is split below into the digits "12345" and the
  // exponent 3.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  std::string out = negative ? "-" : "";
  // Exponents -5 to 15 use plain notation. 1234.5 has int_len 4 and gives "1234.5", and 1e15 gives
  // a 1 followed by fifteen zeros. 0.00012 (exponent -4) gives "0." then three zeros then "12".
  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      auto int_len = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
      } else {
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
      }
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  // Larger or smaller exponents keep the exponent form with at least two exponent digits: 1e20
  // gives "1e+20" and 1e-7 gives "1e-07".
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += exponent < 0 ? "e-" : "e+";
  int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
  return out;
}

// ---- text to numbers ----

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number inside the blanks of `s`, or nullopt when `s` holds none.
std::optional<std::string_view> number_body(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  // Only spaces and tabs are trimmed. The text may have a sign, then digits with an optional point
  // (".5" and "5." pass, "." does not), then an exponent that must have digits ("1e" fails);
  // anything left over rejects it.
  size_t i = 0;
  size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && is_digit(s[i])) ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < n && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  return s;
}

// The whole number a number text names, fraction dropped; nullopt for no number
// or one beyond 64 bits.
std::optional<int64_t> whole_of_text(std::string_view s) {
  // The shape is checked first, so the decimal reader only sees texts of this form.
  if (!number_body(s)) return std::nullopt;
  auto d = decimal_from_text(s);
  if (!d) return std::nullopt;
  return decimal_to_int64(*d);
}

}  // namespace

// ---- text ----

Value concat(const Value& a, const Value& b) {
  // Each side must be a string or char, or a null any; anything else fails the script.
  if (!is_text_type(a) && !(a.type() == kTypeAny && a.is_null())) throw ScriptFailed{};
  if (!is_text_type(b) && !(b.type() == kTypeAny && b.is_null())) throw ScriptFailed{};
  // A null on either side makes the result a null string.
  if (a.is_null() || b.is_null()) return Null(kTypeString);
  char ca = 0;
  char cb = 0;
  char* s = str_concat(text_of(a, ca), text_of(b, cb));
  return Value::pointer(kTypeString, reinterpret_cast<uintptr_t>(s));
}

// ---- comparisons ----

std::optional<int> compare_strings(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null() || !is_text_type(a) || !is_text_type(b)) return std::nullopt;
  char ca = 0;
  char cb = 0;
  return text::compare(text_of(a, ca), text_of(b, cb));
}

int compare(const Date& a, const Date& b) { return three_way(a, b); }
int compare(const Time& a, const Time& b) { return three_way(a, b); }
int compare(const DateTime& a, const DateTime& b) { return three_way(a, b); }

namespace {
template <class F>
std::optional<int> compare_typed(const Value& a, const Value& b, uint16_t type, F&& f) {
  // A null, an array, a by-reference value or a value of another type gives nullopt rather than an
  // order.
  if (a.is_null() || b.is_null() || !is_plain(a) || !is_plain(b) || a.type() != type || b.type() != type)
    return std::nullopt;
  return f(a, b);
}
}  // namespace

std::optional<int> compare_dates(const Value& a, const Value& b) {
  return compare_typed(a, b, kTypeDate,
                       [](const Value& x, const Value& y) { return compare(x.as_date(), y.as_date()); });
}

std::optional<int> compare_times(const Value& a, const Value& b) {
  return compare_typed(a, b, kTypeTime,
                       [](const Value& x, const Value& y) { return compare(x.as_time(), y.as_time()); });
}

std::optional<int> compare_datetimes(const Value& a, const Value& b) {
  return compare_typed(a, b, kTypeDateTime, [](const Value& x, const Value& y) {
    return compare(x.as_datetime(), y.as_datetime());
  });
}

std::optional<int> compare_decimals(const Value& a, const Value& b) {
  return compare_typed(a, b, kTypeDecimal, [](const Value& x, const Value& y) {
    // sign_of folds whatever decimal_compare returns into -1, 0 or 1.
    return sign_of(decimal_compare(x.as_decimal(), y.as_decimal()));
  });
}

std::optional<bool> any_equal(const Value& a, const Value& b) {
  // A null on either side is neither equal nor less, and is not an error.
  if (a.is_null() || b.is_null()) return false;
  Relation r = relate(a, b);
  if (!r.comparable) return std::nullopt;
  return r.equal;
}

std::optional<bool> any_less(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) return false;
  Relation r = relate(a, b);
  if (!r.comparable || !r.ordered) return std::nullopt;
  return r.sign < 0;
}

// ---- numbers to text ----

std::string double_text(double d) { return float_text(d); }
std::string real_text(float f) { return float_text(f); }

std::string number_text(const Value& v) {
  // Nulls, arrays, by-reference values and types that are not numeric give an empty text.
  if (v.is_null() || !is_plain(v)) return {};
  switch (v.type()) {
    case kTypeInteger:
    case kTypeLong:
    case kTypeUint:
    case kTypeUlong:
    case kTypeLongLong:
      return std::to_string(v.to_int64());
    case kTypeReal:
      return real_text(v.as_float());
    case kTypeDouble:
      return double_text(v.as_double());
    case kTypeDecimal:
      return decimal_to_text(v.as_decimal());
    default:
      return {};
  }
}

// ---- text to numbers ----

bool is_number_text(std::string_view s) { return number_body(s).has_value(); }

int16_t text_to_integer(std::string_view s) {
  auto v = whole_of_text(s);
  // A text with no number, or with one outside -32768..32767, gives 0: both "40000" and "abc" do.
  return v && *v >= -32768 && *v <= 32767 ? static_cast<int16_t>(*v) : 0;
}

int32_t text_to_long(std::string_view s) {
  auto v = whole_of_text(s);
  return v && *v >= std::numeric_limits<int32_t>::min() && *v <= std::numeric_limits<int32_t>::max()
             ? static_cast<int32_t>(*v)
             : 0;
}

namespace {
// The text's number rounded once, to the nearest value of the type: read through
// a double first, a real would round twice, and a text that rounds to the largest
// real ("3.40282347E+38") would read as beyond it. Past what rounds to the
// largest value there is no value of the type (0); a text too small for the type
// rounds to zero all the same.
template <class Floating>
Floating floating_of_text(std::string_view s) {
  auto body = number_body(s);
  if (!body) return 0;
  std::string_view t = *body;
  // from_chars takes a leading '-' but not a '+', so that sign is dropped first: "+1.5" reads as
  // 1.5.
  if (t.front() == '+') t.remove_prefix(1);
  Floating f = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), f);
  // An out-of-range result or a partial read gives 0.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return 0;
  return f;
}
}  // namespace

double text_to_double(std::string_view s) { return floating_of_text<double>(s); }

float text_to_real(std::string_view s) { return floating_of_text<float>(s); }

Decimal text_to_decimal(std::string_view s) {
  // A text holding no number gives decimal 0.
  if (!number_body(s)) return decimal_from_int(0);
  auto d = decimal_from_text(s);
  return d ? *d : decimal_from_int(0);
}

// ---- type names ----

namespace {
std::string name_of_type(uint16_t t) {
  if (auto b = basic_type_name(t); !b.empty()) return std::string(b);
  if (is_enum_type(t)) {
    const EnumType* e = find_enum(t);
    return e ? e->name : std::string();
  }
  // Object type codes are class numbers offset by kTypeObjectBase.
  if (is_object_type(t)) return class_name_for_type_number(static_cast<uint16_t>(t - kTypeObjectBase));
  return {};
}
}  // namespace

std::string type_name_of(const Value& v) {
  // An array is named by its element type plus "[]".
  if (v.is_array()) return name_of_type(v.type()) + "[]";
  if (v.is_object_type()) {
    Object* o = v.object();
    // A valid object is named by the class it was created from; a null or destroyed one is named
    // by its declared type.
    if (is_valid(o) && o->cls) return o->cls->name;
  }
  return name_of_type(v.type());
}

std::optional<Decimal> number_as_decimal(const Value& v) {
  switch (v.type()) {
    case kTypeDecimal:
      return v.as_decimal();
    case kTypeReal:
      // A real goes through its shortest text, so the decimal has the digits real_text prints: 0.1
      // as a real becomes decimal 0.1.
      return decimal_from_text(real_text(v.as_float()));
    case kTypeDouble:
      return decimal_from_double(v.as_double());
    default:
      // Every other type is read through its whole-number value.
      return decimal_from_int(v.to_int64());
  }
}

}  // namespace qmrt
