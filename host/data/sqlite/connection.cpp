// The SQLite engine of the connection interface.
#include <sqlite3.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/data/connection.h"
#include "host/data/sqlite/column_compare.h"
#include "host/data/sqlite/text.h"
#include "host/data/sqlite/values.h"

namespace qmrt::data {
namespace {

constexpr size_t kMaxStatements = 256;

// A schema's or a savepoint's name as SQLite compares it: folded to lower
// case (ASCII).
std::string folded(const char* name) {
  std::string s;
  for (const char* p = name; *p; ++p) s += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
  return s;
}

// A statement's text as SQLite keeps it, without the blanks and the ";" of
// empty statements about it.
std::string statement_text(std::string_view sql) {
  auto edge = [](char c) { return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!sql.empty() && edge(sql.front())) sql.remove_prefix(1);
  while (!sql.empty() && edge(sql.back())) sql.remove_suffix(1);
  return std::string(sql);
}

class SqliteConnection;

class SqliteStatement final : public Statement {
 public:
  SqliteStatement(SqliteConnection& c, sqlite3* db, sqlite3_stmt* st, std::string sql)
      : Statement(std::move(sql)), c_(c), db_(db), st_(st) {}
  ~SqliteStatement() override { sqlite3_finalize(st_); }

  int parameter_count() const override { return sqlite3_bind_parameter_count(st_); }
  std::string_view parameter_name(int p) const override {
    const char* n = sqlite3_bind_parameter_name(st_, p);
    if (!n || *n == '?') return {};
    return n + 1;  // past the ':', '@' or '$'
  }
  void bind_null(int p) override { sqlite3_bind_null(st_, p); }
  void bind_integer(int p, int64_t v) override { sqlite3_bind_int64(st_, p, v); }
  void bind_real(int p, double v) override { sqlite3_bind_double(st_, p, v); }
  void bind_text(int p, std::string_view v, bool stable) override {
    sqlite3_bind_text(st_, p, v.data(), static_cast<int>(v.size()), stable ? SQLITE_STATIC : SQLITE_TRANSIENT);
  }

  int column_count() const override { return sqlite3_column_count(st_); }
  StepResult step(SqlOutcome* out) override;
  ValueKind column_kind(int i) const override { return sqlite_value_kind(sqlite3_column_type(st_, i)); }
  int64_t column_integer(int i) const override { return sqlite3_column_int64(st_, i); }
  double column_real(int i) const override { return sqlite3_column_double(st_, i); }
  std::string_view column_text(int i) const override {
    const auto* p = sqlite3_column_type(st_, i) == SQLITE_BLOB
                        ? static_cast<const char*>(sqlite3_column_blob(st_, i))
                        : reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
    return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st_, i))) : std::string_view();
  }
  bool column_cell(int i, const ColumnType& t, Cell* cell, Fit fit) const override {
    // The value is read with the value functions, which SQLite allows on a
    // connection opened without its mutex (see Connection::open).
    return read_sqlite_value(sqlite3_column_value(st_, i), t, cell, fit);
  }
  bool column_cell_held(int i, const ColumnType& t, Cell* cell, Cell* held) const override {
    return read_sqlite_held(sqlite3_column_value(st_, i), t, cell, held);
  }
  int64_t changes() const override { return changes_; }
  void reset() override {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    changes_ = 0;
  }
  bool column_info(int i, ColumnInfo* info, SqlOutcome*) override {
    auto text = [](const char* s) { return s ? std::string(s) : std::string(); };
    info->name = text(sqlite3_column_name(st_, i));
    const char* table = sqlite3_column_table_name(st_, i);
    const char* origin = sqlite3_column_origin_name(st_, i);
    info->table = table && origin ? table : "";
    info->origin = table && origin ? origin : "";
    info->declared = text(sqlite3_column_decltype(st_, i));
    int pk = 0;
    info->key = table && origin &&
                sqlite3_table_column_metadata(db_, sqlite3_column_database_name(st_, i), table, origin, nullptr,
                                              nullptr, nullptr, &pk, nullptr) == SQLITE_OK &&
                pk != 0;
    return true;
  }

 private:
  SqliteConnection& c_;
  sqlite3* db_;
  sqlite3_stmt* st_;
  int64_t changes_ = 0;
};

