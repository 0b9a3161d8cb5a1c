// The statements of the PostgreSQL engine, and the guard that keeps a
// statement's failure from ending the open transaction (pg/connection.h).
//
// The guard is a savepoint set before what it guards, never in one message
// with it: the server reads a message whole before it runs any of it, so one
// it cannot read would take a savepoint in it along. A text of one statement
// goes with its guard in one pipeline, each query parsed on its own; a text
// of several goes in a message after the guard's. Let go at once, a guard
// would cost a round trip of its own; it is let go instead as the first
// statement of the next message. A savepoint the application sets stays
// above the guard's, and PostgreSQL lets go of a savepoint only with every
// one set after it: that guard then waits until nothing of the
// application's stands above it (guards_ follows them by their names, read
// from the text as the server reads it, so that a RELEASE or ROLLBACK TO
// that goes past a guard is followed exactly). Each guard's name is its own,
// and none that the application's text holds.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "host/data/pg/connection.h"
#include "host/data/pg/values.h"
#include "host/runtime/datetime.h"
#include "host/runtime/value.h"

namespace qmrt::data::pg {
namespace {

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
      return real_of_double(d) && (d == 0 || *real_of_double(d) != 0);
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

// The server refused a Bind before it planned or ran anything of its
// statement (a count of values other than the parameters it read, an aborted
// transaction): told by where it raised it, which no message language changes.
bool refused_at_bind(const PGresult* r) {
  const char* routine = PQresultErrorField(r, PG_DIAG_SOURCE_FUNCTION);
  return routine && std::string_view(routine) == "exec_bind_message";
}

// The server no longer knows the statement by its name: the application's
// DEALLOCATE or DISCARD ALL let it go (an error the server raises before the
// statement does anything).
bool forgotten(const PGresult* r) {
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  return state && std::string_view(state) == "26000";
}

// What a statement's command tag says it did to the transaction or its
// savepoints: set, let go or rolled back to one, or ended, begun or prepared
// the transaction.
bool transaction_control(const PGresult* r) {
  const std::string_view tag = PQcmdStatus(const_cast<PGresult*>(r));
  for (std::string_view t : {"SAVEPOINT", "RELEASE", "ROLLBACK", "COMMIT", "BEGIN", "START TRANSACTION",
                             "PREPARE TRANSACTION", "COMMIT PREPARED", "ROLLBACK PREPARED"})
    if (tag == t) return true;
  return false;
}

}  // namespace

Prepared described(std::string name, PGresult* desc) {
  Prepared prepared{std::move(name), desc, {}};
  for (int p = 0; p < PQnparams(desc); ++p) prepared.params.push_back(PQparamtype(desc, p));
  return prepared;
}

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

PgStatement::~PgStatement() {
  PQclear(result_);
  PQclear(before_answer_);
  PQclear(desc_);
  PQclear(typed_.desc);
}

void PgStatement::bind_integer(int p, int64_t v) {
  std::string& s = owned(p);
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.assign(buf, r.ptr);
  point(p, s);
}

void PgStatement::bind_real(int p, double v) {
  std::string& s = owned(p);
  number_text(v, &s);
  point(p, s);
}

void PgStatement::bind_text(int p, std::string_view v, bool) {
  std::string& s = owned(p);
  s.assign(v);
  point(p, s);
}

int64_t PgStatement::column_integer(int i) const {
  if (binary_) {
    switch (type(i)) {
      case kBool: return raw(i) == std::string_view("\1", 1);
      case kInt2:
      case kInt4:
      case kInt8: return signed_integer(raw(i));
      case kOid: return raw(i).size() == 4 ? load_u32(raw(i).data()) : 0;
      case kFloat8: return whole_of(float8_value(raw(i)));
      default: break;
    }
  }
  return integer_of(text_of(i));
}
double PgStatement::column_real(int i) const {
  if (binary_) {
    if (type(i) == kFloat8) return float8_value(raw(i));
    if (kinds_[static_cast<size_t>(i)] == ValueKind::kInteger) return static_cast<double>(column_integer(i));
  }
  return real_of(text_of(i));
}
std::string_view PgStatement::column_text(int i) const {
  Oid t = type(i);
  if (t == kBpchar) {
    // CHAR(n) comes padded with blanks the type itself holds insignificant;
    // the value is what was stored, as on SQLite.
    std::string_view v = raw(i);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return v;
  }
  if (t == kDate || t == kTimestamp || t == kTimestamptz || t == kInterval) {
    const std::string_view v = raw(i);
    auto& scratch = texts_[static_cast<size_t>(i)];
    if (!styles_.engines() && !v.empty() &&
        (t == kInterval ? postgres_interval(v, styles_.intervals, &scratch) : iso_datetime(v, styles_, &scratch)))
      return scratch;
    if (t != kTimestamptz) return v;
    // The era follows the zone: "0044-03-15 10:00:00+00 BC".
    if (!v.ends_with(" BC")) return local_datetime(v);
    (scratch = local_datetime(v.substr(0, v.size() - 3))) += " BC";
    return scratch;
  }
  // Arrays, ranges and multiranges of them likewise; not those of instants,
  // whose zone some styles print by a name that does not say its offset.
  if (const auto parts = parts_of(t)) {
    const std::string_view v = raw(i);
    auto& scratch = texts_[static_cast<size_t>(i)];
    if (!v.empty() && engine_parts(v, *parts, styles_, &scratch)) return scratch;
    return v;
  }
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
std::string_view PgStatement::column_sent(int i) const {
  switch (type(i)) {
    case kBytea:
    case kDate:
    case kTimestamp:
    case kInterval:
      return column_text(i);  // the engine's form reads back alike whatever the session prints
    case 1001: {
      // Byte arrays in the hex form: the text another bytea_output prints
      // reads as the same value, but prints otherwise.
      auto& scratch = texts_[static_cast<size_t>(i)];
      return bytea_array_text(raw(i), true, &scratch) ? std::string_view(scratch) : raw(i);
    }
    default:
      // As the session prints it: an instant with its zone, and arrays,
      // ranges and multiranges of dates, time stamps and intervals, whose
      // text another setting (array_nulls off) may not read back, so that
      // it is compared as printed, or else read in the engine's form.
      return text_of(i);
  }
}

const char* PgStatement::style(const char* name) const {
  const std::string* held = std::string_view(name) == "DateStyle"       ? &around_.date_style
                            : std::string_view(name) == "IntervalStyle" ? &around_.interval_style
                                                                        : nullptr;
  return held && !held->empty() ? held->c_str() : PQparameterStatus(c_.pg(), name);
}

std::string PgStatement::printed_by() const {
  std::string settings;
  for (const char* name : {"DateStyle", "IntervalStyle", "TimeZone"}) {
    const char* v = style(name);
    (settings += settings.empty() ? "" : "|") += v ? v : "";
  }
  return settings;
}

void PgStatement::reset() {
  PQclear(result_);
  result_ = nullptr;
  PQclear(before_answer_);
  before_answer_ = nullptr;
  around_ = Around{};
  row_ = -1;
  rows_ = 0;
  changes_ = 0;
  std::fill(values_.begin(), values_.end(), nullptr);
}

// What the server prints for the value; a number read in binary form is
// printed here as the server would have.
std::string_view PgStatement::text_of(int i) const {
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
      float8_text(float8_value(v), &scratch);
      return scratch;
    case kNumeric:
      numeric_text(v, &scratch);
      return scratch;
    default:
      return v;
}
}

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
  params_ = std::move(prepared.params);
  // The server may know of more parameters than the text named ("$3" alone).
  size_t n = std::max(names_.size(), params_.size());
  names_.resize(n);
  values_.resize(n, nullptr);
  lengths_.resize(n, 0);
  owned_.resize(n);
  // What is bound stays bound: each value points into its own text, which the
  // resize may have moved.
  for (size_t p = 0; p < n; ++p)
    if (values_[p]) values_[p] = owned_[p].c_str();
  describe(desc_, params_);
  stale_ = false;
  const int ncols = PQnfields(desc_);
  if (ncols >= before) return true;
  out->fail("the statement's result changed from " + std::to_string(before) + " columns to " +
                std::to_string(ncols),
            sql());
  return false;
}

