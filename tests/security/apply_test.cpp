// Securing windows built from JSON: the names controls are looked up under
// (user objects, tabs, tab pages, a Rowframe control), every control kind with
// the visible-only ones, menus walked last item first with the override and the
// further flag, the menu's own rows as fallback, controls secured again by their
// class, control arrays, the MDI client passed over, unknown kinds reported
// without a halt, and a Rowframe control's rows told apart from a longer name's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "host/data/store/definition_registry.h"
#include "host/runtime/array.h"
#include "host/ui/message_boxes.h"
#include "host/ui/ui_object.h"
#include "host/ui/ui_tree.h"
#include "tests/security/security_fixture.h"

namespace qmrt::testing {
namespace {

using nlohmann::json;

// d_emp has two columns, emp_id and salary. The Rowframe controls below load it through their
// "dataobject" key.
const char* kEmp = R"json({"objects": [
    {"type": "column", "name": "emp_id", "coltype": "long"},
    {"type": "column", "name": "salary", "coltype": "decimal(2)"}]})json";

class ApplyTest : public SecurityTest {
 protected:
  // The definition is registered after the base SetUp, so it is there before any window that uses
  // d_emp is built.
  void SetUp() override {
    SecurityTest::SetUp();
    rt().service<data::DefinitionRegistry>().add_text("d_emp", kEmp);
  }
  // On a build failure the test fails with the builder's error and gets a null Value back.
  Value window(const std::string& description) {
    std::string error;
    Object* w = build_window(rt(), json::parse(description), &error);
    EXPECT_NE(w, nullptr) << error;
    return w ? ObjectValue(w, w->cls->type_word()) : Value();
  }
  // A control or menu item by its path of names below the window.
  Object* at(const Value& w, const std::string& path) {
    Object* o = w.object();
    size_t from = 0;
    // Each dotted segment is looked for in the current object's "control" and "item" arrays. If
    // several children match, the last one wins. The loop ends with a break once no dot is left.
    while (from <= path.size()) {
      size_t dot = path.find('.', from);
      // The last segment has no dot after it, so it takes the rest of the path.
      std::string name = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
      Object* found = nullptr;
      for (const char* array : {"control", "item"}) {
        Value* children = variable(o, array);
        if (!children || !children->is_array()) continue;
        for (const Value& c : children->array()->items())
          if (ui_of(c.object())->name == name) found = c.object();
      }
      // A path may start with the window's menu, such as "M_Main" in "M_Main.m_file", which is
      // reached through the menuid variable.
      if (!found && variable(o, "menuid") && name == ui_of(variable(o, "menuid")->object())->name)
        found = variable(o, "menuid")->object();
      EXPECT_NE(found, nullptr) << "no " << name << " in " << path;
      // An unknown name fails the test and returns nullptr, so the helpers that read flags get no
      // object.
      if (!found) return nullptr;
      o = found;
      if (dot == std::string::npos) break;
      from = dot + 1;
    }
    return o;
  }
  bool enabled(const Value& w, const std::string& path) { return boolean_variable(at(w, path), "enabled"); }
  bool visible(const Value& w, const std::string& path) { return boolean_variable(at(w, path), "visible"); }
  bool toolbar(const Value& w, const std::string& path) {
    return boolean_variable(at(w, path), "toolbaritemvisible");
  }
  // The answer is of_setsecurity's boolean result on the fixture's security object sec.
  bool secure(const Value& object) {
    return call(sec, "of_setsecurity", {object}).as_bool();
  }
};

// The window has a button named in mixed case, a user object with a nested button, and a tab whose
// page holds a Rowframe control.
const char* kOrder = R"({"class": "w_order", "controls": [
    {"name": "cb_OK", "class": "commandbutton"},
    {"name": "uo_detail", "class": "u_detail", "ancestor": "userobject", "controls": [
      {"name": "cb_save", "class": "commandbutton"}]},
    {"name": "tab_1", "class": "tab", "controls": [
      {"name": "tabpage_1", "class": "userobject", "controls": [
        {"name": "rf_1", "class": "u_rf", "dataobject": "d_emp"}]}]}]})";

