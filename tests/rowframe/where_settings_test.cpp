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

#include "tests/rowframe/server_trace.h"
#include "tests/rowframe/stored_values.h"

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
  enum class Between { kNothing, kRolledBackSave };
  struct Case {
    const char* what;
    const char* server_type;  // of column v
    const char* coltype;      // the store's column v
    const char* stored;       // v as another client stored it, for a row the store retrieves (SQL)
    const char* inserted;     // v as the store inserts it (its text); null: left to the table's default
    const char* changed;      // what another client then sets (SQL)
    const char* before;       // the application's statements before the retrieve or the insert
    const char* between;      // and between that and the save
    Between road = Between::kNothing;
    const char* ours = nullptr;  // key_and_modified sets v to this at the save (null: what it holds)
    bool touch = true;           // key_and_modified sets v at the save, so that it compares it
    bool inserts = true;         // the row is also inserted by the store
  };
  const Case cases[] = {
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
       "2031-10-26 02:30:00", "v = '2031-10-26 02:30:00+02'", "SET TimeZone = 'Europe/Paris'", "", Between::kNothing,
       "2031-10-26 04:00:00"},
      {"another time zone after the retrieve or the insert", "TIMESTAMPTZ", "datetime", "'2031-01-02 10:00:00+00'",
       "2031-01-02 10:00:00", "v = '2031-01-02 10:00:01+00'", "SET TimeZone = 'UTC'", "SET TimeZone = 'Europe/Paris'"},
      {"save rolled back, then the clock change", "TIMESTAMPTZ", "datetime", "'2031-10-26 02:30:00+01'",
       "2031-10-26 02:30:00", "v = '2031-10-26 02:30:00+02'", "SET TimeZone = 'Europe/Paris'", "",
       Between::kRolledBackSave},
      {"composite of money, double and instant, another time zone", "mixed", "char(100)",
       "ROW(12.5, 0.1::float8 + 0.2::float8, '2031-01-02 10:00:00+00')::mixed", nullptr,
       "v = ROW(12.5, 0.3, '2031-01-02 10:00:00+00')::mixed", "SET TimeZone = 'UTC'",
       "SET TimeZone = 'Europe/Paris'", Between::kNothing, nullptr, true, false},
      {"a column left to its default", "TEXT DEFAULT 'new'", "char(10)", "'new'", nullptr, "note = 'z'", "", "",
       Between::kNothing, nullptr, false},
      {"the largest real", "REAL", "real", "'3.4028235e+38'", "3.4028235e+38", "v = 1", "", ""},
      // Last: before, the connection's statements stayed forgotten.
      {"statements let go by DISCARD ALL", "TEXT", "datetime", "'2031-01-02 10:30:00'", "2031-01-02 10:30:00",
       "v = '2031-01-02 10:30:01'", "", "DISCARD ALL"},
  };
  exec("CREATE DOMAIN floats AS float8[]; CREATE TYPE pair AS (b bytea, r real); CREATE TYPE kind AS ENUM ('a', 'b');"
       "CREATE TYPE mixed AS (m money, f float8, t timestamptz)");
  int number = 0;
  for (const Case& c : cases) {
    const std::string t = make_table(++number, "", c.server_type);
    for (const char* where : {"key_and_updatable", "key_and_modified"}) {
      const bool modified = std::string(where) == "key_and_modified";
      for (bool inserting : {false, true}) {
        if (inserting && !c.inserts) continue;
        for (bool changing : {false, true}) {
          SCOPED_TRACE(std::string(c.what) + ", " + where + (inserting ? ", inserted" : ", retrieved") +
                       (changing ? ", changed by another client" : ""));
          // Each road on its own: one that fails stops none of the others.
          [&] {
            exec("RESET ALL");
            exec("DELETE FROM " + t, other.get());
            if (!inserting) exec("INSERT INTO " + t + " VALUES (1, " + c.stored + ", 'a')", other.get());
            if (*c.before) exec(c.before);
            use(t, c.coltype, where);
            ASSERT_EQ(retrieve(), inserting ? 0 : 1) << out.text;
            if (inserting) {
              ASSERT_EQ(ds.insert_row(0), 1);
              set(1, "1", 1);
              if (c.inserted) set(1, c.inserted);
              set(1, "a", 3);
              ASSERT_EQ(update(), 1) << out.text;
            }
            if (*c.between) exec(c.between);
            if (c.road == Between::kRolledBackSave) {
              SqlOutcome o;
              ASSERT_TRUE(conn->begin(&o)) << o.text;
              set(1, "x", 3);
              ASSERT_EQ(ds.update(*conn, true, false, &out), 1) << out.text;
              ASSERT_TRUE(conn->rollback(&o)) << o.text;
            }
            if (changing) exec("UPDATE " + t + " SET " + c.changed, other.get());
            if (modified && c.touch) {
              if (c.ours)
                set(1, c.ours);
              else
                set_same(1, 2);
            }
            set(1, "ours", 3);
            EXPECT_EQ(update(), changing ? -1 : 1) << out.text;
            const auto note = testing::query_rows(*other, "SELECT note FROM " + t);
            if (changing) {
              EXPECT_EQ(out.text, kRowChanged);
              EXPECT_EQ(out.rows, 0);
              EXPECT_NE(note, std::vector<std::string>{"ours"});
            } else {
              EXPECT_EQ(note, std::vector<std::string>{"ours"});
            }
          }();
        }
      }
    }
  }
  exec("RESET ALL");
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
      EXPECT_EQ(update(), 1) << out.text;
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
  // mark let go, commit; in round trips what it costs by the key.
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
    EXPECT_EQ(testing::statements(trace), 14);
    if (!key_trips) key_trips = testing::messages(trace, "ReadyForQuery");
    EXPECT_EQ(testing::messages(trace, "ReadyForQuery"), key_trips);
  }
}

}  // namespace
}  // namespace qmrt::data
