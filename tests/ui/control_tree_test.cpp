// Control trees and menus built from JSON: control arrays in order, kinds,
// names, parents and class origins as the security service and the scanner read
// them, menus with n_cst_menu.of_getmenureference, controls opened and closed on
// a window, and descriptions that are refused without leaving anything behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/runtime/array.h"
#include "host/ui/ui_enums.h"
#include "host/ui/ui_object.h"
#include "host/ui/ui_tree.h"
#include "host/ui/window_system.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

using nlohmann::json;

// One window description serves most tests: a two-level menu with one hidden item, and five
// top-level controls in order. The user object and the tab hold nested controls. Names keep mixed
// case (cb_OK, M_Help), and the menu lookup later matches M_Help without regard to case.
const json kOrderWindow = json::parse(R"({
  "class": "w_order", "title": "Orders", "width": 800, "height": 600, "workspaceheight": 560,
  "menu": {"name": "m_main", "items": [
    {"name": "m_file", "text": "&File", "items": [{"name": "m_open", "text": "&Open"}, {"name": "m_exit", "text": "E&xit"}]},
    {"name": "M_Help", "text": "&Help", "visible": false}]},
  "controls": [
    {"name": "cb_OK", "class": "commandbutton", "text": "OK", "tag": "microhelp=Save the order"},
    {"name": "uo_detail", "class": "u_detail", "ancestor": "userobject", "x": 200, "y": 50, "border": true,
     "borderstyle": "stylelowered!", "controls": [{"name": "cb_save", "class": "commandbutton", "enabled": false}]},
    {"name": "tab_1", "class": "tab", "controls": [
      {"name": "tabpage_1", "class": "userobject", "text": "First", "controls": [{"name": "hpb_1", "class": "hprogressbar"}]}]},
    {"name": "ln_1", "class": "line"},
    {"name": "mdi_1", "class": "mdiclient"}]
})");

// Helpers over build_window and the objects' script functions; each test gets its own runtime from
// RuntimeTest.
class ControlTreeTest : public RuntimeTest {
 protected:
  // Answers null and reports the builder's error as the failure message; callers ASSERT on the
  // result before walking the tree.
  Object* build(const json& desc) {
    std::string error;
    Object* w = build_window(rt(), desc, &error);
    EXPECT_NE(w, nullptr) << error;
    return w;
  }
  // Wraps a raw object as a Value typed by its own class, so that it can be the target of call().
  Value ref(Object* o) { return ObjectValue(o, o->cls->type_word()); }
  // Reads the named array variable ("control" for controls, "item" for menu items) and answers its
  // objects in array order.
  std::vector<Object*> children(Object* o, const char* array = "control") {
    std::vector<Object*> r;
    for (const Value& v : variable(o, array)->array()->items()) r.push_back(v.object());
    return r;
  }
  // Goes through the script function classname, so the test checks the name that scripts see.
  std::string name(Object* o) { return std::string(call(ref(o), "classname").str()); }
};

TEST_F(ControlTreeTest, ControlsKeepTheirOrderKindsNamesAndParents) {
  Object* w = build(kOrderWindow);
  ASSERT_NE(w, nullptr);
  auto top = children(w);
  // Exactly five: nested controls stay in their containers' arrays and do not appear here.
  ASSERT_EQ(top.size(), 5u);
  struct Case {
    size_t index;
    const char* name;
    int16_t kind;
  };
  // The codes match the kinds table in TypeOfAnswersEveryKindsCode; for example, u_detail declares
  // the ancestor userobject and answers 129, the userobject code.
  const Case kCases[] = {
      {0, "cb_OK", 7}, {1, "uo_detail", 129}, {2, "tab_1", 103}, {3, "ln_1", 46}, {4, "mdi_1", 54}};
  for (const Case& c : kCases) {
    Object* o = top[c.index];
    EXPECT_EQ(name(o), c.name);
    EXPECT_EQ(call(ref(o), "typeof").enum_value(), c.kind) << c.name;
    // For each top-level control, getparent answers the window itself.
    EXPECT_EQ(call(ref(o), "getparent").object(), w) << c.name;
  }
  // w_order, given no ancestor in the JSON, answers the window code 135, the same as w_frame in
  // the kinds table.
  EXPECT_EQ(call(ref(w), "typeof").enum_value(), 135);
  EXPECT_EQ(name(w), "w_order");
  EXPECT_EQ(string_variable(top[0], "tag"), "microhelp=Save the order");
  EXPECT_EQ(string_variable(top[0], "text"), "OK");

  // Nested arrays: the user object's controls and the tab's pages with theirs.
  Object* cb_save = children(top[1]).at(0);
  EXPECT_EQ(name(cb_save), "cb_save");
  EXPECT_FALSE(boolean_variable(cb_save, "enabled"));
  EXPECT_EQ(call(ref(cb_save), "getparent").object(), top[1]);
  Object* page = children(top[2]).at(0);
  // A tab page declared as userobject answers that kind, and its progress bar answers
  // hprogressbar's code 40.
  EXPECT_EQ(call(ref(page), "typeof").enum_value(), 129);
  EXPECT_EQ(string_variable(page, "text"), "First");
  EXPECT_EQ(call(ref(children(page).at(0)), "typeof").enum_value(), 40);

  // Properties the drop-down service reads.
  EXPECT_EQ(whole_variable(top[1], "x"), 200);
  EXPECT_TRUE(boolean_variable(top[1], "border"));
  EXPECT_EQ(whole_variable(top[1], "borderstyle"), 5);
  // With no workspacewidth given, the window's width of 800 is answered, while workspaceheight
  // answers the JSON's 560 rather than the height of 600.
  EXPECT_EQ(call(ref(w), "workspacewidth").to_int64(), 800);
  EXPECT_EQ(call(ref(w), "workspaceheight").to_int64(), 560);
  // move answers 1, and y then reads back the 20 that was passed.
  EXPECT_EQ(call(ref(top[0]), "move", {Integer(10), Integer(20)}).to_int64(), 1);
  EXPECT_EQ(whole_variable(top[0], "y"), 20);
}

