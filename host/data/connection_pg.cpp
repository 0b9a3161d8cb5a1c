// The PostgreSQL engine of the connection interface, over libpq.
//
// Statements are prepared once per text under a name of this connection and
// described, so the result's columns and the parameters' types are known before
// a step. Values travel as text, except a bytea parameter, which goes as its
// bytes, and a result whose every column reads alike in either form, which comes
// in binary form (pg_values.h). A statement run inside an open transaction runs inside a savepoint of
// its own (or the caller's mark), so its failure leaves the transaction usable
// as on SQLite. The connection is made from keyword and value arrays; the
// password never reaches an error text.
//
// A parameter takes the type the server gives it from the statement (that of
// the column it is compared with, so that the column's index serves and a
// CHAR's blanks compare as the type says), and the value travels as a text of
// that type. Where the server cannot give one, or a value is none of the type
// it gave (2.5 for an integer column, an hour of a day for a date), the
// statement runs as prepared with the definition's declared types: the column
// is converted and compared by value, as on SQLite. A kept statement whose
// result changed under it (a column's type altered) is prepared again and run
// once more.
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "host/data/connection.h"
#include "host/data/pg_values.h"
#include "host/data/sql_parameters.h"
#include "host/runtime/datetime.h"

namespace qmrt::data {
namespace {

constexpr size_t kMaxStatements = 256;
constexpr const char* kEncoding = "LATIN1";  // one byte, one character

using namespace pg;  // the built-in types' oids

Oid oid_of(ParamType t) {
  switch (t) {
    case ParamType::kText: return kText;
    case ParamType::kInteger: return kInt4;
    case ParamType::kReal: return kFloat8;
    case ParamType::kDecimal: return kNumeric;
    case ParamType::kDate: return kDate;
    case ParamType::kTime: return kTime;
    case ParamType::kDateTime: return kTimestamp;
  }
  return 0;
}

// The types of the parameters the names give, 0 (left to the server) for the others.
std::vector<Oid> parameter_oids(const std::vector<std::string>& names, const ParamTypes& types) {
  std::vector<Oid> oids(names.size(), 0);
  for (size_t i = 0; i < names.size(); ++i) {
    std::string lower = names[i];
    for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    for (const auto& [name, type] : types)
      if (name == lower) oids[i] = oid_of(type);
  }
  return oids;
}

// Whether `v`, bound for a parameter the server gave the `type`, is a value of
// that type as it stands. A number must be whole and within the range of an
// integer type, and within that of a real (neither beyond it nor so small it
// reads as 0); a date-time for a date must fall on midnight. A text that is
// no number or date-time at all is the server's to read, as a literal's.
bool holds(Oid type, std::string_view v) {
  const char* end = v.data() + v.size();
  double d = 0;
  // A number, or one beyond a double's range (`d` then infinite, or 0).
  auto number = [&] {
    auto r = std::from_chars(v.data(), end, d);
    if (r.ec == std::errc::result_out_of_range) d = v.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
    return r.ptr == end && r.ec != std::errc::invalid_argument;
  };
  switch (type) {
    case kInt2:
    case kInt4:
    case kInt8: {
      int64_t whole = 0;
      auto r = std::from_chars(v.data(), end, whole);
      if (r.ec != std::errc() || r.ptr != end) return !number();
      if (type == kInt8) return true;
      const int64_t limit =
          type == kInt2 ? std::numeric_limits<int16_t>::max() : std::numeric_limits<int32_t>::max();
      return whole >= -limit - 1 && whole <= limit;
    }
    case kFloat4:
      if (!number()) return true;
      if (std::isnan(d) || (std::isinf(d) && v.find_first_of("0123456789") == std::string_view::npos))
        return true;  // NaN and the infinities themselves
      return std::fabs(d) <= FLT_MAX && (d == 0 || static_cast<float>(d) != 0);
    case kDate: {
      auto dt = datetime_from_text(v);
      return !dt || dt->time == Time{};
    }
    default:
      return true;
  }
}

// How a value of the type is held before a definition's column type applies.
ValueKind kind_of(Oid type) {
  switch (type) {
    case kBool:
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
      return ValueKind::kInteger;
    case kFloat4:
    case kFloat8:
      return ValueKind::kReal;
    case kBytea:
      return ValueKind::kBlob;
    default:
      return ValueKind::kText;
  }
}

// Types whose binary form reads back as exactly what their text form reads as
// (texts are the same bytes in either form, in the connection's encoding).
bool reads_in_binary(Oid type) {
  switch (type) {
    case kFloat8:
    case kNumeric:
    case kText:
    case kVarchar:
    case kBpchar:
    case kName:
      return true;
    default:
      return kind_of(type) == ValueKind::kInteger;
  }
}

// A value's text as a double: the number it starts with (0 for none); "t"
// (true) is 1.
double real_of(std::string_view t) {
  if (t == "t") return 1;
  double d = 0;
  std::from_chars(t.data(), t.data() + t.size(), d);
  return d;
}

int64_t whole_of(double d) { return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<int64_t>(d) : 0; }

// A value's text as a whole number: its digits, or its value truncated when it
// has a fraction or an exponent (0 beyond the range).
int64_t integer_of(std::string_view t) {
  if (t == "t") return 1;
  int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return v;
  return whole_of(real_of(t));
}

// The server refused a kept statement because its result would no longer be
// what it was prepared for ("cached plan must not change result type"): told
// by where the server raised it, which no message language changes, or by the
// message itself.
bool plan_changed(const PGresult* r) {
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  if (!state || std::string_view(state) != "0A000") return false;
  const char* routine = PQresultErrorField(r, PG_DIAG_SOURCE_FUNCTION);
  const char* message = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  return (routine && std::string_view(routine) == "RevalidateCachedQuery") ||
         (message && std::string_view(message) == "cached plan must not change result type");
}

std::string trimmed(const char* s) {
  std::string t = s ? s : "";
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  return t;
}

}  // namespace

std::string connection_failure_text(std::string_view all) {
  std::vector<std::string_view> messages;
  while (!all.empty()) {
    // A message's further lines begin with a tab.
    size_t end = 0;
    do {
      size_t nl = all.find('\n', end);
      end = nl == std::string_view::npos ? all.size() : nl + 1;
    } while (end < all.size() && all[end] == '\t');
    std::string_view m = all.substr(0, end);
    all.remove_prefix(end);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.remove_suffix(1);
    if (!m.empty() && std::find(messages.begin(), messages.end(), m) == messages.end()) messages.push_back(m);
  }
  std::string joined;
  for (auto m : messages) (joined += joined.empty() ? "" : "\n") += m;
  return joined;
}

namespace {

// An error text without the secret in it, wherever the server or libpq put it.
std::string scrubbed(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

class PgConnection;

// A statement as the server holds it: its name there and its description.
struct Prepared {
  std::string name;
  PGresult* desc = nullptr;
};

class PgStatement final : public Statement {
 public:
  PgStatement(PgConnection& c, std::string sql, NumberedParameters numbered, const ParamTypes* declared,
              Prepared prepared);
  ~PgStatement() override {
    PQclear(result_);
    PQclear(desc_);
    PQclear(typed_.desc);
  }
  const std::string& name() const { return name_; }
  // The name of the statement as prepared with the declared types; "" when
  // it is not.
  const std::string& typed_name() const { return typed_.name; }
  const std::string& numbered() const { return numbered_; }
  // The parameter types the caller declared, as prepare() was given them.
  const std::optional<ParamTypes>& declared() const { return declared_; }
  const std::vector<Oid>& declared_oids() const { return declared_oids_; }
  // Must be prepared again before it runs (its result changed under it while
  // the transaction could not prepare it).
  bool stale() const { return stale_; }
  // Takes the statement as the server prepared it again, keeping what is
  // bound; false when the result now has fewer columns than the caller was
  // told of. The statement as prepared with the declared types is let go, to
  // be prepared again when next needed.
  bool adopt(Prepared prepared, SqlOutcome* out);

  int parameter_count() const override { return static_cast<int>(names_.size()); }
  std::string_view parameter_name(int p) const override { return names_[static_cast<size_t>(p - 1)]; }
  void bind_null(int p) override { values_[static_cast<size_t>(p - 1)] = nullptr; }
  void bind_integer(int p, int64_t v) override {
    std::string& s = owned(p);
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.assign(buf, r.ptr);
    point(p, s);
  }
  void bind_real(int p, double v) override {
    std::string& s = owned(p);
    pg::number_text(v, &s);
    point(p, s);
  }
  // Text parameters travel up to their terminator, so each is copied to end
  // with one (a bytea parameter goes by its length).
  void bind_text(int p, std::string_view v, bool) override {
    std::string& s = owned(p);
    s.assign(v);
    point(p, s);
  }

  int column_count() const override { return PQnfields(desc_); }
  StepResult step(SqlOutcome* out) override;
  ValueKind column_kind(int i) const override {
    return PQgetisnull(result_, row_, i) ? ValueKind::kNull : kinds_[static_cast<size_t>(i)];
  }
  int64_t column_integer(int i) const override {
    if (binary_) {
      switch (type(i)) {
        case kBool: return raw(i) == std::string_view("\1", 1);
        case kInt2:
        case kInt4:
        case kInt8: return pg::signed_integer(raw(i));
        case kOid: return raw(i).size() == 4 ? pg::load_u32(raw(i).data()) : 0;
        case kFloat8: return whole_of(pg::float8_value(raw(i)));
        default: break;
      }
    }
    return integer_of(text_of(i));
  }
  double column_real(int i) const override {
    if (binary_) {
      if (type(i) == kFloat8) return pg::float8_value(raw(i));
      if (kinds_[static_cast<size_t>(i)] == ValueKind::kInteger) return static_cast<double>(column_integer(i));
    }
    return real_of(text_of(i));
  }
  std::string_view column_text(int i) const override {
    Oid t = type(i);
    if (t == kBpchar) {
      // CHAR(n) comes padded with blanks the type itself holds insignificant;
      // the value is what was stored, as on SQLite.
      std::string_view v = raw(i);
      while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
      return v;
    }
    if (t == kTimestamptz) return pg::local_datetime(raw(i));
    if (t != kBytea) return text_of(i);
    size_t len = 0;
    unsigned char* bytes =
        PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(result_, row_, i)), &len);
    if (!bytes) return {};
    auto& scratch = texts_[static_cast<size_t>(i)];
    scratch.assign(reinterpret_cast<const char*>(bytes), len);
    PQfreemem(bytes);
    return scratch;
  }
  std::string_view column_sent(int i) const override {
    return type(i) == kBytea ? column_text(i) : text_of(i);
  }
  uint32_t column_type(int i) const override { return type(i); }
  int64_t changes() const override { return changes_; }
  void reset() override {
    PQclear(result_);
    result_ = nullptr;
    row_ = -1;
    rows_ = 0;
    changes_ = 0;
    std::fill(values_.begin(), values_.end(), nullptr);
  }
  bool column_info(int i, ColumnInfo* info, SqlOutcome* out) override;

