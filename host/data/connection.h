// A connection to a database: what a connected transaction holds. One interface,
// one engine per kind of database: SQLite (a file, or the runtime's database in
// memory; the default) and PostgreSQL (a server reached through libpq).
//
// Callers see one behaviour on both. A statement that writes opens a transaction
// when none is open, which stays open until a commit or a rollback; reads run
// inside an open transaction or, when none is open, on their own. A commit or
// rollback with no transaction open succeeds. A statement that fails inside an
// open transaction undoes only its own work and leaves the transaction usable
// (PostgreSQL would abort the whole transaction: its engine wraps each statement
// in a savepoint). The application's text is one statement in this: when any
// statement of it fails, the work of all of them is undone, in a transaction
// (which goes on as it was before the text) and out of one; a transaction the
// text began goes with it, in a transaction too where the text ended the one
// it began in, and what the text itself committed before it failed stays. A
// text waits for another connection's locks as its statements would, each on
// its own. A text that let go of, or rolled back to, a savepoint set before it
// went back past where it began: its failure then undoes only what the
// database undoes (PostgreSQL keeps the transaction failed until the
// application rolls back). Outcomes carry the same codes: SQLCode 0, 100 or -1,
// and an execute counts the rows its text's statements returned, inserted,
// updated or deleted (SQLNRows), none for a text that did none of it.
//
// Every value goes to the database through a bound parameter; the only texts
// spliced into statements are identifiers (table and column names of
// definitions), and those are quoted. Statements name their parameters as
// SQLite does (":name", "?", "?N"); the PostgreSQL engine translates them.
//
// The application's settings of a PostgreSQL session stand as it makes them
// (by SET, SET LOCAL, set_config, its role or its database): what its own
// statements and the store's writes see of them is what they see on any
// other client. The engine reads what it needs whatever they are: dates, time
// stamps and intervals in one form whatever style prints them (pg/styles.h),
// numbers and texts in binary form where a result allows. It holds two
// settings, each only where it cannot read otherwise:
// - client_encoding, for good: strings here are single bytes, and every text
//   the server sends, in either form, is in the encoding the session names.
//   An application's SET of it is put back at once.
// - extra_float_digits, bytea_output, DateStyle and IntervalStyle, for one
//   statement of a data store whose update compares retrieved values: where
//   a compared column of a retrieve's result in text form may print a float
//   and the session prints one with fewer digits than it holds (0 or below),
//   is of a type of the database's own holding a bytea the session prints in
//   the escape form, or is made of instants the session's date style prints
//   with a zone's name (or of values another style reads otherwise), the
//   retrieve's statement runs with the digits that print every one, the hex
//   form, the ISO date style (the order of a date's fields as the session has
//   it) and the "postgres" interval style, so that what the store keeps of a
//   value reads back as that very value, or prints as it does at a save;
//   every value that statement prints, its own expressions' too, then prints
//   so. Out of a transaction the hold lasts for that statement alone; in one
//   the styles are given back in the same round trip and the digits and the
//   bytea form after it, each unless the statement set it itself. Nothing is
//   held while the store writes (pg/settings.h). The same four are held for
//   the read by which a save learns what it wrote, where it learns the text
//   of a type without a binary form that may print a float (pg/same.h):
//   inside that read's own savepoint, which is rolled back after it, so the
//   session's settings are then what they were.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct pg_conn;

