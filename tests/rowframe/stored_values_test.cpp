// Values as a database holds them, through a data store: a value spelled
// otherwise than the store writes it reads as what it is and still finds its
// row in an update that compares retrieved values (on the server whatever it
// holds and whatever the session was set to since the retrieve, in one
// statement unless the row must be read, by pg_catalog's operators whatever
// the search path); a value that is no value of its column's type fails the
// retrieve, naming the column; numbers go to the database in a form every
// numeric column type takes; a time stamp with a time zone reads as the
// session's local date and time. On SQLite, or on the test server
// (test_database.h).
#include <gtest/gtest.h>

#include <functional>

#include "tests/rowframe/server_trace.h"
#include "tests/rowframe/stored_values.h"

namespace qmrt::data {
namespace {

// A row nobody changed saves in both modes that compare retrieved values, and
// deletes, whatever readable spelling its value is stored in; a value another
// client changed still stops the save.
TEST_F(StoredValuesTest, ARetrievedValueFindsItsRowWhateverItsSpelling) {
  struct Case {
    const char* coltype;      // the store's column v
    const char* sqlite_type;  // the table's column v on each engine
    const char* server_type;
    const char* stored;   // as stored (SQL)
    const char* changed;  // what another client stores instead (SQL)
    const char* ours;     // what the store sets (text of the store's column)
  };
  const Case cases[] = {
      {"date", "DATE", "TEXT", "'2031-01-02 00:00:00'", "'2031-01-03'", "2031-02-01"},
      {"date", "DATETIME", "TIMESTAMP", "'2031-01-02 10:00:00'", "'2031-01-03 10:00:00'", "2031-02-01"},
      {"time", "TIME", "TEXT", "'10:30'", "'10:31'", "11:00:00"},
      {"datetime", "DATETIME", "TEXT", "'2031-01-02T10:30:00'", "'2031-01-02T10:30:01'",
       "2031-01-02 11:00:00"},
      {"number", "TEXT", "NUMERIC(8,2)", "'1.50'", "'1.51'", "3.25"},
      {"number", "TEXT", "TEXT", "'2.0'", "'2.5'", "3"},
      {"decimal(2)", "TEXT", "NUMERIC(8,3)", "'1.500'", "'1.501'", "2.25"},
      {"long", "TEXT", "TEXT", "'07'", "'8'", "9"},
      {"real", "REAL", "DOUBLE PRECISION", "0.1", "0.2", "0.5"},
      {"char(10)", "CHAR(10)", "CHAR(10)", "'ab   '", "'abc'", "xy"},
      {"char(10)", "TEXT", "VARCHAR(10)", "'ab   '", "'ab'", "xy"},
      // NaN is the same as NaN alone.
      {"number", "TEXT", "DOUBLE PRECISION", "1.5", "'NaN'", "3"},
      {"number", "TEXT", "DOUBLE PRECISION", "'NaN'", "1.5", "3"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.coltype) + " stored as " + c.stored + " in " +
                 (server ? c.server_type : c.sqlite_type));
    const std::string t = make_table(++number, c.sqlite_type, c.server_type);
    auto reset = [&] {
      exec("DELETE FROM " + t);
      exec("INSERT INTO " + t + " VALUES (1, " + c.stored + ", 'a')");
    };

    reset();
    use(t, c.coltype, "key_and_updatable");
    ASSERT_EQ(retrieve(), 1) << out.text;
    set(1, "b", 3);
    EXPECT_EQ(update(), 1) << out.text;

    reset();
    ASSERT_EQ(retrieve(), 1) << out.text;
    ds.delete_row(1);
    EXPECT_EQ(update(), 1) << out.text;
    EXPECT_EQ(testing::query_rows(*conn, "SELECT count(*) FROM " + t)[0], "0");

    reset();
    use(t, c.coltype, "key_and_modified");
    ASSERT_EQ(retrieve(), 1) << out.text;
    set(1, c.ours);
    Cell sent = *ds.item(1, 2, kP);
    EXPECT_EQ(update(), 1) << out.text;
    ASSERT_EQ(retrieve(), 1) << out.text;
    EXPECT_EQ(compare_cells(*ds.item(1, 2, kP), sent, def->columns[1].type.kind), 0) << text(1);

    reset();
    ASSERT_EQ(retrieve(), 1) << out.text;
    exec("UPDATE " + t + " SET v = " + c.changed, other.get());
    set(1, c.ours);
    EXPECT_EQ(update(), -1);
    EXPECT_EQ(out.text, kRowChanged);
    EXPECT_EQ(out.row, 1);
  }
}

// On the server, a comparing save finds its row exactly when the row holds the
// value retrieved, as the server tells values of the column's type apart: by
// its equality (1.50 and 1.5, 0 and -0, a day and 24 hours are one value;
// '1.50' and '1.5' in a text are two), however alike the store reads them:
// for a table of values of the server's own types and of texts, each read as
// several of the store's column types, every value retrieved against every
// value another client may have stored instead. An array and a jsonb go by
// their binary form, which tells apart what their equality takes for one.
TEST_F(StoredValuesTest, OnTheServerAValueFindsItsRowAsTheServerTellsItsValuesApart) {
  if (!server) GTEST_SKIP() << "the server's own reading";
  struct Case {
    const char* server_type;
    std::vector<const char*> values;  // as stored (SQL)
    std::vector<const char*> coltypes;
    bool by_equality = true;  // false: also by its text (what the binary form tells apart)
  };
  const Case cases[] = {
      {"TEXT",
       {"'1.50'", "' +1.5e0 '", "'NaN'", "'1e400'", "'4294967303'", "'7'", "'12 kg'"},
       {"number", "long", "decimal(2)", "real"}},
      {"TEXT",
       {"'2031-01-02'", "'1/2/31 12:00 am'", "'2-jan-2031T00:00'", "'2031-01-02 10:30:00.5'",
        "'10:30:00.500'", "'10:30:00:500'", "'2031-02-30'"},
       {"date", "time", "datetime"}},
      {"DOUBLE PRECISION",
       {"1.5", "'NaN'", "'-Infinity'", "0.1", "1e300"},
       {"number", "real", "long", "decimal(2)"}},
      {"NUMERIC",
       {"1.50", "1.5", "'NaN'", "1e-400", "123456789012345678901234567890.5"},
       {"number", "long", "decimal(2)", "char(40)"}},
      {"BIGINT", {"7", "4294967303", "-1"}, {"long", "ulong", "real"}},
      {"BOOLEAN", {"true", "false"}, {"long", "char(5)"}},
      {"TIMESTAMPTZ",
       {"'2031-01-02 10:00:00+00'", "'2031-01-02 10:00:00.25+00'", "'0044-03-15 10:00:00+00 BC'"},
       {"date", "time", "datetime"}},
      {"CHAR(5)", {"'ab'", "'ab  '", "' ab'"}, {"char(5)"}},
      // Values the server's own equality takes for one another.
      {"DOUBLE PRECISION", {"0", "'-0'", "'NaN'", "'-NaN'"}, {"number", "char(30)"}},
      {"INTERVAL", {"'1 day'", "'24:00:00'", "'1 mon'", "'30 days'"}, {"char(30)"}},
      {"JSONB", {"'{\"a\": 1.0}'", "'{\"a\": 1.00}'", "'{\"a\": 1}'"}, {"char(40)"}, false},
      {"NUMERIC[]", {"'{1.5,2}'", "'{1.50,2}'", "'{1.5,3}'"}, {"char(40)"}, false},
  };
  int number = 0;
  for (const Case& c : cases) {
    const std::string t = make_table(++number, "", c.server_type);
    auto store = [&](const char* value) {
      exec("DELETE FROM " + t);
      exec("INSERT INTO " + t + " VALUES (1, " + std::string(value) + ", 'a')");
    };
    for (const char* coltype : c.coltypes) {
      use(t, coltype, "key_and_updatable");
      // Each value as a retrieve reads it; none where the retrieve fails.
      std::vector<std::optional<Cell>> read;
      for (const char* value : c.values) {
        store(value);
        read.push_back(retrieve() == 1 ? std::optional<Cell>(*ds.item(1, 2, kP)) : std::nullopt);
      }
      for (size_t was = 0; was < read.size(); ++was) {
        if (!read[was]) continue;
        for (size_t now = 0; now < read.size(); ++now) {
          SCOPED_TRACE(std::string(coltype) + " retrieved from " + c.values[was] + " in " + c.server_type +
                       ", now " + c.values[now]);
          store(c.values[was]);
          ASSERT_EQ(retrieve(), 1) << out.text;
          exec("UPDATE " + t + " SET v = " + c.values[now], other.get());
          set(1, "b", 3);
          const std::string a = std::string("CAST(") + c.values[was] + " AS " + c.server_type + ")",
                            b = std::string("CAST(") + c.values[now] + " AS " + c.server_type + ")";
          const std::string text_too =
              c.by_equality ? "" : " AND CAST(" + a + " AS text) = CAST(" + b + " AS text)";
          const bool same =
              testing::query_rows(*other, "SELECT " + a + " = " + b + text_too) == std::vector<std::string>{"t"};
          EXPECT_EQ(update(), same ? 1 : -1) << out.text;
          if (!same) {
            EXPECT_EQ(out.text, kRowChanged);
          }
        }
      }
    }
  }
}

// On the server, a row nobody changed saves and deletes in both modes that
// compare, whatever its value holds and whatever setting of the session the
// application changed between the retrieve and the save; a value another
// client changed still stops the save.
TEST_F(StoredValuesTest, OnTheServerARowNobodyChangedSavesWhateverItsValueAndTheSessionsSettings) {
  if (!server) GTEST_SKIP() << "the server's types and settings";
  struct Case {
    const char* server_type;
    const char* stored;   // as stored (SQL)
    const char* coltype;  // the store's column v
    const char* setting;  // what the application runs between retrieve and save
    const char* changed;  // what another client stores instead (SQL)
    bool writable;        // the value read goes back into the column as it is
  };
  const Case cases[] = {
      {"BYTEA", "'\\x610062'", "char(10)", "", "'\\x610063'", true},
      {"NUMERIC", "1152921573326323713", "real", "", "2", true},
      {"TEXT", "'1152921573326323713'", "real", "", "'2'", true},
      {"DOUBLE PRECISION", "2::float8 ^ 60", "decimal(2)", "", "2", true},
      {"DOUBLE PRECISION", "12345678901234567890", "decimal(2)", "", "2", true},
      {"DOUBLE PRECISION", "9223372036854775807", "decimal(2)", "", "2", true},
      {"TEXT", "'1.' || repeat('0', 6000)", "number", "", "'2'", true},
      {"TEXT", "'1.' || repeat('0', 6000)", "decimal(2)", "", "'2'", true},
      {"DOUBLE PRECISION", "0.1::float8 + 0.2::float8", "char(30)", "SET extra_float_digits = 0", "0.3",
       true},
      {"TIMESTAMPTZ", "'2031-01-02 10:00:00+00'", "datetime", "SET TimeZone = 'Asia/Kolkata'",
       "'2031-01-02 10:00:01+00'", true},
      {"TIMESTAMPTZ", "'2031-01-02 10:00:00+00'", "time", "SET TimeZone = 'Asia/Kolkata'",
       "'2031-01-02 10:00:01+00'", false},
      {"TIMESTAMPTZ", "'2031-01-02 10:00:00+00'", "char(40)", "SET TimeZone = 'Asia/Kolkata'",
       "'2031-01-02 10:00:01+00'", true},
      {"INTERVAL", "'1 day 02:00:00'", "char(30)", "SET IntervalStyle = 'iso_8601'", "'1 day 02:00:01'",
       true},
  };
  int number = 0;
  for (const Case& c : cases) {
    const std::string t = make_table(++number, "", c.server_type);
    auto retrieved = [&](const char* where, const char* changed) {
      exec("RESET ALL");
      exec("DELETE FROM " + t);
      exec("INSERT INTO " + t + " VALUES (1, " + std::string(c.stored) + ", 'a')");
      use(t, c.coltype, where);
      if (retrieve() != 1) return false;
      if (*c.setting) exec(c.setting);
      if (changed) exec("UPDATE " + t + " SET v = " + std::string(changed), other.get());
      return true;
    };
    for (const char* where : {"key_and_updatable", "key_and_modified"}) {
      if (std::string(where) == "key_and_modified" && !c.writable) continue;
      for (bool deleting : {false, true}) {
        for (const char* changed : {static_cast<const char*>(nullptr), c.changed}) {
          SCOPED_TRACE(std::string(c.coltype) + " from " + c.stored + " in " + c.server_type + ", " + where +
                       (deleting ? ", delete" : ", update") + (*c.setting ? ", " : "") + c.setting +
                       (changed ? ", changed to " : "") + (changed ? changed : ""));
          ASSERT_TRUE(retrieved(where, changed)) << out.text;
          // In key_and_modified the column is compared where it was set.
          if (std::string(where) == "key_and_modified") set_same(1, 2);
          if (deleting)
            ds.delete_row(1);
          else
            set(1, "b", 3);
          EXPECT_EQ(update(), changed ? -1 : 1) << out.text;
          if (changed) {
            EXPECT_EQ(out.text, kRowChanged);
          }
        }
      }
    }
  }
  exec("RESET ALL");
}

// On the server, a comparing save answers alike whatever the session's
// settings that decide how values print and read, set by the application
// before the retrieve or between it and the save, or for the role before it
// connected: a row nobody changed saves and deletes in both modes, and a value
// another client changed stops the save, however alike the two print.
TEST_F(StoredValuesTest, OnTheServerAComparingSaveAnswersAlikeWhateverTheSessionIsSetTo) {
  if (!server) GTEST_SKIP() << "the server's settings";
  enum When { kBefore, kBetween };
  struct Case {
    const char* server_type;
    const char* stored;   // as stored (SQL)
    const char* coltype;  // the store's column v
    const char* setting;  // name = value
    When when;            // the application sets it before the retrieve, or between it and the save
    const char* changed;  // what another client stores instead (SQL)
    bool writable;        // the value read goes back into the column as it is
    bool text = false;    // the retrieve's result comes as text
    bool saved = false;   // the store saves v once between the retrieve and the setting
  };
  const Case cases[] = {
      {"FLOAT8[]", "ARRAY[0.1::float8 + 0.2::float8]", "char(60)", "extra_float_digits = 0", kBetween, "'{0.3}'",
       true},
      {"POINT", "point(0.1::float8 + 0.2::float8, 1)", "char(60)", "extra_float_digits = 0", kBetween,
       "point(0.3, 1)", true},
      {"FLOAT4[]", "'{1.0000001}'", "char(60)", "extra_float_digits = 0", kBetween, "'{1}'", true},
      {"REAL", "1.0000001", "number", "extra_float_digits = 0", kBefore, "1.0000002", true},
      {"REAL", "1.0000001", "char(30)", "extra_float_digits = 0", kBefore, "1.0000002", true},
      {"REAL", "1.0000001", "decimal(6)", "extra_float_digits = 0", kBefore, "1.0000002", false},
      {"DOUBLE PRECISION", "0.1::float8 + 0.2::float8", "char(30)", "extra_float_digits = 0", kBefore, "0.3",
       true, true},
      {"DOUBLE PRECISION", "0.1::float8 + 0.2::float8", "decimal(20)", "extra_float_digits = -15", kBefore,
       "0.3", false, true},
      // Written back, the value is no document, as the application's
      // setting asks of what it writes.
      {"XML", "xmlparse(content 'abc<a/>')", "char(40)", "xmloption = document", kBetween,
       "xmlparse(content 'abd<a/>')", false},
      {"INTERVAL", "'-1 day -02:00:00'", "char(30)", "IntervalStyle = sql_standard", kBefore,
       "'-1 day -02:00:01'", true},
      {"TEXT[]", "'{a,NULL}'", "char(30)", "array_nulls = off", kBetween, "'{a,b}'", true},
      {"TIMESTAMPTZ", "'2031-01-02 10:00:00+00'", "datetime", "TimeZone = 'Asia/Kolkata'", kBetween,
       "'2031-01-02 10:00:01+00'", true, false, true},
      // The hour the clocks go back: the same local time, an hour apart.
      {"TIMESTAMPTZ", "'2024-11-03 01:30:00-04'", "datetime", "TimeZone = 'America/New_York'", kBefore,
       "'2024-11-03 01:30:00-05'", true},
  };
  const std::string role = make_role("settings", true);
  int number = 0;
  for (const Case& c : cases) {
    const std::string t = make_table(++number, "", c.server_type);
    exec("GRANT SELECT, UPDATE, DELETE ON " + t + " TO " + role);
    const std::string name = std::string(c.setting).substr(0, std::string(c.setting).find(' '));
    for (bool by_role : {false, true}) {
      // The role's own connection, its setting made before it connected.
      std::unique_ptr<Connection> role_conn;
      if (by_role) {
        exec("ALTER ROLE " + role + " SET " + c.setting);
        auto target = server->target("test");
        target.set("user", role);
        SqlOutcome o;
        role_conn = Connection::open_server(target, 50, &o);
        ASSERT_TRUE(role_conn) << o.text;
        exec("ALTER ROLE " + role + " RESET ALL");
      }
      on = by_role ? role_conn.get() : conn.get();
      for (const char* where : {"key_and_updatable", "key_and_modified"}) {
        for (bool deleting : {false, true}) {
          if (std::string(where) == "key_and_modified" && !deleting && !c.writable) continue;
          for (const char* changed : {static_cast<const char*>(nullptr), c.changed}) {
            SCOPED_TRACE(std::string(c.coltype) + " from " + c.stored + " in " + c.server_type + ", " + where +
                         (deleting ? ", delete, " : ", update, ") + (by_role ? "the role's " : "") + c.setting +
                         (changed ? ", changed to " : "") + (changed ? changed : ""));
            exec("RESET ALL", on);
            exec("DELETE FROM " + t + "; INSERT INTO " + t + " VALUES (1, " + c.stored + ", 'a')", other.get());
            use(t, c.coltype, where, c.text ? ", current_date" : "");
            if (!by_role && c.when == kBefore) exec(std::string("SET ") + c.setting, on);
            ASSERT_EQ(retrieve(), 1) << out.text;
            if (c.saved) {
              set(1, "2031-01-02 11:00:00");
              ASSERT_EQ(update(), 1) << out.text;
            }
            // Set before the retrieve, given back before the save.
            if (!by_role) exec(c.when == kBetween ? std::string("SET ") + c.setting : "RESET " + name, on);
            std::string now = "(SELECT v FROM " + t + ")";
            if (changed) {
              exec("UPDATE " + t + " SET v = " + changed, other.get());
              now = changed;
            }
            if (std::string(where) == "key_and_modified") set_same(1, 2);
            if (deleting)
              ds.delete_row(1);
            else
              set(1, "ours", 3);
            EXPECT_EQ(update(), changed ? -1 : 1) << out.text;
            if (changed) {
              EXPECT_EQ(out.text, kRowChanged);
              // What the other client stored stays.
              EXPECT_EQ(testing::query_rows(*other, "SELECT note, (v::text = (" + now + ")::" + c.server_type +
                                                        "::text) FROM " + t),
                        std::vector<std::string>{"a|t"});
            }
          }
        }
      }
    }
  }
  on = conn.get();
  exec("RESET ALL");
  exec("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

// On the server, an xml value a save writes must be what the application's
// xmloption asks of it in every mode, as by the key: what a comparing save
// holds for its compare is not what its values are read by.
TEST_F(StoredValuesTest, OnTheServerAnXmlValueWrittenIsWhatTheApplicationsSettingAsksInEveryMode) {
  if (!server) GTEST_SKIP() << "the server's settings";
  const std::string t = make_table(1, "", "XML");
  for (const char* where : {"key", "key_and_updatable", "key_and_modified"}) {
    for (const char* value : {"abc<a/>", "<a/>"}) {
      SCOPED_TRACE(std::string(where) + ", " + value);
      exec("RESET ALL; DELETE FROM " + t + "; INSERT INTO " + t + " VALUES (1, '<b/>', 'a')");
      use(t, "char(40)", where);
      ASSERT_EQ(retrieve(), 1) << out.text;
      exec("SET xmloption = document");
      set(1, value);
      const bool document = std::string(value) == "<a/>";
      EXPECT_EQ(update(), document ? 1 : -1) << out.text;
      if (!document) {
        EXPECT_EQ(out.text, "invalid XML document");
      }
      EXPECT_EQ(testing::query_rows(*other, "SELECT v FROM " + t),
                std::vector<std::string>{document ? value : "<b/>"});
    }
  }
  exec("RESET ALL");
}

// On the server, a save in every mode writes a value as the application's
// settings read its text, as its own UPDATE does: what a comparing save holds
// for its compare is no setting a text reads by. Under those settings an
// unchanged row still saves, and another client's change is still refused.
TEST_F(StoredValuesTest, OnTheServerAValueWrittenReadsByTheApplicationsSettingsInEveryMode) {
  if (!server) GTEST_SKIP() << "the server's settings";
  struct Case {
    const char* server_type;
    const char* setting;
    const char* stored;   // as stored (SQL)
    const char* changed;  // what another client stores instead (SQL)
    const char* ours;     // what the store writes
  };
  const Case cases[] = {
      // A null element, and the string NULL.
      {"TEXT[]", "array_nulls = off", "'{a,NULL}'", "'{a,\"NULL\"}'", "{b,NULL}"},
      // No document: refused.
      {"XML[]", "xmloption = document", "'{<a/>}'", "'{<c/>}'", "{abc<b/>}"},
      {"MONEY", "lc_monetary = 'C.utf8'", "12.5", "12.51", "$1,234.50"},
      {"MONEY[]", "lc_monetary = 'C.utf8'", "'{12.5}'", "'{12.51}'", "{$1,234.50}"},
  };
  int number = 0;
  for (const Case& c : cases) {
    const std::string t = make_table(++number, "", c.server_type);
    auto start = [&] {
      exec("RESET ALL");
      exec("DELETE FROM " + t + "; INSERT INTO " + t + " VALUES (1, " + c.stored + ", 'a')", other.get());
    };
    auto stored = [&] { return testing::query_rows(*other, "SELECT note || ' ' || v::text FROM " + t); };
    start();
    exec(std::string("SET ") + c.setting);
    SqlOutcome o;
    const bool written =
        conn->execute("UPDATE " + t + " SET v = '" + c.ours + "', note = 'ours' WHERE id = 1", &o);
    const auto plain = stored();
    for (const char* where : {"key", "key_and_updatable", "key_and_modified"}) {
      SCOPED_TRACE(std::string(c.server_type) + ", " + c.setting + ", " + where);
      start();
      use(t, "char(60)", where);
      exec(std::string("SET ") + c.setting);
      ASSERT_EQ(retrieve(), 1) << out.text;
      set(1, c.ours);
      set(1, "ours", 3);
      EXPECT_EQ(update(), written ? 1 : -1) << out.text;
      EXPECT_EQ(stored(), plain);
      if (std::string(where) == "key") continue;
      for (const char* changed : {static_cast<const char*>(nullptr), c.changed}) {
        SCOPED_TRACE(changed ? changed : "unchanged");
        start();
        exec(std::string("SET ") + c.setting);
        ASSERT_EQ(retrieve(), 1) << out.text;
        if (changed) exec("UPDATE " + t + " SET v = " + changed, other.get());
        if (std::string(where) == "key_and_modified") set_same(1, 2);
        set(1, "ours", 3);
        EXPECT_EQ(update(), changed ? -1 : 1) << out.text;
        if (changed) {
          EXPECT_EQ(out.text, kRowChanged);
          EXPECT_EQ(testing::query_rows(*other, "SELECT note, v::text = (" + std::string(changed) + ")::" +
                                                      c.server_type + "::text FROM " + t),
                    std::vector<std::string>{"a|t"});
        }
      }
    }
  }
  exec("RESET ALL");
}

// On the server, a comparing save writes each row in one statement where the
// row's compared values are those the server sent at the retrieve, or those
// the store learnt since (its own save, the unit of work's save and reset),
// and learns what the server holds of the rows it wrote in one statement
// more. Where they are not, or the row no longer holds them, the store reads
// the row and writes it as it found it, if it found it as it was retrieved.
TEST_F(StoredValuesTest, OnTheServerAComparingSaveReadsTheRowOnlyWhereItMust) {
  if (!server) GTEST_SKIP() << "the server's statements";
  const std::string t = make_table(1, "", "TEXT");
  int round = 0;
  auto set_notes = [&] {
    ++round;
    set(1, "n" + std::to_string(round), 3);
    set(2, "n" + std::to_string(round), 3);
  };
  auto set_stamps = [&] {
    set(1, "2031-01-0" + std::to_string(round % 9 + 1) + " 11:00:00");
    set(2, "2031-01-0" + std::to_string(round % 9 + 1) + " 11:00:00");
  };
  auto save_in_transaction = [&](bool reset, bool keep) {
    SqlOutcome o;
    ASSERT_TRUE(conn->begin(&o)) << o.text;
    EXPECT_EQ(ds.update(*conn, reset, false, &out), 1) << out.text;
    ASSERT_TRUE(keep ? conn->commit(&o) : conn->rollback(&o)) << o.text;
  };
  struct Flow {
    const char* what;
    std::function<void()> before;  // after the retrieve
    int statements;                // that read or write the table, saving the notes of rows 1 and 2 (and
                                   // learning what the server holds of them)
    int answer;
  };
  const Flow flows[] = {
      {"retrieved", [] {}, 3, 1},
      {"saved", [&] { set_stamps(); EXPECT_EQ(update(), 1) << out.text; }, 3, 1},
      {"saved twice", [&] { set_stamps(); update(); set_notes(); EXPECT_EQ(update(), 1) << out.text; }, 3, 1},
      {"saved and reset as the unit of work does",
       [&] { set_stamps(); save_in_transaction(false, true); ds.reset_update(); }, 3, 1},
      // The rollback gives the database back the values retrieved, which
      // the row still knows as the server sent them.
      {"saved, rolled back", [&] { set_stamps(); save_in_transaction(true, false); }, 3, 1},
      {"reset without a save", [&] { set_stamps(); ds.reset_update(); }, 1, -1},
      // Values the store takes for what the table holds, though no save sent
      // them, as a reset without a save does: found by what the row holds now.
      {"status of the row set to not modified", [&] {
         set_stamps();
         for (int64_t row : {1, 2}) ds.set_item_status(row, 0, kP, ItemStatus::kNotModified);
       }, 1, -1},
      {"status of the item set to not modified", [&] {
         set_stamps();
         for (int64_t row : {1, 2}) ds.set_item_status(row, 2, kP, ItemStatus::kNotModified);
       }, 1, -1},
      {"set new, changed, then set modified", [&] {
         for (int64_t row : {1, 2}) ds.set_item_status(row, 0, kP, ItemStatus::kNewModified);
         set_stamps();
         for (int64_t row : {1, 2}) ds.set_item_status(row, 0, kP, ItemStatus::kDataModified);
       }, 1, -1},
      // The rollback took back what the save sent: another client that stores
      // the same since has changed the row.
      {"saved, rolled back, then stored so by another client", [&] {
         set_stamps();
         save_in_transaction(true, false);
         exec("UPDATE " + t + " SET v = '" + text(1) + "'", other.get());
       }, 1, -1},
      // Another client's text is another value, however the store reads it.
      {"spelled otherwise by another client",
       [&] { exec("UPDATE " + t + " SET v = '2031-01-02T10:30:00' WHERE id = 1", other.get()); }, 1, -1},
      {"inserted", [&] {
         ds.delete_row(2);
         update();
         ds.insert_row(0);
         set(2, "2", 1);
         set(2, "2031-01-02 10:30:00");
         EXPECT_EQ(update(), 1) << out.text;
       }, 3, 1},
      {"read as another type", [&] {
         std::string error;
         auto d = parse_definition(R"json({"objects": [
             {"type": "column", "name": "id", "dbname": "id", "coltype": "long", "key": true, "update": true},
             {"type": "column", "name": "v", "dbname": "v", "coltype": "datetime", "update": true},
             {"type": "column", "name": "note", "dbname": "note", "coltype": "char(10)", "update": true}],
           "retrieve": {"sql": "SELECT id, v::timestamp, note FROM t1 ORDER BY id"},
           "update": {"table": "t1", "where": "key_and_updatable"}})json", &error);
         ASSERT_TRUE(d) << error;
         ds.set_dataobject("t1", d);
         ASSERT_EQ(retrieve(), 2) << out.text;
       }, 0, -1},
  };
  for (const Flow& f : flows) {
    SCOPED_TRACE(f.what);
    exec("DELETE FROM " + t);
    exec("INSERT INTO " + t + " VALUES (1, '2031-01-02 10:30:00', 'a'), (2, '2031-01-02 10:30:00', 'b')");
    use(t, "datetime", "key_and_updatable");
    ASSERT_EQ(retrieve(), 2) << out.text;
    f.before();
    set_notes();
    SqlOutcome o;
    ASSERT_TRUE(conn->begin(&o)) << o.text;
    const int before = table_scans(t);
    EXPECT_EQ(ds.update(*conn, true, false, &out), f.answer) << out.text;
    EXPECT_EQ(table_scans(t) - before, f.statements);
    ASSERT_TRUE(f.answer == 1 ? conn->commit(&o) : conn->rollback(&o)) << o.text;
    if (f.answer == 1) {
      EXPECT_EQ(testing::query_rows(*conn, "SELECT note FROM " + t + " ORDER BY id"),
                (std::vector<std::string>{"n" + std::to_string(round), "n" + std::to_string(round)}));
    }
  }
}

// On the server, after a comparing save wrote a row, inserted it or read it
// first, the next save of the row is one statement, as by its key (and one
// more for the save, learning what the server holds of the rows it wrote):
// the row keeps what the server holds, a numeric at its column's scale, an
// instant with its offset, a value another client spelled otherwise as that
// client spelled it, a value retrieved as another type as the table holds it.
TEST_F(StoredValuesTest, OnTheServerARowSavedOrReadFirstSavesNextInOneStatement) {
  if (!server) GTEST_SKIP() << "the server's statements";
  struct Case {
    const char* server_type;
    const char* coltype;
    const char* stored;       // as stored (SQL)
    const char* ours;         // what the first save sets v to; null: what it holds
    const char* respelled;    // what another client stores before the first save; null: nothing
    bool touch;               // each later save sets v to what it holds, so that both modes compare it
    int statements[3];        // of three saves of 10 rows, each learning what it wrote
    bool inserted = false;    // the first save inserts the rows (none is stored before)
    const char* retrieved = "v";  // what the retrieve reads as v
  };
  const Case cases[] = {
      {"NUMERIC(8,2)", "number", "1.5", "3", nullptr, true, {11, 11, 11}},
      {"NUMERIC(8,2)", "decimal(2)", "1.5", "3", nullptr, true, {11, 11, 11}},
      {"NUMERIC(8,2)", "long", "1", "3", nullptr, true, {11, 11, 11}},
      // Saves of the note alone: key_and_updatable compares v. (A value
      // another client stored otherwise is a change: OnTheServerAValueFindsItsRowAsTheServerTellsItsValuesApart.)
      {"TEXT", "number", "'1.5'", nullptr, nullptr, false, {11, 11, 11}},
      {"NUMERIC(8,2)", "number", "", "3", nullptr, true, {1, 11, 11}, true},
      {"TEXT", "datetime", "", "2031-01-02 10:30:00", nullptr, true, {1, 11, 11}, true},
      {"TIMESTAMPTZ", "datetime", "", "2031-01-02 10:30:00", nullptr, true, {1, 11, 11}, true},
      // An expression's value of the column's type, which the store keeps as
      // the server printed it. (One of another type cannot be compared:
      // OnTheServerAComparingSaveReadsTheRowOnlyWhereItMust.)
      {"TIMESTAMPTZ", "datetime", "'2031-01-02 10:30:00+00'", nullptr, nullptr, false, {11, 11, 11}, false,
       "v + interval '0'"},
      {"NUMERIC(8,2)", "number", "1.5", "3", nullptr, true, {11, 11, 11}, false, "v + 0"},
  };
  int number = 0;
  for (const Case& c : cases) {
    const std::string t = make_table(++number, "", c.server_type);
    if (!c.inserted)
      exec("INSERT INTO " + t + " SELECT i, " + c.stored + ", 'a' FROM generate_series(1, 10) i");
    for (const char* where : {"key_and_updatable", "key_and_modified"}) {
      if (!c.touch && std::string(where) == "key_and_modified") continue;
      SCOPED_TRACE(std::string(c.coltype) + " in " + c.server_type + ", " + where +
                   (c.inserted ? ", inserted" : "") + ", retrieved as " + c.retrieved);
      if (c.inserted)
        exec("DELETE FROM " + t);
      else
        exec("UPDATE " + t + " SET v = " + c.stored, other.get());
      use(t, c.coltype, where, "", c.retrieved);
      ASSERT_EQ(retrieve(), c.inserted ? 0 : 10) << out.text;
      if (c.respelled) exec("UPDATE " + t + " SET v = " + c.respelled, other.get());
      for (int save = 0; save < 3; ++save) {
        for (int64_t row = 1; row <= 10; ++row) {
          if (save == 0 && c.inserted) {
            ASSERT_EQ(ds.insert_row(0), row);
            set(row, std::to_string(row), 1);
          }
          // v compared at every save, in both modes.
          if (save == 0 && c.ours)
            set(row, c.ours);
          else if (c.touch)
            set_same(row, 2);
          set(row, "n" + std::to_string(save), 3);
        }
        SqlOutcome o;
        ASSERT_TRUE(conn->begin(&o)) << o.text;
        const int before = table_scans(t);
        EXPECT_EQ(ds.update(*conn, true, false, &out), 1) << out.text;
        EXPECT_EQ(table_scans(t) - before, c.statements[save]) << "save " << save + 1;
        ASSERT_TRUE(conn->commit(&o)) << o.text;
      }
    }
  }
}

// On the server, a save of 200 changed rows in its own transaction is 204
// statements by the key (begin, mark, a statement a row, the mark let go,
// commit), and four more in a mode that compares (the statement of the column
// types, which holds nothing of the session's settings, with the mark; the
// statement learning what the server holds of the rows written, in a
// savepoint of its own, and the question of the transaction's id, with the
// mark let go), whatever the compared column's type and the session's
// settings, at the first save and the next, in the round trips of the key.
TEST_F(StoredValuesTest, OnTheServerASaveCostsOneStatementARowWhateverTheColumnsType) {
  if (!server) GTEST_SKIP() << "the server's statements";
  struct Case {
    const char* server_type;
    const char* coltype;
    const char* stored;   // as stored (SQL)
    const char* setting;  // run before the retrieve; "" for none
    bool writable = true;  // the value read goes back into the column as it is
  };
  const Case cases[] = {
      {"TEXT", "char(10)", "'a'", ""},
      {"DOUBLE PRECISION", "number", "0.1::float8 + 0.2::float8", ""},
      {"DOUBLE PRECISION", "char(30)", "0.1::float8 + 0.2::float8", "SET extra_float_digits = 0"},
      {"INTERVAL", "char(30)", "'1 day 02:00:00'", ""},
      {"INTERVAL", "char(30)", "'1 day 02:00:00'", "SET IntervalStyle = sql_standard"},
      {"FLOAT8[]", "char(60)", "ARRAY[0.1::float8 + 0.2::float8]", ""},
      {"TEXT[]", "char(30)", "'{a,NULL}'", "SET array_nulls = off"},
      {"NUMERIC(8,2)", "decimal(2)", "1.5", ""},
      {"XML", "char(40)", "xmlparse(content 'abc<a/>')", "SET xmloption = document", false},
  };
  int number = 0;
  for (const Case& c : cases) {
    const std::string t = make_table(++number, "", c.server_type);
    exec("INSERT INTO " + t + " SELECT i, " + c.stored + ", 'a' FROM generate_series(1, 200) i");
    int key_trips[4] = {};
    for (const char* where : {"key", "key_and_updatable", "key_and_modified"}) {
      // In key_and_modified the column is compared where it is set.
      const bool modified = std::string(where) == "key_and_modified";
      if (modified && !c.writable) continue;
      SCOPED_TRACE(std::string(c.coltype) + " in " + c.server_type + ", " + where + (*c.setting ? ", " : "") +
                   c.setting);
      exec("RESET ALL");
      if (*c.setting) exec(c.setting);
      use(t, c.coltype, where, ", current_date");
      ASSERT_EQ(retrieve(), 200) << out.text;
      for (int save = 1; save <= 3; ++save) {
        for (int64_t row = 1; row <= 200; ++row) {
          if (modified) set_same(row, 2);
          set(row, "n" + std::to_string(save), 3);
        }
        const std::string trace = testing::server_trace(*conn, [&] { EXPECT_EQ(update(), 1) << out.text; });
        EXPECT_EQ(testing::statements(trace), std::string(where) == "key" ? 204 : 208) << "save " << save;
        // In round trips what it costs by the key, once its statements are
        // prepared (the second save compares what the first learnt).
        const int trips = testing::messages(trace, "ReadyForQuery");
        if (std::string(where) == "key") {
          key_trips[save] = trips;
        } else if (save != 2) {
          EXPECT_EQ(trips, key_trips[save]) << "save " << save;
        }
      }
    }
  }
  exec("RESET ALL");
}

// On the server, the settings a comparing store holds while its statements
// run are the application's again once they ran, set for the session or for
// its transaction, around its savepoints, after a save that failed too. A
// retrieve that reads a float by them costs one statement more, in the
// retrieve's own round trip, whatever the session's digits (out of a
// transaction the hold ends with the retrieve), and none by the key; in a
// transaction that failed it fails as any statement there, the store's rows
// as they were.
TEST_F(StoredValuesTest, OnTheServerTheApplicationsSettingsStandAroundTheStoresStatements) {
  if (!server) GTEST_SKIP() << "the server's settings";
  const std::string t = make_table(1, "", "DOUBLE PRECISION");
  exec("INSERT INTO " + t + " SELECT i, 0.1::float8 + 0.2::float8, 'a' FROM generate_series(1, 2) i");
  auto digits = [&] { return testing::query_rows(*conn, "SHOW extra_float_digits")[0]; };
  auto retrieved = [&](const char* where) {
    use(t, "char(30)", where, ", current_date");
    int64_t n = 0;
    const std::string trace = testing::server_trace(*conn, [&] { n = retrieve(); });
    EXPECT_EQ(n, 2) << out.text;
    EXPECT_EQ(text(1), "0.30000000000000004");
    return testing::statements(trace);
  };
  // For the session.
  EXPECT_EQ(retrieved("key_and_updatable"), 2);
  exec("SET extra_float_digits = 0");
  EXPECT_EQ(retrieved("key_and_updatable"), 2);
  EXPECT_EQ(digits(), "0");
  set(1, "b", 3);
  EXPECT_EQ(update(), 1) << out.text;
  EXPECT_EQ(digits(), "0");
  use(t, "char(30)", "key", ", current_date");
  const std::string trace = testing::server_trace(*conn, [&] { EXPECT_EQ(retrieve(), 2) << out.text; });
  EXPECT_EQ(testing::statements(trace), 1);
  EXPECT_EQ(text(1), "0.3");  // as the session asks, by the key
  // For the transaction, around a savepoint, and after a save that failed.
  exec("RESET extra_float_digits");
  SqlOutcome o;
  ASSERT_TRUE(conn->begin(&o)) << o.text;
  exec("SET LOCAL extra_float_digits = 0; SAVEPOINT a");
  retrieved("key_and_updatable");
  EXPECT_EQ(digits(), "0");
  exec("ROLLBACK TO SAVEPOINT a");
  EXPECT_EQ(digits(), "0");
  set(1, "c", 3);
  EXPECT_EQ(ds.update(*conn, true, false, &out), 1) << out.text;
  EXPECT_EQ(digits(), "0");
  exec("UPDATE " + t + " SET v = 0.3 WHERE id = 2", other.get());
  set(2, "d", 3);
  EXPECT_EQ(ds.update(*conn, true, false, &out), -1);
  EXPECT_EQ(out.text, kRowChanged);
  EXPECT_EQ(digits(), "0");
  // A transaction that failed runs nothing until it goes back.
  exec("SAVEPOINT b");
  EXPECT_FALSE(conn->execute("ROLLBACK TO SAVEPOINT b; SELECT 1/0", &o));
  EXPECT_EQ(retrieve(), -1);
  EXPECT_EQ(ds.row_count(), 2);
  EXPECT_EQ(text(2, 3), "d");
  exec("ROLLBACK TO SAVEPOINT b");
  ASSERT_TRUE(conn->commit(&o)) << o.text;
  EXPECT_EQ(digits(), "1");
  EXPECT_EQ(testing::query_rows(*conn, "SELECT note FROM " + t + " ORDER BY id"),
            (std::vector<std::string>{"c", "a"}));
}

// On the server, a comparing save that fails at a row leaves nothing written,
// not even the rows before it, whether found as the server sent their values
// or read first; its rows keep what finds them, so that the same save goes
// through once the failing row holds its retrieved value again.
TEST_F(StoredValuesTest, OnTheServerAFailedComparingSaveLeavesNothingWrittenAndSavesOnceMended) {
  if (!server) GTEST_SKIP() << "the server's roads";
  const std::string t = make_table(1, "", "TEXT");
  exec("INSERT INTO " + t +
       " VALUES (1, '2031-01-02 10:30:00', 'a'), (2, '2031-01-02 10:30:00', 'b'), (3, '2031-01-02 10:30:00', 'c')");
  use(t, "datetime", "key_and_updatable");
  ASSERT_EQ(retrieve(), 3) << out.text;
  // Row 2 stored again as it was, row 3 changed.
  exec("UPDATE " + t + " SET v = '2031-01-02 10:30:00' WHERE id = 2", other.get());
  exec("UPDATE " + t + " SET v = '2031-01-02 10:30:01' WHERE id = 3", other.get());
  for (int64_t row : {1, 2, 3}) set(row, "x" + std::to_string(row), 3);
  auto notes = [&] { return testing::query_rows(*other, "SELECT note FROM " + t + " ORDER BY id"); };
  EXPECT_EQ(update(), -1);
  EXPECT_EQ(out.text, kRowChanged);
  EXPECT_EQ(out.row, 3);
  EXPECT_EQ(notes(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ds.modified_count(), 3);
  exec("UPDATE " + t + " SET v = '2031-01-02 10:30:00' WHERE id = 3", other.get());
  EXPECT_EQ(update(), 1) << out.text;
  EXPECT_EQ(notes(), (std::vector<std::string>{"x1", "x2", "x3"}));
}

// On the server, what a comparing save writes means the same whatever the
// application's search path finds first: its "=" and functions are
// pg_catalog's, for the key and for the columns compared, and types in a
// schema of their own are named with it.
TEST_F(StoredValuesTest, OnTheServerAComparingSaveMeansTheSameWhateverTheSearchPath) {
  if (!server) GTEST_SKIP() << "the server's search path";
  const std::string schema = testing::query_rows(*conn, "SELECT current_schema()")[0];
  const std::string odd = quote_identifier(schema + " odd");
  exec("DROP SCHEMA IF EXISTS " + odd + " CASCADE");
  exec("CREATE SCHEMA " + odd);
  exec("CREATE TYPE " + odd + ".\"ki nd\" AS ENUM ('a', 'b')");
  for (const std::string type : {"integer", "text", "numeric"}) {
    exec("CREATE FUNCTION " + odd + ".yes(" + type + ", " + type +
         ") RETURNS boolean LANGUAGE sql AS 'SELECT true'");
    exec("CREATE OPERATOR " + odd + ".= (LEFTARG = " + type + ", RIGHTARG = " + type + ", FUNCTION = " + odd +
         ".yes)");
  }
  exec("CREATE FUNCTION " + odd + ".scale(numeric) RETURNS integer LANGUAGE sql AS 'SELECT 0'");
  const std::string t = make_table(1, "", "TEXT");
  exec("ALTER TABLE " + t + " ADD amount NUMERIC, ADD kind " + odd + ".\"ki nd\"");
  std::string error;
  def = parse_definition(R"json({"objects": [
      {"type": "column", "name": "id", "dbname": "id", "coltype": "long", "key": true, "update": true},
      {"type": "column", "name": "v", "dbname": "v", "coltype": "char(10)", "update": true},
      {"type": "column", "name": "note", "dbname": "note", "coltype": "char(10)", "update": true},
      {"type": "column", "name": "amount", "dbname": "amount", "coltype": "decimal(2)", "update": true},
      {"type": "column", "name": "kind", "dbname": "kind", "coltype": "char(10)", "update": true}],
    "retrieve": {"sql": "SELECT id, v, note, amount, kind FROM t1 ORDER BY id"},
    "update": {"table": "t1", "where": "key_and_updatable"}})json",
                         &error);
  ASSERT_TRUE(def) << error;
  ds.set_dataobject("t1", def);
  exec("SET search_path = " + odd + ", pg_catalog, " + quote_identifier(schema));
  // Rows 1 and 2 alike: a key found by another "=" finds both.
  struct Case {
    const char* changed;  // what another client sets in row 1
    int answer;
  };
  const Case cases[] = {{"note = note", 1}, {"v = 'y'", -1}, {"amount = 2", -1}, {"kind = 'b'", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changed);
    exec("DELETE FROM " + t + "; INSERT INTO " + t +
             " VALUES (1, 'x', 'a', 1.5, 'a'), (2, 'x', 'a', 1.5, 'a')",
         other.get());
    ASSERT_EQ(retrieve(), 2) << out.text;
    exec(std::string("UPDATE ") + t + " SET " + c.changed + " WHERE id = 1", other.get());
    set(1, "ours", 3);
    EXPECT_EQ(update(), c.answer) << out.text;
    EXPECT_EQ(testing::query_rows(*other, "SELECT note FROM " + t + " ORDER BY id"),
              (std::vector<std::string>{c.answer == 1 ? "ours" : "a", "a"}));
  }
  exec("RESET search_path");
  exec("DROP SCHEMA " + odd + " CASCADE");
}