 private:
  std::string& owned(int p) { return owned_[static_cast<size_t>(p - 1)]; }
  void point(int p, const std::string& s) {
    values_[static_cast<size_t>(p - 1)] = s.c_str();
    lengths_[static_cast<size_t>(p - 1)] = static_cast<int>(s.size());
  }
  std::string_view raw(int i) const {
    return {PQgetvalue(result_, row_, i), static_cast<size_t>(PQgetlength(result_, row_, i))};
  }
  Oid type(int i) const { return types_[static_cast<size_t>(i)]; }
  // What the server prints for the value; a number read in binary form is
  // printed here as the server would have.
  std::string_view text_of(int i) const {
    std::string_view v = raw(i);
    if (!binary_ || v.empty()) return v;  // a null's text is empty in either form
    auto& scratch = texts_[static_cast<size_t>(i)];
    switch (type(i)) {
      case kBool:
        return column_integer(i) ? "t" : "f";
      case kInt2:
      case kInt4:
      case kInt8:
      case kOid: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, column_integer(i));
        scratch.assign(buf, r.ptr);
        return scratch;
      }
      case kFloat8:
        pg::float8_text(pg::float8_value(v), &scratch);
        return scratch;
      case kNumeric:
        pg::numeric_text(v, &scratch);
        return scratch;
      default:
        return v;
    }
  }

  // Runs the prepared statement with what is bound; the result, or the failure
  // in `out`. `refused_plan` tells whether the server refused it for a result
  // that changed under it.
  bool run(SqlOutcome* out, bool* refused_plan);
  // A value bound is none of the type the server gave its parameter, where
  // the definition declares another.
  bool wants_declared() const;
  // The statement prepared with the declared types, prepared now if it was
  // not; nullptr when the server refuses it (the server's own types then
  // serve).
  const Prepared* typed();
  // Reads parameters and results as `desc` describes them.
  void describe(const PGresult* desc);

  PgConnection& c_;
  std::string name_;
  std::string numbered_;
  std::vector<std::string> names_;
  std::optional<ParamTypes> declared_;
  std::vector<Oid> declared_oids_;
  bool stale_ = false;
  PGresult* desc_ = nullptr;
  // The statement as prepared with the declared types, for values none of the
  // server's types (an empty name until first needed), and whether the server
  // refused it.
  Prepared typed_;
  bool typed_refused_ = false;
  const PGresult* described_ = nullptr;  // what types_, kinds_ and formats_ come from
  PGresult* result_ = nullptr;
  int row_ = -1;
  int rows_ = 0;
  int64_t changes_ = 0;
  std::vector<const char*> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
  std::vector<std::string> owned_;
  // Per result column: its type, how it reads, and room for its text when
  // that is not the server's bytes as they came.
  std::vector<Oid> types_;
  std::vector<ValueKind> kinds_;
  mutable std::vector<std::string> texts_;
  bool binary_ = false;  // the result comes in binary form
};

