// The security service's creation and initialisation: the result codes against
// a database the test builds, names in lower case, pre-caching, failed
// retrievals, and re-initialisation for another user leaving nothing of the
// first one behind.
#include <gtest/gtest.h>

#include "host/data/store/definition_registry.h"
#include "tests/security/security_fixture.h"

namespace qmrt::testing {
namespace {

// The constructor makes the items, apps and groups stores. It leaves ids_updates and ids_info
// unset, so the scanner fixture hands those over itself. Destroying the service also destroys
// ids_items, which the held value shows by turning invalid.
TEST_F(SecurityTest, ConstructorCreatesTheThreeStoresAndDefaultsHold) {
  for (const char* store : {"ids_items", "ids_apps", "ids_groups"}) EXPECT_TRUE(is_valid(get(sec, store)));
  EXPECT_FALSE(is_valid(get(sec, "ids_updates")));
  EXPECT_FALSE(is_valid(get(sec, "ids_info")));
  EXPECT_EQ(get(sec, "is_disabledborder").str(), "0");
  EXPECT_EQ(get(sec, "is_keyword").str(), "microhelp");
  EXPECT_EQ(get(sec, "is_separator").str(), ";");
  EXPECT_EQ(get(sec, "invisible").str(), "I");
  EXPECT_EQ(get(sec, "notset").str(), "");
  Value items = get(sec, "ids_items");
  rt().destroy_object(sec.object());
  EXPECT_FALSE(is_valid(items));
}

// The codes are: 1 for success, -2 for an unknown application, -3 for an unknown user, -4 when the
// default group is a user or does not exist, and -5 when the user has no group and none is given.
// ib_initsecurity is set only for code 1.
TEST_F(SecurityTest, InitialisationCodes) {
  struct Case {
    const char* app;
    const char* user;
    const char* group;
    int code;
  } const kCases[] = {
      {"payroll", "ann", "", 1},         // in two groups
      {"PayRoll", "ANN", "", 1},         // looked up in lower case
      {"sales", "ann", "", -2},          // no such application
      {"payroll", "cy", "staff", -3},    // no such user
      {"payroll", "bob", "", -5},        // no group, no default group
      {"payroll", "bob", "ann", -4},     // the default group is a user
      {"payroll", "bob", "nobody", -4},  // the default group does not exist
      {"payroll", "bob", "Staff", 1},    // the default group stands in
  };
  for (const Case& c : kCases) {
    Value fresh = create("n_cst_security");
    EXPECT_EQ(call(fresh, "of_initsecurity", {tr, String(c.app), String(c.user), String(c.group)}).as_int16(),
              c.code)
        << c.app << " " << c.user << " " << c.group;
    EXPECT_EQ(get(fresh, "ib_initsecurity").as_bool(), c.code == 1);
    if (c.code == 1) {
      EXPECT_EQ(get(fresh, "is_app").str(), "payroll");
      // Only the "ANN" row differs in case. It is stored lower-cased as "ann", just as "PayRoll"
      // becomes "payroll".
      EXPECT_EQ(get(fresh, "is_userid").str(), std::string(c.user) == "ANN" ? "ann" : c.user);
    }
  }
  // bob is in no group, so the default group "STAFF" stands in, lower-cased: one group, with one
  // row in ids_groups.
  ASSERT_EQ(init("payroll", "bob", "STAFF"), 1);
  EXPECT_EQ(get(sec, "ii_numgroups").as_int16(), 1);
  EXPECT_EQ(get(sec, "is_defaultgroup").str(), "staff");
  EXPECT_EQ(call(get(sec, "ids_groups"), "getitemstring", {Long(1), String("group_name")}).str(), "staff");
}

// A fresh n_tr is not connected, so the call answers -1. The earlier initialisation for ann, and
// the D right she loaded, stay in force.
TEST_F(SecurityTest, ADisconnectedTransactionLeavesTheStateAsItWas) {
  right("w_order", "cb_ok", "ann", "D");
  ASSERT_EQ(init("payroll", "ann"), 1);
  ASSERT_EQ(load("w_order"), 1);
  Value offline = create("n_tr");
  EXPECT_EQ(call(sec, "of_initsecurity", {offline, String("payroll"), String("bob"), String("")}).as_int16(), -1);
  EXPECT_TRUE(get(sec, "ib_initsecurity").as_bool());
  EXPECT_EQ(get(sec, "is_userid").str(), "ann");
  EXPECT_EQ(permissions("w_order", "cb_ok"), "D");
}

// With the fourth argument true, initialisation reads every row for ann and her groups. bob's row
// is left out, so four of the five rows load. They are sorted by control, then by priority number:
// staff's E (1) comes before ann's D (5) and guests' I (9).
TEST_F(SecurityTest, PrecachingLoadsTheUserAndEveryGroupSorted) {
  right("w_order", "cb_ok", "ann", "D");
  right("w_order", "cb_ok", "guests", "I");
  right("w_order", "cb_ok", "staff", "E");
  right("w_stock", "cb_add", "staff", "I");
  right("w_stock", "cb_add", "bob", "I");
  ASSERT_EQ(init("payroll", "ann", "", true), 1);
  Value items = get(sec, "ids_items");
  ASSERT_EQ(call(items, "rowcount").as_int32(), 4);
  EXPECT_EQ(get(sec, "il_numberofrows").as_int32(), 4);
  const char* expected[][2] = {{"cb_add", "I"}, {"cb_ok", "E"}, {"cb_ok", "D"}, {"cb_ok", "I"}};
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(call(items, "getitemstring", {Long(r + 1), String("control")}).str(), expected[r][0]);
    EXPECT_EQ(call(items, "getitemstring", {Long(r + 1), String("status")}).str(), expected[r][1]);
  }
  // Without pre-caching nothing is read at initialisation.
  Value plain = create("n_cst_security");
  // Without pre-caching the items store stays empty until a window is loaded.
  ASSERT_EQ(call(plain, "of_initsecurity", {tr, String("payroll"), String("ann"), String("")}).as_int16(), 1);
  EXPECT_EQ(call(get(plain, "ids_items"), "rowcount").as_int32(), 0);
}

// A retrieval that fails is a failed initialisation, whichever lookup it is.
TEST_F(SecurityTest, FailedRetrievalsFailInitialisation) {
  // Registering a definition that selects from a missing table makes that lookup's retrieve fail.
  // Failing the group check gives -6.
  auto& defs = rt().service<data::DefinitionRegistry>();
  const char* broken = R"json({"objects": [{"type": "column", "name": "group_name", "coltype": "char(16)"}],
    "retrieve": {"sql": "SELECT name FROM no_such_table WHERE name = :name",
                 "arguments": [{"name": "name", "type": "string"}]}})json";
  defs.add_text("d_qelsecurity_groupverify", broken);
  EXPECT_EQ(init("payroll", "bob", "staff"), -6);

  const char* broken_rights = R"json({"objects": [
      {"type": "column", "name": "window", "coltype": "char(64)"},
      {"type": "column", "name": "control", "coltype": "char(64)"},
      {"type": "column", "name": "status", "coltype": "char(1)"},
      {"type": "column", "name": "priority", "coltype": "long"}],
    "retrieve": {"sql": "SELECT window, control, status, priority FROM no_such_table WHERE :a = :b",
                 "arguments": [{"name": "appname", "type": "string"}, {"name": "username", "type": "string"}]}})json";
  // When the pre-cache retrieve fails, the code is -1 and the service is left uninitialised, so a
  // later load answers -1.
  defs.add_text("d_qelsecurity_allcontrollist", broken_rights);
  EXPECT_EQ(init("payroll", "ann", "", true), -1);
  EXPECT_FALSE(get(sec, "ib_initsecurity").as_bool());
  EXPECT_EQ(load("w_order"), -1);
}