// Waits for a lock another connection holds, up to the busy timeout. SQLite's
// own wait sleeps longer the longer it has waited (up to 100 ms a try), so under
// many writers a connection that came late tries far more often than one that
// has waited long, and keeps winning the lock: with sixteen clients saving, some
// waited out the whole timeout and failed with "database is locked". Here every
// waiter tries again after the same short sleep, so the lock goes to waiters
// alike and the wait lasts about as long as the saves ahead of it.
class BusyWait {
 public:
  explicit BusyWait(int timeout_ms) : timeout_(timeout_ms) {}
  void attach(sqlite3* db) { sqlite3_busy_handler(db, &BusyWait::retry, this); }
  // Whether a lock another holds is waited for, or given up at once.
  void waiting(bool wait) { waiting_ = wait; }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kPause = std::chrono::milliseconds(2);

  // SQLite counts the tries of one wait from 0; answering 0 gives up.
  static int retry(void* self, int tries) {
    auto* w = static_cast<BusyWait*>(self);
    if (!w->waiting_) return 0;
    const auto now = Clock::now();
    if (tries == 0) w->since_ = now;
    if (now - w->since_ >= w->timeout_) return 0;
    std::this_thread::sleep_for(std::min<Clock::duration>(kPause, w->timeout_ - (now - w->since_)));
    return 1;
  }

  std::chrono::milliseconds timeout_;
  Clock::time_point since_;
  bool waiting_ = true;
};

