// The PostgreSQL engine of the connection interface, over libpq: the
// connection (connection_pg.cpp) and its statements with the guard that keeps
// a failed statement from ending the open transaction (pg_statement.cpp,
// pg_around.cpp). Private to those and to what holds the session's float
// digits for a statement (pg_settings.cpp).
//
// Statements are prepared once per text under a name of this connection and
// described, so the result's columns and the parameters' types are known before
// a step (a statement with more parameters than libpq takes described, apart:
// PgConnection::describe_apart). Values travel as text, except a bytea parameter, which goes as its
// bytes, and a result whose every column reads alike in either form, which comes
// in binary form (pg/values.h). A statement run inside an open transaction runs
// inside a savepoint of its own (or the caller's mark), so its failure leaves
// the transaction usable as on SQLite. The connection is made from keyword and
// value arrays; the password never reaches an error text.
//
// A parameter takes the type the server gives it from the statement (that of
// the column it is compared with, so that the column's index serves and a
// CHAR's blanks compare as the type says), and the value travels as a text of
// that type. Where the server cannot give one, or the types it gives fail the
// statement, or a value is none of the type it gave (2.5 for an integer
// column, an hour of a day for a date), the statement runs as prepared with
// the definition's declared types: the column is converted and compared by
// value, as on SQLite. A kept statement whose result changed under it (a
// column's type altered) is prepared again and run once more.
#pragma once

#include <libpq-fe.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/data/connection.h"
#include "host/data/pg/styles.h"
#include "host/data/pg/values.h"
#include "host/data/pg/sql_parameters.h"

