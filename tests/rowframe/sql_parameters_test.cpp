// Parameters named as SQLite names them, numbered as PostgreSQL numbers them:
// nothing in literals, quoted names, comments, dollar-quoted texts or casts is
// taken for one.
#include "host/data/pg/sql_parameters.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qmrt::data {
namespace {

TEST(SqlParametersTest, NamesAndMarksBecomeNumbersOutsideQuotedText) {
  struct Case {
    const char* sql;
    const char* numbered;
    std::vector<std::string> names;
  };
  const Case kCases[] = {
      {"SELECT a FROM t WHERE (:name IS NULL OR name = :name) AND id >= :low",
       "SELECT a FROM t WHERE ($1 IS NULL OR name = $1) AND id >= $2",
       {"name", "low"}},
      {"UPDATE t SET a = ?1, b = ?2 WHERE k = ?3", "UPDATE t SET a = $1, b = $2 WHERE k = $3", {"", "", ""}},
      {"a = ? AND b = ?5 AND c = ?", "a = $1 AND b = $5 AND c = $6", {"", "", "", "", "", ""}},
      {"x = @a OR y = $b OR z = :a", "x = $1 OR y = $2 OR z = $1", {"a", "b"}},
      {"SELECT 'it''s :x ?', \"c?ol :y\", E'\\' ?' FROM t",
       "SELECT 'it''s :x ?', \"c?ol :y\", E'\\' ?' FROM t",
       {}},
      {"SELECT x::int, $$ :y ? $$, $q$ ?$q$ -- :z ?\n/* ?9 */",
       "SELECT x::int, $$ :y ? $$, $q$ ?$q$ -- :z ?\n/* ?9 */",
       {}},
      // A tag's letters may lie beyond ASCII, as the server reads them.
      {"SELECT $\xc3\xa9$ a?b $\xc3\xa9$, $t\xe9$ :c $t\xe9$ WHERE x = ?",
       "SELECT $\xc3\xa9$ a?b $\xc3\xa9$, $t\xe9$ :c $t\xe9$ WHERE x = $1",
       {""}},
      {"SELECT a:b, t.c FROM t WHERE d = $2", "SELECT a:b, t.c FROM t WHERE d = $2", {"", ""}},
      {"SELECT 'unterminated :x", "SELECT 'unterminated :x", {}},
      // Block comments nest on the server: all of the first is comment.
      {"SELECT /* a /* b */ :x */ :y /* /* */ */ ?",
       "SELECT /* a /* b */ :x */ $1 /* /* */ */ $2",
       {"y", ""}},
      {"SELECT 1 /* /* unclosed */ :x", "SELECT 1 /* /* unclosed */ :x", {}},
      // A "$" within a name belongs to it.
      {"SELECT price$1, a$$b, c$x FROM t WHERE k = $1",
       "SELECT price$1, a$$b, c$x FROM t WHERE k = $1",
       {""}},
      {"SELECT * FROM t WHERE a = :a$1 AND b = :a", "SELECT * FROM t WHERE a = $1 AND b = $2", {"a$1", "a"}},
      {"SELECT ?32766", "SELECT $32766", std::vector<std::string>(32766)},
  };
  for (const auto& c : kCases) {
    auto n = number_parameters(c.sql);
    EXPECT_EQ(n.sql, c.numbered) << c.sql;
    EXPECT_EQ(n.names, c.names) << c.sql;
    EXPECT_EQ(n.error, "") << c.sql;
  }
}

TEST(SqlParametersTest, ANumberOutOfRangeIsRefusedNotChanged) {
  const char* kCases[] = {
      "SELECT ?0",        "SELECT ?40000",    "SELECT ?327670", "SELECT $0", "SELECT ?99999999999999999999",
      "SELECT ?32766, ?", "SELECT ?32766, :a"};
  for (const char* sql : kCases) {
    auto n = number_parameters(sql);
    EXPECT_EQ(n.error, "variable number must be between ?1 and ?32766") << sql;
  }
}

TEST(SqlParametersTest, ManyNamesAfterAHighNumberTakeLittleTime) {
  // Each name used again is found at once, not searched for among the
  // thousands of numbers before it.
  std::string sql = "SELECT ?32000";
  for (int round = 0; round < 5; ++round)
    for (int k = 0; k < 700; ++k) sql += ", :name" + std::to_string(k);
  auto start = std::chrono::steady_clock::now();
  auto n = number_parameters(sql);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(n.error, "");
  ASSERT_EQ(n.names.size(), 32700u);
  EXPECT_EQ(n.names.back(), "name699");
  EXPECT_LT(took, std::chrono::seconds(2));  // ten seconds and more when each name was searched for
}

}  // namespace
}  // namespace qmrt::data
