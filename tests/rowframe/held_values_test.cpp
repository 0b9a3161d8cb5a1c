// Numbers a column's type cannot hold, through a data store: a whole number
// beyond a long or ulong column's range fails the retrieve, never wrapped; a
// column a save finds its row by (a key; in a where mode a column compared by
// its cell) holds the very value the database gave or fails the retrieve, so
// that no save writes a row it did not read. Values a column holds read as
// they always did. On SQLite, or on the test server (test_database.h).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/rowframe/held_values.h"
#include "tests/support/random_budget.h"

namespace qmrt::data {
namespace {

// Each value in a key column and in a column that is not one, each in the
// modes that find the row by it: read as the nearest value its column holds,
// or, where a save finds the row by that key, or the value is beyond a long
// or ulong column's range, refused, saying which row and column cannot hold
// which value, as the database holds it (a double by the digits that read
// back as it). A save after a retrieve that read writes the row read and no
// other (the table also holds the row the value would be taken for, wrapped
// to 32 bits or rounded to a float); a where mode's save compares a column
// that cannot hold its value by the value the row kept as read. A store
// without an update table, which saves nothing as it stands, reads its keys
// as any column (held_values_between_test.cpp: what a Modify naming the
// table then saves).
TEST_F(HeldValuesTest, AValueItsColumnCannotHoldFailsTheRetrieveAndNoSaveWritesAnotherRow) {
  struct Case {
    const char* coltype;
    const char* sqlite_type;
    const char* server_type;
    const char* stored;    // as stored (SQL), and as the failure shows it
    const char* collides;  // a value stored beside it that a wrapped or rounded reading takes it for, if any
    const char* as_key;    // the store's text of it as a key; nullptr: refused
    const char* as_value;  // and as any other column, or a key no save finds its row by
    const char* named = nullptr;  // as the failure shows it, where not as stored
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
      {"long", "DOUBLE PRECISION", "DOUBLE PRECISION", "3.0000000000000004", "3", nullptr, "3"},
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
      // Of a double's fractions, a float holds only its own: a computed
      // amount reads as the float nearest it.
      {"real", "DOUBLE PRECISION", "DOUBLE PRECISION", "0.21000000000000002", "0.20999999344348907", nullptr,
       "0.21"},
      {"real", "DOUBLE PRECISION", "DOUBLE PRECISION", "123456.78", "123456.78125", nullptr, "123456.78"},
      {"real", "DOUBLE PRECISION", "DOUBLE PRECISION", "1234.5678", "1234.5677490234375", nullptr,
       "1234.5677"},
      {"real", "DOUBLE PRECISION", "DOUBLE PRECISION", "0.30000000000000004", "0.30000001192092896", nullptr,
       "0.3"},
      {"real", "DOUBLE PRECISION", "DOUBLE PRECISION", "16777217.0", "16777216", nullptr, "16777216",
       "16777217"},
      {"real", "DOUBLE PRECISION", "DOUBLE PRECISION", "0.1", "0.10000000149011612", nullptr, "0.1"},
      {"real", "DOUBLE PRECISION", "DOUBLE PRECISION", "3.14", "3.1400001049041748", nullptr, "3.14"},
      // More digits than a double prints back.
      {"number", "TEXT", "NUMERIC(40,17)", "'0.10000000000000001'", "'0.1'", nullptr, "0.1"},
      {"number", "TEXT", "NUMERIC(40,15)", "'19.989999999999998'", "'19.99'", nullptr, "19.99"},
      // A decimal holds every digit of a 64-bit number, and 28 of any.
      {"decimal(0)", "BIGINT", "BIGINT", "9007199254740993", "9007199254740992", "9007199254740993",
       "9007199254740993"},
      {"decimal(10)", "TEXT", "NUMERIC(40,10)", "'12345678901234567890.0123456789'",
       "'12345678901234567890.012345679'", nullptr, "12345678901234567890.012345679"},
  };
  for (const Case& c : cases) {
    const std::string stored =
        c.stored[0] == '\'' ? std::string(c.stored + 1, std::strlen(c.stored) - 2) : c.stored;
    const std::string t = make_held_table(c.sqlite_type, c.server_type);
    // The retrieve's answer, as `expected` says; where it read the rows and
    // the store saves, a save of the last one's note, which must write that
    // row alone.
    auto retrieve_and_save = [&](int64_t rows, const char* column, const char* expected, int note,
                                 bool saves) {
      const int64_t n = retrieve();
      if (!expected) {
        EXPECT_EQ(n, -1);
        EXPECT_EQ(out.text, "row " + std::to_string(rows) + ": column " + column + " (" + c.coltype +
                                ") cannot hold \"" + (c.named ? c.named : stored) + "\"");
        EXPECT_EQ(ds.row_count(), 0);
      } else {
        EXPECT_EQ(n, rows) << out.text;
      }
      if (n != rows) return;
      if (expected) {
        EXPECT_EQ(text(rows, note == 2 ? 1 : 2), expected);
      }
      if (!saves) return;
      set(rows, "WRONG", note);
      EXPECT_EQ(update(), 1) << out.text;
      EXPECT_EQ(testing::query_rows(*other, "SELECT note FROM " + t + " WHERE " + column + " = " + c.stored),
                std::vector<std::string>{"WRONG"});
    };
    if (c.collides) exec("INSERT INTO " + t + " VALUES (" + c.collides + ", NULL, 'a')");
    exec("INSERT INTO " + t + " VALUES (" + std::string(c.stored) + ", NULL, 'b')");
    for (const char* where : {"key", ""}) {
      SCOPED_TRACE(std::string(c.coltype) + " key " + c.stored + " in " +
                   (server ? c.server_type : c.sqlite_type) + (*where ? "" : ", no update table"));
      use_key(t, c.coltype, where);
      retrieve_and_save(c.collides ? 2 : 1, "id", *where ? c.as_key : c.as_value, 2, *where);
      if (c.collides) {
        EXPECT_EQ(testing::query_rows(*other, "SELECT note FROM " + t + " WHERE id = " + c.collides),
                  std::vector<std::string>{"a"});
      }
      exec("UPDATE " + t + " SET note = 'b' WHERE note = 'WRONG'");
    }
    exec("DELETE FROM " + t);
    exec("INSERT INTO " + t + " VALUES (1, " + std::string(c.stored) + ", 'b')");
    for (const char* where : {"key", "key_and_updatable", "key_and_modified"}) {
      SCOPED_TRACE(std::string(c.coltype) + " value " + c.stored + " in " +
                   (server ? c.server_type : c.sqlite_type) + ", " + where);
      use(t, c.coltype, where);
      retrieve_and_save(1, "v", c.as_value, 3, true);
      exec("UPDATE " + t + " SET note = 'b'");
    }
  }
}

// In a where mode, a value another client stored that the column reads as
// the one retrieved is a change: the save is refused, and the other client's
// value stays. Where the column held the value retrieved exactly, the other
// client's is one it cannot hold (2.7 in a long column that read 2); where
// it could not hold the value retrieved (0.21000000000000002 in a real
// column, which reads as the float 0.21), the row kept that value, which the
// save compares by, so that nobody's change saves and a change to its last
// digit is refused. The same number spelled otherwise (a text for a double,
// a text of other digits) is no change.
TEST_F(HeldValuesTest, AnotherClientsValueTheColumnCannotHoldIsAChange) {
  struct Case {
    const char* coltype;
    const char* sqlite_type;
    const char* server_type;
    const char* stored;   // as stored (SQL)
    const char* changed;  // what another client then stores (SQL)
    bool same = false;    // the number stored, spelled otherwise: the save finds its row
  };
  const Case cases[] = {
      {"long", "DOUBLE PRECISION", "DOUBLE PRECISION", "2", "2.7"},
      {"long", "BIGINT", "BIGINT", "2", "4294967298"},
      {"ulong", "BIGINT", "BIGINT", "4294967295", "-1"},
      {"number", "BIGINT", "BIGINT", "9007199254740992", "9007199254740993"},
      {"real", "DOUBLE PRECISION", "DOUBLE PRECISION", "0.5", "0.50000000000000011"},
      // The float 0.1 and the double its shortest text spells, both read as
      // that float: each is a change from the other.
      {"real", "DOUBLE PRECISION", "DOUBLE PRECISION", "0.10000000149011612", "0.1"},
      {"real", "DOUBLE PRECISION", "DOUBLE PRECISION", "0.1", "0.10000000149011612"},
      // Values the column cannot hold, changed to their last digit.
      {"long", "DOUBLE PRECISION", "DOUBLE PRECISION", "2.5", "2.6"},
      {"long", "DOUBLE PRECISION", "DOUBLE PRECISION", "3.0000000000000004", "3"},
      {"number", "BIGINT", "BIGINT", "9007199254740993", "9007199254740992"},
      {"number", "TEXT", "NUMERIC(40,17)", "'0.10000000000000001'", "'0.10000000000000002'"},
      {"number", "TEXT", "NUMERIC(40,15)", "'19.989999999999998'", "'19.989999999999997'"},
      {"real", "DOUBLE PRECISION", "DOUBLE PRECISION", "0.21000000000000002", "0.21000000000000005"},
      {"real", "DOUBLE PRECISION", "DOUBLE PRECISION", "0.21000000000000002", "0.21"},
      {"real", "DOUBLE PRECISION", "DOUBLE PRECISION", "123456.78", "123456.781"},
      {"real", "BIGINT", "BIGINT", "16777217", "16777216"},
      {"decimal(10)", "TEXT", "NUMERIC(40,10)", "'12345678901234567890.0123456789'",
       "'12345678901234567890.0123456788'"},
      // In a column of no type (SQLite keeps each value as it comes).
      {"number", "", "NUMERIC", "9007199254740993", "'9007199254740992'"},
      {"number", "", "NUMERIC", "9007199254740993", "'9007199254740993'", true},
      {"number", "", "NUMERIC", "'0.10000000000000001'", "'1.0000000000000001e-1'", true},
      {"number", "", "NUMERIC", "'0.10000000000000001'", "'0.100000000000000010'", true},
      {"real", "", "NUMERIC", "0.21000000000000002", "'0.21000000000000002'", true},
  };
  for (const Case& c : cases) {
    const std::string t = make_held_table(c.sqlite_type, c.server_type);
    for (const char* where : {"key_and_updatable", "key_and_modified"}) {
      SCOPED_TRACE(std::string(c.coltype) + " " + c.stored + " changed to " + c.changed + ", " + where);
      const bool modified = std::string(where) == "key_and_modified";
      exec("DELETE FROM " + t);
      exec("INSERT INTO " + t + " VALUES (1, " + std::string(c.stored) + ", 'a')");
      use(t, c.coltype, where);
      // Nobody else wrote: the save finds its row (key_and_modified also
      // writes the column, set to what it holds).
      ASSERT_EQ(retrieve(), 1) << out.text;
      if (modified) set_same(1, 2);
      set(1, "ours", 3);
      EXPECT_EQ(update(), 1) << out.text;
      EXPECT_EQ(testing::query_rows(*other, "SELECT count(*) FROM " + t + " WHERE note = 'ours'" +
                                                (modified ? "" : " AND v = " + std::string(c.stored))),
                std::vector<std::string>{"1"});
      exec("UPDATE " + t + " SET v = " + std::string(c.stored) + ", note = 'a'");
      ASSERT_EQ(retrieve(), 1) << out.text;
      exec("UPDATE " + t + " SET v = " + c.changed, other.get());
      if (modified) set_same(1, 2);
      set(1, "ours", 3);
      EXPECT_EQ(update(), c.same ? 1 : -1) << out.text;
      if (!c.same) {
        EXPECT_EQ(out.text, kRowChanged);
      }
      EXPECT_EQ(testing::query_rows(
                    *other, "SELECT count(*) FROM " + t + " WHERE note = '" + (c.same ? "ours" : "a") + "'" +
                                (c.same && modified ? "" : " AND v = " + std::string(c.changed))),
                std::vector<std::string>{"1"});
    }
  }
}

// A key the database gives an inserted row is read back as any key: one its
// column cannot hold fails the save, which writes nothing, so that no later
// save finds another row by it.
TEST_F(HeldValuesTest, AKeyAnInsertReadsBackThatItsColumnCannotHoldFailsTheSave) {
  exec(server ? "CREATE TABLE gen (id BIGSERIAL PRIMARY KEY, note VARCHAR(10))"
              : "CREATE TABLE gen (id INTEGER PRIMARY KEY AUTOINCREMENT, note VARCHAR(10))");
  exec("INSERT INTO gen VALUES (1, 'a')");
  // The next key the database gives is 4294967297.
  exec(server ? "SELECT setval(pg_get_serial_sequence('gen', 'id'), 4294967296)"
              : "INSERT INTO gen VALUES (4294967296, 'b'); DELETE FROM gen WHERE id = 4294967296");
  use_key("gen", "long", "key");
  ASSERT_EQ(retrieve(), 1) << out.text;
  set(ds.insert_row(0), "new", 2);
  EXPECT_EQ(update(), -1);
  EXPECT_EQ(out.text, "column id (long) cannot hold \"4294967297\"");
  EXPECT_EQ(out.row, 2);
  EXPECT_EQ(testing::query_rows(*other, "SELECT id, note FROM gen ORDER BY id"),
            std::vector<std::string>{"1|a"});
}

// A number drawn as its column's type holds it or not (a whole number at
// and around the boundaries of 32 and 64 bits, 2^24 and 2^53; a fraction
// whose digits a float keeps or not; a numeric of many digits), stored as a
// key or as a column no key, beside the value a wrapped or rounded reading
// takes it for: the retrieve reads each as it is, or fails naming the first
// row it cannot read and the column, as the column's type and where the
// save finds its row by it say; a save then writes each row's own note and
// nothing else. Between the retrieve and the save the application may
// declare a row unchanged (the row or the column NotModified, ResetUpdate)
// and a Modify may name the update table or another where mode: a save
// finds and compares a row only by what the retrieve read exactly or kept,
// and refuses the first row it cannot, saying it must be retrieved again,
// or whose value another client changed, writing nothing.
// QEL_RANDOM_SEED and QEL_RANDOM_ROUNDS run other seeds, or longer; a
// failure names the seed, the round and the rows.
TEST_F(HeldValuesTest, DrawnNumbersReadAsTheyAreOrFailTheRetrieveAndEachSaveWritesItsOwnRow) {
  const auto [seed, rounds] = testing::random_budget(117, 200);
  std::mt19937_64 random(seed);
  auto draw = [&](uint64_t n) { return static_cast<size_t>(random() % n); };

  // A value as stored: a whole number, a double, or a numeric (the server's
  // only) of a whole part and ten places.
  struct Value {
    enum Form { kWhole, kDouble, kNumeric } form = kWhole;
    int64_t whole = 0;  // kWhole; kNumeric: the whole part, toward zero
    double real = 0;
    bool negative = false;  // kNumeric: below 0, where the whole part is 0
    std::string places;     // kNumeric: ten digits
    std::string sql() const {
      if (form == kWhole) return std::to_string(whole);
      char buf[64];
      if (form == kDouble) {
        std::snprintf(buf, sizeof buf, "%.17g", real);
        return buf;
      }
      const bool below =
          whole < 0 || (whole == 0 && negative && places.find_first_not_of('0') != std::string::npos);
      return std::string(below ? "-" : "") + unsigned_digits(whole) + "." + places;
    }
  };
  const std::vector<int64_t> edges = {0,          1,         INT32_MAX, INT32_MIN,    UINT32_MAX,
                                      3000000000, 1LL << 24, 1LL << 53, -(1LL << 53), 1LL << 62,
                                      INT64_MAX,  INT64_MIN, 123456789, 1000000000000};
  auto whole = [&]() -> int64_t {
    if (const size_t how = draw(4); how < 2) {
      // Of any width, or one every column holds.
      const int64_t v = static_cast<int64_t>(random() >> (how == 0 ? draw(64) : 44));
      return draw(2) ? v : -v;
    }
    const int64_t e = edges[draw(edges.size())];
    const int64_t off = static_cast<int64_t>(draw(5)) - 2;
    if ((off > 0 && e > INT64_MAX - off) || (off < 0 && e < INT64_MIN - off)) return e;
    return e + off;
  };
  auto draw_value = [&](bool numeric) {
    Value v;
    switch (draw(numeric ? 3 : 2)) {
      case 0:
        v.whole = whole();
        break;
      case 1: {
        v.form = Value::kDouble;
        const double fractions[] = {0, 0.5, 0.25, 0.1, 1.0 / 3};
        const double f = fractions[draw(5)];
        v.real = f == 0 ? static_cast<double>(whole()) : static_cast<double>(whole() >> draw(64)) + f;
        break;
      }
      default: {
        v.form = Value::kNumeric;
        v.whole = whole() / 100;  // a numeric(38,10)'s whole part
        const char* kPlaces[] = {"0000000000", "5000000000", "2500000000"};
        const size_t p = draw(4);
        if (p < 3) v.places = kPlaces[p];
        while (v.places.size() < 10) v.places += static_cast<char>('0' + draw(10));
        v.negative = draw(2);  // of a whole part 0
        break;
      }
    }
    return v;
  };
  // The value a wrapped or rounded reading takes `v` for, stored as `v` is.
  auto shadow = [&](const Value& v) {
    Value s = v;
    const int64_t w = v.form == Value::kDouble ? truncate_double(v.real) : v.whole;
    switch (draw(4)) {
      case 0:
        s.whole = wrap32(w);
        break;
      case 1:
        s.whole = static_cast<uint32_t>(w);
        break;
      case 2:
        s.whole =
            std::fabs(static_cast<double>(w)) < 9.2e18 ? static_cast<int64_t>(static_cast<double>(w)) : w;
        break;
      default:
        s.whole =
            std::fabs(static_cast<float>(w)) < 9.2e18f ? static_cast<int64_t>(static_cast<float>(w)) : w;
        break;
    }
    if (v.form == Value::kDouble)
      s.real = draw(2) ? static_cast<double>(s.whole) : static_cast<double>(static_cast<float>(v.real));
    if (v.form == Value::kNumeric) s.places = draw(2) ? "0000000000" : v.places.substr(0, 5) + "00000";
    return s;
  };

  // What a column of `coltype` makes of `v`: whether it reads it as any
  // column (nearest), whether its cell holds the very value (exact: a key a
  // save finds its row by must), and for a long or ulong the whole number it
  // reads; nullopt where the draw is one this test cannot tell.
  struct Held {
    bool nearest = false, exact = false;
    int64_t as_whole = 0;
  };
  auto held = [](const Value& v, const std::string& coltype) -> std::optional<Held> {
    Held h;
    const bool whole_value = v.form == Value::kWhole ||
                             (v.form == Value::kDouble && v.real == std::trunc(v.real)) ||
                             (v.form == Value::kNumeric && v.places == "0000000000");
    const std::string numeric_digits = unsigned_digits(v.whole) + v.places;
    // The significant digits of a fraction as a numeric spells it, or as a
    // double's shortest text in plain form spells it.
    auto digits = [&]() {
      std::string d = numeric_digits;
      if (v.form == Value::kDouble) {
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, v.real, std::chars_format::fixed);
        d.clear();
        for (const char* c = buf; c != r.ptr; ++c)
          if (*c >= '0' && *c <= '9') d += *c;
      }
      d.erase(0, d.find_first_not_of('0'));
      d.erase(d.find_last_not_of('0') + 1);
      return static_cast<int>(d.size());
    };
    // Whether the value is a float's: a double that is one, or a numeric
    // whose places are a fraction of 2^10 and whose whole is small.
    auto a_float = [&]() {
      double d = v.real;
      if (v.form == Value::kNumeric) {
        const int64_t places = std::stoll(v.places);
        if (places % 9765625 != 0 || std::llabs(v.whole) >= (1LL << 40)) return false;  // 5^10
        d = static_cast<double>(std::llabs(v.whole)) + static_cast<double>(places / 9765625) / 1024;
      }
      return static_cast<double>(static_cast<float>(d)) == d;
    };
    if (coltype == "long" || coltype == "ulong") {
      const int64_t lo = coltype == "long" ? INT32_MIN : 0, hi = coltype == "long" ? INT32_MAX : UINT32_MAX;
      const int64_t w = v.form == Value::kDouble ? truncate_double(v.real) : v.whole;
      h.as_whole = w;
      h.nearest = w >= lo && w <= hi;
      h.exact = h.nearest && whole_value;
      return h;
    }
    h.nearest = true;
    if (coltype == "decimal(4)") {
      // Every digit of a numeric that 96 bits hold, stripped of its last 0s.
      std::string d = numeric_digits;
      d.erase(d.find_last_not_of('0') + 1);
      __int128 m = 0;
      for (char c : d) m = m * 10 + (c - '0');
      h.exact = v.form != Value::kNumeric || m < (static_cast<__int128>(1) << 96);
      return h;
    }
    // A float: a whole number it holds exactly; a fraction whose digits its
    // shortest text keeps, and in a real column only the float's own value.
    const bool single = coltype == "real";
    if (whole_value) {
      if (v.form == Value::kDouble) {
        h.exact = !single || a_float();
        return h;
      }
      const int64_t w = v.whole;
      const double d = static_cast<double>(w);
      const float f = static_cast<float>(w);
      // -2^63 is a float's; 2^63 is no int64's.
      h.exact = single ? (f < 0x1p63f && static_cast<int64_t>(f) == w)
                       : (d < 0x1p63 && static_cast<int64_t>(d) == w);
      return h;
    }
    if (v.form == Value::kDouble && !single) {
      h.exact = true;
      return h;
    }
    if (single) {
      h.exact = a_float();
      return h;
    }
    const int n = digits();
    if (n > 15 && n < 18) return std::nullopt;
    h.exact = n <= 15;
    return h;
  };

