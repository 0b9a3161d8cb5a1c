// The SQL service: statements cut into clause records and joined again, the
// keyword table carried from one statement to the next, reused records, null
// and blank input, and statements far past 32,767 characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "host/runtime/array.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

const char* const kFields[] = {"s_verb",  "s_tables", "s_columns", "s_values",
                               "s_where", "s_order",  "s_group",   "s_having"};

// A record's fields that are not "", by name.
using Fields = std::map<std::string, std::string>;

class SqlTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    sql_ = create("n_cst_sql");
  }
  void TearDown() override {
    sql_ = Value();
    RuntimeTest::TearDown();
  }

  Value records(int n = 0) {
    Class* c = rt().find_class("n_cst_sqlattrib");
    Array a(c->type_word());
    for (int i = 0; i < n; ++i) a.push_back(create("n_cst_sqlattrib"));
    return ArrayValue(std::move(a));
  }
  Value parse(const Value& text, Value& array) {
    return call(sql_, "of_parse", {text, Value::reference_to(array)});
  }
  int parse(const std::string& text, Value& array) { return parse(String(text), array).as_int16(); }
  std::string assemble(const Value& array) { return std::string(call(sql_, "of_assemble", {array}).str()); }

  Fields fields(const Value& array, int64_t i) {
    Fields f;
    const Value* r = array.array()->get(i);
    EXPECT_TRUE(r && is_valid(*r)) << "no record " << i;
    if (!r || !is_valid(*r)) return f;
    for (const char* name : kFields)
      if (std::string v(get(*r, name).str()); !v.empty()) f[name] = v;
    return f;
  }
  void set_field(const Value& array, int64_t i, const char* name, const std::string& v) {
    Object* o = array.array()->get(i)->object();
    o->vars[static_cast<size_t>(o->cls->variable_position(name))] = String(v);
  }

  Value sql_;
};

