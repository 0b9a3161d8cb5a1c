// The Rowframe control: its place in a window's control tree with its
// properties, its current row and column with a pending edit that AcceptText
// validates through the control's events, group breaks, scrolling and the
// pointer, and the find-and-replace target over its cells.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/data/store/definition_registry.h"
#include "host/runtime/array.h"
#include "host/runtime/declaration.h"
#include "host/ui/rowframe_model.h"
#include "host/ui/ui_tree.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

using nlohmann::json;

// The definition has a header and a detail band and one group that breaks on dept, with its own
// header and trailer heights. It has four visible columns and a hidden secret column. It has four
// rows: rows 1 and 2 are in dev, rows 3 and 4 in ops. Row 3 has a null salary and row 4 a null
// secret.
const char* kEmployees = R"json({"bands": {"header": 60, "detail": 80},
  "groups": [{"columns": ["dept"], "header": 50, "trailer": 30}],
  "objects": [
    {"type": "column", "name": "emp_id", "coltype": "long", "x": 5, "y": 4, "width": 100, "height": 64},
    {"type": "column", "name": "name", "coltype": "char(30)", "x": 110, "y": 4, "width": 300, "height": 64},
    {"type": "column", "name": "dept", "coltype": "char(10)", "x": 420, "y": 4, "width": 200, "height": 64},
    {"type": "column", "name": "salary", "coltype": "decimal(2)", "x": 630, "y": 4, "width": 200, "height": 64},
    {"type": "column", "name": "secret", "coltype": "char(10)", "visible": "0"}],
  "data": [[1, "Ann Smith", "dev", "100", "ann"], [2, "bob annex", "dev", "200", "ann"],
           [3, "Cy", "ops", null, "ann"], [4, "Dee Ann", "ops", "150", null]]})json";

// For each test the fixture builds window w_emp. The window holds userobject uo_1, which holds
// rf_1 of class u_emp over d_emp, with current row 2, current column name and the scroll values
// from the description. rf is that control as a script value.
class RowframeControlTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // The definition is registered before the window is built, because the control's dataobject
    // looks it up by name, and an unknown name fails the build.
    rt().service<data::DefinitionRegistry>().add_text("d_emp", kEmployees);
    // The control's class answers itemchanged with `answer` and notes both events.
    DeclaredClass dc;
    dc.name = "u_emp";
    dc.ancestor = "u_rf";
    dc.variables = {"public long answer", "public string notes"};
    // note makes one script per event. The script appends "event(row,column,data);" to notes, so a
    // test can read both the order and the arguments of the events. itemerror always answers 0.
    auto note = [](const char* event) {
      return [event](Script& s) {
        std::string n(s.var("notes").str());
        n += std::string(event) + "(" + std::to_string(s.arg(1).to_int64()) + "," +
             std::string(s.arg(2).str()) + "," + std::string(s.arg(3).str()) + ");";
        s.set("notes", String(n));
        // answer is read when the event fires, so writing it between two AcceptText calls changes
        // only the later one.
        s.answer(std::string_view(event) == "itemchanged" ? s.var("answer") : Long(0));
      };
    };
    dc.scripts = {{"event long itemchanged(long row, string as_column, string as_data)", note("itemchanged")},
                  {"event long itemerror(long row, string as_column, string as_data)", note("itemerror")}};
    rt().declare_class(dc);
    std::string error;
    // build_window returns null and fills error when the description is refused; the control sits
    // one level down, inside uo_1.
    window = build_window(rt(), json::parse(R"({"class": "w_emp", "controls": [
        {"name": "uo_1", "class": "userobject", "controls": [
          {"name": "rf_1", "class": "u_emp", "dataobject": "d_emp", "x": 40, "y": 30, "width": 900,
           "height": 500, "titlebar": true, "border": true, "borderstyle": "stylelowered!",
           "hsplitscroll": true, "currentrow": 2, "currentcolumn": "name", "pointerx": 500,
           "hscrollsplit": 300, "hscrollposition2": 350, "firstrowonpage": 2}]}]})"),
                          &error);
    ASSERT_NE(window, nullptr) << error;
    // The window's first control is uo_1 and uo_1's first control is rf_1; at() throws rather than
    // read past an empty array.
    Object* uo = variable(window, "control")->array()->items().at(0).object();
    Object* o = variable(uo, "control")->array()->items().at(0).object();
    // The object is wrapped with its class's type word, so call and get dispatch as on a script
    // variable of that class.
    rf = ObjectValue(o, o->cls->type_word());
  }
  // Rows are 1-based: text(2, "salary") reads the second data row, "200" before any edit.
  std::string text(int32_t row, const char* column) {
    return std::string(call(rf, "getitemstring", {Long(row), String(column)}).str());
  }
  Object* window = nullptr;
  Value rf;
};

