/*
 * Parses and prints a column type's text and maps each kind to the runtime's value type code. The
 * kPlain table serves both parse and text, so plain names read and print the same way. Sized kinds
 * go through sized, which takes a name followed by a parenthesised whole number. Parsing
 * lowercases and trims first, so case and surrounding blanks do not matter.
 */
#include "host/data/store/column_type.h"

#include <charconv>

#include "host/runtime/declaration.h"
#include "host/runtime/types.h"

namespace qmrt::data {

// Only spaces and tabs count as blanks; newlines are kept.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

namespace {

struct Plain {
  std::string_view name;
  ColumnKind kind;
};
constexpr Plain kPlain[] = {
    {"long", ColumnKind::kLong},         {"ulong", ColumnKind::kUlong},         {"real", ColumnKind::kReal},
    {"number", ColumnKind::kNumber},     {"date", ColumnKind::kDate},           {"time", ColumnKind::kTime},
    {"datetime", ColumnKind::kDateTime}, {"timestamp", ColumnKind::kTimestamp},
};

// "name(n)" with a whole number n; nullopt when the text has another shape.
std::optional<int64_t> sized(std::string_view text, std::string_view name) {
  // The text must be longer than the name, so a bare "char" is rejected. A longer word like
  // "charx(3)" fails the '(' test that follows.
  if (text.size() <= name.size() || text.substr(0, name.size()) != name) return std::nullopt;
  std::string_view rest = trim_blanks(text.substr(name.size()));
  // Needs at least one character between the parentheses. Example: "char (40)" leaves "(40)" after
  // trimming, and the digits "40" give 40.
  if (rest.size() < 3 || rest.front() != '(' || rest.back() != ')') return std::nullopt;
  std::string_view digits = trim_blanks(rest.substr(1, rest.size() - 2));
  // Allowing at most 10 characters keeps the int64 parse from overflowing. A sign is read, so "-1"
  // parses, and parse rejects it by range.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<ColumnType> ColumnType::parse(std::string_view text_in) {
  std::string text = to_lower_ascii(trim_blanks(text_in));
  for (const auto& p : kPlain)
    if (text == p.name) return ColumnType{p.kind, 0};
  if (auto n = sized(text, "char")) {
    // kMaxCharWidth fits in int32, so the narrowing cast keeps the value.
    if (*n < 1 || *n > kMaxCharWidth) return std::nullopt;
    return ColumnType{ColumnKind::kChar, static_cast<int32_t>(*n)};
  }
  if (auto n = sized(text, "decimal")) {
    if (*n < 0 || *n > kMaxDecimalPlaces) return std::nullopt;
    return ColumnType{ColumnKind::kDecimal, static_cast<int32_t>(*n)};
  }
  return std::nullopt;
}

std::string ColumnType::text() const {
  switch (kind) {
    case ColumnKind::kChar:
      return "char(" + std::to_string(size) + ")";
    case ColumnKind::kDecimal:
      return "decimal(" + std::to_string(size) + ")";
    default:
      break;
  }
  for (const auto& p : kPlain)
    if (p.kind == kind) return std::string(p.name);
  // Every kind other than char and decimal is in kPlain, so this line is reached only for a value
  // outside the enumerators.
  return "char(1)";
}

uint16_t ColumnType::value_type() const {
  switch (kind) {
    case ColumnKind::kChar:
      return kTypeString;
    case ColumnKind::kLong:
      return kTypeLong;
    case ColumnKind::kUlong:
      return kTypeUlong;
    case ColumnKind::kReal:
      return kTypeReal;
    case ColumnKind::kNumber:
      return kTypeDouble;
    case ColumnKind::kDecimal:
      return kTypeDecimal;
    case ColumnKind::kDate:
      return kTypeDate;
    case ColumnKind::kTime:
      return kTypeTime;
    case ColumnKind::kDateTime:
    // A timestamp column's values have the same runtime type as a datetime column's.
    case ColumnKind::kTimestamp:
      return kTypeDateTime;
  }
  return kTypeString;
}

}  // namespace qmrt::data