TEST_F(SqlTest, ParseCutsEachStatementAndAssembleJoinsItAgain) {
  struct Case {
    const char* input;
    std::vector<Fields> records;
    const char* assembled;  // nullptr: the input unchanged
  };
  const Case kCases[] = {
      {"select a, b from t where x = 1 order by a",
       {{{"s_verb", "SELECT"},
         {"s_columns", "a, b"},
         {"s_tables", "t"},
         {"s_where", "x = 1"},
         {"s_order", "a"}}},
       "SELECT a, b FROM t WHERE x = 1 ORDER BY a"},
      {"SELECT a FROM t WHERE b = 1 GROUP BY a HAVING COUNT(*) > 1 ORDER BY a",
       {{{"s_verb", "SELECT"},
         {"s_columns", "a"},
         {"s_tables", "t"},
         {"s_where", "b = 1"},
         {"s_group", "a"},
         {"s_having", "COUNT(*) > 1"},
         {"s_order", "a"}}},
       nullptr},
      {"UPDATE t SET a = 1, b = 'x' WHERE c = 2",
       {{{"s_verb", "UPDATE"}, {"s_tables", "t"}, {"s_columns", "a = 1, b = 'x'"}, {"s_where", "c = 2"}}},
       nullptr},
      {"INSERT INTO t (a, b) VALUES (1, 2)",
       {{{"s_verb", "INSERT INTO"}, {"s_tables", "t"}, {"s_columns", "(a, b)"}, {"s_values", "(1, 2)"}}},
       nullptr},
      {"INSERT INTO t(a, b) VALUES (1, 2)",
       {{{"s_verb", "INSERT INTO"}, {"s_tables", "t(a,"}, {"s_columns", "b)"}, {"s_values", "(1, 2)"}}},
       nullptr},
      {"insert t (a) values (1)",
       {{{"s_verb", "INSERT"}, {"s_tables", "t"}, {"s_columns", "(a)"}, {"s_values", "(1)"}}},
       "INSERT t (a) VALUES (1)"},
      {"INSERT INTO t VALUES (1)",
       {{{"s_verb", "INSERT INTO"}, {"s_tables", "t"}, {"s_values", "(1)"}}},
       nullptr},
      {"INSERT INTO t SELECT b FROM u",
       {{{"s_verb", "INSERT INTO"}, {"s_tables", "t"}, {"s_columns", "SELECT b FROM u"}}},
       nullptr},
      {"DELETE FROM t WHERE a = 1",
       {{{"s_verb", "DELETE FROM"}, {"s_tables", "t"}, {"s_where", "a = 1"}}},
       nullptr},
      {"delete t where a = 1",
       {{{"s_verb", "DELETE"}, {"s_tables", "t"}, {"s_where", "a = 1"}}},
       "DELETE t WHERE a = 1"},
      // The first WHERE lies inside HAVING, past what is left when slot 3 is cut.
      {"SELECT a FROM t GROUP BY a HAVING COUNT(*) > (SELECT COUNT(*) FROM u WHERE v = 1)",
       {{{"s_verb", "SELECT"},
         {"s_columns", "a"},
         {"s_tables", "t"},
         {"s_group", "a"},
         {"s_having", "COUNT(*) > (SELECT COUNT(*) FROM u WHERE v = 1)"}}},
       nullptr},
      {"SELECT a FROM t UNION select b FROM u ORDER BY 1",
       {{{"s_verb", "SELECT"}, {"s_columns", "a"}, {"s_tables", "t"}},
        {{"s_verb", "SELECT"}, {"s_columns", "b"}, {"s_tables", "u"}, {"s_order", "1"}}},
       "SELECT a FROM t UNION SELECT b FROM u ORDER BY 1"},
      {"SELECT a FROM t UNION SELECT b FROM u UNION SELECT c FROM v",
       {{{"s_verb", "SELECT"}, {"s_columns", "a"}, {"s_tables", "t"}},
        {{"s_verb", "SELECT"}, {"s_columns", "b"}, {"s_tables", "u"}},
        {{"s_verb", "SELECT"}, {"s_columns", "c"}, {"s_tables", "v"}}},
       nullptr},
      // UNION ALL is no split: it stays in the tables of one statement.
      {"SELECT a FROM t UNION ALL SELECT b FROM u",
       {{{"s_verb", "SELECT"}, {"s_columns", "a"}, {"s_tables", "t UNION ALL SELECT b FROM u"}}},
       nullptr},
      // Quotes mean nothing: a keyword inside a literal cuts there.
      {"SELECT a FROM t WHERE b = 'x ORDER BY y'",
       {{{"s_verb", "SELECT"},
         {"s_columns", "a"},
         {"s_tables", "t"},
         {"s_where", "b = 'x"},
         {"s_order", "y'"}}},
       nullptr},
      // The letters "union" at the end of a word, or in a literal, leave the
      // UNION after them a split.
      {"SELECT id FROM trade_union UNION SELECT id FROM guild",
       {{{"s_verb", "SELECT"}, {"s_columns", "id"}, {"s_tables", "trade_union"}},
        {{"s_verb", "SELECT"}, {"s_columns", "id"}, {"s_tables", "guild"}}},
       nullptr},
      {"SELECT id FROM t WHERE x = 'union' UNION SELECT id FROM guild",
       {{{"s_verb", "SELECT"}, {"s_columns", "id"}, {"s_tables", "t"}, {"s_where", "x = 'union'"}},
        {{"s_verb", "SELECT"}, {"s_columns", "id"}, {"s_tables", "guild"}}},
       nullptr},
      {"SELECT a FROM t WHERE b = 'x union select y'",
       {{{"s_verb", "SELECT"}, {"s_columns", "a"}, {"s_tables", "t"}, {"s_where", "b = 'x"}},
        {{"s_verb", "SELECT"}, {"s_columns", "y'"}}},
       ""},
      // A keyword needs a blank on both sides.
      {"SELECT a FROM t WHERE(x=1)",
       {{{"s_verb", "SELECT"}, {"s_columns", "a"}, {"s_tables", "t WHERE(x=1)"}}},
       nullptr},
      {"SELECT a FROM t ORDER  BY a",
       {{{"s_verb", "SELECT"}, {"s_columns", "a"}, {"s_tables", "t ORDER  BY a"}}},
       nullptr},
      // Line ends and tabs are blanks, one for one.
      {"SELECT a,\r\n\tb\r\nFROM t\nWHERE x = 1",
       {{{"s_verb", "SELECT"}, {"s_columns", "a,   b"}, {"s_tables", "t"}, {"s_where", "x = 1"}}},
       "SELECT a,   b FROM t WHERE x = 1"},
      // A verb's two words may stand a line break apart.
      {"DELETE\r\nFROM t WHERE a = 1",
       {{{"s_verb", "DELETE FROM"}, {"s_tables", "t"}, {"s_where", "a = 1"}}},
       "DELETE FROM t WHERE a = 1"},
      {"EXEC p", {{}}, ""},
      {"SELECT 1", {{{"s_verb", "SELECT"}, {"s_columns", "1"}}}, ""},
      {"UPDATE t", {{{"s_verb", "UPDATE"}, {"s_tables", "t"}}}, "UPDATE t SET "},
      {"union select a from t", {{}, {{"s_verb", "SELECT"}, {"s_columns", "a"}, {"s_tables", "t"}}}, ""},
      {"SELECT a FROM tunion  Selection x",
       {{{"s_verb", "SELECT"}, {"s_columns", "a"}, {"s_tables", "t"}}, {{"s_verb", "SELECT"}}},
       ""},
  };
  for (const Case& c : kCases) {
    Value array = records();
    ASSERT_EQ(parse(c.input, array), static_cast<int>(c.records.size())) << c.input;
    for (size_t i = 0; i < c.records.size(); ++i)
      EXPECT_EQ(fields(array, static_cast<int64_t>(i + 1)), c.records[i]) << c.input << " record " << i + 1;
    EXPECT_EQ(assemble(array), c.assembled ? c.assembled : c.input) << c.input;
  }
}