// How a transaction ended is read from the engine, statement by statement:
// its commit and rollback hooks say what each statement did, and the
// connection being back in autocommit says that the transaction is over. A
// text of several statements runs one statement at a time, so a COMMIT followed
// by a statement that fails on its own counts as the commit it was, and a
// ROLLBACK followed by a BEGIN as the rollback. A COMMIT that fails (a busy or
// full database) leaves the transaction open, and whatever waits on it waiting.
class SqliteConnection final : public Connection {
 public:
  SqliteConnection(sqlite3* db, int busy_timeout_ms) : db_(db), busy_(busy_timeout_ms) {
    busy_.attach(db_);
    sqlite3_commit_hook(
        db_,
        [](void* self) {
          static_cast<SqliteConnection*>(self)->committed_ = true;
          return 0;
        },
        this);
    sqlite3_rollback_hook(
        db_, [](void* self) { static_cast<SqliteConnection*>(self)->rolled_back_ = true; }, this);
    // Set once: setting it again would have every kept statement prepared again.
    sqlite3_set_authorizer(db_, &SqliteConnection::authorize, this);
  }
  ~SqliteConnection() override {
    statements_.clear();
    // Whatever is still open is not committed.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }
  sqlite3* db() const { return db_; }

  Engine engine() const override { return Engine::kSqlite; }
  bool in_transaction() const override { return !sqlite3_get_autocommit(db_); }
  std::unique_ptr<ColumnCompare> compare_columns(const UpdateTable& t) override {
    return sqlite_column_compare(t);
  }
  bool compares_held() const override { return true; }
  bool alive() override { return true; }

  Statement* prepare(const std::string& sql, SqlOutcome* out, const ParamTypes*) override {
    if (refused(out, sql)) return nullptr;
    if (auto it = statements_.find(sql); it != statements_.end()) {
      it->second->reset();
      return it->second.get();
    }
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()) + 1, SQLITE_PREPARE_PERSISTENT,
                                &st, &tail);
    if (rc != SQLITE_OK) {
      failure(out, sql);
      sqlite3_finalize(st);
      return nullptr;
    }
    if (!st) {
      out->fail("the statement is empty", sql);
      return nullptr;
    }
    for (; tail && *tail; ++tail) {
      if (*tail == ' ' || *tail == '\t' || *tail == '\r' || *tail == '\n' || *tail == ';') continue;
      sqlite3_finalize(st);
      out->fail("only one statement is allowed here", sql);
      return nullptr;
    }
    auto kept = std::make_unique<SqliteStatement>(*this, db_, st, sql);
    Statement* s = kept.get();
    statements_.emplace(sql, std::move(kept));
    return s;
  }
  void trim() override {
    if (statements_.size() >= kMaxStatements) statements_.clear();
  }
  // Out of the application's unit of work, its begin begins the next
  // transaction after one the engine ended, as a BEGIN does.
  bool begin(SqlOutcome* out) override {
    if (begin_refused(out, "BEGIN")) return false;
    failure_closed();
    return in_transaction() || start("BEGIN", out);
  }
  bool begin_write(SqlOutcome* out) override {
    return !refused(out, "BEGIN IMMEDIATE") && (in_transaction() || start("BEGIN IMMEDIATE", out));
  }
  bool commit(SqlOutcome* out) override {
    learn_outcomes();
    if (ended_by_failure()) {
      // The engine took back the transaction this commit was to end: its
      // work is lost, which the commit says once. A transaction begun since
      // (one a SAVEPOINT began) goes with it.
      SqlOutcome ignored;
      if (in_transaction()) run("ROLLBACK", &ignored);
      out->fail(failed_commit(), "COMMIT");
      failure_closed();
      return false;
    }
    if (!in_transaction()) return true;
    // A commit that failed answered for the transaction, which the engine
    // may have taken back with it (a full disk): the next is another's.
    if (run("COMMIT", out)) return true;
    failure_closed();
    return false;
  }
  bool rollback(SqlOutcome* out) override {
    learn_outcomes();
    failure_closed();
    return !in_transaction() || run("ROLLBACK", out);
  }
  bool execute(const std::string& sql, SqlOutcome* out) override;
  // A read that goes with the mark runs as its caller steps it.
  bool set_mark(SqlOutcome* out, Statement*) override { return run("SAVEPOINT qmrt_mark", out); }
  bool release_mark(SqlOutcome* out, Statement*, bool* read_ran) override {
    if (read_ran) *read_ran = true;
    return run("RELEASE qmrt_mark", out);
  }
  void undo_to_mark() override {
    SqlOutcome ignored;
    run("ROLLBACK TO qmrt_mark; RELEASE qmrt_mark", &ignored);
  }

  // A transaction that ended where this connection did not look (a statement
  // run on the handle directly) counts as undone.
  void learn_outcomes() override {
    if (open_ && sqlite3_get_autocommit(db_)) {
      open_ = false;
      tell_watchers(false);
    }
  }

  // Called as each statement run on the connection comes back, done or failed
  // (`failed` then holds why): when the transaction that was open is over, its
  // watchers learn how, from what the engine's hooks saw during the statement.
  void statement_ended(const SqlOutcome* failed) {
    const bool open = !sqlite3_get_autocommit(db_);
    if (open_ && !open) {
      const bool kept = !rolled_back_ && (committed_ || !failed);
      // A statement that failed and took the whole transaction with it (a
      // conflict clause of ROLLBACK, a trigger's RAISE(ROLLBACK), a full
      // disk): the application's commit must not answer success. A
      // transaction begun within the application's text goes with the
      // text's own failure, which says so.
      if (!kept && failed && (!text_begun_ || *text_begun_ == begun_)) transaction_failed(failed->text);
      tell_watchers(kept);
    } else if (!open_ && open) {
      ++begun_;
    }
    open_ = open;
    committed_ = rolled_back_ = false;
    if (!open) {
      savepoints_.clear();
      savepoints_ended();
    }
  }

 private:
  void failure(SqlOutcome* out, std::string_view statement) const {
    out->code = SqlOutcome::kFailure;
    out->dbcode = sqlite3_extended_errcode(db_);
    out->text = sqlite3_errmsg(db_);
    out->sql = std::string(statement);
  }
  template <size_t N>
  bool start(const char (&sql)[N], SqlOutcome* out) {
    learn_outcomes();
    return run(sql, out);
  }
  // Schemas by their places in the connection's list (sqlite3_db_name()):
  // SQLite attaches at most 125 beside the main and the temporary one.
  using Schemas = std::bitset<128>;
  // What the engine said of the statement last prepared, when it begins or
  // ends the transaction or sets, lets go of or rolls back to a savepoint
  // (SQLite's authorizer, which names the savepoint exactly).
  struct Control {
    // kOutside: a statement that SQLite does not run, or does not apply,
    // inside a transaction (see outside_transaction()).
    enum Kind : uint8_t { kNone, kBegin, kEnd, kSavepoint, kRelease, kRollbackTo, kOutside };
    Kind kind = kNone;
    std::string name;
    // The authorizer heard of something the statement changes, or of a
    // pragma, transaction or savepoint: of all but a VACUUM, and a DROP or
    // CREATE ... IF [NOT] EXISTS that has nothing to do.
    bool named = false;
    // The schemas whose rows (the schema's own too) the statement writes,
    // its triggers' included: each one whose write lock the statement
    // takes as it begins. Not a pragma's.
    Schemas writes;
    // It creates a temporary trigger, which SQLite names as an insert into
    // the schema table of its table's schema: only the temporary one's is
    // written.
    bool temporary_trigger = false;
  };
  static int authorize(void* self, int action, const char* what, const char* name, const char* schema,
                       const char*) {
    auto& c = static_cast<SqliteConnection*>(self)->control_;
    const std::string_view w = what ? what : "";
    if (action != SQLITE_READ && action != SQLITE_SELECT && action != SQLITE_FUNCTION && action != SQLITE_RECURSIVE)
      c.named = true;
    // The schema is the last argument, but ALTER TABLE's first.
    const char* written = action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE ||
                                  action == SQLITE_ANALYZE || action == SQLITE_REINDEX
                              ? schema
                          : action == SQLITE_ALTER_TABLE ? what
                                                         : nullptr;
    if (action == SQLITE_CREATE_TEMP_TRIGGER) c.temporary_trigger = true;
    if (written && !c.temporary_trigger) {
      sqlite3* db = static_cast<SqliteConnection*>(self)->db_;
      for (size_t i = 0; i < c.writes.size(); ++i) {
        const char* name = sqlite3_db_name(db, static_cast<int>(i));
        if (!name) break;
        if (sqlite3_stricmp(name, written) == 0) {
          c.writes.set(i);
          break;
        }
      }
    }
    if ((action == SQLITE_PRAGMA && sqlite::pragma_runs_outside(w, name != nullptr)) ||
        action == SQLITE_ATTACH || action == SQLITE_DETACH) {
      if (c.kind == Control::kNone) c.kind = Control::kOutside;
      // In the transaction begun for the application's text, a statement
      // that runs outside one is prepared to be known for what it is, and
      // then run outside it: SQLite's own refusal there, or its doing
      // nothing, is not to be met (a statement that fails to prepare for
      // another reason still fails: an unknown schema, a syntax error).
      if (static_cast<SqliteConnection*>(self)->ignore_outside_) return SQLITE_IGNORE;
    } else if (action == SQLITE_TRANSACTION) {
      c.kind = w == "BEGIN" ? Control::kBegin : Control::kEnd;
      c.name = std::string(w);  // BEGIN, COMMIT or ROLLBACK
    } else if (action == SQLITE_SAVEPOINT) {
      c.kind = w == "BEGIN" ? Control::kSavepoint : w == "RELEASE" ? Control::kRelease : Control::kRollbackTo;
      c.name = name ? name : "";
    }
    return SQLITE_OK;
  }
  // The application's text as run() runs it: may it hold several
  // statements, is the transaction the one the connection began for it,
  // does its statement about to run set the savepoint that takes that
  // transaction over, and the rows its statements returned or wrote.
  struct Text {
    std::string_view sql;
    bool several = false;
    bool own = false;
    bool opening = false;
    int64_t rows = 0;
    // The bytes read ahead so far (take_locks()), which stay within
    // twice the text's.
    size_t looked = 0;
    // The last statement run outside a transaction that committed what
    // the text had done before it: a later failure says so.
    std::string committed_before;
  };
  // Runs each statement of `sql` in turn, stopping at the first that fails.
  // SQLite reads a text up to its terminating NUL without copying it, where
  // a length short of that NUL would copy the rest of the text for every
  // statement: the text given always ends in one (`size` bytes, then a NUL).
  // A NUL within the text ends it there: SQLite reads no statement past it.
  // The application's `text` runs as execute() says.
  bool run(const char* sql, size_t size, SqlOutcome* out, Text* text = nullptr) {
    const char* at = sql;
    const char* end = sql + size;
    while (at < end) {
      const char* const start = at;
      sqlite3_stmt* st = nullptr;
      const char* tail = nullptr;
      control_ = {};
      ignore_outside_ = text && text->own;
      const int prepared = sqlite3_prepare_v2(db_, at, static_cast<int>(end - at) + 1, &st, &tail);
      ignore_outside_ = false;
      if (prepared != SQLITE_OK) {
        failure(out, {sql, size});
        return false;
      }
      if (!st) {
        // Blanks or a comment, up to the end or to a NUL, where the tail
        // stays where it was.
        if (!tail || tail <= at) break;
        at = tail;
        continue;
      }
      at = tail ? tail : end;
      Control control = std::move(control_);
      // SQLite names nothing of a VACUUM to the authorizer, nor of a DROP
      // or CREATE ... IF [NOT] EXISTS with nothing to do; a VACUUM is the
      // statement that begins with that word.
      if (!control.named && !sqlite3_stmt_readonly(st) && sqlite::is_vacuum(sqlite3_sql(st)))
        control.kind = Control::kOutside;
      // In the application's unit of work the engine ended, only what
      // closes it runs; its BEGIN fails, as its begin does.
      if (text && control.kind != Control::kEnd &&
          (control.kind == Control::kBegin ? begin_refused(out, {sql, size}) : refused(out, {sql, size}))) {
        sqlite3_finalize(st);
        return false;
      }
      if (text) {
        switch (begin_for_text(control, st, static_cast<size_t>(start - sql), text, out)) {
          case Step::kRun: break;
          case Step::kSkip: sqlite3_finalize(st); continue;
          case Step::kAgain: sqlite3_finalize(st); at = start; continue;
          case Step::kFail: sqlite3_finalize(st); return false;
        }
      }
      const bool ended = ended_by_failure();
      const int64_t changed = sqlite3_total_changes64(db_);
      int64_t returned = 0;
      int rc = SQLITE_ROW;
      while (rc == SQLITE_ROW) returned += (rc = sqlite3_step(st)) == SQLITE_ROW;
      bool ok = rc == SQLITE_DONE;
      if (!ok) failure(out, {sql, size});
      bool commit = false;
      if (ok && text) {
        // The rows it returned, or else those it wrote: only a statement
        // that wrote sets the engine's count of them.
        if (sqlite3_column_count(st) > 0)
          text->rows += returned;
        else if (sqlite3_total_changes64(db_) != changed)
          text->rows += sqlite3_changes64(db_);
        commit = savepoints_changed(control, std::exchange(text->opening, false));
      }
      sqlite3_finalize(st);
      statement_ended(ok ? nullptr : out);
      if (text) ok = after_failure(control, ended, ok, out);
      // The savepoint that opened the transaction let go of: the
      // transaction commits, as SQLite commits one that a savepoint opened.
      if (commit) ok = run("COMMIT", out);
      if (text) text->own = text->own && in_transaction();
      if (!ok) return false;
    }
    return true;
  }
  enum class Step : uint8_t { kRun, kSkip, kAgain, kFail };
  // What a statement of the application's text, done (`ok`) or failed with
  // `out`, did to a unit of work the engine ended (`ended`: before it ran):
  // the application's own ROLLBACK closes it, and so does its COMMIT
  // finding no transaction open, which fails saying why, and, out of the
  // application's unit of work, its BEGIN, which begins the next. In the
  // application's own unit of work that ROLLBACK succeeds, as the engine
  // did what it asks; out of one it answers as the engine does. A COMMIT
  // that failed and took its own transaction with it (a full disk) has
  // answered for it, and closed it too. Whether the statement succeeded.
  bool after_failure(const Control& control, bool ended, bool ok, SqlOutcome* out) {
    if (control.kind == Control::kBegin) {
      if (ok) failure_closed();
      return ok;
    }
    if (control.kind != Control::kEnd) return ok;
    const bool rollback = control.name == "ROLLBACK";
    if (ok || in_transaction()) {
      if (rollback) failure_closed();
      return ok;
    }
    if (rollback && ended && unit_of_work()) {
      *out = SqlOutcome{};
      ok = true;
    } else if (!rollback && ended) {
      out->text = failed_commit();
    }
    failure_closed();
    return ok;
  }
  // Before statement `st` of the application's text, at `from` in it: the
  // transaction the connection begins for a text of several statements,
  // out of one.
  Step begin_for_text(const Control& control, sqlite3_stmt* st, size_t from, Text* text, SqlOutcome* out);
  // In the transaction just begun for the text at its statement at `from`,
  // which writes what `first` says: takes the write lock of each schema a
  // later statement may write (see begin_for_text()); false where the
  // text's own BEGIN IMMEDIATE or EXCLUSIVE was refused one.
  bool take_locks(const Control& first, size_t from, Text* text, SqlOutcome* out);
  // Takes the write lock of `schema` in the open transaction, waiting for
  // another connection's up to the busy timeout or not at all; whether it
  // is held.
  bool lock(const char* schema, bool wait);
  // The schemas that the statement at `from` in the text writes, as SQLite
  // prepares it now; none where it does not prepare.
  std::optional<Schemas> asked_writes(const Text& text, size_t from);
  bool run(const std::string& sql, SqlOutcome* out) { return run(sql.c_str(), sql.size(), out); }
  template <size_t N>
  bool run(const char (&sql)[N], SqlOutcome* out) {
    return run(sql, N - 1, out);
  }

  // What a statement of the application's that succeeded did to the
  // savepoints followed (`opening`: it set the savepoint that took over the
  // transaction the connection began); true when it let go of that one.
  bool savepoints_changed(const Control& c, bool opening);
  // Lets go of the guards that nothing of the application's stands above.
  void release_guards();

  sqlite3* db_;
  BusyWait busy_;
  Control control_;
  bool ignore_outside_ = false;  // the authorizer's: see authorize()
  // The savepoints followed, oldest first: from the application's that took
  // over a transaction the connection began for a text, or else from the
  // oldest guard still set up. A guard that the application's text set a
  // savepoint above stays until that savepoint goes.
  enum class Mark : uint8_t { kApplications, kGuard, kOpening };
  std::vector<std::pair<std::string, Mark>> savepoints_;
  uint64_t begun_ = 0;            // transactions begun, on this connection's statements
  bool open_ = false;             // a transaction was open after the last statement
  bool committed_ = false;        // the commit hook ran during the current statement
  bool rolled_back_ = false;      // the rollback hook ran during the current statement
  // While the application's text runs: the transactions begun before it.
  std::optional<uint64_t> text_begun_;
  std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> statements_;
};

