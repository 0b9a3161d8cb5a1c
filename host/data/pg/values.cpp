#include "host/data/pg/values.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qmrt::data::pg {
namespace {

// A numeric's sign word; the last three stand for values without digits.
enum : uint16_t { kPositive = 0x0000, kNegative = 0x4000, kNaN = 0xC000, kPlusInfinity = 0xD000,
                  kMinusInfinity = 0xF000 };
constexpr int kDigitsPerWord = 4;  // each digit word holds 0..9999
constexpr int kMaxScale = 0x3FFF;

bool isdigit_ascii(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double float8_value(std::string_view b) {
  if (b.size() != 8) return 0;
  uint64_t bits = load_u64(b.data());
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return std::isnan(d) ? std::numeric_limits<double>::quiet_NaN() : d;
}

void float8_text(double d, std::string* text) {
  if (std::isnan(d)) {
    *text = "NaN";
    return;
  }
  if (std::isinf(d)) {
    *text = d > 0 ? "Infinity" : "-Infinity";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  // The exponent of the first digit decides the layout, as printf's %g does.
  const char* e = buf;
  while (e < r.ptr && *e != 'e') ++e;
  int exponent = 0;
  if (e + 2 < r.ptr) {
    std::from_chars(e + 2, r.ptr, exponent);
    if (e[1] == '-') exponent = -exponent;
  }
  if (exponent >= -4 && exponent < 15) r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  text->assign(buf, r.ptr);
}

void number_text(double d, std::string* text) {
  if (std::isnan(d) || std::isinf(d)) return float8_text(d, text);
  // The longest plain form: 309 integer digits, or "-0." and 323 zeros before
  // the last digits of the smallest subnormal.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  text->assign(buf, r.ptr);
}

std::string_view local_datetime(std::string_view text) {
  // The offset: a sign, two-digit hours, then ":mm" and ":ss" where the zone has them.
  size_t at = text.size();
  for (int part = 0; part < 3; ++part) {
    if (at < 3 || !isdigit_ascii(text[at - 1]) || !isdigit_ascii(text[at - 2])) return text;
    at -= 2;
    char before = text[at - 1];
    if (before == '+' || before == '-') {
      --at;
      // After a time ("10:00:00"), never the day of a date alone ("2031-01-02").
      bool after_time =
          at > 0 && isdigit_ascii(text[at - 1]) && text.substr(0, at).find(':') != std::string_view::npos;
      return after_time ? text.substr(0, at) : text;
    }
    if (before != ':') return text;
    --at;
  }
  return text;
}

bool bytea_array_text(std::string_view printed, bool hex, std::string* text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const size_t open = printed.find('{');
  if (open == std::string_view::npos) return false;
  std::string out(printed.substr(0, open));  // the bounds, where it has any
  std::string element, bytes, put;
  bool changed = false;
  for (size_t i = open; i < printed.size();) {
    const char c = printed[i];
    if (c == '{' || c == '}' || c == ',') {
      out += c;
      ++i;
      continue;
    }
    element.clear();
    if (c == '"') {
      for (++i; i < printed.size() && printed[i] != '"'; ++i) {
        if (printed[i] == '\\' && i + 1 < printed.size()) ++i;
        element += printed[i];
      }
      if (i++ == printed.size()) return false;
    } else {
      for (; i < printed.size() && printed[i] != ',' && printed[i] != '}'; ++i) element += printed[i];
      // The server quotes an element that holds one of these.
      if (element.find_first_of("\"{\\") != std::string::npos) return false;
      if (element == "NULL") {
        out += element;
        continue;
      }
    }
    // An element ends at a comma or a brace.
    if (i < printed.size() && printed[i] != ',' && printed[i] != '}') return false;
    // The element's bytes, from the hex form or the escape form.
    bytes.clear();
    const bool was_hex = element.starts_with("\\x");
    changed = changed || was_hex != hex;
    if (was_hex) {
      if (element.size() % 2 != 0) return false;
      auto nibble = [](char h) {
        return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      };
      for (size_t at = 2; at < element.size(); at += 2) {
        const int hi = nibble(element[at]), lo = nibble(element[at + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes += static_cast<char>(hi << 4 | lo);
      }
    } else {
      for (size_t at = 0; at < element.size(); ++at) {
        if (element[at] != '\\') {
          bytes += element[at];
        } else if (at + 1 < element.size() && element[at + 1] == '\\') {
          bytes += '\\';
          ++at;
        } else if (at + 3 < element.size() && element[at + 1] >= '0' && element[at + 1] <= '3' &&
                   element[at + 2] >= '0' && element[at + 2] <= '7' && element[at + 3] >= '0' && element[at + 3] <= '7') {
          bytes += static_cast<char>((element[at + 1] - '0') << 6 | (element[at + 2] - '0') << 3 | (element[at + 3] - '0'));
          at += 3;
        } else {
          return false;
        }
      }
    }
    // As the server prints a bytea, then as an array prints an element:
    // quoted where it is empty, reads as NULL, or holds a blank, a quote, a
    // backslash, a brace or a comma.
    put = hex ? "\\x" : "";
    for (unsigned char b : bytes) {
      if (hex) {
        put += kDigits[b >> 4];
        put += kDigits[b & 0xf];
      } else if (b == '\\') {
        put += "\\\\";
      } else if (b < 0x20 || b > 0x7e) {
        put += '\\';
        put += static_cast<char>('0' + (b >> 6));
        put += static_cast<char>('0' + (b >> 3 & 7));
        put += static_cast<char>('0' + (b & 7));
      } else {
        put += static_cast<char>(b);
      }
    }
    bool quote = put.empty() || (put.size() == 4 && (put[0] | 0x20) == 'n' && (put[1] | 0x20) == 'u' &&
                                 (put[2] | 0x20) == 'l' && (put[3] | 0x20) == 'l');
    for (char p : put) quote = quote || std::string_view(" \t\n\r\v\f\"\\{},").find(p) != std::string_view::npos;
    if (!quote) {
      out += put;
      continue;
    }
    out += '"';
    for (char p : put) {
      if (p == '"' || p == '\\') out += '\\';
      out += p;
    }
    out += '"';
  }
  if (!changed) return false;
  *text = std::move(out);
  return true;
}

bool numeric_text(std::string_view b, std::string* text) {
  text->clear();
  if (b.size() < 8) return false;
  const int ndigits = static_cast<int16_t>(load_u16(b.data()));
  const int weight = static_cast<int16_t>(load_u16(b.data() + 2));
  const uint16_t sign = load_u16(b.data() + 4);
  const int scale = static_cast<int16_t>(load_u16(b.data() + 6));
  if (ndigits < 0 || b.size() != 8 + 2 * static_cast<size_t>(ndigits) || scale < 0 || scale > kMaxScale)
    return false;
  switch (sign) {
    case kNaN: *text = "NaN"; return true;
    case kPlusInfinity: *text = "Infinity"; return true;
    case kMinusInfinity: *text = "-Infinity"; return true;
    case kPositive:
    case kNegative: break;
    default: return false;
  }
  const char* words = b.data() + 8;
  for (int d = 0; d < ndigits; ++d)
    if (load_u16(words + 2 * d) > 9999) return false;
  auto word = [&](int d) { return d >= 0 && d < ndigits ? static_cast<int>(load_u16(words + 2 * d)) : 0; };

  text->reserve(static_cast<size_t>((weight >= 0 ? weight + 1 : 1) * kDigitsPerWord + scale + 2));
  if (sign == kNegative) text->push_back('-');
  // The integer part: every word up to the weight's, without leading zeros.
  int d = 0;
  if (weight < 0) {
    d = weight + 1;
    text->push_back('0');
  } else {
    for (; d <= weight; ++d) {
      int w = word(d);
      bool put = d > 0;
      for (int unit = 1000; unit >= 1; unit /= 10) {
        int digit = w / unit;
        w -= digit * unit;
        put |= digit > 0 || unit == 1;
        if (put) text->push_back(static_cast<char>('0' + digit));
      }
    }
  }
  // The fraction: exactly `scale` digits, whole words cut to that length.
  if (scale > 0) {
    text->push_back('.');
    const size_t end = text->size() + static_cast<size_t>(scale);
    for (int i = 0; i < scale; ++d, i += kDigitsPerWord) {
      int w = word(d);
      for (int unit = 1000; unit >= 1; unit /= 10) {
        text->push_back(static_cast<char>('0' + w / unit));
        w %= unit;
      }
    }
    text->resize(end);
  }
  return true;
}

}  // namespace qmrt::data::pg