TEST_F(ControlTreeTest, TypeOfAnswersEveryKindsCode) {
  struct Case {
    const char* cls;
    int16_t code;
  };
  // The classes with u_ and w_ names answer the same code as listview, richtextedit and window.
  const Case kCases[] = {
      {"checkbox", 4},
      {"commandbutton", 7},
      {"dropdownlistbox", 22},
      {"dropdownpicturelistbox", 23},
      {"editmask", 27},
      {"graph", 35},
      {"groupbox", 39},
      {"hprogressbar", 40},
      {"hscrollbar", 41},
      {"htrackbar", 42},
      {"line", 46},
      {"listbox", 47},
      {"listview", 48},
      {"u_lvs", 48},
      {"mdiclient", 54},
      {"menu", 55},
      {"multilineedit", 58},
      {"olecontrol", 60},
      {"olecustomcontrol", 61},
      {"oval", 73},
      {"picture", 75},
      {"picturebutton", 76},
      {"picturehyperlink", 77},
      {"picturelistbox", 78},
      {"radiobutton", 86},
      {"rectangle", 87},
      {"richtextedit", 91},
      {"u_rte", 91},
      {"roundrectangle", 92},
      {"singlelineedit", 96},
      {"statichyperlink", 99},
      {"statictext", 100},
      {"tab", 103},
      {"treeview", 126},
      {"userobject", 129},
      {"vprogressbar", 132},
      {"vscrollbar", 133},
      {"vtrackbar", 134},
      {"window", 135},
      {"w_frame", 135},
  };
  // Each object is destroyed after its check, so the forty objects do not stay alive for the rest
  // of the test.
  for (const Case& c : kCases) {
    Value o = create(c.cls);
    EXPECT_EQ(call(o, "typeof").enum_value(), c.code) << c.cls;
    rt().destroy_object(o.object());
  }
}

TEST_F(ControlTreeTest, ClassOriginsNameNestedClassesTheirParentAndAncestor) {
  Object* w = build(kOrderWindow);
  ASSERT_NE(w, nullptr);
  auto top = children(w);
  struct Case {
    Object* object;
    ClassOrigin expected;
  };
  // Each class origin is checked as name, parent class, ancestor and data type. A control's parent
  // class is its container's class (u_detail for cb_save, not the window), and a menu item's
  // parent class is its menu. uo_detail's ancestor is its declared class u_detail, while its data
  // type is userobject.
  const Case kCases[] = {
      {w, {"w_order", "", "window", "window"}},
      {top[0], {"cb_OK", "w_order", "commandbutton", "commandbutton"}},
      {top[1], {"uo_detail", "w_order", "u_detail", "userobject"}},
      {children(top[1]).at(0), {"cb_save", "u_detail", "commandbutton", "commandbutton"}},
      {variable(w, "menuid")->object(), {"m_main", "", "menu", "menu"}},
      {children(variable(w, "menuid")->object(), "item").at(0), {"m_file", "m_main", "menu", "menu"}},
  };
  for (const Case& c : kCases) {
    ClassOrigin o = class_origin(c.object);
    EXPECT_EQ(o.name, c.expected.name);
    EXPECT_EQ(o.parent_class, c.expected.parent_class) << o.name;
    EXPECT_EQ(o.ancestor, c.expected.ancestor) << o.name;
    EXPECT_EQ(o.data_type, c.expected.data_type) << o.name;
  }
}