// The rows are written as "cb_ok" while the control is "cb_OK", so names match regardless of case.
// Status D disables each control but leaves it visible. Before init, of_setsecurity answers false
// and changes nothing.
TEST_F(ApplyTest, ControlsAreLookedUpByTheirPathsBelowTheWindow) {
  for (const char* control :
       {"cb_ok", "uo_detail", "uo_detail.cb_save", "tab_1", "tab_1.tabpage_1", "tab_1.tabpage_1.rf_1"})
    right("w_order", control, "ann", "D");
  Value w = window(kOrder);
  EXPECT_FALSE(secure(w));  // not initialised
  EXPECT_TRUE(enabled(w, "cb_OK"));
  ASSERT_EQ(init("payroll", "ann"), 1);
  EXPECT_TRUE(secure(w));
  for (const char* path : {"cb_OK", "uo_detail", "uo_detail.cb_save", "tab_1", "tab_1.tabpage_1",
                           "tab_1.tabpage_1.rf_1"}) {
    EXPECT_FALSE(enabled(w, path)) << path;
    EXPECT_TRUE(visible(w, path)) << path;
  }
  // Afterwards the list shows the window's rows.
  EXPECT_EQ(get(sec, "is_currfilter").str(), "window='w_order'");
}

// The menu has its own row under m_main, but the window w_plain has none. Securing answers false,
// and the menu item stays visible.
TEST_F(ApplyTest, AWindowWithoutRowsIsLeftAlone) {
  right("m_main", "m_file", "ann", "I");
  Value w = window(R"({"class": "w_plain", "menu": {"name": "m_main", "items": [{"name": "m_file"}]},
                       "controls": [{"name": "cb_ok", "class": "commandbutton"}]})");
  ASSERT_EQ(init("payroll", "ann"), 1);
  EXPECT_FALSE(secure(w));
  EXPECT_TRUE(visible(w, "m_main.m_file"));
}

TEST_F(ApplyTest, EveryControlKindTakesItsStatusAndTheVisibleOnlyKindsKeepEnabled) {
  const char* kinds[] = {"checkbox", "commandbutton", "u_rf", "dropdownlistbox", "dropdownpicturelistbox",
                         "editmask", "graph", "groupbox", "hprogressbar", "hscrollbar", "htrackbar", "line",
                         "listbox", "u_lvs", "multilineedit", "olecontrol", "olecustomcontrol", "oval",
                         "picture", "picturebutton", "picturehyperlink", "picturelistbox", "radiobutton",
                         "rectangle", "u_rte", "roundrectangle", "singlelineedit", "statichyperlink",
                         "statictext", "tab", "treeview", "userobject", "vprogressbar", "vscrollbar",
                         "vtrackbar"};
  const std::set<std::string> visible_only = {"hprogressbar", "hscrollbar", "htrackbar", "line", "oval",
                                              "rectangle", "roundrectangle", "vprogressbar", "vscrollbar",
                                              "vtrackbar"};
  json controls = json::array();
  for (const char* k : kinds) {
    controls.push_back({{"name", std::string("x_") + k}, {"class", k}});
    right("w_kinds", std::string("x_") + k, "ann", "D");
  }
  Value w = window(json{{"class", "w_kinds"}, {"controls", controls}}.dump());
  ASSERT_EQ(init("payroll", "ann"), 1);
  EXPECT_TRUE(secure(w));
  for (const char* k : kinds) {
    const std::string path = std::string("x_") + k;
    EXPECT_EQ(enabled(w, path), visible_only.count(k) == 1) << k;
    EXPECT_TRUE(visible(w, path)) << k;
  }
  sql("UPDATE security_info SET status = 'I', \"window\" = 'w_kinds2'");
  json w2 = {{"class", "w_kinds2"}, {"controls", controls}};
  Value w_2 = window(w2.dump());
  EXPECT_TRUE(secure(w_2));
  for (const char* k : kinds) {
    EXPECT_FALSE(visible(w_2, std::string("x_") + k)) << k;
    EXPECT_EQ(enabled(w_2, std::string("x_") + k), visible_only.count(k) == 1) << k;
  }
  EXPECT_TRUE(rt().service<MessageBoxes>().asked().empty());
}

// The menu is named "M_Main" in mixed case. m_edit has two levels below it, and the other items
// have one.
const char* kMenuWindow = R"({"class": "w_menu", "controls": [{"name": "cb_ok", "class": "commandbutton"}],
  "menu": {"name": "M_Main", "items": [
    {"name": "m_file", "items": [{"name": "m_open"}, {"name": "m_exit"}]},
    {"name": "m_edit", "items": [{"name": "m_cut", "items": [{"name": "m_cutall"}]}]},
    {"name": "m_help", "items": [{"name": "m_about"}]}]}})";

