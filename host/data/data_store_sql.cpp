// Retrieval and update of the data-store engine. Every value travels as a bound
// parameter; the statements an update builds name the update table and its
// columns as quoted identifiers and nothing else.
#include <sqlite3.h>

#include <unordered_map>

#include "host/data/cell_values.h"
#include "host/data/data_store.h"
#include "host/runtime/declaration.h"

namespace qmrt::data {
namespace {

std::string_view column_text(sqlite3_stmt* st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, i))) : std::string_view();
}

// One result column into a cell of the column's type. A value the type cannot
// hold (a text that is no date in a date column) reads as null.
Cell read_cell(sqlite3_stmt* st, int i, const ColumnType& t) {
  int type = sqlite3_column_type(st, i);
  if (type == SQLITE_NULL) return Cell();
  switch (t.kind) {
    case ColumnKind::kChar:
      return Cell::text(column_text(st, i));
    case ColumnKind::kLong:
    case ColumnKind::kUlong: {
      int64_t v =
          type == SQLITE_FLOAT ? truncate_double(sqlite3_column_double(st, i)) : sqlite3_column_int64(st, i);
      return t.kind == ColumnKind::kLong ? Cell::whole(wrap32(v))
                                         : Cell::whole(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    }
    case ColumnKind::kReal:
      return Cell::real(static_cast<float>(sqlite3_column_double(st, i)));
    case ColumnKind::kNumber:
      return Cell::real(sqlite3_column_double(st, i));
    case ColumnKind::kDecimal: {
      std::optional<Decimal> d;
      if (type == SQLITE_INTEGER)
        d = decimal_from_int(sqlite3_column_int64(st, i));
      else if (type == SQLITE_FLOAT)
        d = decimal_from_double(sqlite3_column_double(st, i));
      else
        d = decimal_from_text(column_text(st, i));
      return d ? Cell::decimal(*d) : Cell();
    }
    case ColumnKind::kDate: {
      std::string_view s = column_text(st, i);
      if (auto d = date_from_text(s)) return Cell::whole(encode_date(*d));
      if (auto dt = datetime_from_text(s)) return Cell::whole(encode_date(dt->date));
      return Cell();
    }
    case ColumnKind::kTime: {
      std::string_view s = column_text(st, i);
      if (auto tm = time_from_text(s)) return Cell::whole(encode_time(*tm));
      if (auto dt = datetime_from_text(s)) return Cell::whole(encode_time(dt->time));
      return Cell();
    }
    case ColumnKind::kDateTime:
    case ColumnKind::kTimestamp: {
      auto dt = datetime_from_text(column_text(st, i));
      return dt ? Cell::whole(encode_datetime(*dt)) : Cell();
    }
  }
  return Cell();
}

int bind_text_copy(sqlite3_stmt* st, int idx, const std::string& s) {
  return sqlite3_bind_text(st, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// A cell as a parameter. Texts are bound in place: the row outlives the step.
int bind_cell(sqlite3_stmt* st, int idx, const Cell& c, const ColumnType& t) {
  if (c.is_null()) return sqlite3_bind_null(st, idx);
  switch (t.kind) {
    case ColumnKind::kChar: {
      std::string_view s = c.as_text();
      return sqlite3_bind_text(st, idx, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    }
    case ColumnKind::kLong:
    case ColumnKind::kUlong:
      return sqlite3_bind_int64(st, idx, c.as_whole());
    case ColumnKind::kReal:
    case ColumnKind::kNumber:
      return sqlite3_bind_double(st, idx, c.as_real());
    default:
      return bind_text_copy(st, idx, *cell_text(c, t));
  }
}

// A retrieval argument as a parameter: converted to the argument's type as an
// assignment converts; false when it does not convert.
bool bind_argument(sqlite3_stmt* st, int idx, const Value& v, ArgumentType type) {
  if (v.is_null()) return sqlite3_bind_null(st, idx) == SQLITE_OK;
  auto c = convert(v, argument_value_type(type));
  if (!c) return false;
  int rc = SQLITE_OK;
  switch (type) {
    case ArgumentType::kString:
      rc = bind_text_copy(st, idx, std::string(c->str()));
      break;
    case ArgumentType::kNumber: {
      double d = c->as_double();
      if (d == static_cast<double>(static_cast<int64_t>(d)) && d > -9.0e15 && d < 9.0e15)
        rc = sqlite3_bind_int64(st, idx, static_cast<int64_t>(d));
      else
        rc = sqlite3_bind_double(st, idx, d);
      break;
    }
    case ArgumentType::kLong:
      rc = sqlite3_bind_int64(st, idx, c->as_int32());
      break;
    case ArgumentType::kDecimal:
      rc = bind_text_copy(st, idx, decimal_to_text(c->as_decimal()));
      break;
    case ArgumentType::kDate:
      rc = bind_text_copy(st, idx, date_text(c->as_date()));
      break;
    case ArgumentType::kTime:
      rc = bind_text_copy(st, idx, time_text(c->as_time()));
      break;
    case ArgumentType::kDateTime:
      rc = bind_text_copy(st, idx, datetime_text(c->as_datetime()));
      break;
  }
  return rc == SQLITE_OK;
}

}  // namespace

int64_t DataStore::retrieve(Connection& c, const std::vector<Value>& args, SqlOutcome* out) {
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
  sqlite3_stmt* st = c.prepare(def_->sql, out);
  if (!st) return -1;
  const int ncols = column_count();
  if (sqlite3_column_count(st) < ncols) {
    out->fail("the statement gives " + std::to_string(sqlite3_column_count(st)) +
                  " columns where the definition has " + std::to_string(ncols),
              def_->sql);
    return -1;
  }
  // Parameters ":name" take the declared argument of that name (any case).
  for (int p = 1; p <= sqlite3_bind_parameter_count(st); ++p) {
    const char* pname = sqlite3_bind_parameter_name(st, p);
    if (!pname || !*pname) continue;
    std::string name = to_lower_ascii(pname + 1);
    for (size_t i = 0; i < def_->arguments.size(); ++i) {
      if (to_lower_ascii(def_->arguments[i].name) != name) continue;
      Value v = i < args.size() ? args[i] : Value();
      if (!bind_argument(st, p, v, def_->arguments[i].type)) {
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
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    Row* r = new_row();
    if (!r) {
      rc = SQLITE_FULL;
      break;
    }
    Cell* cells = r->cells();
    for (int i = 0; i < ncols; ++i) cells[i] = read_cell(st, i, columns[static_cast<size_t>(i)].type);
    r->status = ItemStatus::kNotModified;
    r->buffer = Buffer::kPrimary;
    primary.push_back(r);
    count(r, +1);
  }
  int64_t n = static_cast<int64_t>(primary.size() - first);
  if (rc != SQLITE_DONE) {
    if (rc == SQLITE_FULL)
      out->fail("the data store holds as many rows as it can", def_->sql);
    else
      c.failure(out, def_->sql);
    sqlite3_reset(st);
    if (n > 0)
      rows_discard(static_cast<int64_t>(first) + 1, static_cast<int64_t>(primary.size()), Buffer::kPrimary);
    return -1;
  }
  sqlite3_reset(st);
  // The definition's criteria hold for what was read.
  if (filter_) filter();
  if (!sort_keys_.empty()) sort();
  out->rows = n;
  out->code = n > 0 ? SqlOutcome::kSuccess : SqlOutcome::kNotFound;
  return n;
}

namespace {

// Statements of one update, one per shape (which columns it sets or inserts).
class UpdateStatements {
 public:
  UpdateStatements(Connection& c, const Definition& d)
      : c_(c), d_(d), table_(quote_identifier(d.update_table)) {
    for (int k : d.key_columns()) keys_.push_back(k);
  }

  sqlite3_stmt* deletion(SqlOutcome* out) {
    if (deletion_) return reuse(deletion_);
    deletion_ = c_.prepare("DELETE FROM " + table_ + where(1), out);
    return deletion_;
  }

  // Sets the columns flagged in `mask` (1-based column i at mask[i - 1]).
  sqlite3_stmt* update(const std::string& mask, SqlOutcome* out) {
    auto it = updates_.find(mask);
    if (it != updates_.end()) return reuse(it->second);
    std::string sql = "UPDATE " + table_ + " SET ";
    int n = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
      if (mask[i] != '1') continue;
      if (n) sql += ", ";
      sql += column(static_cast<int>(i) + 1);
      sql += " = ?";
      sql += std::to_string(++n);
    }
    sql += where(n + 1);
    sqlite3_stmt* st = c_.prepare(sql, out);
    if (st) updates_.emplace(mask, st);
    return st;
  }

  sqlite3_stmt* insert(const std::string& mask, SqlOutcome* out) {
    auto it = inserts_.find(mask);
    if (it != inserts_.end()) return reuse(it->second);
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
    sqlite3_stmt* st = c_.prepare(sql, out);
    if (st) inserts_.emplace(mask, st);
    return st;
  }

  const std::vector<int>& keys() const { return keys_; }

 private:
  static sqlite3_stmt* reuse(sqlite3_stmt* st) {
    sqlite3_reset(st);
    return st;
  }
  std::string column(int col) const {
    return quote_identifier(dbname_column(d_.columns[static_cast<size_t>(col - 1)].dbname));
  }
  // The row is found by its key columns' values as they were retrieved; a null
  // key value matches a null.
  std::string where(int first_param) const {
    std::string w = " WHERE ";
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (i) w += " AND ";
      w += column(keys_[i]) + " IS ?" + std::to_string(first_param + static_cast<int>(i));
    }
    return w;
  }

  Connection& c_;
  const Definition& d_;
  std::string table_;
  std::vector<int> keys_;
  sqlite3_stmt* deletion_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> updates_;
  std::unordered_map<std::string, sqlite3_stmt*> inserts_;
};

}  // namespace

int DataStore::update(Connection& c, bool reset_flags, bool own_transaction, SqlOutcome* out) {
  *out = SqlOutcome{};
  if (!def_) {
    out->fail("the data store has no definition");
    return -1;
  }
  if (def_->update_table.empty()) {
    out->fail("the definition names no update table");
    return -1;
  }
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
  const bool mine = own_transaction && !c.in_transaction();
  if (!c.begin_write(out)) return -1;
  auto failed = [&]() {
    if (mine) {
      SqlOutcome ignored;
      c.rollback(&ignored);
    }
    return -1;
  };
  // Runs one bound statement; an update or delete must touch exactly its row.
  auto step = [&](sqlite3_stmt* st, bool one_row, const Row* r) {
    int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) {
      c.failure(out, sqlite3_sql(st));
      out->row = static_cast<int64_t>(place(r)) + 1;
      out->buffer = static_cast<uint8_t>(r->buffer);
      sqlite3_reset(st);
      return false;
    }
    int64_t n = sqlite3_changes64(c.handle());
    sqlite3_reset(st);
    if (one_row && n != 1) {
      out->fail(n == 0 ? "Row changed between retrieve and update." : "The key matches more than one row.",
                sqlite3_sql(st));
      out->row = static_cast<int64_t>(place(r)) + 1;
      out->buffer = static_cast<uint8_t>(r->buffer);
      return false;
    }
    out->rows += n;
    return true;
  };
  auto bind_keys = [&](sqlite3_stmt* st, const Row* r, int first) {
    const auto& keys = statements.keys();
    for (size_t i = 0; i < keys.size(); ++i)
      bind_cell(st, first + static_cast<int>(i), r->original_cell(keys[i]),
                cols[static_cast<size_t>(keys[i] - 1)].type);
  };

  for (Row* r : buffer(Buffer::kDelete)) {
    if (r->status != ItemStatus::kNotModified && r->status != ItemStatus::kDataModified) continue;
    sqlite3_stmt* st = statements.deletion(out);
    if (!st) return failed();
    bind_keys(st, r, 1);
    if (!step(st, true, r)) return failed();
  }
  std::string mask(ncols, '0');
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
        sqlite3_stmt* st = statements.update(mask, out);
        if (!st) return failed();
        int p = 0;
        for (size_t i = 0; i < ncols; ++i)
          if (mask[i] == '1') bind_cell(st, ++p, r->cells()[i], cols[i].type);
        bind_keys(st, r, p + 1);
        if (!step(st, true, r)) return failed();
      } else if (r->status == ItemStatus::kNewModified) {
        // Columns that were set or hold a value; the others take the table's defaults.
        for (size_t i = 0; i < ncols; ++i) {
          const Cell& cell = r->cells()[i];
          mask[i] = cols[i].updatable && (cell.modified() || !cell.is_null()) ? '1' : '0';
        }
        sqlite3_stmt* st = statements.insert(mask, out);
        if (!st) return failed();
        int p = 0;
        for (size_t i = 0; i < ncols; ++i)
          if (mask[i] == '1') bind_cell(st, ++p, r->cells()[i], cols[i].type);
        if (!step(st, false, r)) return failed();
      }
    }
  }
  if (mine && !c.commit(out)) return failed();
  if (reset_flags) reset_update();
  out->code = SqlOutcome::kSuccess;
  return 1;
}

}  // namespace qmrt::data
