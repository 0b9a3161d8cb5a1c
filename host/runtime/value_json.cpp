/*
 * Converts values of the runtime's basic types to and from JSON under one set of rules. Reading
 * enters at scalar_from_json, which turns JSON null into a null of the type and otherwise calls
 * read_scalar. read_scalar and its helpers throw Unreadable on any refusal, and scalar_from_json
 * catches it, copies the message into error and returns nullopt. Writing enters at scalar_to_json,
 * which spells non-finite floats "inf", "-inf" and "nan". Both directions are instantiated at the
 * end for nlohmann::json and OrderedJson.
 */
#include "host/runtime/value_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "host/runtime/datetime.h"
#include "host/runtime/decimal.h"
#include "host/runtime/ordered_json.h"
#include "host/runtime/text.h"
#include "host/runtime/type_facts.h"

namespace qmrt {
namespace {

using text::bytes_to_utf8;
using text::utf8_to_bytes;

// What went wrong with one value, for the message.
struct Unreadable {
  // Built by each thrower around json_shown of the offending JSON, and handed to the caller
  // through scalar_from_json's error.
  std::string message;
};

// The JSON integer as int64, or nullopt. A float fails even when whole, since "5.0" parses as a
// float. Non-numbers and unsigned values above INT64_MAX fail too.
template <class Json>
std::optional<int64_t> whole(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.template get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.template get<int64_t>();
  return std::nullopt;
}

// Bounds are inclusive. The two messages tell a non-whole value from a whole one outside lo..hi,
// such as 300 against 0..255.
template <class Json>
int64_t whole_in(const Json& v, int64_t lo, int64_t hi, std::string_view written) {
  auto w = whole(v);
  if (!w) throw Unreadable{"a " + std::string(written) + " needs a whole number, not " + json_shown(v)};
  if (*w < lo || *w > hi) throw Unreadable{json_shown(v) + " is out of range for " + std::string(written)};
  return *w;
}

// Any JSON number, integer or float, reads as a double. Strings read only in the exact lower-case
// spellings that float_json writes, plus "+inf".
template <class Json>
double floating(const Json& v, std::string_view written) {
  if (v.is_number()) return v.template get<double>();
  if (v.is_string()) {
    const std::string& s = v.template get_ref<const std::string&>();
    if (s == "inf" || s == "+inf") return std::numeric_limits<double>::infinity();
    if (s == "-inf") return -std::numeric_limits<double>::infinity();
    if (s == "nan") return std::numeric_limits<double>::quiet_NaN();
  }
  throw Unreadable{"a " + std::string(written) + " needs a number (or \"inf\", \"-inf\", \"nan\"), not " +
                   json_shown(v)};
}

template <class Json>
const std::string& text_of(const Json& v, std::string_view written) {
  if (!v.is_string()) throw Unreadable{"a " + std::string(written) + " needs a text, not " + json_shown(v)};
  return v.template get_ref<const std::string&>();
}

// Takes exactly n ASCII digits from position at, so "12a4" fails and no sign or blank is skipped.
// out may hold a partial number on failure.
bool read_digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "yyyy-mm-dd", exactly.
std::optional<Date> strict_date(std::string_view s) {
  // Only the shape is checked here: four, two and two digits with dashes at 4 and 7. Whether the
  // parts make a day is left to date_from_parts.
  int y, m, d;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !read_digits(s, 0, 4, y) || !read_digits(s, 5, 2, m) ||
      !read_digits(s, 8, 2, d))
    return std::nullopt;
  return date_from_parts(y, m, d);
}

// "hh:mm:ss" with an optional fraction of one to six digits.
std::optional<Time> strict_time(std::string_view s) {
  int h, m, sec;
  if (s.size() < 8 || s[2] != ':' || s[5] != ':' || !read_digits(s, 0, 2, h) || !read_digits(s, 3, 2, m) ||
      !read_digits(s, 6, 2, sec))
    return std::nullopt;
  // The fraction becomes microseconds by padding its digits on the right to six: ".5" reads f = 5
  // with n = 1, and five multiplications give 500000.
  int64_t us = 0;
  if (s.size() > 8) {
    // Size is at least 9 here. A bare trailing dot leaves n = 0 and is refused below, as are seven
    // or more digits.
    size_t n = s.size() - 9;
    int f;
    if (s[8] != '.' || n < 1 || n > 6 || !read_digits(s, 9, n, f)) return std::nullopt;
    us = f;
    for (size_t i = n; i < 6; ++i) us *= 10;
  }
  return time_from_parts(h, m, sec, us);
}

std::optional<DateTime> strict_datetime(std::string_view s) {
  // The separator at 10 is a blank or "T". Size 19 or more leaves strict_time at least eight
  // characters, and strict_time accepts nothing after the fraction.
  if (s.size() < 19 || (s[10] != ' ' && s[10] != 'T')) return std::nullopt;
  auto d = strict_date(s.substr(0, 10));
  auto t = strict_time(s.substr(11));
  if (!d || !t) return std::nullopt;
  return DateTime{*d, *t};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string to_hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string r;
  r.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    r += kDigits[b >> 4];
    r += kDigits[b & 15];
  }
  return r;
}

