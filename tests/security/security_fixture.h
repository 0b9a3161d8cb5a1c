// A runtime with the security database in memory, built from the repository's
// schema script, and a security service: users ann (priority 5) and bob
// (priority 3), groups staff (priority 1) and guests (priority 9, user_type 1),
// ann in staff and guests, bob in none; the application "payroll".
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

#include "host/runtime/enums.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {

class SecurityTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    tr = create("n_tr");
    call(tr, "of_connect");
    std::ifstream in(std::string(QEL_SOURCE_DIR) + "/qel/security/security_tables.sql");
    ASSERT_TRUE(in) << "no schema script";
    std::stringstream text;
    text << in.rdbuf();
    std::string script = text.str();
    for (size_t at = 0, end; at < script.size(); at = end + 1) {
      end = script.find(';', at);
      if (end == std::string::npos) end = script.size();
      std::string statement = script.substr(at, end - at);
      if (statement.find_first_not_of(" \n\r\t") == std::string::npos) continue;
      sql(statement);
    }
    sql("INSERT INTO security_apps VALUES ('payroll', 'Payroll')");
    sql("INSERT INTO security_users VALUES ('ann', 'Ann', 5, 0), ('bob', 'Bob', 3, 0), "
        "('staff', 'Staff', 1, 1), ('guests', 'Guests', 9, 1)");
    sql("INSERT INTO security_groupings VALUES ('staff', 'ann'), ('guests', 'ann')");
    sec = create("n_cst_security");
  }

  void sql(const std::string& statement) {
    ASSERT_EQ(call(tr, "executeimmediate", {String(statement)}).as_int32(), 0)
        << statement << ": " << get(tr, "sqlerrtext").str();
    call(tr, "commit");
  }
  // A rights row of the application payroll.
  void right(const std::string& window, const std::string& control, const std::string& user,
             const std::string& status) {
    sql("INSERT INTO security_info VALUES ('payroll', '" + quote(window) + "', '" + quote(control) + "', '" +
        quote(user) + "', '" + quote(status) + "')");
  }
  static std::string quote(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out;
  }

  int init(const char* app, const char* user, const char* group = "", bool precache = false) {
    return call(sec, "of_initsecurity", {tr, String(app), String(user), String(group), Boolean(precache)})
        .as_int16();
  }
  std::string permissions(const std::string& object, const std::string& control) {
    return std::string(call(sec, "of_getpermissions", {String(object), String(control)}).str());
  }
  int load(const std::string& object) { return call(sec, "of_loadsecurity", {String(object)}).as_int16(); }
  // of_setstate with the two flags; answers (result, enabled, visible).
  std::tuple<int, Value, Value> state(const std::string& window, const std::string& item, Value enabled,
                                      Value visible) {
    int rc = call(sec, "of_setstate",
                  {String(window), String(item), Value::reference_to(enabled), Value::reference_to(visible)})
                 .as_int16();
    return {rc, enabled, visible};
  }

  Value tr;
  Value sec;
};

}  // namespace qmrt::testing
