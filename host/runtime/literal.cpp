/*
 * Turns literal text into runtime values for a given type code. parse_literal trims the text,
 * accepts null for any type, and otherwise picks a reader by type: whole numbers go through
 * parse_whole and a range check, floats through strtod, and strings and chars through
 * parse_string_literal. Other kinds go through the runtime's own text readers. An any tries
 * several types in turn. split_array_literal only cuts an array literal into element texts and
 * leaves each one to parse_literal.
 */
#include "host/runtime/literal.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "host/runtime/declaration.h"
#include "host/runtime/enums.h"
#include "host/runtime/text.h"

namespace qmrt {
namespace {

// Takes an optional sign and then decimal digits only: no blanks, no fraction, no exponent.
std::optional<int64_t> parse_whole(std::string_view t) {
  if (t.empty()) return std::nullopt;
  bool neg = false;
  size_t i = 0;
  if (t[0] == '-' || t[0] == '+') {
    neg = t[0] == '-';
    i = 1;
  }
  if (i == t.size()) return std::nullopt;
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(t[i] - '0');
    if (v > (1ull << 63)) return std::nullopt;
  }
  if (!neg && v == (1ull << 63)) return std::nullopt;
  // Negating v - 1 and then subtracting one keeps the arithmetic in range, so
  // "-9223372036854775808" (v = 2^63) gives INT64_MIN; a positive 2^63 was refused just above.
  return neg ? -static_cast<int64_t>(v - 1) - 1 : static_cast<int64_t>(v);
}

// Whether a whole number is one of the type's values: a literal that is not is
// no literal of that type, rather than a value wrapped into it.
bool fits(int64_t w, uint16_t type) {
  const TypeFacts& f = type_facts(type);
  // Types that are not whole take any value.
  return !f.whole || (w >= f.min && w <= f.max);
}

std::optional<double> parse_floating(std::string_view t) {
  if (t.empty()) return std::nullopt;
  std::string s(t);
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(s.c_str(), &end);
  // Trailing characters ("1.5x") make the whole text no number.
  if (end != s.c_str() + s.size()) return std::nullopt;
  return d;
}

}  // namespace

std::optional<std::string> parse_string_literal(std::string_view t) {
  if (t.size() < 2) return std::nullopt;
  char q = t.front();
  // Both ends must be the same quote; the other kind may appear inside, as in 'say "hi"'.
  if ((q != '"' && q != '\'') || t.back() != q) return std::nullopt;
  std::string r;
  for (size_t i = 1; i + 1 < t.size(); ++i) {
    char c = t[i];
    // A ~ that is the last character before the closing quote is kept as itself: 'a~' reads as a~.
    if (c == '~' && i + 2 < t.size()) {
      char e = t[++i];
      switch (e) {
        case 'n':
          r += '\n';
          break;
        case 'r':
          r += '\r';
          break;
        case 't':
          r += '\t';
          break;
        default:
          // Any other escaped character stands for itself, so ~" gives " and ~~ gives ~.
          r += e;
          break;
      }
    } else if (c == q) {
      return std::nullopt;  // an unescaped quote inside
    } else {
      r += c;
    }
  }
  return r;
}

std::optional<std::vector<std::string>> split_array_literal(std::string_view t) {
  t = text::trim(t);
  if (t.size() < 2 || t.front() != '{' || t.back() != '}') return std::nullopt;
  std::vector<std::string> items;
  std::string cur;
  char quote = 0;
  bool any = false;
  for (size_t i = 1; i + 1 < t.size(); ++i) {
    char c = t[i];
    // Inside quotes a comma is text, and the character after ~ is copied without being examined,
    // so ~" does not end the string. {1, 'a,b', 3} gives 1, 'a,b' and 3, with the quotes kept.
    if (quote) {
      cur += c;
      if (c == '~' && i + 2 < t.size())
        cur += t[++i];
      else if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
      cur += c;
    } else if (c == ',') {
      items.emplace_back(text::trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
    any = true;
  }
  if (quote) return std::nullopt;
  // {} and { } give no elements; {a,} and {,} give nullopt.
  if (any && !text::trim(cur).empty())
    items.emplace_back(text::trim(cur));
  else if (!items.empty())
    return std::nullopt;  // a trailing comma
  return items;
}

std::optional<Value> parse_literal(std::string_view text_in, uint16_t type) {
  std::string_view t = text::trim(text_in);
  // null in any letter case is a null of the asked type.
  if (to_lower_ascii(t) == "null") return Null(type);
  if (is_enum_type(type)) {
    const EnumType* e = find_enum(type);
    int16_t code;
    if (e && e->code_of(t, code)) return EnumValue(type, code);
    // An enumeration also takes a plain number in integer range, stored as that code.
    if (auto w = parse_whole(t); w && fits(*w, kTypeInteger)) return EnumValue(type, static_cast<int16_t>(*w));
    return std::nullopt;
  }
  switch (type) {
    case kTypeInteger:
    case kTypeLong:
    case kTypeUint:
    case kTypeUlong:
    case kTypeLongLong: {
      auto w = parse_whole(t);
      if (!w || !fits(*w, type)) return std::nullopt;
      return convert(LongLong(*w), type);
    }
    case kTypeReal:
    case kTypeDouble: {
      auto d = parse_floating(t);
      if (!d) return std::nullopt;
      // Infinities pass; only a finite value beyond the largest float is refused.
      if (type == kTypeReal && std::isfinite(*d) && std::fabs(*d) > std::numeric_limits<float>::max())
        return std::nullopt;
      return type == kTypeReal ? Real(static_cast<float>(*d)) : Double(*d);
    }
    case kTypeDecimal: {
      auto d = decimal_from_text(t);
      if (!d) return std::nullopt;
      return DecimalValue(*d);
    }
    case kTypeString: {
      auto s = parse_string_literal(t);
      if (!s) return std::nullopt;
      return String(*s);
    }
    case kTypeChar: {
      auto s = parse_string_literal(t);
      if (!s) return std::nullopt;
      // An empty literal gives char 0; a longer one keeps only its first character.
      return Char(s->empty() ? 0 : static_cast<unsigned char>((*s)[0]));
    }
    case kTypeBoolean: {
      std::string l = to_lower_ascii(t);
      if (l == "true") return Boolean(true);
      if (l == "false") return Boolean(false);
      return std::nullopt;
    }
    case kTypeDate: {
      auto d = date_from_text(t);
      if (!d) return std::nullopt;
      return DateValue(*d);
    }
    case kTypeTime: {
      auto tm = time_from_text(t);
      if (!tm) return std::nullopt;
      return TimeValue(*tm);
    }
    case kTypeDateTime: {
      auto dt = datetime_from_text(t);
      if (!dt) return std::nullopt;
      return DateTimeValue(*dt);
    }
    case kTypeAny: {
      // An any takes the literal's own type.
      for (uint16_t guess : {kTypeString, kTypeBoolean, kTypeLong, kTypeDouble})
        if (auto v = parse_literal(t, guess)) return v;
      uint16_t et;
      int16_t code;
      if (find_enum_value(t, et, code)) return EnumValue(et, code);
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace qmrt
