/*
 * Implements the lookups of a Definition and the text forms of its enums. Names are found through
 * a case-folded map that index() fills from `objects`, so index() must run once the lists are
 * complete and before any find_object, column or column_index call. References are turned back
 * into names and layouts, and band heights are found, including group bands parsed from "header.N"
 * and "trailer.N". Free functions convert argument types and update-where modes to and from their
 * names and split a database name at its last dot.
 */
#include "host/data/store/definition.h"

#include <utility>

#include "host/runtime/declaration.h"
#include "host/runtime/types.h"

namespace qmrt::data {

int Definition::column_index(std::string_view name) const {
  auto r = find_object(name);
  // Converts the stored 0-based index to a 1-based number; a computed field or text of that name
  // answers 0, as an unknown name does.
  return r && r->kind == ObjectKind::kColumn ? static_cast<int>(r->index) + 1 : 0;
}

const ColumnDef* Definition::column(std::string_view name) const {
  int i = column_index(name);
  return i > 0 ? &columns[static_cast<size_t>(i - 1)] : nullptr;
}

std::optional<ObjectRef> Definition::find_object(std::string_view name) const {
  // Finds only what index() has put in the map; before index() runs, every name is unknown.
  auto it = by_name_.find(name);
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

const std::string& Definition::object_name(const ObjectRef& r) const {
  switch (r.kind) {
    case ObjectKind::kColumn:
      return columns[r.index].name;
    case ObjectKind::kCompute:
      return computes[r.index].name;
    case ObjectKind::kText:
      // Text objects leave the switch and are resolved by the return below it.
      break;
  }
  return texts[r.index].name;
}

const Layout& Definition::object_layout(const ObjectRef& r) const {
  switch (r.kind) {
    case ObjectKind::kColumn:
      return columns[r.index].layout;
    case ObjectKind::kCompute:
      return computes[r.index].layout;
    case ObjectKind::kText:
      break;
  }
  return texts[r.index].layout;
}

int32_t Definition::band_height(std::string_view band) const {
  // The const_cast lets the read-only form reuse the slot lookup; the slot is only read here.
  const int32_t* h = const_cast<Definition*>(this)->band_height_slot(band);
  return h ? *h : -1;
}

int32_t* Definition::band_height_slot(std::string_view band) {
  // The lowered name matches only band names stored in lower case, so "Detail" finds "detail".
  std::string b = to_lower_ascii(band);
  for (auto& x : bands)
    if (x.name == b) return &x.height;
  // Group bands: "header.N" and "trailer.N".
  for (std::string_view kind : {"header.", "trailer."}) {
    // At least one character must follow the prefix; "header." alone matches neither kind and ends
    // in nullptr.
    if (b.size() <= kind.size() || b.compare(0, kind.size(), kind) != 0) continue;
    std::string_view digits = std::string_view(b).substr(kind.size());
    // At most four digits and no leading zero, so "header.02" is rejected; front() is safe because
    // the size check above guarantees a digit.
    if (digits.size() > 4 || digits.front() == '0') return nullptr;
    size_t n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return nullptr;
      n = n * 10 + static_cast<size_t>(c - '0');
    }
    // With two groups, "trailer.3" gives nullptr and "header.2" gives groups[1].header.
    if (n < 1 || n > groups.size()) return nullptr;
    return kind == "header." ? &groups[n - 1].header : &groups[n - 1].trailer;
  }
  return nullptr;
}

std::vector<int> Definition::key_columns() const {
  std::vector<int> keys;
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].key) keys.push_back(static_cast<int>(i) + 1);
  return keys;
}

void Definition::index() {
  by_name_.clear();
  // emplace keeps the first object when two names fold to the same key.
  for (const auto& r : objects) by_name_.emplace(to_lower_ascii(object_name(r)), r);
}

namespace {
struct ArgName {
  std::string_view name;
  ArgumentType type;
  uint16_t value_type;
};
// One table serves the name, parse and runtime-type lookups, so an added type needs only a new row
// here.
constexpr ArgName kArgNames[] = {
    {"string", ArgumentType::kString, kTypeString},
    {"number", ArgumentType::kNumber, kTypeDouble},
    {"long", ArgumentType::kLong, kTypeLong},
    {"decimal", ArgumentType::kDecimal, kTypeDecimal},
    {"date", ArgumentType::kDate, kTypeDate},
    {"time", ArgumentType::kTime, kTypeTime},
    {"datetime", ArgumentType::kDateTime, kTypeDateTime},
};
}  // namespace

std::string_view argument_type_name(ArgumentType t) {
  for (const auto& a : kArgNames)
    if (a.type == t) return a.name;
  // An unlisted type falls back to "string".
  return "string";
}

std::optional<ArgumentType> argument_type_from_name(std::string_view name) {
  std::string n = to_lower_ascii(name);
  for (const auto& a : kArgNames)
    if (a.name == n) return a.type;
  return std::nullopt;
}

uint16_t argument_value_type(ArgumentType t) {
  for (const auto& a : kArgNames)
    if (a.type == t) return a.value_type;
  // An unlisted type binds as a string.
  return kTypeString;
}

namespace {
constexpr std::pair<std::string_view, UpdateWhere> kUpdateWhereNames[] = {
    {"key", UpdateWhere::kKey},
    {"key_and_updatable", UpdateWhere::kKeyAndUpdatable},
    {"key_and_modified", UpdateWhere::kKeyAndModified},
};
}  // namespace

std::string_view update_where_name(UpdateWhere w) {
  for (const auto& [name, value] : kUpdateWhereNames)
    if (value == w) return name;
  // An unlisted mode falls back to "key".
  return "key";
}

std::optional<UpdateWhere> update_where_from_name(std::string_view name) {
  std::string n = to_lower_ascii(name);
  for (const auto& [known, value] : kUpdateWhereNames)
    if (known == n) return value;
  return std::nullopt;
}

std::string_view dbname_column(std::string_view dbname) {
  // Splits at the last dot: "a.b.c" gives column "c" and table "a.b".
  auto dot = dbname.rfind('.');
  return dot == std::string_view::npos ? dbname : dbname.substr(dot + 1);
}

std::string_view dbname_table(std::string_view dbname) {
  auto dot = dbname.rfind('.');
  // A name without a dot has an empty table part.
  return dot == std::string_view::npos ? std::string_view() : dbname.substr(0, dot);
}

}  // namespace qmrt::data