namespace qmrt::data {

class Cell;
struct ColumnType;
enum class ColumnKind : uint8_t;
struct Definition;
struct Row;
struct SentForm;
struct KeptRow;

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

// How a result value is held: what the engine read, before the column's type
// in a definition says what it becomes.
enum class ValueKind : uint8_t { kNull, kInteger, kReal, kText, kBlob };

// How closely a cell holds a value read into it (Statement::column_cell). No
// reading wraps a whole number: one beyond a long or ulong column's range is
// no value of it.
enum class Fit : uint8_t {
  // Any column's reading: a fraction goes toward zero in a long or ulong
  // column, a number is its nearest float in a real or number one, and a
  // decimal keeps 28 places.
  kNearest,
  // A column a save finds its row by (a key, by the database's own
  // equality; a column SQLite's compare reads again, qmrt_same): the cell
  // holds the very value, or the reading refuses it, so that no two values
  // of the column read as one cell.
  kExact,
  // A column a save may yet find its row by or compare, once the store names
  // an update table or a where mode: read as kNearest, the cell marked
  // (Cell::inexact) where it does not hold the very value, as kExact tells.
  kMarked,
};

enum class StepResult : uint8_t { kRow, kDone, kFailed };

// What a named parameter is meant to hold, for a database that cannot tell from
// the statement alone (":name IS NULL"): names in lower case.
enum class ParamType : uint8_t { kText, kInteger, kReal, kDecimal, kDate, kTime, kDateTime };
using ParamTypes = std::vector<std::pair<std::string, ParamType>>;

// What a result column is, for a definition made from a statement.
struct ColumnInfo {
  std::string name;      // as the statement names it
  std::string table;     // the table it is read from; "" for an expression
  std::string origin;    // that table's column
  std::string declared;  // its declared type; "" when the database knows none
  bool key = false;      // part of the table's primary key
};

// A prepared statement, kept by its connection and reused for the same text.
// Parameters are numbered from 1, result columns from 0. A step either gives a
// row, or is done (`changes` then says how many rows a write touched), or fails
// with the database's message in the outcome.
class Statement {
 public:
  virtual ~Statement() = default;
  const std::string& sql() const { return sql_; }

  virtual int parameter_count() const = 0;
  // "name" for ":name", "" for a parameter without a name.
  virtual std::string_view parameter_name(int p) const = 0;
  virtual void bind_null(int p) = 0;
  virtual void bind_integer(int p, int64_t v) = 0;
  virtual void bind_real(int p, double v) = 0;
  // `stable`: the text stays where it is until the statement is reset (it is
  // then not copied).
  virtual void bind_text(int p, std::string_view v, bool stable = false) = 0;

  virtual int column_count() const = 0;
  virtual StepResult step(SqlOutcome* out) = 0;
  virtual ValueKind column_kind(int i) const = 0;
  virtual int64_t column_integer(int i) const = 0;
  virtual double column_real(int i) const = 0;
  // Texts, and the bytes of a blob.
  virtual std::string_view column_text(int i) const = 0;
  // Result column `i` into `cell` as a value of the column type `t` reads,
  // held as `fit` says (column_read.h); false, leaving `cell` as it was, when
  // it is none.
  virtual bool column_cell(int i, const ColumnType& t, Cell* cell, Fit fit) const;
  // Result column `i` into `cell` held exactly (Fit::kExact), or, where its
  // cell cannot hold it so, as the nearest value it holds, with the value as
  // the database gave it put into `held` (column_read.h, read_held); false,
  // leaving `cell` as it was, when it is none.
  virtual bool column_cell_held(int i, const ColumnType& t, Cell* cell, Cell* held) const;
  // Result column `i` as the database sent it, in a form it reads back as the
  // very same value (a bytea's bytes; a number read in binary form as the
  // server prints it), and the database's id of its type (a domain's base
  // type), 0 where the database has none.
  virtual std::string_view column_sent(int i) const { return column_text(i); }
  virtual uint32_t column_type(int) const { return 0; }
  // Whether result column `i` is a table's column as it stands, not an
  // expression (whose value may be of another type than a column's); true
  // where the database does not tell.
  virtual bool column_is_stored(int) const { return true; }
  // Whether result column `i` is a single-precision float: a real's own
  // value, whatever double the digits it prints by read as.
  virtual bool column_single(int) const { return false; }
  // Whether the result comes in the database's binary form, which reads alike
  // whatever the session's settings (pg/connection.h).
  virtual bool binary_result() const { return false; }
  // The settings the session prints values by that it reports as they change
  // (a server's date style, interval style and time zone: "ISO, MDY|postgres|UTC"),
  // as they are now; "" where the database has none.
  virtual std::string printed_by() const { return {}; }
  virtual int64_t changes() const = 0;
  // Ready to bind and step again; bindings are cleared.
  virtual void reset() = 0;
  virtual bool column_info(int i, ColumnInfo* info, SqlOutcome* out) = 0;

