// The drop-down positioning service: its settings, the walk up a control's
// containers, placement below an ordinary control and below the current cell of
// a Rowframe control (border, header, group bands, rows above, split scrolling),
// the work-space rule, and the answers that hide the drop-down.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "host/data/store/definition_registry.h"
#include "host/runtime/array.h"
#include "host/ui/ui_object.h"
#include "host/ui/ui_tree.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

using nlohmann::json;

// Header band 60, detail band 80, columns at x 5, 110 and 420, each at y 4 and 64 high, and four
// rows whose dept runs dev, dev, ops, ops; the Rowframe placements below are sums of these
// figures.
const char* kEmployees = R"json({"bands": {"header": 60, "detail": 80},
  "objects": [
    {"type": "column", "name": "emp_id", "coltype": "long", "x": 5, "y": 4, "width": 100, "height": 64},
    {"type": "column", "name": "name", "coltype": "char(30)", "x": 110, "y": 4, "width": 300, "height": 64},
    {"type": "column", "name": "dept", "coltype": "char(10)", "x": 420, "y": 4, "width": 200, "height": 64}],
  "data": [[1, "Ann", "dev"], [2, "Bob", "dev"], [3, "Cy", "ops"], [4, "Dee", "ops"]]})json";

class DropDownTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // Both definitions are registered by name before any window is built, so a Rowframe control
    // can name either one as its dataobject.
    auto& defs = rt().service<data::DefinitionRegistry>();
    defs.add_text("d_emp", kEmployees);
    json grouped = json::parse(kEmployees);
    // The grouped copy differs only by a group on dept with a header 50 high and a trailer 30
    // high.
    grouped["groups"] = json::parse(R"([{"columns": ["dept"], "header": 50, "trailer": 30}])");
    defs.add_text("d_empgroups", grouped.dump());
    service = create("n_cst_dropdown");
  }
  // A window of the given work space holding the controls, and the drop-down
  // "uo_dd" (300 x 200, hidden) beside them.
  void build(int ws_width, int ws_height, json controls) {
    // uo_dd is appended after the caller's controls; named() finds it by name wherever it sits.
    controls.push_back(json::parse(R"({"name": "uo_dd", "class": "userobject", "width": 300, "height": 200,
                                       "visible": false})"));
    // The window itself is always 2000 square; only the work-space size changes between cases, and
    // TheWorkSpaceRule is checked against that size.
    json desc = {
        {"class", "w_place"},           {"width", 2000},       {"height", 2000}, {"workspacewidth", ws_width},
        {"workspaceheight", ws_height}, {"controls", controls}};
    std::string error;
    window = build_window(rt(), desc, &error);
    // An ASSERT failure here ends build only; the calling test keeps running.
    ASSERT_NE(window, nullptr) << error;
    // The drop-down becomes the requestor, which is the object the service moves and shows or
    // hides.
    ASSERT_EQ(call(service, "of_setrequestor", {named("uo_dd")}).to_int64(), 1);
  }
  // Searches depth first through each object's control array, starting at the window; the first
  // match wins, and a missing or non-array control variable yields a null Value.
  Value named(const std::string& name, Object* in = nullptr) {
    Value* controls = variable(in ? in : window, "control");
    if (!controls || !controls->is_array()) return Value();
    for (const Value& c : controls->array()->items()) {
      Object* o = c.object();
      if (ui_of(o)->name == name) return ObjectValue(o, o->cls->type_word());
      // A nested match is returned before any later sibling is tried.
      if (Value inner = named(name, o); !inner.is_null()) return inner;
    }
    return Value();
  }
  int64_t position(const std::string& control, bool makevisible = true) {
    // makevisible defaults to true, so position() shows the drop-down unless the caller asks
    // otherwise.
    return call(service, "of_position", {named(control), Boolean(makevisible)}).to_int64();
  }
  std::pair<int64_t, int64_t> place() {
    Value dd = named("uo_dd");
    return {get(dd, "x").to_int64(), get(dd, "y").to_int64()};
  }
  bool shown() { return get(named("uo_dd"), "visible").as_bool(); }
  Value service;
  Object* window = nullptr;
};

TEST_F(DropDownTest, SettingsAreAFixedTable) {
  // Numbers 1 to 17 map to 3, 6, 12 or 0; 0 and -1 lie outside that range and answer 0.
  const std::pair<int, int> kSizes[] = {{1, 3},  {2, 3},  {3, 6},  {4, 6},  {5, 3},  {6, 3},  {7, 6},
                                        {8, 6},  {9, 12}, {10, 0}, {11, 0}, {12, 0}, {13, 0}, {14, 3},
                                        {15, 0}, {16, 3}, {17, 0}, {0, 0},  {-1, 0}};
  for (auto [number, size] : kSizes)
    EXPECT_EQ(call(service, "of_getsystemsetting", {Integer(static_cast<int16_t>(number))}).to_int64(), size)
        << number;
  // A null number also answers 0.
  EXPECT_EQ(call(service, "of_getsystemsetting", {Null(kTypeInteger)}).to_int64(), 0);
}