// On the server, a save that compares retrieved values reads and writes its
// row in one statement, so a delete needs no right but to read and delete.
TEST_F(StoredValuesTest, ADeleteThatComparesNeedsOnlyTheRightsToReadAndDelete) {
  if (!server) GTEST_SKIP() << "the server's rights";
  const std::string t = make_table(1, "", "NUMERIC(8,2)");
  exec("INSERT INTO " + t + " VALUES (1, 1.50, 'a'), (2, 2.50, 'b')");
  const std::string role = make_role("deleter", false);
  exec("GRANT SELECT, DELETE ON " + t + " TO " + role);
  exec("SET ROLE " + role);
  use(t, "number", "key_and_updatable");
  EXPECT_EQ(retrieve(), 2) << out.text;
  ds.delete_row(1);
  EXPECT_EQ(update(), 1) << out.text;
  ds.set_item(1, 3, Cell::text("c"));
  EXPECT_EQ(update(), -1);  // an update needs more
  exec("RESET ROLE");
  exec("DROP OWNED BY " + role + "; DROP ROLE " + role);
  EXPECT_EQ(testing::query_rows(*conn, "SELECT id FROM " + t), std::vector<std::string>{"2"});
}

// A value that is no value of its column's type fails the retrieve, naming the
// row, the column and its type; no row of the retrieve stays.
TEST_F(StoredValuesTest, AValueNoneOfTheColumnsTypeFailsTheRetrieve) {
  const std::string long_text(50, 'x');
  struct Case {
    const char* coltype;
    const char* sqlite_type;
    const char* server_type;
    std::string stored;         // as stored (SQL)
    const char* server_stored;  // on the server, where it differs
    std::string shown;          // how the failure shows the value; "" for any way
  };
  const Case cases[] = {
      {"date", "TEXT", "TEXT", "'2031-13-45'", nullptr, "\"2031-13-45\""},
      {"date", "INTEGER", "INTEGER", "2463000", nullptr, "\"2463000\""},
      {"time", "TEXT", "TEXT", "'25:00'", nullptr, "\"25:00\""},
      {"datetime", "TIMESTAMP", "TIMESTAMP", "'infinity'", nullptr, "\"infinity\""},
      {"time", "TEXT", "TIMETZ", "'10:00:00+05:30'", nullptr, "\"10:00:00+05:30\""},
      {"number", "TEXT", "TEXT", "'12 kg'", nullptr, "\"12 kg\""},
      {"long", "TEXT", "TEXT", "'twelve'", nullptr, "\"twelve\""},
      {"decimal(2)", "TEXT", "NUMERIC", "'NaN'", nullptr, "\"NaN\""},
      {"real", "DOUBLE PRECISION", "DOUBLE PRECISION", "1e300", nullptr, ""},
      {"long", "BLOB", "BYTEA", "X'6162'", "'\\x6162'", "a binary value"},
      {"date", "TEXT", "TEXT", "'" + long_text + "'", nullptr, "\"" + long_text.substr(0, 40) + "...\""},
  };
  int number = 0;
  for (const Case& c : cases) {
    std::string stored = server && c.server_stored ? c.server_stored : c.stored;
    SCOPED_TRACE(std::string(c.coltype) + " stored as " + stored);
    const std::string t = make_table(++number, c.sqlite_type, c.server_type);
    exec("INSERT INTO " + t + " VALUES (1, NULL, 'a'), (2, " + stored + ", 'b')");
    use(t, c.coltype);
    EXPECT_EQ(retrieve(), -1);
    EXPECT_EQ(out.code, -1);
    const std::string named = std::string("row 2: column v (") + c.coltype + ") cannot hold ";
    EXPECT_EQ(out.text.substr(0, named.size()), named);
    if (!c.shown.empty()) {
      EXPECT_EQ(out.text, named + c.shown);
    }
    EXPECT_EQ(ds.row_count(), 0);
  }
}

