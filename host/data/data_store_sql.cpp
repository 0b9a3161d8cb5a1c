// Update of the data-store engine (its retrieval: data_store_retrieve.cpp).
// Every value travels as a bound parameter; the statements an update builds
// name the update table and its columns as quoted identifiers and nothing
// else.
#include <algorithm>
#include <cmath>
#include <optional>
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
// Those further columns compare by what they hold. On SQLite by the store's
// reading (the function it installs, column_read.h): a date stored as
// "2031-01-02 00:00:00", or a number as "1.50", is the value the store read
// from it, so a row nobody changed always saves; a null compares equal to a
// null, NaN to NaN alone. On a server the update compares each column with
// the value as the store knows the server holds it (pg_same.h), as the
// server tells values of the column's type apart: as the server sent it at
// the retrieve (printed so that it reads back as that very value, the
// settings that print it so held for the retrieve alone: pg_settings.h), as
// an insert or a write sent it back in binary form, or as the cell, where
// the cell is the value itself. Nothing of the session's settings is held
// while it runs. A row that is not found was changed by another client (or
// is gone): the save is refused, whatever the value now reads as. Where the
// store does not know what the server holds for a compared column, it
// refuses the save and says why; it never takes what the row holds now for
// what it held. The statement itself compares, so a save is one statement
// per row, and a delete needs no right but to delete and read. An insert
// asks the server for the keys it made and, where the role may read it, for
// what it holds of the compared columns (a default, a trigger's value), in
// the insert's own statement.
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
    for (size_t i = 0; i < d.columns.size(); ++i)
      if (!d.columns[i].key && d.columns[i].updatable) comparable_.push_back(static_cast<int>(i));
  }

  const std::vector<int>& keys() const { return keys_; }
  // The columns an update may compare (0-based): those besides the key it may set.
  const std::vector<int>& comparable() const { return comparable_; }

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
    const bool compares = compare.find('1') != std::string::npos;
    if (!sqlite_ && compares && !known_values(r, compare, out)) return false;
    const int64_t n = run(r, mask, compare, out);
    if (n < 0) return false;
    if (n != 1) {
      out->fail(n == 0 ? kRowChanged : kManyRows, last_->sql());
      return false;
    }
    out->rows += n;
    if (!mask.empty()) keep_values(r, mask);
    return true;
  }

  // Inserts the columns flagged in `mask`; the row's key columns that stay
  // null come back as the database made them (generated keys), in
  // `returned`. On a server, in a mode that compares, and where the role may
  // read what it inserts (`learns`), the statement also sends back the binary
  // form of every column an update may compare, as the table now holds it (a
  // default, a trigger's value, the text sent as the session read it), one
  // record after the keys: read by learned(). nullptr, with the failure in
  // `out`, when it cannot be prepared.
  Statement* insert(const std::string& mask, const Row& r, bool learns, std::vector<int>* returned,
                    SqlOutcome* out) {
    returned->clear();
    for (int k : keys_)
      if (mask[static_cast<size_t>(k - 1)] != '1' && r.cell(k).is_null()) returned->push_back(k);
    learning_ = learns && !sqlite_ && d_.update_where != UpdateWhere::kKey && !comparable().empty();
    std::string shape = (learning_ ? "IL" : "I") + mask;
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
      if (learning_) {
        std::string row;
        for (int i : comparable()) row += (row.empty() ? "" : ", ") + column(i + 1);
        returning += ", pg_catalog.record_send(ROW(" + row + "))";
      }
      return returning.empty() ? sql : sql + " RETURNING " + returning.substr(2);
    });
  }

  bool learning() const { return learning_; }

  // Reads, from column `at` of the row the insert sent back, the binary forms
  // of the columns it learnt (insert()), while the statement stands on it.
  void learned(const Statement& st, int at) {
    learnt_.clear();
    if (!learning_ || at >= st.column_count() || st.column_kind(at) == ValueKind::kNull) return;
    // A record's binary form: its number of fields, then each field's type,
    // its length (-1: a null) and its bytes, every number four bytes, most
    // significant first.
    const std::string_view b = st.column_text(at);
    auto number = [&](size_t at) {
      uint32_t v = 0;
      for (size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(b[at + k]);
      return v;
    };
    if (b.size() < 4 || number(0) != comparable().size()) return;
    std::vector<std::optional<std::string>> fields;
    for (size_t at = 4; fields.size() < comparable().size();) {
      if (b.size() - at < 8) return;
      const auto len = static_cast<int32_t>(number(at + 4));
      at += 8;
      if (len < 0) {
        fields.emplace_back();
        continue;
      }
      if (b.size() - at < static_cast<size_t>(len)) return;
      fields.emplace_back(std::string(b.substr(at, static_cast<size_t>(len))));
      at += static_cast<size_t>(len);
    }
    learnt_ = std::move(fields);
  }

  // The row `r` was inserted by `st` as `mask` says. On a server, in a mode
  // that compares, what finds it at its next update is what the insert
  // learnt of each column (insert(), learned()), in binary form, kept in the
  // row's room. Where it learnt nothing (the role may not read the row), no
  // value the row compares is known: its next update is refused, with the
  // reason.
  void inserted(const Row& r, const Statement& st) {
    if (sqlite_ || d_.update_where == UpdateWhere::kKey) return;
    const size_t n = d_.columns.size();
    SentForm form;
    form.types.assign(n, 0);
    form.slots.assign(n, -1);
    form.kept.assign(n, Kept::kNothing);
    KeptRow& kept = kept_[r.id];
    kept.values.clear();
    const bool known = learnt_.size() == comparable().size();
    for (size_t k = 0; k < comparable().size(); ++k) {
      const auto i = static_cast<size_t>(comparable()[k]);
      // A row without room for it (one retrieved, then made new): the cell
      // the store sent, as the server read it.
      if (form.nsent >= r.nsent) {
        if (known) form.kept[i] = Kept::kCell;
        continue;
      }
      form.slots[i] = form.nsent++;
      if (!known) continue;
      form.kept[i] = Kept::kBytes;
      kept.values.emplace_back(form.slots[i], learnt_[k] ? Cell::text(*learnt_[k]) : Cell());
    }
    form.settings = st.printed_by();
    kept.form = form_number(forms_, std::move(form));
    // Every slot: what another form left in the row is not of this one.
    for (int slot = static_cast<int>(kept.values.size()); kept.form && slot < r.nsent; ++slot)
      kept.values.emplace_back(slot, Cell());
    if (!kept.form) kept.values.clear();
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
                     st->column_integer(6) != 0});
      floats_whole_ = st->column_integer(7) != 0;
      float_digits_ = st->column_text(8);
    }
    settings_ = st->printed_by();
    st->reset();
    types_known_ = rc == StepResult::kDone;
    return types_known_;
  }
  const ServerType& server_type(int col) const {
    static const ServerType kUnknown;
    auto it = server_types_.find(std::string(dbname_column(d_.columns[static_cast<size_t>(col - 1)].dbname)));
    return it == server_types_.end() ? kUnknown : it->second;
  }

  // The compared values of `r` as the row knows the server holds them, each
  // with how it finds its column (pg_same.h), in probes_: false, with the
  // reason in `out`, where one is not known so. A row whose values the
  // application declared as the table's (its status set) is found by its
  // cells, as the server reads them now.
  bool known_values(const Row& r, const std::string& compare, SqlOutcome* out) {
    probes_.clear();
    const SentForm* form = r.sent_form ? &forms_[r.sent_form - 1] : nullptr;
    for (size_t i = 0; i < compare.size(); ++i) {
      if (compare[i] != '1') continue;
      Probe& p = probes_.emplace_back();
      const int col = static_cast<int>(i) + 1;
      const ServerType& type = server_type(col);
      const bool null = r.original_cell(col).is_null();
      if (!form) {
        if (!null) p.kind = Probe::kCell;
        continue;
      }
      const Kept kept = form->kept[i];
      const Cell* sent = form->slots[i] < 0 ? nullptr : &r.sent()[form->slots[i]];
      auto unknown = [&](const std::string& why) {
        out->fail("column " + d_.columns[i].name + " cannot be compared with the value the store read or wrote: " +
                  why + "; retrieve the row again");
        return false;
      };
      if (kept == Kept::kNothing) return unknown("the store does not know what the server holds for it");
      if (form->types[i] != 0 && form->types[i] != type.oid)
        return unknown("it was read as a value of another type than the table's column holds");
      // The binary form of what the server holds, or a null.
      if (kept == Kept::kBytes) {
        if (type.send.empty()) return unknown("its type has no binary form to compare");
        if (sent && sent->is_text()) {
          p.kind = Probe::kSent;
          p.by = SameBy::kBytes;
          p.sent = sent->as_text();
        }
        continue;
      }
      if (null) continue;
      const bool value = pg_cell_is_sent(type.oid, d_.columns[i].type.kind);
      if (kept == Kept::kCell || !sent || !sent->is_text()) {
        // The value itself (room kept for an expression's value holds
        // nothing: the cell is the value, where it is one), or what the store
        // sent, which the server reads as it did while the settings it
        // reports are as they were.
        if (!value && (kept != Kept::kCell || form->settings != settings_))
          return unknown("the session reads its text otherwise than when it was sent");
        p.kind = Probe::kCell;
        continue;
      }
      // The text the server printed at the retrieve, in forms that read back
      // as the same value whatever the session is set to (pg_settings.h):
      // read back; compared as the text the column prints now where it reads
      // by a setting the server does not report, while the session prints as
      // it did.
      if (!pg_sent_reads_back(type.oid, form->settings))
        return unknown("the server printed it in a form that does not tell every value apart");
      p.kind = Probe::kSent;
      p.sent = sent->as_text();
      const bool whole = floats_whole_ || !pg_prints_floats(type.oid);
      p.by = type.read_by_settings && whole && form->settings == settings_ ? SameBy::kText : SameBy::kValue;
    }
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
  // holds of the values the row has room for, sent back by the statement, is
  // kept for the row in binary form, to be its values once its update flags
  // are cleared (DataStore::sent_written); a column without room is found
  // next by its cell, where that is the value, or what the store wrote, where
  // the session reads it as the row's other values were read. The next
  // update of the row then finds it in one statement.
  void keep_values(const Row& r, const std::string& mask) {
    if (sqlite_ || !r.sent_form) return;
    const SentForm& was = forms_[r.sent_form - 1];
    SentForm form = was;  // a copy: a form added moves the store's forms
    KeptRow kept;
    for (size_t i = 0; i < mask.size(); ++i) {
      if (mask[i] != '1' || form.slots[i] >= 0) continue;
      const ServerType& type = server_type(static_cast<int>(i) + 1);
      if (pg_cell_is_sent(type.oid, d_.columns[i].type.kind)) {
        form.types[i] = type.oid;
        form.kept[i] = Kept::kCell;
      } else {
        form.kept[i] = form.settings == settings_ ? Kept::kCell : Kept::kNothing;
      }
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
  std::vector<int> comparable_;   // the columns an update may compare (0-based)
  bool learning_ = false;         // the insert at hand learns what it inserted
  std::vector<std::optional<std::string>> learnt_;  // what it learnt, per column of comparable_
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
        Statement* st = statements.insert(mask, *r, learns_inserts_, &returned, out);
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
          if (read) statements.learned(*st, static_cast<int>(returned.size()));
          if (!read) st->reset();
          rc = read ? st->step(out) : StepResult::kFailed;
        }
        if (rc != StepResult::kDone) {
          // A role that may insert rows but not read them (no right to read
          // a column, a row-level policy) fails the insert that learns what
          // it inserted, before anything of it counts: the update runs again
          // with inserts that learn nothing.
          if (learns_inserts_ && out->dbcode == sqlstate_code("42501") && statements.learning()) {
            failed_at(r);
            learns_inserts_ = false;
            return update(c, reset_flags, own_transaction, out);
          }
          return failed_at(r);
        }
        statements.inserted(*r, *st);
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
