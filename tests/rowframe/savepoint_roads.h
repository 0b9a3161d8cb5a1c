// Savepoints of the application's drawn around a save in its transaction, for
// the randomized tests on the server: each named in any spelling the server
// reads alike (unquoted with capitals, quoted, written in escapes, cut past
// the longest name the server keeps, beyond ASCII), set alone, beside
// another statement or after a routine's body whose CASE only the server
// places, after characters of two bytes in UTF-8 (one each as the
// connection reads them) in a comment or the body, in a text that sets
// another client encoding first, the same name set again, and then the transaction taken back to
// one set before the save or after it, or one let go of. Drawn by the test's
// own `draw` (n: a number below n), so that the test's seed and rounds, as
// QEL_RANDOM_SEED and QEL_RANDOM_ROUNDS set them, draw the roads too.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qmrt::data {

struct SavepointRoad {
  std::vector<std::string> before;  // the application's texts before the save
  std::vector<std::string> after;   // and after it

  std::string describe() const {
    std::string d = "savepoints:";
    for (const auto& t : before) d += " [" + t + "]";
    d += " save";
    for (const auto& t : after) d += " [" + t + "]";
    return d;
  }
};

// `utf8`: the database's encoding (else LATIN1, whose server takes no
// escape beyond ASCII).
template <class Draw>
SavepointRoad draw_savepoint_road(Draw& draw, bool utf8) {
  const std::string cut(63, 'k');
  // Each name's spellings, which the server keeps as one name, distinct
  // from every other's (its locale folds no letter beyond ASCII).
  std::vector<std::vector<std::string>> names = {
      {"before_save", "BEFORE_Save", "\"before_save\"", "U&\"before\\005fsave\"", "U&\"before!005Fsave\" UESCAPE '!'"},
      {"\"Before_Save\"", "U&\"\\0042efore_Save\""},
      {"\xe9tape", "\xe9TAPE", "\"\xe9tape\""},
      {"\xc9tape", "\xc9TAPE", "\"\xc9tape\""},
      {cut + "x", cut + "YY", "\"" + cut + "\"", "\"" + cut + "z\""},
      {"\"a; b\"", "\"a; b\" -- a comment", "/* ; */ \"a; b\""},
  };
  if (utf8) names[2].push_back("U&\"\\00e9tape\"");
  auto spelling = [&](size_t name) { return names[name][draw(names[name].size())]; };
  // Bodies whose CASE the reading here may not place: after ORDER BY it
  // begins an expression; after a value, it names the column.
  static const char* const kBodies[] = {
      "SELECT 1 ORDER BY CASE WHEN true THEN 1 END",
      "SELECT length('x') case",
      "SELECT 1 AS a ORDER BY a, CASE WHEN false THEN 2 ELSE 3 END",
      "SELECT CASE WHEN true THEN 1 END",
  };
  // A comment of such characters: often fifteen, as many as stand between
  // the ";" of a body's last statement and the one after its END, where the
  // server's position of the one read as bytes would be the other.
  auto accents = [&] {
    std::string comment = " /* ";
    for (size_t n = draw(2) ? 15 : 1 + draw(20); n > 0; --n) comment += "\xc3\xa9";
    return comment + " */";
  };
  // Each routine of its own, as the session's role that makes it may be
  // another's.
  static unsigned long routines = 0;
  auto text = [&](const std::string& statement) {
    const std::string encoding = draw(4) == 0 ? "SET client_encoding = 'UTF8'; " : "";
    switch (draw(4)) {
      case 0: {
        std::string body = kBodies[draw(std::size(kBodies))];
        if (draw(2)) body += "; SELECT 2" + accents();
        return encoding + "CREATE FUNCTION pg_temp.qel_body_" + std::to_string(++routines) +
               "() RETURNS SETOF int LANGUAGE sql BEGIN ATOMIC " + body + "; END; " + statement;
      }
      case 1:
        return encoding + "SELECT 1;" + (draw(2) ? accents() : "") + " " + statement;
      default:
        return encoding + statement;
    }
  };
  SavepointRoad road;
  std::vector<size_t> set;
  for (size_t n = 1 + draw(2); n > 0; --n) {
    set.push_back(draw(names.size()));
    road.before.push_back(text("SAVEPOINT " + spelling(set.back())));
  }
  // The one the road ends with, and perhaps one of the same name or another
  // set after the save.
  const size_t target = set[draw(set.size())];
  const bool later = draw(3) == 0;
  const size_t after = draw(2) ? target : draw(names.size());
  if (later) road.after.push_back(text("SAVEPOINT " + spelling(after)));
  switch (draw(4)) {
    case 0:
      road.after.push_back(text("RELEASE " + spelling(target)));
      break;
    case 1:
      road.after.push_back(text("ROLLBACK TO " + spelling(set.front())));
      break;
    default:
      road.after.push_back(text("ROLLBACK TO " + spelling(later && draw(2) ? after : target)));
      if (draw(3) == 0) road.after.push_back(text("RELEASE " + spelling(target)));
  }
  return road;
}

}  // namespace qmrt::data
