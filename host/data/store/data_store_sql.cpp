// Update of the data-store engine (its retrieval: data_store_retrieve.cpp).
// Every value travels as a bound parameter; the statements an update builds
// name the update table and its columns as quoted identifiers and nothing
// else.
#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>

#include "host/data/store/cell_values.h"
#include "host/data/column_read.h"
#include "host/data/store/data_store.h"
#include "host/data/pg/same.h"
#include "host/data/pg/styles.h"
#include "host/data/pg/values.h"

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
  auto it = kept_.find(r->id);
  if (it == kept_.end()) {
    if (!r->sent_form) return;
    const SentForm& form = sent_forms_[static_cast<size_t>(r->sent_form - 1)];
    for (int i = 0; i < r->ncols; ++i) {
      const int slot = form.slots[static_cast<size_t>(i)];
      if (slot >= 0 && form.kept[static_cast<size_t>(i)] == Kept::kText && r->cells()[i].modified())
        r->sent()[slot] = Cell();
    }
    return;
  }
  // What the update learnt finds the row from here on; what the retrieve
  // kept finds it no longer.
  for (int slot = 0; slot < r->nsent; ++slot) r->sent()[slot] = Cell();
  r->sent_form = it->second.form;
  if (it->second.learnt.empty())
    learnt_.erase(r->id);
  else
    learnt_[r->id] = std::move(it->second.learnt);
}

namespace {

constexpr const char* kRowChanged = "Row changed between retrieve and update.";
constexpr const char* kManyRows = "The key matches more than one row.";

// A row's digest of a column (DataStore::learnt_): its length (up to 16) and
// its bytes, or 'n' for a null, then zeros to the longest digest.
constexpr size_t kDigestBytes = 1 + pg_digest_bytes(true);
constexpr char kNullDigest = 'n';

// Whether `text` holds `word` (in capitals) in any case.
bool holds_word(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return (a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a) == b;
         }) != text.end();
}