class PgConnection final : public Connection {
 public:
  PgConnection(PGconn* pg, std::string secret) : pg_(pg), secret_(std::move(secret)) {
    PQsetNoticeReceiver(pg_, notice, this);
  }
  ~PgConnection() override {
    statements_.clear();
    PQfinish(pg_);  // whatever is still open is not committed
    for (auto& p : pending_) tell(std::move(p.watchers), false);
  }
  PGconn* pg() const { return pg_; }

  Engine engine() const override { return Engine::kPostgres; }
  bool in_transaction() const override {
    auto s = PQtransactionStatus(pg_);
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
  }

  Statement* prepare(const std::string& sql, SqlOutcome* out, const ParamTypes* types = nullptr) override {
    if (auto it = statements_.find(sql); it != statements_.end()) {
      PgStatement& kept = *it->second;
      if (!kept.stale() && (!types || kept.declared() == *types)) {
        kept.reset();
        return &kept;
      }
      // Declared otherwise this time, or its result changed: prepared anew.
      forget(kept);
      statements_.erase(it);
    }
    NumberedParameters numbered = number_parameters(sql);
    if (!numbered.error.empty()) {
      out->fail(numbered.error, sql);
      return nullptr;
    }
    Prepared prepared;
    if (!prepare_named(numbered.sql, sql, types ? parameter_oids(numbered.names, *types) : std::vector<Oid>{},
                       &prepared, out))
      return nullptr;
    auto kept = std::make_unique<PgStatement>(*this, sql, std::move(numbered), types, std::move(prepared));
    Statement* s = kept.get();
    statements_.emplace(sql, std::move(kept));
    return s;
  }
  // The statement prepared again under a name of its own, for a result that
  // changed under it.
  bool prepare_again(PgStatement& st, SqlOutcome* out) {
    Prepared prepared;
    if (!prepare_named(st.numbered(), st.sql(), st.declared_oids(), &prepared, out)) return false;
    forget(st);
    return st.adopt(std::move(prepared), out);
  }
  // The statement prepared with its declared types alone; false when the
  // server refuses them (`out` is untouched either way).
  bool prepare_declared(const PgStatement& st, Prepared* prepared) {
    SqlOutcome refused;
    return prepare_as(st.numbered(), st.sql(), st.declared_oids(), prepared, &refused);
  }
  void trim() override {
    if (statements_.size() < kMaxStatements) return;
    statements_.clear();
    PQclear(PQexec(pg_, "DEALLOCATE ALL"));
  }
  bool begin(SqlOutcome* out) override {
    learn_outcomes();
    if (in_transaction()) return true;
    xid_.clear();
    return run("BEGIN", out);
  }
  bool begin_write(SqlOutcome* out) override { return begin(out); }
  bool commit(SqlOutcome* out) override {
    if (lost(out, "COMMIT")) return false;
    learn_outcomes();
    if (!in_transaction()) return true;
    if (PQtransactionStatus(pg_) == PQTRANS_INERROR) {
      // A commit would only roll back.
      run("ROLLBACK", out);
      rolled_back();
      out->fail("The transaction failed earlier and was rolled back.", "COMMIT");
      return false;
    }
    const bool ok = run("COMMIT", out);
    // A commit whose answer the connection lost may have been made: asked later.
    if (!ok && PQstatus(pg_) != CONNECTION_OK)
      set_aside();
    else
      ended(ok);
    return ok;
  }
  bool rollback(SqlOutcome* out) override {
    if (lost(out, "ROLLBACK")) return false;
    learn_outcomes();
    const bool ok = !in_transaction() || run("ROLLBACK", out);
    rolled_back();
    return ok;
  }
  bool execute(const std::string& sql, SqlOutcome* out) override {
    learn_outcomes();
    // Inside a savepoint of its own, as every statement, so that its failure
    // leaves the transaction usable.
    const bool guard = !marked_ && in_transaction();
    if (guard && !run("SAVEPOINT qmrt_statement", out)) return false;
    bool savepoints = false;
    const bool ok = run_text(sql, out, &savepoints);
    if (guard && in_transaction()) {
      if (!ok) {
        PQclear(PQexec(pg_, "ROLLBACK TO SAVEPOINT qmrt_statement; RELEASE SAVEPOINT qmrt_statement"));
      } else if (!savepoints) {
        // The text may have ended the transaction (a COMMIT AND CHAIN) or an
        // earlier savepoint of its own, and the guard's with it: releasing a
        // savepoint that is gone would fail the transaction. The probe before
        // it takes that failure back.
        SqlOutcome released;
        if (!run("SAVEPOINT qmrt_probe; RELEASE SAVEPOINT qmrt_statement", &released))
          PQclear(PQexec(pg_, "ROLLBACK TO SAVEPOINT qmrt_probe; RELEASE SAVEPOINT qmrt_probe"));
      }
      // A text that set savepoints of its own keeps the guard's: releasing it
      // would release theirs. It goes with the first of them let go, or with
      // the transaction.
    }
    // The text may have ended the transaction, one way or another, and begun
    // another: only the server can say.
    if (watched()) {
      unsure_ = true;
    } else {
      xid_.clear();
    }
    learn_outcomes();
    keep_session();
    return ok;
  }
  bool set_mark(SqlOutcome* out) override {
    if (!run("SAVEPOINT qmrt_mark", out)) return false;
    marked_ = true;
    return true;
  }
  bool release_mark(SqlOutcome* out) override {
    marked_ = false;
    if (!xid_.empty()) return run("RELEASE SAVEPOINT qmrt_mark", out);
    // The transaction's id comes with it: by that id the server says later how
    // the transaction ended, whatever statement ended it.
    PGresult* r = PQexec(pg_, "RELEASE SAVEPOINT qmrt_mark; SELECT pg_current_xact_id_if_assigned()::text");
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok)
      failure(out, r, "RELEASE SAVEPOINT qmrt_mark");
    else if (PQntuples(r) == 1 && !PQgetisnull(r, 0, 0))
      xid_ = PQgetvalue(r, 0, 0);
    PQclear(r);
    return ok;
  }
  void undo_to_mark() override {
    marked_ = false;
    PQclear(PQexec(pg_, "ROLLBACK TO SAVEPOINT qmrt_mark; RELEASE SAVEPOINT qmrt_mark"));
  }

  std::vector<PendingOutcome> take_pending() override {
    set_aside();
    return std::move(pending_);
  }
  void adopt_pending(std::vector<PendingOutcome> pending) override {
    for (auto& p : pending) pending_.push_back(std::move(p));
    learn_outcomes();
  }

  // Runs `work` so that its failure leaves an open transaction usable: inside a
  // savepoint of its own unless the caller's mark is set.
  template <class Work>
  bool guarded(SqlOutcome* out, Work work) {
    bool guard = !marked_ && in_transaction();
    if (guard && !run("SAVEPOINT qmrt_statement", out)) return false;
    bool ok = work();
    if (guard && in_transaction()) {
      if (ok) {
        SqlOutcome released;
        run("RELEASE SAVEPOINT qmrt_statement", &released);
      } else {
        PQclear(PQexec(pg_, "ROLLBACK TO SAVEPOINT qmrt_statement; RELEASE SAVEPOINT qmrt_statement"));
      }
    }
    return ok;
  }

  // Asks the server how the transactions with saves waiting on them ended, when
  // this connection can no longer tell by itself: the watched transaction when
  // the application's own statements may have ended it, and those set aside
  // (prepared for a two-phase commit, or of a connection lost). One statement,
  // only then. A transaction still in progress is asked again at the next
  // save, commit, rollback, begin or execute.
  void learn_outcomes() override {
    std::erase_if(pending_, [](const PendingOutcome& p) {
      return std::all_of(p.watchers.begin(), p.watchers.end(), [](const auto& w) { return w.expired(); });
    });
    const bool current = watched() && (unsure_ || PQtransactionStatus(pg_) == PQTRANS_IDLE);
    if (!current && pending_.empty()) return;
    if (PQstatus(pg_) != CONNECTION_OK) {
      set_aside();
      return;
    }
    if (PQtransactionStatus(pg_) == PQTRANS_INERROR) return;  // nothing runs until it ends
    if (current && xid_.empty()) {
      // It wrote nothing the server knows it by: nothing to take back in the
      // database, so counted as undone.
      ended(false);
      if (pending_.empty()) return;
    }
    const bool ask_current = current && !xid_.empty();
    std::string sql = "SELECT pg_current_xact_id_if_assigned()::text";
    std::vector<const char*> ids;
    if (ask_current) ids.push_back(xid_.c_str());
    for (const auto& p : pending_) ids.push_back(p.transaction.c_str());
    for (size_t i = 1; i <= ids.size(); ++i) sql += ", pg_xact_status($" + std::to_string(i) + "::xid8)";
    PGresult* r = PQexecParams(pg_, sql.c_str(), static_cast<int>(ids.size()), nullptr, ids.data(), nullptr,
                               nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) {
      PQclear(r);
      if (PQstatus(pg_) != CONNECTION_OK) {
        set_aside();
      } else {
        // An id the server does not know (a connection made again to another
        // server): what waited on it cannot be asked.
        for (auto& p : pending_) tell(std::move(p.watchers), false);
        pending_.clear();
      }
      return;
    }
    auto status = [&](int i) { return PQgetisnull(r, 0, i) ? std::string_view() : PQgetvalue(r, 0, i); };
    const std::string_view now = status(0);
    // Those set aside before: what each waits on learns its end, or waits on.
    std::vector<PendingOutcome> asked = std::move(pending_);
    pending_.clear();
    int column = ask_current ? 2 : 1;
    for (auto& p : asked) {
      const std::string_view s = status(column++);
      if (s == "in progress")
        pending_.push_back(std::move(p));
      else
        tell(std::move(p.watchers), s == "committed");
    }
    if (ask_current) {
      const std::string_view s = status(1);
      if (s == "in progress" && now == xid_) {
        unsure_ = false;  // still the open transaction
      } else if (s == "in progress") {
        set_aside();  // prepared: it ends by COMMIT or ROLLBACK PREPARED
      } else {
        // An id the server no longer knows (null) counts as undone.
        ended(s == "committed");
      }
    }
    PQclear(r);
  }

  // A statement run; one that left no transaction open may have ended the
  // watched one (a retrieval whose text is a COMMIT). Its text may have set
  // what the session reads and writes by, as the application's own can.
  void statement_ran() {
    keep_session();
    if (PQtransactionStatus(pg_) != PQTRANS_IDLE) return;
    if (watched())
      unsure_ = true;
    else
      xid_.clear();
  }

  void failure(SqlOutcome* out, const PGresult* r, std::string_view statement) const {
    found_lost();
    out->code = SqlOutcome::kFailure;
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    // No state: the connection itself failed.
    out->dbcode = state ? sqlstate_code(state) : sqlstate_code("08006");
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    out->text =
        scrubbed(primary ? std::string(primary) : connection_failure_text(PQerrorMessage(pg_)), secret_);
    out->sql = std::string(statement);
  }

  // Statements can be prepared and run: connected, and not inside a
  // transaction that a failure has ended.
  bool usable() const {
    return PQstatus(pg_) == CONNECTION_OK && PQtransactionStatus(pg_) != PQTRANS_INERROR;
  }

  bool alive() override {
    // A server that ended the connection said why and closed it: reading what
    // is waiting, up to the close, finds that out without a statement.
    for (int reads = 0; reads < 4 && PQstatus(pg_) == CONNECTION_OK && !PQisBusy(pg_); ++reads) {
      pollfd waiting{PQsocket(pg_), POLLIN, 0};
      if (poll(&waiting, 1, 0) <= 0) break;
      PQconsumeInput(pg_);
    }
    found_lost();
    return PQstatus(pg_) == CONNECTION_OK;
  }

 private:
  // Keeps why the connection was lost the first time it is found so, before
  // a later call on it says only that there is none.
  void found_lost() const {
    if (reason_.empty() && PQstatus(pg_) != CONNECTION_OK)
      reason_ = scrubbed(connection_failure_text(ended_ + PQerrorMessage(pg_)), secret_);
  }
  // Notices are not shown, but for the server's word that it ends the
  // connection: while no statement runs, libpq hands that over as a notice.
  static void notice(void* self, const PGresult* r) {
    const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity && (std::string_view(severity) == "FATAL" || std::string_view(severity) == "PANIC"))
      static_cast<PgConnection*>(self)->ended_ = PQresultErrorMessage(r);
  }

  // Prepares and describes the numbered statement under a new name, each
  // parameter's type left to the server; when the server cannot give one (a
  // parameter that nothing types, or that two uses type otherwise: 42P18,
  // 42P08, 42725), with the `declared` types. `out` is untouched when it
  // succeeds; when it fails, it holds the failure of the last try.
  bool prepare_named(const std::string& numbered, const std::string& sql, const std::vector<Oid>& declared,
                     Prepared* prepared, SqlOutcome* out) {
    SqlOutcome first = *out;
    if (prepare_as(numbered, sql, {}, prepared, &first)) return true;
    const bool typed = std::any_of(declared.begin(), declared.end(), [](Oid t) { return t != 0; });
    bool open = false;
    for (const char* state : {"42P18", "42P08", "42725"}) open = open || first.dbcode == sqlstate_code(state);
    if (!typed || !open) {
      *out = first;
      return false;
    }
    SqlOutcome second = *out;
    if (prepare_as(numbered, sql, declared, prepared, &second)) return true;
    *out = second;
    return false;
  }
  // Prepares and describes the numbered statement under a new name with the
  // parameter types `oids` (0, or none at all, for the server's own); the
  // failure in `out`.
  bool prepare_as(const std::string& numbered, const std::string& sql, const std::vector<Oid>& oids,
                  Prepared* prepared, SqlOutcome* out) {
    prepared->name = "qmrt_" + std::to_string(++next_statement_);
    return guarded(out, [&] {
      PGresult* r = PQprepare(pg_, prepared->name.c_str(), numbered.c_str(), static_cast<int>(oids.size()),
                              oids.empty() ? nullptr : oids.data());
      bool done = PQresultStatus(r) == PGRES_COMMAND_OK;
      if (!done) failure(out, r, sql);
      PQclear(r);
      if (!done) return false;
      PGresult* desc = PQdescribePrepared(pg_, prepared->name.c_str());
      if (PQresultStatus(desc) == PGRES_COMMAND_OK) {
        prepared->desc = desc;
        return true;
      }
      failure(out, desc, sql);
      PQclear(desc);
      return false;
    });
  }

  // Lets the server drop a statement no longer kept (while the transaction
  // can run statements; else it goes with the next trim).
  void forget(const PgStatement& st) {
    if (!usable()) return;
    std::string sql = "DEALLOCATE " + st.name();
    if (!st.typed_name().empty()) sql += "; DEALLOCATE " + st.typed_name();
    SqlOutcome ignored;
    guarded(&ignored, [&] {
      PGresult* r = PQexec(pg_, sql.c_str());
      bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
      return ok;
    });
  }

  // The application's own text may have changed what every read and write here
  // relies on: strings as single bytes (a SET client_encoding), dates and times
  // in the ISO form (a SET DateStyle). Both are put back at once. The server
  // reports both settings as they change, so telling costs no statement. In
  // a failed transaction nothing runs; ending it undoes the change.
  void keep_session() {
    if (!usable()) return;
    const char* encoding = PQparameterStatus(pg_, "client_encoding");
    if (!encoding || std::string_view(encoding) != kEncoding) PQsetClientEncoding(pg_, kEncoding);
    const char* style = PQparameterStatus(pg_, "DateStyle");
    if (!style || !std::string_view(style).starts_with("ISO"))
      PQclear(PQexec(pg_, "SELECT set_config('DateStyle', 'ISO, YMD', false)"));
  }

  // A connection the server ended knows of no transaction, but what it held
  // was never committed: a commit or rollback there fails, never answers
  // success. What waited on the transaction is set aside, to be asked for on
  // a connection made again.
  bool lost(SqlOutcome* out, const char* statement) {
    if (PQstatus(pg_) == CONNECTION_OK) return false;
    set_aside();
    out->code = SqlOutcome::kFailure;
    out->dbcode = sqlstate_code("08006");
    out->text = lost_reason();
    out->sql = statement;
    return true;
  }
  // Why the connection is gone, as the server or libpq said when it was found
  // gone, and that there is no connection now.
  std::string lost_reason() {
    constexpr std::string_view kNone = "no connection to the server";
    found_lost();
    if (reason_.find(kNone) != std::string::npos) return reason_;
    if (reason_.empty()) return std::string(kNone);
    return reason_ + "\n" + std::string(kNone);
  }

  // The open transaction, watched, ended as `kept` says (by this connection's
  // own commit or rollback).
  void ended(bool kept) {
    tell_watchers(kept);
    xid_.clear();
    unsure_ = false;
  }
  // This connection rolled back the open transaction. The watched one, unless
  // the application's text ended that before (the server is asked then, as it
  // could not be while the transaction had failed).
  void rolled_back() {
    if (unsure_)
      learn_outcomes();
    else
      ended(false);
  }
  // The open transaction's end is unknown here: what waits on it waits for the
  // server's word, by the transaction's id; without one it counts as undone.
  void set_aside() {
    if (watched()) {
      if (xid_.empty())
        tell_watchers(false);
      else
        pending_.push_back({xid_, take_watchers()});
    }
    xid_.clear();
    unsure_ = false;
  }

  // Runs the application's text: its outcome is the failure, if a statement
  // failed, else the last statement's. `savepoints` is set when one of its
  // statements set a savepoint. A COPY the text begins is ended there (there
  // is nothing to copy from, or to), so the connection stays usable.
  bool run_text(const std::string& sql, SqlOutcome* out, bool* savepoints) {
    if (!PQsendQuery(pg_, sql.c_str())) {
      failure(out, nullptr, sql);
      return false;
    }
    PGresult* kept = nullptr;
    while (PGresult* r = PQgetResult(pg_)) {
      const auto status = PQresultStatus(r);
      if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
        PQclear(r);
        if (status == PGRES_COPY_IN) {
          PQputCopyEnd(pg_, "the statement's text has no data to copy");
        } else {
          char* data = nullptr;
          while (PQgetCopyData(pg_, &data, 0) > 0) PQfreemem(data);
        }
        continue;
      }
      if (status == PGRES_COMMAND_OK && std::string_view(PQcmdStatus(r)) == "SAVEPOINT") *savepoints = true;
      if (kept && PQresultStatus(kept) == PGRES_FATAL_ERROR) {
        PQclear(r);  // the failure is the outcome
        continue;
      }
      PQclear(kept);
      kept = r;
    }
    const auto status = PQresultStatus(kept);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
    if (ok)
      out->rows = std::strtoll(PQcmdTuples(kept), nullptr, 10);
    else
      failure(out, kept, sql);
    PQclear(kept);
    return ok;
  }
  bool run(const char* sql, SqlOutcome* out) {
    PGresult* r = PQexec(pg_, sql);
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) failure(out, r, sql);
    PQclear(r);
    return ok;
  }

  PGconn* pg_;
  std::string secret_;
  std::string ended_;           // the server's word that it ends the connection
  mutable std::string reason_;  // why the connection was lost
  bool marked_ = false;
  // The id of the open transaction, once a save learned it; its watchers may
  // be of an earlier transaction when `unsure_` (the application's text ran).
  std::string xid_;
  bool unsure_ = false;
  std::vector<PendingOutcome> pending_;
  uint64_t next_statement_ = 0;
  std::unordered_map<std::string, std::unique_ptr<PgStatement>> statements_;
};

