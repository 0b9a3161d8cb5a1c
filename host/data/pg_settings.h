// The settings of a PostgreSQL session that decide how the server prints the
// values it sends, beyond those the connection holds for good
// (connection_pg.cpp: the encoding, the date style and the interval style,
// which the server reports as they change): the digits of a float
// (extra_float_digits: at 0 or below a float prints rounded, and another value
// prints alike) and how a bytea inside another value prints (bytea_output). An
// application sets them as it likes, by SET or SET LOCAL, or has them set for
// it by ALTER ROLE or ALTER DATABASE; the server does not report a change of
// them, so only a statement tells what they are.
//
// A data store in a mode that compares retrieved values reads and compares
// them in one form whatever they are set to: for its statements whose values
// are of a type that prints by one of them, it holds those that matter to the
// types at hand to the server's defaults, and gives the session back what it
// had set once they ran, so that the application's own statements see its
// settings. Only a setting that is not already one that prints as the default
// does is changed (from PostgreSQL 12 on, any float digits above 0 print a
// float's shortest exact form; before, only 3 prints every digit): in the usual
// session nothing is changed, and nothing is given back.
//
// A setting that decides how a text reads as a value (whether an array's NULL
// is a null: array_nulls; what an xml text must be: xmloption; how money reads,
// and prints: lc_monetary) is never held: the values a save writes are read in
// its statements, and must read as the application's settings make them, as
// they do by the key and in the application's own UPDATE. An update compares a
// value whose text reads by one of them by its text instead (pg_same.h); money
// prints by lc_monetary too, so a row of money read under one locale and saved
// under another that prints it otherwise is refused, as changed. The time zone is not held either: an instant
// reads as the session's local time, and an update compares instants, each
// text with its offset.
//
// What is held for a save is held for its writes too: a trigger or generated
// column of the table that prints a float or a bytea array sees the held
// digits and form, where the session's own are other than the defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/data/connection.h"

namespace qmrt::data {

// A query that holds, for the open transaction, the settings that matter to
// the types the query `types` gives (rows of a type's oid): for each it
// changes, a row of its name and the session's value. A setting matters to a
// type that prints by it, an array of such a type, and a type the server does
// not define itself (a composite, an extension's type) or a record, which may
// hold anything.
std::string pg_hold_settings_query(std::string_view types);

// The settings held on a connection for the statements that run meanwhile.
class HeldSettings {
 public:
  HeldSettings() = default;
  HeldSettings(const HeldSettings&) = delete;
  HeldSettings& operator=(const HeldSettings&) = delete;

  // Holds those by which values of the types `types` (their oids) print on
  // `c` (a server's; on another engine nothing): inside a transaction for
  // that transaction (or until a rollback to a savepoint set before), else
  // for the session. One statement, none where no setting matters to them;
  // false, with the failure in `out`, when it fails.
  bool hold(Connection& c, const std::vector<uint32_t>& types, SqlOutcome* out);
  // What a statement of the caller's own found and held, inside the open
  // transaction (pg_hold_settings_query): a setting, and the session's value.
  void held(std::string_view name, std::string_view was);
  // Gives the session back the values it had where they were changed: one
  // statement, none when nothing was. False, with the failure in `out`, when
  // it fails.
  bool release(Connection& c, SqlOutcome* out);
  // Forgets what was held: the transaction it was held in ended, or went back
  // to before it, and took it back itself.
  void forget() { before_.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> before_;  // name, the session's value
  bool local_ = false;
};

}  // namespace qmrt::data
