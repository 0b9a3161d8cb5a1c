// The application's text as SQLite reads it, for the connection to look ahead
// at statements it has not run yet (and may not be able to prepare yet: a
// statement may name a table an earlier one creates). Only as far as the
// connection needs: where each statement ends, and what it may write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

namespace qmrt::data::sqlite {

// One statement read ahead, from its words.
struct Ahead {
  enum Kind : uint8_t {
    kNone,     // writes nothing (a query, a savepoint, a deferred BEGIN, ...)
    kWrites,   // may write the database `schema` names (see below)
    kLocks,    // BEGIN IMMEDIATE or EXCLUSIVE: asks for every write lock
    kEnds,     // COMMIT, END or ROLLBACK (not ROLLBACK TO): ends the transaction
    kOutside,  // runs outside a transaction (VACUUM, ATTACH, DETACH, some PRAGMAs)
  };
  Kind kind = kNone;
  // kWrites: what the statement does, which tells what else it may write
  // than the schema it names.
  enum Verb : uint8_t {
    kRows,           // INSERT, REPLACE, UPDATE, DELETE: its table's triggers may write more
    kCreateTable,    // CREATE TABLE or VIEW: `table` in `schema` ("main" where it names none)
    kCreateIndex,    // CREATE INDEX: on `table`, or named `table` in `schema`
    kCreateTrigger,  // CREATE TRIGGER: likewise; what later statements write changes
    kDrop,           // DROP TABLE `table`
    kDropView,       // DROP VIEW `table`
    kDropOther,      // DROP INDEX or TRIGGER
    kAlter,          // ALTER TABLE `table`: a name may change
    kPragma,         // a pragma: SQLite applies some as it prepares them
    kOther,          // ANALYZE, REINDEX, or a statement not known here
  };
  Verb verb = kOther;
  // kWrites: the schema the statement names, folded ("temp", "main", an
  // attached one); "" where it names none: then `table` is the table (or
  // view) whose schema it writes, looked up as SQLite looks up an
  // unqualified name, and "" where not even that is known (any schema).
  std::string schema;
  std::string table;
  // Where the statement after it begins (the text's size at its end or at a
  // NUL, which ends the text).
  size_t next = 0;
};

// The statement of `text` that begins at `from`.
Ahead read_ahead(std::string_view text, size_t from);

// What a statement read ahead may write, from its words: a schema (folded),
// none, or any.
struct Written {
  bool any = false;
  std::string schema;  // "" (and not `any`): none
  bool may(const std::string& s) const { return any || schema == s; }
};

// The statements of a text as the look-ahead reads them in turn, on the
// connection `db` whose tables their names name: what each may write, which
// depends on what those before it did (a table created, one dropped, a
// trigger), without running them.
class TextWords {
 public:
  explicit TextWords(sqlite3* db) : db_(db) {}
  // What `a` may write: the schema it names, or that of the table its
  // unqualified name names (the temporary schema's, else the main one's,
  // else the first attached one's; a table created before in the text
  // counts), and any where its table's triggers may write more (a
  // temporary trigger writes any schema; one in another schema only its
  // own) or where the words do not tell.
  Written writes(const Ahead& a);
  // Takes in what `a`, now passed, changes for the statements after it.
  void passed(const Ahead& a);
  // Whether each name still names, and each table still has the triggers,
  // that it has now: then what SQLite prepares now of a later statement is
  // what it will prepare when the statement comes.
  bool settled() const { return !unsure_; }

 private:
  // The schema a table named by `a` is in, folded; "" where none has it;
  // none where the statements before may have changed what the name names.
  std::optional<std::string> place(const Ahead& a);
  bool exists(const char* schema, const std::string& table) const;
  bool created(const std::string& schema, const std::string& table) const;
  bool temporary_triggers();

  sqlite3* db_;
  std::vector<std::pair<std::string, std::string>> created_;  // schema, table (or view)
  bool unsure_ = false;
  std::optional<bool> temporary_triggers_;
};

// Whether SQLite runs, or applies, PRAGMA `name` (set where `set`) only
// outside a transaction: foreign_keys set applies at prepare time and does
// nothing in one; synchronous and temp_store set are refused there;
// journal_mode set is left unchanged into or out of WAL; wal_checkpoint
// cannot checkpoint past the transaction's own read.
bool pragma_runs_outside(std::string_view name, bool set);

// Whether the statement (its text from its first byte, empty statements
// before it included) is a VACUUM: the only statement that begins with that
// word.
bool is_vacuum(const char* statement);

}  // namespace qmrt::data::sqlite