// A text runs one statement at a time, and a failure takes back what all
// of its statements did, as on the server, where a text goes in one message:
// inside the open transaction back to a guard set before the text (one of
// several statements; one alone is undone by the engine), and out of one in
// a transaction the connection begins for the text, as the server does,
// and commits at its end. That transaction begins at the text's first
// statement that writes: what it reads before reads as a statement on its
// own would, and the text waits for another connection's write lock as its
// statements would on their own, running once (SQLite does not wait for a
// transaction that holds a read to go on to write: the transaction takes
// first the write locks its later statements need, take_locks()). The
// text's own BEGIN, or a SAVEPOINT, takes that transaction over, and its
// COMMIT or ROLLBACK ends it; a transaction the text began and failed in is
// rolled back. A statement that runs only outside a transaction commits
// what the text did before it, which a later failure says. The rows counted
// are those each statement returned, or else inserted, updated or deleted.
bool SqliteConnection::execute(const std::string& sql, SqlOutcome* out) {
  const bool was_open = in_transaction();
  const uint64_t begun = begun_;
  // What the engine ended before the text, the text's statements run
  // without it (in the application's unit of work, they do not run).
  if (!was_open && !unit_of_work()) ran_after_failure();
  Text text;
  text.sql = sql;
  text.several = may_hold_several_statements(sql.c_str());
  std::string guard;
  const size_t savepoints = savepoints_set();
  if (text.several && was_open) {
    guard = guard_name(sql.c_str());
    if (!run("SAVEPOINT " + guard, out)) return false;
    savepoints_.emplace_back(guard, Mark::kGuard);
  }
  text_begun_ = begun;
  bool ok = run(sql.c_str(), sql.size(), out, &text);
  if (ok && text.own && !run("COMMIT", out)) ok = false;
  SqlOutcome ignored;
  if (!ok && in_transaction() && begun_ != begun) {
    // The transaction open now began within the text (the one open before
    // it, if any, the text ended).
    run("ROLLBACK", &ignored);
  } else if (!ok && !guard.empty()) {
    auto it = std::find_if(savepoints_.begin(), savepoints_.end(), [&](const auto& s) { return s.first == guard; });
    if (it != savepoints_.end()) {
      savepoints_.erase(it, savepoints_.end());
      run("ROLLBACK TO " + guard + "; RELEASE " + guard, &ignored);
      savepoints_ended(savepoints);  // those the text set are gone with it
    }
  }
  release_guards();
  if (!ok && !text.committed_before.empty())
    out->text += " (the statements before " + text.committed_before + " were committed)";
  text_begun_.reset();
  if (ok) out->rows = text.rows;
  return ok;
}

