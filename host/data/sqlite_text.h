// The application's text as SQLite reads it, for the connection to look ahead
// at statements it has not run yet (and may not be able to prepare yet: a
// statement may name a table an earlier one creates). Only as far as the
// connection needs: where each statement ends, and what it may write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
  // kWrites: the schema the statement names, folded ("temp", "main", an
  // attached one); "" where it names none: then `table` is the table (or
  // view) whose schema it writes, looked up as SQLite looks up an
  // unqualified name, and "" where not even that is known (any schema).
  std::string schema;
  std::string table;
  // It creates `table` in the temporary schema.
  bool creates_temp = false;
  // Where the statement after it begins (the text's size at its end or at a
  // NUL, which ends the text).
  size_t next = 0;
};

// The statement of `text` that begins at `from`.
Ahead read_ahead(std::string_view text, size_t from);

// Whether SQLite runs, or applies, PRAGMA `name` (set where `set`) only
// outside a transaction: foreign_keys set applies at prepare time and does
// nothing in one; synchronous and temp_store set are refused there;
// journal_mode set is left unchanged into or out of WAL; wal_checkpoint
// cannot checkpoint past the transaction's own read.
bool pragma_runs_outside(std::string_view name, bool set);

// Whether the statement (its text from its first byte) is a VACUUM: the
// only statement that begins with that word.
bool is_vacuum(const char* statement);

}  // namespace qmrt::data::sqlite
