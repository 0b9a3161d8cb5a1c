// Argument readers shared by the built-in system functions (sys_*.cpp). A
// function reads its arguments through these, answers a null of its result type
// when one is null, and fails the call (answers false) for an argument of a type
// it has no form for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/runtime/datetime.h"
#include "host/runtime/system_functions.h"
#include "host/runtime/value.h"

namespace qmrt::sys {

// The longest text a function builds from a count (space, fill): 64 MiB. A
// count beyond it fails the call instead of asking for gigabytes.
inline constexpr int64_t kMaxMadeText = int64_t{64} << 20;

inline bool answer(SysCall& c, Value v) {
  c.answer(std::move(v));
  return true;
}
inline bool answer_null(SysCall& c, uint16_t type) { return answer(c, Null(type)); }

inline bool is_plain(const Value& v) { return !v.is_array() && !v.is_by_ref(); }
inline bool is_number(const Value& v) { return v.is_numeric(); }
// A null any holds no value of any type: every reader below takes it (the
// function then answers its null), so a null passed through an any never fails.
inline bool is_empty_any(const Value& v) { return is_plain(v) && v.type() == kTypeAny && v.is_null(); }

// A string's text, or a char's one character (kept in `one`).
inline std::optional<std::string_view> text_arg(const Value& v, char& one) {
  if (is_empty_any(v)) return std::string_view();
  if (!is_plain(v)) return std::nullopt;
  if (v.type() == kTypeString) return v.str();
  if (v.type() == kTypeChar) {
    one = static_cast<char>(v.as_char());
    return one == '\0' ? std::string_view() : std::string_view(&one, 1);
  }
  return std::nullopt;
}

// A number as a whole number, the fraction dropped toward zero (saturating
// beyond 64 bits).
inline std::optional<int64_t> whole_arg(const Value& v) {
  if (is_empty_any(v)) return 0;
  if (!is_number(v)) return std::nullopt;
  return v.to_int64();
}

// A date, or the date of a date-time.
inline std::optional<Date> date_arg(const Value& v) {
  if (is_empty_any(v)) return kDefaultDate;
  if (!is_plain(v)) return std::nullopt;
  if (v.type() == kTypeDate) return v.as_date();
  if (v.type() == kTypeDateTime) return v.as_datetime().date;
  return std::nullopt;
}

// A time of day, or the time of a date-time.
inline std::optional<Time> time_arg(const Value& v) {
  if (is_empty_any(v)) return kDefaultTime;
  if (!is_plain(v)) return std::nullopt;
  if (v.type() == kTypeTime) return v.as_time();
  if (v.type() == kTypeDateTime) return v.as_datetime().time;
  return std::nullopt;
}

}  // namespace qmrt::sys