// A text as a JSON string, its bytes as they are beyond ASCII (in the
// session's encoding, as every text the store sends).
void json_string(std::string_view text, std::string* out) {
  *out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      *out += "\\u00";
      *out += kHex[(c >> 4) & 0xf];
      *out += kHex[c & 0xf];
    } else {
      *out += c;
    }
  }
  *out += '"';
}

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
// the value as the store knows the server holds it (pg/same.h), as the
// server tells values of the column's type apart: as the server sent it at
// the retrieve (printed so that it reads back as that very value, the
// settings that print it so held for the retrieve alone: pg/settings.h), or
// as the cell, where the cell is the value itself; and for a row the store
// wrote, by a digest of what the server held of it once written. Nothing of
// the session's settings is held while it runs. A row that is not found was
// changed by another client (or is gone): the save is refused, whatever the
// value now reads as. Where the store does not know what the server holds
// for a compared column, it refuses the save and says why; it never takes
// what the row holds now for what it held. The statement itself compares, so
// a save is one statement per row, and a delete needs no right but to delete
// and read.
//
// What the server made of the rows an update inserted or updated (a
// default, a trigger's value before or after the write, a rule's, a view's,
// a value read as the session reads it) is learnt once they are all
// written, by their keys, in one statement that goes with letting go of the
// update's mark, in that round trip: a digest of each compared column, a
// fixed number of bytes a row. Where it cannot be learnt (the role may not
// read the row, a policy hides it, a trigger sent it to a table the update
// table does not show, or the statement failed, which undoes only itself),
// that row alone is not known, and its next comparing save is refused,
// saying so; the update itself stands.
class UpdateStatements {
 public:
  UpdateStatements(Connection& c, const Definition& d, std::vector<SentForm>& forms, KeptValues& kept,
                   const std::unordered_map<int32_t, std::string>& learnt)
      : c_(c),
        d_(d),
        forms_(forms),
        table_(quote_identifier(d.update_table)),
        sqlite_(c.engine() == Engine::kSqlite),
        kept_(kept),
        learnt_(learnt) {
    for (int k : d.key_columns()) keys_.push_back(k);
    null_keys_.assign(keys_.size(), false);
    learn_keys_.resize(keys_.size());
    for (size_t i = 0; i < d.columns.size(); ++i)
      if (!d.columns[i].key && d.columns[i].updatable) comparable_.push_back(static_cast<int>(i));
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

  // On a server, in a mode that compares: the statement of the update
  // table's column types, bound, to run as the update's mark is set
  // (Connection::set_mark), its rows then read by took_types(); nullptr
  // where nothing compares, or with the failure in `out`.
  Statement* types_read(SqlOutcome* out) {
    if (sqlite_ || d_.update_where == UpdateWhere::kKey) return nullptr;
    Statement* st = c_.prepare_read(server_types_query(), out);
    if (st) st->bind_text(1, table_);
    return st;
  }
  // The statements name the types and compare by them. The same statement
  // tells how the session prints floats and the settings it prints by that
  // the server does not report; those it reports are taken with it.
  bool took_types(Statement& st, SqlOutcome* out) {
    StepResult rc;
    while ((rc = st.step(out)) == StepResult::kRow) {
      server_types_.emplace(
          st.column_text(0),
          ServerType{static_cast<uint32_t>(st.column_integer(1)), std::string(st.column_text(2)),
                     std::string(st.column_text(3)), st.column_integer(4) != 0, std::string(st.column_text(5)),
                     st.column_integer(6) != 0, st.column_integer(9) != 0, st.column_integer(13) != 0,
                     st.column_integer(15) != 0});
      floats_whole_ = st.column_integer(7) != 0;
      printing_ = std::string(st.column_text(8)) + "|" + std::string(st.column_text(10)) + "|" +
                  std::string(st.column_text(11));
      sha256_ = st.column_integer(12) != 0;
      bytes_hex_ = st.column_text(10) == "hex";
      array_nulls_ = st.column_integer(14) != 0;
    }
    settings_ = st.printed_by();
    printing_ = settings_ + "|" + printing_;
    st.reset();
    return rc == StepResult::kDone;
  }

  // Sets the columns flagged in `mask` (1-based column i at mask[i - 1]) of
  // the row `r` came from, or deletes it when `mask` is empty; `compare` as
  // compared() gives it. True when that one row was written; else false, with
  // the failure in `out`.
  bool write(const Row& r, const std::string& mask, const std::string& compare, SqlOutcome* out) {
    const bool compares = compare.find('1') != std::string::npos;
    if (!sqlite_ && compares && !known_values(r, compare, out)) return false;
    const int64_t n = run(r, mask, compare, out);
    if (n < 0) return false;
    if (n != 1) {
      out->fail(n == 0 ? kRowChanged : kManyRows, last_->sql());
      return false;
    }
    out->rows += n;
    if (!mask.empty()) wrote(r, mask);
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

  // The row `r` was inserted as `mask` says (its generated keys read back)
  // or updated so: on a server, in a mode that compares, it is to be learnt
  // (learn_read()), by the key it has now.
  void wrote(const Row& r, const std::string& mask) {
    if (sqlite_ || d_.update_where == UpdateWhere::kKey || comparable_.empty() || keys_.empty()) return;
    learnt_rows_.push_back(r.id);
    for (size_t k = 0; k < keys_.size(); ++k) {
      const int key = keys_[k];
      const Cell& now = r.status == ItemStatus::kNewModified || mask[static_cast<size_t>(key - 1)] == '1'
                            ? r.cell(key)
                            : r.original_cell(key);
      std::string& keys = learn_keys_[k];
      keys += keys.empty() ? '[' : ',';
      if (now.is_null()) {
        keys += "null";
        null_keys_[k] = true;
      } else {
        json_string(sent_text(now, d_.columns[static_cast<size_t>(key - 1)].type), &keys);
      }
    }
  }

  // The statement that learns what the server holds of the rows the update
  // wrote (wrote()), bound, to run as the update's mark is let go of
  // (Connection::release_mark), its rows then read by learned(); nullptr
  // where there is nothing to learn, or with the failure in `out`. It finds
  // each row by its key as the update finds it, among the rows of the
  // update table's descendants too, and answers the row's place among those
  // written and a digest of each compared column.
  Statement* learn_read(SqlOutcome* out) {
    if (learnt_rows_.empty()) return nullptr;
    std::string shape = "L";
    for (bool null : null_keys_) shape += null ? 'n' : 'v';
    Statement* st = cached(shape, out, [&] {
      std::string sql = "SELECT qmrt_k.n";
      for (int i : comparable_)
        sql += ", " + pg_digest("qmrt_t." + column(i + 1), server_type(i + 1), sha256_);
      // Each key column's values in an array of their own, read side by side.
      sql += " FROM ROWS FROM (";
      for (size_t k = 0; k < keys_.size(); ++k)
        sql += (k ? ", " : "") + std::string("pg_catalog.json_array_elements_text(CAST(?") + std::to_string(k + 1) +
               " AS pg_catalog.json))";
      sql += ") WITH ORDINALITY AS qmrt_k (";
      for (size_t k = 0; k < keys_.size(); ++k) sql += "k" + std::to_string(k) + ", ";
      sql += "n) JOIN " + table_ + " AS qmrt_t ON ";
      for (size_t k = 0; k < keys_.size(); ++k) {
        const std::string name = "qmrt_t." + column(keys_[k]);
        const std::string key = "qmrt_k.k" + std::to_string(k);
        const ServerType& type = server_type(keys_[k]);
        std::string same = name + (type.catalog ? " OPERATOR(pg_catalog.=) " : " = ") + "CAST(" + key + " AS " +
                           (type.name.empty() ? "pg_catalog.text" : type.name) + ")";
        if (null_keys_[k]) same = "(" + same + " OR (" + name + " IS NULL AND " + key + " IS NULL))";
        sql += (k ? " AND " : "") + same;
      }
      return sql;
    }, true);
    for (size_t k = 0; st && k < keys_.size(); ++k) st->bind_text(static_cast<int>(k) + 1, learn_keys_[k] + "]");
    return st;
  }

  // Takes what `st` (learn_read()) learnt, where it ran: each row written is
  // found next by its digests, as the row's form says; a row it did not find
  // once (not found, or found twice) is not known.
  void learned(Statement& st, bool ran) {
    std::vector<std::string> digests(learnt_rows_.size());
    std::vector<uint8_t> found(learnt_rows_.size(), 0);
    SqlOutcome ignored;
    while (ran && st.step(&ignored) == StepResult::kRow) {
      const int64_t n = st.column_integer(0);
      if (n < 1 || n > static_cast<int64_t>(learnt_rows_.size())) continue;
      const auto at = static_cast<size_t>(n - 1);
      if (found[at]) {
        found[at] = 2;
        continue;
      }
      found[at] = 1;
      std::string& d = digests[at];
      for (size_t k = 0; k < comparable_.size() && found[at] == 1; ++k) {
        const bool null = st.column_kind(static_cast<int>(k) + 1) == ValueKind::kNull;
        const std::string_view bytes = null ? std::string_view() : st.column_text(static_cast<int>(k) + 1);
        if (bytes.size() >= kDigestBytes) found[at] = 2;  // not a digest
        d += null ? kNullDigest : static_cast<char>(bytes.size());
        d.append(bytes.substr(0, kDigestBytes - 1));
        d.append(kDigestBytes - 1 - std::min(bytes.size(), kDigestBytes - 1), '\0');
      }
    }
    st.reset();
    const size_t n = d_.columns.size();
    SentForm known, unknown;
    for (SentForm* form : {&known, &unknown}) {
      form->types.assign(n, 0);
      form->slots.assign(n, -1);
      form->kept.assign(n, Kept::kNothing);
    }
    bool printed = false;
    for (size_t k = 0; k < comparable_.size(); ++k) {
      const auto i = static_cast<size_t>(comparable_[k]);
      const ServerType& type = server_type(static_cast<int>(i) + 1);
      known.types[i] = type.oid;
      known.slots[i] = static_cast<int32_t>(k);
      known.kept[i] = Kept::kDigest;
      printed = printed || pg_digest_of(type) == DigestOf::kPrinted;
    }
    // The settings matter to a digest of a text as the session prints it.
    if (printed) known.settings = printing_;
    const uint16_t known_form = form_number(forms_, std::move(known));
    const uint16_t unknown_form = form_number(forms_, std::move(unknown));
    for (size_t at = 0; at < learnt_rows_.size(); ++at) {
      KeptRow& kept = kept_[learnt_rows_[at]];
      if (found[at] == 1 && known_form) {
        kept.form = known_form;
        kept.learnt = std::move(digests[at]);
      } else {
        kept.form = unknown_form;
        kept.learnt.clear();
      }
    }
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

  const ServerType& server_type(int col) const {
    static const ServerType kUnknown;
    auto it = server_types_.find(std::string(dbname_column(d_.columns[static_cast<size_t>(col - 1)].dbname)));
    return it == server_types_.end() ? kUnknown : it->second;
  }

  // The compared values of `r` as the row knows the server holds them, each
  // with how it finds its column (pg/same.h), in probes_: false, with the
  // reason in `out`, where one is not known so. A row whose values the
  // application declared as the table's (its status set) is found by its
  // cells, as the server reads them now.
  bool known_values(const Row& r, const std::string& compare, SqlOutcome* out) {
    probes_.clear();
    read_back_.clear();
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
      auto unknown = [&](const std::string& why) {
        out->fail("column " + d_.columns[i].name + " cannot be compared with the value the store read or wrote: " +
                  why + "; retrieve the row again");
        return false;
      };
      if (kept == Kept::kNothing) return unknown("the store does not know what the server holds for it");
      if (form->types[i] != 0 && form->types[i] != type.oid)
        return unknown(kept == Kept::kDigest ? "the column's type changed since the store wrote it"
                                             : "it was read as a value of another type than the table's column holds");
      // The digest of what the server held once the store wrote the row.
      if (kept == Kept::kDigest) {
        const auto it = learnt_.find(r.id);
        const size_t at = static_cast<size_t>(form->slots[i]) * kDigestBytes;
        if (it == learnt_.end() || it->second.size() < at + kDigestBytes)
          return unknown("the store does not know what the server holds for it");
        if (pg_digest_of(type) == DigestOf::kPrinted && form->settings != printing_)
          return unknown("the session prints it otherwise than when the store wrote it");
        if (it->second[at] == kNullDigest) continue;
        p.kind = Probe::kSent;
        p.sent = std::string_view(it->second).substr(at + 1, static_cast<size_t>(it->second[at]));
        p.by = p.sent.size() < pg_digest_bytes(sha256_) ? SameBy::kDigestAsIs : SameBy::kDigest;
        continue;
      }
      if (null) continue;
      const Cell* sent = form->slots[i] < 0 ? nullptr : &r.sent()[form->slots[i]];
      if (kept == Kept::kCell || !sent || !sent->is_text()) {
        // The value itself (room kept for an expression's value holds
        // nothing: the cell is the value, where it is one).
        if (!pg_cell_is_sent(type.oid, d_.columns[i].type.kind))
          return unknown("the session reads its text otherwise than when it was sent");
        p.kind = Probe::kCell;
        continue;
      }
      // The text the server printed at the retrieve, in forms that read back
      // as the same value whatever the session is set to (pg/settings.h):
      // read back; compared as the text the column prints now where it reads
      // by a setting the server does not report, while the session prints as
      // it did.
      if (!pg_sent_reads_back(type.oid, form->settings))
        return unknown("the server printed it in a form that does not tell every value apart");
      p.kind = Probe::kSent;
      p.sent = sent->as_text();
      // As printed, while what prints it is as it was: the digits whole, the
      // styles where they print it, a bytea in the hex form (a retrieve holds
      // it so; a bytea array, kept so, is printed here as the session prints
      // it now). Else read back.
      const bool whole = floats_whole_ || !pg_prints_floats(type.oid);
      const bool styles = form->settings == settings_ || !pg_prints_by_styles(type.oid);
      const bool bytes = bytes_hex_ || !pg_prints_bytes(type.oid) || type.oid == 1001;
      p.by = type.read_by_settings && whole && styles && bytes ? SameBy::kText : SameBy::kValue;
      if (std::string escaped;
          p.by == SameBy::kText && !bytes_hex_ && type.oid == 1001 && pg::bytea_array_text(p.sent, false, &escaped))
        p.sent = read_back_.emplace_back(std::move(escaped));
      // A NULL that the session now reads as a text (array_nulls off) would
      // read back as another value.
      if (p.by == SameBy::kValue && type.read_by_settings && !array_nulls_ && holds_word(p.sent, "NULL"))
        return unknown("the session reads it otherwise than when it was read");
      // Dates, time stamps and intervals inside as the retrieve's styles
      // printed them, read back in the engine's form.
      const auto parts = pg::parts_of(type.oid);
      const auto printed = pg::PrintStyles::printed_by(form->settings);
      if (std::string engines; p.by == SameBy::kValue && parts && printed &&
                               pg::engine_parts(p.sent, *parts, *printed, &engines))
        p.sent = read_back_.emplace_back(std::move(engines));
    }
    return true;
  }

  // Runs the statement that writes the row `r` came from; the number of rows
  // it wrote, or -1 with the failure in `out`.
  int64_t run(const Row& r, const std::string& mask, const std::string& compare, SqlOutcome* out) {
    std::string& shape = where_shape(mask.empty() ? "D" : "U", r, compare, mask);
    if (!sqlite_) {
      shape += '/';
      for (const Probe& p : probes_) shape += p.kind == Probe::kNull ? 'n' : "vtds"[static_cast<int>(p.by)];
    }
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
    StepResult rc;
    while ((rc = st->step(out)) == StepResult::kRow) {
    }
    if (rc != StepResult::kDone) return -1;
    return st->changes();
  }

  // A cell as a parameter; on a server, as the text sent_text gives.
  void bind(Statement& st, int p, const Cell& c, const ColumnType& t) const {
    if (sqlite_ || c.is_null())
      bind_cell(st, p, c, t);
    else
      st.bind_text(p, sent_text(c, t));
  }

  // The statement of a shape, prepared once per update (a read for the
  // update's mark: Connection::prepare_read).
  template <class Build>
  Statement* cached(const std::string& shape, SqlOutcome* out, Build build, bool read = false) {
    auto it = statements_.find(shape);
    if (it != statements_.end()) {
      it->second->reset();
      return it->second;
    }
    Statement* st = read ? c_.prepare_read(build(), out) : c_.prepare(build(), out);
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
                                     server_type(static_cast<int>(i) + 1), p.by, sha256_);
      }
    }
    return w;
  }

  Connection& c_;
  const Definition& d_;
  std::vector<SentForm>& forms_;  // the store's: a form added moves them
  std::string table_;
  bool sqlite_;
  std::unordered_map<std::string, ServerType> server_types_;  // by column name
  std::vector<int> keys_;
  std::string compared_;
  std::string shape_;
  KeptValues& kept_;
  const std::unordered_map<int32_t, std::string>& learnt_;  // the store's (DataStore::learnt_)
  std::string settings_;          // what the session prints by now (Statement::printed_by)
  std::string printing_;          // and what it prints by that the server does not report
  bool floats_whole_ = true;      // it prints a float's every digit
  bool sha256_ = true;            // the server has sha256
  bool bytes_hex_ = true;         // it prints bytea in the hex form
  bool array_nulls_ = true;       // it reads an array's NULL as a null
  std::vector<Probe> probes_;     // per compared column of the row at hand
  std::deque<std::string> read_back_;  // texts probes_ stand on, made here from those kept
  std::vector<int> comparable_;   // the columns an update may compare (0-based)
  std::vector<int32_t> learnt_rows_;     // the rows written, by id, in the order learn_keys_ holds their keys
  std::vector<std::string> learn_keys_;  // per key column, a JSON array of their values, texts or nulls, unended
  std::vector<bool> null_keys_;       // per key column: null in one of them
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
  UpdateStatements statements(c, *def_, sent_forms_, kept_, learnt_);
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
  Statement* types = statements.types_read(out);
  if (!c.set_mark(out, types) || (types && !statements.took_types(*types, out))) return failed();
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
        statements.wrote(*r, mask);
        out->rows += st->changes();
      }
    }
  }
  // What the server made of the rows written goes with the mark let go of.
  Statement* learn = statements.learn_read(out);
  bool learnt = false;
  if (!c.release_mark(out, learn, &learnt)) return failed();
  if (learn) statements.learned(*learn, learnt);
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