TEST_F(SqlTest, UnionJoinsEveryRecordAndATextOfSelectsReadsBackAsItsRecords) {
  // UNION joins every record after the first, whatever its verb. The parse
  // splits only at a UNION before a SELECT: a text whose records are SELECTs
  // after the first reads back as those records, and so as the same text; the
  // others read back as fewer records.
  struct Case {
    const char* input;
    int n;                  // records parsed
    const char* assembled;  // of the records as parsed; nullptr: the input unchanged
    const char* narrowed;   // with s_where "id > 5" set on the first record
  };
  const Case kCases[] = {
      {"UPDATE t", 1, "UPDATE t SET ", "UPDATE t SET  WHERE id > 5"},
      {"INSERT  INTo  X", 1, "INSERT INTO X", "INSERT INTO X WHERE id > 5"},
      // A keyword that ends a statement has an empty clause, so the UNION
      // written after it cannot make it a keyword.
      {"SELECT a FROM ORDER BY*%$!@insert 0", 2, "", ""},
      {"SELECT a FROM t WHERE b = 1 ORDER BY*%$!@SELECT c FROM u", 2,
       "SELECT a FROM t WHERE b = 1 UNION SELECT c FROM u",
       "SELECT a FROM t WHERE id > 5 UNION SELECT c FROM u"},
      {"UPDATE t *%$!@ SELECT c FROM u", 2, "UPDATE t SET  UNION SELECT c FROM u",
       "UPDATE t SET  WHERE id > 5 UNION SELECT c FROM u"},
      // Any verb is joined.
      {"DELETE FROM t *%$!@ UPDATE u", 2, "DELETE FROM t UNION UPDATE u SET ",
       "DELETE FROM t WHERE id > 5 UNION UPDATE u SET "},
      {"SELECT a FROM t *%$!@ SELECT b FROM u *%$!@ DELETE v WHERE w = 1", 3,
       "SELECT a FROM t UNION SELECT b FROM u UNION DELETE v WHERE w = 1",
       "SELECT a FROM t WHERE id > 5 UNION SELECT b FROM u UNION DELETE v WHERE w = 1"},
      // "union" just before the UNION, however it got there.
      {"SELECT id FROM trade_union UNION SELECT id FROM guild", 2, nullptr,
       "SELECT id FROM trade_union WHERE id > 5 UNION SELECT id FROM guild"},
      {"SELECT id FROM t WHERE x = 'union' UNION SELECT id FROM guild", 2, nullptr,
       "SELECT id FROM t WHERE id > 5 UNION SELECT id FROM guild"},
      {"SELECT id FROM t /* union */ UNION SELECT id FROM guild", 2, nullptr,
       "SELECT id FROM t /* union */ WHERE id > 5 UNION SELECT id FROM guild"},
      {"SELECT id FROM unions UNION SELECT id FROM guild", 2, nullptr,
       "SELECT id FROM unions WHERE id > 5 UNION SELECT id FROM guild"},
      {"SELECT id FROM a UNION SELECT id FROM trade_union UNION SELECT id FROM guild", 3, nullptr,
       "SELECT id FROM a WHERE id > 5 UNION SELECT id FROM trade_union UNION SELECT id FROM guild"},
      {"SELECT id FROM trade_union\tUNION\r\nSELECT id FROM guild", 2,
       "SELECT id FROM trade_union UNION SELECT id FROM guild",
       "SELECT id FROM trade_union WHERE id > 5 UNION SELECT id FROM guild"},
      {"SELECT a FROM trade_union *%$!@ SELECT b FROM labour_union *%$!@ select c from u", 3,
       "SELECT a FROM trade_union UNION SELECT b FROM labour_union UNION SELECT c FROM u",
       "SELECT a FROM trade_union WHERE id > 5 UNION SELECT b FROM labour_union UNION SELECT c FROM u"},
      // A column named "union" and UNION ALL are no split.
      {"SELECT \"union\" FROM t UNION ALL SELECT b FROM u", 1, nullptr,
       "SELECT \"union\" FROM t UNION ALL SELECT b FROM u WHERE id > 5"},
  };
  for (const Case& c : kCases) {
    Value array = records();
    const int parsed_count = parse(c.input, array);
    EXPECT_EQ(parsed_count, c.n) << c.input;
    if (parsed_count != c.n) continue;
    std::vector<Fields> parsed;
    bool selects_after_the_first = true;
    for (int64_t i = 1; i <= c.n; ++i) {
      parsed.push_back(fields(array, i));
      if (i > 1 && parsed.back()["s_verb"] != "SELECT") selects_after_the_first = false;
    }
    const std::string assembled = assemble(array);
    EXPECT_EQ(assembled, c.assembled ? c.assembled : c.input) << c.input;
    set_field(array, 1, "s_where", "id > 5");
    EXPECT_EQ(assemble(array), c.narrowed) << c.input;
    if (assembled.empty()) continue;

    Value again = records();
    const int n = parse(assembled, again);
    if (!selects_after_the_first) {
      EXPECT_LT(n, c.n) << c.input;
      continue;
    }
    EXPECT_EQ(n, c.n) << c.input;
    for (int64_t i = 1; i <= std::min(n, c.n); ++i)
      EXPECT_EQ(fields(again, i), parsed[static_cast<size_t>(i - 1)]) << c.input << " record " << i;
    EXPECT_EQ(assemble(again), assembled) << c.input;
  }
}