// Whole numbers in number columns go as integers, other numbers in plain
// notation: integer, bigint, double and numeric columns all take them, as
// values and in the WHERE clause, so a row keyed 100000 updates and deletes.
TEST_F(StoredValuesTest, NumbersGoInAFormEveryNumericColumnTakes) {
  exec(
      "CREATE TABLE m (id BIGINT PRIMARY KEY, qty INTEGER, big BIGINT, ratio DOUBLE PRECISION, "
      "amount NUMERIC(30,10))");
  std::string error;
  def = parse_definition(R"json({"objects": [
      {"type": "column", "name": "id", "dbname": "m.id", "coltype": "number", "key": true, "update": true},
      {"type": "column", "name": "qty", "dbname": "m.qty", "coltype": "number", "update": true},
      {"type": "column", "name": "big", "dbname": "m.big", "coltype": "number", "update": true},
      {"type": "column", "name": "ratio", "dbname": "m.ratio", "coltype": "number", "update": true},
      {"type": "column", "name": "amount", "dbname": "m.amount", "coltype": "number", "update": true}],
    "retrieve": {"sql": "SELECT id, qty, big, ratio, amount FROM m ORDER BY id"},
    "update": {"table": "m", "where": "key_and_updatable"}})json",
                         &error);
  ASSERT_TRUE(def) << error;
  ds.set_dataobject("m", def);
  const double values[] = {100000, 100000, 1e15, 1e-7, 0.0000125};
  int64_t row = ds.insert_row(0);
  for (int col = 1; col <= 5; ++col) ds.set_item(row, col, Cell::real(values[col - 1]));
  ASSERT_EQ(update(), 1) << out.text;
  ASSERT_EQ(retrieve(), 1) << out.text;
  for (int col = 1; col <= 5; ++col) EXPECT_EQ(ds.item(1, col, kP)->as_real(), values[col - 1]) << col;

  ds.set_item(1, 2, Cell::real(200000));
  ASSERT_EQ(update(), 1) << out.text;
  EXPECT_EQ(testing::query_rows(*conn, "SELECT qty FROM m WHERE id = 100000"),
            std::vector<std::string>{"200000"});
  ds.delete_row(1);
  ASSERT_EQ(update(), 1) << out.text;
  EXPECT_EQ(testing::query_rows(*conn, "SELECT count(*) FROM m")[0], "0");
}

