// A list-view data source serving a list view in a window, with a parts table in
// SQLite and the Rowframe objects over it.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/data/store/definition_registry.h"
#include "host/runtime/array.h"
#include "host/ui/list_view_model.h"
#include "host/ui/ui_object.h"
#include "host/ui/ui_tree.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {

// d_parts: five updatable columns keyed on id, retrieved in id order and saved to the parts table.
inline const char* kLvParts = R"json({"objects": [
    {"type": "column", "name": "id", "coltype": "long", "key": true, "update": true, "alignment": 2},
    {"type": "column", "name": "part_name", "coltype": "char(20)", "update": true, "header": "Part"},
    {"type": "column", "name": "pic", "coltype": "char(20)", "update": true},
    {"type": "column", "name": "qty", "coltype": "number", "update": true, "alignment": 1, "format": "#,##0"},
    {"type": "column", "name": "xpos", "coltype": "long", "update": true, "width": 40}],
  "retrieve": {"sql": "SELECT id, part_name, pic, qty, xpos FROM parts ORDER BY id"},
  "update": {"table": "parts"}})json";

// d_storedparts carries its two rows in the definition itself and has no retrieve statement.
inline const char* kLvStoredParts = R"json({"objects": [
    {"type": "column", "name": "id", "coltype": "long"},
    {"type": "column", "name": "part_name", "coltype": "char(20)"}],
  "data": [[7, "gear"], [8, "hub"]]})json";

// Definitions are registered before anything names them. The table is created, filled and
// committed before a list view exists. The source is then created and wired to the list both ways:
// the source's requestor is the list, and the list's inv_datasource is the source.
class LvsrvTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    auto& defs = rt().service<data::DefinitionRegistry>();
    defs.add_text("d_parts", kLvParts);
    defs.add_text("d_storedparts", kLvStoredParts);
    tr_ = create("n_tr");
    call(tr_, "of_connect");
    call(tr_, "executeimmediate",
         {String("CREATE TABLE parts (id INTEGER PRIMARY KEY, part_name TEXT, pic TEXT, qty REAL, xpos INTEGER)")});
    call(tr_, "executeimmediate",
         {String("INSERT INTO parts VALUES (1, 'axle', 'axle.bmp', 1.5, 10), (2, 'bell', 'bell.bmp', 2.9, 20), "
                 "(3, 'cog', NULL, 3, 30)")});
    // Commits the three rows so that retrieves through the transaction read them.
    call(tr_, "commit");
    lv_ = list_view("u_lvs");
    src_ = create("n_cst_lvsrv_datasource");
    call(src_, "of_setrequestor", {lv_});
    set_variable(lv_.object(), "inv_datasource", src_);
  }
  void TearDown() override {
    // Destroys the source only while it is still valid.
    if (is_valid(src_)) rt().destroy_object(src_.object());
    src_ = lv_ = tr_ = Value();
    RuntimeTest::TearDown();
  }

  // A list view of the class in a window of its own.
  Value list_view(const std::string& cls) {
    std::string error;
    // Each call declares a new window class, w_parts_1, then w_parts_2 and so on, because a test
    // such as AListThatKeepsTheItemKeepsTheRow builds a second window.
    nlohmann::json desc = {{"class", "w_parts_" + std::to_string(++windows_)},
                           {"controls", {{{"name", "lv_parts"}, {"class", cls}}}}};
    Object* w = build_window(rt(), desc, &error);
    EXPECT_NE(w, nullptr) << error;
    // The window's single control is the list view; when the build fails, an empty Value is
    // returned after the failed expectation.
    return w ? variable(w, "control")->array()->items().at(0) : Value();
  }
  // The model belongs to whatever lv_ currently is, so it follows a replaced list.
  ListViewModel& lv_model() { return ui_of(lv_.object())->list(); }

  int32_t reg(std::vector<Value> args) { return call(src_, "of_register", std::move(args)).to_int64(); }
  int32_t refresh() { return event(src_, "qel_refresh").to_int64(); }
  Value event(const Value& target, std::string_view name, std::vector<Value> args = {}) {
    // Expects status 0 and returns the runtime's last result as the event's answer.
    int st = rt().call_name(target.object(), ScriptKind::kEvent, name, args.data(), static_cast<int>(args.size()));
    EXPECT_EQ(st, 0) << "event " << name << " failed";
    return rt().context().last_result;
  }
  // A null object typed as the class, for use as an out reference.
  Value no(const char* cls) { return ObjectValue(nullptr, rt().find_class(cls)->type_word()); }
  Value source_store() {
    Value ds = no("n_ds");
    call(src_, "of_getdatasource", {Value::reference_to(ds)});
    return ds;
  }
  Value cache() { return get(src_, "inv_cache"); }
  // Twenty empty retrieve arguments in a bounded array.
  static Value args20() { return ArrayValue(Array::bounded(kTypeAny, 20, Value())); }
  // A store of d_parts holding the named parts (ids from 10 on).
  Value parts_store(std::vector<std::string> parts) {
    Value ds = create("n_ds");
    call(ds, "__set_attribute_dataobject", {String("d_parts")});
    for (size_t i = 0; i < parts.size(); ++i) {
      // insertrow with 0 appends, so row i+1 is the one just added; ids start at 10, so {"new"}
      // gets id 10.
      Value row = Long(static_cast<int32_t>(i + 1));
      call(ds, "insertrow", {Long(0)});
      call(ds, "setitem", {row, String("id"), Long(static_cast<int32_t>(i + 10))});
      call(ds, "setitem", {row, String("part_name"), String(parts[i])});
    }
    return ds;
  }
  Value objects(std::vector<Value> items) {
    // The array is typed quillobject and holds the given values in order.
    Array a(rt().find_class("quillobject")->type_word());
    for (auto& o : items) a.push_back(o);
    return ArrayValue(std::move(a));
  }

  Value tr_, lv_, src_;
  TempDir dir_;
  int windows_ = 0;
};

}  // namespace qmrt::testing
