// The selection service: what each form of of_open hands the window, and what
// reaches the caller from the record the window hands back (or does not).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/runtime/array.h"
#include "host/runtime/host_settings.h"
#include "host/ui/json_values.h"
#include "host/ui/window_engine.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

using nlohmann::json;

class SelectionTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    service_ = create("n_cst_selection");
    tr_ = create("n_tr");
    data_ = create("n_ds");
  }
  void TearDown() override {
    service_ = tr_ = data_ = Value();
    RuntimeTest::TearDown();
  }
  void window(const json& behaviour) {
    std::string error = apply_host_settings(rt(), {{"windows", {{"w_selection", behaviour}}}});
    ASSERT_TRUE(error.empty()) << error;
  }
  // A window that hands back a selection record with these values.
  void answering(const json& values) {
    window({{"return", {{"class", "n_cst_selectionattrib"}, {"fields", {{"ia_returnval", values}}}}}});
  }
  static Value strings(std::vector<std::string> items) {
    Array a(kTypeString);
    for (auto& t : items) a.push_back(String(t));
    return ArrayValue(std::move(a));
  }
  Value objects(std::vector<Value> items) {
    Array a(rt().find_class("quillobject")->type_word());
    for (auto& o : items) a.push_back(o);
    return ArrayValue(std::move(a));
  }
  // Two retrieval arguments in an array of no bound: the record's field, declared
  // with twenty, still reaches the window with twenty.
  static Value arguments() {
    Array a(kTypeAny);
    a.push_back(Long(7));
    a.push_back(String("x"));
    return ArrayValue(std::move(a));
  }
  // Calls of_open with "d_pick", the values array and the further arguments.
  int16_t open(std::vector<Value> more, Value& values) {
    std::vector<Value> args{String("d_pick"), Value::reference_to(values)};
    for (auto& v : more) args.push_back(std::move(v));
    return call(service_, "of_open", std::move(args)).as_int16();
  }
  json received() {
    auto& openings = rt().service<WindowBehaviours>().openings;
    EXPECT_FALSE(openings.empty());
    return openings.empty() ? json() : openings.back().received["fields"];
  }

  Value service_, tr_, data_;
};

TEST_F(SelectionTest, EachFormFillsTheRecordItHandsTheWindow) {
  answering(json::array());
  json none = json::array();
  json unassigned(20, nullptr);
  json given = unassigned;
  given[0] = 7;
  given[1] = "x";
  struct Case {
    const char* form;
    std::vector<Value> args;
    json title, transaction, columns, argument, data;
  };
  Value tr = tr_;
  const Case kCases[] = {
      {"2", {}, "Open", nullptr, none, unassigned, none},
      {"3", {Value::reference_to(tr)}, "Open", "n_tr", none, unassigned, none},
      {"4", {Value::reference_to(tr), strings({"id"})}, "Open", "n_tr", {"id"}, unassigned, none},
      {"5", {Value::reference_to(tr), strings({"id"}), arguments()}, "Open", "n_tr", {"id"}, given, none},
      {"1", {Value::reference_to(tr), strings({"id"}), arguments(), String("Pick")}, "Pick", "n_tr", {"id"},
       given, none},
      {"6", {strings({"id", "name"})}, "Open", nullptr, {"id", "name"}, unassigned, none},
      {"7", {strings({"id"}), String("Pick")}, "Pick", nullptr, {"id"}, unassigned, none},
      {"8", {objects({data_})}, "Open", nullptr, none, unassigned, {"n_ds"}},
      {"9", {objects({data_}), strings({"id"})}, "Open", nullptr, {"id"}, unassigned, {"n_ds"}},
      {"10", {objects({data_}), strings({"id"}), String("Pick")}, "Pick", nullptr, {"id"}, unassigned, {"n_ds"}},
  };
  for (const Case& c : kCases) {
    Value values = ArrayValue(Array(kTypeAny));
    EXPECT_EQ(open(c.args, values), 0) << "form " << c.form;
    json got = received();
    EXPECT_EQ(got["is_dataobject"], "d_pick") << "form " << c.form;
    EXPECT_EQ(got["is_title"], c.title) << "form " << c.form;
    EXPECT_EQ(got["is_columnreturn"], c.columns) << "form " << c.form;
    EXPECT_EQ(got["ia_argument"], c.argument) << "form " << c.form;
    EXPECT_EQ(got["itr_object"].is_object() ? got["itr_object"]["class"] : got["itr_object"], c.transaction)
        << "form " << c.form;
    json data = json::array();
    for (const json& d : got["ipo_data"]) data.push_back(d.is_object() ? d["class"] : d);
    EXPECT_EQ(data, c.data) << "form " << c.form;
  }
}

TEST_F(SelectionTest, ADescendantsDefaultTitleReachesTheShortFormsWithoutATitle) {
  answering(json::array());
  // As a descendant would set it: the protected variable of this object.
  Object* o = service_.object();
  o->vars[static_cast<size_t>(o->cls->variable_position("is_defaulttitle"))] = String("Choose");
  Value values = ArrayValue(Array(kTypeAny));
  open({strings({"id"})}, values);
  EXPECT_EQ(received()["is_title"], "Choose");
  open({strings({"id"}), String("Pick")}, values);
  EXPECT_EQ(received()["is_title"], "Pick");
}

TEST_F(SelectionTest, TheValuesHandedBackReplaceTheCallersArray) {
  struct Case {
    json handed_back;
    int16_t result;
    json values;
  };
  const Case kCases[] = {
      {{1, "two", 3.5}, 3, {1, "two", 3.5}},
      {json::array(), 0, json::array()},
      {{nullptr, nullptr, nullptr, nullptr, "e"}, 5, {nullptr, nullptr, nullptr, nullptr, "e"}},
  };
  for (const Case& c : kCases) {
    answering(c.handed_back);
    Value values = ArrayValue(Array(kTypeAny));
    for (int i = 0; i < 7; ++i) values.array_for_write()->push_back(String("old"));
    EXPECT_EQ(open({strings({"id"})}, values), c.result) << c.handed_back;
    EXPECT_EQ(value_to_json(rt(), values), c.values) << c.handed_back;
  }
}

TEST_F(SelectionTest, NoSelectionRecordBackLeavesTheCallersArrayAlone) {
  // Cancelled (nothing handed back), not opened at all after an earlier window
  // left a record, a record of another kind, and the service's own record
  // handed back unchanged (a selection record without values).
  DeclaredClass other;
  other.name = "t_otherrecord";
  other.ancestor = "n_cst_baseattrib";
  other.variables = {"public any ia_returnval[]"};
  other.self_instantiating = true;
  rt().declare_class(other);
  const json kWindows[] = {
      {{"return", "none"}},
      {{"fail", true}},
      {{"return", {{"class", "t_otherrecord"}, {"fields", {{"ia_returnval", {1, 2}}}}}}},
  };
  for (const json& w : kWindows) {
    answering({9, 9});
    Value values = ArrayValue(Array(kTypeAny));
    ASSERT_EQ(open({strings({"id"})}, values), 2);  // leaves a record in the message object
    window(w);
    EXPECT_EQ(open({strings({"id"})}, values), 0) << w;
    EXPECT_EQ(value_to_json(rt(), values), json({9, 9})) << w;
  }
  window({{"return", "parm"}});
  Value values = ArrayValue(Array(kTypeAny));
  values.array_for_write()->push_back(String("old"));
  EXPECT_EQ(open({strings({"id"})}, values), 0);
  EXPECT_EQ(value_to_json(rt(), values), json::array());
}

}  // namespace
}  // namespace qmrt::testing
