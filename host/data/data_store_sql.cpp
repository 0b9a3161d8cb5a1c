// Update of the data-store engine (its retrieval: data_store_retrieve.cpp).
// Every value travels as a bound parameter; the statements an update builds
// name the update table and its columns as quoted identifiers and nothing
// else.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "host/data/cell_values.h"
#include "host/data/column_read.h"
#include "host/data/data_store.h"
#include "host/data/pg_same.h"
#include "host/data/pg_settings.h"
#include "host/data/pg_values.h"

namespace qmrt::data {
namespace {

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

// A cell that is no null as an update sends it to a server, which reads the
// text as the parameter's type.
std::string sent_text(const Cell& c, const ColumnType& t) {
  switch (t.kind) {
    case ColumnKind::kChar:
      return std::string(c.as_text());
    case ColumnKind::kLong:
    case ColumnKind::kUlong:
      return std::to_string(c.as_whole());
    case ColumnKind::kReal:
    case ColumnKind::kNumber: {
      std::string text;
      pg::number_text(c.as_real(), &text);
      return text;
    }
    default:
      return *cell_text(c, t);
  }
}

}  // namespace

uint16_t form_number(std::vector<SentForm>& forms, SentForm form) {
  auto it = std::find(forms.begin(), forms.end(), form);
  if (it != forms.end()) return static_cast<uint16_t>(it - forms.begin() + 1);
  if (forms.size() == UINT16_MAX) return 0;
  forms.push_back(std::move(form));
  return static_cast<uint16_t>(forms.size());
}

void DataStore::sent_written(Row* r) {
  if (r->sent_form) {
    const SentForm& form = sent_forms_[static_cast<size_t>(r->sent_form - 1)];
    for (int i = 0; i < r->ncols; ++i) {
      const int slot = form.slots[static_cast<size_t>(i)];
      if (slot >= 0 && r->cells()[i].modified()) r->sent()[slot] = Cell();
    }
  }
  auto it = kept_.find(r->id);
  if (it == kept_.end()) return;
  r->sent_form = it->second.form;
  for (auto& [slot, value] : it->second.values) r->sent()[slot] = std::move(value);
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
// compares, so a save is one statement per row, and a delete needs no right
// but to delete and read. On SQLite it compares through the function it
// installs (column_read.h), by the store's reading. On a server the update
// compares each column with the value as the store knows it the server holds
// it (pg_same.h): as the server sent it at the retrieve, as the store sent it,
// or as a save learnt it, with nothing of the session's settings held while
// it runs. Where that finds no row, or the row's values are not known as the
// server holds them, the store reads the row's values as they are now and, if
// they read as the ones retrieved, runs the statement again with them: it
// writes only over the values it read. What a row's values are on the server
// once it is inserted (what the insert sent), written (sent back by the
// statement) or read is what it keeps, so that its next update is one
// statement again. An insert asks the server for nothing but the keys it
// made, so that it needs the rights it needs by the key.
class UpdateStatements {
 public:
  UpdateStatements(Connection& c, const Definition& d, std::vector<SentForm>& forms, KeptValues& kept)
      : c_(c),
        d_(d),
        forms_(forms),
        table_(quote_identifier(d.update_table)),
        sqlite_(c.engine() == Engine::kSqlite),
        kept_(kept) {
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

  // Sets the columns flagged in `mask` (1-based column i at mask[i - 1]) of
  // the row `r` came from, or deletes it when `mask` is empty; `compare` as
  // compared() gives it. True when that one row was written; else false, with
  // the failure in `out`.
  bool write(const Row& r, const std::string& mask, const std::string& compare, SqlOutcome* out) {
    if (!know_types(out)) return false;
    probes_.clear();
    read_ = false;
    const bool compares = compare.find('1') != std::string::npos;
    const Known known = sqlite_ || !compares ? Known::kYes : sent_values(r, compare, out);
    if (known == Known::kFailed) return false;
    // Values not known as the server holds them: read as they are now.
    if (known == Known::kNo && !read_now(r, compare, out)) return false;
    int64_t n = run(r, mask, compare, out);
    if (n == 0 && known == Known::kYes && !sqlite_ && compares) {
      // The row no longer holds the values retrieved, or is gone: what it
      // holds now decides (another client may have stored the same values
      // spelled otherwise).
      if (!read_now(r, compare, out)) return false;
      n = run(r, mask, compare, out);
    }
    if (n < 0) return false;
    if (n != 1) {
      out->fail(n == 0 ? kRowChanged : kManyRows, last_->sql());
      return false;
    }
    out->rows += n;
    if (!mask.empty()) keep_values(r, mask, compare);
    return true;
  }

  // Inserts the columns flagged in `mask`; the row's key columns that stay
  // null come back as the database made them (generated keys), in
  // `returned`: nothing else, so that an insert needs the rights it needs by
  // the key. nullptr, with the failure in `out`, when it cannot be prepared.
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
      std::string returning;
      for (int k : *returned) returning += ", " + column(k);
      return returning.empty() ? sql : sql + " RETURNING " + returning.substr(2);
    });
  }

