// Reads arbitrary bytes as decimal text. Whatever parses must print as text that reads back as
// the very same decimal (value and scale). When the input holds two numbers split by '|', their
// difference must also agree with their comparison.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "host/runtime/decimal.h"

namespace {

void check_round_trip(const qmrt::Decimal& d) {
  std::string text = qmrt::decimal_to_text(d);
  std::optional<qmrt::Decimal> again = qmrt::decimal_from_text(text);
  if (!again || qmrt::decimal_compare(*again, d) != 0 || qmrt::decimal_to_text(*again) != text) std::abort();
}

int sign_of(const qmrt::Decimal& d) {
  if (qmrt::decimal_is_zero(d)) return 0;
  return qmrt::decimal_compare(d, qmrt::decimal_from_int(0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (std::optional<qmrt::Decimal> d = qmrt::decimal_from_text(input)) check_round_trip(*d);

  size_t bar = input.find('|');
  if (bar == std::string_view::npos) return 0;
  std::optional<qmrt::Decimal> a = qmrt::decimal_from_text(input.substr(0, bar));
  std::optional<qmrt::Decimal> b = qmrt::decimal_from_text(input.substr(bar + 1));
  if (!a || !b) return 0;
  check_round_trip(*a);
  check_round_trip(*b);
  if (std::optional<qmrt::Decimal> diff = qmrt::decimal_sub(*a, *b)) {
    check_round_trip(*diff);
    if (sign_of(*diff) != qmrt::decimal_compare(*a, *b)) std::abort();
  }
  for (auto op : {qmrt::decimal_add, qmrt::decimal_mul, qmrt::decimal_div}) {
    if (std::optional<qmrt::Decimal> r = op(*a, *b)) check_round_trip(*r);
  }
  return 0;
}
