// Rights on Rowframe columns: the Modify texts byte for byte, one call per row
// in sorted order (the row sorted last deciding), columns the control lacks
// skipped, a refused Modify reported and ending the pass, and the guards of
// of_setsecurity for a Rowframe control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/data/store/definition_registry.h"
#include "host/runtime/declaration.h"
#include "host/ui/message_boxes.h"
#include "host/ui/ui_object.h"
#include "tests/security/security_fixture.h"

namespace qmrt::testing {
namespace {

// Three columns are registered as d_emp. Rights name them after the last dot, and a right for a
// column not listed here is skipped.
const char* kEmpColumns = R"json({"objects": [
    {"type": "column", "name": "emp_id", "coltype": "long"},
    {"type": "column", "name": "salary", "coltype": "decimal(2)"},
    {"type": "column", "name": "name", "coltype": "char(30)"}]})json";

// The fixture adds a Rowframe class whose modify records each text in mods and counts calls from
// 1. When the count equals refuse, it returns an error text instead of applying the change. Tests
// that never set refuse see no refusal.
class RowframeColumnsTest : public SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    rt().service<data::DefinitionRegistry>().add_text("d_emp", kEmpColumns);
    // A Rowframe control that notes every Modify it is given and refuses the
    // one numbered `refuse` (from 1).
    DeclaredClass dc;
    dc.name = "u_noting_rf";
    dc.ancestor = "u_rf";
    dc.variables = {"public long refuse", "public long calls"};
    dc.scripts = {{"function string modify(string as_settings)", [this](Script& s) {
                     mods.emplace_back(s.arg(1).str());
                     int64_t n = s.var("calls").to_int64() + 1;
                     s.set("calls", Long(static_cast<int32_t>(n)));
                     // A non-empty result is what of_setrowframecolumns treats as a refused
                     // Modify.
                     if (n == s.var("refuse").to_int64()) return s.answer(String("column 1: refused"));
                     // Passing on to the ancestor really applies the settings, so describe can
                     // read them back.
                     s.answer(s.call_ancestor("modify", s.arg(1)));
                   }}};
    rt().declare_class(dc);
    rf = create("u_noting_rf");
    call(rf, "__set_attribute_dataobject", {String("d_emp")});
  }
  std::string describe(const std::string& path) { return std::string(call(rf, "describe", {String(path)}).str()); }
  // Answers the number of rows applied, or -1 once a Modify is refused.
  int columns() { return call(sec, "of_setrowframecolumns", {rf}).as_int16(); }

  Value rf;
  std::vector<std::string> mods;
};

TEST_F(RowframeColumnsTest, ModifyTextsByteForByte) {
  right("w_order", "rf_1.emp_id", "ann", "D");
  right("w_order", "rf_1.salary", "ann", "I");
  ASSERT_EQ(init("payroll", "ann"), 1);
  ASSERT_EQ(load("w_order"), 1);
  EXPECT_EQ(columns(), 2);
  ASSERT_EQ(mods.size(), 2u);
  EXPECT_EQ(mods[0], "emp_id.border=\"0\" emp_id.protect=\"1\" ");
  EXPECT_EQ(mods[1], "salary.border=\"0\" salary.protect=\"1\" salary.visible=\"0\" ");
  EXPECT_EQ(describe("salary.visible"), "0");
  EXPECT_EQ(describe("emp_id.protect"), "1");
  // Enabled again by a later "E" row.
  sql("DELETE FROM security_info");
  right("w_again", "emp_id", "ann", "E");
  ASSERT_EQ(load("w_again"), 1);
  EXPECT_EQ(columns(), 1);
  EXPECT_EQ(mods.back(), "emp_id.protect=\"0\" emp_id.visible=\"1\" ");
  EXPECT_EQ(describe("emp_id.protect"), "0");
}