TEST_F(ApplyTest, AHiddenMenuItemDisablesEverythingBelowIt) {
  right("w_menu", "m_edit", "ann", "I");
  right("w_menu", "m_cut", "ann", "E");  // never looked up: its parent ended hidden
  right("w_menu", "m_open", "ann", "D");
  right("w_menu", "m_about", "ann", "E");  // never looked up: the application hid m_help
  Value w = window(kMenuWindow);
  // The application hides m_help before securing, so nothing under it is looked up.
  set_variable(at(w, "M_Main.m_help"), "visible", Boolean(false));
  ASSERT_EQ(init("payroll", "ann"), 1);
  ASSERT_EQ(load("w_menu"), 1);
  Value menu = ObjectValue(at(w, "M_Main"), at(w, "M_Main")->cls->type_word());
  // Counted: m_edit and m_open; the items below m_edit and m_help are not.
  EXPECT_EQ(call(sec, "of_setmenu", {String("w_menu"), menu}).as_int16(), 2);
  EXPECT_FALSE(visible(w, "M_Main.m_edit"));
  EXPECT_FALSE(enabled(w, "M_Main.m_edit"));
  EXPECT_FALSE(toolbar(w, "M_Main.m_edit"));
  for (const char* below : {"M_Main.m_edit.m_cut", "M_Main.m_edit.m_cut.m_cutall", "M_Main.m_help.m_about"}) {
    EXPECT_FALSE(enabled(w, below)) << below;
    EXPECT_FALSE(toolbar(w, below)) << below;
    EXPECT_TRUE(visible(w, below)) << below;
  }
  EXPECT_FALSE(enabled(w, "M_Main.m_file.m_open"));
  EXPECT_TRUE(toolbar(w, "M_Main.m_file.m_open"));  // disabled, still visible
  EXPECT_TRUE(enabled(w, "M_Main.m_file.m_exit"));
}

// A subclass of n_cst_security appends each item name it is asked about and then defers to the
// ancestor. The order of that text is the order of the walk.
TEST_F(ApplyTest, TheMenuWalkVisitsTheLastItemFirst) {
  // Every item visited is looked up: the walk's order shows in the order of finds.
  DeclaredClass dc;
  dc.name = "t_noting_security";
  dc.ancestor = "n_cst_security";
  dc.variables = {"public string visited"};
  dc.scripts = {{"function integer of_setstate(string as_win, string as_itemname, ref boolean ab_enabled, "
                 "ref boolean ab_visible)",
                 [](Script& s) {
                   s.set("visited", String(std::string(s.var("visited").str()) + std::string(s.arg(2).str()) + " "));
                   // The ref booleans go on through pass_arg, so the ancestor's changes reach
                   // of_setmenu.
                   s.answer(s.call_ancestor("of_setstate", s.arg(1), s.arg(2), s.pass_arg(3), s.pass_arg(4)));
                 }}};
  rt().declare_class(dc);
  sec = create("t_noting_security");
  Value w = window(kMenuWindow);
  // The window's only row is for cb_ok, so no menu item is changed and of_setmenu answers 0.
  right("w_menu", "cb_ok", "ann", "E");
  ASSERT_EQ(init("payroll", "ann"), 1);
  Value menu = ObjectValue(at(w, "M_Main"), at(w, "M_Main")->cls->type_word());
  EXPECT_EQ(call(sec, "of_setmenu", {String("w_menu"), menu}).as_int16(), 0);
  // The menu itself is visited first, under its lower-cased name. At each level the last item
  // comes first, and each item's children follow at once: m_help before m_edit before m_file, and
  // m_exit before m_open.
  EXPECT_EQ(get(sec, "visited").str(), "m_main m_help m_about m_edit m_cut m_cutall m_file m_exit m_open ");
}

