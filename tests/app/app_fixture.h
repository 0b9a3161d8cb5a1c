// A runtime with an application started through its manager (n_cst_tlvox2 in
// gnv_app), and recording stand-ins for the services the manager switches on
// that are not the subject of a test: each records its calls (with their
// arguments as text) and its destruction in one shared log.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/ext/lifecycle_journal.h"
#include "host/runtime/host_settings.h"
#include "tests/support/application.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {

class AppTest : public RuntimeTest {
 protected:
  void settings(const nlohmann::json& s) {
    std::string error = apply_host_settings(rt(), s);
    ASSERT_TRUE(error.empty()) << error;
  }
  // A recording stand-in of a service class: "CLASS.function(arg, ...)" for each
  // call of the given functions, "destroy CLASS" when it ends.
  void stand_in(const std::string& name, std::vector<std::string> functions) {
    DeclaredClass d;
    d.name = name;
    d.ancestor = "nonvisualobject";
    for (const std::string& f : functions)
      d.scripts.push_back({"public function integer " + f, [this, name](Script& s) {
                             std::string line = name + "." + s.declaration()->name + "(";
                             for (int i = 1; i <= s.argc(); ++i)
                               line += (i > 1 ? ", " : "") + text_of(s.arg(i));
                             log_.push_back(line + ")");
                             s.answer(Integer(1));
                           }});
    d.scripts.push_back({"event destructor()", [this, name](Script&) { log_.push_back("destroy " + name); }});
    rt().declare_class(d);
  }
  // Stand-ins for every service but the one a test looks at.
  void stand_ins_for_services() {
    stand_in("n_cst_rfcache", {});
    stand_in("n_cst_security", {});
    stand_in("n_cst_apppreference", {"of_setrequestor(n_cst_appmanager anv_requestor)",
                                     "of_setappkey(string as_key)", "of_setappinifile(string as_file)",
                                     "of_setuserkey(string as_key)", "of_setuserinifile(string as_file)"});
    stand_in("n_cst_mru", {"of_setuserkey(string as_key)", "of_setuserinifile(string as_file)"});
  }
  std::string text_of(const Value& v) {
    if (v.is_null()) return "null";
    if (v.is_object_type()) return is_valid(v) ? v.object()->cls->name : "invalid";
    return std::string(v.str());
  }
  std::vector<std::string> lifecycle() { return rt().service<LifecycleJournal>().lines(); }

  std::vector<std::string> log_;
};

}  // namespace qmrt::testing