PgStatement::PgStatement(PgConnection& c, std::string sql, NumberedParameters numbered,
                         const ParamTypes* declared, Prepared prepared)
    : Statement(std::move(sql)),
      c_(c),
      numbered_(std::move(numbered.sql)),
      names_(std::move(numbered.names)),
      declared_(declared ? std::optional<ParamTypes>(*declared) : std::nullopt),
      declared_oids_(declared ? parameter_oids(names_, *declared) : std::vector<Oid>{}) {
  SqlOutcome ignored;
  adopt(std::move(prepared), &ignored);
}

bool PgStatement::adopt(Prepared prepared, SqlOutcome* out) {
  const int before = desc_ ? PQnfields(desc_) : 0;
  PQclear(desc_);
  name_ = std::move(prepared.name);
  desc_ = prepared.desc;
  PQclear(typed_.desc);
  typed_ = Prepared{};
  typed_refused_ = false;
  // The server may know of more parameters than the text named ("$3" alone).
  size_t n = std::max(names_.size(), static_cast<size_t>(PQnparams(desc_)));
  names_.resize(n);
  values_.resize(n, nullptr);
  lengths_.resize(n, 0);
  owned_.resize(n);
  // What is bound stays bound: each value points into its own text, which the
  // resize may have moved.
  for (size_t p = 0; p < n; ++p)
    if (values_[p]) values_[p] = owned_[p].c_str();
  describe(desc_);
  stale_ = false;
  const int ncols = PQnfields(desc_);
  if (ncols >= before) return true;
  out->fail("the statement's result changed from " + std::to_string(before) + " columns to " +
                std::to_string(ncols),
            sql());
  return false;
}

