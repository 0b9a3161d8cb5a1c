// Display text of a value under a display format, as string(value, format)
// writes it. "" and "[General]" give the default text of every kind.
//
// Numbers: up to four sections separated by ';': positive, negative, zero (a
// negative value under a format of one section gets a "-" in front; the second
// section writes no sign of its own, so it carries its own: "(#,##0.00)"). In a
// section:
//   0   a digit, written always (leading and trailing zeros kept)
//   #   a digit, written only when it counts
//   .   the decimal point; ',' between integer digits groups them by thousands
//   %   the value is shown multiplied by 100
//   "text" and \c are copied; [colour] codes are skipped; other characters copied
// The value is rounded half away from zero to the section's fraction digits,
// exactly for whole numbers and decimals and from the shortest text of a double.
// Values beyond the decimal range, NaN and infinities give their default text.
//
// Dates, times and date-times: the patterns of format_date, format_time and
// format_datetime (datetime.h).
//
// Strings: each '@' of the format takes the next character of the text and
// every other character is copied; characters left over are dropped. A format
// without '@' leaves the text as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/runtime/value.h"

namespace qmrt {

std::string format_number(const Value& number, std::string_view format);
std::string format_text(std::string_view text, std::string_view format);

// The display text of a non-null value: numbers, dates, times, date-times,
// strings and chars under the format; booleans "true" or "false"; an
// enumeration value its name ("stopsign!"); a blob its bytes up to the first
// NUL. nullopt for a value of no such kind (objects, arrays, a null).
std::optional<std::string> display_text(const Value& v, std::string_view format);

}  // namespace qmrt
