// Retrieval and update of the data-store engine. Every value travels as a bound
// parameter; the statements an update builds name the update table and its
// columns as quoted identifiers and nothing else.
#include <cmath>
#include <unordered_map>

#include "host/data/cell_values.h"
#include "host/data/column_read.h"
#include "host/data/data_store.h"
#include "host/data/pg_same.h"
#include "host/runtime/declaration.h"

namespace qmrt::data {
namespace {

// Result column `i` into `cell`; false, with the failure in `out`, when the
// value is none of the column's type.
bool read_column(const Statement& st, int i, const ColumnDef& col, Cell* cell, SqlOutcome* out) {
  if (st.column_cell(i, col.type, cell)) return true;
  out->fail(unreadable_value(st, i, col.name, col.type), st.sql());
  return false;
}

// A cell as a parameter. Texts are bound in place: the row outlives the step.
void bind_cell(Statement& st, int idx, const Cell& c, const ColumnType& t) {
  if (c.is_null()) return st.bind_null(idx);
  switch (t.kind) {
    case ColumnKind::kChar:
      return st.bind_text(idx, c.as_text(), true);
    case ColumnKind::kLong:
    case ColumnKind::kUlong:
      return st.bind_integer(idx, c.as_whole());
    case ColumnKind::kReal:
    case ColumnKind::kNumber:
      return st.bind_real(idx, c.as_real());
    default:
      return st.bind_text(idx, *cell_text(c, t));
  }
}

ParamType param_type(ArgumentType t) {
  switch (t) {
    case ArgumentType::kString: return ParamType::kText;
    case ArgumentType::kLong: return ParamType::kInteger;
    case ArgumentType::kNumber: return ParamType::kReal;
    case ArgumentType::kDecimal: return ParamType::kDecimal;
    case ArgumentType::kDate: return ParamType::kDate;
    case ArgumentType::kTime: return ParamType::kTime;
    case ArgumentType::kDateTime: return ParamType::kDateTime;
  }
  return ParamType::kText;
}

// A retrieval argument as a parameter: converted to the argument's type as an
// assignment converts; false when it does not convert.
bool bind_argument(Statement& st, int idx, const Value& v, ArgumentType type) {
  if (v.is_null()) {
    st.bind_null(idx);
    return true;
  }
  auto c = convert(v, argument_value_type(type));
  if (!c) return false;
  switch (type) {
    case ArgumentType::kString:
      st.bind_text(idx, c->str());
      break;
    case ArgumentType::kNumber: {
      double d = c->as_double();
      if (d == static_cast<double>(static_cast<int64_t>(d)) && d > -9.0e15 && d < 9.0e15)
        st.bind_integer(idx, static_cast<int64_t>(d));
      else
        st.bind_real(idx, d);
      break;
    }
    case ArgumentType::kLong:
      st.bind_integer(idx, c->as_int32());
      break;
    case ArgumentType::kDecimal:
      st.bind_text(idx, decimal_to_text(c->as_decimal()));
      break;
    case ArgumentType::kDate:
      st.bind_text(idx, date_text(c->as_date()));
      break;
    case ArgumentType::kTime:
      st.bind_text(idx, time_text(c->as_time()));
      break;
    case ArgumentType::kDateTime:
      st.bind_text(idx, datetime_text(c->as_datetime()));
      break;
  }
  return true;
}

}  // namespace

int64_t DataStore::retrieve(Connection& c, const std::vector<Value>& args, SqlOutcome* out) {
  changed();
  *out = SqlOutcome{};
  if (!def_) {
    out->fail("the data store has no definition");
    return -1;
  }
  if (def_->sql.empty()) {
    out->fail("the definition has no retrieval statement");
    return -1;
  }
  c.trim();
  ParamTypes types;
  for (const auto& a : def_->arguments) types.emplace_back(to_lower_ascii(a.name), param_type(a.type));
  Statement* st = c.prepare(def_->sql, out, &types);
  if (!st) return -1;
  const int ncols = column_count();
  if (st->column_count() < ncols) {
    out->fail("the statement gives " + std::to_string(st->column_count()) +
                  " columns where the definition has " + std::to_string(ncols),
              def_->sql);
    return -1;
  }
  // Parameters ":name" take the declared argument of that name (any case).
  for (int p = 1; p <= st->parameter_count(); ++p) {
    std::string_view pname = st->parameter_name(p);
    if (pname.empty()) continue;
    std::string name = to_lower_ascii(pname);
    for (size_t i = 0; i < def_->arguments.size(); ++i) {
      if (to_lower_ascii(def_->arguments[i].name) != name) continue;
      Value v = i < args.size() ? args[i] : Value();
      if (!bind_argument(*st, p, v, def_->arguments[i].type)) {
        out->fail("retrieval argument " + std::to_string(i + 1) + " (" + def_->arguments[i].name +
                      ") is no " + std::string(argument_type_name(def_->arguments[i].type)),
                  def_->sql);
        return -1;
      }
      break;
    }
  }
  if (!append_) clear_rows();
  auto& primary = buffer(Buffer::kPrimary);
  const size_t first = primary.size();
  const auto& columns = def_->columns;
  StepResult rc;
  bool full = false;
  while ((rc = st->step(out)) == StepResult::kRow) {
    Row* r = new_row();
    if (!r) {
      full = true;
      break;
    }
    Cell* cells = r->cells();
    bool read = true;
    for (int i = 0; i < ncols && read; ++i)
      read = read_column(*st, i, columns[static_cast<size_t>(i)], &cells[i], out);
    if (!read) out->text = "row " + std::to_string(primary.size() - first + 1) + ": " + out->text;
    r->status = ItemStatus::kNotModified;
    r->buffer = Buffer::kPrimary;
    primary.push_back(r);
    count(r, +1);
    if (!read) break;
  }
  int64_t n = static_cast<int64_t>(primary.size() - first);
  st->reset();
  if (rc != StepResult::kDone) {
    if (full) out->fail("the data store holds as many rows as it can", def_->sql);
    if (n > 0)
      rows_discard(static_cast<int64_t>(first) + 1, static_cast<int64_t>(primary.size()), Buffer::kPrimary);
    return -1;
  }
  // The definition's criteria hold for what was read.
  if (filter_) filter();
  if (!sort_keys_.empty()) sort();
  out->rows = n;
  out->code = n > 0 ? SqlOutcome::kSuccess : SqlOutcome::kNotFound;
  return n;
}

namespace {

constexpr const char* kRowChanged = "Row changed between retrieve and update.";
constexpr const char* kManyRows = "The key matches more than one row.";

// The statements of one update, one per shape: which columns it sets or
// inserts, and how it finds its row. Every statement an update issues is built
// here.
//
// A row is found by its key columns' retrieved values and, as the definition's
// update.where says, by the retrieved values of further columns: every
// updatable one, or those the row changed. A row another client changed
// meanwhile is then not found, and the update fails instead of overwriting it.
//
// Those further columns compare by what they hold as a retrieve reads it, not
// by spelling: a date stored as "2031-01-02 00:00:00", or a number as "1.50",
// is the value the store read from it, so a row nobody changed always saves; a
// null compares equal to a null, NaN to NaN alone. The statement itself
// compares, by the store's reading: on SQLite through the function it installs
// (column_read.h), on PostgreSQL written out in SQL (pg_same.h). So a save is
// one statement per row, and a delete needs no right but to delete and read.
class UpdateStatements {
 public:
  UpdateStatements(Connection& c, const Definition& d)
      : c_(c), d_(d), table_(quote_identifier(d.update_table)), sqlite_(c.engine() == Engine::kSqlite) {
    for (int k : d.key_columns()) keys_.push_back(k);
  }

