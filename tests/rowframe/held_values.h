// The fixture of the tests of numbers a column's type cannot hold, through a
// data store (held_values_test.cpp, held_values_between_test.cpp): the
// stored-values fixture, with stores whose key is of a type of the test's, or
// beside a column only shown, and tables of their own.
#pragma once

#include <string>
#include <vector>

#include "host/data/store/properties.h"
#include "tests/rowframe/stored_values.h"

namespace qmrt::data {

// The digits of a whole number without its sign.
inline std::string unsigned_digits(int64_t v) {
  return std::to_string(v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
}

class HeldValuesTest : public StoredValuesTest {
 protected:
  // A store over `table` (id, note) whose key id is of `coltype`, reading its
  // rows in the order of their notes; `where` "": a store without an update
  // table, which saves nothing until a Modify names one.
  void use_key(const std::string& table, const std::string& coltype, const std::string& where) {
    use_columns(table, R"json({"type": "column", "name": "id", "dbname": "id", "coltype": ")json" + coltype +
                           R"json(", "key": true, "update": true},
        {"type": "column", "name": "note", "dbname": "note", "coltype": "char(10)", "update": true})json",
                "id, note", "note", where);
  }
  // A store over `table` (id, v, note) as use() makes it, and a column
  // `shown` that only shows, read as an empty text; `where` "": no update
  // table.
  void use_shown(const std::string& table, const std::string& coltype, const std::string& where) {
    use_columns(table, R"json({"type": "column", "name": "id", "dbname": "id", "coltype": "long", "key": true, "update": true},
        {"type": "column", "name": "v", "dbname": "v", "coltype": ")json" + coltype +
                           R"json(", "update": true},
        {"type": "column", "name": "note", "dbname": "note", "coltype": "char(10)", "update": true},
        {"type": "column", "name": "shown", "coltype": "char(10)"})json",
                "id, v, note, '' AS shown", "id", where);
  }
  // Row 1 of `table` holding `stored` (SQL) alone, note 'a', retrieved by a
  // store use_shown() makes.
  void retrieve_one(const std::string& table, const std::string& stored, const std::string& coltype,
                    const std::string& where) {
    exec("DELETE FROM " + table);
    exec("INSERT INTO " + table + " VALUES (1, " + stored + ", 'a')");
    use_shown(table, coltype, where);
    ASSERT_EQ(retrieve(), 1) << out.text;
  }
  // Settings of the store's definition, as an application's Modify gives them.
  void modify(const std::string& settings) {
    ViewState view;
    ASSERT_EQ(data::modify(ds, view, settings), "") << settings;
  }
  // A table of its own whose columns id and v are of the engine's `type`.
  std::string make_held_table(const char* sqlite_type, const char* server_type) {
    const std::string t = "h" + std::to_string(++held_tables);
    const std::string type = server ? server_type : sqlite_type;
    exec("CREATE TABLE " + t + " (id " + type + " PRIMARY KEY, v " + type + ", note VARCHAR(10))");
    return t;
  }
  // The notes of `table`'s rows by id, as another client reads them.
  std::vector<std::string> notes(const std::string& table) {
    return testing::query_rows(*other, "SELECT note FROM " + table + " ORDER BY id");
  }
  // `table`'s rows, "id|v|note" by id, as another client reads them.
  std::vector<std::string> held_rows(const std::string& table) {
    return testing::query_rows(*other, "SELECT * FROM " + table + " ORDER BY id");
  }
  int held_tables = 0;

 private:
  void use_columns(const std::string& table, const std::string& columns, const std::string& select,
                   const std::string& order, const std::string& where) {
    std::string error;
    const std::string update = where.empty() ? ""
                                             : R"json(, "update": {"table": ")json" + table +
                                                   R"json(", "where": ")json" + where + "\"}";
    def = parse_definition(R"json({"objects": [)json" + columns + R"json(],
      "retrieve": {"sql": "SELECT )json" + select + " FROM " + table + " ORDER BY " + order + "\"}" +
                               update + "}",
                           &error);
    ASSERT_TRUE(def) << error;
    ds.set_dataobject(table, def);
  }
};

}  // namespace qmrt::data
