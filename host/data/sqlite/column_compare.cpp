#include "host/data/sqlite/column_compare.h"

#include <cmath>

#include "host/data/column_read.h"
#include "host/data/store/cell.h"
#include "host/data/store/column_type.h"
#include "host/data/store/data_store.h"

namespace qmrt::data {
namespace {

// A column compares by the store's reading (the function the connection
// installs, sqlite/values.h): a date stored as "2031-01-02 00:00:00", or a
// number as "1.50", is the value the store read from it, so a row nobody
// changed always saves; a null compares equal to a null, NaN to NaN alone.
// A number the cell could not hold exactly (2.5 in a long column, 0.1 + 0.2
// in a real one) compares by the value as the row kept it when it was read
// (Kept::kHeld), so that another client's change to its last digit is a
// change; the same function tells the two apart by the value bound, so a
// set of compared columns is one statement whatever the rows hold. Nothing
// is learnt of a row written: the next save reads it so again.
class SqliteCompare final : public ColumnCompare {
 public:
  explicit SqliteCompare(const std::vector<SentForm>& forms) : forms_(forms) {}

  const char* key_equals(int) const override { return " = ?"; }

  // What of the compared columns of `r` the row keeps as it read them.
  bool known(const Row& r, const std::string& compare, SqlOutcome*) override {
    held_.clear();
    const SentForm* form = r.sent_form ? &forms_[r.sent_form - 1] : nullptr;
    for (size_t i = 0; i < compare.size(); ++i) {
      if (compare[i] != '1') continue;
      const int32_t slot = form && form->kept[i] == Kept::kHeld ? form->slots[i] : -1;
      held_.push_back(slot >= 0 && !r.sent()[slot].is_null() ? &r.sent()[slot] : nullptr);
    }
    return true;
  }

  std::string compares(size_t, int, const std::string& name, const ColumnType& t, int* param) const override {
    return "qmrt_same(" + name + ", ?" + std::to_string((*param)++) + ", '" + t.text() + "')";
  }

  int bind_compared(Statement& st, int p, size_t nth, const Cell& retrieved,
                    const ColumnType& t) const override {
    if (const Cell* held = held_[nth]) {
      if (held->is_whole())
        st.bind_integer(p, held->as_whole());
      else if (held->is_real())
        st.bind_real(p, held->as_real());
      else
        st.bind_text(p, held->as_text(), true);
      return p + 1;
    }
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

 private:
  const std::vector<SentForm>& forms_;
  std::vector<const Cell*> held_;  // per compared column of the row: what it keeps as read, if anything
};

}  // namespace

std::unique_ptr<ColumnCompare> sqlite_column_compare(const UpdateTable& t) {
  return std::make_unique<SqliteCompare>(t.forms);
}

}  // namespace qmrt::data
