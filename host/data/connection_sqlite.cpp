// The SQLite engine of the connection interface.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>

#include "host/data/column_read.h"
#include "host/data/connection.h"

namespace qmrt::data {
namespace {

constexpr size_t kMaxStatements = 256;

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
  bool column_cell(int i, const ColumnType& t, Cell* cell) const override {
    // The value is read with the value functions, which SQLite allows on a
    // connection opened without its mutex (see Connection::open).
    return read_sqlite_value(sqlite3_column_value(st_, i), t, cell);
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

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kPause = std::chrono::milliseconds(2);

  // SQLite counts the tries of one wait from 0; answering 0 gives up.
  static int retry(void* self, int tries) {
    auto* w = static_cast<BusyWait*>(self);
    const auto now = Clock::now();
    if (tries == 0) w->since_ = now;
    if (now - w->since_ >= w->timeout_) return 0;
    std::this_thread::sleep_for(std::min<Clock::duration>(kPause, w->timeout_ - (now - w->since_)));
    return 1;
  }

  std::chrono::milliseconds timeout_;
  Clock::time_point since_;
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
  bool alive() override { return true; }

  Statement* prepare(const std::string& sql, SqlOutcome* out, const ParamTypes*) override {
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
  bool begin(SqlOutcome* out) override { return in_transaction() || start("BEGIN", out); }
  bool begin_write(SqlOutcome* out) override { return in_transaction() || start("BEGIN IMMEDIATE", out); }
  bool commit(SqlOutcome* out) override {
    learn_outcomes();
    if (!ended_by_failure_.empty()) {
      // The engine took back the transaction this commit was to end (and no
      // other has begun since): its work is lost, which the commit says once.
      out->fail("The transaction failed earlier and was rolled back: " + ended_by_failure_, "COMMIT");
      ended_by_failure_.clear();
      return false;
    }
    return !in_transaction() || run("COMMIT", out);
  }
  bool rollback(SqlOutcome* out) override {
    learn_outcomes();
    ended_by_failure_.clear();
    return !in_transaction() || run("ROLLBACK", out);
  }
  bool execute(const std::string& sql, SqlOutcome* out) override;
  bool set_mark(SqlOutcome* out) override { return run("SAVEPOINT qmrt_mark", out); }
  bool release_mark(SqlOutcome* out) override { return run("RELEASE qmrt_mark", out); }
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
      // conflict clause of ROLLBACK, a full disk): the application's next
      // commit must not answer success.
      if (!kept && failed) ended_by_failure_ = failed->text;
      tell_watchers(kept);
    } else if (!open_ && open) {
      ended_by_failure_.clear();  // a new transaction is the application's to end
    }
    open_ = open;
    committed_ = rolled_back_ = false;
    if (!open) savepoints_.clear();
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
  // What the engine said of the statement last prepared, when it begins or
  // ends the transaction or sets, lets go of or rolls back to a savepoint
  // (SQLite's authorizer, which names the savepoint exactly).
  struct Control {
    // kOutside: a statement that means what it says only outside a
    // transaction (a PRAGMA, which may set what a transaction cannot
    // change, an ATTACH or a DETACH).
    enum Kind : uint8_t { kNone, kBegin, kEnd, kSavepoint, kRelease, kRollbackTo, kOutside };
    Kind kind = kNone;
    std::string name;
  };
  static int authorize(void* self, int action, const char* what, const char* name, const char*, const char*) {
    auto& c = static_cast<SqliteConnection*>(self)->control_;
    const std::string_view w = what ? what : "";
    if (action == SQLITE_PRAGMA || action == SQLITE_ATTACH || action == SQLITE_DETACH) {
      if (c.kind == Control::kNone) c.kind = Control::kOutside;
    } else if (action == SQLITE_TRANSACTION) {
      c.kind = w == "BEGIN" ? Control::kBegin : Control::kEnd;
    } else if (action == SQLITE_SAVEPOINT) {
      c.kind = w == "BEGIN" ? Control::kSavepoint : w == "RELEASE" ? Control::kRelease : Control::kRollbackTo;
      c.name = name ? name : "";
    }
    return SQLITE_OK;
  }
  // The application's text as run() runs it: may it hold several
  // statements, is the transaction the one the connection began for it,
  // and the rows its statements returned or wrote.
  struct Text {
    bool several = false;
    bool own = false;
    int64_t rows = 0;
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
      if (sqlite3_prepare_v2(db_, at, static_cast<int>(end - at) + 1, &st, &tail) != SQLITE_OK) {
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
      const Control control = std::move(control_);
      if (text) {
        switch (begin_for_text(control, text, out)) {
          case Step::kRun: break;
          case Step::kSkip: sqlite3_finalize(st); continue;
          case Step::kAgain: sqlite3_finalize(st); at = start; continue;
          case Step::kFail: sqlite3_finalize(st); return false;
        }
      }
      const int64_t changed = sqlite3_total_changes64(db_);
      int64_t returned = 0;
      int rc = SQLITE_ROW;
      while (rc == SQLITE_ROW) returned += (rc = sqlite3_step(st)) == SQLITE_ROW;
      const bool ok = rc == SQLITE_DONE;
      if (!ok) failure(out, {sql, size});
      if (ok && text) {
        // The rows it returned, or else those it wrote: only a statement
        // that wrote sets the engine's count of them.
        if (sqlite3_column_count(st) > 0)
          text->rows += returned;
        else if (sqlite3_total_changes64(db_) != changed)
          text->rows += sqlite3_changes64(db_);
        savepoints_changed(control);
      }
      sqlite3_finalize(st);
      statement_ended(ok ? nullptr : out);
      if (text) text->own = text->own && in_transaction();
      if (!ok) return false;
    }
    return true;
  }
  enum class Step : uint8_t { kRun, kSkip, kAgain, kFail };
  // Before a statement of the application's text: the transaction the
  // connection begins for a text of several statements, out of one.
  Step begin_for_text(const Control& control, Text* text, SqlOutcome* out);
  bool run(const std::string& sql, SqlOutcome* out) { return run(sql.c_str(), sql.size(), out); }
  template <size_t N>
  bool run(const char (&sql)[N], SqlOutcome* out) {
    return run(sql, N - 1, out);
  }

  // What a statement of the application's that succeeded did to the
  // savepoints above the connection's guards.
  void savepoints_changed(const Control& c);
  // Lets go of the guards that nothing of the application's stands above.
  void release_guards();

  sqlite3* db_;
  BusyWait busy_;
  Control control_;
  // The savepoints from the oldest guard still set up, oldest first: each
  // name, and whether it is a guard. A guard that the application's text
  // set a savepoint above stays until that savepoint goes.
  std::vector<std::pair<std::string, bool>> savepoints_;
  bool open_ = false;             // a transaction was open after the last statement
  bool committed_ = false;        // the commit hook ran during the current statement
  bool rolled_back_ = false;      // the rollback hook ran during the current statement
  std::string ended_by_failure_;  // why the engine rolled back the open transaction
  std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> statements_;
};

// A text runs one statement at a time, and a failure takes back what all
// of its statements did, as on the server, where a text goes in one message:
// inside the open transaction back to a guard set before the text (one of
// several statements; one alone is undone by the engine), and out of one in
// a transaction the connection begins for the text, as the server does,
// and commits at its end. The text's own BEGIN takes that transaction over,
// and its COMMIT or ROLLBACK ends it; a transaction the text began and failed
// in is rolled back. The rows counted are those each statement returned, or
// else inserted, updated or deleted.
bool SqliteConnection::execute(const std::string& sql, SqlOutcome* out) {
  const bool was_open = in_transaction();
  Text text;
  text.several = may_hold_several_statements(sql.c_str());
  std::string guard;
  if (text.several && was_open) {
    guard = guard_name(sql.c_str());
    if (!run("SAVEPOINT " + guard, out)) return false;
    savepoints_.emplace_back(guard, true);
  }
  bool ok = run(sql.c_str(), sql.size(), out, &text);
  if (ok && text.own && !run("COMMIT", out)) ok = false;
  SqlOutcome ignored;
  if (!ok && !was_open && in_transaction()) {
    run("ROLLBACK", &ignored);
  } else if (!ok && !guard.empty()) {
    auto it = std::find_if(savepoints_.begin(), savepoints_.end(), [&](const auto& s) { return s.first == guard; });
    if (it != savepoints_.end()) {
      savepoints_.erase(it, savepoints_.end());
      run("ROLLBACK TO " + guard + "; RELEASE " + guard, &ignored);
    }
  }
  release_guards();
  // Out of a transaction, the text's failure is told once, here: no commit
  // after it reports it again.
  if (!was_open) ended_by_failure_.clear();
  if (ok) out->rows = text.rows;
  return ok;
}

SqliteConnection::Step SqliteConnection::begin_for_text(const Control& control, Text* text, SqlOutcome* out) {
  if (!text->several) return Step::kRun;
  // The text's own BEGIN takes over the transaction begun for it, as the
  // server's does.
  if (control.kind == Control::kBegin && text->own) {
    text->own = false;
    return Step::kSkip;
  }
  // A statement of SQLite's own (no server has it) that means what it says
  // only outside a transaction runs outside one: what the text did before
  // it is committed first, and it is prepared again there (SQLite makes a
  // PRAGMA that cannot take effect in a transaction do nothing).
  if (control.kind == Control::kOutside && text->own) {
    text->own = false;
    return run("COMMIT", out) ? Step::kAgain : Step::kFail;
  }
  if (in_transaction() || control.kind == Control::kBegin || control.kind == Control::kEnd ||
      control.kind == Control::kOutside)
    return Step::kRun;
  if (!run("BEGIN", out)) return Step::kFail;
  text->own = true;
  return Step::kRun;
}

void SqliteConnection::savepoints_changed(const Control& c) {
  if (savepoints_.empty()) return;
  if (c.kind == Control::kSavepoint) {
    savepoints_.emplace_back(c.name, false);
  } else if (c.kind == Control::kRelease || c.kind == Control::kRollbackTo) {
    // The newest of that name, as SQLite finds it; none here: one set before them all.
    auto same = [&](const auto& s) { return sqlite3_stricmp(s.first.c_str(), c.name.c_str()) == 0; };
    auto it = std::find_if(savepoints_.rbegin(), savepoints_.rend(), same);
    if (it == savepoints_.rend())
      savepoints_.clear();
    else
      savepoints_.erase(c.kind == Control::kRelease ? std::prev(it.base()) : it.base(), savepoints_.end());
  } else if (c.kind == Control::kEnd) {
    savepoints_.clear();
  }
}

void SqliteConnection::release_guards() {
  SqlOutcome ignored;
  while (!savepoints_.empty() && savepoints_.back().second) {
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
  add_same_value_function(db);  // an update's test of its row (column_read.h)
  *out = SqlOutcome{};
  return std::make_unique<SqliteConnection>(db, busy_timeout_ms);
}

sqlite3* sqlite_handle(Connection& c) {
  return c.engine() == Engine::kSqlite ? static_cast<SqliteConnection&>(c).db() : nullptr;
}

}  // namespace qmrt::data