  // The row `r` was inserted by `st` as `mask` says. On a server, in a mode
  // that compares, what finds it at its next update is what the insert sent,
  // read as a value of its column's type as the session read it then; a
  // column the insert left to the table's default is read first (what it
  // holds was never the store's to know), and kept in the row's room.
  void inserted(const Row& r, const std::string& mask, const Statement& st) {
    if (sqlite_ || d_.update_where == UpdateWhere::kKey) return;
    const size_t n = mask.size();
    SentForm form;
    form.types.assign(n, 0);
    form.slots.assign(n, -1);
    form.kept.assign(n, Kept::kNothing);
    for (size_t i = 0; i < n; ++i) {
      const ColumnDef& col = d_.columns[i];
      if (col.key || !col.updatable) continue;
      form.kept[i] = mask[i] == '1' ? Kept::kCell : Kept::kDefault;
      if (form.nsent < r.nsent) form.slots[i] = form.nsent++;
    }
    form.settings = st.printed_by();
    KeptRow& kept = kept_[r.id];
    kept.form = form_number(forms_, std::move(form));
    // Every slot: what another form left in the row is not of this one.
    kept.values.clear();
    for (int slot = 0; kept.form && slot < r.nsent; ++slot) kept.values.emplace_back(slot, Cell());
  }

 private:
  // What a compared column is compared with: nothing (a null), the retrieved
  // cell as bind_cell binds it, or a value the server sent, as pg_same_value
  // compares it.
  struct Probe {
    enum Kind : uint8_t { kNull, kCell, kSent } kind = kNull;
    SameBy by = SameBy::kValue;
    std::string_view sent;
  };
  enum class Known : uint8_t { kYes, kNo, kFailed };

  // On the server, the types of the update table's columns, once per update
  // in a mode that compares: the statements name them and compare by them.
  // The same statement tells how the session prints floats, and the settings
  // it prints by that it reports are taken with it.
  bool know_types(SqlOutcome* out) {
    if (sqlite_ || types_known_ || d_.update_where == UpdateWhere::kKey) return true;
    Statement* st = c_.prepare(server_types_query(), out);
    if (!st) return false;
    st->bind_text(1, table_);
    StepResult rc;
    while ((rc = st->step(out)) == StepResult::kRow) {
      server_types_.emplace(
          st->column_text(0),
          ServerType{static_cast<uint32_t>(st->column_integer(1)), std::string(st->column_text(2)),
                     std::string(st->column_text(3)), st->column_integer(4) != 0, std::string(st->column_text(5)),
                     st->column_integer(6) != 0, st->column_integer(9) != 0});
      floats_whole_ = st->column_integer(7) != 0;
      float_digits_ = st->column_text(8);
    }
    settings_ = st->printed_by();
    st->reset();
    types_known_ = rc == StepResult::kDone;
    return types_known_;
  }
  // Column `i` (0-based) holds an instant, which the store reads as a local
  // date and time, or as its text without the zone.
  bool local_instant(int i) const {
    const ColumnKind kind = d_.columns[static_cast<size_t>(i)].type.kind;
    return server_type(i + 1).oid == pg::kTimestamptz &&
           (kind == ColumnKind::kDateTime || kind == ColumnKind::kTimestamp || kind == ColumnKind::kChar);
  }
  const ServerType& server_type(int col) const {
    static const ServerType kUnknown;
    auto it = server_types_.find(std::string(dbname_column(d_.columns[static_cast<size_t>(col - 1)].dbname)));
    return it == server_types_.end() ? kUnknown : it->second;
  }