void PgStatement::describe(const PGresult* desc) {
  described_ = desc;
  formats_.assign(values_.size(), 0);
  for (int p = 0; p < PQnparams(desc); ++p)
    if (PQparamtype(desc, p) == kBytea) formats_[static_cast<size_t>(p)] = 1;  // the bytes as they are
  // The result comes in binary form when every column is of a type read the
  // same from either form (the server's work and the values it sends are then
  // smaller); one column of another type keeps the whole result in text form.
  const int ncols = PQnfields(desc);
  binary_ = ncols > 0;
  types_.clear();
  kinds_.clear();
  for (int i = 0; i < ncols; ++i) {
    types_.push_back(PQftype(desc, i));
    kinds_.push_back(kind_of(types_.back()));
    binary_ = binary_ && reads_in_binary(types_.back());
  }
  texts_.assign(static_cast<size_t>(ncols), std::string());
}

bool PgStatement::wants_declared() const {
  const int n = std::min(static_cast<int>(declared_oids_.size()), PQnparams(desc_));
  for (int p = 0; p < n; ++p) {
    const Oid declared = declared_oids_[static_cast<size_t>(p)];
    const Oid given = PQparamtype(desc_, p);
    if (declared != 0 && declared != given && values_[static_cast<size_t>(p)] &&
        !holds(given, owned_[static_cast<size_t>(p)]))
      return true;
  }
  return false;
}

