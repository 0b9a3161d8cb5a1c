// The template scanner: set-up, scans of a window into an empty and a filled
// template (rows kept, added, removed) read back from the database, the menu
// order, Rowframe columns, the paths a scan meets twice, descriptions cleaned,
// a failed import reported, and scans that cannot start.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <map>
#include <string>
#include <vector>

#include "host/data/store/definition_registry.h"
#include "host/runtime/array.h"
#include "host/runtime/declaration.h"
#include "host/ui/message_boxes.h"
#include "host/ui/ui_object.h"
#include "host/ui/ui_tree.h"
#include "tests/security/security_fixture.h"

namespace qmrt::testing {
namespace {

using nlohmann::json;

// Only the column objects are scanned, and the text object is ignored. Names are lower-cased
// ("Name" becomes "name"), and each description is "dbname : coltype".
const char* kEmpScanned = R"json({"objects": [
    {"type": "text", "name": "id_t", "text": "Id"},
    {"type": "column", "name": "id", "coltype": "long", "dbname": "emp.id"},
    {"type": "column", "name": "Name", "coltype": "char(30)", "dbname": "emp.name"}]})json";

// The window has a menu two levels deep, user objects nested two deep, a tab page holding a
// Rowframe, and an MDI client. The MDI client gets no template row.
json order_window() {
  return json::parse(R"({"class": "w_order", "menu": {"name": "m_main", "text": "", "items": [
      {"name": "m_file", "text": "&File", "items": [{"name": "m_open", "text": "&Open"}, {"name": "m_exit", "text": "E&xit"}]},
      {"name": "m_help", "text": "&Help"}]},
    "controls": [
      {"name": "cb_OK", "class": "commandbutton", "text": "OK"},
      {"name": "uo_a", "class": "u_a", "ancestor": "userobject", "tag": "microhelp=Outer", "controls": [
        {"name": "uo_b", "class": "u_b", "ancestor": "userobject", "controls": [
          {"name": "cb_1", "class": "commandbutton", "tag": "microhelp=Deep\tdown \u00fcber"}]}]},
      {"name": "tab_1", "class": "tab", "controls": [
        {"name": "tabpage_1", "class": "userobject", "text": "Page", "controls": [
          {"name": "rf_1", "class": "u_rf", "dataobject": "d_emp", "title": "Employees"}]}]},
      {"name": "mdi_1", "class": "mdiclient"}]})");
}

// The fixture gives the service a d_emp definition and the two stores a scan needs.
class ScannerTest : public SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    rt().service<data::DefinitionRegistry>().add_text("d_emp", kEmpScanned);
    // The application's scanning window creates and hands over these two.
    set_variable(sec.object(), "ids_updates", create("n_ds"));
    set_variable(sec.object(), "ids_info", create("n_ds"));
  }
  Value window(const json& description) {
    std::string error;
    Object* w = build_window(rt(), description, &error);
    EXPECT_NE(w, nullptr) << error;
    // Answers an empty value when the build failed, after the EXPECT above has recorded the error.
    return w ? ObjectValue(w, w->cls->type_word()) : Value();
  }
  // Passes one library name, so ii_libcnt becomes 1. The application name is lower-cased.
  int setup(const char* app = "Payroll") {
    Array libs(kTypeString);
    libs.push_back(String("app.pbl"));
    return call(sec, "of_initscanprocess", {tr, String(app), ArrayValue(libs)}).as_int16();
  }
  int scan(const Value& w) { return call(sec, "of_scanwindow", {w}).as_int16(); }
  // The stored template of a window: control -> "object_type|description".
  std::map<std::string, std::string> stored(const std::string& window, const char* app = "payroll") {
    Value ds = create("n_ds");
    call(ds, "__set_attribute_dataobject", {String("d_qelsecurity_templateupdate")});
    call(ds, "settransobject", {tr});
    std::map<std::string, std::string> rows;
    int64_t n = call(ds, "retrieve", {String(app), String(window)}).to_int64();
    for (int64_t r = 1; r <= n; ++r) {
      auto item = [&](const char* col) {
        return std::string(call(ds, "getitemstring", {Long(static_cast<int32_t>(r)), String(col)}).str());
      };
      rows[item("control")] = item("object_type") + "|" + item("description");
    }
    return rows;
  }
};

