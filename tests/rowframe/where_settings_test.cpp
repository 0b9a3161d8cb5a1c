// On the server, the modes that compare retrieved values with the
// application's settings as it makes them: every road of a row (retrieved,
// inserted; its time zone, date and interval styles, float digits changed;
// a save rolled back; the prepared statements let go) saves a row nobody
// changed and refuses one another client changed, in both modes; the
// application's settings, what its own statements and the store's writes
// see of them, are what the same statements give on psql; an insert needs
// the rights it needs by the key; a retrieve costs the round trips of one
// by the key.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "tests/rowframe/savepoint_roads.h"
#include "tests/rowframe/server_trace.h"
#include "tests/rowframe/stored_values.h"
#include "tests/support/random_budget.h"

namespace qmrt::data {
namespace {

// What `script` prints on psql, connected with libpq's `keywords`: each row of
// each statement that returns rows, its columns joined by "|"; nullopt when
// psql cannot be run here.
std::optional<std::vector<std::string>> on_psql(const std::string& keywords, const std::string& script,
                                                const std::string& dir) {
  const std::string file = dir + "/script.sql";
  std::ofstream(file) << script << "\n";
  std::string quoted = "'";
  for (char c : keywords) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  FILE* p = popen(("psql -X -q -A -t -v ON_ERROR_STOP=1 -f " + file + " " + quoted + " 2>&1").c_str(), "r");
  if (!p) return std::nullopt;
  std::vector<std::string> rows;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    while (!l.empty() && l.back() == '\n') l.pop_back();
    if (!l.empty()) rows.push_back(l);
  }
  const int rc = pclose(p);
  if (rc != 0 && rows.size() == 1 && rows[0].find("not found") != std::string::npos) return std::nullopt;
  EXPECT_EQ(rc, 0) << script;
  return rows;
}

// Every road of a row through a comparing save, each in both modes, for a
// row retrieved and one the store inserted: nobody changed it, and it saves;
// another client changed it, and it is refused, that client's change kept.
TEST_F(StoredValuesTest, OnTheServerEveryRoadOfAComparingSaveFindsItsRowAsTheServerHoldsIt) {
  if (!server) GTEST_SKIP() << "the server's roads";
  const std::vector<Road> roads = {
      // The application's styles stand, and a value reads alike under them.
      {"interval style", "INTERVAL", "char(30)", "'1 day 02:00:00'", "1 day 02:00:00", "v = '1 day 02:00:01'",
       "SET IntervalStyle = iso_8601", ""},
      {"interval style set in a DO block, then reset", "INTERVAL", "char(30)", "'-1 day -02:00:00'",
       "-1 days -02:00:00", "v = '-1 day +02:00:00'",
       "DO $$BEGIN PERFORM set_config('IntervalStyle', 'sql_standard', false); END$$", "RESET IntervalStyle"},
      {"date style", "DATE", "date", "'2031-01-02'", "2031-01-02", "v = '2031-02-01'",
       "SET DateStyle = 'German, DMY'", "SET DateStyle = 'SQL, MDY'"},
      {"date style and time zone", "TIMESTAMPTZ", "datetime", "'2031-01-02 10:00:00+00'", "2031-01-02 15:30:00",
       "v = '2031-01-02 10:00:01+00'", "SET DateStyle = 'Postgres, DMY'; SET TimeZone = 'Asia/Kolkata'", ""},
      // Floats the session prints rounded: held for the retrieve alone.
      {"float8[] at 0 digits", "FLOAT8[]", "char(60)", "ARRAY[0.1::float8 + 0.2::float8]",
       "{0.30000000000000004}", "v = '{0.3}'", "SET extra_float_digits = 0", ""},
      {"float4[] at 0 digits", "FLOAT4[]", "char(60)", "'{1.0000001}'", "{1.0000001}", "v = '{1}'",
       "SET extra_float_digits = 0", ""},
      {"point at 0 digits", "POINT", "char(60)", "point(0.1::float8 + 0.2::float8, 1)", "(0.30000000000000004,1)",
       "v = point(0.3, 1)", "SET extra_float_digits = 0", ""},
      {"domain over float8[] at 0 digits", "floats", "char(60)", "ARRAY[0.1::float8 + 0.2::float8]",
       "{0.30000000000000004}", "v = '{0.3}'", "SET extra_float_digits = 0", ""},
      {"composite of bytea and real at 0 digits", "pair", "char(60)", "ROW('\\x00ff', 1.0000001)::pair",
       "(\"\\\\x00ff\",1.0000001)", "v = ROW('\\x00ff', 1)::pair", "SET extra_float_digits = 0; SET bytea_output = escape",
       ""},
      {"real at 0 digits", "REAL", "number", "1.0000001", "1.0000001", "v = 1.0000002", "SET extra_float_digits = 0", ""},
      {"double at 0 digits", "DOUBLE PRECISION", "char(30)", "0.1::float8 + 0.2::float8", "0.30000000000000004",
       "v = 0.3", "SET extra_float_digits = 0", ""},
      {"text[] without array NULLs", "TEXT[]", "char(30)", "'{a,NULL}'", "{a,b}", "v = '{a,\"NULL\"}'",
       "SET array_nulls = off", ""},
      {"xml as documents", "XML", "char(40)", "'<a/>'", "<a/>", "v = '<b/>'", "SET xmloption = document", ""},
      {"money", "MONEY", "char(30)", "12.5", "$12.50", "v = 12.51", "", ""},
      // A value the store inserted as the server does not print it.
      {"money written otherwise than printed", "MONEY", "char(30)", "12.5", "12.5", "v = 12.51", "", ""},
      {"enum", "kind", "char(10)", "'a'", "a", "v = 'b'", "SET extra_float_digits = 0", ""},
      {"range", "INT4RANGE", "char(30)", "'[1,5)'", "[1,5)", "v = '[1,6)'", "", ""},
      {"jsonb", "JSONB", "char(40)", "'{\"a\": 1.0}'", "{\"a\": 1.0}", "v = '{\"a\": 1.00}'", "", ""},
      {"bytea", "BYTEA", "char(10)", "'\\x610062'", "a", "v = '\\x610063'", "SET bytea_output = escape", ""},
      // The hour the clocks go back: the same local time, two instants.
      {"instant read as a text at the clock change", "TIMESTAMPTZ", "char(40)", "'2031-10-26 02:30:00+01'",
       "2031-10-26 02:30:00", "v = '2031-10-26 02:30:00+02'", "SET TimeZone = 'Europe/Paris'", "", Road::kNothing,
       "2031-10-26 04:00:00"},
      {"another time zone after the retrieve or the insert", "TIMESTAMPTZ", "datetime", "'2031-01-02 10:00:00+00'",
       "2031-01-02 10:00:00", "v = '2031-01-02 10:00:01+00'", "SET TimeZone = 'UTC'", "SET TimeZone = 'Europe/Paris'"},
      {"save rolled back, then the clock change", "TIMESTAMPTZ", "datetime", "'2031-10-26 02:30:00+01'",
       "2031-10-26 02:30:00", "v = '2031-10-26 02:30:00+02'", "SET TimeZone = 'Europe/Paris'", "",
       Road::kRolledBackSave},
      {"composite of money, double and instant, another time zone", "mixed", "char(100)",
       "ROW(12.5, 0.1::float8 + 0.2::float8, '2031-01-02 10:00:00+00')::mixed", nullptr,
       "v = ROW(12.5, 0.3, '2031-01-02 10:00:00+00')::mixed", "SET TimeZone = 'UTC'",
       "SET TimeZone = 'Europe/Paris'", Road::kNothing, nullptr, true, false},
      {"a column left to its default", "TEXT DEFAULT 'new'", "char(10)", "'new'", nullptr, "note = 'z'", "", "",
       Road::kNothing, nullptr, false},
      {"the largest real", "REAL", "real", "'3.4028235e+38'", "3.4028235e+38", "v = 1", "", ""},
      // Last: before, the connection's statements stayed forgotten.
      {"statements let go by DISCARD ALL", "TEXT", "datetime", "'2031-01-02 10:30:00'", "2031-01-02 10:30:00",
       "v = '2031-01-02 10:30:01'", "", "DISCARD ALL"},
  };
  exec("CREATE DOMAIN floats AS float8[]; CREATE TYPE pair AS (b bytea, r real); CREATE TYPE kind AS ENUM ('a', 'b');"
       "CREATE TYPE mixed AS (m money, f float8, t timestamptz)");
  save_roads(roads);
}

// Roads on which a value another client stored passed for the one the store
// read or wrote, or an untouched row was refused: instants a style prints with
// a zone's abbreviation or in either field order, a column an insert left to
// its default or a trigger changed, a text inserted as the session read it
// then, a number the cell cannot tell apart, a style set for a transaction.
TEST_F(StoredValuesTest, OnTheServerNoStyleZoneOrInsertPassesAnotherClientsValueForTheOriginal) {
  if (!server) GTEST_SKIP() << "the server's roads";
  const char* moscow = "SET DateStyle = 'SQL, MDY'; SET TimeZone = 'Europe/Moscow'";
  const char* dmy = "SET DateStyle = 'SQL, DMY'; SET TimeZone = 'UTC'";
  const char* mdy = "SET DateStyle = 'SQL, MDY'";
  const std::vector<Road> roads = {
      // Two instants the zone's abbreviation prints alike (MSK, +04 and +03).
      {"the Moscow hour, SQL style", "TIMESTAMPTZ", "datetime", "'2014-10-25 21:30:00+00'", "2014-10-26 00:30:00",
       "v = '2014-10-25 22:30:00+00'", moscow, "", Road::kNothing, "2014-10-26 02:00:00"},
      {"the Moscow hour, Postgres style", "TIMESTAMPTZ", "datetime", "'2014-10-25 21:30:00+00'",
       "2014-10-26 00:30:00", "v = '2014-10-25 22:30:00+00'",
       "SET DateStyle = 'Postgres, MDY'; SET TimeZone = 'Europe/Moscow'", "", Road::kNothing, "2014-10-26 02:00:00"},
      {"the Moscow hour as a text", "TIMESTAMPTZ", "char(40)", "'2014-10-25 21:30:00+00'",
       "2014-10-25 21:30:00+00", "v = '2014-10-25 22:30:00+00'", moscow, "", Road::kNothing,
       "2014-10-26 02:00:00+04"},
      // A date both ways round.
      {"the field order changed", "TIMESTAMPTZ", "datetime", "'2024-01-02 08:00:00+00'", "2024-01-02 08:00:00",
       "v = '2024-02-01 08:00:00+00'", dmy, mdy, Road::kNothing, "2024-01-02 09:00:00"},
      {"the field order changed, a text", "TIMESTAMPTZ", "char(40)", "'2024-01-02 08:00:00+00'",
       "2024-01-02 08:00:00+00", "v = '2024-02-01 08:00:00+00'", dmy, mdy},
      {"the field order changed, an array", "TIMESTAMPTZ[]", "char(60)", "'{\"2024-01-02 08:00:00+00\"}'",
       "{\"2024-01-02 08:00:00+00\"}", "v = '{\"2024-02-01 08:00:00+00\"}'", dmy, mdy},
      {"the field order changed, a domain", "stamp", "char(40)", "'2024-01-02 08:00:00+00'",
       "2024-01-02 08:00:00+00", "v = '2024-02-01 08:00:00+00'", dmy, mdy},
      {"the field order changed, a composite", "stamped", "char(60)", "ROW('2024-01-02 08:00:00+00')",
       "(\"2024-01-02 08:00:00+00\")", "v = ROW('2024-02-01 08:00:00+00')", dmy, mdy},
      {"the field order changed, dates in an array", "DATE[]", "char(60)", "'{2024-01-02}'", "{2024-01-02}",
       "v = '{2024-02-01}'", dmy, mdy},
      // Another zone of the same abbreviation (IST).
      {"a zone of the same abbreviation", "TIMESTAMPTZ", "datetime", "'2024-07-01 04:30:00+00'",
       "2024-07-01 10:00:00", "v = '2024-07-01 09:00:00+00'", "SET DateStyle = 'SQL, MDY'; SET TimeZone = 'Asia/Kolkata'",
       "SET TimeZone = 'Europe/Dublin'", Road::kNothing, "2024-07-01 11:00:00"},
      // Another time zone, styles that print zone names.
      {"SQL style, another time zone", "TIMESTAMPTZ", "datetime", "'2031-01-02 10:00:00+00'", "2031-01-02 10:00:00",
       "v = '2031-01-02 10:00:01+00'", "SET DateStyle = 'SQL, MDY'; SET TimeZone = 'UTC'",
       "SET TimeZone = 'Europe/Paris'"},
      {"Postgres style, another time zone, a text", "TIMESTAMPTZ", "char(40)", "'2031-01-02 10:00:00+00'",
       "2031-01-02 10:00:00+00", "v = '2031-01-02 10:00:01+00'", "SET DateStyle = 'Postgres, DMY'; SET TimeZone = 'UTC'",
       "SET TimeZone = 'Europe/Paris'"},
      {"German style, from Kathmandu to St. John's", "TIMESTAMPTZ", "datetime", "'2031-01-02 10:00:00+00'",
       "2031-01-02 15:45:00", "v = '2031-01-02 10:00:01+00'", "SET DateStyle = 'German'; SET TimeZone = 'Asia/Kathmandu'",
       "SET TimeZone = 'America/St_Johns'"},
      {"a date style for the application's transaction", "TIMESTAMPTZ[]", "char(60)", "'{\"2024-01-02 08:00:00+00\"}'",
       nullptr, "v = '{\"2024-02-01 08:00:00+00\"}'", "SET LOCAL DateStyle = 'SQL, DMY'", "", Road::kLocalRetrieve},
      // What an insert left to the table, or a trigger changed.
      {"a column left to its default, set", "TEXT DEFAULT 'new'", "char(10)", "'new'", nullptr, "v = 'other'", "", "",
       Road::kNothing, "mine"},
      {"a value a trigger rounded", "NUMERIC(10,3)", "number", "1.23", "1.234", "v = 1.24", "", "", Road::kNothing,
       "2", true, true,
       "CREATE FUNCTION @_round() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN NEW.v := round(NEW.v, 2); "
       "RETURN NEW; END$$; CREATE TRIGGER rounds BEFORE INSERT ON @ FOR EACH ROW EXECUTE FUNCTION @_round()"},
      // A text inserted as the session read it then.
      {"an interval inserted, then the SQL standard's style", "INTERVAL", "char(40)", "'-1 day 1 hour'",
       "-1 day 1 hour", "v = '-1 day -1 hour'", "", "SET IntervalStyle = 'sql_standard'"},
      {"a date inserted day first, then month first", "DATE", "char(20)", "'2024-02-01'", "01/02/2024",
       "v = '2024-01-02'", "SET DateStyle = 'SQL, DMY'", mdy},
      // A number the cell cannot tell apart.
      {"a numeric past a double's digits", "NUMERIC", "number", "0.1", "0.1", "v = 0.10000000000000001", "", ""},
      {"an integer past a double's precision", "NUMERIC", "number", "9007199254740992", "9007199254740992",
       "v = 9007199254740993", "", ""},
  };
  exec("CREATE DOMAIN stamp AS timestamptz; CREATE TYPE stamped AS (t timestamptz)");
  save_roads(roads);
}

// Random roads through a comparing save: a column of a type drawn from those
// whose values print or read alike under some setting (or that have no
// binary form), its value and another client's drawn from pairs that do (the
// Moscow hour, a date both ways round, a zone of the same abbreviation, a
// numeric and a double beside it, integers past a double's precision, an
// interval the SQL standard's style reads otherwise, a byte array's NULL
// element and its text under array_nulls off, a float's last digit inside a
// composite without a binary form, NULL elements of an array of those, NaN
// however made and -0 inside one, a long text stored compressed inside one,
// a float8[] written with spaces and trailing zeros), or a domain over it, a
// composite altered after its rows were stored (of a float, or of a point),
// the session's styles, time zone, float
// digits (-15 to 3), array_nulls and bytea_output drawn before the retrieve,
// the insert and the save, either mode, a row retrieved or inserted, another
// client's change or none. A row the store inserts goes through a table as
// it is, or whose trigger before the insert keeps the row, changes it or
// sends it to a table the update table shows, or whose trigger after it
// changes the row, or through a view with a rule or a trigger; by the
// table's owner or a role whose policies refuse some inserts and hide some
// rows, or one that may not read the note (it retrieves through a view). The
// insert and the saves run in the store's own transaction or in the
// application's, where a rollback to a savepoint may take them back (the
// store then saves them again). Another client may change the note before a
// save that does not compare it, or none, and the save after it compares
// the note or not. A save is refused exactly when another client changed a
// value it compares since the store read or wrote it, and then writes
// nothing, or, for a row a policy hides, because the store cannot know it,
// saying so; a row whose compared values nobody changed saves; an inserted
// row is there once.
TEST_F(StoredValuesTest, OnTheServerARandomSaveIsRefusedExactlyWhenAnotherClientChangedWhatItCompares) {
  if (!server) GTEST_SKIP() << "the server's roads";
  struct Kind {
    const char* server_type;
    std::vector<const char*> coltypes;
    // Pairs of values (SQL), each with the text the store inserts for it as
    // a cell of each coltype (null: the store does not insert it so).
    struct Value {
      const char* sql;
      std::vector<const char*> inserted;
    };
    std::vector<std::pair<Value, Value>> pairs;
  };
  // A text long enough that the server stores it compressed (in table big).
  std::string ab;
  for (int i = 0; i < 3000; ++i) ab += "ab";
  const std::string long_text = "(978-0-306-40615-7," + ab + ",1.5)", long_other = "(978-0-306-40615-7," + ab + "x,1.5)";
  const Kind kinds[] = {
      {"TIMESTAMPTZ",
       {"datetime", "char(40)"},
       {{{"'2014-10-25 21:30:00+00'", {nullptr, "2014-10-25 21:30:00+00"}},
         {"'2014-10-25 22:30:00+00'", {nullptr, "2014-10-25 22:30:00+00"}}},
        {{"'2024-01-02 08:00:00+00'", {"2024-01-02 08:00:00", "2024-01-02 08:00:00+00"}},
         {"'2024-02-01 08:00:00+00'", {"2024-02-01 08:00:00", "2024-02-01 08:00:00+00"}}},
        {{"'2024-07-01 04:30:00+00'", {nullptr, "2024-07-01 04:30:00+00"}},
         {"'2024-07-01 09:00:00+00'", {nullptr, "2024-07-01 09:00:00+00"}}}}},
      {"DATE", {"date", "char(20)"}, {{{"'2024-01-02'", {"2024-01-02", "01/02/2024"}}, {"'2024-02-01'", {"2024-02-01", "02/01/2024"}}}}},
      {"TIMESTAMPTZ[]",
       {"char(60)"},
       {{{"'{\"2024-01-02 08:00:00+00\"}'", {"{\"2024-01-02 08:00:00+00\"}"}},
         {"'{\"2024-02-01 08:00:00+00\"}'", {"{\"2024-02-01 08:00:00+00\"}"}}}}},
      {"DATE[]", {"char(60)"}, {{{"'{2024-01-02,NULL}'", {"{2024-01-02,NULL}"}}, {"'{2024-02-01,NULL}'", {"{2024-02-01,NULL}"}}}}},
      {"NUMERIC",
       {"number", "char(40)"},
       {{{"0.1", {"0.1", "0.1"}}, {"0.10000000000000001", {nullptr, "0.10000000000000001"}}},
        {{"9007199254740992", {"9007199254740992", "9007199254740992"}},
         {"9007199254740993", {nullptr, "9007199254740993"}}}}},
      {"BIGINT", {"number", "decimal(2)"}, {{{"9007199254740992", {"9007199254740992", "9007199254740992"}}, {"9007199254740993", {nullptr, "9007199254740993"}}}}},
      {"DOUBLE PRECISION",
       {"char(30)", "number"},
       {{{"0.1::float8 + 0.2::float8", {"0.30000000000000004", "0.30000000000000004"}}, {"0.3", {"0.3", "0.3"}}},
        // NaN however made is one value.
        {{"'Infinity'::float8 - 'Infinity'::float8", {"NaN", nullptr}}, {"'NaN'::float8", {"NaN", nullptr}}}}},
      {"INTERVAL",
       {"char(40)"},
       {{{"'-1 day +1 hour'", {"-1 day 1 hour"}}, {"'-1 day -1 hour'", {"-1 day -1 hour"}}},
        {{"'1 day 02:00:00'", {"1 day 02:00:00"}}, {"'1 day 02:00:01'", {"P1DT2H1S"}}}}},
      // A NULL element, and the text NULL as bytes.
      {"BYTEA[]", {"char(60)"}, {{{"'{NULL,\"\\\\x01\"}'", {nullptr}}, {"'{\"\\\\x4e554c4c\",\"\\\\x01\"}'", {"{\"\\\\x4e554c4c\",\"\\\\x01\"}"}}}}},
      {"mb", {"char(60)"}, {{{"ROW(12.5, '\\x0001')::mb", {"(\"$12.50\",\"\\\\x0001\")"}}, {"ROW(12.5, '\\x0002')::mb", {"(\"$12.50\",\"\\\\x0002\")"}}}}},
      // No binary form.
      {"isbn13", {"char(30)"}, {{{"'978-0-306-40615-7'", {"978-0-306-40615-7"}}, {"'978-1-4028-9462-6'", {"978-1-4028-9462-6"}}}}},
      // No binary form, a float inside.
      {"ct",
       {"char(60)"},
       {{{"ROW('978-0-306-40615-7', 0.1)::ct", {"(978-0-306-40615-7,0.1)"}},
         {"ROW('978-0-306-40615-7', 0.10000000000000002)::ct", {"(978-0-306-40615-7,0.10000000000000002)"}}},
        {{"ROW('978-0-306-40615-7', 0.1::float8 + 0.2::float8)::ct", {"(978-0-306-40615-7,0.30000000000000004)"}},
         {"ROW('978-0-306-40615-7', 0.3)::ct", {"(978-0-306-40615-7,0.3)"}}}}},
      {"ct[]",
       {"char(60)"},
       {{{"ARRAY[ROW('978-0-306-40615-7', 0.1)::ct]", {"{\"(978-0-306-40615-7,0.1)\"}"}},
         {"ARRAY[ROW('978-0-306-40615-7', 0.10000000000000002)::ct]",
          {"{\"(978-0-306-40615-7,0.10000000000000002)\"}"}}},
        // NULL elements, read as texts where array_nulls is off.
        {{"ARRAY[ROW('978-0-306-40615-7', 0.1)::ct, NULL]", {"{\"(978-0-306-40615-7,0.1)\",NULL}"}},
         {"ARRAY[NULL, ROW('978-0-306-40615-7', 0.1)::ct]", {"{NULL,\"(978-0-306-40615-7,0.1)\"}"}}},
        {{"ARRAY[ROW('978-0-306-40615-7', 0.1)::ct, NULL]", {"{\"(978-0-306-40615-7,0.1)\",NULL}"}},
         {"ARRAY[ROW('978-0-306-40615-7', 0.10000000000000002)::ct, NULL]",
          {"{\"(978-0-306-40615-7,0.10000000000000002)\",NULL}"}}}}},
      // NaN however made is one value; -0 and 0 print otherwise.
      {"ct",
       {"char(60)"},
       {{{"ROW('978-0-306-40615-7', 'Infinity'::float8 - 'Infinity'::float8)::ct", {"(978-0-306-40615-7,NaN)"}},
         {"ROW('978-0-306-40615-7', 'NaN')::ct", {"(978-0-306-40615-7,NaN)"}}},
        {{"ROW('978-0-306-40615-7', '-0')::ct", {"(978-0-306-40615-7,-0)"}},
         {"ROW('978-0-306-40615-7', 0)::ct", {"(978-0-306-40615-7,0)"}}}}},
      // A binary form holding a float: NaN however made is one value; -0
      // and 0 print otherwise; every digit counts.
      {"cf",
       {"char(60)"},
       {{{"ROW(1, 'Infinity'::float8 - 'Infinity'::float8)::cf", {"(1,NaN)"}}, {"ROW(1, 'NaN')::cf", {"(1,NaN)"}}},
        {{"ROW(1, '-0')::cf", {"(1,-0)"}}, {"ROW(1, 0)::cf", {"(1,0)"}}},
        {{"ROW(1, 0.1)::cf", {"(1,0.1)"}}, {"ROW(1, 0.10000000000000002)::cf", {"(1,0.10000000000000002)"}}}}},
      {"FLOAT8[]",
       {"char(60)"},
       {{{"ARRAY['Infinity'::float8 - 'Infinity'::float8, '-0']", {"{NaN,-0}"}}, {"ARRAY['NaN'::float8, 0]", {"{NaN,0}"}}},
        {{"ARRAY[0.1::float8 + 0.2::float8, 'Infinity'::float8 - 'Infinity'::float8]", {"{0.30000000000000004,NaN}"}},
         {"ARRAY[0.3::float8, 'NaN']", {"{0.3,NaN}"}}}}},
      // A text stored compressed inside a composite.
      {"ctn",
       {"char(7000)"},
       {{{"(SELECT ROW('978-0-306-40615-7', t, 1.5)::ctn FROM big)", {long_text.c_str()}},
         {"(SELECT ROW('978-0-306-40615-7', t || 'x', 1.5)::ctn FROM big)", {long_other.c_str()}}}}},
      // Its attributes dropped and added again after rows were stored
      // (altered, as drawn).
      {"cta",
       {"char(60)"},
       {{{"jsonb_populate_record(null::cta, '{\"i\": \"978-0-306-40615-7\", \"f\": 0.1}')",
          {"(978-0-306-40615-7,0.1,)"}},
         {"jsonb_populate_record(null::cta, '{\"i\": \"978-0-306-40615-7\", \"f\": 0.10000000000000002}')",
          {"(978-0-306-40615-7,0.10000000000000002,)"}}}}},
      // Written otherwise than the server prints it.
      {"FLOAT8[]",
       {"char(60)"},
       {{{"ARRAY[0.5::float8, 0.25]", {"{0.50, 0.250}"}}, {"ARRAY[0.5::float8, 0.25000000000000006]", {"{0.5, 0.25000000000000006}"}}}}},
      // A point, which has no equality, inside a composite (altered as
      // drawn).
      {"cpa",
       {"char(60)"},
       {{{"jsonb_populate_record(null::cpa, '{\"i\": \"978-0-306-40615-7\", \"p\": \"(0.1,1)\"}')",
          {"(978-0-306-40615-7,\"(0.1,1)\",)"}},
         {"jsonb_populate_record(null::cpa, '{\"i\": \"978-0-306-40615-7\", \"p\": \"(0.10000000000000002,1)\"}')",
          {"(978-0-306-40615-7,\"(0.10000000000000002,1)\",)"}}}}},
  };
  // The roads of an insert: the table as it is, triggers before (keeping,
  // changing, sending the row on to a table the update table shows) and
  // after it, views with a rule or a trigger; "@" is the table.
  struct Through {
    const char* what;
    const char* setup;
    const char* update = "@";  // the store's table
    bool role = true;          // the test's role may insert (the views run as their owner)
    bool checked = true;       // the table's policies see the row inserted
  };
  const Through throughs[] = {
      {"the table", ""},
      {"a trigger that keeps the row",
       "CREATE FUNCTION @_f() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$; "
       "CREATE TRIGGER f BEFORE INSERT ON @ FOR EACH ROW EXECUTE FUNCTION @_f()"},
      {"a trigger that changes the row",
       "CREATE FUNCTION @_f() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN NEW.note := NEW.note || '*'; RETURN NEW; "
       "END$$; CREATE TRIGGER f BEFORE INSERT ON @ FOR EACH ROW EXECUTE FUNCTION @_f()"},
      {"a trigger that sends the row on",
       "CREATE TABLE @_on () INHERITS (@); GRANT SELECT, INSERT, UPDATE ON @_on TO {role}; "
       "CREATE TRIGGER n BEFORE UPDATE ON @_on FOR EACH ROW EXECUTE FUNCTION @_n(); "
       "CREATE FUNCTION @_f() RETURNS trigger LANGUAGE plpgsql AS "
       "$$BEGIN INSERT INTO @_on VALUES (NEW.*); RETURN NULL; END$$; "
       "CREATE TRIGGER f BEFORE INSERT ON @ FOR EACH ROW EXECUTE FUNCTION @_f()",
       "@", true, false},
      {"a trigger after the insert",
       "CREATE FUNCTION @_f() RETURNS trigger LANGUAGE plpgsql AS "
       "$$BEGIN UPDATE @ SET note = note || '!' WHERE id = NEW.id; RETURN NULL; END$$; "
       "CREATE TRIGGER f AFTER INSERT ON @ FOR EACH ROW EXECUTE FUNCTION @_f()"},
      {"a view with a rule",
       "CREATE VIEW @_v AS SELECT * FROM @; "
       "CREATE RULE @_r AS ON INSERT TO @_v DO INSTEAD INSERT INTO @ VALUES (NEW.id, NEW.v, NEW.note)",
       "@_v", false},
      {"a view with a trigger",
       "CREATE VIEW @_v AS SELECT * FROM @; CREATE FUNCTION @_f() RETURNS trigger LANGUAGE plpgsql AS "
       "$$BEGIN INSERT INTO @ VALUES (NEW.id, NEW.v, NEW.note || '~'); RETURN NEW; END$$; "
       "CREATE TRIGGER f INSTEAD OF INSERT ON @_v FOR EACH ROW EXECUTE FUNCTION @_f()",
       "@_v", false},
  };
  const char* date_styles[] = {"ISO, MDY", "SQL, DMY", "SQL, MDY", "Postgres, DMY", "Postgres, MDY", "German"};
  const char* interval_styles[] = {"postgres", "sql_standard", "iso_8601", "postgres_verbose"};
  const char* zones[] = {"UTC", "Europe/Moscow", "Asia/Kolkata", "Europe/Dublin", "America/St_Johns", "Europe/Paris"};
  const std::string schema = testing::query_rows(*conn, "SELECT current_schema()")[0];
  exec("DROP EXTENSION IF EXISTS isn CASCADE");
  exec("CREATE EXTENSION isn SCHEMA " + schema);
  // The types of the kinds, and a domain over each (dom<kind>).
  std::string types = "CREATE TYPE mb AS (m money, b bytea); CREATE TYPE ct AS (i isbn13, f float8); "
                      "CREATE TYPE cf AS (i int, f float8); CREATE TYPE ctn AS (i isbn13, t text, f float8); CREATE TYPE cta AS (i isbn13, f float8, "
                      "extra int); CREATE TYPE cpa AS (i isbn13, p point, extra int); CREATE TABLE big AS SELECT repeat('ab', 3000) AS t";
  for (size_t kind = 0; kind < std::size(kinds); ++kind)
    types += "; CREATE DOMAIN dom" + std::to_string(kind) + " AS " + kinds[kind].server_type;
  exec(types);
  const std::string role = make_role("random", false), reader = make_role("reading", false);
  // The databases the rounds are drawn in: the test's, and one in LATIN1,
  // its locale C, where the server makes one. The fixture's connections are
  // those of the one drawn last; each's tables are made where first drawn.
  struct Place {
    std::unique_ptr<Connection> conn, other;
    std::map<std::pair<size_t, size_t>, std::string> tables;
    bool utf8 = true;
  } places[2];
  size_t here = 0;
  auto go = [&](size_t place) {
    if (place == here) return;
    std::swap(conn, places[here].conn);
    std::swap(other, places[here].other);
    std::swap(conn, places[place].conn);
    std::swap(other, places[place].other);
    on = conn.get();
    here = place;
  };
  if ((places[1].conn = open_latin1())) {
    places[1].other = open_latin1();
    ASSERT_TRUE(places[1].other);
    places[1].utf8 = false;
    exec("CREATE EXTENSION isn SCHEMA public; " + types, places[1].conn.get());
  }
  // A table for each kind and road: its policies let the role insert no row
  // whose note begins "bad" and see none whose note begins "hidden"; a
  // trigger counts each row's updates in n; the reader reads the note only
  // through a view.
  auto table = [&](size_t kind, bool domain, size_t through) {
    auto& tables = places[here].tables;
    auto [it, made] = tables.emplace(std::pair{kind + (domain ? std::size(kinds) : 0), through}, "");
    if (!made) return it->second;
    const std::string t = make_table(static_cast<int>(tables.size()), "",
                                     domain ? ("dom" + std::to_string(kind)).c_str() : kinds[kind].server_type);
    auto named = [&](std::string sql) {
      for (size_t at; (at = sql.find('@')) != std::string::npos;) sql.replace(at, 1, t);
      for (const auto& [name, who] : {std::pair{std::string("{role}"), role}, std::pair{std::string("{reader}"), reader}})
        for (size_t at; (at = sql.find(name)) != std::string::npos;) sql.replace(at, name.size(), who);
      return sql;
    };
    exec(named("ALTER TABLE @ ADD COLUMN n integer NOT NULL DEFAULT 0; CREATE FUNCTION @_n() RETURNS trigger "
               "LANGUAGE plpgsql AS $$BEGIN NEW.n := OLD.n + 1; RETURN NEW; END$$; "
               "CREATE TRIGGER n BEFORE UPDATE ON @ FOR EACH ROW EXECUTE FUNCTION @_n(); "
               "ALTER TABLE @ ENABLE ROW LEVEL SECURITY; "
               "CREATE POLICY @_see ON @ FOR SELECT USING (left(note, 6) <> 'hidden'); "
               "CREATE POLICY @_add ON @ FOR INSERT WITH CHECK (left(note, 3) <> 'bad'); "
               "CREATE POLICY @_set ON @ FOR UPDATE USING (true); GRANT SELECT, INSERT, UPDATE ON @ TO {role}; "
               "GRANT SELECT (id, v), INSERT, UPDATE ON @ TO {reader}; CREATE VIEW @_r AS SELECT * FROM @; "
               "GRANT SELECT ON @_r TO {reader}"));
    if (*throughs[through].setup) exec(named(throughs[through].setup));
    return it->second = t;
  };
  // QEL_RANDOM_SEED and QEL_RANDOM_ROUNDS run it with another seed, or longer.
  const auto run = testing::random_budget(91, 600);
  std::mt19937 random(run.seed);
  auto draw = [&](size_t n) { return static_cast<size_t>(random() % n); };
  auto settings = [&] {
    return std::string("SET DateStyle = '") + date_styles[draw(std::size(date_styles))] + "'; SET IntervalStyle = '" +
           interval_styles[draw(std::size(interval_styles))] + "'; SET TimeZone = '" + zones[draw(std::size(zones))] +
           "'; SET extra_float_digits = " + std::to_string(static_cast<int>(draw(19)) - 15) + "; SET array_nulls = " +
           (draw(3) ? "on" : "off") + "; SET bytea_output = " + (draw(2) ? "hex" : "escape");
  };
  // Runs `save` (true when it saved) in the store's own transaction, or in
  // the application's among savepoints as drawn (savepoint_roads.h). Once the
  // application committed, the store takes the save for done exactly where
  // the table holds it; where not, the store saves again in its own.
  auto in_transaction = [&](const std::string& t, const std::function<bool(bool)>& save) {
    if (draw(3) == 0) return save(true);
    const SavepointRoad road = draw_savepoint_road(draw, places[here].utf8);
    SCOPED_TRACE(road.describe());
    // n counts each row's updates: a save of values the row holds already
    // changes it too.
    const std::string rows = "SELECT id, v, note, n FROM " + t + " ORDER BY id";
    const auto was = testing::query_rows(*other, rows);
    SqlOutcome o;
    EXPECT_TRUE(conn->begin(&o)) << o.text;
    for (const std::string& text : road.before) exec(text);
    const bool saved = save(false);
    for (const std::string& text : road.after) exec(text);
    EXPECT_TRUE(conn->commit(&o)) << o.text;
    if (!saved) return false;
    const bool kept = testing::query_rows(*other, rows) != was;
    EXPECT_EQ(ds.modified_count() == 0, kept) << "the store takes the save for done where the server "
                                              << (kept ? "kept it" : "undid it");
    return kept || save(true);
  };
  auto saves = [&](bool own) { return ds.update(*on, true, own, &out) == 1; };
  for (int round = 0; round < run.rounds; ++round) {
    go(places[1].conn && draw(4) == 0 ? 1 : 0);
    const size_t kind = draw(std::size(kinds));
    const Kind& k = kinds[kind];
    const std::string_view altered = k.server_type;
    const bool domain = draw(4) == 0, altering = (altered == "cta" || altered == "cpa") && draw(2) != 0;
    const size_t coltype = draw(k.coltypes.size());
    const auto& pair = k.pairs[draw(k.pairs.size())];
    const bool flip = draw(2) != 0;
    const Kind::Value& ours = flip ? pair.second : pair.first;
    const Kind::Value& theirs = flip ? pair.first : pair.second;
    bool inserting = ours.inserted[coltype] && draw(2) != 0;
    const bool modified = draw(2) != 0;
    const bool changing = draw(2) != 0;
    const std::string at_retrieve = settings(), at_insert = settings(), at_save = settings();
    // key_and_modified compares v where it is set; not where the session
    // would read a NULL in the value set as a text (array_nulls off); and
    // the note where the save sets it.
    const bool nulls = std::string_view(ours.sql).find("NULL") != std::string_view::npos &&
                       at_save.find("array_nulls = off") != std::string::npos;
    bool noted = !modified || draw(3) != 0;
    const bool touch = !modified || (!nulls && (!noted || draw(3) != 0));
    noted = noted || !touch;
    // A NULL element reads as a text where array_nulls is off: not inserted so.
    if (at_insert.find("array_nulls = off") != std::string::npos)
      inserting = inserting && std::string_view(ours.inserted[coltype]).find("NULL") == std::string_view::npos;
    // In LATIN1, where the rounds are for its savepoint names, through the table alone.
    // A domain's rounds, through the table alone.
    const size_t through = inserting && here == 0 && !domain ? draw(std::size(throughs)) : 0;
    const bool as_role = inserting && throughs[through].role && draw(3) == 0;
    // A role that may not read the note saves only where no save compares it.
    const bool as_reader = modified && !noted && !as_role && through == 0 && draw(3) == 0;
    static const char* const kNotes[] = {"a", "a", "hidden", "bad"};
    const char* note = as_role && throughs[through].checked ? kNotes[draw(std::size(kNotes))] : "a";
    const bool hidden = std::string(note) == "hidden";
    // Another client's note, and a save before the last that does not
    // compare it where the mode leaves it out (v set, the note not).
    const bool aside = !hidden && draw(2) != 0, early = !hidden && !nulls && draw(3) == 0;
    exec("RESET ROLE; RESET ALL");
    const std::string t = table(kind, domain, through);
    std::string update = throughs[through].update;
    update.replace(update.find('@'), 1, t);
    // What the store's session reads the table as.
    const std::string seen = as_reader ? t + "_r" : t;
    SCOPED_TRACE("seed " + std::to_string(run.seed) + ", round " + std::to_string(round) + ": " +
                 (here ? "in LATIN1, " : "") + (domain ? "a domain over " : "") + k.server_type +
                 " read as " + k.coltypes[coltype] + ", " + (modified ? "key_and_modified" : "key_and_updatable") +
                 (inserting ? ", inserted " + std::string(ours.inserted[coltype]) + " through " + throughs[through].what +
                                  (as_role ? std::string(", as the role, noted ") + note : "")
                            : ", retrieved " + std::string(ours.sql)) +
                 (as_reader ? ", by the role that may not read the note" : "") + ", " + at_retrieve +
                 (inserting ? ", inserted under " + at_insert : "") +
                 (altering ? ", altered" : "") + (aside ? ", the note changed by another client" : "") +
                 (early ? ", a save of v" : "") +
                 (changing ? ", changed to " + std::string(theirs.sql) : "") + ", then " + at_save +
                 (touch ? "" : ", v not set") + (noted ? "" : ", the note not set"));
    exec("DELETE FROM " + t, other.get());
    if (!inserting) exec("INSERT INTO " + t + " VALUES (1, " + std::string(ours.sql) + ", 'a')", other.get());
    exec(at_retrieve);
    if (as_role) exec("SET ROLE " + role);
    if (as_reader) exec("SET ROLE " + reader);
    use(update, k.coltypes[coltype], modified ? "key_and_modified" : "key_and_updatable", "", "v",
        as_reader ? t + "_r" : "");
    ASSERT_EQ(retrieve(), inserting ? 0 : 1) << out.text;
    if (inserting) {
      exec(at_insert);
      ASSERT_EQ(ds.insert_row(0), 1);
      set(1, "1", 1);
      set(1, ours.inserted[coltype]);
      set(1, note, 3);
      // A row the role may not insert is refused, nothing inserted; noted
      // otherwise, it is inserted once.
      if (std::string(note) == "bad") {
        ASSERT_FALSE(in_transaction(seen, saves)) << out.text;
        ASSERT_EQ(testing::query_rows(*other, "SELECT count(*) FROM " + t), std::vector<std::string>{"0"});
        set(1, "a", 3);
        note = "a";
      }
      ASSERT_TRUE(in_transaction(seen, saves)) << out.text;
      ASSERT_EQ(testing::query_rows(*other, "SELECT count(*) FROM " + t), std::vector<std::string>{"1"});
    }
    if (altering) exec("ALTER TYPE " + std::string(altered) + " DROP ATTRIBUTE extra, ADD ATTRIBUTE extra int", other.get());
    exec(at_save);
    if (aside) exec("UPDATE " + t + " SET note = 'aside'", other.get());
    if (early) {
      // Refused where it compares the note (key_and_updatable).
      const auto before = testing::query_rows(*other, "SELECT v, note FROM " + t);
      set_same(1, 2);
      ASSERT_EQ(in_transaction(seen, saves), modified || !aside) << out.text;
      if (!modified && aside) {
        ASSERT_EQ(out.text, kRowChanged);
        ASSERT_EQ(testing::query_rows(*other, "SELECT v, note FROM " + t), before);
        continue;
      }
    }
    // Changed, as the other client's session prints every value whole.
    const auto was = testing::query_rows(*other, "SELECT v, note FROM " + t);
    if (changing) exec("UPDATE " + t + " SET v = " + std::string(theirs.sql), other.get());
    const auto then = testing::query_rows(*other, "SELECT v, note FROM " + t);
    if (touch && modified) set_same(1, 2);
    if (noted) set(1, "ours", 3);
    // A retrieved array printed in styles the save no longer prints in is
    // read back, and its NULL then reads as a text (array_nulls off): it
    // cannot be compared, which the store says.
    const auto styles = [](const std::string& set) { return set.substr(0, set.find("; SET extra_float_digits")); };
    const bool unread = touch && nulls && !inserting && k.server_type == std::string("DATE[]") &&
                        styles(at_retrieve) != styles(at_save);
    const bool refused = hidden || unread || (was != then && touch) || (aside && noted);
    const std::string updates = "SELECT n FROM " + t + " WHERE id = 1";
    const int before = std::stoi(testing::query_rows(*other, updates).at(0));
    ASSERT_EQ(in_transaction(seen, saves), !refused) << out.text;
    const auto now = testing::query_rows(*other, "SELECT v, note FROM " + t);
    // Once, or not at all: no save the server kept is sent again.
    EXPECT_EQ(std::stoi(testing::query_rows(*other, updates).at(0)) - before, refused ? 0 : 1);
    if (refused) {
      if (hidden)
        ASSERT_NE(out.text.find("the store does not know what the server holds for it"), std::string::npos) << out.text;
      else if (unread)
        ASSERT_NE(out.text.find("the session reads it otherwise than when it was read"), std::string::npos) << out.text;
      else
        ASSERT_EQ(out.text, kRowChanged);
      ASSERT_EQ(now, then);
    } else {
      ASSERT_EQ(now[0].substr(now[0].rfind('|')), noted ? "|ours" : then[0].substr(then[0].rfind('|')));
      if (!touch) {
        ASSERT_EQ(now[0].substr(0, now[0].rfind('|')), then[0].substr(0, then[0].rfind('|')));
      }
    }
  }
  go(0);
  exec("RESET ROLE; RESET ALL");
  if (places[1].conn) exec("RESET ROLE; DROP OWNED BY " + role + "; DROP OWNED BY " + reader, places[1].conn.get());
  exec("DROP OWNED BY " + role + "; DROP ROLE " + role);
  exec("DROP OWNED BY " + reader + "; DROP ROLE " + reader);
}

// On the server, the application's settings are what it makes them, and what
// its own statements see of them is what the same statements give on psql:
// styles set by SET, by SET LOCAL, in a DO block and for its role, with the
// store retrieving and saving among them in both modes that compare and by
// the key.
TEST_F(StoredValuesTest, OnTheServerTheApplicationsStylesAreWhatPsqlSeesAroundTheStore) {
  if (!server) GTEST_SKIP() << "the server's settings";
  const std::string t = make_table(1, "", "INTERVAL");
  exec("INSERT INTO " + t + " VALUES (1, '-1 day -02:00:00', 'a')");
  // Each statement of the application's, and the mode the store retrieves,
  // sets the note and saves in after it ("": none).
  const std::pair<std::string, std::string> script[] = {
      {"SET IntervalStyle = iso_8601", "key_and_updatable"},
      {"SELECT INTERVAL '1 day 2 hours'::text, v::text, current_setting('IntervalStyle') FROM " + t, ""},
      {"BEGIN", ""},
      {"SET LOCAL IntervalStyle = sql_standard", "key_and_modified"},
      {"SELECT INTERVAL '-1 day -2 hours'::text, v::text, current_setting('IntervalStyle') FROM " + t, ""},
      {"COMMIT", ""},
      {"SELECT current_setting('IntervalStyle')", ""},
      {"DO $$BEGIN PERFORM set_config('IntervalStyle', 'postgres_verbose', false); END$$", "key_and_updatable"},
      {"SELECT INTERVAL '1 day 2 hours'::text, current_setting('IntervalStyle')", ""},
      {"SET DateStyle = 'German, DMY'", "key"},
      {"SELECT DATE '2031-01-02'::text, current_setting('DateStyle'), current_setting('IntervalStyle')", ""},
  };
  std::vector<std::string> seen;
  std::string text;
  int round = 0;
  for (const auto& [sql, where] : script) {
    SCOPED_TRACE(sql);
    text += sql + ";\n";
    if (sql.starts_with("SELECT")) {
      for (auto& row : testing::query_rows(*conn, sql)) seen.push_back(row);
      continue;
    }
    exec(sql);
    if (where.empty()) continue;
    use(t, "char(30)", where);
    ASSERT_EQ(retrieve(), 1) << out.text;
    set(1, "n" + std::to_string(++round), 3);
    EXPECT_EQ(ds.update(*conn, true, !conn->in_transaction(), &out), 1) << out.text;
  }
  exec("RESET ALL");
  const auto psql = on_psql(server->keywords("test"), "RESET ALL;\n" + text, dir.path());
  if (!psql) GTEST_SKIP() << "no psql here";
  EXPECT_EQ(seen, *psql);
  // Set for the role, before it connects.
  const std::string role = make_role("styles", true);
  exec("GRANT SELECT, UPDATE ON " + t + " TO " + role);
  exec("ALTER ROLE " + role + " SET IntervalStyle = sql_standard");
  exec("ALTER ROLE " + role + " SET DateStyle = 'SQL, DMY'");
  auto target = server->target("test");
  target.set("user", role);
  SqlOutcome o;
  auto role_conn = Connection::open_server(target, 50, &o);
  ASSERT_TRUE(role_conn) << o.text;
  on = role_conn.get();
  use(t, "char(30)", "key_and_updatable");
  ASSERT_EQ(retrieve(), 1) << out.text;
  set(1, "r", 3);
  EXPECT_EQ(update(), 1) << out.text;
  const std::string asked = "SELECT v::text, DATE '2031-01-02'::text, current_setting('IntervalStyle'), "
                            "current_setting('DateStyle') FROM " + t;
  const auto role_seen = testing::query_rows(*role_conn, asked);
  on = conn.get();
  role_conn.reset();
  const auto role_psql = on_psql(server->keywords("test") + " user=" + role, asked + ";", dir.path());
  exec("DROP OWNED BY " + role + "; DROP ROLE " + role);
  ASSERT_TRUE(role_psql);
  EXPECT_EQ(role_seen, *role_psql);
}

// On the server, with floats and byte arrays printed short (extra_float_digits
// 0, bytea_output escape): what a trigger and a generated column make of the
// values a save writes is, in every mode, what they make of them on psql's
// own UPDATE; a retrieve's texts are printed as psql prints them where
// nothing it compares prints a float; a setting the retrieve's own statement
// makes stands, in a transaction and out of one, as on psql.
TEST_F(StoredValuesTest, OnTheServerTheStoresWritesAndTextsSeeTheApplicationsSettingsAsPsqlDoes) {
  if (!server) GTEST_SKIP() << "the server's settings";
  exec("CREATE TYPE kind AS ENUM ('a', 'b')");
  const std::string t = make_table(1, "", "DOUBLE PRECISION");
  exec("ALTER TABLE " + t + " ADD b BYTEA[], ADD k kind, ADD vtext TEXT, ADD btext TEXT, "
       "ADD g TEXT GENERATED ALWAYS AS (v::text) STORED");
  exec("CREATE FUNCTION printed() RETURNS trigger LANGUAGE plpgsql AS "
       "$$BEGIN NEW.vtext := NEW.v::text; NEW.btext := NEW.b::text; RETURN NEW; END$$");
  exec("CREATE TRIGGER printed BEFORE INSERT OR UPDATE ON " + t + " FOR EACH ROW EXECUTE FUNCTION printed()");
  const std::string settings = "SET extra_float_digits = 0; SET bytea_output = escape";
  const std::string fresh = "DELETE FROM " + t + "; INSERT INTO " + t + " (id, v, note, b, k) VALUES "
                            "(1, 0.5, 'a', '{\"\\\\x00\"}', 'a')";
  const std::string printed = "SELECT vtext, btext, g, v::text FROM " + t;
  std::string error;
  // The store: v read as a number, b as a text, compared; k compared, v's text not.
  auto store = [&](const char* where, const std::string& more = "") {
    def = parse_definition(std::string(R"json({"objects": [
        {"type": "column", "name": "id", "dbname": "id", "coltype": "long", "key": true, "update": true},
        {"type": "column", "name": "v", "dbname": "v", "coltype": "number", "update": true},
        {"type": "column", "name": "note", "dbname": "note", "coltype": "char(10)", "update": true},
        {"type": "column", "name": "b", "dbname": "b", "coltype": "char(30)", "update": true},
        {"type": "column", "name": "k", "dbname": "k", "coltype": "char(10)", "update": true},
        {"type": "column", "name": "vt", "dbname": "vt", "coltype": "char(40)"}],
      "retrieve": {"sql": "SELECT id, v, note, b, k, v::text AS vt)json") +
                               more + " FROM " + t + R"json("}, "update": {"table": ")json" + t +
                               R"json(", "where": ")json" + where + "\"}}",
                           &error);
    ASSERT_TRUE(def) << error;
    ds.set_dataobject(t, def);
  };
  auto psql = on_psql(server->keywords("test"), fresh + ";\n" + settings + ";\nUPDATE " + t +
                                                    " SET v = 0.1::float8 + 0.2::float8, b = '{\"\\\\x0001\"}', "
                                                    "note = 'ours' WHERE id = 1;\n" + printed + ";",
                      dir.path());
  if (!psql) GTEST_SKIP() << "no psql here";
  for (const char* where : {"key", "key_and_updatable", "key_and_modified"}) {
    SCOPED_TRACE(where);
    exec(fresh, other.get());
    exec("RESET ALL; " + settings);
    store(where);
    ASSERT_EQ(retrieve(), 1) << out.text;
    ds.set_item(1, 2, Cell::real(0.1 + 0.2));
    set(1, "{\"\\\\x0001\"}", 4);
    set(1, "ours", 3);
    EXPECT_EQ(update(), 1) << out.text;
    EXPECT_EQ(testing::query_rows(*conn, printed), *psql);
  }
  // Nothing compared prints a float: a float's text as psql prints it.
  def = parse_definition(R"json({"objects": [
      {"type": "column", "name": "id", "dbname": "id", "coltype": "long", "key": true, "update": true},
      {"type": "column", "name": "k", "dbname": "k", "coltype": "char(10)", "update": true},
      {"type": "column", "name": "vt", "dbname": "vt", "coltype": "char(40)"}],
    "retrieve": {"sql": "SELECT id, k, (v + 0.1::float8 + 0.2::float8 - 0.5::float8)::text AS vt FROM t1"},
    "update": {"table": "t1", "where": "key_and_updatable"}})json", &error);
  ASSERT_TRUE(def) << error;
  ds.set_dataobject("t1", def);
  exec("UPDATE " + t + " SET v = 0.5", other.get());
  const auto sums = on_psql(server->keywords("test"),
                            settings + ";\nSELECT (v + 0.1::float8 + 0.2::float8 - 0.5::float8)::text FROM " + t + ";",
                            dir.path());
  ASSERT_TRUE(sums);
  EXPECT_EQ(retrieve(), 1) << out.text;
  EXPECT_EQ(std::vector<std::string>{text(1, 3)}, *sums);
  // The retrieve's own statement sets the digits: they stand, as on psql.
  const std::string own = ", pg_catalog.set_config('extra_float_digits', '-5', false) AS own";
  const auto digits = on_psql(server->keywords("test"), settings + ";\nSELECT id, v, note, b, k, v::text" + own +
                                                            " FROM " + t + ";\nSHOW extra_float_digits;",
                              dir.path());
  ASSERT_TRUE(digits);
  for (bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "in a transaction" : "out of one");
    exec("RESET ALL; " + settings);
    SqlOutcome o;
    if (in_transaction) {
      ASSERT_TRUE(conn->begin(&o)) << o.text;
    }
    store("key_and_updatable", own);
    ASSERT_EQ(retrieve(), 1) << out.text;
    EXPECT_EQ(testing::query_rows(*conn, "SHOW extra_float_digits"), std::vector<std::string>{digits->back()});
    if (in_transaction) {
      ASSERT_TRUE(conn->commit(&o)) << o.text;
    }
  }
  exec("RESET ALL");
}


