// How an update on a PostgreSQL server finds its rows by their compared
// columns' retrieved values, and learns what it wrote (pg/same.h): the update
// table's column types are read as the update's mark is set, each compare is
// in the column's own type, and what the server made of the rows written is
// read by their keys as the mark is let go of.
#include <algorithm>
#include <deque>
#include <memory>
#include <unordered_map>

#include "host/data/column_read.h"
#include "host/data/pg/connection.h"
#include "host/data/pg/same.h"
#include "host/data/pg/styles.h"
#include "host/data/pg/values.h"
#include "host/data/store/cell_values.h"
#include "host/data/store/data_store.h"

namespace qmrt::data {
namespace {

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

// A row's digest of a column (DataStore::learnt_): its length (below 32, or
// 32 for a hash) and its bytes, or 'n' for a null, then zeros to the longest
// digest.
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

// The update compares each column with the value as the store knows the
// server holds it, as the server tells values of the column's type apart:
// as the server sent it at the retrieve (printed so that it reads back as
// that very value, the settings that print it so held for the retrieve
// alone: pg/settings.h), or as the cell, where the cell is the value itself;
// and for a row the store wrote, by a digest of what the server held of it
// once written. Nothing of the session's settings is held while it runs.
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
class ServerCompare final : public ColumnCompare {
 public:
  ServerCompare(Connection& c, const UpdateTable& t)
      : c_(c), d_(t.definition), table_(t.name), forms_(t.forms), kept_(t.kept), learnt_(t.learnt) {
    for (int k : d_.key_columns()) keys_.push_back(k);
    null_keys_.assign(keys_.size(), false);
    learn_keys_.resize(keys_.size());
    for (size_t i = 0; i < d_.columns.size(); ++i)
      if (!d_.columns[i].key && d_.columns[i].updatable) comparable_.push_back(static_cast<int>(i));
  }