// A disconnected transaction answers -1, leaves scanning off and gives ids_updates no data object.
// An empty library list still succeeds, with a count of 0. A new application gets an ids_apps row
// whose description is its own name. An application that already has a row adds nothing.
TEST_F(ScannerTest, SetUp) {
  Value offline = create("n_tr");
  Array none(kTypeString);
  EXPECT_EQ(call(sec, "of_initscanprocess", {offline, String("Payroll"), ArrayValue(none)}).as_int16(), -1);
  EXPECT_FALSE(get(sec, "ib_initscanning").as_bool());
  EXPECT_EQ(call(get(sec, "ids_updates"), "__get_attribute_dataobject").str(), "");
  EXPECT_EQ(call(sec, "of_initscanprocess", {tr, String("Payroll"), ArrayValue(none)}).as_int16(), 1);
  EXPECT_EQ(get(sec, "ii_libcnt").as_int16(), 0);
  EXPECT_EQ(setup("Sales"), 1);
  EXPECT_EQ(get(sec, "is_app").str(), "sales");
  EXPECT_EQ(get(sec, "ii_libcnt").as_int16(), 1);
  EXPECT_TRUE(get(sec, "ib_initscanning").as_bool());
  Value apps = get(sec, "ids_apps");
  ASSERT_EQ(call(apps, "rowcount").as_int32(), 1);
  EXPECT_EQ(call(apps, "getitemstring", {Long(1), String("application")}).str(), "sales");
  EXPECT_EQ(call(apps, "getitemstring", {Long(1), String("description")}).str(), "sales");
  EXPECT_EQ(setup("Payroll"), 1);  // has its row: nothing imported
  EXPECT_EQ(call(apps, "modifiedcount").as_int32(), 0);
}

// The first scan stores one row per menu item and control, 14 in all. Paths join parent names with
// dots, and cb_OK is stored lower-cased. Tabs and the non-ASCII letter are removed from
// "Deep\tdown über". The top menu's empty text is replaced by "Top Level Menu Object", and that
// text is also set on the menu itself.
TEST_F(ScannerTest, AWindowIntoAnEmptyTemplateThenAgainAfterChanges) {
  ASSERT_EQ(setup("Sales"), 1);
  Value w = window(order_window());
  EXPECT_EQ(scan(w), 1);
  const std::map<std::string, std::string> expected = {
      {"m_main", "MenuItem|Top Level Menu Object"},
      {"m_file", "MenuItem|&File"},
      {"m_open", "MenuItem|&Open"},
      {"m_exit", "MenuItem|E&xit"},
      {"m_help", "MenuItem|&Help"},
      {"cb_ok", "CommandButton|OK"},
      {"uo_a", "UserObject|Outer"},
      {"uo_a.uo_b", "UserObject|"},
      {"uo_a.uo_b.cb_1", "CommandButton|Deepdown ber"},
      {"tab_1", "Tab|"},
      {"tab_1.tabpage_1", "TabPage|Page"},
      {"tab_1.tabpage_1.rf_1", "Rowframe|Employees"},
      {"tab_1.tabpage_1.rf_1.id", "Column|emp.id : long"},
      {"tab_1.tabpage_1.rf_1.name", "Column|emp.name : char(30)"},
  };
  EXPECT_EQ(stored("w_order", "sales"), expected);
  EXPECT_EQ(boolean_variable(w.object(), "visible"), true);
  EXPECT_EQ(string_variable(variable(w.object(), "menuid")->object(), "text"), "Top Level Menu Object");
  // The application row went in with the first save.
  Value apps = create("n_ds");
  call(apps, "__set_attribute_dataobject", {String("d_qelsecurity_applookup")});
  call(apps, "settransobject", {tr});
  EXPECT_EQ(call(apps, "retrieve", {String("sales")}).as_int32(), 1);

  // Again, unchanged: nothing imported, nothing deleted.
  EXPECT_EQ(scan(w), 1);
  // Rescanning the same window finds every row, so the count is unchanged.
  EXPECT_EQ(stored("w_order", "sales").size(), expected.size());

  // The tab gone, a button added, a description changed.
  json changed = order_window();
  // Removing tab_1 drops five rows: the tab, its page, rf_1 and both columns. Adding cb_new gives
  // 14 - 5 + 1 = 10. cb_ok's row keeps "OK", because a row that is found again is not rewritten.
  changed["controls"].erase(2);
  changed["controls"][0]["text"] = "Fine";
  changed["controls"].push_back({{"name", "cb_new"}, {"class", "commandbutton"}, {"text", "New"}});
  Value w2 = window(changed);
  EXPECT_EQ(scan(w2), 1);
  std::map<std::string, std::string> after = stored("w_order", "sales");
  EXPECT_EQ(after.count("tab_1"), 0u);
  EXPECT_EQ(after.count("tab_1.tabpage_1.rf_1.id"), 0u);
  EXPECT_EQ(after["cb_new"], "CommandButton|New");
  EXPECT_EQ(after["cb_ok"], "CommandButton|OK");  // found again: never updated
  EXPECT_EQ(after.size(), expected.size() - 5 + 1);
}