// On the server, an insert in a mode that compares needs the rights it needs
// by the key: a role that may insert rows into a table but not read them, by
// its rights or by a policy of the table's rows, saves the rows it inserts.
TEST_F(StoredValuesTest, OnTheServerAnInsertNeedsTheRightsItNeedsByTheKey) {
  if (!server) GTEST_SKIP() << "the server's rights";
  const std::string t = make_table(1, "", "TIMESTAMPTZ");
  exec("ALTER TABLE " + t + " ADD status TEXT DEFAULT 'new'");
  const std::string policed = make_table(2, "", "NUMERIC(8,2)");
  exec("ALTER TABLE " + policed + " ENABLE ROW LEVEL SECURITY");
  exec("CREATE POLICY inserts ON " + policed + " FOR INSERT WITH CHECK (true)");
  const std::string role = make_role("inserter", false);
  exec("GRANT INSERT ON " + t + " TO " + role);
  exec("GRANT SELECT, INSERT ON " + policed + " TO " + role);
  struct Case {
    std::string table;
    const char* coltype;
    const char* v;
  };
  const Case cases[] = {{t, "datetime", "2031-01-02 10:30:00"}, {policed, "number", "3"}};
  int id = 0;
  for (const Case& c : cases) {
    for (const char* where : {"key", "key_and_updatable", "key_and_modified"}) {
      SCOPED_TRACE(c.table + ", " + where);
      use(c.table, c.coltype, where);
      exec("SET ROLE " + role);
      ASSERT_EQ(ds.insert_row(0), 1);
      set(1, std::to_string(++id), 1);
      set(1, c.v);
      set(1, "a", 3);
      // key_and_modified saves in the application's transaction: the insert
      // that cannot learn what it inserted leaves it usable.
      const bool caller = std::string(where) == "key_and_modified";
      SqlOutcome o;
      if (caller) {
        ASSERT_TRUE(on->begin(&o)) << o.text;
      }
      EXPECT_EQ(ds.update(*on, true, !caller, &out), 1) << out.text;
      if (caller) {
        EXPECT_EQ(testing::query_rows(*on, "SELECT 1"), std::vector<std::string>{"1"});
        ASSERT_TRUE(on->commit(&o)) << o.text;
      }
      // What the row holds is not the store's to know: a comparing save of
      // it is refused, and says why.
      if (std::string(where) != "key") {
        set(1, "b", 3);
        EXPECT_EQ(update(), -1);
        EXPECT_NE(out.text.find("the store does not know what the server holds for it"), std::string::npos)
            << out.text;
      }
      ds.reset();
      exec("RESET ROLE");
    }
  }
  EXPECT_EQ(testing::query_rows(*conn, "SELECT count(*) FROM " + t + " WHERE status = 'new'"),
            std::vector<std::string>{"3"});
  EXPECT_EQ(testing::query_rows(*conn, "SELECT count(*) FROM " + policed), std::vector<std::string>{"3"});
  exec("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

// On the server, a retrieve in a mode that compares costs the round trips of
// one by the key, in a transaction and out of one, whatever it compares; one
// statement more where a column it compares may print a float in a result
// that comes as text (the question whether the session prints floats
// rounded, which changes nothing at the server's default). Where it does
// print them rounded, the hold ends with the statement out of a transaction,
// and in one costs a statement to give the session its digits back. An
// insert costs what it costs by the key.
TEST_F(StoredValuesTest, OnTheServerAComparingRetrieveCostsTheRoundTripsOfOneByTheKey) {
  if (!server) GTEST_SKIP() << "the server's statements";
  exec("CREATE TYPE kind AS ENUM ('a', 'b')");
  struct Case {
    const char* server_type;
    const char* coltype;
    const char* stored;
    bool asks;  // the retrieve asks how the session prints floats
  };
  const Case cases[] = {
      {"DOUBLE PRECISION", "number", "0.1::float8 + 0.2::float8", true},
      {"POINT", "char(60)", "point(1, 2)", true},
      {"BYTEA[]", "char(30)", "'{\"\\\\x00\"}'", false},
      {"kind", "char(10)", "'a'", true},
      {"TEXT", "datetime", "'2031-01-02 10:30:00'", false},
  };
  // Round trips and statements of a retrieve of the store as it stands, its
  // statements prepared by the same retrieve before.
  auto cost = [&](bool in_transaction) {
    std::string trace;
    for (bool traced : {false, true}) {
      SqlOutcome o;
      if (in_transaction) {
        EXPECT_TRUE(conn->begin(&o)) << o.text;
      }
      int64_t n = 0;
      if (traced)
        trace = testing::server_trace(*conn, [&] { n = retrieve(); });
      else
        n = retrieve();
      EXPECT_EQ(n, 10) << out.text;
      if (in_transaction) {
        EXPECT_TRUE(conn->commit(&o)) << o.text;
      }
    }
    return std::pair{testing::messages(trace, "ReadyForQuery"), testing::statements(trace)};
  };
  int number = 0;
  for (const Case& c : cases) {
    const std::string t = make_table(++number, "", c.server_type);
    exec("INSERT INTO " + t + " SELECT i, " + c.stored + ", 'a' FROM generate_series(1, 10) i");
    for (const char* digits : {"1", "0"}) {
      for (bool in_transaction : {false, true}) {
        SCOPED_TRACE(std::string(c.server_type) + ", extra_float_digits " + digits +
                     (in_transaction ? ", in a transaction" : ", out of one"));
        exec(std::string("SET extra_float_digits = ") + digits);
        use(t, c.coltype, "key", ", current_date");
        const auto [key_trips, key_statements] = cost(in_transaction);
        use(t, c.coltype, "key_and_updatable", ", current_date");
        const auto [trips, statements] = cost(in_transaction);
        const bool held = c.asks && c.server_type != std::string("kind") && digits == std::string("0");
        EXPECT_EQ(trips, key_trips + (held && in_transaction ? 2 : 0));
        EXPECT_EQ(statements, key_statements + c.asks + (held && in_transaction ? 2 : 0));
      }
    }
  }
  exec("RESET extra_float_digits");
  // An insert of 10 rows in its own transaction: begin, mark, the rows, the
  // mark let go, commit; in a mode that compares four statements more, in
  // those round trips (the column types with the mark; learning what the
  // server holds of the rows, in a savepoint of its own, and the
  // transaction's id with the mark let go): in round trips what it costs by
  // the key.
  int key_trips = 0;
  for (const char* where : {"key", "key_and_updatable", "key_and_modified"}) {
    SCOPED_TRACE(where);
    const std::string t = make_table(++number, "", "NUMERIC(8,2)");
    use(t, "number", where);
    for (int64_t row = 1; row <= 10; ++row) {
      ASSERT_EQ(ds.insert_row(0), row);
      set(row, std::to_string(row), 1);
      set(row, "1.5");
    }
    const std::string trace = testing::server_trace(*conn, [&] { EXPECT_EQ(update(), 1) << out.text; });
    EXPECT_EQ(testing::statements(trace), std::string(where) == "key" ? 14 : 18);
    if (!key_trips) key_trips = testing::messages(trace, "ReadyForQuery");
    EXPECT_EQ(testing::messages(trace, "ReadyForQuery"), key_trips);
  }
}

}  // namespace
}  // namespace qmrt::data
