// Short makers of the runtime's values for the tests' tables, and the storage a
// value shares (to tell a shared value from a copy).
#pragma once

#include <cstdint>
#include <string_view>

#include "host/runtime/decimal.h"
#include "host/runtime/value.h"

namespace qmrt::testing {

inline Value S(std::string_view s) { return String(s); }
inline Value Dec(std::string_view s) { return DecimalValue(*decimal_from_text(s)); }
inline Value Dt(int32_t y, int m, int d) {
  return DateValue(Date{y, static_cast<uint8_t>(m), static_cast<uint8_t>(d)});
}
inline Value Tm(int h, int m, int s, uint32_t us = 0) {
  return TimeValue(Time{static_cast<uint8_t>(h), static_cast<uint8_t>(m), static_cast<uint8_t>(s), us});
}
inline Value DTm(int32_t y, int mo, int d, int h, int mi = 0, int s = 0) {
  return DateTimeValue(
      DateTime{Date{y, static_cast<uint8_t>(mo), static_cast<uint8_t>(d)},
               Time{static_cast<uint8_t>(h), static_cast<uint8_t>(mi), static_cast<uint8_t>(s), 0}});
}

inline uintptr_t storage(const Value& v) { return v.record().value; }

}  // namespace qmrt::testing
