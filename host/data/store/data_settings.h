// The data layer's host settings: which database transactions connect to and how
// long a statement waits for a lock another connection holds.
//
// The database is a file path, or "" / ":memory:" for a database in memory that
// every transaction of the runtime shares and that lives as long as the runtime
// (the default). A transaction whose own `database` is set connects there
// instead (":memory:" meaning the runtime's database in memory too).
//
// Locks: in a file, a connection that writes keeps other writers out until its
// transaction ends, while readers go on reading what was last committed; in
// memory, a connection that writes keeps the others from reading too. Either way
// a statement that finds the lock taken waits up to the busy timeout and then
// fails ("database is locked"); nothing waits for ever.
//
// The database may also be a PostgreSQL server: "postgresql:KEYWORDS" (libpq's
// connection keywords, "postgresql:host=/run/db dbname=app") or a
// "postgresql://" URI. Transactions that name no database of their own then
// connect there. A transaction picks PostgreSQL by its own `dbms` too
// ("postgresql"), with `servername` (host), `database` (database name), `logid`,
// `logpass` and `dbparm` (further keywords, "port=5433 sslmode=require"); the
// password may also come from libpq's password file or environment. Any other
// `dbms` (empty, "sqlite") is SQLite. Whatever the keywords say, strings travel
// as LATIN1, one byte for each character.
//
// Host settings (host_settings.h): "database" (a path, "" or ":memory:", or a
// PostgreSQL connection),
// "database_busy_timeout" (milliseconds), "rowframe_folders" (folders of the
// application's <name>.json definitions) and "rowframe_definitions" ({name:
// definition} given in place; see store/definition_registry.h).
#pragma once

#include <string>
#include <string_view>

#include "host/data/connection.h"
#include "host/runtime/runtime.h"

namespace qmrt::data {

// A transaction's fields that say where it connects.
struct TransactionFields {
  std::string dbms, servername, database, logid, logpass, dbparm;
};

class DataSettings : public Service {
 public:
  explicit DataSettings(Runtime&);
  ~DataSettings() override;

  // "" when applied, else what is wrong with the target.
  std::string set_database(std::string target);
  const std::string& database() const { return database_; }
  void set_busy_timeout_ms(int ms) { busy_timeout_ms_ = ms < 0 ? 0 : ms; }
  int busy_timeout_ms() const { return busy_timeout_ms_; }

  // What SQLite opens for a transaction whose `database` is `own` ("" when it
  // names none): a file path, or the URI of the runtime's database in memory.
  std::string open_target(std::string_view own = {});
  // Connects a transaction with these fields; nullptr with the failure in `out`.
  std::unique_ptr<Connection> connect(const TransactionFields& f, SqlOutcome* out);

 private:
  std::string database_;
  bool server_ = false;  // database_ names a PostgreSQL connection
  ServerTarget server_target_;
  int busy_timeout_ms_ = 1000;
  std::string memory_uri_;
  std::unique_ptr<Connection> keeper_;  // holds the database in memory open between connections
};

}  // namespace qmrt::data