  const std::vector<int>& keys() const { return keys_; }

  // The columns besides the key whose retrieved values find the row `r`,
  // flagged as in a mask ("1" compares): `changed` flags the columns the
  // statement sets.
  const std::string& compared(const Row& r, const std::string& changed) {
    const size_t n = d_.columns.size();
    compared_.assign(n, '0');
    if (d_.update_where == UpdateWhere::kKey) return compared_;
    for (size_t i = 0; i < n; ++i) {
      const ColumnDef& col = d_.columns[i];
      if (col.key || !col.updatable) continue;
      bool modified = changed.empty() ? r.cells()[i].modified() : changed[i] == '1';
      if (d_.update_where == UpdateWhere::kKeyAndUpdatable || modified) compared_[i] = '1';
    }
    return compared_;
  }

  // Deletes the row `r` came from; `compare` as compared() gives it.
  Statement* deletion(const Row& r, const std::string& compare, SqlOutcome* out) {
    if (!know_types(compare, out)) return nullptr;
    std::string shape = "D" + where_shape(r, compare);
    return cached(shape, out, [&] { return "DELETE FROM " + table_ + where(r, compare, 1); });
  }

  // Sets the columns flagged in `mask` (1-based column i at mask[i - 1]) of the
  // row `r` came from.
  Statement* update(const std::string& mask, const Row& r, const std::string& compare, SqlOutcome* out) {
    if (!know_types(compare, out)) return nullptr;
    std::string shape = "U" + mask + where_shape(r, compare);
    return cached(shape, out, [&] {
      std::string sql = "UPDATE " + table_ + " SET ";
      int n = 0;
      for (size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] != '1') continue;
        if (n) sql += ", ";
        sql += column(static_cast<int>(i) + 1);
        sql += " = ?";
        sql += std::to_string(++n);
      }
      return sql + where(r, compare, n + 1);
    });
  }

