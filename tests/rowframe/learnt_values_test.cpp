// What a comparing save on the server keeps of the values it learns, and
// what learning them costs: a value with a binary form made of a float is
// kept as a digest, however the application spelled it; learning it changes
// none of the session's settings, whatever they print; and it is refused
// only where another client changed it, whatever the session reads or
// prints now and however the server stores it.
#include <gtest/gtest.h>

#include <deque>

#include "host/data/pg/connection.h"
#include "tests/rowframe/stored_values.h"

namespace qmrt::data {
namespace {

// `n` halves as a float8[]'s text, each spelled `half`, `comma` between.
std::string halves(int n, const std::string& half, const std::string& comma) {
  std::string text = "{";
  for (int i = 0; i < n; ++i) text += (i ? comma : "") + half;
  return text + "}";
}

// Each road in both modes that compare: three rows holding a float8[] of
// 100,000 elements (alone or inside a composite) take a few bytes more once
// saved however the application spelled it; a save learning a float8[] or a
// composite holding a float while the session prints floats rounded sends
// the statements it sends where they print whole; a composite holding an
// int[] with a NULL saves again and again once the session reads NULL as a
// text, and one holding a point altered after its rows were stored, or
// holding a NaN however made, saves while the session prints floats
// rounded. Another client's change to each is refused.
TEST_F(StoredValuesTest, OnTheServerALearntValueCostsADigestAndIsRefusedOnlyWhereItChanged) {
  if (!server) GTEST_SKIP() << "the server's roads";
  const std::string schema = testing::query_rows(*conn, "SELECT current_schema()")[0];
  exec("DROP EXTENSION IF EXISTS isn CASCADE");
  exec("CREATE EXTENSION isn SCHEMA " + schema);
  exec("CREATE TYPE lf AS (i int, f float8[]); CREATE TYPE lc AS (i int, f float8); "
       "CREATE TYPE li AS (a int[], f float8); CREATE TYPE lp AS (i isbn13, p point); "
       "CREATE TYPE ln AS (i isbn13, \"a, \"\"point\"\"\" point, f float8)");
  std::deque<std::string> texts;  // what the roads point into
  auto keep = [&](std::string s) { return texts.emplace_back(std::move(s)).c_str(); };
  constexpr int kMany = 100000;
  const std::string printed = halves(kMany, "0.5", ","), quarter = "{0.25" + printed.substr(4);
  std::vector<Learnt> roads;
  // Spelled otherwise than the server prints it: with a space after each
  // comma, or with a trailing zero.
  for (const auto& [spelling, half, comma] : {std::tuple{"spaces", "0.5", ", "}, std::tuple{"trailing zeros", "0.50", ","}}) {
    const std::string array = halves(kMany, half, comma);
    for (const bool inside : {false, true}) {
      auto value = [&](const std::string& a) { return inside ? "(1,\"" + a + "\")" : a; };
      const char* set_row = keep("v " + value(array));
      roads.push_back({keep(std::string("three rows of a float8[] of 100,000 halves written with ") + spelling +
                            (inside ? ", inside a composite" : "")),
                       inside ? "lf" : "FLOAT8[]", "char(2000000)", "", {}, "",
                       {"insert 1", keep(std::string("set 1 ") + set_row), "set 1 note x", "insert 2",
                        keep(std::string("set 2 ") + set_row), "set 2 note x", "insert 3",
                        keep(std::string("set 3 ") + set_row), "set 3 note x", "save", "grown 4096",
                        keep(std::string("other UPDATE @ SET v") + (inside ? ".f[1]" : "[1]") + " = 0.25 WHERE id = 2"),
                        keep(std::string("set 2 ") + set_row), "set 2 note m", "save"},
                       {"1 changed", keep("1|" + value(printed) + "|x;2|" + value(quarter) + "|x;3|" + value(printed) + "|x")},
                       {"1 changed", keep("1|" + value(printed) + "|x;2|" + value(quarter) + "|x;3|" + value(printed) + "|x")}});
    }
  }
  // Learnt while the session prints floats rounded: the statements of the
  // insert and of the save after it are those they are at 1 digit (begin,
  // the mark with the types question, the insert or the update, the
  // learning read in a savepoint of its own, the mark let go, the
  // transaction's id, commit).
  for (const auto& [type, value, changed] :
       {std::tuple{"FLOAT8[]", "{0.30000000000000004,1}", "'{0.3,1}'"},
        std::tuple{"lc", "(1,0.30000000000000004)", "'(1,0.3)'"},
        std::tuple{"lc[]", "{\"(1,0.30000000000000004)\"}", "'{\"(1,0.3)\"}'"}}) {
    for (const char* digits : {"1", "0"}) {
      const char* set_v = keep(std::string("set 1 v ") + value);
      roads.push_back({keep(std::string(type) + " at " + digits + " digits"), type, "char(60)", "", {},
                       keep(std::string("SET extra_float_digits = ") + digits),
                       {"insert 1", set_v, "set 1 note x", "save", "sent 9", set_v, "set 1 note y", "save", "sent 9",
                        keep(std::string("other UPDATE @ SET v = ") + changed), set_v, "set 1 note m", "save"},
                       {"1 1 changed", keep(std::string("1|") + testing::query_rows(*conn, std::string("SELECT CAST(") +
                                                                                                  changed + " AS " + type +
                                                                                                  ")")[0] + "|y")},
                       {"1 1 changed", keep(std::string("1|") + testing::query_rows(*conn, std::string("SELECT CAST(") +
                                                                                                  changed + " AS " + type +
                                                                                                  ")")[0] + "|y")}});
    }
  }
  // Read as a text where array_nulls is off: the NULL inside an int[]
  // inside a composite, saved, then compared at each save after.
  roads.push_back({"a composite holding an int[] with a NULL, then array_nulls off", "li", "char(60)", "",
                   {"1, ROW('{1,NULL}', 0.5)::li, 'x'"}, "",
                   {"set 1 note n", "save", "store SET array_nulls = off", "set 1 note m", "save", "set 1 note o",
                    "save", "other UPDATE @ SET v.f = 0.25", "set 1 note p", "save"},
                   {"1 1 1 changed", "1|(\"{1,NULL}\",0.25)|o"}, {}});
  roads.push_back({"a composite holding an int[] with a NULL, inserted, then array_nulls off", "li", "char(60)", "",
                   {}, "",
                   {"insert 1", "set 1 v (\"{1,NULL}\",0.5)", "set 1 note x", "save", "store SET array_nulls = off",
                    "set 1 note m", "save", "set 1 note o", "save", "other UPDATE @ SET v.a[1] = 2", "set 1 note p",
                    "save"},
                   {"1 1 1 changed", "1|(\"{2,NULL}\",0.5)|o"}, {}});
  // A composite without an equality, altered after its rows were stored,
  // retrieved and saved while the session prints floats rounded.
  const char* point = "set 1 v (978-0-306-40615-7,\"(0.1,1)\",)";
  roads.push_back({"a composite of a point altered after its rows were stored, at 0 digits", "lp", "char(60)", "",
                   {"1, jsonb_populate_record(NULL::lp, '{\"i\": \"978-0-306-40615-7\", \"p\": \"(0.1,1)\"}'), 'x'"},
                   "ALTER TYPE lp DROP ATTRIBUTE IF EXISTS extra, ADD ATTRIBUTE extra int; SET extra_float_digits = 0",
                   {point, "set 1 note n", "save", point, "set 1 note m", "save",
                    "other UPDATE @ SET v.p = point(0.10000000000000002, 1)", point, "set 1 note o", "save"},
                   {"1 1 changed", "1|(978-0-306-40615-7,\"(0.10000000000000002,1)\",)|m"},
                   {"1 1 changed", "1|(978-0-306-40615-7,\"(0.10000000000000002,1)\",)|m"}});
  // Or holding a NaN made otherwise than "NaN" reads (its attribute's name
  // quoted).
  const char* nan = "set 1 v (978-0-306-40615-7,\"(0.1,1)\",NaN)";
  roads.push_back({"a composite of a point and a NaN, at 0 digits", "ln", "char(60)", "",
                   {"1, ROW('978-0-306-40615-7', point(0.1, 1), 'Infinity'::float8 - 'Infinity'::float8)::ln, 'x'"},
                   "SET extra_float_digits = 0",
                   {nan, "set 1 note n", "save", nan, "set 1 note m", "save", "other UPDATE @ SET v.f = 1", nan,
                    "set 1 note o", "save"},
                   {"1 1 changed", "1|(978-0-306-40615-7,\"(0.1,1)\",1)|m"},
                   {"1 1 changed", "1|(978-0-306-40615-7,\"(0.1,1)\",1)|m"}});
  learn_roads(roads);
}

// What the connection keeps of a type's equality from one save to the next
// can outlive the catalog it was read from (an operator class dropped, or
// made in a transaction rolled back since): the save that names an equality
// gone fails in the server's words, and the connection lets go of what it
// keeps, so the next save asks again and saves. Another client's change is
// still refused after it.
TEST_F(StoredValuesTest, OnTheServerASaveAfterAKeptEqualityWentAsksAgain) {
  if (!server) GTEST_SKIP() << "the server's roads";
  auto* pg = dynamic_cast<pg::PgConnection*>(conn.get());
  ASSERT_TRUE(pg);
  const std::string schema = testing::query_rows(*conn, "SELECT current_schema()")[0];
  exec("DROP EXTENSION IF EXISTS isn CASCADE");
  exec("CREATE EXTENSION isn SCHEMA " + schema);
  const std::string t = make_table(1, "", "isbn13");
  exec("INSERT INTO " + t + " VALUES (1, '978-0-306-40615-7', 'a')", other.get());
  use(t, "char(20)", "key_and_updatable");
  ASSERT_EQ(retrieve(), 1) << out.text;
  set(1, "b", 3);
  ASSERT_EQ(update(), 1) << out.text;
  const auto isbn13 =
      static_cast<uint32_t>(std::stoul(testing::query_rows(*conn, "SELECT CAST(CAST('isbn13' AS regtype) AS oid)")[0]));
  ASSERT_TRUE(pg->type_facts().count(isbn13) && pg->type_facts()[isbn13].equality) << "isbn13's equality is kept";
  // As an equality dropped since is kept; the row retrieved again is
  // compared by it.
  pg->type_facts()[isbn13].equality = "OPERATOR(" + schema + ".<=>)";
  ASSERT_EQ(retrieve(), 1) << out.text;
  set(1, "c", 3);
  EXPECT_EQ(update(), -1);
  EXPECT_NE(out.text.find("operator does not exist"), std::string::npos) << out.text;
  EXPECT_EQ(update(), 1) << out.text;
  EXPECT_EQ(testing::query_rows(*other, "SELECT note FROM " + t), std::vector<std::string>{"c"});
  exec("UPDATE " + t + " SET v = '978-1-4028-9462-6'", other.get());
  set(1, "d", 3);
  EXPECT_EQ(update(), -1);
  EXPECT_EQ(out.text, kRowChanged);
  EXPECT_EQ(testing::query_rows(*other, "SELECT note FROM " + t), std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace qmrt::data