namespace qmrt::data::pg {

inline constexpr const char* kEncoding = "LATIN1";  // one byte, one character

// What the server's reading of a text depends on, as the server reports it.
struct TextReading {
  // standard_conforming_strings: a backslash in '...' is itself; not known
  // (nullopt), only what reads alike either way is known.
  std::optional<bool> standard_strings = true;
  std::string server_encoding = "UTF8";  // that of the names it keeps
  // The session's client_encoding as the text came: its bytes are read as
  // characters of that encoding (the connection's own, unless the session
  // could not be given it back after an earlier text set another).
  std::string client_encoding = kEncoding;
};

// What only the server can tell of how it read a text, where the reading
// here cannot (PgConnection asks it, running nothing): where a statement
// ends whose routine body holds a word that may be a key word or a column's
// name (CASE), and how the server keeps a name whose folding or bytes there
// depend on its encoding and locale.
struct ServerReading {
  // By the first byte of such a statement (the one after the ";" before
  // it): the ";" that ends it, npos where the text's end does.
  std::map<size_t, size_t> ends;
  // By a name as the text writes it: as the server keeps it, in the
  // client encoding the text was read in.
  std::map<std::string, std::string> names;
};

// What to ask the server for a ServerReading.
struct ReadingQuestions {
  // A text to parse that the server refuses at the end of the statement
  // beginning at `start`: the statement and all after it, with " RETURN 1;"
  // after each ";" that may end it, which a routine's body reads as one of
  // its statements and the server reads nowhere else.
  struct End {
    size_t start = 0;
    std::string text;
    // Where each RETURN begins in `text`, and the ";" before it in the text.
    std::vector<std::pair<size_t, size_t>> marks;
  };
  std::vector<End> ends;
  std::vector<std::string> names;  // as the text writes them, each once
  bool empty() const { return ends.empty() && names.empty(); }
};

// For each command tag of a text's statements that ran, the savepoint its
// statement named, as the server keeps the name (pg_text.cpp): "" for a
// ROLLBACK of the transaction (or the end of one that failed, which the
// server answers so), nothing for a tag of another kind or a name whose bytes
// on the server are not known. What the server `told` is read in; what only
// it can tell and it did not goes into `questions`, where given.
std::vector<std::optional<std::string>> savepoint_names(std::string_view sql, const std::vector<std::string>& tags,
                                                        const TextReading& reading = {},
                                                        const ServerReading& told = {},
                                                        ReadingQuestions* questions = nullptr);
// The characters the server counts in the first `bytes` bytes of a text it
// read by `reading` (where it reports a position in it); nullopt where the
// bytes a character takes there are not known.
std::optional<size_t> characters_counted(std::string_view text, size_t bytes, const TextReading& reading);
// How each statement whose command tag is in `tags` (those of a text's
// statements that ran) ends the transaction, as the text writes it: a
// COMMIT (or END, or PREPARE TRANSACTION), which the server answers
// ROLLBACK where the transaction had failed, as it answers the
// application's own ROLLBACK; else none, and none where the reading cannot
// tell.
enum class Ending : uint8_t { kNone, kCommit };
std::vector<Ending> endings(std::string_view sql, const std::vector<std::string>& tags,
                            const TextReading& reading = {}, const ServerReading& told = {});
// Whether the text names a parameter ("$1") outside its literals, quoted
// names and comments (in either reading, where that is not known).
bool names_parameters(std::string_view sql, const TextReading& reading = {});
// The highest number written after a "$" anywhere in the text, its literals
// and comments too: no parameter the server reads in it has a higher one, so
// the server never counts more parameters in it.
uint64_t highest_parameter_written(std::string_view sql);

// The types of the parameters the names give, 0 (left to the server) for the others.
std::vector<Oid> parameter_oids(const std::vector<std::string>& names, const ParamTypes& types);

// An error text without the secret in it, wherever the server or libpq put it.
std::string scrubbed(std::string text, const std::string& secret);

class PgConnection;

// The most parameters a statement may have described: the server describes
// them in 4 bytes each after a head of 6, and libpq takes a description
// longer than 30,000 bytes for a loss of synchronisation and drops the
// connection, with the transaction's work (it reads only rows, row
// descriptions, errors, notices and a few others that long).
inline constexpr uint64_t kDescribedParameters = (30000 - 6) / 4;

// A statement as the server holds it: its name there, its description (of
// its result, and of its parameters where that could be taken whole), and
// the types of the parameters the server read in it.
struct Prepared {
  std::string name;
  PGresult* desc = nullptr;
  std::vector<Oid> params;
};
// The statement `name` as the server described it whole.
Prepared described(std::string name, PGresult* desc);

class PgStatement final : public Statement {
 public:
  PgStatement(PgConnection& c, std::string sql, NumberedParameters numbered, const ParamTypes* declared,
              Prepared prepared);
  ~PgStatement() override;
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
  void bind_integer(int p, int64_t v) override;
  void bind_real(int p, double v) override;
  // Text parameters travel up to their terminator, so each is copied to end
  // with one (a bytea parameter goes by its length).
  void bind_text(int p, std::string_view v, bool) override;

  int column_count() const override { return PQnfields(desc_); }
  StepResult step(SqlOutcome* out) override;
  ValueKind column_kind(int i) const override {
    return PQgetisnull(result_, row_, i) ? ValueKind::kNull : kinds_[static_cast<size_t>(i)];
  }
  int64_t column_integer(int i) const override;
  double column_real(int i) const override;
  // Dates, time stamps and intervals in the engine's one form, whatever
  // the session prints them in (pg/styles.h).
  std::string_view column_text(int i) const override;
  std::string_view column_sent(int i) const override;
  uint32_t column_type(int i) const override { return type(i); }
  bool binary_result() const override { return binary_; }
  std::string printed_by() const override;
  // The value of the style setting `name` its values print by: held for it
  // (Around), else the session's as the server reports it.
  const char* style(const char* name) const;
  bool column_is_stored(int i) const override {
    return PQftable(desc_, i) != InvalidOid && PQftablecol(desc_, i) > 0;
  }
  // A float4 reads from its shortest text, as the very float it is.
  bool column_single(int i) const override { return type(i) == kFloat4; }
  int64_t changes() const override { return changes_; }
  void reset() override;
  bool column_info(int i, ColumnInfo* info, SqlOutcome* out) override;