  // The compared values of `r` as the row knows them, each with how it finds
  // its column (pg_same.h): kNo where one is not known so (a row that was not
  // retrieved, a column whose type is not the one retrieved, a value the
  // session may now read otherwise), kFailed (with the failure in `out`)
  // where nothing can compare it exactly.
  Known sent_values(const Row& r, const std::string& compare, SqlOutcome* out) {
    probes_.clear();
    const SentForm* form = r.sent_form ? &forms_[r.sent_form - 1] : nullptr;
    if (!form) return Known::kNo;
    for (size_t i = 0; i < compare.size(); ++i) {
      if (compare[i] != '1') continue;
      Probe& p = probes_.emplace_back();
      const Kept kept = form->kept[i];
      const ServerType& type = server_type(static_cast<int>(i) + 1);
      // Left out of an insert, a column the table gives no value of its own
      // is null, as the row holds it.
      if (kept == Kept::kNothing || (kept == Kept::kDefault && type.has_default)) return Known::kNo;
      if (r.original_cell(static_cast<int>(i) + 1).is_null()) continue;
      const ColumnKind kind = d_.columns[i].type.kind;
      if (form->types[i] != 0 && form->types[i] != type.oid) return Known::kNo;
      const Cell* sent = form->slots[i] < 0 ? nullptr : &r.sent()[form->slots[i]];
      const bool value = pg_cell_is_sent(type.oid, kind);
      if (kept == Kept::kCell) {
        // The value itself, or what the store sent, which the server reads as
        // it did while the settings it reports are as they were. (One it
        // does not report, lc_monetary say, changed meanwhile reads a money
        // text otherwise: the row is refused, as a text compared would be.)
        if (!value && form->settings != settings_) return Known::kNo;
        p.kind = Probe::kCell;
        continue;
      }
      if (!sent || !sent->is_text()) {
        // Room kept for an expression's value holds nothing: the cell is the
        // value, where it is one.
        if (kept != Kept::kText || !value) return Known::kNo;
        p.kind = Probe::kCell;
        continue;
      }
      p.kind = Probe::kSent;
      p.sent = sent->as_text();
      if (kept == Kept::kBytes) {
        p.by = SameBy::kBytes;
        continue;
      }
      // A text the server printed: read back where it reads as it was
      // printed, else compared as the text the column prints now, where that
      // holds every digit.
      const bool whole = floats_whole_ || !pg_prints_floats(type.oid);
      const bool reads_back = pg_sent_reads_back(type.oid, form->settings);
      if (type.read_by_settings && whole && form->settings == settings_)
        p.by = SameBy::kText;
      else if (reads_back)
        p.by = SameBy::kValue;
      else if (whole)
        p.by = SameBy::kText;
      else {
        out->fail("column " + d_.columns[i].name + " cannot be compared with its value retrieved: the session prints " +
                  "floats with fewer digits than they hold (extra_float_digits " + float_digits_ + ")");
        return Known::kFailed;
      }
    }
    return Known::kYes;
  }

