// Reads arbitrary bytes as a display format and writes a few numbers, texts,
// dates and times under it. Nothing may fail, and the text stays within the
// format's own length, about, plus the digits of the value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "host/runtime/display_format.h"

namespace {

void check(const qmrt::Value& v, std::string_view format) {
  auto text = qmrt::display_text(v, format);
  if (!text) std::abort();
  // A pattern letter writes at most 2.25 times its length ("mmmm" is "September"),
  // a digit place with its grouping 1.34 times; the value adds a few dozen digits.
  if (text->size() > 3 * format.size() + 512) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view format(reinterpret_cast<const char*>(data), size);
  const qmrt::Value kValues[] = {
      qmrt::Integer(0),
      qmrt::Long(-1234567),
      qmrt::LongLong(std::numeric_limits<int64_t>::min()),
      qmrt::Double(-1234.5678),
      qmrt::Double(1e300),
      qmrt::Double(5e-324),
      qmrt::Real(0.1f),
      qmrt::DecimalValue(*qmrt::decimal_from_text("-79228162514264337593543950335")),
      qmrt::String("abc"),
      qmrt::DateValue(qmrt::Date{0, 2, 29}),
      qmrt::TimeValue(qmrt::Time{23, 59, 59, 999999}),
      qmrt::DateTimeValue(qmrt::DateTime{{9999, 12, 31}, {0, 0, 0, 0}}),
  };
  for (const auto& v : kValues) check(v, format);
  return 0;
}
