// A Rowframe definition: what a data store takes when its DataObject is set or
// when Create is given a definition text. Columns (with their database names,
// types, key and update flags and initial values), computed fields and static
// texts with their layout, bands, the retrieval statement with its named, typed
// arguments, sort and filter criteria, the update table, and stored data rows.
//
// Every object (column, computed field, text) has one place in `objects`, the
// definition order; columns are numbered 1, 2, ... in the order they stand there.
// Names of objects and arguments are compared without regard to case.
//
// A definition is immutable once built (stores share it); changes make a new one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/data/store/cell.h"
#include "host/data/store/column_type.h"
#include "host/runtime/folded_names.h"

namespace qmrt::data {

enum class ObjectKind : uint8_t { kColumn, kCompute, kText };

// Where and how an object shows. Bands are "header", "detail", "summary" and
// "footer". Alignment 0 left, 1 right, 2 center. `protect` and `visible` are
// the expressions the platform evaluates per row ("0", "1" or an expression).
struct Layout {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::string band = "detail";
  int32_t alignment = 0;
  std::string format;  // display format; "" when none
  int32_t border = 0;
  std::string protect = "0";
  std::string visible = "1";
  int32_t tab_order = 0;
};

// One entry of a column's code table: what shows and the value it stands for.
struct CodeValue {
  std::string display;
  std::string data;
};

struct ColumnDef {
  std::string name;
  std::string dbname;  // "table.column" or "column"; the name itself when not given
  ColumnType type;
  bool key = false;
  bool updatable = false;
  std::optional<std::string> initial;  // initial value of a new row, as text of the column's type
  std::string header;                  // header text; "" when the definition gives none
  std::vector<CodeValue> values;
  Layout layout;
};

struct ComputeDef {
  std::string name;
  std::string expression;
  Layout layout;
};

struct TextDef {
  std::string name;
  std::string text;
  Layout layout;
};

struct ObjectRef {
  ObjectKind kind;
  uint32_t index;  // into columns, computes or texts
};

// Retrieval argument types: the values a retrieval binds for them.
enum class ArgumentType : uint8_t { kString, kNumber, kLong, kDecimal, kDate, kTime, kDateTime };

struct ArgumentDef {
  std::string name;  // bound to the statement's parameter ":name"
  ArgumentType type = ArgumentType::kString;
};

// How an update or a delete finds its row: by the key columns' retrieved values
// alone, or also by the retrieved values of the updatable columns, or of the
// columns the update sets. The wider forms fail, with the row-changed error, a
// save over a row another client changed since it was retrieved.
enum class UpdateWhere : uint8_t { kKey, kKeyAndUpdatable, kKeyAndModified };

struct Band {
  std::string name;
  int32_t height = 0;
};

// A group level: a new group begins at the first row and wherever one of the
// columns of this level or of a level above it changes. Its bands are named
// "header.N" and "trailer.N", N counting the levels from 1.
struct GroupDef {
  std::vector<int> columns;  // 1-based column numbers
  int32_t header = 0;
  int32_t trailer = 0;
};

struct Definition {
  static constexpr size_t kMaxColumns = 4096;

  std::string name;  // the name it was registered under; "" for one created from text
  std::vector<ColumnDef> columns;
  std::vector<ComputeDef> computes;
  std::vector<TextDef> texts;
  std::vector<ObjectRef> objects;  // every object in definition order
  std::vector<Band> bands;         // header, detail, summary, footer
  std::vector<GroupDef> groups;    // group levels, outermost first
  std::string sql;                 // "" for an external source
  std::vector<ArgumentDef> arguments;
  std::string sort;
  std::string filter;
  std::string update_table;             // "" when the definition updates nothing
  UpdateWhere update_where = UpdateWhere::kKey;
  std::vector<std::vector<Cell>> data;  // stored rows, one cell per column

  // 1-based column number of a name, 0 when no column has it.
  int column_index(std::string_view name) const;
  const ColumnDef* column(std::string_view name) const;
  // Kind and index of an object by name.
  std::optional<ObjectRef> find_object(std::string_view name) const;
  const std::string& object_name(const ObjectRef& r) const;
  const Layout& object_layout(const ObjectRef& r) const;
  // The band's height ("detail", "header.2", any case); -1 when the definition
  // has no such band.
  int32_t band_height(std::string_view band) const;
  // The height of a band, for changing it; nullptr when there is no such band.
  int32_t* band_height_slot(std::string_view band);
  // Key columns (1-based numbers), in column order.
  std::vector<int> key_columns() const;

  // Rebuilds the name lookups; the builders call it once the lists are complete.
  void index();

 private:
  FoldedNameMap<ObjectRef> by_name_;  // any case finds the name
};

std::string_view argument_type_name(ArgumentType t);
std::optional<ArgumentType> argument_type_from_name(std::string_view name);
// The runtime type a retrieval argument of that type binds as.
uint16_t argument_value_type(ArgumentType t);

// "key", "key_and_updatable", "key_and_modified"; nullopt for another name.
std::string_view update_where_name(UpdateWhere w);
std::optional<UpdateWhere> update_where_from_name(std::string_view name);

// The column name a database name stands for: "kv_kvmess.msgid" gives "msgid".
std::string_view dbname_column(std::string_view dbname);
// The table part of a database name, "" when it has none.
std::string_view dbname_table(std::string_view dbname);

}  // namespace qmrt::data