 protected:
  explicit Statement(std::string sql) : sql_(std::move(sql)) {}

 private:
  std::string sql_;
};

// What a data store's update tells its connection of the table it writes
// (ColumnCompare), and where the connection puts what it learns for the
// store: the forms of what its rows keep of their compared values, what the
// update learnt of each row it wrote, by row id, and what the store learnt
// of the rows it wrote before (DataStore::sent_forms_, kept_, learnt_).
struct UpdateTable {
  const Definition& definition;
  const std::string& name;  // the update table, quoted
  std::vector<SentForm>& forms;
  std::unordered_map<int32_t, KeptRow>& kept;
  const std::unordered_map<int32_t, std::string>& learnt;
};

// How one update finds its rows by their columns' retrieved values and
// learns what it wrote, as the database tells values apart. The store builds
// every statement and binds every value; each compare it writes, and what it
// binds for one, it asks of this. Columns are numbered from 1; `compare`
// flags the columns a row's statement compares, as a mask does.
class ColumnCompare {
 public:
  virtual ~ColumnCompare() = default;
  // A read to run as the update's mark is set (Connection::set_mark), bound,
  // and the taking of its rows once it ran; nullptr where none is needed, or
  // with the failure in `out`.
  virtual Statement* mark_read(SqlOutcome*) { return nullptr; }
  virtual bool took_mark_read(Statement&, SqlOutcome*) { return true; }
  // The key column `col`'s equality with the next parameter, after its name.
  virtual const char* key_equals(int col) const = 0;
  // Whether what the compared columns of `r` held is known, before the row's
  // statement is built and bound; false with the reason in `out`.
  virtual bool known(const Row&, const std::string& /*compare*/, SqlOutcome*) { return true; }
  // Adds to the shape of the row's statement (by which it is prepared once)
  // how it compares each column.
  virtual void add_shape(std::string*) const {}
  // The test of the `nth` compared column `col`, named `name` (quoted), of
  // the column type `t`, in the row's where clause; the parameter it takes,
  // if any, numbered `*param`, which then moves on.
  virtual std::string compares(size_t nth, int col, const std::string& name, const ColumnType& t,
                               int* param) const = 0;
  // Binds from parameter `p` on what the `nth` compared column's test takes
  // of `retrieved`, of the column type `t`; the next parameter.
  virtual int bind_compared(Statement& st, int p, size_t nth, const Cell& retrieved,
                            const ColumnType& t) const = 0;
  // Binds a cell an update sets.
  virtual void bind_set(Statement& st, int p, const Cell& c, const ColumnType& t) const = 0;
  // The row `r` was inserted, or updated as `mask` says comparing the
  // columns `compare` flags, its generated keys read back: to be learnt
  // where the database needs it. What an update learns of a row is what it
  // wrote there or compared and found unchanged (an insert made every
  // column); of any other column the row is found next as the store knew
  // it before.
  virtual void wrote(const Row&, const std::string& /*mask*/, const std::string& /*compare*/) {}
  // The read of what the rows written hold, bound, to run as the update's
  // mark is let go of (Connection::release_mark), and the taking of what
  // was learnt into UpdateTable::forms and kept, from its rows where it ran
  // (`ran`); nullptr where nothing is to be read, or with the failure in
  // `out`. learned() is told after every update, a read or none.
  virtual Statement* learn_read(SqlOutcome*) { return nullptr; }
  virtual void learned(Statement* /*read*/, bool /*ran*/) {}
};

// What a retrieve holds of the session's settings while its statement runs
// (Connection::hold_settings): what the hold did is read once the statement
// ran (before it is reset), and the settings are given back after it.
class HeldSettings {
 public:
  virtual ~HeldSettings() = default;
  virtual void took(const Statement& st) = 0;
  // False, with the failure in `out`, when giving them back fails.
  virtual bool release(SqlOutcome* out) = 0;
};

enum class Engine : uint8_t { kSqlite, kPostgres };

// Where a PostgreSQL connection goes: libpq's connection keywords and values, in
// order (a later keyword overrides an earlier one). The password may be among
// them: they are never traced or shown, and an error text never repeats it.
struct ServerTarget {
  std::vector<std::pair<std::string, std::string>> keywords;
  // A URI added holds an "@" or "/" that libpq reads as the end of a user's
  // password where the password may have held it: the host or port it reads
  // may be a piece of the password, and no message names them.
  bool host_may_hold_password = false;
  // The server is taken for this version (PQserverVersion's form, 120000),
  // where above 0: for the tests of an older server's road.
  int server_version = 0;
  void set(std::string keyword, std::string value);
  std::string value(std::string_view keyword) const;
  // Adds the keywords of a libpq connection text ("host=/run/db dbname=app", or
  // a "postgresql://" URI); false, adding nothing, when it is none, with
  // `why` naming the keyword libpq does not know ("" when it cannot say).
  bool add(std::string_view conninfo, std::string* why = nullptr);
};

// What stands or falls with the open transaction outside the database (what a
// data store's update wrote into its rows): told once, when the transaction
// ends, whether its work was kept.
class TransactionWatcher {
 public:
  virtual ~TransactionWatcher() = default;
  virtual void transaction_ended(bool kept) = 0;
  // The open transaction went back to a savepoint of the application's, and
  // goes on: what was done while Connection::savepoint_stamp() gave `stamp`
  // or more is undone. What was done while it gave `unsure` (at most `stamp`)
  // or more may be undone or not: which of its savepoints the application
  // went back to could not be told.
  virtual void rolled_back_to(uint64_t stamp, uint64_t unsure) = 0;
};

using Watchers = std::vector<std::weak_ptr<TransactionWatcher>>;

// Watchers of a transaction whose end a lost connection could not learn, with
// the transaction as the database names it, so that another connection to the
// same database can ask.
struct PendingOutcome {
  std::string transaction;
  Watchers watchers;
};

class Connection {
 public:
  // Opens an SQLite database file (created when missing) or an SQLite URI
  // ("file:..."). nullptr with the failure in `out`.
  static std::unique_ptr<Connection> open(const std::string& target, int busy_timeout_ms, SqlOutcome* out);
  // Connects to a PostgreSQL server; a statement waits up to the busy timeout
  // for a lock another connection holds.
  static std::unique_ptr<Connection> open_server(const ServerTarget& target, int busy_timeout_ms,
                                                 SqlOutcome* out);
  // Closing ends an open transaction uncommitted: its watchers learn so, and so
  // do those of transactions whose end is still unknown.
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  virtual Engine engine() const = 0;
  // Above 0 and unique in the process: the transaction's DBHandle.
  int32_t id() const { return id_; }
  virtual bool in_transaction() const = 0;
  // False once the database can no longer be reached (a server that ended the
  // connection); every statement then fails, a commit or rollback too.
  virtual bool alive() = 0;