  // Reads the compared columns of the row `r` came from as they are now:
  // false, with the failure in `out`, when the row is gone or a value does
  // not read as the one retrieved. Else they are what the statement
  // compares with, by their binary form where their type has one.
  bool read_now(const Row& r, const std::string& compare, SqlOutcome* out) {
    const SentForm* form = r.sent_form ? &forms_[r.sent_form - 1] : nullptr;
    // Where the row knows a value only as the cell the store sent, and the
    // cell is not the value itself, the server tells whether it still holds
    // what that cell stood for: a money text as the server reads it, not as
    // it prints it; an instant read as a date and time of the day (the same
    // local time at the hour the clocks go back is two instants), read in the
    // time zone it was sent in.
    std::string& shape = where_shape("S", r, compare);
    std::vector<int> asked;
    for (size_t i = 0; i < compare.size(); ++i) {
      if (compare[i] != '1' || !form || form->kept[i] != Kept::kCell ||
          pg_cell_is_sent(server_type(static_cast<int>(i) + 1).oid, d_.columns[i].type.kind) ||
          r.original_cell(static_cast<int>(i) + 1).is_null())
        continue;
      asked.push_back(static_cast<int>(i));
      shape += "," + std::to_string(i);
    }
    // A date and time of the day the store formats, without a zone.
    auto local_time = [&](int i) {
      const ColumnKind kind = d_.columns[static_cast<size_t>(i)].type.kind;
      return local_instant(i) && (kind == ColumnKind::kDateTime || kind == ColumnKind::kTimestamp);
    };
    Statement* st = cached(shape, out, [&] {
      std::string sql;
      for (size_t i = 0; i < compare.size(); ++i) {
        if (compare[i] != '1') continue;
        const std::string name = column(static_cast<int>(i) + 1);
        const std::string& send = server_type(static_cast<int>(i) + 1).send;
        sql += (sql.empty() ? "SELECT " : ", ") + name + (send.empty() ? "" : ", " + send + "(" + name + ")");
      }
      int param = 1;
      for (int k : keys_) param += !r.original_cell(k).is_null();
      for (int i : asked) {
        std::string sent = "?" + std::to_string(param++);
        if (local_time(i))
          sent = "pg_catalog.timezone(?" + std::to_string(param++) + ", CAST(" + sent + " AS pg_catalog.\"timestamp\"))";
        sql += ", " + pg_same_value(column(i + 1), sent, server_type(i + 1), SameBy::kValue);
      }
      return sql + " FROM " + table_ + keys_where(r, 1);
    });
    if (!st) return false;
    int param = bind_keys(*st, r, 1);
    for (int i : asked) {
      bind(*st, param++, r.original_cell(i + 1), d_.columns[static_cast<size_t>(i)].type);
      if (local_time(i)) st->bind_text(param++, pg_time_zone(form->settings));
    }
    // Read, not written: floats with every digit, as the store compares them.
    if (!floats_whole_) {
      bool floats = false;
      for (size_t i = 0; i < compare.size(); ++i)
        floats = floats || (compare[i] == '1' && pg_prints_floats(server_type(static_cast<int>(i) + 1).oid));
      if (floats && !hold_float_digits_around(c_, *st, float_digits_, out)) return false;
    }
    StepResult rc = st->step(out);
    bool same = rc == StepResult::kRow;
    probes_.clear();
    now_.clear();
    read_ = true;
    int j = 0;
    for (size_t k = 0; k < asked.size() && same; ++k)
      same = st->column_integer(st->column_count() - static_cast<int>(asked.size() - k)) != 0;
    for (size_t i = 0; i < compare.size() && same; ++i) {
      if (compare[i] != '1') continue;
      const ColumnDef& col = d_.columns[i];
      const bool bytes = !server_type(static_cast<int>(i) + 1).send.empty();
      Cell cell;
      // A value the table's default gave is taken as it is; one the server
      // was asked of, as it answered.
      if ((!form || form->kept[i] != Kept::kDefault) &&
          std::find(asked.begin(), asked.end(), static_cast<int>(i)) == asked.end())
        same = st->column_cell(j, col.type, &cell) &&
               same_cells(cell, r.original_cell(static_cast<int>(i) + 1), col.type.kind);
      // The instant, where the row knows it as the server sent it.
      const int slot = form ? form->slots[i] : -1;
      if (same && slot >= 0 && local_instant(static_cast<int>(i)) && form->types[i] == pg::kTimestamptz &&
          r.sent()[slot].is_text())
        same = r.sent()[slot].as_text() ==
               (form->kept[i] == Kept::kBytes && bytes ? st->column_text(j + 1) : st->column_sent(j));
      Probe& p = probes_.emplace_back();
      if (st->column_kind(j) != ValueKind::kNull) {
        p.kind = Probe::kSent;
        p.by = bytes ? SameBy::kBytes : SameBy::kText;
        now_.emplace_back(bytes ? st->column_text(j + 1) : st->column_sent(j));
      }
      j += bytes ? 2 : 1;
    }
    if (same) rc = st->step(out);
    st->reset();
    if (rc == StepResult::kFailed) return false;
    if (!same || rc == StepResult::kRow) {
      out->fail(same ? kManyRows : kRowChanged, st->sql());
      return false;
    }
    // The texts stay where they are from here on.
    for (size_t p = 0, t = 0; p < probes_.size(); ++p)
      if (probes_[p].kind == Probe::kSent) probes_[p].sent = now_[t++];
    return true;
  }