  // Statements of the connection's own (pg/settings.h), prepared by it, each
  // with its text parameters, that run in the round trip of this one's run,
  // before and after it (libpq's pipeline; out of a transaction, in one with
  // it), until this one is reset. What the one before answered stays until
  // then too.
  struct Around {
    const PgStatement* before = nullptr;
    const PgStatement* after = nullptr;
    std::vector<std::string> before_params, after_params;
    // The styles the one before has the session print this one's values in,
    // as the server reports them ("ISO, DMY", "postgres"); empty: the
    // session's own.
    std::string date_style, interval_style;
  };
  void run_around(Around around) { around_ = std::move(around); }
  const PGresult* answer_before() const { return before_answer_; }

  // For a round trip of the connection's own (PgConnection::round_trip):
  // sends the statement's run with what is bound, after preparing it where
  // the server does not hold it yet (prepare_read); the number of answers
  // that come for it, 0 where it could not be sent. took() takes them in
  // order: false, with the failure in `out`, where it did not run (it then
  // steps to its end at once).
  int send();
  bool took(const std::vector<PGresult*>& answers, SqlOutcome* out);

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
  std::string_view text_of(int i) const;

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
  // Reads parameters and results as `desc` describes them, the parameters
  // being of the types `params`.
  void describe(const PGresult* desc, const std::vector<Oid>& params);
  // Runs the prepared statement `name` as PQexecPrepared does, with the
  // queries around_ names about it: its result, or the failure of one.
  PGresult* exec_around(const std::string& name);

  PgConnection& c_;
  std::string name_;
  std::string numbered_;
  std::vector<std::string> names_;
  std::optional<ParamTypes> declared_;
  std::vector<Oid> declared_oids_;
  bool stale_ = false;
  PGresult* desc_ = nullptr;
  std::vector<Oid> params_;  // of the statement desc_ describes (Prepared::params)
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
  PrintStyles styles_;   // how the session printed the result's values
  Around around_;
  PGresult* before_answer_ = nullptr;
};

// The server's functions that tell a transaction's id and how it ended, by
// the server's version: the same questions under older names before 13.
struct XactFunctions {
  const char* current;  // the open transaction's id, null when it has none
  const char* id_type;  // what an id's digits are cast to for the others
  const char* status;   // "committed", "aborted", "in progress"
};

class PgConnection final : public Connection {
 public:
  PgConnection(PGconn* pg, std::string secret, int version);
  ~PgConnection() override;
  PGconn* pg() const { return pg_; }

  Engine engine() const override { return Engine::kPostgres; }
  bool in_transaction() const override {
    auto s = PQtransactionStatus(pg_);
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
  }

