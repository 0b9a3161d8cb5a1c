// A runtime for the recent-file service: a stand-in application manager in
// gnv_app (its environment object and its debug service's variable), a service
// object, and helpers that add items and read the row store back.
#pragma once

#include <string>
#include <vector>

#include "host/ui/message_boxes.h"
#include "tests/file/file_fixture.h"

namespace qmrt::testing {

// The fixture declares its own manager class, puts a manager of that class in gnv_app, and makes a
// fresh recent-file service for each test.
class MruTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    // The class is declared only when the runtime does not already know it, so a repeated SetUp
    // does not declare it twice.
    if (!rt().find_class("t_manager")) {
      DeclaredClass d;
      d.name = "t_manager";
      d.ancestor = "nonvisualobject";
      // The manager carries only the two variables named in these declarations.
      d.variables = {"public environment ienv_object", "public nonvisualobject inv_debug"};
      rt().declare_class(d);
    }
    manager_ = create("t_manager");
    fill_environment(rt(), manager_, 3, 0);
    rt().declare_global("gnv_app", manager_);
    mru_ = create("n_cst_mru");
  }

  // One row of the service's store, as text, with identity -1 when the column is null.
  struct Item {
    std::string id, classname, name, key, mhelp;
    double identity = 0;
  };

  // Builds an n_cst_mruattrib by writing its variables directly; the class name defaults to w_doc.
  Value record(const std::string& id, const std::string& name, const std::string& key = "",
               const std::string& classname = "w_doc", const std::string& mhelp = "") {
    Value r = create("n_cst_mruattrib");
    set(r, "is_id", String(id));
    set(r, "is_classname", String(classname));
    set(r, "is_menuitemname", String(name));
    set(r, "is_menuitemkey", String(key));
    set(r, "is_menuitemmhelp", String(mhelp));
    return r;
  }
  // Returns of_additem's answer as a 16-bit integer.
  int16_t add(const Value& service, const std::string& id, const std::string& name, const std::string& key = "",
              const std::string& mhelp = "") {
    return call(service, "of_additem", {record(id, name, key, "w_doc", mhelp)}).as_int16();
  }
  // The same, aimed at the fixture's own service.
  int16_t add(const std::string& id, const std::string& name, const std::string& key = "",
              const std::string& mhelp = "") {
    return add(mru_, id, name, key, mhelp);
  }

  // The rows of a service's store, in its current order.
  std::vector<Item> rows(const Value& service) {
    Value store = get(service, "ids_mrukeys");
    std::vector<Item> r;
    int64_t n = call(store, "rowcount").to_int64();
    // Store rows are numbered from 1 to rowcount.
    for (int64_t row = 1; row <= n; ++row) {
      auto text = [&](const char* column) {
        // Reads a column by name at the row; a null comes back as "(null)" so it can be compared
        // as text.
        Value v = call(store, "__get_attribute_item", {String(column), Long(static_cast<int32_t>(row))});
        return v.is_null() ? std::string("(null)") : std::string(v.str());
      };
      Value identity = call(store, "__get_attribute_item", {String("n_identity"), Long(static_cast<int32_t>(row))});
      r.push_back({text("s_id"), text("s_classname"), text("s_menuitemname"), text("s_menuitemkey"),
                   text("s_menuitemmhelp"), identity.is_null() ? -1 : identity.to_double()});
    }
    return r;
  }
  std::vector<std::string> names(const Value& service) {
    std::vector<std::string> r;
    for (const auto& i : rows(service)) r.push_back(i.name);
    return r;
  }

  // A missing variable fails the test and returns before any write, since ASSERT returns from this
  // void helper.
  void set(const Value& object, std::string_view variable, Value v) {
    Object* o = object.object();
    int32_t pos = o->cls->variable_position(variable);
    ASSERT_GE(pos, 0) << variable;
    o->vars[static_cast<size_t>(pos)] = std::move(v);
  }

  // Triggers an event; answers the call's status.
  int event(const Value& target, std::string_view name, std::vector<Value> args = {}) {
    // Unlike the preference fixture's event helper, this one returns the call status, not the
    // event's result.
    return rt().call_name(target.object(), ScriptKind::kEvent, name, args.data(), static_cast<int>(args.size()));
  }

  MessageBoxes& boxes() { return rt().service<MessageBoxes>(); }

  Value manager_;
  Value mru_;
};

}  // namespace qmrt::testing