void PgStatement::describe(const PGresult* desc, const std::vector<Oid>& params) {
  described_ = desc;
  formats_.assign(values_.size(), 0);
  for (size_t p = 0; p < params.size() && p < formats_.size(); ++p)
    if (params[p] == kBytea) formats_[p] = 1;  // the bytes as they are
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
  const size_t n = std::min(declared_oids_.size(), params_.size());
  for (size_t p = 0; p < n; ++p) {
    const Oid declared = declared_oids_[p];
    const Oid given = params_[p];
    if (declared != 0 && declared != given && values_[p] && !holds(given, owned_[p]))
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
  if (desc != described_) describe(desc, as_declared ? as_declared->params : params_);
  const std::string& name = as_declared ? as_declared->name : name_;
  *refused_plan = false;
  const bool ok = c_.guarded(out, [&] {
    result_ = !around_.before && !around_.after
                  ? PQexecPrepared(c_.pg(), name.c_str(), static_cast<int>(values_.size()), values_.data(),
                                   lengths_.data(), formats_.data(), binary_ ? 1 : 0)
                  : exec_around(name);
    auto status = PQresultStatus(result_);
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return true;
    c_.failure(out, result_, sql());
    *refused_plan = plan_changed(result_) || forgotten(result_);
    PQclear(result_);
    result_ = nullptr;
    return false;
  }, &result_, sql());
  c_.statement_ran();
  return ok;
}

StepResult PgStatement::step(SqlOutcome* out) {
  if (!result_) {
    const SqlOutcome before = *out;
    bool refused_plan = false;
    bool ok = run(out, &refused_plan);
    // A table under the statement changed the type of a column its result
    // holds: the server refuses the statement as it was prepared, for good;
    // or the server let go of it. Prepared again, it runs once more; in a transaction that the failure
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
    styles_ = PrintStyles::of(style("DateStyle"), style("IntervalStyle"));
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
      "SELECT c.relname, a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), EXISTS (SELECT 1 FROM "
      "pg_catalog.pg_index i WHERE i.indrelid OPERATOR(pg_catalog.=) c.oid AND i.indisprimary AND a.attnum "
      "OPERATOR(pg_catalog.=) ANY (i.indkey)) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_attribute a ON "
      "a.attrelid OPERATOR(pg_catalog.=) c.oid WHERE c.oid OPERATOR(pg_catalog.=) ?1 AND a.attnum "
      "OPERATOR(pg_catalog.=) ?2",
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


std::string PgConnection::lead() {
  if (PQtransactionStatus(pg_) == PQTRANS_IDLE) {
    guards_.clear();
    exact_guards();
    savepoints_ended();
  }
  if (guards_.empty() || guards_.back().above != 0 || !guards_exact_ || marked_ ||
      PQtransactionStatus(pg_) != PQTRANS_INTRANS)
    return "";
  std::string sql = "RELEASE SAVEPOINT " + guards_.back().name + "; ";
  guards_.pop_back();
  if (guards_.empty()) exact_guards();
  return sql;
}

void PgConnection::savepoints_changed(std::string_view tag, const std::optional<std::string>& name) {
  const bool savepoint = tag == "SAVEPOINT" || tag == "RELEASE" || tag == "ROLLBACK";
  // The application's, as what watches the transaction follows them.
  if (tag == "SAVEPOINT")
    savepoint_set(name);
  else if (tag == "RELEASE")
    savepoint_released(name);
  else if (tag == "ROLLBACK" && !(name && name->empty()))
    savepoint_rolled_back(name);
  else if (tag == "COMMIT" || tag == "PREPARE TRANSACTION" || tag == "ROLLBACK")
    savepoints_ended();
  if (savepoint && !name) named_ = false;
  if (tag == "COMMIT" || tag == "PREPARE TRANSACTION" || (tag == "ROLLBACK" && name && name->empty())) {
    guards_.clear();
  } else if (savepoint && named_) {
    if (tag == "SAVEPOINT") {
      if (!guards_.empty()) {
        guards_.back().names.push_back(*name);
        ++guards_.back().above;
      }
    } else {
      // The newest savepoint of that name, and every one above it, are gone
      // (the one rolled back to stays); one not found lies beneath every
      // guard.
      bool found = false;
      while (!guards_.empty() && !found) {
        auto& names = guards_.back().names;
        auto it = std::find(names.rbegin(), names.rend(), *name);
        found = it != names.rend();
        if (found) {
          names.erase(tag == "ROLLBACK" ? it.base() : std::prev(it.base()), names.end());
          guards_.back().above = names.size();
        } else {
          guards_.pop_back();
        }
      }
    }
    exact_guards();
  } else if (tag == "SAVEPOINT") {
    if (!guards_.empty()) ++guards_.back().above;
    guards_rolled_back_ = guards_rolled_back_ || guards_rolling_back_;
    guards_rolling_back_ = false;
  } else if (tag == "RELEASE" || tag == "ROLLBACK") {
    // The savepoint named is the application's: every guard set after the
    // application's last savepoint is gone, and with a RELEASE that
    // savepoint too, or one before it. A ROLLBACK that ended the
    // transaction went further still.
    while (!guards_.empty() && guards_.back().above == 0) guards_.pop_back();
    if (tag == "RELEASE" && !guards_.empty()) --guards_.back().above;
    guards_rolled_back_ = guards_rolled_back_ || (guards_rolling_back_ && tag == "ROLLBACK");
    guards_rolling_back_ = tag == "ROLLBACK";
    guards_exact_ = false;
  }
  if (guards_.empty()) exact_guards();
}

void PgConnection::exact_guards() {
  guards_exact_ = true;
  guards_rolled_back_ = guards_rolling_back_ = false;
  // With no guard left, nothing of what went before matters to the next.
  if (guards_.empty()) named_ = true;
}

void PgConnection::guard_undone(const std::string& name) {
  auto it = std::find_if(guards_.begin(), guards_.end(), [&](const Guard& g) { return g.name == name; });
  guards_.erase(it, guards_.end());
  if (guards_.empty()) exact_guards();
}

bool PgConnection::set_guard(const std::string& name, SqlOutcome* out) {
  for (;;) {
    std::string sql = lead();
    // A guard that nothing of the application's can stand above, unless it
    // is gone: let go behind a probe.
    const bool probe = !guards_.empty() && guards_.back().above == 0;
    if (probe) sql += "SAVEPOINT qmrt_probe; RELEASE SAVEPOINT " + guards_.back().name + "; ";
    sql += "SAVEPOINT " + name;
    PGresult* r = PQexec(pg_, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const bool gone = probe && state && std::string_view(state) == "3B001";  // no such savepoint
    if (!ok && !gone) failure(out, r, "SAVEPOINT " + name);
    PQclear(r);
    if (probe) {
      guards_.pop_back();
      // It was there: nothing went past it, and the counts beneath it are
      // what they were. It was gone: a RELEASE that went past it took a
      // savepoint of the application's beneath it too.
      if (ok)
        exact_guards();
      else if (!guards_rolled_back_ && !guards_rolling_back_ && !guards_.empty() && guards_.back().above > 0)
        --guards_.back().above;
      if (guards_.empty()) exact_guards();
    }
    if (ok) {
      guards_.push_back({name, 0, {}});
      return true;
    }
    if (!gone) return false;
    PQclear(PQexec(pg_, "ROLLBACK TO SAVEPOINT qmrt_probe; RELEASE SAVEPOINT qmrt_probe"));
    if (!usable()) return false;
  }
}

bool PgConnection::guarded(SqlOutcome* out, const std::function<bool()>& work, PGresult* const* result,
                           std::string_view sql) {
  const bool guard = !marked_ && in_transaction();
  const std::string name = guard ? guard_name({}) : "";
  if (guard && !set_guard(name, out)) return false;
  const bool ok = work();
  if (!guard || !in_transaction()) return ok;
  if (!ok)
    PQclear(PQexec(pg_, ("ROLLBACK TO SAVEPOINT " + name + "; RELEASE SAVEPOINT " + name).c_str()));
  if (!ok && PQtransactionStatus(pg_) == PQTRANS_INTRANS)
    guard_undone(name);
  else if (ok && result && *result)
    savepoints_changed(PQcmdStatus(*result), transaction_control(*result)
                                                 ? named_savepoints(sql, {PQcmdStatus(*result)}, reading())[0]
                                                 : std::nullopt);
  return ok;
}

struct PgConnection::TextRun {
  bool ok = false;
  bool control = false;   // a statement set, let go or rolled back to a savepoint, or ended the transaction
  bool answered = false;  // the outcome question was answered
  bool ended = false;     // a statement ended the transaction the text began in (a COMMIT, or ROLLBACK)
  int64_t rows = 0;       // returned, inserted, updated or deleted by the text's statements
  std::vector<std::string> tags;  // of the text's statements that changed the savepoints, in order
  bool deallocated = false;       // a DEALLOCATE ALL or DISCARD ALL let go of every prepared statement
  bool reset = false;             // a RESET or DISCARD ALL put settings back to the session's defaults
  PGresult* failed = nullptr;     // the first failure, after which nothing ran
  // The failure came before the text ran: the server could not read it on
  // its own, or wanted values for the parameters it names, which the
  // pipeline gives none of.
  bool unread = false;
  PGresult* question = nullptr;  // the answer to the outcome question
  PGresult* held = nullptr;      // the last answer, the text's or the question's
  TextReading read;              // how the server read the text
};

namespace {

// The rows a statement returned, wrote, moved past or copied, as its
// command tag counts them wherever it names a count (a CREATE TABLE AS
// counts the rows it wrote, a MOVE those it went past), else those it
// returned.
int64_t rows_of(const PGresult* r) {
  const char* counted = PQcmdTuples(const_cast<PGresult*>(r));
  if (*counted) return std::strtoll(counted, nullptr, 10);
  return PQresultStatus(r) == PGRES_TUPLES_OK ? PQntuples(r) : 0;
}

// Ends a COPY the text began: there is nothing to copy from, or to, and the
// connection must stay usable. True when `r` was such a start.
bool end_copy(PGconn* pg, PGresult* r) {
  const auto status = PQresultStatus(r);
  if (status != PGRES_COPY_IN && status != PGRES_COPY_OUT && status != PGRES_COPY_BOTH) return false;
  PQclear(r);
  if (status == PGRES_COPY_IN) {
    PQputCopyEnd(pg, "the statement's text has no data to copy");
  } else {
    char* data = nullptr;
    while (PQgetCopyData(pg, &data, 0) > 0) PQfreemem(data);
  }
  return true;
}

bool answered_well(const PGresult* r) {
  const auto status = PQresultStatus(r);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
}

}  // namespace

void PgConnection::take_answer(PGresult* r, TextRun* done) {
  if (done->failed) {
    PQclear(r);
  } else if (!answered_well(r)) {
    done->failed = r;
  } else {
    // The answer before this one was the text's: the question, when asked,
    // comes last.
    took_text(std::exchange(done->held, r), done);
  }
}

void PgConnection::took_text(PGresult* r, TextRun* done) {
  if (!r) return;
  if (transaction_control(r)) {
    done->control = true;
    done->tags.emplace_back(PQcmdStatus(r));
  }
  const std::string_view tag = PQcmdStatus(r);
  done->deallocated = done->deallocated || tag == "DISCARD ALL" || tag == "DEALLOCATE ALL";
  done->reset = done->reset || tag == "DISCARD ALL" || tag == "RESET";
  done->rows += rows_of(r);
  PQclear(r);
}

void PgConnection::run_pipelined(std::string_view sql, const std::string& guard, bool ask, bool ask_current,
                                 bool parameters, bool describe, TextRun* done) {
  const std::string release = lead();
  std::vector<std::string> queries;
  if (!release.empty()) queries.push_back(release.substr(0, release.size() - 2));
  queries.push_back("SAVEPOINT " + guard);
  const size_t own = queries.size();
  queries.emplace_back(sql);
  if (ask) queries.push_back(outcome_question(ask_current));
  bool sent = PQenterPipelineMode(pg_) == 1;
  for (size_t q = 0; q < queries.size(); ++q) {
    const char* text = queries[q].c_str();
    // A text naming a parameter is read first on its own, and the server
    // says how many values it wants, so that a refusal before it runs is
    // told apart from a failure of its run. Where that answer could be too
    // long for libpq, the server's refusal of the values itself tells.
    if (q == own && parameters)
      sent = sent && PQsendPrepare(pg_, "", text, 0, nullptr) == 1 &&
             (!describe || PQsendDescribePrepared(pg_, "") == 1) &&
             PQsendQueryPrepared(pg_, "", 0, nullptr, nullptr, nullptr, 0) == 1;
    else
      sent = sent && PQsendQueryParams(pg_, text, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  }
  sent = sent && PQpipelineSync(pg_) == 1;
  // Each query's answers end with a null; the pipeline's with its sync.
  size_t query = 0;
  const size_t run = parameters ? own + (describe ? 2 : 1) : own;  // the query the text runs in
  bool wants_values = false;
  for (int nulls = 0; nulls < 2;) {
    PGresult* r = PQgetResult(pg_);
    if (!r) {
      if (++nulls == 1) ++query;
      if (PQstatus(pg_) != CONNECTION_OK) break;
      continue;
    }
    nulls = 0;
    const auto status = PQresultStatus(r);
    if (status == PGRES_PIPELINE_SYNC) {
      PQclear(r);
      break;
    }
    if (status == PGRES_PIPELINE_ABORTED || end_copy(pg_, r)) {
      if (status == PGRES_PIPELINE_ABORTED) PQclear(r);
      continue;
    }
    if (query < run) {
      // The connection's own: a guard let go, the new one set; or the
      // text's reading and its description.
      if (answered_well(r) && query == own - 1) guards_.push_back({guard, 0, {}});
      if (answered_well(r) && describe && query == own + 1) wants_values = PQnparams(r) > 0;
      if (!answered_well(r) && !done->failed) {
        done->failed = r;
        done->unread = query >= own;
      } else {
        PQclear(r);
      }
      continue;
    }
    // The server counts a Bind's values before anything else of it: a text
    // wanting values, given none, was refused before any of it ran. One
    // wanting none failed in its own run, whatever its failure says.
    if (query == run && (wants_values || (parameters && !describe && refused_at_bind(r))) && !done->failed &&
        !answered_well(r))
      done->unread = true;
    take_answer(r, done);
  }
  if (PQpipelineStatus(pg_) != PQ_PIPELINE_OFF) PQexitPipelineMode(pg_);
  if (!sent && !done->failed) done->failed = PQmakeEmptyPGresult(pg_, PGRES_FATAL_ERROR);
}

bool PgConnection::send_text(const std::string& lead_in, std::string_view sql, bool ask, bool ask_current,
                             TextRun* done, SqlOutcome* out) {
  // The statements before the text's own answer first, one each.
  int before = lead_in.empty() ? 0 : 1;
  std::string message = lead_in;
  message += sql;
  // After a line break: a line comment at the text's end ends at it.
  if (ask) message += "\n;" + outcome_question(ask_current);
  if (!PQsendQuery(pg_, message.c_str())) {
    failure(out, nullptr, sql);
    return false;
  }
  while (PGresult* r = PQgetResult(pg_)) {
    if (end_copy(pg_, r)) continue;
    if (before > 0 && answered_well(r)) {
      --before;
      PQclear(r);
      continue;
    }
    take_answer(r, done);
  }
  return true;
}

PgConnection::TextRun PgConnection::run_text(std::string_view sql, bool guard, bool ask, bool ask_current,
                                             SqlOutcome* out) {
  TextRun done;
  const std::string name = guard ? guard_name(sql) : "";
  const bool probe = !guards_.empty() && guards_.back().above == 0 && !guards_exact_;
  // The server reads a text whole before it runs any of it, by the
  // settings in force as it comes: those reported before it is sent (what
  // the text itself sets, reported after it, reads the next one).
  TextReading read = reading();
  const bool alone = guard && !probe && !may_hold_several_statements(sql);
  const bool parameters = alone && names_parameters(sql, read);
  if (alone) {
    // Described only where no number written after a "$", wherever it stands,
    // could make the description too long: however the text reads, the
    // connection stays.
    run_pipelined(sql, name, ask, ask_current, parameters,
                  parameters && highest_parameter_written(sql) <= kDescribedParameters, &done);
    // The pipeline takes a parameter the text names for one it is to be
    // given (the server's reading of a text takes it for none, or for a
    // routine's own): a text refused for one not given goes again as the
    // server reads a text, back at its guard, so that it fails in the
    // server's own words.
    if (done.unread && !guards_.empty() && guards_.back().name == name &&
        PQtransactionStatus(pg_) == PQTRANS_INERROR) {
      PQclear(std::exchange(done.failed, nullptr));
      PQclear(std::exchange(done.held, nullptr));
      done = TextRun{};
      read = reading();
      if (!send_text("ROLLBACK TO SAVEPOINT " + name + "; ", sql, ask, ask_current, &done, out)) return done;
    }
  } else {
    // A text of several statements goes in one message, which the server
    // reads whole before it runs any of it: the guard's savepoint goes in a
    // message before it, so that a text the server cannot read fails alone.
    if (guard && !set_guard(name, out)) return done;
    read = reading();
    // The last guard let go first, when no new one was set (nor a
    // savepoint beneath which that guard now lies).
    if (!send_text(guard ? "" : lead(), sql, ask, ask_current, &done, out)) return done;
  }
  const bool guard_set = guard && !guards_.empty() && guards_.back().name == name;
  // The last answer: the question's when it was asked and all ran.
  if (done.failed || !ask) took_text(std::exchange(done.held, nullptr), &done);
  done.question = std::exchange(done.held, nullptr);
  if (done.failed) {
    failure(out, done.failed, sql);
    PQclear(done.failed);
    // The text failed (or, past it, the question, which is then taken for
    // the text's): the transaction goes back to before it.
    if (guard_set && PQtransactionStatus(pg_) == PQTRANS_INERROR) {
      done.answered = undo_text(name, ask, ask_current);
    }
    if (!guard_set || PQtransactionStatus(pg_) != PQTRANS_INTRANS) {
      const auto names = named_savepoints(sql, done.tags, read);
      for (size_t i = 0; i < done.tags.size(); ++i) {
        savepoints_changed(done.tags[i], names[i]);
        const std::string_view tag = done.tags[i];
        done.ended = done.ended || tag == "COMMIT" || tag == "PREPARE TRANSACTION" ||
                     (tag == "ROLLBACK" && names[i] && names[i]->empty());
      }
      if (guard_set) guard_undone(name);
      if (!guards_.empty()) guards_exact_ = named_ = false;
    }
  } else {
    out->rows = done.rows;
    const auto names = named_savepoints(sql, done.tags, read);
    for (size_t i = 0; i < done.tags.size(); ++i) savepoints_changed(done.tags[i], names[i]);
    if (done.question) {
      settle(done.question, ask_current);
      done.answered = true;
    }
    done.ok = true;
  }
  PQclear(done.question);
  done.read = read;
  if (PQtransactionStatus(pg_) == PQTRANS_IDLE) {
    guards_.clear();
    exact_guards();
    savepoints_ended();
  }
  return done;
}

bool PgConnection::undo_text(const std::string& guard, bool ask, bool ask_current) {
  // The guard is gone where the text let go of, or rolled back to, a
  // savepoint before it: the transaction then stays failed, as the server
  // leaves it, for the application to take back to its own savepoint.
  std::string sql = "ROLLBACK TO SAVEPOINT " + guard + "; RELEASE SAVEPOINT " + guard;
  if (ask) sql += "; " + outcome_question(ask_current);
  PGresult* r = PQexec(pg_, sql.c_str());
  const bool answered = ask && PQresultStatus(r) == PGRES_TUPLES_OK;
  if (answered) settle(r, ask_current);
  PQclear(r);
  // Back before the text: the savepoints are as they were.
  if (PQtransactionStatus(pg_) == PQTRANS_INTRANS) guard_undone(guard);
  return answered;
}

// What the application's text tells of its transaction ended in failure: a
// COMMIT the server answered ROLLBACK (the transaction had failed) fails the
// text, saying why, and closes that transaction, as a text that failed as
// it ended the transaction (a deferred constraint's COMMIT) closed its own:
// the texts after it begin the next. A transaction's failure that the text
// leaves for the application to take back (to a savepoint) is why.
void PgConnection::ended_in_failure(std::string_view sql, PGTransactionStatusType before, TextRun* run,
                                    SqlOutcome* out) {
  const auto now = PQtransactionStatus(pg_);
  const std::string why = std::exchange(failed_why_, {});
  if (!run->ok && before == PQTRANS_INTRANS && now == PQTRANS_INERROR)
    failed_why_ = out->text;
  else if (now == PQTRANS_INERROR)
    failed_why_ = why;
  if (!run->ok) return;
  // The statements that ran, in order, where they end as the server told
  // of this text, if asked.
  const TextReading& read = run->read;
  const auto told = read.standard_strings ? told_.find({read.client_encoding, *read.standard_strings}) : told_.end();
  const auto ends = endings(sql, run->tags, read, told == told_.end() ? ServerReading{} : told->second);
  for (size_t i = 0; i < ends.size(); ++i) {
    if (ends[i] != Ending::kCommit || run->tags[i] != "ROLLBACK") continue;
    transaction_failed(why);
    out->fail(failed_commit(), std::string(sql));
    failure_closed();
    out->rows = 0;
    run->ok = false;
    return;
  }
}

bool PgConnection::execute(const std::string& text, SqlOutcome* out) {
  drop_forgotten();
  // libpq sends a text up to its first NUL, as the server would read it.
  const std::string_view sql(text.c_str());
  const auto before = PQtransactionStatus(pg_);
  // Inside a savepoint of its own, as every statement, so that its failure
  // leaves the transaction usable. A transaction that failed already runs
  // nothing until it is rolled back, to a savepoint or whole, which the text
  // may do.
  const bool guard = !marked_ && before == PQTRANS_INTRANS;
  // How what waits on a transaction ended is asked after the text, in its
  // message: the text may end the transaction, or a prepared one. Without a
  // transaction a text runs alone, since some statements cannot run beside
  // another in one message (VACUUM, COMMIT PREPARED).
  const bool waits = watched() || !pending_.empty();
  const bool ask_current = guard && watched() && !xid_.empty();
  const bool ask = guard && (ask_current || !pending_.empty());
  TextRun run = run_text(sql, guard, ask, ask_current, out);
  ended_in_failure(sql, before, &run, out);
  // The server forgot the statements kept here (a connection pooler's
  // DISCARD ALL): each is prepared again at its next use.
  if (run.deallocated) statements_.clear();
  // It forgot the connection's wait for a lock too, which would then be none.
  if (run.ok && run.reset) {
    SqlOutcome ignored;
    keep_lock_timeout(lock_timeout_ms_, true, &ignored);
  }
  // A transaction the text began and then failed in goes with the rest of
  // its work, as a text's work does out of a transaction: in one, after the
  // text ended the transaction it began in.
  if (!run.ok && (before == PQTRANS_IDLE || run.ended) && PQtransactionStatus(pg_) == PQTRANS_INERROR)
    PQclear(PQexec(pg_, "ROLLBACK"));
  if (!run.answered && waits) {
    const bool ended_here = run.control || PQtransactionStatus(pg_) != before;
    if (watched() && ended_here) unsure_ = true;
    // Only a text that ended a transaction, or prepared one or ended it, can
    // have ended what waits; what another connection ended is learnt before
    // the next save.
    if (ended_here || unsure_) learn_outcomes();
  }
  keep_session();
  return run.ok;
}

}  // namespace qmrt::data::pg