  Statement* prepare(const std::string& sql, SqlOutcome* out, const ParamTypes* types = nullptr) override;
  // The statement prepared again under a name of its own, for a result that
  // changed under it.
  bool prepare_again(PgStatement& st, SqlOutcome* out);
  // The statement prepared with its declared types alone; false when the
  // server refuses them (`out` is untouched either way).
  bool prepare_declared(const PgStatement& st, Prepared* prepared);
  void trim() override;
  bool begin(SqlOutcome* out) override;
  // A save's: in a failed transaction, its statements are refused by the
  // server in its own words.
  bool begin_write(SqlOutcome* out) override;
  bool unit_failed() const override {
    return ended_by_failure() || PQtransactionStatus(pg_) == PQTRANS_INERROR;
  }
  bool commit(SqlOutcome* out) override;
  bool rollback(SqlOutcome* out) override;
  bool execute(const std::string& sql, SqlOutcome* out) override;
  // A save's compares (column_compare.cpp) and a retrieve's held settings
  // (settings.h): pg/same.h says how.
  std::unique_ptr<ColumnCompare> compare_columns(const UpdateTable& table) override;
  std::unique_ptr<HeldSettings> hold_settings(Statement& st, const Definition& d) override;
  bool cell_is_sent(uint32_t type, ColumnKind kind) const override;
  // A statement waits for a lock as long as on SQLite: `ms` (at least one: 0
  // would wait for ever), set now, and again after a text that reset the
  // session's settings (RESET ALL, or a connection pooler's DISCARD ALL),
  // unless the application set a wait of its own.
  bool keep_lock_timeout(int ms, bool after_reset, SqlOutcome* out);
  bool set_mark(SqlOutcome* out, Statement* read = nullptr) override;
  bool release_mark(SqlOutcome* out, Statement* read = nullptr, bool* read_ran = nullptr) override;
  // The next read going with release_mark runs while the session prints
  // every value in one form (pg_learnt_whole_settings): set in the read's
  // own savepoint, which is rolled back after it, so that the session's
  // settings are what they were, however they were set.
  void print_whole_for_read() { print_whole_ = true; }
  // What the connection keeps of the server's types from one save to the
  // next, by oid, so that a save's types question reads no catalog for them
  // again (server_types_query): a type's send function, named as
  // ServerType::send is, and, for a type made of none, its equality, as
  // ServerType::equals names it ("" for none). A type dropped and made again
  // has another oid; what could change these for the same oid (ALTER TYPE
  // ... SET (SEND = ...), a default operator class added or dropped later)
  // is not followed: the send function kept still gives a binary form both
  // sides of a compare are taken in, a type kept as having no equality is
  // compared by its bytes, which may refuse where its equality would not,
  // and an equality dropped fails the statement naming it, once: a save
  // that fails lets go of all that is kept (ServerCompare).
  struct TypeFacts {
    std::optional<std::string> send, equality;
  };
  std::unordered_map<uint32_t, TypeFacts>& type_facts() { return type_facts_; }
  void undo_to_mark() override;
  // Made at once, prepared on the server where it first runs (PgStatement::send).
  Statement* prepare_read(const std::string& sql, SqlOutcome* out) override;

  std::vector<PendingOutcome> take_pending() override;
  void adopt_pending(std::vector<PendingOutcome> pending) override;

  // Runs `work` so that its failure leaves an open transaction usable: inside a
  // savepoint of its own unless the caller's mark is set. `result`, when
  // given, is where `work` leaves what the server answered to the statement
  // `sql`.
  bool guarded(SqlOutcome* out, const std::function<bool()>& work, PGresult* const* result = nullptr,
               std::string_view sql = {});

  // Asks the server how the transactions with saves waiting on them ended, when
  // this connection can no longer tell by itself: the watched transaction when
  // the application's own statements may have ended it, and those set aside
  // (prepared for a two-phase commit, or of a connection lost). One statement,
  // only then. A transaction still in progress is asked again at the next
  // save, commit, rollback, begin or execute.
  void learn_outcomes() override;

  // A statement run; one that left no transaction open may have ended the
  // watched one (a retrieval whose text is a COMMIT). Its text may have set
  // what the session reads and writes by, as the application's own can.
  void statement_ran();

  void failure(SqlOutcome* out, const PGresult* r, std::string_view statement) const;

  // Statements can be prepared and run: connected, and not inside a
  // transaction that a failure has ended.
  bool usable() const {
    return PQstatus(pg_) == CONNECTION_OK && PQtransactionStatus(pg_) != PQTRANS_INERROR;
  }

  bool alive() override;

 private:
  // Keeps why the connection was lost the first time it is found so, before
  // a later call on it says only that there is none.
  void found_lost() const;
  static void notice(void* self, const PGresult* r);
  // The server's word that it ends the connection.
  static bool ends_connection(const PGresult* r);

  // Prepares and describes the numbered statement under a new name, each
  // parameter's type left to the server; when the server cannot give one, or
  // the ones it gives fail the statement, with the `declared` types. `out` is
  // untouched when it succeeds; when it fails, it holds the failure of the
  // last try.
  bool prepare_named(const std::string& numbered, const std::string& sql, const std::vector<Oid>& declared,
                     Prepared* prepared, SqlOutcome* out);
  // Prepares and describes the numbered statement under a new name with the
  // parameter types `oids` (0, or none at all, for the server's own); the
  // failure in `out`.
  bool prepare_as(const std::string& numbered, const std::string& sql, const std::vector<Oid>& oids,
                  Prepared* prepared, SqlOutcome* out);
  // Describes the statement prepared as `prepared` where its parameters
  // could be too many to be described (kDescribedParameters), in one round
  // trip and running nothing: its result as the server describes what an
  // EXECUTE of it returns, and the types of its parameters as the server
  // lists them among the session's prepared statements. The failure, of the
  // statement `sql`, in `out`.
  bool describe_apart(Prepared* prepared, std::string_view sql, SqlOutcome* out);
  // Lets the server drop a statement no longer kept (while the transaction
  // can run statements; else it goes with the next trim).
  void forget(const PgStatement& st);
  void keep_session();

