// Describe and Modify: every path's answer, several paths in one call, the
// answers for what is not there, settings that round-trip through Describe, and
// modifications that apply all together or not at all.
#include "host/data/store/properties.h"

#include <gtest/gtest.h>

#include "host/data/store/definition_json.h"

namespace qmrt::data {
namespace {

// Three rows whose amounts are 10.50, null and 7, so Evaluate('amount * 2', 1) gives 21.00,
// Evaluate('doubled', 2) gives "" from the null, and the filter test leaves rows 2 and 3, the two
// "south" rows. Amount answers id 3 because it is the third column object, after id and region.
const char* kOrders = R"json({
  "bands": {"header": 72, "detail": 80, "summary": 10, "footer": 5},
  "groups": [{"columns": ["region"], "header": 60, "trailer": 40}],
  "objects": [
    {"type": "text", "name": "amount_t", "text": "Amount", "band": "header", "x": 400},
    {"type": "column", "name": "id", "dbname": "orders.id", "coltype": "long", "key": true, "update": true,
     "x": 10, "y": 4, "width": 200, "height": 64},
    {"type": "column", "name": "region", "dbname": "orders.region", "coltype": "char(10)", "update": true,
     "initial": "north", "header": "Region", "values": [{"display": "North", "data": "north"}]},
    {"type": "column", "name": "amount", "dbname": "orders.amount", "coltype": "decimal(2)", "update": true,
     "x": 400, "y": 4, "width": 300, "height": 64, "alignment": 1, "format": "#,##0.00", "border": 2,
     "protect": "0", "visible": "1", "taborder": 30},
    {"type": "compute", "name": "doubled", "expression": "amount * 2", "band": "summary"},
    {"type": "compute", "name": "caption", "expression": "'#' + string(id)"}],
  "retrieve": {"sql": "SELECT id, region, amount FROM orders WHERE region = :region",
               "arguments": [{"name": "region", "type": "string"}]},
  "sort": "id A",
  "update": {"table": "orders"},
  "data": [[1, "north", "10.50"], [2, "south", null], [3, "south", "7"]]})json";

class PropertiesTest : public ::testing::Test {
 protected:
  // Loops call SetUp again to start each case over: it parses kOrders anew and loads the store
  // with it, dropping earlier modifications. Its ASSERT returns only from SetUp, so the caller
  // keeps running.
  void SetUp() override {
    std::string error;
    def = parse_definition(kOrders, &error);
    ASSERT_TRUE(def) << error;
    ds.set_dataobject("d_orders", def);
  }
  // Answers use "!" for a path that names nothing or does not apply to that object, and "?" for a
  // property that applies but has no value.
  std::string describe(std::string_view paths) { return data::describe(ds, view, paths); }
  std::string modify(std::string_view settings) { return data::modify(ds, view, settings); }

  std::shared_ptr<const Definition> def;
  DataStore ds;
  // SetUp never resets the view, so tests that need fresh scroll and page positions assign a new
  // ViewState themselves.
  ViewState view;
};

