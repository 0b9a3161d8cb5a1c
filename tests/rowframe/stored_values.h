// The fixture of the tests of values as a database holds them, through a data
// store (stored_values_test.cpp, where_settings_test.cpp): a store over a
// table of its own per case, on SQLite or on the test server (test_database.h),
// and another client's connection to the same database.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/data/cell_values.h"
#include "host/data/data_store.h"
#include "host/data/definition_json.h"
#include "tests/rowframe/buffers.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/test_database.h"

namespace qmrt::data {

constexpr const char* kRowChanged = "Row changed between retrieve and update.";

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
  // does not read; `v` is what the retrieve reads as column v.
  void use(const std::string& table, const std::string& coltype, const std::string& where = "key",
           const std::string& more = "", const std::string& v = "v") {
    std::string error;
    def = parse_definition(R"json({"objects": [
        {"type": "column", "name": "id", "dbname": "id", "coltype": "long", "key": true, "update": true},
        {"type": "column", "name": "v", "dbname": "v", "coltype": ")json" +
                               coltype + R"json(", "update": true},
        {"type": "column", "name": "note", "dbname": "note", "coltype": "char(10)", "update": true}],
      "retrieve": {"sql": "SELECT id, )json" + v + " AS v, note" + more + " FROM " +
                               table + R"json( ORDER BY id"},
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
  int64_t retrieve() { return ds.retrieve(*on, {}, &out); }
  int update() { return ds.update(*on, true, true, &out); }

  testing::TempDir dir;
  std::unique_ptr<testing::ServerSchemas> server;
  std::unique_ptr<Connection> conn, other;
  Connection* on = nullptr;  // the store's connection: conn unless a test says otherwise
  std::shared_ptr<const Definition> def;
  DataStore ds;
  SqlOutcome out;
};

}  // namespace qmrt::data