  // A statement each call resets and clears, prepared once per text; nullptr
  // with the failure in `out`. It belongs to the connection. `types` are asked
  // for only where the statement leaves a parameter's type open, or a value
  // bound is none of the type the statement gives it (2.5 for an integer).
  virtual Statement* prepare(const std::string& sql, SqlOutcome* out, const ParamTypes* types = nullptr) = 0;
  // Lets go of the kept statements once there are many; called between
  // operations, never while a statement handed out is in use.
  virtual void trim() = 0;
  // Opens a transaction when none is open (a write transaction takes the write
  // lock at once where the database has one, so a save fails before it changes
  // anything when another holds it). begin() is the application's (the
  // transaction object's, or before its statements where none is open), and
  // closes nothing: in the application's unit of work that the database
  // ended, and in a server's failed transaction whatever the unit, it fails,
  // running nothing, and the transaction stays as it was for its rollback or
  // its commit to close (see commit()).
  virtual bool begin(SqlOutcome* out) = 0;
  virtual bool begin_write(SqlOutcome* out) = 0;
  // A commit that cannot finish leaves the transaction open where the database
  // allows it; the caller decides whether to try again or roll back.
  //
  // A unit of work is what the application began and has not closed. Where
  // the database itself ended it in failure (a statement that failed took
  // the whole transaction back: ended_by_failure()), the application's close
  // answers for it once: its commit, the connection's or a COMMIT text, fails
  // saying why (what a transaction begun since holds goes with it), and its
  // rollback, the connection's or a ROLLBACK text, succeeds (a ROLLBACK text
  // out of a unit of work of the application's answers as the database
  // does). Only these close it. A commit of the application's that answered
  // failure for any cause (the server answering a COMMIT in a failed
  // transaction with a rollback, a deferred key, a full disk) has closed its
  // unit too: the next commit answers for the next unit alone. Until the
  // close, the application's statements run as the database runs them,
  // outside a transaction (where a BEGIN text or begin() begins the next
  // transaction, as the database's own BEGIN does), or, in a unit of work of
  // the application's (set_unit_of_work()), none runs: each is refused,
  // saying so, as a server refuses them in a failed transaction, and a
  // begin, begin() or a BEGIN text, fails saying that a rollback goes first
  // (a begin that closed the unit would leave its commit answering success
  // for a transaction that lost the unit's earlier work).
  virtual bool commit(SqlOutcome* out) = 0;
  virtual bool rollback(SqlOutcome* out) = 0;
  // While a caller runs a transaction of its own (a save's, where each
  // statement of the application's commits on its own), a unit of work of
  // the application's that the database ended waits aside: that
  // transaction's commit and rollback answer for it alone.
  class OwnTransaction {
   public:
    OwnTransaction(Connection& c, bool own);
    ~OwnTransaction();
    OwnTransaction(const OwnTransaction&) = delete;
    OwnTransaction& operator=(const OwnTransaction&) = delete;

