// Reads arbitrary bytes as a server's binary numeric and, when they are 8 bytes,
// as a binary double. A numeric either prints as a plain number text (sign,
// digits, one point) or a special value, or is refused with nothing printed; a
// double prints as text that reads back as the very same double. (Leading zeros
// are printed as a server would print such bytes; it never sends them.)
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host/data/pg_values.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string text;
  if (qmrt::data::pg::numeric_text(input, &text)) {
    if (!plain_number(text)) std::abort();
  } else if (!text.empty()) {
    std::abort();
  }
  if (size == 8) {
    double d = qmrt::data::pg::float8_value(input);
    qmrt::data::pg::float8_text(d, &text);
    if (std::isnan(d) || std::isinf(d)) return 0;
    double again = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), again);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || std::memcmp(&d, &again, sizeof d) != 0)
      std::abort();
  }
  return 0;
}
