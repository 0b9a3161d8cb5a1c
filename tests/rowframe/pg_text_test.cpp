// How the server reads the application's text, as the PostgreSQL engine
// follows it: the savepoint each statement names, as the server keeps the
// name, and whether the text names a parameter.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/data/pg/connection.h"

namespace qmrt::data {
namespace {

// The names are read as the server reads the text: quotes, dollar quotes,
// comments (nested too) and the body of a routine hide what they hold; a
// name is folded and cut as the server keeps it, in the server's encoding.
TEST(ServerTextTest, EachTagTakesTheNameItsStatementWritesAsTheServerKeepsIt) {
  using Names = std::vector<std::optional<std::string>>;
  using Tags = std::vector<std::string>;
  const std::optional<std::string> kUnknown;
  pg::TextReading latin1;
  latin1.server_encoding = "LATIN1";
  pg::TextReading backslashes;
  backslashes.standard_strings = false;
  pg::TextReading either;  // the server's setting not known
  either.standard_strings.reset();
  struct Case {
    std::string sql;
    Tags tags;
    Names names;
    pg::TextReading reading = {};
  };
  const Case kCases[] = {
      {"SAVEPOINT Ab_1", {"SAVEPOINT"}, {"ab_1"}},
      {"savepoint a; INSERT INTO t VALUES (1);\n\trelease savepoint B; RELEASE c",
       {"SAVEPOINT", "INSERT 0 1", "RELEASE", "RELEASE"},
       {"a", kUnknown, "b", "c"}},
      {"ROLLBACK TO a; ROLLBACK WORK TO SAVEPOINT b; rollback transaction to savepoint",
       {"ROLLBACK", "ROLLBACK", "ROLLBACK"},
       {"a", "b", "savepoint"}},
      {"ROLLBACK; ABORT AND NO CHAIN; ROLLBACK AND CHAIN",
       {"ROLLBACK", "ROLLBACK", "ROLLBACK"},
       {"", "", ""}},
      {"SAVEPOINT a; COMMIT; BEGIN; SAVEPOINT b",
       {"SAVEPOINT", "COMMIT", "BEGIN", "SAVEPOINT"},
       {"a", kUnknown, kUnknown, "b"}},
      // A transaction that failed ends rolled back, whatever ended it.
      {"COMMIT; BEGIN; SAVEPOINT b; END AND CHAIN; PREPARE TRANSACTION 'x'; COMMIT PREPARED 'x'; RELEASE b",
       {"ROLLBACK", "BEGIN", "SAVEPOINT", "ROLLBACK", "ROLLBACK", "COMMIT PREPARED", "RELEASE"},
       {"", kUnknown, "b", "", "", kUnknown, "b"}},
      // Only the statements that ran have tags: the first ones.
      {"SAVEPOINT a; RELEASE a; SAVEPOINT b", {"SAVEPOINT"}, {"a"}},
      // Quoted, a name is as written; unquoted, folded; cut to 63 bytes.
      {"SAVEPOINT \"A\"; RELEASE \"a\"\"b\"; ROLLBACK TO SAVEPOINT \"x;y\"",
       {"SAVEPOINT", "RELEASE", "ROLLBACK"},
       {"A", "a\"b", "x;y"}},
      {"SAVEPOINT a$b", {"SAVEPOINT"}, {"a$b"}},
      {"SAVEPOINT " + std::string(64, 'a'), {"SAVEPOINT"}, {std::string(63, 'a')}},
      {"SAVEPOINT " + std::string(63, 'a'), {"SAVEPOINT"}, {std::string(63, 'a')}},
      {"SAVEPOINT U&\"\\0061B\"; SAVEPOINT u&\"!0061!!\" UESCAPE '!'; SAVEPOINT U&\"\\+000062\"",
       {"SAVEPOINT", "SAVEPOINT", "SAVEPOINT"},
       {"aB", "a!", "b"}},
      // Beyond ASCII: the server's bytes, in UTF-8 two for a character
      // (and never cut within one); unquoted, folded by the server's locale
      // where its encoding has one byte a character.
      {"SAVEPOINT \xc4"
       "a; SAVEPOINT U&\"\\00e9\"",
       {"SAVEPOINT", "SAVEPOINT"},
       {"\xc3\x84"
        "a",
        "\xc3\xa9"}},
      {"SAVEPOINT \"" + std::string(62, 'a') + "\xe9\"", {"SAVEPOINT"}, {std::string(62, 'a')}},
      {"SAVEPOINT \xc4"
       "a; SAVEPOINT \"\xc4"
       "a\"",
       {"SAVEPOINT", "SAVEPOINT"},
       {kUnknown,
        "\xc4"
        "a"},
       latin1},
      // A literal, a quoted name, a comment or a routine's body hides what
      // it holds.
      {"SAVEPOINT a; SELECT ';'; SAVEPOINT b", {"SAVEPOINT", "SELECT 1", "SAVEPOINT"}, {"a", kUnknown, "b"}},
      {"SAVEPOINT a /* ; SAVEPOINT b /* nested; */ ; */", {"SAVEPOINT"}, {"a"}},
      {"SAVEPOINT a -- ; SAVEPOINT b\n; RELEASE a", {"SAVEPOINT", "RELEASE"}, {"a", "a"}},
      {"DO $$BEGIN NULL; END$$; SAVEPOINT a", {"DO", "SAVEPOINT"}, {kUnknown, "a"}},
      {"SELECT $q$ '; SAVEPOINT x $$ $q$, E'\\'; SAVEPOINT y', 'z'''; SAVEPOINT \"b\"",
       {"SELECT 1", "SAVEPOINT"},
       {kUnknown, "b"}},
      {"SELECT 'a\\'; SAVEPOINT x'; SAVEPOINT b", {"SELECT 1", "SAVEPOINT"}, {kUnknown, "b"}, backslashes},
      // A literal goes on into a quote after blanks that hold a line break,
      // read as it was begun.
      {"SELECT E'a'\n'\\'; SAVEPOINT x; SELECT '; SAVEPOINT y", {"SELECT 1", "SAVEPOINT"}, {kUnknown, "y"}},
      {"SELECT E'a' -- it's\n  '\\'; SAVEPOINT x; SELECT '; SAVEPOINT y", {"SELECT 1", "SAVEPOINT"}, {kUnknown, "y"}},
      {"SELECT E'a' /* no */ '\\'; SAVEPOINT x; SELECT '; SAVEPOINT y", {"SELECT 1", "SAVEPOINT"}, {kUnknown, "x"}},
      // How the server reads a backslash not known: a name is known where
      // both readings give it.
      {"SET standard_conforming_strings = off; SELECT '\\', '; SAVEPOINT y; SELECT '; SAVEPOINT x",
       {"SET", "SELECT 1", "SAVEPOINT"},
       {kUnknown, kUnknown, kUnknown},
       either},
      {"SAVEPOINT a; SELECT E'\\';', 'b'''; RELEASE \"a\"", {"SAVEPOINT", "SELECT 1", "RELEASE"}, {"a", kUnknown, "a"},
       either},
      {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT CASE WHEN true THEN 2 END; "
       "END; SAVEPOINT a",
       {"CREATE FUNCTION", "SAVEPOINT"},
       {kUnknown, "a"}},
      // A routine's body is where the server's grammar places it, after
      // the name and options, which may be the word BEGIN; within it, END
      // and CASE may name a column. Where the reading cannot tell, nothing
      // after is known.
      {"CREATE FUNCTION begin() RETURNS int LANGUAGE sql AS 'SELECT 1'; ROLLBACK; BEGIN; SELECT 1/0",
       {"CREATE FUNCTION", "ROLLBACK", "BEGIN"},
       {kUnknown, "", kUnknown}},
      {"CREATE FUNCTION f(begin int) RETURNS int LANGUAGE sql SET search_path = begin RETURN begin; SAVEPOINT a",
       {"CREATE FUNCTION", "SAVEPOINT"},
       {kUnknown, "a"}},
      {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN /* ; */ ATOMIC SELECT 1 end; SELECT 2 AS end, t.end "
       "FROM t; SELECT CASE WHEN true THEN 3 ELSE CASE 4 WHEN 5 THEN 6 END END end; END; SAVEPOINT a",
       {"CREATE FUNCTION", "SAVEPOINT"},
       {kUnknown, "a"}},
      {"SAVEPOINT a; CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1 case; END; SAVEPOINT b",
       {"SAVEPOINT", "CREATE FUNCTION", "SAVEPOINT"},
       {"a", kUnknown, kUnknown}},
      {"CREATE RULE r AS ON INSERT TO t DO ALSO (NOTIFY x; NOTIFY y); SAVEPOINT a",
       {"CREATE RULE", "SAVEPOINT"},
       {kUnknown, "a"}},
      {"ROLLBACK PREPARED 'x'; SAVEPOINT a", {"ROLLBACK PREPARED", "SAVEPOINT"}, {kUnknown, "a"}},
      // Tags that do not follow the statements: nothing after them is known.
      {"RELEASE a; SAVEPOINT b", {"SAVEPOINT", "RELEASE"}, {kUnknown, kUnknown}},
      {"SELECT 1", {"SAVEPOINT"}, {kUnknown}},
      {"SAVEPOINT a b", {"SAVEPOINT"}, {kUnknown}},
      {"SAVEPOINT \"\"", {"SAVEPOINT"}, {kUnknown}},
  };
  for (const Case& c : kCases) EXPECT_EQ(pg::savepoint_names(c.sql, c.tags, c.reading), c.names) << c.sql;
}

// What only the server can tell is asked of it, and what it told is read
// in: how it keeps a name unquoted beyond ASCII where its encoding has a
// byte a character (its locale folds it), or any name beyond ASCII where
// the bytes of its encoding are not known here, as the text writes it; and
// where a statement ends whose routine's body holds a CASE the reading
// cannot place, by a text the server refuses at that end, for each
// statement that may follow too.
TEST(ServerTextTest, WhatOnlyTheServerCanTellIsAskedAndWhatItToldIsReadIn) {
  pg::TextReading latin1;
  latin1.server_encoding = "LATIN1";
  pg::TextReading euc;
  euc.server_encoding = "EUC_JP";
  const std::optional<std::string> kUnknown;
  {
    const std::string sql = "SAVEPOINT \xc9tape; ROLLBACK TO \"\xc9tape\"; RELEASE \xe9tape; SAVEPOINT a";
    const std::vector<std::string> tags = {"SAVEPOINT", "ROLLBACK", "RELEASE", "SAVEPOINT"};
    pg::ReadingQuestions q;
    EXPECT_EQ(pg::savepoint_names(sql, tags, latin1, {}, &q),
              (std::vector<std::optional<std::string>>{kUnknown, "\xc9tape", kUnknown, "a"}));
    EXPECT_TRUE(q.ends.empty());
    EXPECT_EQ(q.names, (std::vector<std::string>{"\xc9tape", "\xe9tape"}));
    pg::ServerReading told;
    told.names = {{"\xc9tape", "\xc9tape"}, {"\xe9tape", "\xe9tape"}};
    EXPECT_EQ(pg::savepoint_names(sql, tags, latin1, told),
              (std::vector<std::optional<std::string>>{"\xc9tape", "\xc9tape", "\xe9tape", "a"}));
  }
  {
    // Named as written, escapes and all; kept as the server tells it.
    const std::string sql = "SAVEPOINT \"\xe9t\xe9\"; SAVEPOINT U&\"\xe9!0061\" UESCAPE '!'; SAVEPOINT ab";
    const std::vector<std::string> tags = {"SAVEPOINT", "SAVEPOINT", "SAVEPOINT"};
    pg::ReadingQuestions q;
    EXPECT_EQ(pg::savepoint_names(sql, tags, euc, {}, &q),
              (std::vector<std::optional<std::string>>{kUnknown, kUnknown, "ab"}));
    EXPECT_EQ(q.names, (std::vector<std::string>{"\"\xe9t\xe9\"", "U&\"\xe9!0061\" UESCAPE '!'"}));
  }
  // The body's CASE may name a column (a label after 1) or begin a CASE
  // (after ORDER BY): where the reading cannot tell, the server is asked.
  const std::string body = "CREATE FUNCTION f() RETURNS SETOF int LANGUAGE sql BEGIN ATOMIC SELECT 1 ORDER BY CASE "
                           "WHEN true THEN 1 END; SELECT 2 case; END";
  const std::string sql = "SAVEPOINT a; " + body + "; SAVEPOINT b; " + body + ";SAVEPOINT \xc9t";
  const std::vector<std::string> tags = {"SAVEPOINT", "CREATE FUNCTION", "SAVEPOINT", "CREATE FUNCTION", "SAVEPOINT"};
  pg::ReadingQuestions q;
  EXPECT_EQ(pg::savepoint_names(sql, tags, latin1, {}, &q),
            (std::vector<std::optional<std::string>>{"a", kUnknown, kUnknown, kUnknown, kUnknown}));
  const size_t first = sql.find(';') + 1, second = sql.find("SAVEPOINT b;") + 12;
  const size_t first_end = sql.find(';', sql.find("2 case;") + 7), second_end = sql.rfind(';');
  // Each statement that may begin after a ";" of the first, whose reading
  // is unsure too, is asked where it ends: the second body.
  ASSERT_EQ(q.ends.size(), 2u);
  EXPECT_EQ(q.ends[0].start, first);
  EXPECT_EQ(q.ends[1].start, second);
  for (const auto& end : q.ends) {
    EXPECT_EQ(end.text.find(sql.substr(end.start, 30)), 0u);
    for (const auto& [mark, semicolon] : end.marks) {
      EXPECT_EQ(end.text.compare(mark, 9, "RETURN 1;"), 0) << end.text;
      EXPECT_EQ(sql[semicolon], ';');
    }
    // A mark after each ";" from where the reading was unsure on.
    EXPECT_EQ(end.marks.size(), end.start == first ? 7u : 3u);
  }
  EXPECT_EQ(q.names, (std::vector<std::string>{"\xc9t"}));
  pg::ServerReading told;
  told.ends = {{first, first_end}, {second, second_end}};
  told.names = {{"\xc9t", "\xc9t"}};
  EXPECT_EQ(pg::savepoint_names(sql, tags, latin1, told),
            (std::vector<std::optional<std::string>>{"a", kUnknown, "b", kUnknown, "\xc9t"}));
  // Told that the first runs to the text's end: nothing follows it.
  told.ends = {{first, std::string::npos}};
  EXPECT_EQ(pg::savepoint_names(sql, tags, latin1, told),
            (std::vector<std::optional<std::string>>{"a", kUnknown, kUnknown, kUnknown, kUnknown}));
}

// A text the session read in another client encoding than the
// connection's own: its names beyond ASCII are the server's to tell, told
// in that encoding, and where the server reports a position in it, it
// counts that encoding's characters.
TEST(ServerTextTest, ATextReadInAnotherClientEncodingIsReadInItsCharacters) {
  auto reading = [](const char* client, const char* server) {
    pg::TextReading r;
    r.client_encoding = client;
    r.server_encoding = server;
    return r;
  };
  struct Counted {
    pg::TextReading reading;
    std::optional<size_t> characters;  // of six bytes, two characters of two in UTF-8, before the ";"
  };
  const Counted kCounted[] = {
      {reading("LATIN1", "UTF8"), 6},
      {reading("UTF8", "UTF8"), 4},
      {reading("UTF8", "LATIN1"), 4},
      {reading("SQL_ASCII", "UTF8"), 4},  // nothing converted: the server's characters
      {reading("UTF8", "SQL_ASCII"), 6},
      {reading("WIN1252", "UTF8"), 6},
      {reading("SJIS", "UTF8"), std::nullopt},
      {reading("", "UTF8"), std::nullopt},  // not reported
  };
  for (const Counted& c : kCounted)
    EXPECT_EQ(pg::characters_counted("a\xc3\xa9" "b\xc3\xa9;", 6, c.reading), c.characters)
        << c.reading.client_encoding << " to " << c.reading.server_encoding;

  const std::optional<std::string> kUnknown;
  const std::string sql = "SAVEPOINT \"\xc3\xa9\"; SAVEPOINT a";
  const std::vector<std::string> tags = {"SAVEPOINT", "SAVEPOINT"};
  pg::ServerReading told;
  told.names = {{"\"\xc3\xa9\"", "\xc3\xa9"}};
  struct Named {
    pg::TextReading reading;
    std::vector<std::string> asked;
    std::vector<std::optional<std::string>> names;  // once told
  };
  const Named kNamed[] = {
      {reading("LATIN1", "UTF8"), {}, {"\xc3\x83\xc2\xa9", "a"}},  // read here: two characters
      {reading("UTF8", "UTF8"), {"\"\xc3\xa9\""}, {"\xc3\xa9", "a"}},
      {reading("UTF8", "SQL_ASCII"), {"\"\xc3\xa9\""}, {"\xc3\xa9", "a"}},
      // Told in UTF-8, kept in LATIN1: its bytes there are not known here.
      {reading("UTF8", "LATIN1"), {"\"\xc3\xa9\""}, {kUnknown, "a"}},
      // The reading here may find a quote within a character: nothing is
      // known, nothing asked.
      {reading("SJIS", "UTF8"), {}, {kUnknown, kUnknown}},
  };
  for (const Named& n : kNamed) {
    SCOPED_TRACE(n.reading.client_encoding + " to " + n.reading.server_encoding);
    pg::ReadingQuestions q;
    pg::savepoint_names(sql, tags, n.reading, {}, &q);
    EXPECT_EQ(q.names, n.asked);
    EXPECT_EQ(pg::savepoint_names(sql, tags, n.reading, told), n.names);
  }
}

// A parameter named outside literals, quoted names and comments.
TEST(ServerTextTest, ATextNamesAParameterOnlyOutsideItsLiteralsAndComments) {
  pg::TextReading either;  // the server's setting not known
  either.standard_strings.reset();
  struct Case {
    const char* sql;
    bool names;
    pg::TextReading reading = {};
  };
  const Case kCases[] = {
      {"SELECT $1", true},
      {"SELECT 'x' || $12 || 'y'", true},
      {"SELECT '$1', \"$1\", $$ $1 $$, $a$ $1 $a$, a$1 -- $1\n/* $1 */", false},
      {"SELECT E'\\'$1'", false},
      {"SELECT 1$a$ $1 $a$", false},
      // Named in one of the readings.
      {"SELECT '\\', $1, '", true, either},
  };
  for (const Case& c : kCases) EXPECT_EQ(pg::names_parameters(c.sql, c.reading), c.names) << c.sql;
}

// The most parameters the server may count in a text: the highest number
// written after a "$" wherever it stands, digits grouped by underscores as a
// newer server reads them, one too long for any parameter past every count.
TEST(ServerTextTest, NoParameterTheServerReadsIsNumberedHigherThanAnyWritten) {
  struct Case {
    const char* sql;
    uint64_t highest;
  };
  const Case kCases[] = {
      {"SELECT 1, $$ $ $$, $_1", 0},
      {"SELECT $1, $12, $3", 12},
      {"SELECT '$7499' || $1 -- $8000\n", 8000},
      {"SELECT price$70000, $a$ $9 $a$", 70000},
      {"SELECT $1_000, $0007", 1000},
      {"SELECT $99999999999999999999999", uint64_t{1} << 40},
  };
  for (const Case& c : kCases) EXPECT_EQ(pg::highest_parameter_written(c.sql), c.highest) << c.sql;
}

}  // namespace
}  // namespace qmrt::data
