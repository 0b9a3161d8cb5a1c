// The data type of a Rowframe column, written as `coltype` answers it:
// "char(n)", "long", "ulong", "real", "number", "decimal(n)", "date", "time",
// "datetime", "timestamp".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qmrt::data {

enum class ColumnKind : uint8_t {
  kChar,
  kLong,
  kUlong,
  kReal,
  kNumber,
  kDecimal,
  kDate,
  kTime,
  kDateTime,
  kTimestamp
};

struct ColumnType {
  static constexpr int32_t kMaxCharWidth = 1000000000;
  static constexpr int32_t kMaxDecimalPlaces = 28;

  ColumnKind kind = ColumnKind::kChar;
  int32_t size = 0;  // the width of a char column, the places of a decimal one; 0 otherwise

  // Case and blanks around the parts do not matter: "Char( 40 )" reads as char(40).
  // nullopt for any other text, a width below 1 or a place count outside 0..28.
  static std::optional<ColumnType> parse(std::string_view text);
  std::string text() const;
  // The runtime type code of the column's values (string, long, ulong, real,
  // double, decimal, date, time, datetime).
  uint16_t value_type() const;
  bool is_text() const { return kind == ColumnKind::kChar; }
  bool is_number() const {
    return kind == ColumnKind::kLong || kind == ColumnKind::kUlong || kind == ColumnKind::kReal ||
           kind == ColumnKind::kNumber || kind == ColumnKind::kDecimal;
  }
  bool is_date_time() const { return kind == ColumnKind::kDateTime || kind == ColumnKind::kTimestamp; }

  friend bool operator==(const ColumnType&, const ColumnType&) = default;
};

// `s` without the blanks and tabs around it.
std::string_view trim_blanks(std::string_view s);

}  // namespace qmrt::data