// The derived class records each path passed to of_findentry. The log shows menu items met last
// first at each level, m_main's items before m_file's children, and the menu before the window's
// controls.
TEST_F(ScannerTest, MenusAreWalkedLastItemFirstAndAPathIsRecordedOnce) {
  DeclaredClass dc;
  dc.name = "t_noting_scanner";
  dc.ancestor = "n_cst_security";
  dc.variables = {"public string met"};
  dc.scripts = {{"function boolean of_findentry(string as_win, string as_object)", [](Script& s) {
                   s.set("met", String(std::string(s.var("met").str()) + std::string(s.arg(2).str()) + " "));
                   s.answer(s.call_ancestor("of_findentry", s.arg(1), s.arg(2)));
                 }}};
  rt().declare_class(dc);
  sec = create("t_noting_scanner");
  set_variable(sec.object(), "ids_updates", create("n_ds"));
  set_variable(sec.object(), "ids_info", create("n_ds"));
  ASSERT_EQ(setup("Payroll"), 1);
  // A menu item and a control of one path: the first met is recorded, once.
  Value w = window(json::parse(R"({"class": "w_same", "menu": {"name": "m_main", "text": "Main", "items": [
      {"name": "m_file", "items": [{"name": "m_open"}, {"name": "m_exit"}]}, {"name": "cb_ok", "text": "Menu OK"}]},
    "controls": [{"name": "cb_ok", "class": "commandbutton", "text": "Button OK"}]})"));
  EXPECT_EQ(scan(w), 1);
  // The menu's cb_ok is met first and recorded as a MenuItem. The button of the same path is then
  // found and adds nothing, which gives five rows.
  EXPECT_EQ(get(sec, "met").str(), "m_main cb_ok m_file m_exit m_open cb_ok ");
  auto rows = stored("w_same");
  EXPECT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows["cb_ok"], "MenuItem|Menu OK");
  EXPECT_EQ(rows["m_main"], "MenuItem|Main");
  // The next scan meets both again: still one row, nothing to save.
  EXPECT_EQ(scan(w), 1);
  EXPECT_EQ(stored("w_same").size(), 5u);
}

TEST_F(ScannerTest, AStoredPathIsClaimedOnceAndFoundAgain) {
  ASSERT_EQ(setup(), 1);
  // The doubled quote stores the control name cb_o'k.
  sql("INSERT INTO security_template VALUES ('payroll', 'w_x', 'cb_o''k', 'CommandButton', 'd')");
  Value ds = get(sec, "ids_updates");
  ASSERT_EQ(call(ds, "retrieve", {String("payroll"), String("w_x")}).as_int32(), 1);
  // A second search for a claimed path still succeeds. A name built like an expression matches
  // nothing, and claiming marks no row modified.
  EXPECT_TRUE(call(sec, "of_findentry", {String("w_x"), String("cb_o'k")}).as_bool());
  EXPECT_TRUE(call(sec, "of_findentry", {String("w_x"), String("cb_o'k")}).as_bool());
  EXPECT_FALSE(call(sec, "of_findentry", {String("w_x"), String("cb_o' or '1'='1")}).as_bool());
  EXPECT_EQ(call(ds, "modifiedcount").as_int32(), 0);  // the claim writes nothing
}

// The path is the prefix, then the control's name (u_rf as created here), then the column. The
// call answers 2, the number of columns. An empty control array answers 1.
TEST_F(ScannerTest, RowframeColumnsAreCounted) {
  ASSERT_EQ(setup(), 1);
  Value lone = create("u_rf");
  call(lone, "__set_attribute_dataobject", {String("d_emp")});
  call(get(sec, "ids_updates"), "retrieve", {String("payroll"), String("w_x")});
  EXPECT_EQ(call(sec, "of_scanrowframe", {String("w_x"), lone, String("tab_1.tabpage_1.")}).as_int16(), 2);
  Value ds = get(sec, "ids_updates");
  ASSERT_EQ(call(ds, "rowcount").as_int32(), 2);
  EXPECT_EQ(call(ds, "getitemstring", {Long(1), String("control")}).str(), "tab_1.tabpage_1.u_rf.id");
  Array none(rt().find_class("windowobject")->type_word());
  EXPECT_EQ(call(sec, "of_scancontrolarray", {String("w_x"), ArrayValue(none), String("")}).as_int16(), 1);
}