template <class Json>
Json float_json(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  return d;
}

template <class Json>
Value read_scalar(const Json& v, uint16_t type, std::string_view written) {
  const TypeFacts& facts = type_facts(type);
  // Whole-number types take only whole JSON numbers, so the text "5" is refused here. If convert
  // yields nothing, control falls to the switch.
  if (facts.whole) {
    // In the type's range, so the conversion is exact.
    if (auto w = convert(LongLong(whole_in(v, facts.min, facts.max, written)), type)) return std::move(*w);
  }
  switch (type) {
    case kTypeReal: {
      // A number rounds to the nearest real; only one at or past the midpoint
      // between the largest real and the next power of two rounds out of range
      // (3.4028235e+38, the usual spelling of the largest real, rounds into it).
      constexpr double kFirstBeyondReal = 0x1.ffffffp+127;
      double d = floating(v, written);
      // Infinite and NaN values pass this check because isfinite excludes them, so "inf" gives an
      // infinite real.
      if (std::isfinite(d) && std::fabs(d) >= kFirstBeyondReal)
        throw Unreadable{json_shown(v) + " is out of range for real"};
      return Real(static_cast<float>(d));
    }
    case kTypeDouble:
      return Double(floating(v, written));
    case kTypeDecimal: {
      // A whole JSON number reads with no fraction. Any other value must be text, so a JSON float
      // such as 12.5 is refused and the scale of "12.50" survives.
      if (auto w = whole(v)) return DecimalValue(decimal_from_int(*w));
      auto d = decimal_from_text(text_of(v, written));
      if (!d) throw Unreadable{json_shown(v) + " is no decimal number"};
      return DecimalValue(*d);
    }
    case kTypeString: {
      // Each code point up to U+00FF becomes one byte. A code point beyond that refuses the whole
      // text.
      auto bytes = utf8_to_bytes(text_of(v, written));
      if (!bytes) throw Unreadable{"a string holds characters up to U+00FF only: " + json_shown(v)};
      if (bytes->find('\0') != std::string::npos)
        throw Unreadable{"a string cannot hold U+0000 (it ends the text): " + json_shown(v)};
      return String(*bytes);
    }
    case kTypeChar: {
      // A JSON integer, signed or unsigned, is the byte's number 0..255. Otherwise the text must
      // decode to exactly one byte, so "" and "ab" fail.
      if (v.is_number_integer()) return Char(static_cast<unsigned char>(whole_in(v, 0, 255, written)));
      auto bytes = utf8_to_bytes(text_of(v, written));
      if (!bytes || bytes->size() != 1)
        throw Unreadable{"a char is one character up to U+00FF: " + json_shown(v)};
      return Char(static_cast<unsigned char>((*bytes)[0]));
    }
    case kTypeBoolean:
      if (!v.is_boolean()) throw Unreadable{"a boolean needs true or false, not " + json_shown(v)};
      return Boolean(v.template get<bool>());
    case kTypeDate: {
      auto d = strict_date(text_of(v, written));
      if (!d) throw Unreadable{"a date is written \"yyyy-mm-dd\" (a real day): " + json_shown(v)};
      return DateValue(*d);
    }
    case kTypeTime: {
      auto t = strict_time(text_of(v, written));
      if (!t) throw Unreadable{"a time is written \"hh:mm:ss[.ffffff]\": " + json_shown(v)};
      return TimeValue(*t);
    }
    case kTypeDateTime: {
      auto dt = strict_datetime(text_of(v, written));
      if (!dt) throw Unreadable{"a datetime is written \"yyyy-mm-dd hh:mm:ss[.ffffff]\": " + json_shown(v)};
      return DateTimeValue(*dt);
    }
    case kTypeBlob: {
      const std::string& hex = text_of(v, written);
      // Checking the length first keeps hex[i + 1] inside the text. An empty text gives an empty
      // blob.
      if (hex.size() % 2) throw Unreadable{"a blob is an even number of hex digits: " + json_shown(v)};
      std::string bytes;
      bytes.reserve(hex.size() / 2);
      for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) throw Unreadable{"a blob is an even number of hex digits: " + json_shown(v)};
        bytes += static_cast<char>(hi * 16 + lo);
      }
      return BlobValue(bytes);
    }
    default:
      throw Unreadable{"no values of type " + std::string(written)};
  }
}

}  // namespace