SqliteConnection::Step SqliteConnection::begin_for_text(const Control& control, sqlite3_stmt* st, size_t from,
                                                        Text* text, SqlOutcome* out) {
  if (!text->several) return Step::kRun;
  if (text->own) {
    // The text's own BEGIN takes over the transaction begun for it, as the
    // server's does; so does its SAVEPOINT, which would have begun one.
    if (control.kind == Control::kBegin) {
      text->own = false;
      failure_closed();
      return Step::kSkip;
    }
    if (control.kind == Control::kSavepoint) {
      text->own = false;
      text->opening = true;
    }
    // A statement of SQLite's own (no server has it) that SQLite does not
    // run, or does not apply, inside a transaction runs outside one: what
    // the text did before it is committed first, and it is prepared again
    // there (SQLite makes a PRAGMA foreign_keys prepared in a transaction do
    // nothing).
    if (control.kind == Control::kOutside) {
      text->own = false;
      if (!run("COMMIT", out)) return Step::kFail;
      text->committed_before = statement_text(sqlite3_sql(st));
      return Step::kAgain;
    }
    return Step::kRun;
  }
  if (in_transaction() || control.kind != Control::kNone || sqlite3_stmt_readonly(st)) return Step::kRun;
  if (!run("BEGIN", out)) return Step::kFail;
  text->own = true;
  return take_locks(control, from, text, out) ? Step::kRun : Step::kFail;
}

