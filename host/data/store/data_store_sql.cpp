// Update of the data-store engine (its retrieval: data_store_retrieve.cpp).
// Every value travels as a bound parameter; the statements an update builds
// name the update table and its columns as quoted identifiers and nothing
// else.
#include <algorithm>
#include <memory>
#include <unordered_map>

#include "host/data/column_read.h"
#include "host/data/store/cell_values.h"
#include "host/data/store/data_store.h"

namespace qmrt::data {

SentForm SentForm::of_nothing(size_t n) {
  SentForm form;
  form.types.assign(n, 0);
  form.slots.assign(n, -1);
  form.kept.assign(n, Kept::kNothing);
  form.settings.assign(n, {});
  return form;
}

uint16_t form_number(std::vector<SentForm>& forms, SentForm form) {
  auto it = std::find(forms.begin(), forms.end(), form);
  if (it != forms.end()) return static_cast<uint16_t>(it - forms.begin() + 1);
  if (forms.size() == UINT16_MAX) return 0;
  forms.push_back(std::move(form));
  return static_cast<uint16_t>(forms.size());
}

void DataStore::sent_written(Row* r) {
  auto it = kept_.find(r->id);
  if (it == kept_.end()) {
    if (!r->sent_form) return;
    const SentForm& form = sent_forms_[static_cast<size_t>(r->sent_form - 1)];
    for (int i = 0; i < r->ncols; ++i) {
      const int slot = form.slots[static_cast<size_t>(i)];
      const Kept kept = form.kept[static_cast<size_t>(i)];
      if (slot >= 0 && (kept == Kept::kText || kept == Kept::kHeld) && r->cells()[i].modified())
        r->sent()[slot] = Cell();
    }
    return;
  }
  // What the update learnt finds the row from here on, beside what the row
  // kept of the columns it did not learn: the sent values no column's text
  // is any more are let go of.
  r->sent_form = it->second.form;
  const SentForm* form = r->sent_form ? &sent_forms_[static_cast<size_t>(r->sent_form - 1)] : nullptr;
  for (int slot = 0; slot < r->nsent; ++slot) {
    bool kept = false;
    for (size_t i = 0; form && i < form->kept.size() && !kept; ++i)
      kept = form->kept[i] == Kept::kText && form->slots[i] == slot;
    if (!kept) r->sent()[slot] = Cell();
  }
  if (it->second.learnt.empty())
    learnt_.erase(r->id);
  else
    learnt_[r->id] = std::move(it->second.learnt);
}

namespace {

constexpr const char* kRowChanged = "Row changed between retrieve and update.";
constexpr const char* kManyRows = "The key matches more than one row.";
constexpr const char* kUnfollowed =
    "the application rolled back to a savepoint the store could not follow: the store does not know whether "
    "the server holds the row's last save; retrieve the row again";

// Whether an update writes the row `r` of buffer `b`: deletes it, inserts it,
// or sets a column of the update table it changed.
bool writes(const Row& r, Buffer b, const std::vector<ColumnDef>& cols) {
  if (b == Buffer::kDelete) return r.status == ItemStatus::kNotModified || r.status == ItemStatus::kDataModified;
  if (r.status == ItemStatus::kNewModified) return true;
  if (r.status != ItemStatus::kDataModified) return false;
  for (size_t i = 0; i < cols.size(); ++i)
    if (cols[i].updatable && r.cells()[i].modified()) return true;
  return false;
}

// The statements of one update, one per shape: which columns it sets or
// inserts, and how it finds its row. Every statement an update writes by is
// built here.
//
// A row is found by its key columns' retrieved values and, as the definition's
// update.where says, by the retrieved values of further columns: every
// updatable one, or those the row changed. A row another client changed
// meanwhile is then not found, and the update fails instead of overwriting it.
//
// Those further columns compare by what they hold, as the database tells
// values of the column's type apart: each compare, what it binds, and what
// an update learns of the rows it wrote for the next save to find them by,
// the connection answers (ColumnCompare: sqlite/column_compare.cpp,
// pg/column_compare.cpp). A row that is not found was changed by another
// client (or is gone): the save is refused, whatever the value now reads
// as. Where the store does not know what the database holds for a compared
// column, it refuses the save and says why; it never takes what the row
// holds now for what it held. The statement itself compares, so a save is
// one statement per row, and a delete needs no right but to delete and
// read.
class UpdateStatements {
 public:
  UpdateStatements(Connection& c, const Definition& d, std::vector<SentForm>& forms, KeptValues& kept,
                   const std::unordered_map<int32_t, std::string>& learnt)
      : c_(c),
        d_(d),
        table_(quote_identifier(d.update_table)),
        compare_(c.compare_columns({d, table_, forms, kept, learnt})) {
    for (int k : d.key_columns()) keys_.push_back(k);
  }

