// The one setting of a PostgreSQL session a data store holds, and only where
// an exact compare cannot be had without it: extra_float_digits, at 0 or below
// (before PostgreSQL 12, below 3), prints a float with fewer digits than it
// holds, so that a text of it read in a mode that compares would find values
// another client changed meanwhile. Every other setting stands as the
// application made it (pg_same.h says how values are compared whatever they
// are). The server does not report this one, so only a statement tells it:
// the hold travels in the round trip of the statement it is for (libpq's
// pipeline), and changes nothing at the server's default settings.
//
// - A retrieve of a result in text form, with a column an update compares
//   that may print a float: held for the transaction, out of one for the
//   retrieve's statement alone (the two share one), and in one given back
//   after it unless the statement itself set another value.
// - A save that reads a row first (a read, never a write): held around that
//   statement and given back in the same round trip, so that the save's
//   writes, a trigger's among them, see the application's value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/data/connection.h"

namespace qmrt::data {

class HeldSettings {
 public:
  HeldSettings() = default;
  HeldSettings(const HeldSettings&) = delete;
  HeldSettings& operator=(const HeldSettings&) = delete;

  // Holds the float digits for the statement `st` runs next on `c` (a
  // server's; on another engine nothing), where one of `types` (the server's
  // types of the values an update compares) may print a float and the
  // session prints one rounded.
  void hold(Connection& c, Statement& st, const std::vector<uint32_t>& types);
  // What the hold did, read once `st` ran (before it is reset).
  void took(const Statement& st);
  // Gives the session back its value where the hold changed it inside a
  // transaction and the statement left it as held: one statement, none
  // otherwise. False, with the failure in `out`, when it fails.
  bool release(Connection& c, SqlOutcome* out);

 private:
  bool asked_ = false;
  bool local_ = false;
  std::string was_;  // the session's value, where the hold changed it
};

// Holds the float digits exact around the statement `st` runs next on `c` (a
// server's), and gives the session back `was`, its value, right after it.
// False, with the failure in `out`, when the statements cannot be prepared.
bool hold_float_digits_around(Connection& c, Statement& st, const std::string& was, SqlOutcome* out);

}  // namespace qmrt::data
