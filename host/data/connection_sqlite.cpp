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
  bool execute(const std::string& sql, SqlOutcome* out) override {
    if (!run(sql, out)) return false;
    out->rows = sqlite3_changes64(db_);
    return true;
  }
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
  // Runs each statement of `sql` in turn, stopping at the first that fails.
  // SQLite reads a text up to its terminating NUL without copying it, where
  // a length short of that NUL would copy the rest of the text for every
  // statement: the text given always ends in one (`size` bytes, then a NUL).
  // A NUL within the text ends it there: SQLite reads no statement past it.
  bool run(const char* sql, size_t size, SqlOutcome* out) {
    const char* at = sql;
    const char* end = sql + size;
    while (at < end) {
      sqlite3_stmt* st = nullptr;
      const char* tail = nullptr;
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
      int rc = SQLITE_ROW;
      while (rc == SQLITE_ROW) rc = sqlite3_step(st);
      const bool ok = rc == SQLITE_DONE;
      if (!ok) failure(out, {sql, size});
      sqlite3_finalize(st);
      statement_ended(ok ? nullptr : out);
      if (!ok) return false;
    }
    return true;
  }
  bool run(const std::string& sql, SqlOutcome* out) { return run(sql.c_str(), sql.size(), out); }
  template <size_t N>
  bool run(const char (&sql)[N], SqlOutcome* out) {
    return run(sql, N - 1, out);
  }

  sqlite3* db_;
  BusyWait busy_;
  bool open_ = false;             // a transaction was open after the last statement
  bool committed_ = false;        // the commit hook ran during the current statement
  bool rolled_back_ = false;      // the rollback hook ran during the current statement
  std::string ended_by_failure_;  // why the engine rolled back the open transaction
  std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> statements_;
};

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
