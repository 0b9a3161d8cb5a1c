// The settings of a PostgreSQL session that decide how the server prints the
// values it sends and reads the texts it is given, beyond the date style and
// the encoding, which the connection holds for good (connection_pg.cpp): the
// digits of a float (extra_float_digits: at 0 or below a float prints rounded,
// and another value prints alike), the style of an interval (IntervalStyle: a
// text of one style reads as another value in another), what an xml text must
// be (xmloption), how money (lc_monetary) and a bytea inside another value
// (bytea_output) print, and whether an array's NULL reads as a null
// (array_nulls). An application sets them as it likes, by SET or SET LOCAL, or
// has them set for it by ALTER ROLE or ALTER DATABASE; the server does not
// report a change of them.
//
// A data store reads and compares values in one form whatever they are set to:
// for the statements of a retrieve, and of an update that compares retrieved
// values, whose values are of a type that prints or reads by them, it holds
// them to the server's defaults, and gives the session back what it had set
// once they ran, so that the application's own statements see its settings.
// The time zone is not held: an instant reads as the session's local time, and
// an update compares instants, each text with its offset.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/data/connection.h"

namespace qmrt::data {

// Whether the server prints values of the type `oid` and reads their texts
// the same whatever the settings held here: the server's own types that hold
// no float, interval, money, xml or array (a time stamp with a time zone
// prints with its offset, in whatever zone).
bool pg_type_settled(uint32_t oid);

// The settings held on a connection for the statements that run meanwhile.
class HeldSettings {
 public:
  HeldSettings() = default;
  HeldSettings(const HeldSettings&) = delete;
  HeldSettings& operator=(const HeldSettings&) = delete;

  // Holds them on `c` (a server's; on another engine nothing): inside a
  // transaction for that transaction (or until a rollback to a savepoint set
  // before), else for the session. One statement; false, with the failure in
  // `out`, when it fails.
  bool hold(Connection& c, SqlOutcome* out);
  // Gives the session back the values hold() found, where it changed them:
  // one statement for each. False, with the failure in `out`, when one fails.
  bool release(Connection& c, SqlOutcome* out);
  // Forgets what hold() found: the transaction it held them in ended, or went
  // back to before them, and took them back itself.
  void forget() { before_.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> before_;  // name, the session's value
  bool local_ = false;
};

}  // namespace qmrt::data
