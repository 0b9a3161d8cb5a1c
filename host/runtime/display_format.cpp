/*
 * Turns runtime values into display text under a format string. Numbers go through format_number:
 * the format is split at ';' into sections for positive, negative and zero values, the chosen
 * section is parsed into a literal prefix, digit places and a suffix, and the value, held as a
 * Decimal, is rounded and laid out to fit. Text and chars fill '@' places in format_text, and
 * dates and times go to the datetime formatters; display_text picks among these by the value's
 * type.
 */
#include "host/runtime/display_format.h"

#include <vector>

#include "host/runtime/datetime.h"
#include "host/runtime/decimal.h"
#include "host/runtime/enums.h"
#include "host/runtime/operations.h"
#include "host/runtime/text.h"

namespace qmrt {
namespace {

bool is_general(std::string_view f) {
  f = text::trim(f);
  return f.empty() || text::lower(f) == "[general]";
}

// Sections at each ';' outside quotes and escapes.
std::vector<std::string_view> split_sections(std::string_view f) {
  // "#,##0.00;(#,##0.00);\"zero\"" gives three sections; a ';' inside quotes or right after a
  // backslash does not split.
  std::vector<std::string_view> out;
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '"')
      quoted = !quoted;
    else if (f[i] == '\\' && !quoted)
      ++i;
    else if (f[i] == ';' && !quoted) {
      out.push_back(f.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(f.substr(start));
  return out;
}

struct Section {
  std::string prefix;  // literal text before the digits
  std::string suffix;  // and after them
  bool has_number = false;
  bool group = false;
  bool percent = false;
  int min_int = 0;   // '0's before the point
  int min_frac = 0;  // '0's after the point before any '#'
  int max_frac = 0;  // all digit places after the point
};

bool is_digit_place(char c) { return c == '0' || c == '#'; }

// "#,##0.0#" gives group, min_int 1, min_frac 1 and max_frac 2. Text before the first digit place
// goes to prefix and text after it to suffix, while bracketed parts such as "[red]" are dropped.
Section parse_section(std::string_view s) {
  Section sec;
  std::string* out = &sec.prefix;
  bool in_number = false;
  bool done = false;
  bool after_point = false;
  bool frac_hash = false;
  auto end_number = [&] {
    if (in_number && !done) {
      done = true;
      out = &sec.suffix;
    }
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    bool next_is_place = i + 1 < s.size() && is_digit_place(s[i + 1]);
    if (ch == '"') {
      end_number();
      size_t close = s.find('"', i + 1);
      if (close == std::string_view::npos) close = s.size();
      out->append(s.substr(i + 1, close - i - 1));
      i = close;
    } else if (ch == '\\') {
      end_number();
      if (i + 1 < s.size()) out->push_back(s[++i]);
    } else if (ch == '[') {
      size_t close = s.find(']', i + 1);
      i = close == std::string_view::npos ? s.size() : close;
    } else if (!done && (is_digit_place(ch) || (ch == '.' && !after_point && (in_number || next_is_place)) ||
                         (ch == ',' && in_number && !after_point && next_is_place))) {
      in_number = true;
      sec.has_number = true;
      if (ch == '.') {
        after_point = true;
      } else if (ch == ',') {
        sec.group = true;
      } else if (after_point) {
        ++sec.max_frac;
        if (ch == '#') frac_hash = true;
        // A '0' after a '#' in the fraction still counts toward max_frac but no longer toward
        // min_frac.
        if (ch == '0' && !frac_hash) ++sec.min_frac;
      } else if (ch == '0') {
        ++sec.min_int;
      }
    } else {
      end_number();
      if (ch == '%') sec.percent = true;
      out->push_back(ch);
    }
  }
  return sec;
}

std::string grouped(const std::string& digits) {
  std::string out;
  size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // A comma goes before each digit that has a multiple of three digits after it: "1234567"
    // becomes "1,234,567".
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string format_number(const Value& number, std::string_view format) {
  if (is_general(format)) return number_text(number);
  std::optional<Decimal> value = number_as_decimal(number);
  if (!value) return number_text(number);
  std::vector<std::string_view> sections = split_sections(format);
  bool negative = value->negative && !decimal_is_zero(*value);
  size_t index = 0;
  // A negative value uses the second section when there is one, and zero uses the third; otherwise
  // the first section serves.
  if (negative && sections.size() >= 2)
    index = 1;
  else if (decimal_is_zero(*value) && sections.size() >= 3)
    index = 2;
  Decimal magnitude = negative ? decimal_negate(*value) : *value;
  // Only the first section gets a '-'; a negative section supplies its own marks, such as
  // parentheses.
  bool write_sign = negative && index == 0;
  if (is_general(sections[index])) {
    std::string general = write_sign ? "-" : "";
    general += decimal_to_text(magnitude);
    return general;
  }

  Section sec = parse_section(sections[index]);
  if (!sec.has_number) return sec.prefix + sec.suffix;
  if (sec.percent) {
    auto scaled = decimal_mul(magnitude, decimal_from_int(100));
    if (!scaled) return number_text(number);
    magnitude = *scaled;
  }
  // Rounding goes to max_frac places on the magnitude, so halves round away from zero whatever the
  // sign.
  auto rounded = decimal_round(magnitude, sec.max_frac);
  if (!rounded) return number_text(number);
  // A value that rounds to zero loses its sign: -0.004 under "0.00" gives "0.00", although it
  // still picks the negative section when there is one.
  if (decimal_is_zero(*rounded)) write_sign = false;

  std::string digits = decimal_to_text(*rounded);
  size_t point = digits.find('.');
  std::string whole = digits.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : digits.substr(point + 1);
  if (static_cast<int>(fraction.size()) < sec.max_frac) fraction.append(sec.max_frac - fraction.size(), '0');
  while (static_cast<int>(fraction.size()) > sec.min_frac && fraction.back() == '0') fraction.pop_back();
  // With no '0' before the point a zero integer part disappears: 0.5 under "#.00" gives ".50".
  if (whole == "0" && sec.min_int == 0) whole.clear();
  if (static_cast<int>(whole.size()) < sec.min_int) whole.insert(0, sec.min_int - whole.size(), '0');
  if (sec.group) whole = grouped(whole);

  std::string out = write_sign ? "-" : "";
  out += sec.prefix;
  out += whole;
  if (!fraction.empty()) {
    out += '.';
    out += fraction;
  }
  out += sec.suffix;
  return out;
}

std::string format_text(std::string_view s, std::string_view format) {
  // Each '@' takes the next character of s; spare '@'s add nothing and spare characters are
  // dropped: "1234" under "@@-@@" gives "12-34".
  if (is_general(format) || format.find('@') == std::string_view::npos) return std::string(s);
  std::string out;
  size_t next = 0;
  for (char ch : format) {
    if (ch != '@')
      out += ch;
    else if (next < s.size())
      out += s[next++];
  }
  return out;
}

std::optional<std::string> display_text(const Value& v, std::string_view format) {
  // Null values, arrays and references have no display text.
  if (v.is_null() || v.is_array() || v.is_by_ref()) return std::nullopt;
  if (v.is_numeric()) return format_number(v, format);
  if (v.is_enum()) {
    const EnumType* e = find_enum(v.type());
    if (!e) return std::nullopt;
    return std::string(e->name_of(v.enum_value()));
  }
  switch (v.type()) {
    case kTypeString:
      return format_text(v.str(), format);
    case kTypeChar: {
      char one = static_cast<char>(v.as_char());
      // A zero char formats as empty text rather than as a NUL character.
      return format_text(one ? std::string_view(&one, 1) : std::string_view(), format);
    }
    case kTypeBoolean:
      return std::string(v.as_bool() ? "true" : "false");
    case kTypeDate:
      return format_date(v.as_date(), format);
    case kTypeTime:
      return format_time(v.as_time(), format);
    case kTypeDateTime:
      return format_datetime(v.as_datetime(), format);
    case kTypeBlob:
      return std::string(text::until_nul(v.blob()));
    default:
      return std::nullopt;
  }
}

}  // namespace qmrt