TEST_F(SqlTest, TheKeywordTableCarriesFromOneStatementToTheNext) {
  // "selectx" is split off (six letters read SELECT) but is no verb: UPDATE's
  // keywords cut it, and its verb stays UPDATE.
  Value array = records();
  ASSERT_EQ(parse("UPDATE t SET a = 1 WHERE b = 2 union selectx FROM v WHERE w = 3", array), 2);
  EXPECT_EQ(fields(array, 2), (Fields{{"s_verb", "UPDATE"}, {"s_where", "w = 3"}}));
  // A mark already in the text splits too; INSERT sets only its own keywords,
  // so SELECT's WHERE still cuts the INSERT after it.
  Value marked = records();
  ASSERT_EQ(parse("SELECT a FROM t WHERE x = 1 *%$!@ INSERT INTO u WHERE z VALUES (2)", marked), 2);
  EXPECT_EQ(fields(marked, 2),
            (Fields{{"s_verb", "INSERT INTO"}, {"s_tables", "u"}, {"s_where", "z"}, {"s_values", "(2)"}}));
}

TEST_F(SqlTest, ReusedRecordsKeepWhatTheStepsDoNotAssign) {
  Value array = records(3);
  for (int64_t i = 1; i <= 3; ++i) set_field(array, i, "s_columns", "old" + std::to_string(i));
  set_field(array, 3, "s_verb", "SELECT");
  set_field(array, 3, "s_tables", "kept");
  // INSERT without a column list leaves s_columns; record 3 is past the count.
  ASSERT_EQ(parse("INSERT INTO t VALUES (1) union select b from u", array), 2);
  EXPECT_EQ(
      fields(array, 1),
      (Fields{{"s_verb", "INSERT INTO"}, {"s_tables", "t"}, {"s_columns", "old1"}, {"s_values", "(1)"}}));
  EXPECT_EQ(fields(array, 3), (Fields{{"s_verb", "SELECT"}, {"s_tables", "kept"}, {"s_columns", "old3"}}));
  EXPECT_EQ(array.array()->upper_bound(), 3);
  // Assemble joins every record of the array, the stale third one included.
  EXPECT_EQ(assemble(array),
            "INSERT INTO t old1 VALUES (1) UNION SELECT b FROM u UNION SELECT old3 FROM kept");
}