// SQLite waits for another connection's lock on a schema (calls the busy
// handler) only while the transaction holds nothing of that schema: once it
// has read it, a write is refused at once, since the other could not commit
// while the read is held (or, in WAL mode, the read would be out of date).
// So as the transaction begins for the text, before its first statement
// runs, it takes the write lock of each schema other than the temporary one
// that a later statement, up to the transaction's end, may write (those the
// first one writes it takes, waiting, as it begins); one whose statements
// write only temporary tables takes none. The later statements are read
// ahead from the text's words (one may name what an earlier one creates,
// and not be prepared yet). A free lock is taken at once. One another
// connection holds is waited for only where SQLite, preparing the statement
// now, says it writes the schema (where what it prepares now is what it
// will prepare when the statement comes), or where its words do not tell;
// and where the wait is refused the text goes on without it: a statement
// that then writes the schema is refused as SQLite refuses it, and no text
// fails on a guess. The text's own BEGIN IMMEDIATE or EXCLUSIVE asks for
// every lock, and fails the text where one is refused, as it fails on its own.
bool SqliteConnection::take_locks(const Control& first, size_t from, Text* text, SqlOutcome* out) {
  struct Open {
    size_t place;
    const char* name;
    std::string folded;
  };
  std::vector<Open> open;
  for (size_t i = 0; i < first.writes.size(); ++i) {
    const char* schema = sqlite3_db_name(db_, static_cast<int>(i));
    if (!schema) break;
    if (i != 1 && !first.writes.test(i) && sqlite3_db_readonly(db_, schema) == 0)
      open.push_back({i, schema, folded(schema)});
  }
  const std::string_view sql = text->sql;
  sqlite::TextWords words(db_);
  bool first_one = true;
  size_t at = from;
  while (!open.empty() && at < sql.size()) {
    // Never more than twice over the text, however many transactions it
    // begins: past that, any schema left may be written.
    if (text->looked > 2 * sql.size()) break;
    const size_t start = at;
    const sqlite::Ahead a = sqlite::read_ahead(sql, at);
    text->looked += a.next - at;
    at = a.next;
    if (std::exchange(first_one, false)) {
      words.passed(a);
      continue;
    }
    if (a.kind == sqlite::Ahead::kEnds || a.kind == sqlite::Ahead::kOutside) return true;
    if (a.kind == sqlite::Ahead::kLocks) {
      for (int i = 0; const char* schema = sqlite3_db_name(db_, i); ++i) {
        if (i != 1 && sqlite3_db_readonly(db_, schema) == 0 && !lock(schema, true)) {
          failure(out, sql);
          return false;
        }
      }
      return true;
    }
    if (a.kind != sqlite::Ahead::kWrites) continue;
    const sqlite::Written written = words.writes(a);
    bool asked = false;
    std::optional<Schemas> says;
    for (auto o = open.begin(); o != open.end();) {
      if (!written.may(o->folded)) {
        ++o;
        continue;
      }
      if (!lock(o->name, false)) {
        if (!std::exchange(asked, true) && words.settled() && a.verb != sqlite::Ahead::kPragma)
          says = asked_writes(*text, start);
        if (says && !says->test(o->place)) {
          ++o;
          continue;
        }
        lock(o->name, true);
      }
      o = open.erase(o);
    }
    words.passed(a);
  }
  if (at < sql.size()) {
    for (const Open& o : open) {
      if (!lock(o.name, false)) lock(o.name, true);
    }
  }
  return true;
}