// Re-initialisation must drop the first user's cached rows and filter. Otherwise bob would be
// answered from ann's cached D.
TEST_F(SecurityTest, ReinitialisationForAnotherUserKeepsNothingOfTheFirst) {
  right("w_order", "cb_ok", "ann", "D");
  right("w_order", "cb_ok", "bob", "E");
  ASSERT_EQ(init("payroll", "ann"), 1);
  ASSERT_EQ(load("w_order"), 1);
  ASSERT_EQ(permissions("w_order", "cb_ok"), "D");
  // A failed one for an unknown user answers nothing for anyone.
  EXPECT_EQ(init("payroll", "cy", "staff"), -3);
  EXPECT_FALSE(get(sec, "ib_initsecurity").as_bool());
  // "!" is the answer given when no lookup could be made, the same as for an uninitialised
  // service.
  EXPECT_EQ(permissions("w_order", "cb_ok"), "!");
  EXPECT_EQ(load("w_order"), -1);
  // A successful one answers for the new user alone.
  ASSERT_EQ(init("payroll", "bob", "staff"), 1);
  // A successful re-initialisation without pre-caching resets the row count, the filter and the
  // items store. The load then reads bob's E afresh.
  EXPECT_EQ(get(sec, "il_numberofrows").as_int32(), 0);
  EXPECT_EQ(get(sec, "is_currfilter").str(), "");
  EXPECT_EQ(call(get(sec, "ids_items"), "rowcount").as_int32(), 0);
  ASSERT_EQ(load("w_order"), 1);
  EXPECT_EQ(permissions("w_order", "cb_ok"), "E");
}

}  // namespace
}  // namespace qmrt::testing