TEST_F(DropDownTest, BelowAnOrdinaryControlInItsContainers) {
  build(1000, 600, json::parse(R"([
    {"name": "sle_1", "class": "singlelineedit", "x": 100, "y": 40, "height": 60},
    {"name": "uo_1", "class": "userobject", "x": 200, "y": 50, "border": true, "borderstyle": "stylelowered!",
     "controls": [{"name": "sle_2", "class": "singlelineedit", "x": 100, "y": 40, "height": 60}]},
    {"name": "tab_1", "class": "tab", "x": 10, "y": 20, "controls": [
      {"name": "page_1", "class": "userobject", "x": 5, "y": 30, "border": true, "borderstyle": "stylebox!",
       "controls": [{"name": "sle_3", "class": "singlelineedit", "x": 1, "y": 2, "height": 10}]}]}])"));
  // sle_1 is at (100, 40) and 60 high, so the drop-down lands at x 100 and y 40 + 60 = 100.
  EXPECT_EQ(position("sle_1"), 1);
  EXPECT_EQ(place(), std::make_pair(int64_t{100}, int64_t{100}));
  EXPECT_TRUE(shown());

  Value x = Integer(0), y = Integer(0);
  // uo_1 sits at (200, 50) with a lowered border, and the parent position comes back as (206, 56):
  // the border adds 6 on each axis.
  EXPECT_EQ(
      call(service, "of_getparentposition", {named("sle_2"), Value::reference_to(x), Value::reference_to(y)})
          .to_int64(),
      1);
  EXPECT_EQ(std::make_pair(x.to_int64(), y.to_int64()), std::make_pair(int64_t{206}, int64_t{56}));
  EXPECT_EQ(position("sle_2"), 1);
  // sle_2's own place is added to its parent's: x 206 + 100 = 306, y 56 + 40 + 60 = 156.
  EXPECT_EQ(place(), std::make_pair(int64_t{306}, int64_t{156}));
  // A tab page's box border and the tab's own place (the tab adds no border).
  EXPECT_EQ(position("sle_3"), 1);
  EXPECT_EQ(place(), std::make_pair(int64_t{10 + 5 + 3 + 1}, int64_t{20 + 30 + 3 + 2 + 10}));

  Value w = Null(rt().find_class("window")->type_word());
  // The walk goes up through uo_1 to the window that build() made.
  EXPECT_EQ(call(service, "of_getparentwindow", {named("sle_2"), Value::reference_to(w)}).to_int64(), 1);
  EXPECT_EQ(w.object(), window);
}

TEST_F(DropDownTest, WithoutAWindowNothingChanges) {
  build(1000, 600, json::array());
  // Created on its own, this control has no window above it.
  Value loose = create("singlelineedit");
  EXPECT_EQ(call(service, "of_position", {loose, Boolean(true)}).to_int64(), -1);
  EXPECT_FALSE(shown());
  // x and y are seeded with 7 and 8, so an unchanged 7 afterwards shows that the failed call wrote
  // nothing.
  Value x = Integer(7), y = Integer(8);
  EXPECT_EQ(call(service, "of_getparentposition", {loose, Value::reference_to(x), Value::reference_to(y)})
                .to_int64(),
            -1);
  EXPECT_EQ(x.to_int64(), 7);
  // w starts as the window, so finding it null afterwards shows that a failed call clears the
  // reference.
  Value w = ObjectValue(window, window->cls->type_word());
  EXPECT_EQ(call(service, "of_getparentwindow", {loose, Value::reference_to(w)}).to_int64(), -1);
  EXPECT_TRUE(w.is_null());
  // A null control answers -1 where it would have raised a null-object error.
  w = ObjectValue(window, window->cls->type_word());
  EXPECT_EQ(call(service, "of_getparentwindow", {Null(loose.type()), Value::reference_to(w)}).to_int64(), -1);
  EXPECT_TRUE(w.is_null());
  // The null control leaves no runtime error recorded.
  EXPECT_TRUE(rt().raised_errors().empty());
  EXPECT_EQ(call(service, "of_setrequestor", {Null(loose.type())}).to_int64(), -1);
}

TEST_F(DropDownTest, TheWorkSpaceRule) {
  // Row 1: 800 + 300 runs past a work space 1000 wide, so x becomes 1000 - 300 - 3 = 697. Row 3:
  // 400 + 50 + 200 = 650 runs past 600, so y becomes 400 - 200 = 200. Row 4: 150 + 50 + 200 runs
  // past 300, and 150 - 200 is negative, so y stays at 200.
  struct Case {
    int ws_width, ws_height, x, y, height;
    int64_t placed_x, placed_y;
  } const kCases[] = {
      {1000, 2000, 800, 0, 10, 697, 10},  // shifted left, 3 inside the right edge
      {300, 2000, 800, 0, 10, 800, 10},   // no wider than the drop-down: x stays
      {1000, 600, 0, 400, 50, 0, 200},    // flipped above the control
      {1000, 300, 0, 150, 50, 0, 200},    // no room above either: y stays
  };
  // Each row builds a fresh window, so no row sees the controls of another row.
  for (const Case& c : kCases) {
    json controls = json::array();
    controls.push_back(
        {{"name", "sle_1"}, {"class", "singlelineedit"}, {"x", c.x}, {"y", c.y}, {"height", c.height}});
    build(c.ws_width, c.ws_height, controls);
    EXPECT_EQ(position("sle_1"), 1);
    EXPECT_EQ(place(), std::make_pair(c.placed_x, c.placed_y)) << c.ws_width << "x" << c.ws_height;
  }
}

