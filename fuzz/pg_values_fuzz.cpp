// Reads arbitrary bytes as a server's binary numeric, as a timestamp with time
// zone in text and, when they are 8 bytes, as a binary double. A numeric either
// prints as a plain number text (sign, digits, one point) or a special value,
// or is refused with nothing printed; a double prints as text that reads back
// as the very same double, and as a parameter in plain notation that does too
// (a whole one without a point). A timestamp loses at most a zone offset that
// follows a time. (Leading zeros are printed as a server would print such
// bytes; it never sends them.) Read as a bytea array, it comes back in the
// hex form, or not at all, and that in the escape form and back again in the
// hex form is the same text.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host/data/pg/values.h"

namespace {

bool plain_number(std::string_view t) {
  if (t == "NaN" || t == "Infinity" || t == "-Infinity") return true;
  if (!t.empty() && t.front() == '-') t.remove_prefix(1);
  size_t point = t.find('.');
  std::string_view whole = t.substr(0, point);
  if (whole.empty()) return false;
  for (char c : t)
    if ((c < '0' || c > '9') && c != '.') return false;
  return point == std::string_view::npos || (point + 1 < t.size() && t.find('.', point + 1) == std::string_view::npos);
}

bool reads_back(const std::string& text, double d) {
  double again = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), again);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::memcmp(&d, &again, sizeof d) == 0;
}

// "+hh", "+hh:mm" or "+hh:mm:ss" (or with '-'), after a digit of a time.
bool zone_offset(std::string_view before, std::string_view offset) {
  if (before.empty() || before.back() < '0' || before.back() > '9') return false;
  if (before.find(':') == std::string_view::npos) return false;
  if (offset.size() != 3 && offset.size() != 6 && offset.size() != 9) return false;
  if (offset[0] != '+' && offset[0] != '-') return false;
  for (size_t i = 1; i < offset.size(); ++i)
    if (i % 3 == 0 ? offset[i] != ':' : offset[i] < '0' || offset[i] > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string text;
  if (qmrt::data::pg::numeric_text(input, &text)) {
    if (!plain_number(text)) std::abort();
  } else if (!text.empty()) {
    std::abort();
  }
  std::string hex, escaped, again;
  if (qmrt::data::pg::bytea_array_text(input, true, &hex)) {
    if (qmrt::data::pg::bytea_array_text(hex, true, &again)) std::abort();  // in that form already
    if (qmrt::data::pg::bytea_array_text(hex, false, &escaped) &&
        (!qmrt::data::pg::bytea_array_text(escaped, true, &again) || again != hex))
      std::abort();
  }
  std::string_view local = qmrt::data::pg::local_datetime(input);
  if (input.substr(0, local.size()) != local) std::abort();
  if (local.size() != size && !zone_offset(local, input.substr(local.size()))) std::abort();
  if (size == 8) {
    double d = qmrt::data::pg::float8_value(input);
    qmrt::data::pg::float8_text(d, &text);
    if (std::isnan(d) || std::isinf(d)) return 0;
    if (!reads_back(text, d)) std::abort();
    qmrt::data::pg::number_text(d, &text);
    if (!reads_back(text, d) || text.find('e') != std::string::npos) std::abort();
    if (d == std::trunc(d) && text.find('.') != std::string::npos) std::abort();
  }
  return 0;
}
