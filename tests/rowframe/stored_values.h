// The fixture of the tests of values as a database holds them, through a data
// store (stored_values_test.cpp, where_settings_test.cpp): a store over a
// table of its own per case, on SQLite or on the test server (test_database.h),
// and another client's connection to the same database.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/data/store/cell_values.h"
#include "host/data/store/data_store.h"
#include "host/data/store/definition_json.h"
#include "tests/rowframe/buffers.h"
#include "tests/rowframe/server_trace.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/test_database.h"

namespace qmrt::data {

constexpr const char* kRowChanged = "Row changed between retrieve and update.";

// A road of a row through a comparing save on the server
// (StoredValuesTest::save_roads).
struct Road {
  enum Between : uint8_t {
    kNothing,
    kRolledBackSave,  // a save of the note, in a transaction rolled back
    kLocalRetrieve,   // `before` and the retrieve in a transaction of the application's, committed
  };
  const char* what;
  const char* server_type;  // of column v
  const char* coltype;      // the store's column v
  const char* stored;       // v as another client stored it, for a row the store retrieves (SQL)
  const char* inserted;     // v as the store inserts it (its text); null: left to the table's default
  const char* changed;      // what another client then sets (SQL)
  const char* before;       // the application's statements before the retrieve or the insert
  const char* between;      // and between that and the save
  Between road = kNothing;
  const char* ours = nullptr;  // key_and_modified sets v to this at the save (null: what it holds)
  bool touch = true;           // key_and_modified sets v at the save, so that it compares it
  bool inserts = true;         // the row is also inserted by the store
  const char* setup = "";      // run once on the new table, "@" standing for its name
};

// `sql` with "@" standing for `table` and "{role}" for `role`.
inline std::string written_sql(std::string sql, const std::string& table, const std::string& role) {
  for (size_t at; (at = sql.find('@')) != std::string::npos;) sql.replace(at, 1, table);
  const std::string named = "{role}";
  for (size_t at; (at = sql.find(named)) != std::string::npos;) sql.replace(at, named.size(), role);
  return sql;
}

// A road of saves after another client's change: its steps, each "other
// <SQL>" (another client's, committed), "store <SQL>" (the store's session),
// "insert <id>" (a new row of the store), "set <id> <column> <value>",
// "save" (in the application's transaction where one is open), "begin" or
// "commit" (the application's transaction), "show <setting> <value>" (the
// store's session has the setting so), "grown <bytes>" (the store took at
// most so many bytes more at the last save), "sent <statements>" (the last
// save sent so many statements); "@" stands for the table and "{role}" for
// the test's role.
struct Learnt {
  // What each save answered ("1"; "changed": refused as a row changed;
  // "failed": for another reason), and the table's rows then ("id|v|note",
  // by id, ";" between); no saves: not a road of that mode.
  struct Outcome {
    const char* saves = nullptr;
    const char* rows = nullptr;
  };
  const char* what;
  const char* server_type;          // of column v
  const char* coltype;              // the store's column v
  const char* setup;                // run once on the new table, as its owner
  std::vector<const char*> stored;  // "id, v, note" (SQL), stored by another client first
  const char* before;               // the store's session's statements before its retrieve
  std::vector<const char*> steps;
  Outcome updatable, modified;      // key_and_updatable, key_and_modified
  const char* from = "@";           // what the store retrieves from
};

class StoredValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::on_server()) {
      server = std::make_unique<testing::ServerSchemas>();
      if (!server->ready()) return;
    }
    conn = testing::open_test_database(server.get(), dir.path(), "test");
    other = testing::open_test_database(server.get(), dir.path(), "test");
    on = conn.get();
  }
  void exec(const std::string& sql, Connection* c = nullptr) {
    SqlOutcome o;
    ASSERT_TRUE((c ? c : conn.get())->execute(sql, &o)) << o.text << "\n" << sql;
  }
  // A store over table `table`: the key id, column v of `coltype`, column note.
  // (Each case of a test has a table of its own: a statement kept by the
  // connection is not asked to read a table made again with other types.)
  // `more` adds columns to the retrieve's result after note, which the store
  // does not read; `v` is what the retrieve reads as column v; `from` what it
  // reads from, where not the table.
  void use(const std::string& table, const std::string& coltype, const std::string& where = "key",
           const std::string& more = "", const std::string& v = "v", const std::string& from = "") {
    std::string error;
    def = parse_definition(R"json({"objects": [
        {"type": "column", "name": "id", "dbname": "id", "coltype": "long", "key": true, "update": true},
        {"type": "column", "name": "v", "dbname": "v", "coltype": ")json" +
                               coltype + R"json(", "update": true},
        {"type": "column", "name": "note", "dbname": "note", "coltype": "char(10)", "update": true}],
      "retrieve": {"sql": "SELECT id, )json" + v + " AS v, note" + more + " FROM " +
                               (from.empty() ? table : from) + R"json( ORDER BY id"},
      "update": {"table": ")json" +
                               table + R"json(", "where": ")json" + where + "\"}}",
                           &error);
    ASSERT_TRUE(def) << error;
    ds.set_dataobject(table, def);
  }
  // A table for column v of the type the engine takes: (id, v, note).
  std::string make_table(int number, const char* sqlite_type, const char* server_type) {
    std::string table = "t" + std::to_string(number);
    exec("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, v " + (server ? server_type : sqlite_type) +
         ", note VARCHAR(10))");
    return table;
  }
  // Column v (or note) of row `row` set from text.
  void set(int64_t row, const std::string& text, int col = 2) {
    auto cell = cell_from_text(text, def->columns[static_cast<size_t>(col - 1)].type);
    ASSERT_TRUE(cell) << text;
    ASSERT_EQ(ds.set_item(row, col, *cell), 1);
  }
  // Column `col` of row `row` set to the value it holds: modified, unchanged.
  void set_same(int64_t row, int col) {
    Cell same = *ds.item(row, col, kP);
    ASSERT_EQ(ds.set_item(row, col, std::move(same)), 1);
  }
  std::string text(int64_t row, int col = 2) {
    auto t = cell_text(*ds.item(row, col, kP), def->columns[static_cast<size_t>(col - 1)].type);
    return t ? *t : "null";
  }
  // The scans of `table` in the open transaction of conn: one for each of
  // its statements that read or wrote the table.
  int table_scans(const std::string& table) {
    return std::stoi(testing::query_rows(*conn, "SELECT seq_scan + idx_scan FROM pg_stat_xact_user_tables "
                                                "WHERE relid = '" + table + "'::regclass")[0]);
  }
  // A role of this test's own ("<schema>_<suffix>"), made anew, that may use
  // the test's schema.
  std::string make_role(const std::string& suffix, bool login) {
    const std::string schema = testing::query_rows(*conn, "SELECT current_schema()")[0];
    const std::string role = schema + "_" + suffix;
    exec("DROP ROLE IF EXISTS " + role);
    exec("CREATE ROLE " + role + (login ? " LOGIN" : " NOLOGIN"));
    exec("GRANT USAGE ON SCHEMA " + schema + " TO " + role);
    return role;
  }
  // Each road in both modes that compare, for a row retrieved and one the
  // store inserted: nobody changed it, and it saves; another client changed
  // it, and it is refused ("Row changed", 0 rows), nothing written.
  void save_roads(const std::vector<Road>& roads) {
    for (const Road& c : roads) {
      const std::string t = make_table(++tables, "", c.server_type);
      std::string setup = c.setup;
      for (size_t at; (at = setup.find('@')) != std::string::npos;) setup.replace(at, 1, t);
      if (!setup.empty()) exec(setup);
      for (const char* where : {"key_and_updatable", "key_and_modified"}) {
        const bool modified = std::string(where) == "key_and_modified";
        for (bool inserting : {false, true}) {
          if (inserting && (!c.inserts || c.road == Road::kLocalRetrieve)) continue;
          for (bool changing : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + ", " + where + (inserting ? ", inserted" : ", retrieved") +
                         (changing ? ", changed by another client" : ""));
            // Each road on its own: one that fails stops none of the others.
            [&] {
              exec("RESET ALL");
              exec("DELETE FROM " + t, other.get());
              if (!inserting) exec("INSERT INTO " + t + " VALUES (1, " + c.stored + ", 'a')", other.get());
              SqlOutcome o;
              if (c.road == Road::kLocalRetrieve) {
                ASSERT_TRUE(conn->begin(&o)) << o.text;
              }
              if (*c.before) exec(c.before);
              use(t, c.coltype, where);
              ASSERT_EQ(retrieve(), inserting ? 0 : 1) << out.text;
              if (c.road == Road::kLocalRetrieve) {
                ASSERT_TRUE(conn->commit(&o)) << o.text;
              }
              if (inserting) {
                ASSERT_EQ(ds.insert_row(0), 1);
                set(1, "1", 1);
                if (c.inserted) set(1, c.inserted);
                set(1, "a", 3);
                ASSERT_EQ(update(), 1) << out.text;
              }
              if (*c.between) exec(c.between);
              if (c.road == Road::kRolledBackSave) {
                ASSERT_TRUE(conn->begin(&o)) << o.text;
                set(1, "x", 3);
                ASSERT_EQ(ds.update(*conn, true, false, &out), 1) << out.text;
                ASSERT_TRUE(conn->rollback(&o)) << o.text;
              }
              const auto was = testing::query_rows(*other, "SELECT v, note FROM " + t);
              if (changing) exec("UPDATE " + t + " SET " + c.changed, other.get());
              const auto then = testing::query_rows(*other, "SELECT v, note FROM " + t);
              if (modified && c.touch) {
                if (c.ours)
                  set(1, c.ours);
                else
                  set_same(1, 2);
              }
              set(1, "ours", 3);
              EXPECT_EQ(update(), changing ? -1 : 1) << out.text;
              const auto now = testing::query_rows(*other, "SELECT v, note FROM " + t);
              if (changing) {
                EXPECT_EQ(out.text, kRowChanged);
                EXPECT_EQ(out.rows, 0);
                EXPECT_NE(was, then) << "the other client's change changes nothing";
                EXPECT_EQ(now, then);
              } else {
                EXPECT_EQ(testing::query_rows(*other, "SELECT note FROM " + t), std::vector<std::string>{"ours"});
              }
            }();
          }
        }
      }
    }
    exec("RESET ALL");
  }

  // Each road in the modes it gives outcomes for, each on a table of its
  // own, the test's role made for them and dropped after.
  void learn_roads(const std::vector<Learnt>& roads) {
  const std::string role = make_role("reader", false);
  int number = 0;
  for (const Learnt& c : roads) {
    exec("RESET ROLE; RESET ALL");
    const std::string t = make_table(++number, "", c.server_type);
    if (*c.setup) exec(written_sql(c.setup, t, role));
    for (const auto& [where, expected] :
         {std::pair{"key_and_updatable", c.updatable}, std::pair{"key_and_modified", c.modified}}) {
      if (!expected.saves) continue;
      SCOPED_TRACE(std::string(c.what) + ", " + where);
      exec("RESET ROLE; RESET ALL");
      exec("DELETE FROM " + t, other.get());
      for (const char* s : c.stored) exec("INSERT INTO " + t + " VALUES (" + std::string(s) + ")", other.get());
      if (*c.before) exec(written_sql(c.before, t, role));
      use(t, c.coltype, where, "", "v", written_sql(c.from, t, role));
      ASSERT_EQ(retrieve(), static_cast<int64_t>(c.stored.size())) << out.text;
      std::string saves;
      size_t grown = 0;
      int sent = 0;
      for (const std::string step : c.steps) {
        const size_t space = step.find(' ');
        const std::string verb = step.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : written_sql(step.substr(space + 1), t, role);
        SqlOutcome o;
        if (verb == "other") {
          exec(rest, other.get());
        } else if (verb == "store") {
          exec(rest);
        } else if (verb == "begin") {
          ASSERT_TRUE(conn->begin(&o)) << o.text;
        } else if (verb == "commit") {
          ASSERT_TRUE(conn->commit(&o)) << o.text;
        } else if (verb == "show") {
          const size_t at = rest.find(' ');
          EXPECT_EQ(testing::query_rows(*conn, "SHOW " + rest.substr(0, at)),
                    std::vector<std::string>{rest.substr(at + 1)})
              << step;
        } else if (verb == "grown") {
          EXPECT_LE(grown, std::stoul(rest)) << step;
        } else if (verb == "sent") {
          EXPECT_EQ(sent, std::stoi(rest)) << step;
        } else if (verb == "insert") {
          set(ds.insert_row(0), rest, 1);
        } else if (verb == "set") {
          const size_t at = rest.find(' '), value = rest.find(' ', at + 1);
          int64_t r = 1;
          while (r <= ds.row_count() && text(r, 1) != rest.substr(0, at)) ++r;
          ASSERT_LE(r, ds.row_count()) << step;
          set(r, rest.substr(value + 1), rest.substr(at + 1, value - at - 1) == "v" ? 2 : 3);
        } else {
          ASSERT_EQ(verb, "save");
          const bool own = !conn->in_transaction();
          const size_t before = ds.memory_bytes();
          int answer = 0;
          sent = testing::statements(testing::server_trace(*conn, [&] { answer = ds.update(*conn, true, own, &out); }));
          grown = ds.memory_bytes() > before ? ds.memory_bytes() - before : 0;
          saves += saves.empty() ? "" : " ";
          saves += answer == 1 ? "1" : out.text == kRowChanged ? "changed" : "failed";
        }
      }
      EXPECT_EQ(saves, expected.saves) << out.text;
      std::string rows;
      for (const std::string& row : testing::query_rows(*other, "SELECT id, v, note FROM " + t + " ORDER BY id"))
        rows += (rows.empty() ? "" : ";") + row;
      EXPECT_EQ(rows, expected.rows);
    }
  }
  exec("RESET ROLE; RESET ALL");
  exec("DROP OWNED BY " + role + "; DROP ROLE " + role);
  }

  // A connection to a database of the test's own in LATIN1, its locale C, so
  // that the server folds no letter of a name beyond ASCII, or where
  // `folding`, a French one, which folds them as a letter's case goes;
  // nullptr where the server makes none for the test.
  std::unique_ptr<Connection> open_latin1(bool folding = false) {
    const std::string keywords =
        folding ? server->database("latin1_fr", "ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'fr_FR.ISO-8859-1' "
                                                "TEMPLATE template0")
                : server->database("latin1", "ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
    if (keywords.empty()) return nullptr;
    ServerTarget target;
    SqlOutcome o;
    std::unique_ptr<Connection> c;
    if (target.add(keywords)) c = Connection::open_server(target, 50, &o);
    EXPECT_TRUE(c) << o.text;
    return c;
  }

  int64_t retrieve() { return ds.retrieve(*on, {}, &out); }
  int update() { return ds.update(*on, true, true, &out); }

  testing::TempDir dir;
  std::unique_ptr<testing::ServerSchemas> server;
  std::unique_ptr<Connection> conn, other;
  Connection* on = nullptr;  // the store's connection: conn unless a test says otherwise
  int tables = 0;            // made by save_roads
  std::shared_ptr<const Definition> def;
  DataStore ds;
  SqlOutcome out;
};

}  // namespace qmrt::data