  const std::vector<int>& keys() const { return keys_; }
  ColumnCompare& compare() { return *compare_; }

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
    const bool compares = compare.find('1') != std::string::npos;
    if (compares && !compare_->known(r, compare, out)) return false;
    const int64_t n = run(r, mask, compare, out);
    if (n < 0) return false;
    if (n != 1) {
      out->fail(n == 0 ? kRowChanged : kManyRows, last_->sql());
      return false;
    }
    out->rows += n;
    if (!mask.empty()) compare_->wrote(r, mask, compare);
    return true;
  }

  // Inserts the columns flagged in `mask`; the row's key columns that stay
  // null come back as the database made them (generated keys), in
  // `returned`. nullptr, with the failure in `out`, when it cannot be
  // prepared.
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

 private:
  // Runs the statement that writes the row `r` came from; the number of rows
  // it wrote, or -1 with the failure in `out`.
  int64_t run(const Row& r, const std::string& mask, const std::string& compare, SqlOutcome* out) {
    std::string& shape = where_shape(mask.empty() ? "D" : "U", r, compare, mask);
    compare_->add_shape(&shape);
    Statement* st = cached(shape, out, [&] {
      int n = 0;
      std::string sql = mask.empty() ? "DELETE FROM " + table_ : "UPDATE " + table_ + " SET ";
      for (size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] != '1') continue;
        if (n) sql += ", ";
        sql += column(static_cast<int>(i) + 1) + " = ?" + std::to_string(++n);
      }
      return sql + where(r, compare, n + 1);
    });
    if (!st) return -1;
    last_ = st;
    int p = 0;
    for (size_t i = 0; i < mask.size(); ++i)
      if (mask[i] == '1') compare_->bind_set(*st, ++p, r.cells()[i], d_.columns[i].type);
    p = bind_keys(*st, r, p + 1);
    for (size_t i = 0, nth = 0; i < compare.size(); ++i)
      if (compare[i] == '1')
        p = compare_->bind_compared(*st, p, nth++, r.original_cell(static_cast<int>(i) + 1),
                                    d_.columns[i].type);
    StepResult rc;
    while ((rc = st->step(out)) == StepResult::kRow) {
    }
    if (rc != StepResult::kDone) return -1;
    return st->changes();
  }

  // The statement of a shape, prepared once per update.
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
  std::string keys_where(const Row& r, int first_param) const {
    std::string w = " WHERE ";
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (i) w += " AND ";
      w += column(keys_[i]);
      if (r.original_cell(keys_[i]).is_null())
        w += " IS NULL";
      else
        w += compare_->key_equals(keys_[i]) + std::to_string(first_param++);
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
    for (size_t i = 0, nth = 0; i < compare.size(); ++i)
      if (compare[i] == '1')
        w += " AND " + compare_->compares(nth++, static_cast<int>(i) + 1, column(static_cast<int>(i) + 1),
                                          d_.columns[i].type, &first_param);
    return w;
  }

  Connection& c_;
  const Definition& d_;
  std::string table_;
  std::unique_ptr<ColumnCompare> compare_;
  std::vector<int> keys_;
  std::string compared_;
  std::string shape_;
  Statement* last_ = nullptr;  // the statement run() ran last
  std::unordered_map<std::string, Statement*> statements_;  // by shape
};

// A value as the database gave it, as a message names it: a double by the
// digits that read back as it.
std::string value_named(const Cell& v) {
  if (v.is_whole()) return quoted_value(std::to_string(v.as_whole()));
  if (v.is_real()) return quoted_value(double_text(v.as_real()));
  return quoted_value(v.as_text());
}

}  // namespace

bool DataStore::read_exactly(const Row& r, const std::vector<int>& keys, const std::string& compare,
                             SqlOutcome* out) const {
  for (int k : keys)
    if (r.original_cell(k).inexact()) return refuse_inexact(r, k, out);
  if (def_->update_where != UpdateWhere::kKey)
    for (size_t i = 0; i < compare.size(); ++i)
      if (compare[i] == '1' && r.original_cell(static_cast<int>(i) + 1).inexact())
        return refuse_inexact(r, static_cast<int>(i) + 1, out);
  return true;
}