   private:
    Connection* c_ = nullptr;
    std::optional<std::string> failed_;
    bool ran_after_failure_ = false;
  };
  // The database ended the application's unit of work in failure and the
  // application has not closed it yet (see commit()): no transaction is to
  // be opened for its statements.
  bool ended_by_failure() const { return failed_.has_value(); }
  // The application's unit of work failed, and waits for its rollback (or a
  // commit, which fails): the database ended it (ended_by_failure()), or a
  // server keeps its transaction failed. No transaction is to be opened for
  // the application's statements, which run as the database runs them there.
  virtual bool unit_failed() const { return ended_by_failure(); }
  // Whether the application's statements run in a unit of work that it
  // closes itself (the transaction's AutoCommit off), as the transaction
  // tells before they run; where they do not, each commits on its own, as
  // the database runs it.
  void set_unit_of_work(bool on) { unit_of_work_ = on; }
  // Runs statements that bind no values (the application's own SQL text, up
  // to its first NUL), undoing all of them when one fails; `out->rows` the
  // rows they returned or wrote.
  virtual bool execute(const std::string& sql, SqlOutcome* out) = 0;

  // A mark in the open transaction around a run of statements (an update of a
  // data store): `undo_to_mark` takes the transaction back to it, usable, and
  // `release_mark` keeps what the run did. While a mark is set, single
  // statements need no mark of their own.
  // A statement that only reads (`read`, bound, from prepare_read) may go
  // with setting the mark, run after it, and with letting go of it, run
  // before it, in the same round trip where the database allows; its rows
  // are then read by stepping it. Set, it fails the mark with it (the undo
  // takes back both); let go of, its failure undoes only itself, what the
  // run did stands, and `*read_ran` says whether it ran.
  virtual bool set_mark(SqlOutcome* out, Statement* read = nullptr) = 0;
  virtual bool release_mark(SqlOutcome* out, Statement* read = nullptr, bool* read_ran = nullptr) = 0;
  virtual void undo_to_mark() = 0;
  // A statement for set_mark or release_mark alone: where the database
  // prepares a statement apart from running it, it is prepared in the round
  // trip it first runs in, and nothing of its result is known before.
  virtual Statement* prepare_read(const std::string& sql, SqlOutcome* out) { return prepare(sql, out); }