TEST_F(RowframeControlTest, TheControlSitsInItsWindowWithItsProperties) {
  EXPECT_EQ(call(rf, "typeof").enum_value(), 18);
  EXPECT_EQ(call(rf, "classname").str(), "rf_1");
  EXPECT_EQ(call(call(rf, "getparent"), "classname").str(), "uo_1");
  EXPECT_TRUE(rowframe_of(rf.object()));
  // Booleans are compared as 0 or 1, so titlebar, border and hsplitscroll can sit beside integer
  // properties in one table.
  struct Case {
    const char* property;
    int64_t value;
  } const kCases[] = {{"x", 40},       {"y", 30},     {"width", 900},     {"height", 500},
                      {"titlebar", 1}, {"border", 1}, {"borderstyle", 5}, {"hsplitscroll", 1}};
  for (const auto& c : kCases) {
    const Value& v = *variable(rf.object(), c.property);
    EXPECT_EQ(v.type() == kTypeBoolean ? int64_t{v.as_bool()} : v.to_int64(), c.value) << c.property;
  }
  EXPECT_EQ(call(rf, "__get_attribute_dataobject").str(), "d_emp");
  EXPECT_EQ(call(rf, "getrow").as_int32(), 2);
  EXPECT_EQ(call(rf, "getcolumnname").str(), "name");
  EXPECT_EQ(call(rf, "pointerx").as_int16(), 500);
  EXPECT_EQ(call(rf, "setfocus").as_int16(), 1);
  // describe takes keys separated by spaces and answers their values joined by newlines, in order.
  // 2, 300 and 350 come from the description. HorizontalScrollPosition was never set, so it reads
  // 0. name.X is 110 from the definition. Header.1.Height is the dept group's header, 50.
  EXPECT_EQ(call(rf, "describe",
                 {String("Rowframe.FirstRowOnPage Rowframe.HorizontalScrollSplit "
                         "Rowframe.HorizontalScrollPosition Rowframe.HorizontalScrollPosition2 "
                         "name.X Rowframe.Header.1.Height")})
                .str(),
            "2\n300\n0\n350\n110\n50");
  // move writes the x variable itself, so the property reads back the new position.
  EXPECT_EQ(call(rf, "move", {Integer(7), Integer(8)}).as_int16(), 1);
  EXPECT_EQ(variable(rf.object(), "x")->as_int16(), 7);
}

TEST_F(RowframeControlTest, AcceptTextValidatesThePendingEditThroughTheEvents) {
  // salary is decimal(2), so "lots" cannot be read as its type. AcceptText fires itemerror instead
  // of itemchanged and answers -1.
  ASSERT_EQ(call(rf, "setcolumn", {String("salary")}).as_int16(), 1);
  ASSERT_EQ(call(rf, "settext", {String("lots")}).as_int16(), 1);
  EXPECT_EQ(call(rf, "accepttext").as_int16(), -1);
  EXPECT_EQ(get(rf, "notes").str(), "itemerror(2,salary,lots);");
  EXPECT_EQ(call(rf, "gettext").str(), "lots");  // still pending
  // Moving on would lose it: the current cell stays.
  EXPECT_EQ(call(rf, "setrow", {Long(3)}).as_int16(), -1);
  // setcolumn refuses as well, so both row 2 and column salary stay current.
  EXPECT_EQ(call(rf, "setcolumn", {String("name")}).as_int16(), -1);
  EXPECT_EQ(call(rf, "getrow").as_int32(), 2);
  // The itemchanged answer decides the outcome. With 1, AcceptText answers -1 and the edit stays
  // pending. With 2, AcceptText answers 1 but the cell keeps 200, which gettext then shows. With
  // 0, the edit is written to the item.
  struct Case {
    int32_t answer;
    const char* edit;
    int16_t accepted;
    const char* item;     // salary of row 2 afterwards
    const char* pending;  // gettext afterwards
  } const kCases[] = {
      {1, "12.5", -1, "200", "12.5"},     // rejected: still pending
      {2, "13", 1, "200", "200"},         // dropped
      {0, "14.25", 1, "14.25", "14.25"},  // taken
  };
  for (const auto& c : kCases) {
    // answer is written straight into its variable slot, found by position, so the next
    // itemchanged reads it without any script assignment.
    rf.object()->vars[static_cast<size_t>(rf.object()->cls->variable_position("answer"))] = Long(c.answer);
    call(rf, "settext", {String(c.edit)});
    EXPECT_EQ(call(rf, "accepttext").as_int16(), c.accepted) << c.edit;
    EXPECT_EQ(text(2, "salary"), c.item) << c.edit;
    EXPECT_EQ(call(rf, "gettext").str(), c.pending) << c.edit;
  }
  // notes accumulates across all three passes, so only the entry for the taken edit is searched
  // for.
  EXPECT_NE(std::string(get(rf, "notes").str()).find("itemchanged(2,salary,14.25);"), std::string::npos);
  // Moving with an edit that goes in takes it along.
  call(rf, "settext", {String("15")});
  // The pending "15" passes itemchanged, because answer is still 0. It is written to row 2 before
  // the current row moves to 3.
  EXPECT_EQ(call(rf, "setrow", {Long(3)}).as_int16(), 1);
  EXPECT_EQ(text(2, "salary"), "15");
  // Only row 2 was changed, by 14.25 and then 15, so one row is modified.
  EXPECT_EQ(call(rf, "modifiedcount").as_int32(), 1);
}

