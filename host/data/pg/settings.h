// The settings of a PostgreSQL session a data store holds, for the one
// statement of a retrieve in a mode that compares and only where a text it
// keeps of a compared value would not read back as that very value without
// it (pg/same.h); every other statement sees the settings as the application
// made them.
// - extra_float_digits, at 0 or below (before PostgreSQL 12, below 3), prints
//   a float with fewer digits than it holds. The server does not report it,
//   so only a statement tells it: held where a compared column may print a
//   float, and changed only where the session prints one rounded.
// - bytea_output other than hex prints a bytea otherwise: a text kept of a
//   type compared as printed (a composite of money and a bytea) would differ
//   from the same value printed at the save in the hex form. Held, with the
//   digits, where a compared column is of a type of the database's own or a
//   record, and changed only where the session prints in another form and
//   the type may hold a bytea.
// - DateStyle other than ISO prints an instant with a zone's abbreviation
//   (the same for two offsets), and the fields of a date inside an array, a
//   range or a composite in the style's order; IntervalStyle sql_standard
//   prints an interval inside one so that another style reads it otherwise.
//   The server reports both: held, as "ISO" (the order the statement reads
//   dates in stays) and "postgres", only where a compared column's type
//   prints so and the session's style is such.
// The hold travels in the round trip of the retrieve (libpq's pipeline): out
// of a transaction the two share one, which ends the hold; in one, the styles
// are given back in the same round trip and the digits and bytea_output by a
// statement after it, each unless the statement itself set another value. A retrieve whose
// result comes in binary form holds nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/data/connection.h"

namespace qmrt::data {

class HeldServerSettings final : public HeldSettings {
 public:
  explicit HeldServerSettings(Connection& c) : c_(c) {}
  HeldServerSettings(const HeldServerSettings&) = delete;
  HeldServerSettings& operator=(const HeldServerSettings&) = delete;

  // Holds the float digits for the statement `st` runs next, where one of
  // `types` (the server's types of the values an update compares) may print
  // a float and the session prints one rounded.
  void hold(Statement& st, const std::vector<uint32_t>& types);
  // What the hold did, read once `st` ran (before it is reset).
  void took(const Statement& st) override;
  // Gives the session back its value where the hold changed it inside a
  // transaction and the statement left it as held: one statement, none
  // otherwise. False, with the failure in `out`, when it fails.
  bool release(SqlOutcome* out) override;

 private:
  Connection& c_;
  bool asked_ = false;
  bool local_ = false;
  std::string was_;         // the session's digits, where the hold changed them
  std::string bytes_were_;  // its bytea_output, where the hold changed it
};

}  // namespace qmrt::data