// With a numeric kind column, importing "CommandButton" fails with -4. The box shows the
// tab-joined row, with the description "A\tB" cleaned to "AB". The scan still answers 1 and saves
// nothing.
TEST_F(ScannerTest, AFailedImportIsReportedAndTheScanGoesOn) {
  // A template whose kind column takes numbers: no kind text imports.
  rt().service<data::DefinitionRegistry>().add_text("d_qelsecurity_templateupdate", R"json({"objects": [
      {"type": "column", "name": "application", "coltype": "char(32)", "key": true, "update": true},
      {"type": "column", "name": "window", "coltype": "char(64)", "key": true, "update": true},
      {"type": "column", "name": "control", "coltype": "char(128)", "key": true, "update": true},
      {"type": "column", "name": "object_type", "coltype": "long", "update": true},
      {"type": "column", "name": "description", "coltype": "char(254)", "update": true}],
    "retrieve": {"sql": "SELECT application, \"window\", control, 0, description FROM security_template WHERE \"window\" = :window AND application = :app",
                 "arguments": [{"name": "app", "type": "string"}, {"name": "window", "type": "string"}]},
    "update": {"table": "security_template"}})json");
  ASSERT_EQ(setup(), 1);
  Value w = window(json::parse(R"({"class": "w_one", "controls": [{"name": "cb_1", "class": "commandbutton", "text": "A\tB"}]})"));
  EXPECT_EQ(scan(w), 1);
  const auto& boxes = rt().service<MessageBoxes>().asked();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].id, "");
  EXPECT_EQ(boxes[0].title, "Security Scanner");
  EXPECT_EQ(boxes[0].text,
            "Error on importstring. Error code = -4. Attempted to import the following string \r\n"
            "payroll\tw_one\tcb_1\tCommandButton\tAB");
  EXPECT_TRUE(stored("w_one").empty());
}

// -3 comes back when ids_info is unset, when the template table is missing, and when the template
// has no control column.
TEST_F(ScannerTest, AScanThatCannotStartAnswersMinusThree) {
  ASSERT_EQ(setup(), 1);
  Value w = window(order_window());
  set_variable(sec.object(), "ids_info", Value());
  EXPECT_EQ(scan(w), -3);
  set_variable(sec.object(), "ids_info", create("n_ds"));
  sql("ALTER TABLE security_template RENAME TO security_template_old");
  EXPECT_EQ(scan(w), -3);
  // The table is renamed back so that the last case fails only because of its definition.
  sql("ALTER TABLE security_template_old RENAME TO security_template");
  // A template without a control column: every search fails, nothing is saved.
  rt().service<data::DefinitionRegistry>().add_text("d_qelsecurity_templateupdate", R"json({"objects": [
      {"type": "column", "name": "application", "coltype": "char(32)", "key": true, "update": true},
      {"type": "column", "name": "window", "coltype": "char(64)", "key": true, "update": true},
      {"type": "column", "name": "ctl", "coltype": "char(128)", "key": true, "update": true}],
    "retrieve": {"sql": "SELECT application, window, control FROM security_template WHERE window = :window AND application = :app",
                 "arguments": [{"name": "app", "type": "string"}, {"name": "window", "type": "string"}]},
    "update": {"table": "security_template"}})json");
  // A fresh service is initialised after the new definition is registered, so its scan uses the
  // template that lacks the control column.
  Value fresh = create("n_cst_security");
  set_variable(fresh.object(), "ids_updates", create("n_ds"));
  set_variable(fresh.object(), "ids_info", create("n_ds"));
  Array none(kTypeString);
  ASSERT_EQ(call(fresh, "of_initscanprocess", {tr, String("payroll"), ArrayValue(none)}).as_int16(), 1);
  EXPECT_EQ(call(fresh, "of_scanwindow", {w}).as_int16(), -3);
  EXPECT_TRUE(stored("w_order").empty());
}

}  // namespace
}  // namespace qmrt::testing