// The class definition a control answers is its class nested in its container's:
// what the security service's graphic-object form reads.
TEST_F(ControlTreeTest, ControlsAnswerNestedClassDefinitions) {
  Object* w = build(kOrderWindow);
  ASSERT_NE(w, nullptr);
  auto top = children(w);
  Object* menu = variable(w, "menuid")->object();
  struct Case {
    Object* object;
    const char* name;
    const char* parent;  // "" for no parent class
    const char* ancestor;
    const char* data_type;
  };
  // The same expectations as in the class-origin test, read this time through getclassdefinition.
  // m_exit is the second item of m_file, so its parent class is m_file, not m_main.
  const Case kCases[] = {
      {w, "w_order", "", "window", "window"},
      {top[0], "cb_OK", "w_order", "commandbutton", "commandbutton"},
      {top[1], "uo_detail", "w_order", "u_detail", "userobject"},
      {children(top[1]).at(0), "cb_save", "u_detail", "commandbutton", "commandbutton"},
      {menu, "m_main", "", "menu", "menu"},
      {children(children(menu, "item").at(0), "item").at(1), "m_exit", "m_file", "menu", "menu"},
  };
  for (const Case& c : kCases) {
    Value def = call(ref(c.object), "getclassdefinition");
    ASSERT_TRUE(is_valid(def)) << c.name;
    EXPECT_EQ(call(def, "getname").str(), c.name);
    Value parent = call(def, "getparentclass");
    // A parent definition that is not valid is compared as "", so the objects with no parent class
    // match the empty string.
    EXPECT_EQ(is_valid(parent) ? std::string(call(parent, "getname").str()) : "", c.parent) << c.name;
    EXPECT_EQ(call(call(def, "getancestor"), "getname").str(), c.ancestor) << c.name;
    EXPECT_EQ(call(def, "getdatatypeof").str(), c.data_type) << c.name;
  }
  // The same control answers the same definition.
  EXPECT_EQ(call(ref(top[0]), "getclassdefinition").object(),
            call(ref(top[0]), "getclassdefinition").object());
}

TEST_F(ControlTreeTest, MenusFromJsonAndTheMenuService) {
  Object* w = build(kOrderWindow);
  ASSERT_NE(w, nullptr);
  // menuname holds the menu's name, and menuid holds the menu object that was built.
  EXPECT_EQ(string_variable(w, "menuname"), "m_main");
  Value menu = *variable(w, "menuid");
  auto items = children(menu.object(), "item");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(name(items[0]), "m_file");
  EXPECT_EQ(string_variable(items[0], "text"), "&File");
  EXPECT_FALSE(boolean_variable(items[1], "visible"));
  // toolbaritemvisible stays true even though the JSON set visible to false.
  EXPECT_TRUE(boolean_variable(items[1], "toolbaritemvisible"));
  EXPECT_EQ(call(ref(items[0]), "typeof").enum_value(), 55);
  EXPECT_EQ(children(items[0], "item").size(), 2u);

  Value service = create("n_cst_menu");
  struct Case {
    Value name;
    int16_t result;
    const char* found;
  };
  // of_getmenureference answers 1 when it finds the name, 0 when the name is absent and -1 for a
  // null name. It searches nested items and the menu itself.
  const Case kCases[] = {
      {String("m_exit"), 1, "m_exit"},    // at depth two
      {String("m_help"), 1, "M_Help"},    // without regard to case
      {String("m_main"), 1, "m_main"},    // the menu itself
      {String("m_qelmru1"), 0, nullptr},  // not there
      {Null(kTypeString), -1, nullptr},
  };
  for (const Case& c : kCases) {
    // found starts as a null of menu type and is passed by reference, so a miss must leave it not
    // valid.
    Value found = Null(rt().find_class("menu")->type_word());
    // Passed by reference as well; a fresh copy in each round keeps menu itself out of the call's
    // reach.
    Value m = menu;
    EXPECT_EQ(
        call(service, "of_getmenureference", {Value::reference_to(m), c.name, Value::reference_to(found)})
            .to_int64(),
        c.result);
    if (c.found) {
      EXPECT_EQ(name(found.object()), c.found);
    } else {
      EXPECT_FALSE(is_valid(found));
    }
  }
}