// Paths ignore case and trailing blanks. Group bands are numbered from 1 and "01" is refused. A
// values list is display, tab and data, ending in "/". Tildes are unescaped at both quoting
// levels, so caption on row 3 plus '~'x~'' ends up as #3'x'. Row 0 suits a constant expression,
// but row 9, past the three rows, gives "!".
TEST_F(PropertiesTest, DescribeAnswersEveryPath) {
  struct Case {
    const char* path;
    const char* answer;
  } const kCases[] = {
      {"Rowframe.Table.Filter", ""},
      {"Rowframe.Table.Sort", "id A"},
      {"Rowframe.Table.UpdateTable", "orders"},
      {"rowframe.table.updatetable ", "orders"},
      {"Rowframe.Table.UpdateWhere", "key"},
      {"Rowframe.Table.Select", "SELECT id, region, amount FROM orders WHERE region = :region"},
      {"Rowframe.Table.Arguments", "region\tstring"},
      {"rowframe.objects", "amount_t\tid\tregion\tamount\tdoubled\tcaption"},
      {"Rowframe.Header.Height", "72"},
      {"Rowframe.Detail.Height", "80"},
      {"Rowframe.Summary.Height", "10"},
      {"Rowframe.Footer.Height", "5"},
      {"Rowframe.Header.1.Height", "60"},
      {"Rowframe.Trailer.1.Height", "40"},
      {"Rowframe.Header.2.Height", "!"},
      {"Rowframe.Header.01.Height", "!"},
      {"Rowframe.FirstRowOnPage", "1"},
      {"Rowframe.HorizontalScrollSplit", "0"},
      {"Rowframe.HorizontalScrollPosition", "0"},
      {"Rowframe.HorizontalScrollPosition2", "0"},
      {"Rowframe.Nosuch", "!"},
      {"amount.name", "amount"},
      {"AMOUNT.Name", "amount"},
      {"amount.type ", "column"},
      {"amount.id", "3"},
      {"amount.dbname ", "orders.amount"},
      {"amount.coltype", "decimal(2)"},
      {"amount.key", "no"},
      {"id.key", "yes"},
      {"amount.update", "yes"},
      {"amount.x", "400"},
      {"amount.Y", "4"},
      {"amount.width", "300"},
      {"amount.Height", "64"},
      {"amount.band", "detail"},
      {"amount.alignment", "1"},
      {"amount.border", "2"},
      {"amount.format", "#,##0.00"},
      {"region.format", "?"},
      {"amount.protect", "0"},
      {"amount.visible", "1"},
      {"amount.taborder", "30"},
      {"amount.initial", "?"},
      {"region.initial", "north"},
      {"region.header", "Region"},
      {"amount.header", "?"},
      {"region.values", "North\tnorth/"},
      {"amount.text", "!"},
      {"amount.nosuch", "!"},
      {"nosuch.name", "!"},
      {"nosuch", "!"},
      {"doubled.type", "compute"},
      {"doubled.expression", "amount * 2"},
      {"doubled.coltype", "number"},
      {"caption.coltype", "char(255)"},
      {"doubled.band", "summary"},
      {"doubled.dbname", "!"},
      {"amount_t.type", "text"},
      {"amount_t.text", "Amount"},
      {"amount_t.band", "header"},
      {"Evaluate('amount * 2', 1)", "21.00"},
      {"evaluate(\"caption + '~~'x~~''\", 3)", "#3'x'"},
      {"Evaluate('doubled', 2)", ""},
      {"Evaluate('1 + 1', 0)", "2"},
      {"Evaluate('nosuch', 1)", "!"},
      {"Evaluate('id', 9)", "!"},
      {"", ""},
  };
  // The path follows a failure so the failing case can be told apart from the rest.
  for (const auto& c : kCases) EXPECT_EQ(describe(c.path), c.answer) << c.path;
}

TEST_F(PropertiesTest, SeveralPathsAnswerOneLineEach) {
  // Any run of spaces or tabs splits the paths, and the answers are joined by "\n" with no newline
  // after the last.
  EXPECT_EQ(describe("amount.x amount.y  nosuch.x\tRowframe.Detail.Height "), "400\n4\n!\n80");
  // The blank inside Evaluate's argument list does not split it into separate paths.
  EXPECT_EQ(describe("Evaluate('id + 1', 1) id.coltype"), "2\nlong");
}

// With no dataobject, the table's filter still answers "", its update table answers "?", and
// objects answer "!".
TEST_F(PropertiesTest, WithoutADefinitionOnlyTheTableAnswers) {
  DataStore empty;
  EXPECT_EQ(data::describe(empty, view, "Rowframe.Table.Filter"), "");
  EXPECT_EQ(data::describe(empty, view, "Rowframe.Table.UpdateTable"), "?");
  EXPECT_EQ(data::describe(empty, view, "rowframe.objects id.name"), "!\n!");
  // Setting an object property fails with a message, yet blank settings succeed because they set
  // nothing.
  EXPECT_NE(data::modify(empty, view, "id.x=1"), "");
  EXPECT_EQ(data::modify(empty, view, "  "), "");
}