  bool lost(SqlOutcome* out, const char* statement);
  std::string lost_reason();
  void ended(bool kept);
  void rolled_back();
  void set_aside();
  void drop_forgotten();

  // The question of how the transactions something waits on ended: the open
  // one's id first, then, when `ask_current`, the status of the watched one,
  // then that of each set aside, in order. No quote, dollar, or comment's end
  // in it, so that it may follow the application's text in one message and
  // never close what that text left open. Every id in it is one this server
  // gave (one taken over from a connection lost was asked on its own first),
  // so it never fails as one the server has not given yet would.
  std::string outcome_question(bool ask_current) const;
  // Takes the answer to outcome_question(ask_current).
  void settle(const PGresult* answer, bool ask_current);

  // What the application's text did, as the server answered its statements.
  struct TextRun;
  // Runs the application's text, with the outcome question after it when
  // `ask`; when `guard`, after a guard's savepoint. A text of one statement
  // goes in one round trip with its guard, each statement parsed on its own
  // (libpq's pipeline); a text of several in one message after the guard's.
  TextRun run_text(std::string_view sql, bool guard, bool ask, bool ask_current, SqlOutcome* out);
  // The text of one statement in a pipeline: the guard's release and
  // savepoint, the text and the question, each parsed on its own, so that a
  // text the server cannot read fails alone. A text naming `parameters`
  // is read (and where `describe`, described) before it runs, in the same
  // round trip.
  void run_pipelined(std::string_view sql, const std::string& guard, bool ask, bool ask_current, bool parameters,
                     bool describe, TextRun* done);
  // The text in one message as the server reads a text, after `lead_in`'s
  // statement (none when ""), with the question when `ask`; false, with the
  // failure in `out`, when it could not be sent.
  bool send_text(const std::string& lead_in, std::string_view sql, bool ask, bool ask_current, TextRun* done,
                 SqlOutcome* out);
  // Takes the text's answers in order, and the question's last: each is
  // held until the next comes, and then taken for the text's.
  void take_answer(PGresult* r, TextRun* done);
  void took_text(PGresult* r, TextRun* done);
  // What the text did to a transaction ended in failure; the text fails
  // where it committed one so ended.
  void ended_in_failure(std::string_view sql, PGTransactionStatusType before, TextRun* run, SqlOutcome* out);
  // Takes the open transaction back to before a text that failed in it;
  // true when the outcome question asked with it was answered.
  bool undo_text(const std::string& guard, bool ask, bool ask_current);