TEST_F(ControlTreeTest, ControlsOpenAndCloseOnAWindow) {
  Object* w = build(json{{"class", "w_frame"}, {"title", "Main"}});
  ASSERT_NE(w, nullptr);
  Class* statictext = rt().find_class("statictext");
  // A null statictext variable: openuserobject creates an object of the variable's declared class
  // and writes it back through the reference.
  Value st = ObjectValue(nullptr, statictext->type_word());
  EXPECT_EQ(call(ref(w), "openuserobject", {Value::reference_to(st)}).to_int64(), 1);
  ASSERT_TRUE(is_valid(st));
  EXPECT_EQ(st.object()->cls, statictext);
  EXPECT_EQ(children(w).size(), 1u);
  EXPECT_EQ(call(st, "getparent").object(), w);
  // Closing destroys the control and empties the window's array; closing the same control again
  // answers -1.
  EXPECT_EQ(call(ref(w), "closeuserobject", {st}).to_int64(), 1);
  EXPECT_FALSE(is_valid(st));
  EXPECT_TRUE(children(w).empty());
  EXPECT_EQ(call(ref(w), "closeuserobject", {st}).to_int64(), -1);
  // Variables of classes that are no control open nothing.
  Value nothing = ObjectValue(nullptr, rt().find_class("dragobject")->type_word());
  EXPECT_EQ(call(ref(w), "openuserobject", {Value::reference_to(nothing)}).to_int64(), -1);
  Value named = ObjectValue(nullptr, rt().find_class("dragobject")->type_word());
  EXPECT_EQ(call(ref(w), "openuserobject", {Value::reference_to(named), String("singlelineedit")}).to_int64(),
            1);
  EXPECT_EQ(call(named, "typeof").enum_value(), 96);
}

TEST_F(ControlTreeTest, ClosingAWindowDestroysItsTreeAndForgetsItsHandles) {
  // Counted before the build, so the check after destroy_object shows that the whole tree, menu
  // included, was freed.
  size_t before = rt().live_object_count();
  Object* w = build(kOrderWindow);
  ASSERT_NE(w, nullptr);
  WindowSystem& ws = rt().service<WindowSystem>();
  // A handle taken from the window system; once the window is destroyed it must map to nothing.
  uint32_t h = ws.handle_of(children(w).at(0));
  EXPECT_EQ(ws.object_of(h), children(w).at(0));
  // Building registers a global named after the window class, and destroying the window leaves
  // that global not valid.
  EXPECT_TRUE(is_valid(*rt().global("w_order")));
  EXPECT_TRUE(rt().destroy_object(w));
  EXPECT_EQ(rt().live_object_count(), before);
  EXPECT_EQ(ws.object_of(h), nullptr);
  EXPECT_TRUE(ws.open_windows().empty());
  EXPECT_FALSE(is_valid(*rt().global("w_order")));
}

TEST_F(ControlTreeTest, WrongDescriptionsAreRefusedAndLeaveNothingBehind) {
  // Each description breaks one rule, whether at the top level, in a control, in a control nested
  // a level down, or in the menu. Each must be refused with an error message.
  const char* kBad[] = {
      R"([1, 2])",
      R"({"class": "n_base"})",
      R"({"class": "w_x", "ancestor": "commandbutton"})",
      R"({"controls": [{"name": "cb_1"}]})",
      R"({"controls": [{"name": "cb_1", "class": "u_nothing"}]})",
      R"({"controls": [{"name": "cb_1", "class": "commandbutton", "colour": "red"}]})",
      R"({"controls": [{"name": "cb_1", "class": "commandbutton", "enabled": "yes"}]})",
      R"({"controls": [{"name": "", "class": "commandbutton"}]})",
      R"({"controls": [{"name": "m", "class": "menu"}]})",
      R"({"controls": [{"name": "lv", "class": "u_lvs", "items": [{"label": "a", "picture": 99999}]}]})",
      R"({"controls": [{"name": "uo", "class": "userobject", "controls": [{"name": "x", "class": "nosuch"}]}]})",
      R"({"menu": {"items": [{"name": "m_a", "items": 5}]}})",
      R"({"workspacewidth": -1})",
  };
  // The count is compared after every attempt, so a build that fails midway must destroy whatever
  // it had already made.
  size_t before = rt().live_object_count();
  for (const char* text : kBad) {
    std::string error;
    EXPECT_EQ(build_window(rt(), json::parse(text), &error), nullptr) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_EQ(rt().live_object_count(), before) << text;
  }
  EXPECT_TRUE(rt().service<WindowSystem>().open_windows().empty());
}

}  // namespace
}  // namespace qmrt::testing