// The rows run in sorted order. "a.b.c.name" sorts first, then emp_id for staff (priority 1)
// before ann (priority 5), then salary. The missing column is skipped and not counted, so 5 rows
// give 4. Status X yields an empty text. Every row is applied, so ann's E, coming last, leaves
// emp_id enabled and visible.
TEST_F(RowframeColumnsTest, EveryRowAppliesSoTheRowSortedLastDecides) {
  right("w_order", "rf_1.emp_id", "staff", "I");   // priority 1
  right("w_order", "rf_1.emp_id", "ann", "E");     // priority 5
  right("w_order", "a.b.c.name", "ann", "D");      // any prefix
  right("w_order", "rf_1.missing", "ann", "D");    // no such column
  right("w_order", "rf_1.salary", "ann", "X");     // no such status: an empty text
  ASSERT_EQ(init("payroll", "ann"), 1);
  ASSERT_EQ(load("w_order"), 1);
  EXPECT_EQ(columns(), 4);
  EXPECT_EQ(mods, (std::vector<std::string>{"name.border=\"0\" name.protect=\"1\" ",
                                            "emp_id.border=\"0\" emp_id.protect=\"1\" emp_id.visible=\"0\" ",
                                            "emp_id.protect=\"0\" emp_id.visible=\"1\" ", ""}));
  EXPECT_EQ(describe("emp_id.visible"), "1");
  EXPECT_EQ(describe("emp_id.protect"), "0");
}

// With refuse at 2, emp_id (D) is applied and name (I) is refused, so the result is -1. salary is
// never sent, and its protect stays 0. The message box title appends the returned error to "Modify
// failed ", and its text is the refused settings.
TEST_F(RowframeColumnsTest, ARefusedModifyIsReportedAndEndsThePass) {
  right("w_order", "rf_1.emp_id", "ann", "D");
  right("w_order", "rf_1.name", "ann", "I");
  right("w_order", "rf_1.salary", "ann", "D");
  ASSERT_EQ(init("payroll", "ann"), 1);
  ASSERT_EQ(load("w_order"), 1);
  set_variable(rf.object(), "refuse", Long(2));
  EXPECT_EQ(columns(), -1);
  ASSERT_EQ(mods.size(), 2u);
  EXPECT_EQ(describe("emp_id.protect"), "1");
  EXPECT_EQ(describe("salary.protect"), "0");
  const auto& boxes = rt().service<MessageBoxes>().asked();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].id, "qelsecurity_setrowframecolumns");
  EXPECT_EQ(boxes[0].title, "Modify failed column 1: refused");
  EXPECT_EQ(boxes[0].text, "name.border=\"0\" name.protect=\"1\" name.visible=\"0\" ");
  EXPECT_EQ(boxes[0].icon, 0);
  EXPECT_EQ(boxes[0].buttons, 0);
}

// of_setsecurity answers false before initialisation, and false for a u_rf with no data object,
// without calling modify. For rf it looks up rights under the data object name d_emp as the
// window. After the rows are deleted, a control whose data object has no rows answers false and is
// not modified.
TEST_F(RowframeColumnsTest, SetSecurityForARowframeControl) {
  right("d_emp", "emp_id", "ann", "I");
  Value bare = create("u_rf");
  // Not initialised yet.
  EXPECT_FALSE(call(sec, "of_setsecurity", {rf}).as_bool());
  ASSERT_EQ(init("payroll", "ann"), 1);
  EXPECT_FALSE(call(sec, "of_setsecurity", {bare}).as_bool());  // no Rowframe object
  EXPECT_TRUE(mods.empty());
  EXPECT_TRUE(call(sec, "of_setsecurity", {rf}).as_bool());
  EXPECT_EQ(describe("emp_id.visible"), "0");
  sql("DELETE FROM security_info");
  Value other = create("u_noting_rf");
  call(other, "__set_attribute_dataobject", {String("d_qelsecurity_applookup")});
  EXPECT_FALSE(call(sec, "of_setsecurity", {other}).as_bool());  // no rows for its object
  EXPECT_EQ(mods.size(), 1u);
}

}  // namespace
}  // namespace qmrt::testing