  // The connection's own savepoints (the guards) in the open transaction.
  // A guard is let go as soon as nothing of the application's can stand
  // above it; one set beneath a savepoint of the application's waits for
  // that to go. The server names no savepoint in its answers: the
  // application's are known by the names their statements give, read as the
  // server reads the text (savepoint_names), and the counts stay exact
  // whatever a RELEASE or ROLLBACK TO goes past. Where a name is not known
  // (its bytes on the server, or statements the tags do not follow), they
  // are counted from the command tags alone: a RELEASE or a ROLLBACK TO may
  // go past more than one, and past a guard. Each count is then the most
  // there can be, and a guard with none above it is let go behind a
  // savepoint of its own (a probe) that takes the transaction back when the
  // guard was gone already.
  struct Guard {
    std::string name;
    uint64_t above = 0;  // the application's savepoints above it, below the next guard
    std::vector<std::string> names;  // theirs, oldest first, while `named_`
  };
  // Sets a new guard, letting go before it of the last one where nothing of
  // the application's can stand above it (probing as need be).
  bool set_guard(const std::string& name, SqlOutcome* out);
  // The release of the last guard, as the first statement of the next
  // message, where it is known to be the innermost savepoint ("" for none).
  std::string lead();
  // How the server reads the application's text now, as it reported its
  // settings.
  TextReading reading() const;
  // The savepoints the statements of `tags` named, read as the server read
  // the text `sql` by `read` (savepoint_names), what only the server can
  // tell asked of it where a savepoint statement's name waits on that.
  std::vector<std::optional<std::string>> named_savepoints(std::string_view sql, const std::vector<std::string>& tags,
                                                           const TextReading& read);
  // Asks the server what only it can tell of a text it read by `read`, in
  // one round trip, running nothing, each question read as that text was;
  // false where the open transaction cannot ask (none is open, or a failure
  // ended it).
  bool ask_reading(const ReadingQuestions& questions, const TextReading& read, ServerReading* told);
  // What a statement that succeeded did to the savepoints, by its command
  // tag, and the savepoint it named where that is known ("" for a ROLLBACK
  // that ended the transaction).
  void savepoints_changed(std::string_view tag, const std::optional<std::string>& name = std::nullopt);
  // The counts are exact again; with no guard left, the application's
  // savepoints are followed by name again.
  void exact_guards();
  // The transaction is back at guard `name` (rolled back to it and let go):
  // it and all above it are gone.
  void guard_undone(const std::string& name);

  bool run(const std::string& sql, SqlOutcome* out);
  // The open transaction's id, from the answer to a question of it.
  void took_id(const PGresult* r);
  // Runs `before` (queries of the connection's own, without parameters),
  // `read` with what is bound, and `after`, in one round trip (libpq's
  // pipeline); after a failure nothing later runs. The answers of `before`
  // and `after` in `own`, in order (a null for one that did not come); the
  // read takes its own, false with its failure in `read_failure` where it
  // did not run.
  bool round_trip(const std::vector<std::string>& before, PgStatement& read, const std::vector<std::string>& after,
                  std::vector<PGresult*>* own, SqlOutcome* read_failure);

  PGconn* pg_;
  std::string secret_;
  XactFunctions xact_;
  int lock_timeout_ms_ = 1;
  mutable std::string ended_;   // the server's word that it ends the connection
  mutable std::string reason_;  // why the connection was lost
  bool marked_ = false;
  bool print_whole_ = false;  // print_whole_for_read()
  std::unordered_map<uint32_t, TypeFacts> type_facts_;
  // The id of the open transaction, once a save learned it; its watchers may
  // be of an earlier transaction when `unsure_` (the application's text ran).
  std::string xid_;
  bool unsure_ = false;
  // Why the open transaction failed, where the application's text left it
  // so, for the commit that ends it.
  std::string failed_why_;
  std::vector<PendingOutcome> pending_;
  std::vector<Guard> guards_;  // oldest first
  bool guards_exact_ = true;   // false: the counts are the most there can be
  // While the counts are not exact: a ROLLBACK TO took them so that no
  // RELEASE followed at once (none did yet, when `guards_rolling_back_`).
  // Otherwise what took a guard found gone also let go of a savepoint of the
  // application's beneath it: a RELEASE, or a ROLLBACK TO one beneath it and
  // the RELEASE after it.
  bool guards_rolled_back_ = false;
  bool guards_rolling_back_ = false;
  // Every savepoint of the application's set above a guard is known by its
  // name (Guard::names); false from the first one that is not, until no
  // guard is left.
  bool named_ = true;
  // What the server told of how it read the application's texts: how it
  // keeps names as written, for as long as the connection lasts, by the
  // client encoding and string reading (standard_conforming_strings) it
  // was asked in, which are those of the texts that name them so.
  std::map<std::pair<std::string, bool>, ServerReading> told_;
  uint64_t next_statement_ = 0;
  std::unordered_map<std::string, std::unique_ptr<PgStatement>> statements_;
};

}  // namespace qmrt::data::pg