  // How an update of `table` compares and learns its columns.
  virtual std::unique_ptr<ColumnCompare> compare_columns(const UpdateTable& table) = 0;
  // What the retrieve of the definition `d` holds of the session's settings
  // for its statement `st`, which runs next; nullptr where it holds nothing.
  virtual std::unique_ptr<HeldSettings> hold_settings(Statement&, const Definition&) { return nullptr; }
  // Whether a save compares a column whose cell does not hold the value a
  // retrieve read exactly by that value, as the database gave it, which the
  // row then keeps beside the cell (Kept::kHeld); where not, the reading
  // refuses such a value.
  virtual bool compares_held() const { return false; }
  // Whether a value of the database's type `type` (Statement::column_type)
  // read into a cell of the column kind `kind` is, bound as a parameter, that
  // very value again: where it is, a retrieve keeps nothing beside the cell.
  virtual bool cell_is_sent(uint32_t /*type*/, ColumnKind) const { return true; }

  // Tells `w` how the open transaction ends: as the database says it ended,
  // whatever statement ended it (a commit or rollback of this connection's, the
  // application's own text, the database rolling back after a failure). Held
  // weakly: a watcher that is gone by then is passed over.
  void watch_transaction(std::weak_ptr<TransactionWatcher> w) { watchers_.push_back(std::move(w)); }
  // `w` watches the open transaction (not one that ended without its outcome
  // being known yet).
  bool watches(const TransactionWatcher& w) const;
  // Where the open transaction stands among the application's savepoints: a
  // number that grows as each is set. Work done while it gives n is undone by
  // a rollback to a savepoint set at n or before, which the watchers learn
  // (TransactionWatcher::rolled_back_to).
  uint64_t savepoint_stamp() const { return stamp_; }
  // Learns how transactions with watchers ended where the connection may not
  // know yet (the application's own statements, a transaction prepared for a
  // two-phase commit, one of a connection lost), and tells them: before a save
  // decides what it has to send.
  virtual void learn_outcomes() = 0;

  // What waits on transactions whose end this connection, lost, could not
  // learn; the connection keeps none of it. Empty where the database cannot be
  // asked later.
  virtual std::vector<PendingOutcome> take_pending() { return {}; }
  // Takes over what waits on transactions of another connection to the same
  // database, lost, asking the database how they ended; what it cannot ask
  // counts as undone.
  virtual void adopt_pending(std::vector<PendingOutcome> pending);
  // What waits on those transactions counts as undone.
  static void abandon(std::vector<PendingOutcome> pending);