// The window has rows, but none for its menu items, so the rows under the lower-cased menu name
// apply. Once a single item has a row under the window, the menu's own rows are ignored.
TEST_F(ApplyTest, TheMenusOwnRowsApplyWhenTheWindowsNameNone) {
  right("w_menu", "cb_ok", "ann", "E");
  right("m_main", "m_exit", "ann", "I");
  Value w = window(kMenuWindow);
  ASSERT_EQ(init("payroll", "ann"), 1);
  EXPECT_TRUE(secure(w));
  EXPECT_FALSE(visible(w, "M_Main.m_file.m_exit"));  // under the lower-cased menu name
  // One item named under the window: the menu's own rows are never consulted.
  right("w_menu", "m_help", "ann", "D");
  // A new object is initialised after the m_help row is added, so its rows include it.
  Value fresh = create("n_cst_security");
  ASSERT_EQ(call(fresh, "of_initsecurity", {tr, String("payroll"), String("ann"), String("")}).as_int16(), 1);
  Value w2 = window(kMenuWindow);
  EXPECT_TRUE(call(fresh, "of_setsecurity", {w2}).as_bool());
  EXPECT_FALSE(enabled(w2, "M_Main.m_help"));
  EXPECT_TRUE(visible(w2, "M_Main.m_file.m_exit"));
}

// cb_ok inside uo_addr is found by its name under the user object's class u_address. cb_plain has
// no row and takes the commandbutton class row, D. cb_other keeps its own row, E, rather than its
// class's.
TEST_F(ApplyTest, AControlWithoutARowIsSecuredByItsClass) {
  right("w_addr", "cb_other", "ann", "E");
  right("u_address", "cb_ok", "ann", "I");      // named relative to the user object
  right("commandbutton", "commandbutton", "ann", "D");
  Value w = window(R"({"class": "w_addr", "controls": [
      {"name": "uo_addr", "class": "u_address", "ancestor": "userobject", "controls": [
        {"name": "cb_ok", "class": "commandbutton"}]},
      {"name": "cb_other", "class": "commandbutton"},
      {"name": "cb_plain", "class": "commandbutton"}]})");
  ASSERT_EQ(init("payroll", "ann"), 1);
  EXPECT_TRUE(secure(w));
  EXPECT_FALSE(visible(w, "uo_addr.cb_ok"));
  EXPECT_FALSE(enabled(w, "cb_plain"));
  EXPECT_TRUE(enabled(w, "cb_other"));
}

// In the order cb_a, cb_b, the last element is cb_b, which is secured by its class and counts 0.
// Reversed, the last is cb_a, whose own row counts 1. An empty array answers 0 but still moves the
// filter to w_other.
TEST_F(ApplyTest, AControlArrayAnswersTheCountOfItsLastElement) {
  right("w_pair", "cb_a", "ann", "E");
  right("commandbutton", "commandbutton", "ann", "I");
  Value w = window(R"({"class": "w_pair", "controls": [{"name": "cb_a", "class": "commandbutton"},
                                                       {"name": "cb_b", "class": "commandbutton"}]})");
  ASSERT_EQ(init("payroll", "ann"), 1);
  ASSERT_EQ(load("w_pair"), 1);
  Value controls = *variable(w.object(), "control");
  EXPECT_EQ(call(sec, "of_setcontrolarray", {String("w_pair"), controls, String("")}).as_int16(), 0);
  EXPECT_FALSE(visible(w, "cb_b"));  // by its class
  EXPECT_TRUE(visible(w, "cb_a"));
  Array reversed(controls.array()->element_type());
  reversed.push_back(controls.array()->items()[1]);
  reversed.push_back(controls.array()->items()[0]);
  EXPECT_EQ(call(sec, "of_setcontrolarray", {String("w_pair"), ArrayValue(reversed), String("")}).as_int16(), 1);
  Array none(controls.array()->element_type());
  EXPECT_EQ(call(sec, "of_setcontrolarray", {String("w_other"), ArrayValue(none), String("")}).as_int16(), 0);
  EXPECT_EQ(get(sec, "is_currfilter").str(), "window='w_other'");
}

// mdi_1 gets no message box and adds nothing to the count, so the answer of 1 comes from cb_a
// alone.
TEST_F(ApplyTest, TheMdiClientIsPassedOver) {
  right("w_frame_app", "cb_a", "ann", "E");
  Value w = window(R"({"class": "w_frame_app", "ancestor": "w_frame", "controls": [
      {"name": "cb_a", "class": "commandbutton"}, {"name": "mdi_1", "class": "mdiclient"}]})");
  ASSERT_EQ(init("payroll", "ann"), 1);
  ASSERT_EQ(load("w_frame_app"), 1);
  Value controls = *variable(w.object(), "control");
  EXPECT_EQ(call(sec, "of_setcontrolarray", {String("w_frame_app"), controls, String("")}).as_int16(), 1);
  EXPECT_TRUE(rt().service<MessageBoxes>().asked().empty());
}

