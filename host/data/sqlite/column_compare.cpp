#include "host/data/sqlite/column_compare.h"

#include <cmath>

#include "host/data/column_read.h"
#include "host/data/store/cell.h"
#include "host/data/store/column_type.h"

namespace qmrt::data {
namespace {

// A column compares by the store's reading (the function the connection
// installs, sqlite/values.h): a date stored as "2031-01-02 00:00:00", or a
// number as "1.50", is the value the store read from it, so a row nobody
// changed always saves; a null compares equal to a null, NaN to NaN alone.
// Nothing is learnt of a row written: the next save reads it so again.
class SqliteCompare final : public ColumnCompare {
 public:
  const char* key_equals(int) const override { return " = ?"; }

  std::string compares(size_t, int, const std::string& name, const ColumnType& t, int* param) const override {
    return "qmrt_same(" + name + ", ?" + std::to_string((*param)++) + ", '" + t.text() + "')";
  }

  int bind_compared(Statement& st, int p, size_t, const Cell& retrieved, const ColumnType& t) const override {
    const bool real = t.kind == ColumnKind::kReal || t.kind == ColumnKind::kNumber;
    if (real && !retrieved.is_null() && std::isnan(retrieved.as_real()))
      st.bind_text(p, "NaN", true);  // as a double, SQLite would take it for a null
    else
      bind_cell(st, p, retrieved, t);
    return p + 1;
  }

  void bind_set(Statement& st, int p, const Cell& c, const ColumnType& t) const override {
    bind_cell(st, p, c, t);
  }
};

}  // namespace

std::unique_ptr<ColumnCompare> sqlite_column_compare() { return std::make_unique<SqliteCompare>(); }

}  // namespace qmrt::data