const Prepared* PgStatement::typed() {
  if (typed_refused_) return nullptr;
  if (typed_.desc) return &typed_;
  // Whether the server takes the declared types is learnt only where the
  // statement could run at all.
  if (!c_.usable()) return nullptr;
  if (c_.prepare_declared(*this, &typed_)) return &typed_;
  typed_ = Prepared{};
  typed_refused_ = c_.usable();
  return nullptr;
}

bool PgStatement::run(SqlOutcome* out, bool* refused_plan) {
  const Prepared* as_declared = wants_declared() ? typed() : nullptr;
  const PGresult* desc = as_declared ? as_declared->desc : desc_;
  if (desc != described_) describe(desc);
  const std::string& name = as_declared ? as_declared->name : name_;
  *refused_plan = false;
  const bool ok = c_.guarded(out, [&] {
    result_ = PQexecPrepared(c_.pg(), name.c_str(), static_cast<int>(values_.size()), values_.data(),
                             lengths_.data(), formats_.data(), binary_ ? 1 : 0);
    auto status = PQresultStatus(result_);
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return true;
    c_.failure(out, result_, sql());
    *refused_plan = plan_changed(result_);
    PQclear(result_);
    result_ = nullptr;
    return false;
  });
  c_.statement_ran();
  return ok;
}