  // In a mode that compares: the statement of the update table's column
  // types. The statements name the types and compare by them.
  Statement* mark_read(SqlOutcome* out) override {
    if (d_.update_where == UpdateWhere::kKey) return nullptr;
    Statement* st = c_.prepare_read(server_types_query(), out);
    if (st) st->bind_text(1, table_);
    return st;
  }
  // The same statement tells how the session prints floats and the
  // settings it prints by that the server does not report; those it reports
  // are taken with it.
  bool took_mark_read(Statement& st, SqlOutcome* out) override {
    StepResult rc;
    while ((rc = st.step(out)) == StepResult::kRow) {
      server_types_.emplace(
          st.column_text(0),
          ServerType{static_cast<uint32_t>(st.column_integer(1)), std::string(st.column_text(2)),
                     std::string(st.column_text(3)), st.column_integer(4) != 0,
                     std::string(st.column_text(5)), st.column_integer(6) != 0, st.column_integer(9) != 0,
                     st.column_integer(13) != 0, st.column_integer(15) != 0});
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

  // The key's "=" is pg_catalog's where the key's type is one of its own
  // (where the types are known), whatever the search path.
  const char* key_equals(int col) const override {
    return server_type(col).catalog ? " OPERATOR(pg_catalog.=) ?" : " = ?";
  }

  // The compared values of `r` as the row knows the server holds them, each
  // with how it finds its column (pg/same.h), in probes_: false, with the
  // reason in `out`, where one is not known so. A row whose values the
  // application declared as the table's (its status set) is found by its
  // cells, as the server reads them now.
  bool known(const Row& r, const std::string& compare, SqlOutcome* out) override {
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
        out->fail("column " + d_.columns[i].name +
                  " cannot be compared with the value the store read or wrote: " + why +
                  "; retrieve the row again");
        return false;
      };
      if (kept == Kept::kNothing) return unknown("the store does not know what the server holds for it");
      if (form->types[i] != 0 && form->types[i] != type.oid)
        return unknown(kept == Kept::kDigest
                           ? "the column's type changed since the store wrote it"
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
      if (std::string escaped; p.by == SameBy::kText && !bytes_hex_ && type.oid == 1001 &&
                               pg::bytea_array_text(p.sent, false, &escaped))
        p.sent = read_back_.emplace_back(std::move(escaped));
      // A NULL that the session now reads as a text (array_nulls off) would
      // read back as another value.
      if (p.by == SameBy::kValue && type.read_by_settings && !array_nulls_ && holds_word(p.sent, "NULL"))
        return unknown("the session reads it otherwise than when it was read");
      // Dates, time stamps and intervals inside as the retrieve's styles
      // printed them, read back in the engine's form.
      const auto parts = pg::parts_of(type.oid);
      const auto printed = pg::PrintStyles::printed_by(form->settings);
      if (std::string engines;
          p.by == SameBy::kValue && parts && printed && pg::engine_parts(p.sent, *parts, *printed, &engines))
        p.sent = read_back_.emplace_back(std::move(engines));
    }
    return true;
  }

  void add_shape(std::string* shape) const override {
    *shape += '/';
    for (const Probe& p : probes_) *shape += p.kind == Probe::kNull ? 'n' : "vtds"[static_cast<int>(p.by)];
  }

  std::string compares(size_t nth, int col, const std::string& name, const ColumnType&,
                       int* param) const override {
    const Probe& p = probes_[nth];
    if (p.kind == Probe::kNull) return name + " IS NULL";
    return pg_same_value(name, "?" + std::to_string((*param)++), server_type(col), p.by, sha256_);
  }

  int bind_compared(Statement& st, int p, size_t nth, const Cell& retrieved,
                    const ColumnType& t) const override {
    const Probe& v = probes_[nth];
    if (v.kind == Probe::kCell)
      bind_set(st, p++, retrieved, t);
    else if (v.kind == Probe::kSent)
      st.bind_text(p++, v.sent, true);
    return p;
  }

  // As the text sent_text gives: the server reads it as the parameter's type.
  void bind_set(Statement& st, int p, const Cell& c, const ColumnType& t) const override {
    if (c.is_null())
      bind_cell(st, p, c, t);
    else
      st.bind_text(p, sent_text(c, t));
  }

  // The row `r` was inserted as `mask` says (its generated keys read back)
  // or updated so: in a mode that compares, it is to be learnt
  // (learn_read()), by the key it has now.
  void wrote(const Row& r, const std::string& mask) override {
    if (d_.update_where == UpdateWhere::kKey || comparable_.empty() || keys_.empty()) return;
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
  Statement* learn_read(SqlOutcome* out) override {
    if (learnt_rows_.empty()) return nullptr;
    // The connection keeps it from one update to the next (by its text).
    Statement* st = c_.prepare_read([&] {
      std::string sql = "SELECT qmrt_k.n";
      for (int i : comparable_)
        sql += ", " + pg_digest("qmrt_t." + column(i + 1), server_type(i + 1), sha256_);
      // Each key column's values in an array of their own, read side by side.
      sql += " FROM ROWS FROM (";
      for (size_t k = 0; k < keys_.size(); ++k)
        sql += (k ? ", " : "") + std::string("pg_catalog.json_array_elements_text(CAST(?") +
               std::to_string(k + 1) + " AS pg_catalog.json))";
      sql += ") WITH ORDINALITY AS qmrt_k (";
      for (size_t k = 0; k < keys_.size(); ++k) sql += "k" + std::to_string(k) + ", ";
      sql += "n) JOIN " + table_ + " AS qmrt_t ON ";
      for (size_t k = 0; k < keys_.size(); ++k) {
        const std::string name = "qmrt_t." + column(keys_[k]);
        const std::string key = "qmrt_k.k" + std::to_string(k);
        const ServerType& type = server_type(keys_[k]);
        std::string same = name + (type.catalog ? " OPERATOR(pg_catalog.=) " : " = ") + "CAST(" + key +
                           " AS " + (type.name.empty() ? "pg_catalog.text" : type.name) + ")";
        if (null_keys_[k]) same = "(" + same + " OR (" + name + " IS NULL AND " + key + " IS NULL))";
        sql += (k ? " AND " : "") + same;
      }
      return sql;
    }(), out);
    for (size_t k = 0; st && k < keys_.size(); ++k)
      st->bind_text(static_cast<int>(k) + 1, learn_keys_[k] + "]");
    return st;
  }

  // Takes what `st` (learn_read()) learnt, where it ran: each row written is
  // found next by its digests, as the row's form says; a row it did not find
  // once (not found, or found twice) is not known.
  void learned(Statement& st, bool ran) override {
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

  std::string column(int col) const {
    return quote_identifier(dbname_column(d_.columns[static_cast<size_t>(col - 1)].dbname));
  }

  Connection& c_;
  const Definition& d_;
  const std::string& table_;
  std::vector<SentForm>& forms_;  // the store's: a form added moves them
  KeptValues& kept_;
  const std::unordered_map<int32_t, std::string>& learnt_;    // the store's (DataStore::learnt_)
  std::unordered_map<std::string, ServerType> server_types_;  // by column name
  std::vector<int> keys_;
  std::string settings_;               // what the session prints by now (Statement::printed_by)
  std::string printing_;               // and what it prints by that the server does not report
  bool floats_whole_ = true;           // it prints a float's every digit
  bool sha256_ = true;                 // the server has sha256
  bool bytes_hex_ = true;              // it prints bytea in the hex form
  bool array_nulls_ = true;            // it reads an array's NULL as a null
  std::vector<Probe> probes_;          // per compared column of the row at hand
  std::deque<std::string> read_back_;  // texts probes_ stand on, made here from those kept
  std::vector<int> comparable_;        // the columns an update may compare (0-based)
  std::vector<int32_t> learnt_rows_;   // the rows written, by id, in the order learn_keys_ holds their keys
  std::vector<std::string>
      learn_keys_;               // per key column, a JSON array of their values, texts or nulls, unended
  std::vector<bool> null_keys_;  // per key column: null in one of them
};

}  // namespace

namespace pg {

std::unique_ptr<ColumnCompare> PgConnection::compare_columns(const UpdateTable& table) {
  return std::make_unique<ServerCompare>(*this, table);
}

bool PgConnection::cell_is_sent(uint32_t type, ColumnKind kind) const { return pg_cell_is_sent(type, kind); }

}  // namespace pg
}  // namespace qmrt::data
