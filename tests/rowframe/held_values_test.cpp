// Numbers a column's type cannot hold, through a data store: a whole number
// beyond a long or ulong column's range fails the retrieve, never wrapped; a
// column a save finds its row by (a key; in a where mode a column compared by
// its cell) holds the very value the database gave or fails the retrieve, so
// that no save writes a row it did not read. Values a column holds read as
// they always did. On SQLite, or on the test server (test_database.h).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/rowframe/stored_values.h"
#include "tests/support/random_budget.h"

namespace qmrt::data {
namespace {

class HeldValuesTest : public StoredValuesTest {
 protected:
  // A store over `table` (id, note) whose key id is of `coltype`, reading its
  // rows in the order of their notes.
  void use_key(const std::string& table, const std::string& coltype, const std::string& where) {
    std::string error;
    def = parse_definition(R"json({"objects": [
        {"type": "column", "name": "id", "dbname": "id", "coltype": ")json" +
                               coltype + R"json(", "key": true, "update": true},
        {"type": "column", "name": "note", "dbname": "note", "coltype": "char(10)", "update": true}],
      "retrieve": {"sql": "SELECT id, note FROM )json" +
                               table + R"json( ORDER BY note"},
      "update": {"table": ")json" +
                               table + R"json(", "where": ")json" + where + "\"}}",
                           &error);
    ASSERT_TRUE(def) << error;
    ds.set_dataobject(table, def);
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
  int held_tables = 0;
};

// Each value in a key column and in a column that is not one, each in the
// modes that find the row by it: read exactly as today, or refused, saying
// which row and column cannot hold which value; a save after a retrieve that
// read writes the row read and no other (the table also holds the row the
// value would be taken for, wrapped to 32 bits or rounded to a float).
TEST_F(HeldValuesTest, AValueItsColumnCannotHoldFailsTheRetrieveAndNoSaveWritesAnotherRow) {
  struct Case {
    const char* coltype;
    const char* sqlite_type;
    const char* server_type;
    const char* stored;    // as stored (SQL), and as the failure shows it
    const char* collides;  // a value stored beside it that a wrapped or rounded reading takes it for, if any
    const char* as_key;    // the store's text of it as a key; nullptr: refused
    const char* as_value;  // and as a column no save finds its row by
  };
  const Case cases[] = {
      // Beyond a long's range: never wrapped.
      {"long", "BIGINT", "BIGINT", "4294967297", "1", nullptr, nullptr},
      {"long", "BIGINT", "BIGINT", "3000000000", "-1294967296", nullptr, nullptr},
      {"long", "BIGINT", "BIGINT", "-2147483649", "2147483647", nullptr, nullptr},
      {"long", "DOUBLE PRECISION", "DOUBLE PRECISION", "4294967297.5", "1", nullptr, nullptr},
      {"long", "BIGINT", "BIGINT", "2147483647", nullptr, "2147483647", "2147483647"},
      {"long", "BIGINT", "BIGINT", "-2147483648", nullptr, "-2147483648", "-2147483648"},
      // A fraction goes toward zero where no save finds its row by it.
      {"long", "DOUBLE PRECISION", "DOUBLE PRECISION", "2.5", "2", nullptr, "2"},
      {"ulong", "BIGINT", "BIGINT", "-1", "4294967295", nullptr, nullptr},
      {"ulong", "BIGINT", "BIGINT", "4294967297", "1", nullptr, nullptr},
      {"ulong", "BIGINT", "BIGINT", "4294967295", nullptr, "4294967295", "4294967295"},
      // Beyond 2^53 (2^24), a float holds only some whole numbers: a key
      // needs the very one.
      {"number", "BIGINT", "BIGINT", "9007199254740993", "9007199254740992", nullptr, "9007199254740992"},
      {"number", "BIGINT", "BIGINT", "9007199254740992", nullptr, "9007199254740992", "9007199254740992"},
      {"number", "BIGINT", "BIGINT", "-9223372036854775808", nullptr, "-9223372036854775808",
       "-9223372036854775808"},
      {"number", "TEXT", "NUMERIC(40,2)", "'9007199254740993.00'", "9007199254740992", nullptr,
       "9007199254740992"},
      {"real", "BIGINT", "BIGINT", "16777217", "16777216", nullptr, "16777216"},
      {"real", "BIGINT", "BIGINT", "16777216", nullptr, "16777216", "16777216"},
      // A decimal holds every digit of a 64-bit number, and 28 of any.
      {"decimal(0)", "BIGINT", "BIGINT", "9007199254740993", "9007199254740992", "9007199254740993",
       "9007199254740993"},
      {"decimal(10)", "TEXT", "NUMERIC(40,10)", "'12345678901234567890.0123456789'",
       "'12345678901234567890.012345679'", nullptr, "12345678901234567890.012345679"},
  };
  for (const Case& c : cases) {
    const std::string stored = c.stored[0] == '\'' ? std::string(c.stored + 1, std::strlen(c.stored) - 2) : c.stored;
    const std::string t = make_held_table(c.sqlite_type, c.server_type);
    // The retrieve's answer, as `expected` says; where it read the rows, a
    // save of the last one's note, which must write that row alone.
    auto retrieve_and_save = [&](int64_t rows, const char* column, const char* expected, int note) {
      const int64_t n = retrieve();
      if (!expected) {
        EXPECT_EQ(n, -1);
        EXPECT_EQ(out.text, "row " + std::to_string(rows) + ": column " + column + " (" + c.coltype +
                                ") cannot hold \"" + stored + "\"");
        EXPECT_EQ(ds.row_count(), 0);
      } else {
        EXPECT_EQ(n, rows) << out.text;
      }
      if (n != rows) return;
      if (expected) {
        EXPECT_EQ(text(rows, note == 2 ? 1 : 2), expected);
      }
      set(rows, "WRONG", note);
      EXPECT_EQ(update(), 1) << out.text;
      EXPECT_EQ(testing::query_rows(*other, "SELECT note FROM " + t + " WHERE " + column + " = " + c.stored),
                std::vector<std::string>{"WRONG"});
    };
    {
      SCOPED_TRACE(std::string(c.coltype) + " key " + c.stored + " in " + (server ? c.server_type : c.sqlite_type));
      if (c.collides) exec("INSERT INTO " + t + " VALUES (" + c.collides + ", NULL, 'a')");
      exec("INSERT INTO " + t + " VALUES (" + std::string(c.stored) + ", NULL, 'b')");
      use_key(t, c.coltype, "key");
      retrieve_and_save(c.collides ? 2 : 1, "id", c.as_key, 2);
      if (c.collides) {
        EXPECT_EQ(testing::query_rows(*other, "SELECT note FROM " + t + " WHERE id = " + c.collides),
                  std::vector<std::string>{"a"});
      }
    }
    exec("DELETE FROM " + t);
    exec("INSERT INTO " + t + " VALUES (1, " + std::string(c.stored) + ", 'b')");
    for (const char* where : {"key", "key_and_updatable", "key_and_modified"}) {
      SCOPED_TRACE(std::string(c.coltype) + " value " + c.stored + " in " +
                   (server ? c.server_type : c.sqlite_type) + ", " + where);
      // A where mode compares the column by its cell on SQLite; on the
      // server by what the server sent where the cell may be another value.
      use(t, c.coltype, where);
      retrieve_and_save(1, "v", std::string(where) != "key" && !server ? c.as_key : c.as_value, 3);
      exec("UPDATE " + t + " SET note = 'b'");
    }
  }
}

}  // namespace
}  // namespace qmrt::data