StepResult PgStatement::step(SqlOutcome* out) {
  if (!result_) {
    const SqlOutcome before = *out;
    bool refused_plan = false;
    bool ok = run(out, &refused_plan);
    // A table under the statement changed the type of a column its result
    // holds: the server refuses the statement as it was prepared, for good.
    // Prepared again, it runs once more; in a transaction that the failure
    // ended, at its next use. No other failure runs it again: it may have
    // done work that counts (a trigger's, a sequence's) before it failed.
    if (!ok && refused_plan) {
      if (c_.usable()) {
        *out = before;
        ok = c_.prepare_again(*this, out) && run(out, &refused_plan);
      } else {
        stale_ = true;
      }
    }
    if (!ok) {
      reset();
      return StepResult::kFailed;
    }
    rows_ = PQntuples(result_);
    changes_ = std::strtoll(PQcmdTuples(result_), nullptr, 10);
    row_ = -1;
  }
  if (++row_ < rows_) return StepResult::kRow;
  row_ = rows_;
  return StepResult::kDone;
}

bool PgStatement::column_info(int i, ColumnInfo* info, SqlOutcome* out) {
  info->name = PQfname(desc_, i);
  info->table.clear();
  info->origin.clear();
  info->declared.clear();
  info->key = false;
  Oid table = PQftable(desc_, i);
  int column = PQftablecol(desc_, i);
  if (table == InvalidOid || column <= 0) return true;  // an expression
  Statement* q = c_.prepare(
      "SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), EXISTS (SELECT 1 FROM pg_index i "
      "WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY (i.indkey)) "
      "FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid WHERE c.oid = ?1 AND a.attnum = ?2",
      out);
  if (!q) return false;
  q->bind_integer(1, table);
  q->bind_integer(2, column);
  StepResult rc = q->step(out);
  if (rc == StepResult::kFailed) return false;
  if (rc == StepResult::kRow) {
    info->table = q->column_text(0);
    info->origin = q->column_text(1);
    info->declared = q->column_text(2);
    info->key = q->column_integer(3) != 0;
  }
  q->reset();
  return true;
}