 protected:
  Connection();
  // Some watcher is still there to tell.
  bool watched();
  // Tells the watchers of the open transaction how it ended.
  void tell_watchers(bool kept);
  Watchers take_watchers() { return std::move(watchers_); }
  static void tell(Watchers watchers, bool kept);
  // What a statement of the application's that succeeded did to its
  // savepoints, as the engine reads it: set one, let go of one and those
  // above it, or rolled back to one (the watchers are told); nullopt for a
  // name the engine cannot tell, folded as the database compares names. The
  // database goes to the newest savepoint of the name: where the names do
  // not tell which that is, each it may be is taken for what it may be, never
  // for one of them.
  void savepoint_set(std::optional<std::string> name);
  void savepoint_released(const std::optional<std::string>& name);
  void savepoint_rolled_back(const std::optional<std::string>& name);
  // The transaction ended, or went back to a savepoint of the connection's
  // own set when savepoints_set() gave `count`: the savepoints since are gone.
  void savepoints_ended(size_t count = 0);
  size_t savepoints_set() const { return savepoints_.size(); }
  // The database ended the application's unit of work in failure, `why`
  // ("" where the failure was answered before); the application closed it;
  // an application's text ran outside a transaction meanwhile.
  void transaction_failed(std::string why);
  void failure_closed();
  void ran_after_failure();
  // Why a commit, the connection's or the application's own, of a
  // transaction the database ended in failure fails.
  std::string failed_commit() const;
  bool unit_of_work() const { return unit_of_work_; }
  // Fails `out` for the statement `sql` where the application's unit of
  // work, which the database ended in failure, runs no statement until it
  // is closed (see commit()); whether it did.
  bool refused(SqlOutcome* out, std::string_view sql) const;
  // Fails `out` for the application's begin `sql` in a unit of work that
  // failed (see begin()): `what` says how ("The database rolled the
  // transaction back: ..."). begin_refused() does so where the application's
  // unit of work is one the database ended; whether it did.
  static void refuse_begin(SqlOutcome* out, std::string what, std::string_view sql);
  bool begin_refused(SqlOutcome* out, std::string_view sql) const;
  // A new name for a savepoint of the connection's own around the
  // application's `text`, which the text does not hold: the application's
  // savepoint names, whatever they are, never meet the connection's.
  std::string guard_name(std::string_view text);

 private:
  int32_t id_ = 0;
  Watchers watchers_;
  // The application's savepoints in the open transaction, oldest first: each
  // name (nullopt where not known), the stamp it was set at, and whether it
  // is still set for certain (not where a statement whose savepoint was not
  // told may have gone past it).
  struct Savepoint {
    std::optional<std::string> name;
    uint64_t stamp = 0;
    bool sure = true;
  };
  // The savepoints a statement naming `name` may have gone to, by their
  // places: from the oldest to the newest it may be; none where no savepoint
  // is set.
  std::optional<std::pair<size_t, size_t>> targets(const std::optional<std::string>& name) const;
  std::vector<Savepoint> savepoints_;
  uint64_t stamp_ = 0;
  std::optional<std::string> failed_;  // ended_by_failure(), and why
  bool ran_after_failure_ = false;
  bool unit_of_work_ = false;
  // A guard's name is "qmrt_statement_", letters drawn for this connection,
  // "_" and a number.
  std::string guard_letters_;
  uint64_t guards_named_ = 0;
};

// The SQLite handle of an SQLite connection (nullptr on another engine), for
// tests and benchmarks that reach the file directly.
sqlite3* sqlite_handle(Connection& c);
// The libpq connection of a PostgreSQL connection (nullptr on another
// engine), for tests and benchmarks that watch what goes to the server.
pg_conn* server_handle(Connection& c);

// SQLDBCode of a PostgreSQL error (SQLSTATE): its number when it has only
// digits ("23505" 23505), else 100000 + its value read in base 36 ("42P01").
int32_t sqlstate_code(std::string_view state);

// libpq's text for a failure of the connection itself, each of its messages
// once: a server gone away may be reported twice over, once as it is found and
// once more for the statement that found it.
std::string connection_failure_text(std::string_view libpq_message);

// Whether the application's text may hold more than one statement: a ";"
// with more after it than blanks and ";". A ";" in a literal or a comment
// makes a text of one statement taken for one of several (which costs a
// little more), never the other way.
bool may_hold_several_statements(std::string_view sql);

// An identifier quoted for SQL: "name", with inner quotes doubled; a dotted
// name ("main.t") is quoted part by part.
std::string quote_identifier(std::string_view name);

}  // namespace qmrt::data