template <class Json>
std::string json_shown(const Json& j) {
  // A compact dump (indent -1) that keeps non-ASCII as is and replaces invalid UTF-8 instead of
  // throwing, so building a message does not throw on bad bytes.
  std::string s = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Lengths count bytes. A longer text keeps 117 of them plus "...", 120 in all.
  if (s.size() > 120) s = s.substr(0, 117) + "...";
  return s;
}

template <class Json>
Json scalar_to_json(const Value& v) {
  // Kinds with no basic JSON form print as null, the same as a null value.
  if (v.is_null() || v.is_array() || v.is_object_type() || v.is_enum()) return nullptr;
  switch (v.type()) {
    case kTypeInteger:
      return v.as_int16();
    case kTypeUint:
      return v.as_uint16();
    case kTypeLong:
      return v.as_int32();
    case kTypeUlong:
      return v.as_uint32();
    case kTypeLongLong:
      return v.as_int64();
    case kTypeReal: {
      // The shortest text that reads back as the same real, so 0.1 prints as 0.1.
      float f = v.as_float();
      if (!std::isfinite(f)) return float_json<Json>(f);
      char buf[32];
      // to_chars gives the shortest text for the float, such as "0.1", and strtod reads that as
      // the double 0.1. The double is kept only if it narrows back to f; otherwise the float's
      // exact double is written.
      auto r = std::to_chars(buf, buf + sizeof buf, f);
      double shortest = std::strtod(std::string(buf, r.ptr).c_str(), nullptr);
      return static_cast<float>(shortest) == f ? shortest : static_cast<double>(f);
    }
    case kTypeDouble:
      return float_json<Json>(v.as_double());
    case kTypeDecimal:
      return decimal_to_text(v.as_decimal());
    case kTypeString:
      return bytes_to_utf8(v.str());
    case kTypeChar:
      return bytes_to_utf8(std::string(1, static_cast<char>(v.as_char())));
    case kTypeBoolean:
      return v.as_bool();
    case kTypeDate:
      return date_text(v.as_date());
    case kTypeTime:
      return time_text(v.as_time());
    case kTypeDateTime:
      return datetime_text(v.as_datetime());
    case kTypeBlob:
      return to_hex(v.blob());
    default:
      return nullptr;
  }
}

template <class Json>
std::optional<Value> scalar_from_json(const Json& j, uint16_t type, std::string_view written,
                                      std::string* error) {
  // Checked before read_scalar, so a null is accepted for every type, even one read_scalar has no
  // case for.
  if (j.is_null()) return Null(type);
  try {
    return read_scalar(j, type, written);
  } catch (const Unreadable& e) {
    if (error) *error = e.message;
    return std::nullopt;
  }
}

template nlohmann::json scalar_to_json<nlohmann::json>(const Value&);
template std::optional<Value> scalar_from_json(const nlohmann::json&, uint16_t, std::string_view,
                                               std::string*);
template std::string json_shown(const nlohmann::json&);
template OrderedJson scalar_to_json<OrderedJson>(const Value&);
template std::optional<Value> scalar_from_json(const OrderedJson&, uint16_t, std::string_view, std::string*);
template std::string json_shown(const OrderedJson&);

}  // namespace qmrt