void ignore_notice(void*, const char*) {}

}  // namespace

int32_t sqlstate_code(std::string_view state) {
  bool digits = !state.empty();
  for (char c : state) digits &= c >= '0' && c <= '9';
  int32_t v = 0;
  for (char c : state.substr(0, 5)) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 0;
    v = v * (digits ? 10 : 36) + d;
  }
  return digits || state.empty() ? v : 100000 + v;
}

std::unique_ptr<Connection> Connection::open_server(const ServerTarget& target, int busy_timeout_ms,
                                                    SqlOutcome* out) {
  // The target's own keywords override the name the server shows, but not the
  // encoding: strings here are single bytes, each the code point of its value,
  // so any other encoding would misread them.
  std::vector<const char*> keys{"fallback_application_name"}, values{"qmrt"};
  for (const auto& [k, v] : target.keywords) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back("client_encoding");
  values.push_back(kEncoding);
  keys.push_back(nullptr);
  values.push_back(nullptr);
  std::string secret = target.value("password");
  PGconn* pg = PQconnectdbParams(keys.data(), values.data(), 0);
  if (!pg || PQstatus(pg) != CONNECTION_OK) {
    out->code = SqlOutcome::kFailure;
    out->dbcode = sqlstate_code("08001");
    out->text = scrubbed(pg ? trimmed(PQerrorMessage(pg)) : "out of memory", secret);
    out->sql.clear();
    PQfinish(pg);
    return nullptr;
  }
  PQsetNoticeProcessor(pg, ignore_notice, nullptr);
  // The server options may still name another encoding ("-c client_encoding=...").
  const char* encoding = PQparameterStatus(pg, "client_encoding");
  if ((!encoding || std::string_view(encoding) != kEncoding) && PQsetClientEncoding(pg, kEncoding) != 0) {
    out->fail("The connection cannot read strings as LATIN1: " +
              scrubbed(trimmed(PQerrorMessage(pg)), secret));
    PQfinish(pg);
    return nullptr;
  }
  auto c = std::make_unique<PgConnection>(pg, std::move(secret));
  // Dates and times are read in the one form the engine parses; a statement
  // waits for a lock as long as on SQLite.
  SqlOutcome setup;
  Statement* st = c->prepare("SELECT set_config('DateStyle', 'ISO, YMD', false), "
                             "set_config('lock_timeout', ?1, false)", &setup);
  if (st) {
    // 0 would mean waiting for ever: the shortest wait is a millisecond.
    st->bind_text(1, std::to_string(busy_timeout_ms > 0 ? busy_timeout_ms : 1) + "ms");
    if (st->step(&setup) != StepResult::kFailed) {
      st->reset();
      *out = SqlOutcome{};
      return c;
    }
  }
  *out = setup;
  return nullptr;
}

}  // namespace qmrt::data