  // Inserts the columns flagged in `mask`; the row's key columns that stay
  // null come back as the database made them (generated keys), in `returned`.
  Statement* insert(const std::string& mask, const Row& r, std::vector<int>* returned, SqlOutcome* out) {
    returned->clear();
    for (int k : keys_)
      if (mask[static_cast<size_t>(k - 1)] != '1' && r.cell(k).is_null()) returned->push_back(k);
    std::string shape = "I" + mask;
    for (int k : *returned) shape += "," + std::to_string(k);
    return cached(shape, out, [&] {
      std::string names, params;
      int n = 0;
      for (size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] != '1') continue;
        if (n) {
          names += ", ";
          params += ", ";
        }
        names += column(static_cast<int>(i) + 1);
        params += '?';
        params += std::to_string(++n);
      }
      std::string sql =
          "INSERT INTO " + table_ + (n ? " (" + names + ") VALUES (" + params + ")" : " DEFAULT VALUES");
      for (size_t i = 0; i < returned->size(); ++i) sql += (i ? ", " : " RETURNING ") + column((*returned)[i]);
      return sql;
    });
  }

  // Binds what the WHERE clause of `r`'s statement compares, from parameter `first` on.
  void bind_where(Statement& st, const Row& r, const std::string& compare, int first) const {
    for (int k : keys_) {
      const Cell& key = r.original_cell(k);
      if (!key.is_null()) bind_cell(st, first++, key, d_.columns[static_cast<size_t>(k - 1)].type);
    }
    for (size_t i = 0; i < compare.size(); ++i) {
      if (compare[i] != '1') continue;
      const Cell& retrieved = r.original_cell(static_cast<int>(i) + 1);
      const ColumnType& t = d_.columns[i].type;
      const bool real = t.kind == ColumnKind::kReal || t.kind == ColumnKind::kNumber;
      if (!sqlite_ && !retrieved.is_null() && same_value_by_count(t))
        st.bind_integer(first++, retrieved.as_whole());
      else if (sqlite_ && real && !retrieved.is_null() && std::isnan(retrieved.as_real()))
        st.bind_text(first++, "NaN", true);  // as a double, SQLite would take it for a null
      else
        bind_cell(st, first++, retrieved, t);
    }
  }

 private:
  // On the server, the types of the update table's columns, once per update
  // that compares: the comparison of a column of a common type is then short
  // for the server to set up on every run of its statement.
  bool know_types(const std::string& compare, SqlOutcome* out) {
    if (sqlite_ || types_known_ || compare.find('1') == std::string::npos) return true;
    Statement* st = c_.prepare(
        "SELECT a.attname, CASE WHEN t.typtype = 'd' THEN format_type(t.typbasetype, t.typtypmod) "
        "ELSE format_type(a.atttypid, a.atttypmod) END FROM pg_attribute a JOIN pg_type t ON t.oid = "
        "a.atttypid "
        "WHERE a.attrelid = to_regclass(?1) AND a.attnum > 0 AND NOT a.attisdropped",
        out);
    if (!st) return false;
    st->bind_text(1, table_);
    StepResult rc;
    while ((rc = st->step(out)) == StepResult::kRow)
      server_types_.emplace(st->column_text(0), st->column_text(1));
    st->reset();
    types_known_ = rc == StepResult::kDone;
    return types_known_;
  }
  template <class Build>
  Statement* cached(const std::string& shape, SqlOutcome* out, Build build) {
    auto it = statements_.find(shape);
    if (it != statements_.end()) {
      it->second->reset();
      return it->second;
    }
    Statement* st = c_.prepare(build(), out);
    if (st) statements_.emplace(shape, st);
    return st;
  }
  std::string column(int col) const {
    return quote_identifier(dbname_column(d_.columns[static_cast<size_t>(col - 1)].dbname));
  }
  // A null key value matches a null; comparing keys with "=" keeps the key's
  // index usable.
  std::string where_shape(const Row& r, const std::string& compare) const {
    std::string shape(keys_.size(), '0');
    for (size_t i = 0; i < keys_.size(); ++i) shape[i] = r.original_cell(keys_[i]).is_null() ? 'n' : 'v';
    return shape + "/" + compare;
  }
  std::string where(const Row& r, const std::string& compare, int first_param) const {
    std::string w = " WHERE ";
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (i) w += " AND ";
      w += column(keys_[i]);
      if (r.original_cell(keys_[i]).is_null())
        w += " IS NULL";
      else
        w += " = ?" + std::to_string(first_param++);
    }
    for (size_t i = 0; i < compare.size(); ++i) {
      if (compare[i] != '1') continue;
      const std::string name = column(static_cast<int>(i) + 1), param = "?" + std::to_string(first_param++);
      const ColumnType& t = d_.columns[i].type;
      if (sqlite_) {
        w += " AND qmrt_same(" + name + ", " + param + ", '" + t.text() + "')";
      } else {
        auto type = server_types_.find(std::string(dbname_column(d_.columns[i].dbname)));
        w += " AND " + pg_same_value(name, param, t, type == server_types_.end() ? "" : type->second);
      }
    }
    return w;
  }

  Connection& c_;
  const Definition& d_;
  std::string table_;
  bool sqlite_;
  bool types_known_ = false;
  std::unordered_map<std::string, std::string> server_types_;  // by column name
  std::vector<int> keys_;
  std::string compared_;
  std::unordered_map<std::string, Statement*> statements_;
};

}  // namespace

