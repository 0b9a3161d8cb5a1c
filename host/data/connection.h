// A connection to an SQLite database: what a connected transaction holds. It
// keeps prepared statements for reuse, and the transaction state: a statement
// that writes opens a transaction when none is open, which stays open until a
// commit or a rollback; reads run inside an open transaction or, when none is
// open, on their own. A commit or rollback with no transaction open succeeds.
//
// Every value goes to SQLite through a bound parameter; the only texts spliced
// into statements are identifiers (table and column names of definitions), and
// those are quoted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace qmrt::data {

// The outcome of one database operation, as a transaction reports it.
struct SqlOutcome {
  static constexpr int32_t kSuccess = 0;
  static constexpr int32_t kNotFound = 100;
  static constexpr int32_t kFailure = -1;

  int32_t code = kSuccess;  // the transaction's SQLCode
  int32_t dbcode = 0;       // the database's own code (SQLDBCode)
  std::string text;         // the database's message (SQLErrText)
  std::string sql;          // the statement concerned
  int64_t rows = 0;         // rows retrieved, inserted, updated or deleted (SQLNRows)
  int64_t row = 0;          // an update's failing row (its number in `buffer`), else 0
  uint8_t buffer = 0;       // the rfbuffer code of that row

  bool ok() const { return code >= 0; }
  // A failure that the store itself found (no database code).
  void fail(std::string message, std::string statement = {});
};

class Connection {
 public:
  // Opens a database file (created when missing) or an SQLite URI ("file:...").
  // nullptr with the failure in `out`.
  static std::unique_ptr<Connection> open(const std::string& target, int busy_timeout_ms, SqlOutcome* out);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }
  // Above 0 and unique in the process: the transaction's DBHandle.
  int32_t id() const { return id_; }
  bool in_transaction() const;

  // A statement each call resets and clears, prepared once per text; nullptr with
  // the failure in `out`.
  sqlite3_stmt* prepare(const std::string& sql, SqlOutcome* out);
  // Lets go of the kept statements once there are many; called between
  // operations, never while a statement handed out is in use.
  void trim();
  // Opens a transaction when none is open (a write transaction takes the write
  // lock at once, so a save fails before it changes anything when another holds it).
  bool begin(SqlOutcome* out);
  bool begin_write(SqlOutcome* out);
  bool commit(SqlOutcome* out);
  bool rollback(SqlOutcome* out);
  // Runs statements that bind no values (the application's own SQL text).
  bool execute(const std::string& sql, SqlOutcome* out);

  // Fills `out` from the database's last error.
  void failure(SqlOutcome* out, std::string_view statement) const;

 private:
  Connection() = default;
  bool run(const char* sql, SqlOutcome* out);

  sqlite3* db_ = nullptr;
  int32_t id_ = 0;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

// An identifier quoted for SQLite: "name", with inner quotes doubled; a dotted
// name ("main.t") is quoted part by part.
std::string quote_identifier(std::string_view name);

}  // namespace qmrt::data