TEST_F(DropDownTest, BelowTheCurrentCellOfARowframeControl) {
  struct Case {
    const char* name;
    const char* control;  // the Rowframe control's description
    // 1 means placed; the refusals are -2 for a title bar, -3 for a current row above the page,
    // and -4 both for a missing current column and for a place past 16 bits.
    int64_t rc;
    // Row 1: x = 40 + 6 (border) + 110 (name column) = 156; y = 30 + 6 + 4 (column y) + 60
    // (header) + 80 (row 2 above current row 3) + 64 (column height) + 3 = 247. Row 2 adds two
    // group headers, one trailer and two detail rows, and takes 38 off x because the pointer at
    // 500 is right of the split at 300. Row 3's pointer at 200 is left of the split, so
    // hscrollposition 10 is taken off x.
    int64_t placed_x, placed_y;
    bool shown;
  } const kCases[] = {
      {"no groups: border, header and one row above",
       R"({"dataobject": "d_emp", "currentrow": 3, "currentcolumn": "name", "firstrowonpage": 2})", 1,
       40 + 6 + 110, 30 + 6 + 4 + 60 + 80 + 64 + 3, true},
      {"a group begun above the page that breaks once more, split scrolling in the right pane",
       R"({"dataobject": "d_empgroups", "currentrow": 4, "currentcolumn": "name", "firstrowonpage": 2,
           "hsplitscroll": true, "pointerx": 500, "hscrollsplit": 300, "hscrollposition2": 350})",
       1, 40 + 6 + 110 - 38, 30 + 6 + 4 + 60 + 2 * 50 + 30 + 2 * 80 + 64 + 3, true},
      {"the pointer in the left pane uses the first position",
       R"({"dataobject": "d_emp", "currentrow": 2, "currentcolumn": "name", "firstrowonpage": 2,
           "hsplitscroll": true, "pointerx": 200, "hscrollsplit": 300, "hscrollposition": 10,
           "hscrollposition2": 350})",
       1, 40 + 6 + 110 - 10, 30 + 6 + 4 + 60 + 64 + 3, true},
      {"a title bar",
       R"({"dataobject": "d_emp", "currentrow": 2, "currentcolumn": "name", "titlebar": true})", -2, 0, 0,
       false},
      {"the current row above the page",
       R"({"dataobject": "d_emp", "currentrow": 1, "currentcolumn": "name", "firstrowonpage": 3})", -3, 0, 0,
       false},
      {"no current column", R"({"dataobject": "d_emp", "currentrow": 1, "firstrowonpage": 1})", -4, 0, 0,
       false},
      {"a place beyond 16 bits", R"({"dataobject": "d_emp", "currentrow": 4, "currentcolumn": "name",
           "firstrowonpage": 1, "y": 32700})",
       -4, 0, 0, false},
  };
  for (const Case& c : kCases) {
    json rf = json::parse(c.control);
    rf["name"] = "rf_1";
    rf["class"] = "u_rf";
    // x and y default to 40 and 30 unless a row gives its own, as the 16-bit row does with y
    // 32700.
    if (!rf.contains("x")) rf["x"] = 40;
    if (!rf.contains("y")) rf["y"] = 30;
    // Every row gets the lowered border, which adds 6 on each axis as in the ordinary-control
    // test.
    rf["border"] = true;
    rf["borderstyle"] = "stylelowered!";
    json controls = json::array();
    controls.push_back(rf);
    build(1000, 2000, controls);
    // Shown beforehand, so that a refusal visibly hides it.
    set_variable(named("uo_dd").object(), "visible", Boolean(true));
    EXPECT_EQ(position("rf_1"), c.rc) << c.name;
    EXPECT_EQ(shown(), c.shown) << c.name;
    // Only an answer of 1 moves the drop-down.
    if (c.rc == 1) {
      EXPECT_EQ(place(), std::make_pair(c.placed_x, c.placed_y)) << c.name;
    } else {
      // build() gives uo_dd no x or y, so (0, 0) is its place as built.
      EXPECT_EQ(place(), std::make_pair(int64_t{0}, int64_t{0})) << c.name << ": not moved";
    }
  }
}

TEST_F(DropDownTest, MakeVisibleFalseLeavesAHiddenDropDownHidden) {
  build(1000, 600,
        json::parse(R"([{"name": "sle_1", "class": "singlelineedit", "x": 100, "y": 40, "height": 60}])"));
  // It is placed exactly as with makevisible true, at (100, 100), but it stays hidden because it
  // started hidden.
  EXPECT_EQ(position("sle_1", false), 1);
  EXPECT_EQ(place(), std::make_pair(int64_t{100}, int64_t{100}));
  EXPECT_FALSE(shown());
}

}  // namespace
}  // namespace qmrt::testing