TEST_F(RowframeControlTest, GroupBreaksScrollingAndTheFirstRowOnThePage) {
  struct Case {
    int32_t row;
    int16_t level;
    int32_t expected;
  } const kCases[] = {{0, 1, 1}, {1, 1, 1}, {2, 1, 3}, {3, 1, 3}, {4, 1, 0}, {1, 2, -1}};
  for (const auto& c : kCases)
    EXPECT_EQ(call(rf, "findgroupchange", {Long(c.row), Integer(c.level)}).as_int32(), c.expected) << c.row;
  // scrolltorow also makes row 3 current and puts it first on the page.
  EXPECT_EQ(call(rf, "scrolltorow", {Long(3)}).as_int16(), 1);
  EXPECT_EQ(call(rf, "getrow").as_int32(), 3);
  EXPECT_EQ(call(rf, "describe", {String("Rowframe.FirstRowOnPage")}).str(), "3");
  // 99 is past the last row: the call still answers 1 and the first row on the page becomes 4, the
  // last row.
  EXPECT_EQ(call(rf, "scrolltorow", {Long(99)}).as_int16(), 1);
  EXPECT_EQ(call(rf, "describe", {String("Rowframe.FirstRowOnPage")}).str(), "4");
  // modify answers an empty string on success, and FirstRowOnPage can be set through it directly.
  EXPECT_EQ(call(rf, "modify", {String("Rowframe.FirstRowOnPage=1")}).str(), "");
  EXPECT_EQ(call(rf, "describe", {String("Rowframe.FirstRowOnPage")}).str(), "1");
}