TEST_F(PropertiesTest, TheFilterDescribedIsAcceptedAgain) {
  // The empty text Describe gives before any filter is set must be accepted as a filter too.
  EXPECT_EQ(ds.set_filter(describe("Rowframe.Table.Filter")), 1);  // none set yet
  ASSERT_EQ(ds.set_filter("region = \"south\" AND pos(region, 'ou') > 0"), 1);
  std::string saved = describe("Rowframe.Table.Filter");
  EXPECT_EQ(saved, "region = \"south\" AND pos(region, 'ou') > 0");
  ds.set_filter("");
  EXPECT_EQ(ds.set_filter(saved), 1);
  // Both remaining rows are "south" and contain "ou", so two rows stay in view.
  ds.filter();
  EXPECT_EQ(ds.row_count(), 2);
}

// Quotes around a value are optional, and ~t inside one becomes a tab. FirstRowOnPage is clamped
// to the three rows held.
TEST_F(PropertiesTest, ModifiedSettingsReadBack) {
  struct Case {
    const char* setting;
    const char* path;
    const char* answer;
  } const kCases[] = {
      {"amount.border=\"0\" ", "amount.border", "0"},
      {"amount.protect='1'", "amount.protect", "1"},
      {"amount.visible=0", "amount.visible", "0"},
      {"amount.protect=\"0~tif(isrownew(), 0, 1)\"", "amount.protect", "0\tif(isrownew(), 0, 1)"},
      {"amount.visible='amount > 5'", "amount.visible", "amount > 5"},
      {"amount.x=12 amount.y=-3", "amount.x amount.y", "12\n-3"},
      {"AMOUNT.Width = 99 amount.height= 7", "amount.width amount.height", "99\n7"},
      {"amount.format='[general]'", "amount.format", "[general]"},
      {"amount.alignment=2", "amount.alignment", "2"},
      {"amount.band=header.1", "amount.band", "header.1"},
      {"amount.taborder=0", "amount.taborder", "0"},
      {"amount_t.text='Total ~'net~''", "amount_t.text", "Total 'net'"},
      {"region.header=\"Area\"", "region.header", "Area"},
      {"region.dbname='orders.area'", "region.dbname", "orders.area"},
      {"doubled.expression='amount * 3'", "Evaluate('doubled', 1)", "31.50"},
      {"Rowframe.Detail.Height=90 Rowframe.Header.1.Height=61",
       "Rowframe.Detail.Height Rowframe.Header.1.Height", "90\n61"},
      {"Rowframe.Table.UpdateTable='orders2'", "Rowframe.Table.UpdateTable", "orders2"},
      {"Rowframe.Table.UpdateWhere=key_and_modified", "Rowframe.Table.UpdateWhere", "key_and_modified"},
      {"Rowframe.Table.Filter=\"region = 'south'\"", "Rowframe.Table.Filter", "region = 'south'"},
      {"Rowframe.Table.Sort='amount D'", "Rowframe.Table.Sort", "amount D"},
      {"Rowframe.HorizontalScrollSplit=300 Rowframe.HorizontalScrollPosition2=350",
       "Rowframe.HorizontalScrollSplit Rowframe.HorizontalScrollPosition2", "300\n350"},
      {"Rowframe.FirstRowOnPage=2", "Rowframe.FirstRowOnPage", "2"},
      {"Rowframe.FirstRowOnPage=9", "Rowframe.FirstRowOnPage", "3"},  // clamped to the rows held
  };
  for (const auto& c : kCases) {
    // Each case starts from the parsed kOrders, so an earlier case's change, such as doubled's
    // expression, cannot affect the next.
    SetUp();
    view = ViewState{};
    // Modify answers "" on success and a message otherwise.
    EXPECT_EQ(modify(c.setting), "") << c.setting;
    EXPECT_EQ(describe(c.path), c.answer) << c.setting;
  }
}

