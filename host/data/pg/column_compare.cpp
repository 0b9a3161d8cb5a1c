// How an update on a PostgreSQL server finds its rows by their compared
// columns' retrieved values, and learns what it wrote (pg/same.h): the update
// table's column types are read as the update's mark is set, each compare is
// in the column's own type, and what the server made of the rows written is
// read by their keys as the mark is let go of.
#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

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

// Whether `learnt`, the binary form of a float4 or float8 (`oid`) learnt as
// it is, is a NaN: one of many bits, which another client may store for the
// same value.
bool learnt_nan(uint32_t oid, std::string_view learnt) {
  if (oid == pg::kFloat8 && learnt.size() == 8) {
    const uint64_t u = pg::load_u64(learnt.data());
    return (u & 0x7ff0000000000000U) == 0x7ff0000000000000U && (u & 0x000fffffffffffffU) != 0;
  }
  if (oid == pg::kFloat4 && learnt.size() == 4) {
    const uint32_t u = pg::load_u32(learnt.data());
    return (u & 0x7f800000U) == 0x7f800000U && (u & 0x007fffffU) != 0;
  }
  return false;
}

// What a row keeps of what a save learnt of its compared columns
// (DataStore::learnt_): an entry a column, in the order of their slots, each
// a tag ('n' for a null, '-' for nothing learnt, 'v' for a value, 'c' for a
// text learnt whole that is the row's cell as last saved, byte for byte, 'a'
// for a digest and a text beside it: pg_learnt_with_nans) and, for a value,
// its length in four bytes and its bytes (a digest, or a text; for 'a', the
// digest's length in a byte, the digest and the text).
constexpr char kNullEntry = 'n';
constexpr char kNoEntry = '-';
constexpr char kValueEntry = 'v';
constexpr char kCellEntry = 'c';
constexpr char kAlsoTextEntry = 'a';

bool has_bytes(char tag) { return tag == kValueEntry || tag == kAlsoTextEntry; }

void add_entry(std::string* learnt, char tag, std::string_view bytes = {}) {
  *learnt += tag;
  if (!has_bytes(tag)) return;
  for (int shift = 0; shift < 32; shift += 8) *learnt += static_cast<char>((bytes.size() >> shift) & 0xff);
  learnt->append(bytes);
}

// The entry at `slot` of `learnt`: its tag, and its bytes; kNoEntry where
// there is none.
char entry_at(std::string_view learnt, int32_t slot, std::string_view* bytes) {
  size_t at = 0;
  for (int32_t n = 0; slot >= 0 && at < learnt.size(); ++n) {
    const char tag = learnt[at++];
    size_t length = 0;
    if (has_bytes(tag)) {
      if (learnt.size() - at < 4) break;
      for (int shift = 0; shift < 32; shift += 8)
        length |= static_cast<size_t>(static_cast<unsigned char>(learnt[at++])) << shift;
      if (learnt.size() - at < length) break;
    }
    if (n == slot) {
      *bytes = learnt.substr(at, length);
      return tag;
    }
    at += length;
  }
  return kNoEntry;
}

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
// update's mark, in that round trip: a digest of each column an insert
// made, or an update wrote or compared (the row stays locked until then, so
// what it compared is what it found unchanged), a fixed number of bytes a
// value, or, for a type whose digest would not tell its values apart, its
// whole text. Of any other column the row keeps what the store knew before;
// what the server holds of it now may be another client's. The read asks
// for no column the session's role may not read. Where a column cannot be
// learnt (the role may not read it; the row is hidden by a policy or sent
// by a trigger to a table the update table does not show; the statement
// failed, which undoes only itself), it is not known, and the row's next
// save comparing it is refused, saying so; the update itself stands.
class ServerCompare final : public ColumnCompare {
 public:
  ServerCompare(pg::PgConnection& c, const UpdateTable& t)
      : c_(c), d_(t.definition), table_(t.name), forms_(t.forms), kept_(t.kept), learnt_(t.learnt) {
    for (int k : d_.key_columns()) keys_.push_back(k);
    null_keys_.assign(keys_.size(), false);
    learn_keys_.resize(keys_.size());
    for (size_t i = 0; i < d_.columns.size(); ++i)
      if (!d_.columns[i].key && d_.columns[i].updatable) comparable_.push_back(static_cast<int>(i));
  }
  // A save that asked the types and did not get as far as learning failed
  // somewhere: what the connection keeps of the types may be why (an
  // equality dropped since, or made in a transaction rolled back since, which
  // the statements then name), so the next save asks of every type again.
  ~ServerCompare() override {
    if (asked_types_ && !learned_) c_.type_facts().clear();
  }