TEST_F(RowframeControlTest, FindAndReplaceWalkCellsInRowAndColumnOrder) {
  // Starting at row 1, column 1 (emp_id) puts the first search before any name cell.
  call(rf, "setrow", {Long(1)});
  call(rf, "setcolumn", {Integer(1)});
  struct Case {
    const char* sought;
    bool forward, insensitive, whole_word;
    int16_t found;       // the match's length, 0 none
    int32_t row;         // current afterwards
    const char* column;  // current afterwards
    // find answers the match's length, 0 when no match is left, and -1 for an empty sought text.
    // The match becomes the selection and its cell becomes current, and the next search starts
    // from that selection.
    const char* selected;
  } const kCases[] = {
      {"ann", true, true, false, 3, 1, "name", "Ann"},
      {"ann", true, true, false, 3, 2, "name", "ann"},    // the next match, past the caret
      {"ann", true, false, true, 0, 2, "name", "ann"},    // "annex" is no whole word: none left
      {"Ann", false, false, false, 3, 1, "name", "Ann"},  // backwards from the selection
      {"Ann", false, false, false, 0, 1, "name", "Ann"},  // never wraps
      {"Ann", true, false, true, 3, 4, "name", "Ann"},    // the hidden column is not searched
      {"", true, false, false, -1, 4, "name", "Ann"},
  };
  // The cases run in order, so each one starts from the current cell and selection that the
  // previous case left.
  for (const auto& c : kCases) {
    EXPECT_EQ(call(rf, "find",
                   {String(c.sought), Boolean(c.forward), Boolean(c.insensitive), Boolean(c.whole_word),
                    Boolean(true)})
                  .as_int16(),
              c.found)
        << c.sought;
    EXPECT_EQ(call(rf, "getrow").as_int32(), c.row) << c.sought;
    EXPECT_EQ(call(rf, "getcolumnname").str(), c.column) << c.sought;
    EXPECT_EQ(call(rf, "selectedtext").str(), c.selected) << c.sought;
  }
  // Replace all as the find service runs it: replace the selection when it is the
  // text, then find the next; the loop ends because the search never wraps.
  call(rf, "setrow", {Long(1)});
  call(rf, "setcolumn", {Integer(1)});
  // An empty selection at the start of emp_id means the first pass replaces nothing and only
  // searches.
  call(rf, "selecttext", {Long(1), Long(0)});
  int passes = 0;
  bool ongoing = false;
  // The pair of setredraw calls counts as two redraw changes, checked after the loop.
  EXPECT_EQ(call(rf, "setredraw", {Boolean(false)}).as_int16(), 1);
  // guard caps the loop at 20 passes in case the search keeps finding text.
  for (int guard = 0; guard < 20; ++guard) {
    if (call(rf, "selectedtext").str() == "ann") call(rf, "replacetext", {String("ann-ann")});
    // After a first hit, findnext reuses the find's settings. It resumes after the inserted
    // "ann-ann", so neither copy of ann in it is found again, and r becomes 0.
    int16_t r = ongoing ? call(rf, "findnext").as_int16()
                        : call(rf, "find",
                               {String("ann"), Boolean(true), Boolean(false), Boolean(false), Boolean(true)})
                              .as_int16();
    ongoing = r > 0;
    if (r < 1) break;
    ++passes;
  }
  call(rf, "setredraw", {Boolean(true)});
  // The search is case-sensitive, so it skips "Ann" in rows 1 and 4 as well as the hidden secret
  // column, and only row 2's "annex" matches.
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(text(2, "name"), "bob ann-annex");
  EXPECT_EQ(rowframe_of(rf.object())->redraw_changes, 2);
  // A replacement must read as the column's type.
  call(rf, "setrow", {Long(1)});
  call(rf, "setcolumn", {String("salary")});
  // From row 1's salary, "100" is the cell itself, a match of 3 characters.
  EXPECT_EQ(call(rf, "find", {String("100"), Boolean(true), Boolean(false), Boolean(false), Boolean(true)})
                .as_int16(),
            3);
  // "x" cannot be read as decimal(2), so replacetext answers -1 and the cell keeps 100. A
  // replacement that reads as the type answers its own length, 3 for "2.5", and clears the
  // selection.
  EXPECT_EQ(call(rf, "replacetext", {String("x")}).as_int16(), -1);
  EXPECT_EQ(text(1, "salary"), "100");
  EXPECT_EQ(call(rf, "replacetext", {String("2.5")}).as_int16(), 3);
  EXPECT_EQ(text(1, "salary"), "2.5");
  EXPECT_EQ(call(rf, "selectedtext").str(), "");
  call(rf, "setcolumn", {String("name")});
  EXPECT_EQ(call(rf, "replacetext", {String("y")}).as_int16(), -1);  // the selection stayed in its cell
}

TEST_F(RowframeControlTest, ADescriptionOfTheControlIsCheckedKeyByKey) {
  struct Case {
    const char* control;
    const char* message;
  } const kCases[] = {
      {R"({"name": "rf_x", "class": "u_rf", "dataobject": "d_nosuch"})", "d_nosuch"},
      {R"({"name": "rf_x", "class": "u_rf", "definition": {"objects": []}})", "definition"},
      {R"({"name": "rf_x", "class": "u_rf", "dataobject": "d_emp", "currentrow": 9})", "currentrow"},
      {R"({"name": "rf_x", "class": "u_rf", "dataobject": "d_emp", "currentcolumn": "nosuch"})",
       "currentcolumn"},
      {R"({"name": "rf_x", "class": "u_rf", "dataobject": "d_emp", "filter": "nosuch = 1"})", "filter"},
      {R"({"name": "rf_x", "class": "u_rf", "pointerx": "left"})", "pointerx"},
  };
  // Each bad description fails on a single key: the error text contains either that key or the
  // unknown name. A current row of 9 is past the 4 rows, and pointerx must be a number.
  for (const auto& c : kCases) {
    std::string error;
    json desc = json::parse(std::string(R"({"class": "w_bad", "controls": [)") + c.control + "]}");
    EXPECT_EQ(build_window(rt(), desc, &error), nullptr) << c.control;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  std::string error;
  // The definition can be given inline. The filter drops n = 1 and "n D" sorts the rest
  // descending, so 2 rows remain and row 1 is 3.
  Object* w = build_window(rt(), json::parse(R"({"class": "w_good", "controls": [
      {"name": "rf_2", "class": "u_rf", "definition": {"objects": [{"type": "column", "name": "n", "coltype": "long"}],
       "data": [[3], [1], [2]]}, "filter": "n > 1", "sort": "n D"}]})"),
                           &error);
  ASSERT_NE(w, nullptr) << error;
  // rf_2 sits directly in the window, so it is the window's first control.
  Value rf2 = variable(w, "control")->array()->items().at(0);
  EXPECT_EQ(call(rf2, "rowcount").as_int32(), 2);
  EXPECT_EQ(call(rf2, "getitemnumber", {Long(1), String("n")}).as_double(), 3.0);
}

}  // namespace
}  // namespace qmrt::testing
