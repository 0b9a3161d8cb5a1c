// The PostgreSQL engine's connection (pg/connection.h): connecting, the
// transaction and how it ended, and the statements kept.
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "host/data/pg/connection.h"
#include "host/data/pg/same.h"

namespace qmrt::data {
namespace pg {
namespace {

std::string trimmed(const char* s) {
  std::string t = s ? s : "";
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  return t;
}

constexpr size_t kMaxStatements = 256;

// The server's version as PQserverVersion gives it (120005, 90624), written
// as PostgreSQL writes its versions ("12.5", "9.6").
std::string version_text(int v) {
  if (v < 100000) return std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100);
  return std::to_string(v / 10000) + (v % 10000 ? "." + std::to_string(v % 10000) : "");
}

constexpr int kOldestVersion = 100000;

// From 13 on the server names transaction ids xid8; before, txid (a bigint).
// Both count alike, so an id learnt under one name is asked under the other.
XactFunctions xact_functions(int version) {
  if (version >= 130000)
    return {"pg_catalog.pg_current_xact_id_if_assigned()", "pg_catalog.xid8", "pg_catalog.pg_xact_status"};
  return {"pg_catalog.txid_current_if_assigned()", "pg_catalog.int8", "pg_catalog.txid_status"};
}

// A transaction id as the server wrote it: digits only.
bool is_xid(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void ignore_notice(void*, const char*) {}

}  // namespace

std::string scrubbed(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

}  // namespace pg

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

namespace pg {

PgConnection::PgConnection(PGconn* pg, std::string secret, int version)
    : pg_(pg), secret_(std::move(secret)), xact_(xact_functions(version)) {
  PQsetNoticeReceiver(pg_, notice, this);
}

PgConnection::~PgConnection() {
  statements_.clear();
  PQfinish(pg_);  // whatever is still open is not committed
  for (auto& p : pending_) tell(std::move(p.watchers), false);
}

Statement* PgConnection::prepare(const std::string& sql, SqlOutcome* out, const ParamTypes* types) {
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

bool PgConnection::prepare_again(PgStatement& st, SqlOutcome* out) {
  Prepared prepared;
  if (!prepare_named(st.numbered(), st.sql(), st.declared_oids(), &prepared, out)) return false;
  forget(st);
  return st.adopt(std::move(prepared), out);
}

bool PgConnection::prepare_declared(const PgStatement& st, Prepared* prepared) {
  SqlOutcome refused;
  return prepare_as(st.numbered(), st.sql(), st.declared_oids(), prepared, &refused);
}

void PgConnection::trim() {
  if (statements_.size() < kMaxStatements) return;
  statements_.clear();
  PQclear(PQexec(pg_, (lead() + "DEALLOCATE ALL").c_str()));
}

bool PgConnection::begin(SqlOutcome* out) {
  // In a failed transaction the server runs no BEGIN (nor anything but a
  // rollback, whole or to a savepoint); the application's begin there is
  // refused before anything is sent, and the transaction stays as it was.
  if (PQtransactionStatus(pg_) == PQTRANS_INERROR) {
    refuse_begin(out, "The transaction failed" + (failed_why_.empty() ? "" : ": " + failed_why_), "BEGIN");
    return false;
  }
  return begin_write(out);
}

bool PgConnection::begin_write(SqlOutcome* out) {
  learn_outcomes();
  if (in_transaction()) return true;
  xid_.clear();
  return run("BEGIN", out);
}

bool PgConnection::commit(SqlOutcome* out) {
  if (lost(out, "COMMIT")) return false;
  learn_outcomes();
  if (!in_transaction()) return true;
  guards_.clear();  // the commit lets go of every savepoint
  exact_guards();
  savepoints_ended();
  if (PQtransactionStatus(pg_) == PQTRANS_INERROR) {
    // A commit would only roll back.
    SqlOutcome ignored;
    run("ROLLBACK", &ignored);
    rolled_back();
    transaction_failed(std::exchange(failed_why_, {}));
    out->fail(failed_commit(), "COMMIT");
    failure_closed();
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

bool PgConnection::rollback(SqlOutcome* out) {
  if (lost(out, "ROLLBACK")) return false;
  learn_outcomes();
  guards_.clear();
  exact_guards();
  savepoints_ended();
  failure_closed();
  failed_why_.clear();
  const bool ok = !in_transaction() || run("ROLLBACK", out);
  rolled_back();
  return ok;
}

bool PgConnection::set_mark(SqlOutcome* out, Statement* read) {
  if (!read) {
    if (!run("SAVEPOINT qmrt_mark", out)) return false;
    marked_ = true;
    return true;
  }
  std::vector<std::string> before;
  if (std::string release = lead(); !release.empty()) before.push_back(release.substr(0, release.size() - 2));
  before.push_back("SAVEPOINT qmrt_mark");
  std::vector<PGresult*> own;
  SqlOutcome failed;
  const bool ran = round_trip(before, static_cast<PgStatement&>(*read), {}, &own, &failed);
  marked_ = true;
  for (size_t i = 0; i < own.size() && marked_; ++i) {
    marked_ = PQresultStatus(own[i]) == PGRES_COMMAND_OK;
    if (!marked_) failure(out, own[i], before[i]);
  }
  if (marked_ && !ran) *out = failed;
  for (PGresult* r : own) PQclear(r);
  return marked_ && ran;
}

bool PgConnection::release_mark(SqlOutcome* out, Statement* read, bool* read_ran) {
  marked_ = false;
  const bool whole = std::exchange(print_whole_, false) && read;
  if (!read && !xid_.empty()) return run("RELEASE SAVEPOINT qmrt_mark", out);
  // The transaction's id comes with it: by that id the server says later how
  // the transaction ended, whatever statement ended it.
  const std::string id = "SELECT " + std::string(xact_.current) + "::pg_catalog.text";
  if (!read) {
    PGresult* r = PQexec(pg_, (lead() + "RELEASE SAVEPOINT qmrt_mark; " + id).c_str());
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok)
      failure(out, r, "RELEASE SAVEPOINT qmrt_mark");
    else
      took_id(r);
    PQclear(r);
    return ok;
  }
  // The read inside a savepoint of its own, let go of with the mark: where
  // it fails, the transaction goes back to that savepoint alone. What the
  // read had the session print by goes back with that savepoint too.
  std::vector<std::string> before = {"SAVEPOINT qmrt_read"};
  std::vector<std::string> after = {"RELEASE SAVEPOINT qmrt_mark"};
  if (whole) {
    before.push_back(pg_learnt_whole_settings());
    after.insert(after.begin(), "ROLLBACK TO SAVEPOINT qmrt_read");
  }
  if (xid_.empty()) after.push_back(id);
  std::vector<PGresult*> own;
  SqlOutcome failed;
  const bool ran = round_trip(before, static_cast<PgStatement&>(*read), after, &own, &failed);
  if (read_ran) *read_ran = ran;
  bool ok = PQresultStatus(own[0]) == PGRES_COMMAND_OK;
  if (!ok) {
    failure(out, own[0], "SAVEPOINT qmrt_read");
  } else if (!ran) {
    PGresult* r = PQexec(pg_, ("ROLLBACK TO SAVEPOINT qmrt_read; RELEASE SAVEPOINT qmrt_mark; " + id).c_str());
    ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok)
      failure(out, r, "RELEASE SAVEPOINT qmrt_mark");
    else
      took_id(r);
    PQclear(r);
  } else {
    // The savepoint's rollback, where the read had one, and the release.
    const size_t release = before.size() + (whole ? 1 : 0);
    for (size_t i = before.size(); ok && i <= release; ++i) {
      ok = PQresultStatus(own[i]) == PGRES_COMMAND_OK;
      if (!ok) failure(out, own[i], after[i - before.size()]);
    }
    if (ok && own.size() > release + 1) took_id(own[release + 1]);
  }
  for (PGresult* r : own) PQclear(r);
  return ok;
}

void PgConnection::took_id(const PGresult* r) {
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && !PQgetisnull(r, 0, 0) &&
      is_xid(PQgetvalue(r, 0, 0)))
    xid_ = PQgetvalue(r, 0, 0);
}

Statement* PgConnection::prepare_read(const std::string& sql, SqlOutcome* out) {
  if (auto it = statements_.find(sql); it != statements_.end()) {
    it->second->reset();
    return it->second.get();
  }
  NumberedParameters numbered = number_parameters(sql);
  if (!numbered.error.empty()) {
    out->fail(numbered.error, sql);
    return nullptr;
  }
  Prepared unprepared{"qmrt_" + std::to_string(++next_statement_), nullptr, {}};
  auto kept = std::make_unique<PgStatement>(*this, sql, std::move(numbered), nullptr, std::move(unprepared));
  Statement* s = kept.get();
  statements_.emplace(sql, std::move(kept));
  return s;
}

void PgConnection::undo_to_mark() {
  marked_ = false;
  PQclear(PQexec(pg_, "ROLLBACK TO SAVEPOINT qmrt_mark; RELEASE SAVEPOINT qmrt_mark"));
}

std::vector<PendingOutcome> PgConnection::take_pending() {
  set_aside();
  return std::move(pending_);
}

void PgConnection::adopt_pending(std::vector<PendingOutcome> pending) {
  for (auto& p : pending) {
    if (is_xid(p.transaction))
      pending_.push_back(std::move(p));
    else
      tell(std::move(p.watchers), false);
  }
  learn_outcomes();
}

void PgConnection::drop_forgotten() {
  std::erase_if(pending_, [](const PendingOutcome& p) {
    return std::all_of(p.watchers.begin(), p.watchers.end(), [](const auto& w) { return w.expired(); });
  });
}

std::string PgConnection::outcome_question(bool ask_current) const {
  std::string sql = std::string("SELECT ") + xact_.current + "::pg_catalog.text";
  auto ask = [&](const std::string& id) {
    sql += ", " + std::string(xact_.status) + "(" + id + "::pg_catalog.text::" + xact_.id_type + ")";
  };
  if (ask_current) ask(xid_);
  for (const auto& p : pending_) ask(p.transaction);
  return sql;
}

void PgConnection::settle(const PGresult* r, bool ask_current) {
  auto status = [&](int i) {
    return PQgetisnull(r, 0, i) ? std::string_view() : std::string_view(PQgetvalue(r, 0, i));
  };
  if (PQntuples(r) != 1) return;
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
  if (!ask_current) return;
  const std::string_view s = status(1);
  if (now == xid_) {
    unsure_ = false;  // still the open transaction
  } else if (s == "in progress") {
    set_aside();  // prepared: it ends by COMMIT or ROLLBACK PREPARED
  } else {
    // An id the server no longer knows (null) counts as undone.
    ended(s == "committed");
  }
}

void PgConnection::learn_outcomes() {
  drop_forgotten();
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
  PGresult* r = PQexec(pg_, (lead() + outcome_question(ask_current)).c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) {
    PQclear(r);
    if (PQstatus(pg_) != CONNECTION_OK) {
      set_aside();
    } else {
      // The server cannot be asked about them: what waited on them counts
      // as undone.
      for (auto& p : pending_) tell(std::move(p.watchers), false);
      pending_.clear();
    }
    return;
  }
  settle(r, ask_current);
  PQclear(r);
}

void PgConnection::statement_ran() {
  keep_session();
  if (PQtransactionStatus(pg_) != PQTRANS_IDLE) return;
  savepoints_ended();
  if (watched())
    unsure_ = true;
  else
    xid_.clear();
}

void PgConnection::failure(SqlOutcome* out, const PGresult* r, std::string_view statement) const {
  // The server's word that it ends the connection comes as the failure of
  // a statement in a pipeline, and as a notice otherwise.
  if (r && ended_.empty() && ends_connection(r)) ended_ = PQresultErrorMessage(r);
  found_lost();
  out->code = SqlOutcome::kFailure;
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  // No state: the connection itself failed.
  out->dbcode = state ? sqlstate_code(state) : sqlstate_code("08006");
  const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  // A connection the server ended: all that the server and libpq said of it.
  if (PQstatus(pg_) != CONNECTION_OK)
    out->text = reason_;
  else
    out->text =
        scrubbed(primary ? std::string(primary) : connection_failure_text(PQerrorMessage(pg_)), secret_);
  out->sql = std::string(statement);
}

bool PgConnection::alive() {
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

void PgConnection::found_lost() const {
  if (reason_.empty() && PQstatus(pg_) != CONNECTION_OK)
    reason_ = scrubbed(connection_failure_text(ended_ + PQerrorMessage(pg_)), secret_);
}

// Notices are not shown, but for the server's word that it ends the
// connection: while no statement runs, libpq hands that over as a notice.
void PgConnection::notice(void* self, const PGresult* r) {
  if (ends_connection(r)) static_cast<PgConnection*>(self)->ended_ = PQresultErrorMessage(r);
}

bool PgConnection::ends_connection(const PGresult* r) {
  const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  return severity && (std::string_view(severity) == "FATAL" || std::string_view(severity) == "PANIC");
}

bool PgConnection::prepare_named(const std::string& numbered, const std::string& sql,
                                 const std::vector<Oid>& declared, Prepared* prepared, SqlOutcome* out) {
  SqlOutcome first = *out;
  if (prepare_as(numbered, sql, {}, prepared, &first)) return true;
  const bool typed = std::any_of(declared.begin(), declared.end(), [](Oid t) { return t != 0; });
  // The server types a parameter by its first use, which may not be what
  // another use needs ("ts < :a + 1" with :a taken for a timestamp): no
  // operator or function then takes it (42883), or not as that type (42804,
  // 42846); or no use types it (42P18), or two type it otherwise (42P08,
  // 42725).
  bool open = false;
  for (const char* state : {"42P18", "42P08", "42725", "42883", "42804", "42846"})
    open = open || first.dbcode == sqlstate_code(state);
  if (!typed || !open) {
    *out = first;
    return false;
  }
  SqlOutcome second = *out;
  if (prepare_as(numbered, sql, declared, prepared, &second)) return true;
  *out = second;
  return false;
}

bool PgConnection::prepare_as(const std::string& numbered, const std::string& sql,
                              const std::vector<Oid>& oids, Prepared* prepared, SqlOutcome* out) {
  prepared->name = "qmrt_" + std::to_string(++next_statement_);
  return guarded(out, [&] {
    PGresult* r = PQprepare(pg_, prepared->name.c_str(), numbered.c_str(), static_cast<int>(oids.size()),
                            oids.empty() ? nullptr : oids.data());
    bool done = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!done) failure(out, r, sql);
    PQclear(r);
    if (!done) return false;
    // However the server reads the statement, it counts no parameter
    // numbered higher than any written in it.
    if (highest_parameter_written(numbered) > kDescribedParameters) return describe_apart(prepared, sql, out);
    PGresult* desc = PQdescribePrepared(pg_, prepared->name.c_str());
    if (PQresultStatus(desc) == PGRES_COMMAND_OK) {
      *prepared = described(std::move(prepared->name), desc);
      return true;
    }
    failure(out, desc, sql);
    PQclear(desc);
    return false;
  });
}

void PgConnection::forget(const PgStatement& st) {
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

// The application's own text may have set the encoding (a SET
// client_encoding): strings here are single bytes, each the code point of its
// value, and the server converts every text to the encoding the session names,
// in whatever form a value travels. It is put back at once; the server reports
// it as it changes, so telling costs no statement. It is the one setting the
// connection holds: dates, times and intervals read alike whatever style the
// session prints them in (pg/styles.h), and the application's other settings
// stand as it made them.
void PgConnection::keep_session() {
  if (!usable()) return;
  const char* encoding = PQparameterStatus(pg_, "client_encoding");
  if (!encoding || std::string_view(encoding) != kEncoding) PQsetClientEncoding(pg_, kEncoding);
}

// A connection the server ended knows of no transaction, but what it held
// was never committed: a commit or rollback there fails, never answers
// success. What waited on the transaction is set aside, to be asked for on
// a connection made again.
bool PgConnection::lost(SqlOutcome* out, const char* statement) {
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
std::string PgConnection::lost_reason() {
  constexpr std::string_view kNone = "no connection to the server";
  found_lost();
  if (reason_.find(kNone) != std::string::npos) return reason_;
  if (reason_.empty()) return std::string(kNone);
  return reason_ + "\n" + std::string(kNone);
}

// The open transaction, watched, ended as `kept` says (by this connection's
// own commit or rollback).
void PgConnection::ended(bool kept) {
  tell_watchers(kept);
  xid_.clear();
  unsure_ = false;
}

// This connection rolled back the open transaction. The watched one, unless
// the application's text ended that before (the server is asked then, as it
// could not be while the transaction had failed).
void PgConnection::rolled_back() {
  if (unsure_)
    learn_outcomes();
  else
    ended(false);
}

// The open transaction's end is unknown here: what waits on it waits for the
// server's word, by the transaction's id; without one it counts as undone.
void PgConnection::set_aside() {
  if (watched()) {
    if (xid_.empty())
      tell_watchers(false);
    else
      pending_.push_back({xid_, take_watchers()});
  }
  xid_.clear();
  unsure_ = false;
}

TextReading PgConnection::reading() const {
  TextReading r;
  // Not reported: not known.
  const char* strings = PQparameterStatus(pg_, "standard_conforming_strings");
  r.standard_strings = strings ? std::optional<bool>(std::string_view(strings) != "off") : std::nullopt;
  if (const char* encoding = PQparameterStatus(pg_, "server_encoding")) r.server_encoding = encoding;
  // Not reported: the session reads nothing beyond ASCII as known here.
  const char* client = PQparameterStatus(pg_, "client_encoding");
  r.client_encoding = client ? client : "";
  return r;
}

bool PgConnection::keep_lock_timeout(int ms, bool after_reset, SqlOutcome* out) {
  // 0 would mean waiting for ever: the shortest wait is a millisecond.
  lock_timeout_ms_ = ms > 0 ? ms : 1;
  // After a reset, not over a wait of the application's own (a SET in this
  // session, which a RESET of another setting leaves): only where the wait is
  // no longer one a session's SET made. (At connect none is, and reading the
  // settings' sources would cost the connect a millisecond.)
  Statement* st = prepare(after_reset ? "SELECT pg_catalog.set_config('lock_timeout', ?1, false) FROM "
                                        "pg_catalog.pg_settings WHERE name = 'lock_timeout' AND source <> 'session'"
                                      : "SELECT pg_catalog.set_config('lock_timeout', ?1, false)",
                          out);
  if (!st) return false;
  st->bind_text(1, std::to_string(lock_timeout_ms_) + "ms");
  const bool ok = st->step(out) != StepResult::kFailed;
  st->reset();
  return ok;
}

bool PgConnection::run(const std::string& sql, SqlOutcome* out) {
  PGresult* r = PQexec(pg_, (lead() + sql).c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  if (!ok) failure(out, r, sql);
  PQclear(r);
  return ok;
}

}  // namespace pg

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
  values.push_back(pg::kEncoding);
  keys.push_back(nullptr);
  values.push_back(nullptr);
  std::string secret = target.value("password");
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
  if (!conn || PQstatus(conn) != CONNECTION_OK) {
    out->code = SqlOutcome::kFailure;
    out->dbcode = sqlstate_code("08001");
    // libpq names the host or port it could not reach, which may be a piece
    // of a password that a URI did not percent-encode.
    out->text =
        target.host_may_hold_password
            ? "The connection failed, and the URI's password may hold an \"@\" or a \"/\", which must be "
              "percent-encoded (\"%40\", \"%2F\"); the host and port read from it are not shown."
            : pg::scrubbed(conn ? pg::trimmed(PQerrorMessage(conn)) : "out of memory", secret);
    out->sql.clear();
    PQfinish(conn);
    return nullptr;
  }
  const int version = target.server_version > 0 ? target.server_version : PQserverVersion(conn);
  if (version < pg::kOldestVersion) {
    out->fail("The server is PostgreSQL " + pg::version_text(version) +
              "; the oldest this connection works with is PostgreSQL " + pg::version_text(pg::kOldestVersion) +
              ".");
    PQfinish(conn);
    return nullptr;
  }
  PQsetNoticeProcessor(conn, pg::ignore_notice, nullptr);
  // The server options may still name another encoding ("-c client_encoding=...").
  const char* encoding = PQparameterStatus(conn, "client_encoding");
  if ((!encoding || std::string_view(encoding) != pg::kEncoding) &&
      PQsetClientEncoding(conn, pg::kEncoding) != 0) {
    out->fail("The connection cannot read strings as LATIN1: " +
              pg::scrubbed(pg::trimmed(PQerrorMessage(conn)), secret));
    PQfinish(conn);
    return nullptr;
  }
  auto c = std::make_unique<pg::PgConnection>(conn, std::move(secret), version);
  SqlOutcome setup;
  if (!c->keep_lock_timeout(busy_timeout_ms, false, &setup)) {
    *out = setup;
    return nullptr;
  }
  *out = SqlOutcome{};
  return c;
}

pg_conn* server_handle(Connection& c) {
  return c.engine() == Engine::kPostgres ? static_cast<pg::PgConnection&>(c).pg() : nullptr;
}

}  // namespace qmrt::data
