// Definition texts: what parses, what is refused and why, the fixed text form,
// column types as coltype spells them, and lookups by name.
#include <gtest/gtest.h>

#include <string>

#include "host/data/store/cell_values.h"
#include "host/data/store/definition_json.h"
#include "tests/support/growth.h"

namespace qmrt::data {
namespace {

using qmrt::testing::thread_seconds;
using qmrt::testing::times_as_long;

// Wraps the objects and appends rest after the array: with_objects("a", ", \"x\": 1") gives
// {"objects": [a], "x": 1}.
std::string with_objects(const std::string& objects, const std::string& rest = "") {
  return "{\"objects\": [" + objects + "]" + rest + "}";
}

// A minimal valid column, used alone or twice to make a duplicate name.
const char* kColumn = R"({"type": "column", "name": "id", "coltype": "long"})";

TEST(ColumnTypeTest, ParsesAndSpellsTheTypes) {
  struct Case {
    const char* text;
    const char* spelled;  // nullptr: refused
  };
  // Spelling is case-insensitive and spaces inside the parentheses are allowed. A char width must
  // be a positive number that fits; a decimal scale of 29 is refused. Trailing text is refused,
  // and "integer" is no coltype.
  const Case kCases[] = {
      {"char(40)", "char(40)"},
      {"Char( 7 )", "char(7)"},
      {"long", "long"},
      {"ULONG", "ulong"},
      {"real", "real"},
      {"number", "number"},
      {"decimal(2)", "decimal(2)"},
      {"decimal(0)", "decimal(0)"},
      {"date", "date"},
      {"time", "time"},
      {"datetime", "datetime"},
      {"timestamp", "timestamp"},
      {"char(0)", nullptr},
      {"char", nullptr},
      {"char(x)", nullptr},
      {"decimal(29)", nullptr},
      {"integer", nullptr},
      {"char(1)x", nullptr},
      {"", nullptr},
      {"char(99999999999)", nullptr},
  };
  for (const auto& c : kCases) {
    auto t = ColumnType::parse(c.text);
    if (!c.spelled) {
      EXPECT_FALSE(t) << c.text;
    } else {
      ASSERT_TRUE(t) << c.text;
      EXPECT_EQ(t->text(), c.spelled);
    }
  }
}

TEST(DefinitionTest, ReadsEveryPartOfADefinition) {
  std::string error;
  auto d = parse_definition(R"json({
    "rowframe": 1,
    "bands": {"header": 80, "detail": 70},
    "objects": [
      {"type": "text", "name": "id_t", "text": "Ident", "band": "header", "x": 5},
      {"type": "column", "name": "id", "dbname": "t.ident", "coltype": "long", "key": true, "update": true,
       "initial": 7, "header": "Id", "alignment": 1, "protect": true, "visible": "if(id > 0, 1, 0)", "taborder": 10},
      {"type": "compute", "name": "twice", "expression": "id * 2"},
      {"type": "column", "name": "Name", "coltype": "char(20)", "values": [{"display": "A", "data": "a"}]}
    ],
    "retrieve": {"sql": "SELECT ident, name FROM t WHERE ident > :low", "arguments": [{"name": "low", "type": "number"}]},
    "sort": "id A", "filter": "id > 1",
    "update": {"table": "t", "where": "key_and_modified"},
    "data": [[1, "one"], ["2", null]]
  })json",
                            &error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(error, "");
  ASSERT_EQ(d->columns.size(), 2u);
  EXPECT_EQ(d->objects.size(), 4u);
  // Lookups ignore case. Columns are counted from 1 over columns only, so the compute gives 0.
  // objects holds all four entries.
  EXPECT_EQ(d->column_index("ID"), 1);
  EXPECT_EQ(d->column_index("name"), 2);
  EXPECT_EQ(d->column_index("twice"), 0);  // a computed field is no column
  EXPECT_EQ(d->find_object("ID_T")->kind, ObjectKind::kText);
  const ColumnDef& id = d->columns[0];
  EXPECT_EQ(id.dbname, "t.ident");
  EXPECT_TRUE(id.key);
  EXPECT_TRUE(id.updatable);
  // Values are kept as text: initial 7 becomes "7" and protect true becomes "1".
  EXPECT_EQ(id.initial, "7");
  EXPECT_EQ(id.layout.protect, "1");
  EXPECT_EQ(id.layout.visible, "if(id > 0, 1, 0)");
  EXPECT_EQ(d->columns[1].dbname, "Name");  // the name when none is given
  // header was given as 80; summary, not given, reads 0; group reads -1.
  EXPECT_EQ(d->band_height("header"), 80);
  EXPECT_EQ(d->band_height("summary"), 0);
  EXPECT_EQ(d->band_height("group"), -1);
  EXPECT_EQ(d->arguments.at(0).type, ArgumentType::kNumber);
  EXPECT_EQ(d->key_columns(), std::vector<int>{1});
  EXPECT_EQ(d->update_where, UpdateWhere::kKeyAndModified);
  ASSERT_EQ(d->data.size(), 2u);
  // The text "2" in a long column reads as the whole number 2, and null stays null.
  EXPECT_EQ(d->data[1][0].as_whole(), 2);
  EXPECT_TRUE(d->data[1][1].is_null());
}

TEST(DefinitionTest, RefusesBadTextsWithAMessageThatNamesTheFault) {
  struct Case {
    std::string text;
    const char* message_part;
  };
  // Each case is refused, and its message contains the given part.
  const Case kCases[] = {
      {"not json", "parse"},
      {"[]", "JSON object"},
      {"{}", "\"objects\" is missing"},
      {with_objects(""), "at least one column"},
      {with_objects(R"({"type": "column", "name": "a"})"), "coltype"},
      {with_objects(R"({"type": "column", "name": "a", "coltype": "int"})"), "unknown coltype"},
      {with_objects(R"({"type": "column", "name": "1a", "coltype": "long"})"), "bad name"},
      {with_objects(std::string(kColumn) + "," + kColumn), "twice"},
      {with_objects(R"({"type": "column", "name": "a", "coltype": "long", "colour": 1})"),
       "unknown key \"colour\""},
      {with_objects(R"({"type": "picture", "name": "p"})"), "unknown type"},
      {with_objects(R"({"type": "column", "name": "a", "coltype": "long", "band": "trailer"})"), "no band"},
      {with_objects(R"({"type": "column", "name": "a", "coltype": "long", "initial": "x"})"), "is no long"},
      {with_objects(R"({"type": "column", "name": "a", "coltype": "long", "alignment": 5})"), "out of range"},
      {with_objects(R"({"type": "column", "name": "a", "coltype": "long", "dbname": "t."})"), "bad dbname"},
      {with_objects(kColumn, R"(, "data": [[1, 2]])"), "one value per column"},
      {with_objects(kColumn, R"(, "data": [["x"]])"), "is no long"},
      {with_objects(kColumn, R"(, "retrieve": {"arguments": [{"name": "a"}]})"), "without a statement"},
      {with_objects(kColumn, R"(, "retrieve": {"sql": "s", "arguments": [{"name": "a", "type": "blob"}]})"),
       "unknown type"},
      {with_objects(kColumn, R"(, "rowframe": 2)"), "version"},
      {with_objects(kColumn, R"(, "update": {"table": "t", "where": "all"})"), "key_and_modified is expected"},
      {with_objects(kColumn, R"(, "update": {"table": "t", "key": "id"})"), "unknown key"},
      {with_objects(R"({"type": "text", "name": "t", "text": "\u0100"})"), "U+00FF"},
  };
  for (const auto& c : kCases) {
    std::string error;
    EXPECT_EQ(parse_definition(c.text, &error), nullptr) << c.text;
    EXPECT_NE(error.find(c.message_part), std::string::npos) << c.text << " gave: " << error;
  }
}

TEST(DefinitionTest, AWideObjectReadsInTimeLinearInItsKeys) {
  // The whole text is read before it is judged: a column of many unknown keys
  // is refused for the first one written, and eight times the keys take about
  // eight times as long, where a lookup of each key among those before it took
  // 64 times.
  auto reading = [](int keys) {
    std::string column = R"({"type": "column", "name": "a", "coltype": "long")";
    // Keys are written from k(keys-1) down, so the first key written, which the error must name,
    // is the last numbered.
    for (int i = keys; i-- > 0;) column += ", \"k" + std::to_string(i) + "\": 0";
    const std::string text = with_objects(column + "}");
    const std::string first = "unknown key \"k" + std::to_string(keys - 1) + "\"";
    return [text, first] {
      std::string error;
      const double start = thread_seconds();
      EXPECT_EQ(parse_definition(text, &error), nullptr);
      const double took = thread_seconds() - start;
      EXPECT_NE(error.find(first), std::string::npos) << error;
      return took;
    };
  };
  // Eight times the keys: linear reading gives a ratio near 8 and quadratic near 64. The bound 24
  // lies between the two.
  const double ratio = times_as_long(reading(2500), reading(20000));
  EXPECT_LT(ratio, 24) << "20,000 keys took " << ratio << " times as long as 2,500";
}

TEST(DefinitionTest, TextFormIsFixedAndReadsBackToTheSameDefinition) {
  std::string error;
  auto d = parse_definition(R"json({"objects": [
      {"type": "column", "name": "amount", "coltype": "decimal(2)", "initial": "1.50", "header": "Gr\u00f6\u00dfe"},
      {"type": "column", "name": "at", "coltype": "datetime", "band": "HEADER"},
      {"type": "text", "name": "t", "text": "tab\there"}],
    "update": {"where": "KEY_AND_UPDATABLE"},
    "data": [["0.10", "2031-12-24 18:30:00.25"]]})json",
                            &error);
  ASSERT_TRUE(d) << error;
  // The literal is split so that the "e" is not read as one more hex digit of \xDF.
  EXPECT_EQ(d->columns[0].header,
            "Gr\xF6\xDF"
            "e");  // single-byte text
  std::string text = definition_text(*d);
  auto again = parse_definition(text, &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(definition_text(*again), text);
  // The same holds for the text form made with 2 as its second argument.
  EXPECT_EQ(definition_text(*again, 2), definition_text(*d, 2));
  // initial keeps "1.50" as given; band and where are lowercased; datetime is written with six
  // fraction digits.
  EXPECT_NE(text.find("\"initial\":\"1.50\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"band\":\"header\""), std::string::npos) << text;
  EXPECT_NE(text.find("2031-12-24 18:30:00.250000"), std::string::npos) << text;
  EXPECT_NE(text.find("\"update\":{\"where\":\"key_and_updatable\"}"), std::string::npos) << text;
  // "key" is the default where, so no "where" key is written.
  EXPECT_EQ(definition_text(*parse_definition(R"({"objects": [{"type": "column", "name": "a", "coltype": "long"}],
                                                 "update": {"table": "t", "where": "key"}})",
                                              &error)).find("where"),
            std::string::npos);  // the default is not written
}

}  // namespace
}  // namespace qmrt::data