// SQLite has no statement that takes one schema's write lock alone (BEGIN
// IMMEDIATE takes them all); opening a value for writing does, and the
// transaction keeps it. The row asked for is none (the schema table's rows
// begin at 1), so nothing is opened, and nothing changes.
bool SqliteConnection::lock(const char* schema, bool wait) {
  busy_.waiting(wait);
  sqlite3_blob* blob = nullptr;
  sqlite3_blob_open(db_, schema, "sqlite_master", "sql", 0, 1, &blob);
  if (blob) sqlite3_blob_close(blob);
  busy_.waiting(true);
  return sqlite3_txn_state(db_, schema) == SQLITE_TXN_WRITE;
}

std::optional<SqliteConnection::Schemas> SqliteConnection::asked_writes(const Text& text, size_t from) {
  Control kept = std::move(control_);
  control_ = {};
  sqlite3_stmt* st = nullptr;
  std::optional<Schemas> writes;
  if (sqlite3_prepare_v2(db_, text.sql.data() + from, static_cast<int>(text.sql.size() - from) + 1, &st,
                         nullptr) == SQLITE_OK &&
      st)
    writes = control_.writes;
  sqlite3_finalize(st);
  control_ = std::move(kept);
  return writes;
}

bool SqliteConnection::savepoints_changed(const Control& c, bool opening) {
  // The application's, as what watches the transaction follows them (SQLite
  // compares their names without case, in ASCII).
  if (c.kind == Control::kSavepoint)
    savepoint_set(folded(c.name.c_str()));
  else if (c.kind == Control::kRelease)
    savepoint_released(folded(c.name.c_str()));
  else if (c.kind == Control::kRollbackTo)
    savepoint_rolled_back(folded(c.name.c_str()));
  if (opening) {
    // Followed from here on: when it is let go of, the transaction commits.
    savepoints_.emplace_back(c.name, Mark::kOpening);
    return false;
  }
  if (savepoints_.empty()) return false;
  if (c.kind == Control::kSavepoint) {
    savepoints_.emplace_back(c.name, Mark::kApplications);
  } else if (c.kind == Control::kRelease || c.kind == Control::kRollbackTo) {
    // The newest of that name, as SQLite finds it; none here: one set before them all.
    auto same = [&](const auto& s) { return sqlite3_stricmp(s.first.c_str(), c.name.c_str()) == 0; };
    auto it = std::find_if(savepoints_.rbegin(), savepoints_.rend(), same);
    if (it == savepoints_.rend()) {
      savepoints_.clear();
    } else {
      const auto from = c.kind == Control::kRelease ? std::prev(it.base()) : it.base();
      const bool opening_one = from != savepoints_.end() && from->second == Mark::kOpening;
      savepoints_.erase(from, savepoints_.end());
      return opening_one;
    }
  } else if (c.kind == Control::kEnd) {
    savepoints_.clear();
  }
  return false;
}