  // Runs the statement that writes the row `r` came from; the number of rows
  // it wrote, or -1 with the failure in `out`.
  int64_t run(const Row& r, const std::string& mask, const std::string& compare, SqlOutcome* out) {
    std::string& shape = where_shape(mask.empty() ? "D" : "U", r, compare, mask);
    // The columns it writes that the row has room for: their values come
    // back as the server now holds them (a numeric at its column's scale, an
    // instant), in binary form, to be kept in their place.
    returning_.clear();
    returned_.clear();
    if (!sqlite_ && !mask.empty() && r.sent_form && d_.update_where != UpdateWhere::kKey) {
      const SentForm& form = forms_[r.sent_form - 1];
      for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i] == '1' && form.slots[i] >= 0 && !server_type(static_cast<int>(i) + 1).send.empty())
          returning_.push_back(static_cast<int>(i));
    }
    if (!sqlite_) {
      shape += '/';
      for (const Probe& p : probes_) shape += p.kind == Probe::kNull ? 'n' : "vtb"[static_cast<int>(p.by)];
      for (int i : returning_) shape += "," + std::to_string(i);
    }
    Statement* st = cached(shape, out, [&] {
      int n = 0;
      std::string sql = mask.empty() ? "DELETE FROM " + table_ : "UPDATE " + table_ + " SET ";
      for (size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] != '1') continue;
        if (n) sql += ", ";
        sql += column(static_cast<int>(i) + 1) + " = ?" + std::to_string(++n);
      }
      sql += where(r, compare, n + 1);
      for (size_t k = 0; k < returning_.size(); ++k)
        sql += (k ? ", " : " RETURNING ") + server_type(returning_[k] + 1).send + "(" + column(returning_[k] + 1) + ")";
      return sql;
    });
    if (!st) return -1;
    last_ = st;
    int p = 0;
    for (size_t i = 0; i < mask.size(); ++i)
      if (mask[i] == '1') bind(*st, ++p, r.cells()[i], d_.columns[i].type);
    p = bind_keys(*st, r, p + 1);
    for (size_t i = 0, probe = 0; i < compare.size(); ++i) {
      if (compare[i] != '1') continue;
      const Cell& retrieved = r.original_cell(static_cast<int>(i) + 1);
      const ColumnType& t = d_.columns[i].type;
      if (sqlite_) {
        const bool real = t.kind == ColumnKind::kReal || t.kind == ColumnKind::kNumber;
        if (real && !retrieved.is_null() && std::isnan(retrieved.as_real()))
          st->bind_text(p++, "NaN", true);  // as a double, SQLite would take it for a null
        else
          bind_cell(*st, p++, retrieved, t);
        continue;
      }
      const Probe& v = probes_[probe++];
      if (v.kind == Probe::kCell)
        bind(*st, p++, retrieved, t);
      else if (v.kind == Probe::kSent)
        st->bind_text(p++, v.sent, true);
    }
    StepResult rc = st->step(out);
    if (rc == StepResult::kRow) {
      for (size_t k = 0; k < returning_.size(); ++k) {
        const int j = static_cast<int>(k);
        returned_.push_back(st->column_kind(j) == ValueKind::kNull ? Cell() : Cell::text(st->column_text(j)));
      }
      while ((rc = st->step(out)) == StepResult::kRow) {
      }
    }
    if (rc != StepResult::kDone) return -1;
    return st->changes();
  }

  // The row `r` came from was written as `mask` says: what the server now
  // holds of the values the row has room for, where the update learnt it
  // (read first, or sent back), is kept for the row in binary form, to be
  // its values once its update flags are cleared (DataStore::sent_written);
  // a column without room is found next by its cell, where that is the
  // value, or what the store wrote, where the session reads it as the row's
  // other values were read. The next update of the row then finds it in one
  // statement, retrieved as another type (an expression's) or not.
  void keep_values(const Row& r, const std::string& mask, const std::string& compare) {
    if (sqlite_ || !r.sent_form) return;
    const SentForm& was = forms_[r.sent_form - 1];
    SentForm form = was;  // a copy: a form added moves the store's forms
    KeptRow kept;
    for (size_t i = 0, probe = 0; i < compare.size(); ++i) {
      const Probe* p = compare[i] == '1' ? &probes_[probe++] : nullptr;
      const bool written = mask[i] == '1';
      if (!p && !written) continue;
      const ServerType& type = server_type(static_cast<int>(i) + 1);
      if (form.slots[i] < 0) {
        // No room: the cell finds it where it is the value, or, written, where
        // the session reads what the store sent as it read the row's others.
        if (pg_cell_is_sent(type.oid, d_.columns[i].type.kind) && (written || read_)) {
          form.types[i] = type.oid;
          form.kept[i] = Kept::kCell;
        } else if (written) {
          form.kept[i] = form.settings == settings_ ? Kept::kCell : Kept::kNothing;
        }
        continue;
      }
      // A column written comes back below; one compared as it was kept stays.
      if (written || !read_) continue;
      // Read now without a binary form: nothing the row can keep.
      const bool bytes = p->kind == Probe::kNull || p->by == SameBy::kBytes;
      kept.values.emplace_back(form.slots[i], p->kind == Probe::kNull ? Cell() : Cell::text(p->sent));
      form.types[i] = type.oid;
      form.kept[i] = bytes ? Kept::kBytes : Kept::kNothing;
    }
    for (size_t i = 0; i < mask.size(); ++i) {
      const auto k = std::find(returning_.begin(), returning_.end(), static_cast<int>(i));
      if (mask[i] != '1' || form.slots[i] < 0) continue;
      const bool back = k != returning_.end() && static_cast<size_t>(k - returning_.begin()) < returned_.size();
      kept.values.emplace_back(form.slots[i], back ? std::move(returned_[static_cast<size_t>(k - returning_.begin())]) : Cell());
      form.types[i] = server_type(static_cast<int>(i) + 1).oid;
      form.kept[i] = back ? Kept::kBytes : Kept::kNothing;
    }
    kept.form = form == was ? r.sent_form : form_number(forms_, std::move(form));
    if (kept.values.empty() && kept.form == r.sent_form) return;
    if (!kept.form) kept.values.clear();
    kept_[r.id] = std::move(kept);
  }

  // A cell as a parameter; on a server, as the text sent_text gives.
  void bind(Statement& st, int p, const Cell& c, const ColumnType& t) const {
    if (sqlite_ || c.is_null())
      bind_cell(st, p, c, t);
    else
      st.bind_text(p, sent_text(c, t));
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
  // The shape of a statement finding the row `r` came from, after `kind`
  // and `mask`: which keys are null, and what it compares. Built where the
  // last one was, as a row's statement is looked up by it.
  std::string& where_shape(const char* kind, const Row& r, const std::string& compare,
                           const std::string& mask = {}) {
    shape_.assign(kind);
    shape_ += mask;
    for (int k : keys_) shape_ += r.original_cell(k).is_null() ? 'n' : 'v';
    shape_ += '/';
    shape_ += compare;
    return shape_;
  }
  // The key's "=" is pg_catalog's where the key's type is one of its own
  // (on the server, where the types are known), whatever the search path.
  std::string keys_where(const Row& r, int first_param) const {
    std::string w = " WHERE ";
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (i) w += " AND ";
      w += column(keys_[i]);
      if (r.original_cell(keys_[i]).is_null())
        w += " IS NULL";
      else
        w += (server_type(keys_[i]).catalog ? " OPERATOR(pg_catalog.=) ?" : " = ?") +
             std::to_string(first_param++);
    }
    return w;
  }
  // Binds the key's retrieved values from parameter `first` on; the next parameter.
  int bind_keys(Statement& st, const Row& r, int first) const {
    for (int k : keys_) {
      const Cell& key = r.original_cell(k);
      if (!key.is_null()) bind_cell(st, first++, key, d_.columns[static_cast<size_t>(k - 1)].type);
    }
    return first;
  }
  std::string where(const Row& r, const std::string& compare, int first_param) const {
    std::string w = keys_where(r, first_param);
    for (int k : keys_) first_param += !r.original_cell(k).is_null();
    for (size_t i = 0, probe = 0; i < compare.size(); ++i) {
      if (compare[i] != '1') continue;
      const std::string name = column(static_cast<int>(i) + 1);
      if (sqlite_) {
        w += " AND qmrt_same(" + name + ", ?" + std::to_string(first_param++) + ", '" +
             d_.columns[i].type.text() + "')";
      } else if (const Probe& p = probes_[probe++]; p.kind == Probe::kNull) {
        w += " AND " + name + " IS NULL";
      } else {
        w += " AND " + pg_same_value(name, "?" + std::to_string(first_param++),
                                     server_type(static_cast<int>(i) + 1), p.by);
      }
    }
    return w;
  }

  Connection& c_;
  const Definition& d_;
  std::vector<SentForm>& forms_;  // the store's: a form added moves them
  std::string table_;
  bool sqlite_;
  bool types_known_ = false;
  std::unordered_map<std::string, ServerType> server_types_;  // by column name
  std::vector<int> keys_;
  std::string compared_;
  std::string shape_;
  KeptValues& kept_;
  std::string settings_;          // what the session prints by now (Statement::printed_by)
  bool floats_whole_ = true;      // it prints a float's every digit
  std::string float_digits_;      // its extra_float_digits
  std::vector<Probe> probes_;     // per compared column of the row at hand
  bool read_ = false;             // probes_ hold what read_now read
  std::vector<std::string> now_;  // the values read_now read
  std::vector<int> returning_;    // the columns run() has the server send back (0-based)
  std::vector<Cell> returned_;    // what it sent back of them
  Statement* last_ = nullptr;     // the statement run() ran last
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
  kept_.clear();
  UpdateStatements statements(c, *def_, sent_forms_, kept_);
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
    out->rows = 0;  // what it wrote is undone
    journal->undo(from);
    kept_.clear();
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
  for (Row* r : buffer(Buffer::kDelete)) {
    if (r->status != ItemStatus::kNotModified && r->status != ItemStatus::kDataModified) continue;
    if (!statements.write(*r, {}, statements.compared(*r, {}), out)) return failed_at(r);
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
        if (!statements.write(*r, mask, statements.compared(*r, mask), out)) return failed_at(r);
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
            read = read_column(*st, static_cast<int>(i), cols[static_cast<size_t>(k - 1)].name,
                               cols[static_cast<size_t>(k - 1)].type, &r->cell(k), out);
            journal->value_written(*r, k, std::move(before));
            find_index_.touch(r->id);
          }
          if (!read) st->reset();
          rc = read ? st->step(out) : StepResult::kFailed;
        }
        if (rc != StepResult::kDone) return failed_at(r);
        statements.inserted(*r, mask, *st);
        out->rows += st->changes();
      }
    }
  }
  if (!c.release_mark(out)) return failed();
  if (mine && !c.commit(out)) return failed();
  if (reset_flags)
    clear_flags(mine ? nullptr : journal.get(), true);
  else
    saved_at_ = changes_;  // a reset with nothing between clears flags of what was saved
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