  // In a mode that compares: the statement of the update table's column
  // types. The statements name the types and compare by them. It asks
  // nothing of a type the connection keeps (PgConnection::type_facts).
  Statement* mark_read(SqlOutcome* out) override {
    if (d_.update_where == UpdateWhere::kKey) return nullptr;
    Statement* st = c_.prepare_read(server_types_query(), out);
    if (!st) return nullptr;
    asked_types_ = true;
    // A connection sees few types: past so many it asks of them again.
    auto& kept = c_.type_facts();
    if (kept.size() > 256) kept.clear();
    std::string sends = "{", equalities = "{";
    for (const auto& [oid, facts] : kept) {
      if (facts.send) sends += (sends.size() > 1 ? "," : "") + std::to_string(oid);
      if (facts.equality) equalities += (equalities.size() > 1 ? "," : "") + std::to_string(oid);
    }
    st->bind_text(1, table_);
    st->bind_text(2, sends + "}");
    st->bind_text(3, equalities + "}");
    return st;
  }
  // The same statement tells how the session prints floats and the
  // settings it prints by that the server does not report; those it reports
  // are taken with it. A column comes in a row for each type it is made of
  // that is made of none (server_types_query), or in one.
  bool took_mark_read(Statement& st, SqlOutcome* out) override {
    auto& facts = c_.type_facts();
    // A fact the statement told, kept; or the one kept (none where the
    // statement listed it as kept but it is not: the type is then unknown,
    // or has no equality).
    auto told = [&](int col, uint32_t oid, std::optional<std::string> pg::PgConnection::TypeFacts::*fact) {
      std::optional<std::string>& kept = facts[oid].*fact;
      if (st.column_kind(col) != ValueKind::kNull) kept = std::string(st.column_text(col));
      return kept;
    };
    // Per column: the type is made of others, each made of none has an
    // equality, and the type's own where it is made of none.
    struct Equality {
      bool made = false, all = true;
      std::string own, attributes;
    };
    std::unordered_map<std::string, Equality> equalities;
    StepResult rc;
    while ((rc = st.step(out)) == StepResult::kRow) {
      const std::string name(st.column_text(0));
      const auto oid = static_cast<uint32_t>(st.column_integer(1));
      auto [it, first] = server_types_.try_emplace(name);
      Equality& equality = equalities[name];
      if (first) {
        const std::optional<std::string> send = told(5, oid, &pg::PgConnection::TypeFacts::send);
        it->second = ServerType{oid, std::string(st.column_text(2)), std::string(st.column_text(3)),
                                st.column_integer(4) != 0, send.value_or(""),
                                st.column_integer(6) != 0, st.column_integer(9) != 0, st.column_integer(13) != 0,
                                st.column_integer(15) != 0, st.column_integer(16) != 0, "", st.column_integer(19) != 0,
                                st.column_integer(20) != 0, st.column_integer(23) != 0, {}};
        if (!send) it->second = ServerType{};
        equality.made = st.column_integer(18) != 0;
        equality.attributes = st.column_text(24);
        if (st.column_integer(17) == 0) unreadable_.emplace(name);
      }
      if (st.column_kind(21) != ValueKind::kNull) {
        const auto leaf = static_cast<uint32_t>(st.column_integer(21));
        const std::string op = told(22, leaf, &pg::PgConnection::TypeFacts::equality).value_or("");
        equality.all = equality.all && !op.empty();
        if (leaf == oid) equality.own = op;
      }
      floats_whole_ = st.column_integer(7) != 0;
      // A type made of a float or a geometric type is learnt whole
      // (pg_learnt_whole), never by a digest: the digits are no setting a
      // learnt digest is printed by.
      printing_ = std::string(st.column_text(10)) + "|" + std::string(st.column_text(11));
      monetary_ = st.column_text(11);
      sha256_ = st.column_integer(12) != 0;
      bytes_hex_ = st.column_text(10) == "hex";
      array_nulls_ = st.column_integer(14) != 0;
    }
    for (const auto& [name, equality] : equalities) {
      ServerType& type = server_types_[name];
      if (equality.all) type.equals = equality.made ? "OPERATOR(pg_catalog.=)" : equality.own;
      // "<type> <name>" an attribute, "," between; a type made of others
      // is no leaf, and has no equality kept.
      for (std::string_view a = equality.attributes; !a.empty();) {
        const size_t space = a.find(' ');
        if (space == std::string_view::npos) break;
        uint32_t oid = 0;
        std::from_chars(a.data(), a.data() + space, oid);
        // Past the name: a quoted one ends at a quote not doubled.
        size_t end = space + 1;
        if (end < a.size() && a[end] == '"') {
          for (++end; end < a.size(); ++end)
            if (a[end] == '"' && (end + 1 == a.size() || a[end + 1] != '"')) break;
            else if (a[end] == '"') ++end;
          end = std::min(end + 1, a.size());
        } else {
          end = std::min(a.find(',', end), a.size());
        }
        const auto kept = facts.find(oid);
        type.fields.emplace_back(std::string(a.substr(space + 1, end - space - 1)),
                                 kept == facts.end() ? "" : kept->second.equality.value_or(""));
        a.remove_prefix(std::min(end + 1, a.size()));
      }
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
      auto unknown = [&](const std::string& why) {
        out->fail("column " + d_.columns[i].name +
                  " cannot be compared with the value the store read or wrote: " + why +
                  "; retrieve the row again");
        return false;
      };
      if (!form || form->kept[i] == Kept::kDeclared) {
        if (!null) p.kind = Probe::kCell;
        continue;
      }
      const Kept kept = form->kept[i];
      const std::string& settings = form->settings[i];
      if (kept == Kept::kNothing) return unknown("the store does not know what the server holds for it");
      const bool learnt = kept == Kept::kDigest || kept == Kept::kLearntText;
      if (form->types[i] != 0 && form->types[i] != type.oid)
        return unknown(learnt ? "the column's type changed since the store wrote it"
                              : "it was read as a value of another type than the table's column holds");
      // What the server held once the store last wrote or compared it: its
      // digest, or its text in one form, read back.
      if (learnt) {
        const auto it = learnt_.find(r.id);
        std::string_view value;
        const char tag = it == learnt_.end() ? kNoEntry : entry_at(it->second, form->slots[i], &value);
        if (tag == kNoEntry) return unknown("the store does not know what the server holds for it");
        if (!settings.empty() && settings != (kept == Kept::kDigest ? printing_ : monetary_))
          return unknown(kept == Kept::kDigest ? "the session prints it otherwise than when the store wrote it"
                                               : "the session reads it otherwise than when the store wrote it");
        if (tag == kNullEntry) continue;
        p.kind = Probe::kSent;
        p.sent = value;
        if (kept == Kept::kDigest) {
          // A value holding a NaN by its text too, where the session reads
          // it back as it did (by_value): its binary form may be another's.
          if (tag == kAlsoTextEntry) {
            const size_t digest = value.empty() ? 0 : static_cast<unsigned char>(value[0]);
            if (value.size() < 1 + digest) return unknown("the store does not know what the server holds for it");
            p.sent = value.substr(1 + digest);
            if (by_value(type, &p)) continue;
            p.sent = value.substr(1, digest);
          }
          p.by = p.sent.size() < pg_digest_bytes(sha256_) ? SameBy::kDigestAsIs : SameBy::kDigest;
          // A NaN by the type's equality, which takes every NaN for one.
          if (p.by == SameBy::kDigestAsIs && learnt_nan(type.oid, p.sent)) {
            p.by = SameBy::kValue;
            p.sent = "NaN";
          }
          continue;
        }
        // The row's cell as the save left it, which is what was learnt.
        if (tag == kCellEntry) {
          const Cell& saved = r.original_cell(col);
          if (saved.is_null() || !saved.is_text())
            return unknown("the store does not know what the server holds for it");
          p.sent = saved.as_text();
        }
        if (!by_value(type, &p)) return unknown("the session reads it otherwise than when the store wrote it");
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
      if (!pg_sent_reads_back(type.oid, settings))
        return unknown("the server printed it in a form that does not tell every value apart");
      p.kind = Probe::kSent;
      p.sent = sent->as_text();
      // As printed, while what prints it is as it was: the digits whole, the
      // styles where they print it, a bytea in the hex form (a retrieve holds
      // it so; a bytea array, kept so, is printed here as the session prints
      // it now). Else read back.
      const bool whole = floats_whole_ || !pg_prints_floats(type.oid);
      const bool styles = settings == settings_ || !pg_prints_by_styles(type.oid);
      const bool bytes = bytes_hex_ || !pg_prints_bytes(type.oid) || type.oid == 1001;
      p.by = type.read_by_settings && whole && styles && bytes ? SameBy::kText : SameBy::kValue;
      if (std::string escaped; p.by == SameBy::kText && !bytes_hex_ && type.oid == 1001 &&
                               pg::bytea_array_text(p.sent, false, &escaped))
        p.sent = read_back_.emplace_back(std::move(escaped));
      if (p.by == SameBy::kValue && !by_value(type, &p))
        return unknown("the session reads it otherwise than when it was read");
      // Dates, time stamps and intervals inside as the retrieve's styles
      // printed them, read back in the engine's form.
      const auto parts = pg::parts_of(type.oid);
      const auto printed = pg::PrintStyles::printed_by(settings);
      if (std::string engines;
          p.by == SameBy::kValue && parts && printed && pg::engine_parts(p.sent, *parts, *printed, &engines))
        p.sent = read_back_.emplace_back(std::move(engines));
    }
    return true;
  }

  void add_shape(std::string* shape) const override {
    *shape += '/';
    for (const Probe& p : probes_) *shape += p.kind == Probe::kNull ? 'n' : "vtdsu"[static_cast<int>(p.by)];
    // A value without a binary form or an equality is compared by its image
    // too where the session prints floats rounded (pg_same_value).
    *shape += floats_whole_ ? 'w' : 'r';
  }

  std::string compares(size_t nth, int col, const std::string& name, const ColumnType&,
                       int* param) const override {
    const Probe& p = probes_[nth];
    if (p.kind == Probe::kNull) return name + " IS NULL";
    return pg_same_value(name, "?" + std::to_string((*param)++), server_type(col), p.by, sha256_, floats_whole_);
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
  // or updated so, comparing what `compare` flags: in a mode that compares,
  // it is to be learnt (learn_read()), by the key it has now; of an update,
  // only what it wrote or compared.
  void wrote(const Row& r, const std::string& mask, const std::string& compare) override {
    if (d_.update_where == UpdateWhere::kKey || comparable_.empty() || keys_.empty()) return;
    Written& w = written_.emplace_back(Written{r.id, r.sent_form, std::string(d_.columns.size(), '0'), &r});
    for (int i : comparable_) {
      const auto at = static_cast<size_t>(i);
      if (r.status == ItemStatus::kNewModified || mask[at] == '1' || (!compare.empty() && compare[at] == '1'))
        w.learns[at] = '1';
    }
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

  // The statement that learns what the server holds of the columns the
  // update wrote or compared of its rows (wrote()), bound, to run as the
  // update's mark is let go of (Connection::release_mark), its rows then
  // read by learned(); nullptr where there is nothing the role may read, or
  // with the failure in `out`. It finds each row by its key as the update
  // finds it, among the rows of the update table's descendants too, and
  // answers the row's place among those written and, of each column one of
  // them learns, a digest or the whole text.
  Statement* learn_read(SqlOutcome* out) override {
    asked_.clear();
    if (written_.empty() ||
        std::any_of(keys_.begin(), keys_.end(), [&](int k) { return !readable(k - 1); }))
      return nullptr;
    bool whole = false;
    for (int i : comparable_) {
      if (!readable(i) || std::none_of(written_.begin(), written_.end(), [&](const Written& w) {
            return w.learns[static_cast<size_t>(i)] == '1';
          }))
        continue;
      asked_.push_back(i);
      whole = whole || (pg_learnt_whole(server_type(i + 1)) && !printed_whole(server_type(i + 1)));
    }
    if (asked_.empty()) return nullptr;
    // The connection keeps it from one update to the next (by its text).
    Statement* st = c_.prepare_read([&] {
      std::string sql = "SELECT qmrt_k.n";
      for (int i : asked_) {
        const std::string name = "qmrt_t." + column(i + 1);
        const ServerType& type = server_type(i + 1);
        sql += ", " + (pg_learnt_whole(type) ? "CAST(" + name + " AS pg_catalog.text)" : pg_digest(name, type, sha256_));
        if (pg_learnt_with_nans(type)) sql += ", " + pg_nan_text(name, type, floats_whole_);
      }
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
    if (st && whole) c_.print_whole_for_read();
    return st;
  }

  // Takes what `st` (learn_read()) learnt, where it ran, of the rows written
  // (none where there was no read): each row is found next by what was
  // learnt of the columns it wrote or compared, as the row's form says, and
  // by what it kept before of the others. A column the read did not ask
  // for, or of a row it did not find once (not found, or found twice), is
  // not known.
  void learned(Statement* st, bool ran) override {
    learned_ = true;
    if (written_.empty()) return;
    const size_t nasked = asked_.size();
    std::vector<bool> whole(nasked), nans(nasked);
    for (size_t k = 0; k < nasked; ++k) {
      whole[k] = pg_learnt_whole(server_type(asked_[k] + 1));
      nans[k] = pg_learnt_with_nans(server_type(asked_[k] + 1));
    }
    std::vector<std::string> values(written_.size());  // per row, an entry of each column asked for
    std::vector<uint8_t> found(written_.size(), 0);
    SqlOutcome ignored;
    while (st && ran && st->step(&ignored) == StepResult::kRow) {
      const int64_t n = st->column_integer(0);
      if (n < 1 || n > static_cast<int64_t>(written_.size())) continue;
      const auto at = static_cast<size_t>(n - 1);
      found[at] = found[at] ? 2 : 1;
      int col = 1;
      for (size_t k = 0; k < nasked && found[at] == 1; col += nans[k] ? 2 : 1, ++k) {
        if (st->column_kind(col) == ValueKind::kNull) {
          add_entry(&values[at], kNullEntry);
          continue;
        }
        const std::string_view bytes = st->column_text(col);
        if (!whole[k] && bytes.size() > pg_digest_bytes(true)) found[at] = 2;  // not a digest
        // A value holding a NaN: its digest, and its text.
        if (nans[k] && st->column_kind(col + 1) != ValueKind::kNull) {
          std::string both(1, static_cast<char>(bytes.size()));
          both.append(bytes).append(st->column_text(col + 1));
          add_entry(&values[at], kAlsoTextEntry, both);
          continue;
        }
        // A text learnt whole is the cell the save wrote or compared, where
        // that is the text the server prints, more often than not: the row
        // keeps it once.
        const Cell& cell = written_[at].row->cell(asked_[k] + 1);
        if (whole[k] && cell.is_text() && cell.as_text() == bytes)
          add_entry(&values[at], kCellEntry);
        else
          add_entry(&values[at], kValueEntry, bytes);
      }
    }
    if (st) st->reset();
    // Rows alike in what they kept, learn and were found share a form.
    std::map<std::tuple<uint16_t, std::string_view, bool>, uint16_t> shared;
    for (size_t at = 0; at < written_.size(); ++at) {
      const Written& w = written_[at];
      const bool known = found[at] == 1;
      KeptRow& kept = kept_[w.id];
      kept.learnt.clear();
      const auto [it, first] = shared.try_emplace({w.form, w.learns, known}, 0);
      SentForm form;
      keep_learnt(w, known ? &values[at] : nullptr, &kept.learnt, first ? &form : nullptr);
      if (first) {
        it->second = form_number(forms_, std::move(form));
        // No room for another form: nothing of the row is known.
        if (!it->second) it->second = form_number(forms_, SentForm::of_nothing(d_.columns.size()));
      }
      kept.form = it->second;
    }
  }

 private:
  // A row written, to be learnt: its id, the form of what it kept before
  // (0: none), and, flagged as in a mask, the columns the update learns.
  struct Written {
    int32_t id;
    uint16_t form;
    std::string learns;
    const Row* row;  // the store's, unchanged until the update is over
  };

  // What the row `w` keeps once written, into `learnt` (its learnt values)
  // and, where given, `form`: of each column it learns, what the read found
  // of it (`values`, an entry of each column asked_ names, in its order;
  // nullptr where it did not find the row once), and of the others what the
  // row kept before.
  void keep_learnt(const Written& w, const std::string* values, std::string* learnt, SentForm* form) const {
    if (form) *form = SentForm::of_nothing(d_.columns.size());
    const SentForm* was = w.form ? &forms_[w.form - 1] : nullptr;
    const auto was_learnt = learnt_.find(w.id);
    auto keep = [&](size_t i, Kept kept, uint32_t type, int32_t slot, const std::string& settings) {
      if (!form) return;
      form->kept[i] = kept;
      form->types[i] = type;
      form->slots[i] = slot;
      form->settings[i] = settings;
    };
    for (size_t k = 0; k < comparable_.size(); ++k) {
      const auto i = static_cast<size_t>(comparable_[k]);
      const auto slot = static_cast<int32_t>(k);
      if (w.learns[i] == '1') {
        const auto asked = std::find(asked_.begin(), asked_.end(), comparable_[k]);
        if (!values || asked == asked_.end()) {
          add_entry(learnt, kNoEntry);
          continue;
        }
        const ServerType& type = server_type(static_cast<int>(i) + 1);
        const bool whole = pg_learnt_whole(type);
        // What prints its digest's text, or what reads a text printed in one
        // form back (a money's currency), where that matters to it.
        std::string by;
        if (!whole && pg_digest_of(type) == DigestOf::kPrinted) by = printing_;
        if (whole && type.read_by_settings) by = monetary_;
        keep(i, whole ? Kept::kLearntText : Kept::kDigest, type.oid, slot, by);
        std::string_view value;
        const char tag = entry_at(*values, static_cast<int32_t>(asked - asked_.begin()), &value);
        add_entry(learnt, tag, value);
        continue;
      }
      if (!was) {
        keep(i, Kept::kDeclared, 0, -1, {});
        add_entry(learnt, kNoEntry);
        continue;
      }
      // A sent value's slot, or none; or what an earlier save learnt, at this
      // column's slot now.
      const bool learnt_before = was->kept[i] == Kept::kDigest || was->kept[i] == Kept::kLearntText;
      keep(i, was->kept[i], was->types[i], learnt_before ? slot : was->slots[i], was->settings[i]);
      std::string_view value;
      add_entry(learnt,
                learnt_before && was_learnt != learnt_.end() ? entry_at(was_learnt->second, was->slots[i], &value)
                                                             : kNoEntry,
                value);
    }
  }

  bool readable(int i) const {
    return !unreadable_.contains(std::string(dbname_column(d_.columns[static_cast<size_t>(i)].dbname)));
  }

  // What a compared column is compared with: nothing (a null), the retrieved
  // cell as bind_cell binds it, or a value the server sent, as pg_same_value
  // compares it.
  struct Probe {
    enum Kind : uint8_t { kNull, kCell, kSent } kind = kNull;
    SameBy by = SameBy::kValue;
    std::string_view sent;
  };

  // Whether the text `p` holds reads back as the value it stands for, as
  // SameBy::kValue or, for an array of composites whose NULL elements the
  // session reads as texts (array_nulls off), as kValueNullsAsText: not
  // where a NULL in another type would read as a text.
  bool by_value(const ServerType& type, Probe* p) const {
    p->by = SameBy::kValue;
    if (!type.read_by_settings || array_nulls_ || !holds_word(p->sent, "NULL")) return true;
    p->by = SameBy::kValueNullsAsText;
    return type.nulls_as_text;
  }


  // Whether the session prints a value of `type`, learnt whole, in the form
  // pg_learnt_whole_settings() has it printed in, without them: it prints
  // floats whole, and, where another setting prints the type, dates in the
  // ISO style, intervals in the "postgres" one and bytea in hex.
  bool printed_whole(const ServerType& type) const {
    if (!floats_whole_ || !type.styled) return floats_whole_;
    const auto styles = pg::PrintStyles::printed_by(settings_);
    return bytes_hex_ && styles && styles->engines();
  }

  const ServerType& server_type(int col) const {
    static const ServerType kUnknown;
    auto it = server_types_.find(std::string(dbname_column(d_.columns[static_cast<size_t>(col - 1)].dbname)));
    return it == server_types_.end() ? kUnknown : it->second;
  }

  std::string column(int col) const {
    return quote_identifier(dbname_column(d_.columns[static_cast<size_t>(col - 1)].dbname));
  }

  pg::PgConnection& c_;
  const Definition& d_;
  const std::string& table_;
  std::vector<SentForm>& forms_;  // the store's: a form added moves them
  KeptValues& kept_;
  const std::unordered_map<int32_t, std::string>& learnt_;    // the store's (DataStore::learnt_)
  std::unordered_map<std::string, ServerType> server_types_;  // by column name
  bool asked_types_ = false, learned_ = false;                 // mark_read(), learned()
  std::vector<int> keys_;
  std::string settings_;               // what the session prints by now (Statement::printed_by)
  std::string printing_;               // and what it prints by that the server does not report
  std::string monetary_;               // its lc_monetary, which reads a money's text
  bool floats_whole_ = true;           // it prints a float's every digit
  bool sha256_ = true;                 // the server has sha256
  bool bytes_hex_ = true;              // it prints bytea in the hex form
  bool array_nulls_ = true;            // it reads an array's NULL as a null
  std::vector<Probe> probes_;          // per compared column of the row at hand
  std::deque<std::string> read_back_;  // texts probes_ stand on, made here from those kept
  std::vector<int> comparable_;        // the columns an update may compare (0-based)
  std::unordered_set<std::string> unreadable_;  // columns, by name, the session's role may not read
  std::vector<Written> written_;       // the rows written, in the order learn_keys_ holds their keys
  std::vector<int> asked_;             // the columns the learning read asks for, in its order (0-based)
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