// Modify must apply all settings or none. In the first case amount.border='0' is valid yet still
// left undone, because the next setting fails. A message begins with the 1-based column of the
// failing setting: "amount.border='0' " is 18 characters, so amountx starts at column 19. A filter
// or sort error nests its own column, and "amount.x=5 " takes 11 characters, which puts the second
// setting at 12.
TEST_F(PropertiesTest, AFailedModificationChangesNothingAndNamesWhatFailed) {
  struct Case {
    const char* settings;
    const char* message;
  } const kCases[] = {
      {"amount.border='0' amountx.border='0'", "column 19: no object \"amountx\""},
      {"amount.border=9", "column 1: amount.border takes 0 to 6, not 9"},
      {"amount.x=abc", "is no whole number"},
      {"amount.width=-1", "amount.width takes 0 to"},
      {"amount.protect='nosuch = 1'", "no column or computed field \"nosuch\""},
      {"amount.visible='region'", "takes a condition or a number"},
      {"amount.protect=\"x~t1\"", "the default of amount.protect is no number"},
      {"amount.band='middle'", "no band \"middle\""},
      {"amount.text='x'", "\"amount.text\" cannot be set"},
      {"amount.coltype='long'", "cannot be set"},
      {"doubled.expression='amount +'", "doubled.expression"},
      {"amount.border", "\"=\" is expected after \"amount.border\""},
      {"amount.border='0", "not closed"},
      {"amount", "\"=\" is expected"},
      {"amount=1", "no object property"},
      {"Rowframe.Nosuch=1", "cannot be set"},
      {"Rowframe.Header.3.Height=1", "no band"},
      {"Rowframe.Table.UpdateWhere='changed'", "column 1: rowframe.table.updatewhere: key, key_and_updatable"},
      {"amount.x=5 Rowframe.Table.Filter='nosuch = 1'",
       "column 12: rowframe.table.filter: column 1: no column"},
      {"amount.x=5 Rowframe.Table.Sort='nosuch'", "column 12: rowframe.table.sort: sort key 1"},
  };
  for (const auto& c : kCases) {
    SetUp();
    // The filter is only set, not applied, so that a wrongly replaced filter would show in the
    // check below.
    ds.set_filter("id > 0");
    std::string answer = modify(c.settings);
    // Only a fragment of each message is compared, not the whole text.
    EXPECT_NE(answer.find(c.message), std::string::npos) << c.settings << " gave: " << answer;
    // These are kOrders' own values plus the filter set above, and they show that even the valid
    // settings in a failed call took no effect.
    EXPECT_EQ(describe("amount.border amount.x Rowframe.Table.Filter Rowframe.Table.Sort"),
              "2\n400\nid > 0\nid A")
        << c.settings;
  }
}

// Both stores get the same parsed definition, so a change made through one store must not reach
// the other.
TEST_F(PropertiesTest, ModifyChangesOnlyThisStoresDefinitionAndKeepsItsRows) {
  DataStore other;
  other.set_dataobject("d_orders", def);
  // Row 1 is edited and the current row moved so the test can check that modifying the definition
  // keeps row data, statuses and position.
  ds.set_item(1, 3, Cell::decimal(*decimal_from_text("1.25")));
  ds.set_current_row(2);
  ASSERT_EQ(modify("amount.border=5 "), "");
  EXPECT_EQ(describe("amount.border"), "5");
  // The other store still sees kOrders' border of 2.
  EXPECT_EQ(data::describe(other, view, "amount.border"), "2");
  EXPECT_EQ(ds.dataobject(), "d_orders");
  EXPECT_EQ(ds.row_count(), 3);
  EXPECT_EQ(ds.item_status(1, 0, Buffer::kPrimary), ItemStatus::kDataModified);
  EXPECT_EQ(ds.current_row(), 2);
  // Empty or blank settings are a successful call that changes nothing.
  EXPECT_EQ(modify(""), "");
  EXPECT_EQ(modify(" \t "), "");
}

}  // namespace
}  // namespace qmrt::data