TEST_F(ApplyTest, AnUnknownKindIsReportedAndRefusedWithoutAHalt) {
  right("w_order", "cb_ok", "ann", "E");
  right("w_order", "w_order", "ann", "I");
  Value w = window(kOrder);
  ASSERT_EQ(init("payroll", "ann"), 1);
  ASSERT_EQ(load("w_order"), 1);
  int status = 0;
  Value rc = call(sec, "of_setcontrolstatus", {w, String("w_order"), String(""), String("")}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(rc.as_int16(), -1);
  EXPECT_TRUE(visible(w, "cb_OK"));
  EXPECT_TRUE(boolean_variable(w.object(), "visible"));
  const auto& boxes = rt().service<MessageBoxes>().asked();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].id, "qel_securitystatuserror");
  EXPECT_EQ(boxes[0].title, "of_setcontrolstatus");
  EXPECT_EQ(boxes[0].text, "Unknown control w_order. Please contact your system administrator.");
  EXPECT_EQ(boxes[0].icon, 1);
  // A window handed to the graphic-object form takes the same road and still answers true.
  std::vector<Value> args = {w};
  // The slot call must return 0 and leave true as the last result. It adds a second box and leaves
  // the window visible.
  EXPECT_EQ(rt().call_slot(sec.object(), nullptr, 36, args.data(), 1), 0);
  EXPECT_TRUE(rt().context().last_result.as_bool());
  EXPECT_EQ(rt().service<MessageBoxes>().asked().size(), 2u);
  EXPECT_TRUE(boolean_variable(w.object(), "visible"));
}

// The rows for rf_10 share the prefix "rf_1" but must not reach rf_1. rf_1 counts 2: its own row
// and emp_id's.
TEST_F(ApplyTest, ARowframeControlTakesItsOwnColumnRowsOnly) {
  right("w_rf", "rf_1", "ann", "E");
  right("w_rf", "rf_1.emp_id", "ann", "D");
  right("w_rf", "rf_10.salary", "ann", "I");
  right("w_rf", "rf_10", "ann", "E");
  Value w = window(R"({"class": "w_rf", "controls": [{"name": "rf_1", "class": "u_rf", "dataobject": "d_emp"},
                                                     {"name": "rf_10", "class": "u_rf", "dataobject": "d_emp"}]})");
  ASSERT_EQ(init("payroll", "ann"), 1);
  ASSERT_EQ(load("w_rf"), 1);
  Value rf_1 = ObjectValue(at(w, "rf_1"), at(w, "rf_1")->cls->type_word());
  // Its own row (skipped as no column) and emp_id's: 1 + 1.
  EXPECT_EQ(call(sec, "of_setcontrolstatus", {rf_1, String("w_rf"), String(""), String("")}).as_int16(), 2);
  EXPECT_EQ(call(rf_1, "describe", {String("emp_id.protect salary.visible")}).str(), "1\n1");
  // The item store's Rowframe filter is back to the window's rows, and all 4 rows of w_rf stay
  // counted.
  EXPECT_EQ(call(get(sec, "ids_items"), "describe", {String("Rowframe.Table.Filter")}).str(), "window='w_rf'");
  EXPECT_EQ(get(sec, "il_numberofrows").as_int32(), 4);
  EXPECT_TRUE(secure(w));
  Value rf_10 = ObjectValue(at(w, "rf_10"), at(w, "rf_10")->cls->type_word());
  EXPECT_EQ(call(rf_10, "describe", {String("emp_id.protect salary.visible")}).str(), "0\n0");
}

// Names holding quotes reach the filters escaped.
TEST_F(ApplyTest, QuotesInNamesStayInsideTheirTexts) {
  right("w_q", "rf_\"1", "ann", "E");
  right("w_q", "rf_\"1.salary", "ann", "I");
  Value w = window(R"({"class": "w_q", "controls": [{"name": "rf_\"1", "class": "u_rf", "dataobject": "d_emp"}]})");
  ASSERT_EQ(init("payroll", "ann"), 1);
  EXPECT_TRUE(secure(w));
  Value rf = ObjectValue(at(w, "rf_\"1"), at(w, "rf_\"1")->cls->type_word());
  EXPECT_EQ(call(rf, "describe", {String("salary.visible")}).str(), "0");
}

}  // namespace
}  // namespace qmrt::testing
