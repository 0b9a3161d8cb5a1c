// Parameters named as SQLite names them, numbered as PostgreSQL numbers them:
// nothing in literals, quoted names, comments, dollar-quoted texts or casts is
// taken for one.
#include "host/data/sql_parameters.h"

#include <gtest/gtest.h>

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
       "SELECT a FROM t WHERE ($1 IS NULL OR name = $1) AND id >= $2", {"name", "low"}},
      {"UPDATE t SET a = ?1, b = ?2 WHERE k = ?3", "UPDATE t SET a = $1, b = $2 WHERE k = $3", {"", "", ""}},
      {"a = ? AND b = ?5 AND c = ?", "a = $1 AND b = $5 AND c = $6", {"", "", "", "", "", ""}},
      {"x = @a OR y = $b OR z = :a", "x = $1 OR y = $2 OR z = $1", {"a", "b"}},
      {"SELECT 'it''s :x ?', \"c?ol :y\", E'\\' ?' FROM t", "SELECT 'it''s :x ?', \"c?ol :y\", E'\\' ?' FROM t", {}},
      {"SELECT x::int, $$ :y ? $$, $q$ ?$q$ -- :z ?\n/* ?9 */", "SELECT x::int, $$ :y ? $$, $q$ ?$q$ -- :z ?\n/* ?9 */",
       {}},
      {"SELECT a:b, t.c FROM t WHERE d = $2", "SELECT a:b, t.c FROM t WHERE d = $2", {"", ""}},
      {"SELECT 'unterminated :x", "SELECT 'unterminated :x", {}},
  };
  for (const auto& c : kCases) {
    auto n = number_parameters(c.sql);
    EXPECT_EQ(n.sql, c.numbered) << c.sql;
    EXPECT_EQ(n.names, c.names) << c.sql;
  }
}

}  // namespace
}  // namespace qmrt::data