int DataStore::update(Connection& c, bool reset_flags, bool own_transaction, SqlOutcome* out) {
  changed();
  *out = SqlOutcome{};
  if (!def_) {
    out->fail("the data store has no definition");
    return -1;
  }
  if (def_->update_table.empty()) {
    out->fail("the definition names no update table");
    return -1;
  }
  // An earlier save whose transaction ended unseen is settled first: undone,
  // its rows have to be sent again.
  c.learn_outcomes();
  const int64_t deletes = deleted_count();
  const int64_t changes = modified_count();
  if (deletes == 0 && changes == 0) {
    if (reset_flags) reset_update();
    return 1;
  }
  c.trim();
  UpdateStatements statements(c, *def_);
  const auto& cols = def_->columns;
  const size_t ncols = cols.size();
  bool needs_keys = deletes > 0 || counts_[0][static_cast<size_t>(ItemStatus::kDataModified)] > 0 ||
                    counts_[2][static_cast<size_t>(ItemStatus::kDataModified)] > 0;
  if (needs_keys && statements.keys().empty()) {
    out->fail("the definition has no key columns to find rows by");
    return -1;
  }
  // A failure takes the transaction back to where this update began, usable,
  // on every engine; in its own transaction, it then rolls that back.
  const bool mine = own_transaction && !c.in_transaction();
  if (!c.begin_write(out)) return -1;
  // What this update writes into the rows, from `from` on, so that a failure
  // can take it back (update_journal.h).
  const std::shared_ptr<UpdateJournal> journal = this->journal(c);
  const size_t from = journal->size();
  auto failed = [&]() {
    journal->undo(from);
    c.undo_to_mark();
    if (mine) {
      SqlOutcome ignored;
      c.rollback(&ignored);
    }
    return -1;
  };
  if (!c.set_mark(out)) return failed();
  auto failed_at = [&](const Row* r) {
    out->row = static_cast<int64_t>(place(r)) + 1;
    out->buffer = static_cast<uint8_t>(r->buffer);
    return failed();
  };
  // Runs one bound statement; an update or delete must touch exactly its row.
  auto step = [&](Statement* st) {
    if (st->step(out) != StepResult::kDone) return false;
    int64_t n = st->changes();
    if (n != 1) {
      out->fail(n == 0 ? kRowChanged : kManyRows, st->sql());
      return false;
    }
    out->rows += n;
    return true;
  };

  for (Row* r : buffer(Buffer::kDelete)) {
    if (r->status != ItemStatus::kNotModified && r->status != ItemStatus::kDataModified) continue;
    const std::string& compare = statements.compared(*r, {});
    Statement* st = statements.deletion(*r, compare, out);
    if (!st) return failed();
    statements.bind_where(*st, *r, compare, 1);
    if (!step(st)) return failed_at(r);
  }
  std::string mask(ncols, '0');
  std::vector<int> returned;
  for (Buffer b : {Buffer::kPrimary, Buffer::kFilter}) {
    for (Row* r : buffer(b)) {
      if (r->status == ItemStatus::kDataModified) {
        int n = 0;
        for (size_t i = 0; i < ncols; ++i) {
          bool set = cols[i].updatable && r->cells()[i].modified();
          mask[i] = set ? '1' : '0';
          n += set;
        }
        if (n == 0) continue;  // nothing of the update table changed
        const std::string& compare = statements.compared(*r, mask);
        Statement* st = statements.update(mask, *r, compare, out);
        if (!st) return failed();
        int p = 0;
        for (size_t i = 0; i < ncols; ++i)
          if (mask[i] == '1') bind_cell(*st, ++p, r->cells()[i], cols[i].type);
        statements.bind_where(*st, *r, compare, p + 1);
        if (!step(st)) return failed_at(r);
      } else if (r->status == ItemStatus::kNewModified) {
        // Columns that were set or hold a value; the others take the table's defaults.
        for (size_t i = 0; i < ncols; ++i) {
          const Cell& cell = r->cells()[i];
          mask[i] = cols[i].updatable && (cell.modified() || !cell.is_null()) ? '1' : '0';
        }
        Statement* st = statements.insert(mask, *r, &returned, out);
        if (!st) return failed();
        int p = 0;
        for (size_t i = 0; i < ncols; ++i)
          if (mask[i] == '1') bind_cell(*st, ++p, r->cells()[i], cols[i].type);
        StepResult rc = st->step(out);
        if (rc == StepResult::kRow) {
          bool read = true;
          for (size_t i = 0; i < returned.size() && read; ++i) {
            int k = returned[i];
            Cell before = std::move(r->cell(k));
            read = read_column(*st, static_cast<int>(i), cols[static_cast<size_t>(k - 1)], &r->cell(k), out);
            journal->value_written(*r, k, std::move(before));
            find_index_.touch(r->id);
          }
          if (!read) st->reset();
          rc = read ? st->step(out) : StepResult::kFailed;
        }
        if (rc != StepResult::kDone) return failed_at(r);
        out->rows += st->changes();
      }
    }
  }
  if (!c.release_mark(out)) return failed();
  if (mine && !c.commit(out)) return failed();
  if (reset_flags) clear_flags(mine ? nullptr : journal.get());
  if (mine) {
    journal->keep(from);
  } else if (!journal->empty() && !journal->watching()) {
    // The caller's transaction decides: a rollback takes it all back.
    journal->set_watching();
    c.watch_transaction(journal);
  }
  out->code = SqlOutcome::kSuccess;
  return 1;
}

}  // namespace qmrt::data