// The server prints a time stamp with a time zone in the session's zone, with
// its offset; the store reads the session's local date and time, and what it
// writes back is taken in that zone.
TEST_F(StoredValuesTest, ATimeStampWithTimeZoneReadsAsTheSessionsLocalDateTime) {
  if (!server) GTEST_SKIP() << "a server's type";
  exec("SET TIME ZONE 'Asia/Kolkata'");
  const std::string t = make_table(1, "", "TIMESTAMPTZ");
  exec("INSERT INTO " + t +
       " VALUES (1, '2031-01-02 10:00:00+00', 'a'), (2, '2031-06-30 23:59:59.25-08', 'b'), "
       "(3, '1900-01-01 00:00:00+00', 'c')");
  use(t, "datetime", "key_and_modified");
  ASSERT_EQ(retrieve(), 3) << out.text;
  EXPECT_EQ(text(1), "2031-01-02 15:30:00");
  EXPECT_EQ(text(2), "2031-07-01 13:29:59.250000");
  EXPECT_EQ(text(3), "1900-01-01 05:21:10");  // an offset with seconds
  set(1, "2031-01-02 16:00:00");
  ASSERT_EQ(update(), 1) << out.text;
  EXPECT_EQ(testing::query_rows(*conn, "SELECT v AT TIME ZONE 'UTC' FROM " + t + " WHERE id = 1"),
            std::vector<std::string>{"2031-01-02 10:30:00"});
}

}  // namespace
}  // namespace qmrt::data