bool DataStore::refuse_inexact(const Row& r, int col, SqlOutcome* out) const {
  const ColumnDef& c = def_->columns[static_cast<size_t>(col - 1)];
  std::string why;
  if (c.key) {
    const Cell* read = nullptr;
    if (const auto it = inexact_keys_.find(r.id); it != inexact_keys_.end())
      for (const auto& [at, value] : it->second)
        if (at == col) read = &value;
    why = (read ? value_named(*read) + ", " : std::string()) +
          "the database's value the row was read with: the save does not find the row by it";
  } else {
    why = "the database's value the row was read with, which the store did not keep: the save does not compare "
          "the row by it";
  }
  out->fail("row " + std::to_string(place(&r) + 1) + ": column " + c.name + " (" + c.type.text() +
            ") cannot hold " + why + "; retrieve the row again");
  return false;
}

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
  const auto& cols = def_->columns;
  const size_t ncols = cols.size();
  // A row whose last save the application may have rolled back or not is
  // refused before anything is sent: sent again, a save the server kept
  // would be made twice; taken as saved, one it undid would be lost.
  if (!unfollowed_.empty()) {
    for (Buffer b : {Buffer::kDelete, Buffer::kPrimary, Buffer::kFilter}) {
      for (const Row* r : buffer(b)) {
        if (!unfollowed_.count(r->id) || !writes(*r, b, cols)) continue;
        out->fail(kUnfollowed);
        out->row = static_cast<int64_t>(place(r)) + 1;
        out->buffer = static_cast<uint8_t>(r->buffer);
        return -1;
      }
    }
  }
  c.trim();
  kept_.clear();
  UpdateStatements statements(c, *def_, sent_forms_, kept_, learnt_);
  bool needs_keys = deletes > 0 || counts_[0][static_cast<size_t>(ItemStatus::kDataModified)] > 0 ||
                    counts_[2][static_cast<size_t>(ItemStatus::kDataModified)] > 0;
  if (needs_keys && statements.keys().empty()) {
    out->fail("the definition has no key columns to find rows by");
    return -1;
  }
  // A failure takes the transaction back to where this update began, usable,
  // on every engine; in its own transaction, it then rolls that back.
  const bool mine = own_transaction && !c.in_transaction();
  const Connection::OwnTransaction own(c, mine);
  if (!c.begin_write(out)) return -1;
  // What this update writes into the rows, from `from` on, so that a failure
  // can take it back (store/update_journal.h).
  const std::shared_ptr<UpdateJournal> journal = this->journal(c);
  const size_t from = journal->size();
  journal->set_stamp(c.savepoint_stamp());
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
  ColumnCompare& compare = statements.compare();
  Statement* types = compare.mark_read(out);
  if (!c.set_mark(out, types) || (types && !compare.took_mark_read(*types, out))) return failed();
  auto failed_at = [&](const Row* r) {
    out->row = static_cast<int64_t>(place(r)) + 1;
    out->buffer = static_cast<uint8_t>(r->buffer);
    return failed();
  };
  for (Row* r : buffer(Buffer::kDelete)) {
    if (!writes(*r, Buffer::kDelete, cols)) continue;
    const std::string& compare = statements.compared(*r, {});
    if (!read_exactly(*r, statements.keys(), compare, out) || !statements.write(*r, {}, compare, out))
      return failed_at(r);
  }
  std::string mask(ncols, '0');
  std::vector<int> returned;
  for (Buffer b : {Buffer::kPrimary, Buffer::kFilter}) {
    for (Row* r : buffer(b)) {
      if (!writes(*r, b, cols)) continue;  // unchanged, or nothing of the update table changed
      if (r->status == ItemStatus::kDataModified) {
        for (size_t i = 0; i < ncols; ++i) mask[i] = cols[i].updatable && r->cells()[i].modified() ? '1' : '0';
        const std::string& compare = statements.compared(*r, mask);
        if (!read_exactly(*r, statements.keys(), compare, out) || !statements.write(*r, mask, compare, out))
          return failed_at(r);
      } else {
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
            // A key: the row's next save finds it by this value.
            read = read_column(*st, static_cast<int>(i), cols[static_cast<size_t>(k - 1)].name,
                               cols[static_cast<size_t>(k - 1)].type, &r->cell(k), out, Fit::kExact);
            journal->value_written(*r, k, std::move(before));
            find_index_.touch(r->id);
          }
          if (!read) st->reset();
          rc = read ? st->step(out) : StepResult::kFailed;
        }
        if (rc != StepResult::kDone) return failed_at(r);
        compare.wrote(*r, mask, {});
        out->rows += st->changes();
      }
    }
  }
  // What the database made of the rows written goes with the mark let go of.
  Statement* learn = compare.learn_read(out);
  bool learnt = false;
  if (!c.release_mark(out, learn, &learnt)) return failed();
  compare.learned(learn, learnt);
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