void SqliteConnection::release_guards() {
  SqlOutcome ignored;
  while (!savepoints_.empty() && savepoints_.back().second == Mark::kGuard) {
    const std::string name = std::move(savepoints_.back().first);
    savepoints_.pop_back();
    run("RELEASE " + name, &ignored);
  }
}

StepResult SqliteStatement::step(SqlOutcome* out) {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return StepResult::kRow;
  if (rc == SQLITE_DONE) {
    changes_ = sqlite3_changes64(db_);
    c_.statement_ended(nullptr);
    return StepResult::kDone;
  }
  out->code = SqlOutcome::kFailure;
  out->dbcode = sqlite3_extended_errcode(db_);
  out->text = sqlite3_errmsg(db_);
  out->sql = sql();
  sqlite3_reset(st_);
  c_.statement_ended(out);
  return StepResult::kFailed;
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const std::string& target, int busy_timeout_ms, SqlOutcome* out) {
  sqlite3* db = nullptr;
  // No thread shares a connection: SQLite need not lock it for each call, and
  // a value a statement answers is then read with the value functions, as
  // only a value of a connection without its mutex may be.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(target.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    out->code = SqlOutcome::kFailure;
    out->dbcode = rc;
    out->text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    out->sql.clear();
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  add_same_value_functions(db);  // an update's tests of its row (sqlite/values.h)
  *out = SqlOutcome{};
  return std::make_unique<SqliteConnection>(db, busy_timeout_ms);
}

sqlite3* sqlite_handle(Connection& c) {
  return c.engine() == Engine::kSqlite ? static_cast<SqliteConnection&>(c).db() : nullptr;
}

}  // namespace qmrt::data