  const char* kWheres[] = {"key", "key_and_updatable", "key_and_modified"};
  const char* kColtypes[] = {"long", "ulong", "real", "number", "decimal(4)"};
  struct Kind {
    const char* sqlite_type;
    const char* server_type;
    Value::Form form;
  };
  const Kind kKinds[] = {{"BIGINT", "BIGINT", Value::kWhole},
                         {"DOUBLE PRECISION", "DOUBLE PRECISION", Value::kDouble},
                         {nullptr, "NUMERIC(38,10)", Value::kNumeric}};
  std::vector<std::string> tables;
  for (const Kind& k : kKinds)
    tables.push_back(server || k.sqlite_type ? make_held_table(k.sqlite_type, k.server_type) : "");
  for (int round = 0; round < rounds; ++round) {
    const size_t kind = draw(server ? 3 : 2);
    const std::string t = tables[kind];
    const std::string coltype = kColtypes[draw(5)];
    const bool key = draw(2);
    const std::string where = kWheres[draw(3)];
    // Three distinct values of the kind, the second maybe the first's shadow.
    std::vector<Value> values;
    std::vector<Held> helds;
    for (int tries = 0; values.size() < 3 && tries < 50; ++tries) {
      Value v = values.size() == 1 && draw(2) ? shadow(values[0]) : draw_value(true);
      if (v.form != kKinds[kind].form) {
        if (kKinds[kind].form == Value::kWhole) continue;
        if (kKinds[kind].form == Value::kNumeric) continue;
        v.real = static_cast<double>(v.whole);
        v.form = Value::kDouble;
      }
      const auto h = held(v, coltype);
      if (!h) continue;
      bool again = false;
      for (const Value& w : values) again = again || w.sql() == v.sql();
      if (again) continue;
      values.push_back(v);
      helds.push_back(*h);
    }
    if (values.size() < 3) continue;
    exec("DELETE FROM " + t);
    std::string rows;
    for (size_t i = 0; i < 3; ++i) {
      const std::string note = "'r" + std::to_string(i + 1) + "'";
      exec("INSERT INTO " + t + " VALUES (" +
           (key ? values[i].sql() + ", NULL, " : std::to_string(i + 1) + ", " + values[i].sql() + ", ") +
           note + ")");
      rows += " " + values[i].sql();
    }
    // A key no save finds its row by (a store without an update table)
    // reads as any column; a Modify may name the table after the retrieve,
    // to save. A column no key may be retrieved in another mode than the
    // save's, which a Modify sets after the retrieve.
    const bool table_read = !key || draw(5) != 0;
    const bool saves = table_read || draw(3) != 0;
    const std::string read_where = !key && draw(4) == 0 ? kWheres[draw(3)] : where;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ": " + coltype +
                 (key ? " key" : " value") + " in " +
                 (server ? kKinds[kind].server_type : kKinds[kind].sqlite_type) + ", " +
                 (saves ? where : "no update table") +
                 (table_read ? (read_where == where ? "" : ", retrieved in " + read_where)
                             : ", retrieved without an update table") +
                 ", rows" + rows);
    // A key a save finds its row by as the store stands at the retrieve
    // holds its value exactly; any other column reads the nearest value it
    // holds, where a where mode compares it by the value the row keeps as
    // read, and elsewhere marked where it is not the value.
    auto reads = [&](const Held& h) { return key && table_read ? h.exact : h.nearest; };
    size_t refused = 0;
    while (refused < 3 && reads(helds[refused])) ++refused;
    if (key)
      use_key(t, coltype, table_read ? where : "");
    else
      use(t, coltype, read_where);
    const int64_t n = retrieve();
    if (refused < 3) {
      EXPECT_EQ(n, -1);
      const std::string named = "row " + std::to_string(refused + 1) + ": column " + (key ? "id" : "v") +
                                " (" + coltype + ") cannot hold ";
      EXPECT_EQ(out.text.substr(0, named.size()), named);
      continue;
    }
    ASSERT_EQ(n, 3) << out.text;
    for (int64_t r = 1; r <= 3; ++r) {
      const Held& h = helds[static_cast<size_t>(r - 1)];
      if (coltype == "long" || coltype == "ulong") {
        EXPECT_EQ(ds.item(r, key ? 1 : 2, kP)->as_whole(), h.as_whole) << r;
      }
    }
    if (!saves) continue;
    // The application may set a row's value, or key, to what it holds and
    // declare it unchanged (the row or the column NotModified, or
    // ResetUpdate): the row keeps what the retrieve read of it.
    const size_t declared = draw(2) ? draw(3) : 3;
    const char* kDeclarations[] = {"the row", "the column", "a reset"};
    const size_t declaration = draw(3);
    if (declared < 3) {
      const int64_t r = static_cast<int64_t>(declared) + 1;
      set_same(r, key ? 1 : 2);
      if (declaration == 0) {
        EXPECT_EQ(ds.set_item_status(r, 0, kP, ItemStatus::kNotModified), 1);
      } else if (declaration == 1) {
        EXPECT_EQ(ds.set_item_status(r, key ? 1 : 2, kP, ItemStatus::kNotModified), 1);
      } else {
        ds.reset_update();
      }
      EXPECT_EQ(ds.modified_count(), 0);
    }
    SCOPED_TRACE(declared < 3 ? "row " + std::to_string(declared + 1) + " declared unchanged by " +
                                    kDeclarations[declaration]
                              : "");
    if (!table_read)
      modify("Rowframe.Table.UpdateTable='" + t + "' Rowframe.Table.UpdateWhere=" + where);
    else if (read_where != where)
      modify("Rowframe.Table.UpdateWhere=" + where);
    // In a where mode, another client may change a row's value to a
    // neighbour of it (its last digit, a double's next), which its column
    // may read alike; the save compares the column (key_and_modified sets
    // it) and is refused. Else key_and_modified may set one row's value,
    // which the save compares and writes.
    const bool compares = !key && where != "key";
    const size_t changed = compares && draw(2) ? draw(3) : 3;
    size_t moved = compares && where == "key_and_modified" ? draw(4) : 3;
    Value next;
    if (changed < 3) {
      next = values[changed];
      const bool up = draw(2);
      if (next.form == Value::kDouble) {
        next.real = next.real == 0 ? (up ? 0.5 : -0.5) : std::nextafter(next.real, up ? HUGE_VAL : -HUGE_VAL);
      } else if (next.form == Value::kNumeric) {
        const int64_t places = std::stoll(next.places);
        next.places = std::to_string(places == 0 ? 1 : places - 1);
        next.places.insert(0, 10 - next.places.size(), '0');
      } else {
        next.whole += next.whole == INT64_MAX || (!up && next.whole != INT64_MIN) ? -1 : 1;
      }
      exec("UPDATE " + t + " SET v = " + next.sql() + " WHERE id = " + std::to_string(changed + 1),
           other.get());
      if (where == "key_and_modified") moved = changed;
    }
    SCOPED_TRACE(changed < 3 ? "row " + std::to_string(changed + 1) + " changed to " + next.sql() : "");
    if (moved < 3) set(static_cast<int64_t>(moved) + 1, "1");
    for (int64_t r = 1; r <= 3; ++r) set(r, "w" + std::to_string(r), key ? 2 : 3);
    // Rows are saved in order. One whose key, or compared value, the
    // retrieve read at its nearest value (the store had no update table,
    // or no where mode, as it stood then) is refused, as it must be
    // retrieved again; one whose value another client changed, as the
    // database reads it, is refused as changed; nothing is written.
    const bool read_nearest = key ? !table_read : read_where == "key";
    const bool changed_now =
        changed < 3 &&
        testing::query_rows(*other, "SELECT count(*) FROM " + t + " WHERE id = " + std::to_string(changed + 1) +
                                        " AND v = " + values[changed].sql()) == std::vector<std::string>{"0"};
    size_t refusing = 0;
    bool again = false;
    for (; refusing < 3; ++refusing) {
      const bool compared = where == "key_and_updatable" || (where == "key_and_modified" && refusing == moved);
      again = read_nearest && !helds[refusing].exact && (key || compared);
      if (again || (changed_now && refusing == changed && compared)) break;
    }
    if (refusing < 3) {
      EXPECT_EQ(update(), -1);
      if (again) {
        const std::string named = "row " + std::to_string(refusing + 1) + ": column " + (key ? "id" : "v") +
                                  " (" + coltype + ") cannot hold ";
        EXPECT_EQ(out.text.substr(0, named.size()), named);
        EXPECT_NE(out.text.find("; retrieve the row again"), std::string::npos) << out.text;
      } else {
        EXPECT_EQ(out.text, kRowChanged);
      }
      EXPECT_EQ(out.row, static_cast<int64_t>(refusing) + 1);
      EXPECT_EQ(testing::query_rows(*other, "SELECT note FROM " + t + " ORDER BY note"),
                (std::vector<std::string>{"r1", "r2", "r3"}));
      continue;
    }
    if (changed < 3) values[changed] = next;
    EXPECT_EQ(update(), 1) << out.text;
    for (size_t i = 0; i < 3; ++i) {
      const std::string found =
          key ? "id = " + values[i].sql()
              : "id = " + std::to_string(i + 1) + " AND v = " + (i == moved ? "1" : values[i].sql());
      EXPECT_EQ(testing::query_rows(*other, "SELECT note FROM " + t + " WHERE " + found),
                std::vector<std::string>{"w" + std::to_string(i + 1)})
          << found;
    }
  }
}

}  // namespace
}  // namespace qmrt::data