TEST_F(SqlTest, NullAndBlankTextsLeaveTheArrayAlone) {
  Value array = records(1);
  set_field(array, 1, "s_verb", "KEPT");
  EXPECT_TRUE(parse(Null(kTypeString), array).is_null());
  for (const char* blank : {"", "   ", " \r\n\t "}) EXPECT_EQ(parse(blank, array), 0) << "[" << blank << "]";
  EXPECT_EQ(fields(array, 1), (Fields{{"s_verb", "KEPT"}}));
  EXPECT_EQ(array.array()->upper_bound(), 1);
}

TEST_F(SqlTest, AssembleAnswersNothingForAnIncompleteRecord) {
  EXPECT_EQ(assemble(records()), "");
  Value array = records(2);
  set_field(array, 1, "s_verb", "SELECT");
  set_field(array, 1, "s_tables", "t");
  set_field(array, 1, "s_columns", "a");
  set_field(array, 2, "s_verb", "select");  // not exactly SELECT: the path of other verbs
  set_field(array, 2, "s_tables", "u");
  EXPECT_EQ(assemble(array), "SELECT a FROM t UNION select u");
  set_field(array, 2, "s_tables", "   ");
  EXPECT_EQ(assemble(array), "");
}

TEST_F(SqlTest, StatementsPastSixteenBitPositionsCutAsShortOnesDo) {
  // Clauses that start and end far beyond 32,767 characters, and a UNION there.
  std::string columns(40000, 'c');
  std::string where = "x = '" + std::string(50000, 'w') + "'";
  std::string text = "SELECT " + columns + " FROM t WHERE " + where + " UNION SELECT b FROM u ORDER BY 1";
  Value array = records();
  ASSERT_EQ(parse(text, array), 2);
  EXPECT_EQ(fields(array, 1),
            (Fields{{"s_verb", "SELECT"}, {"s_columns", columns}, {"s_tables", "t"}, {"s_where", where}}));
  EXPECT_EQ(fields(array, 2),
            (Fields{{"s_verb", "SELECT"}, {"s_columns", "b"}, {"s_tables", "u"}, {"s_order", "1"}}));
  EXPECT_EQ(assemble(array), text);
}

}  // namespace
}  // namespace qmrt::testing
