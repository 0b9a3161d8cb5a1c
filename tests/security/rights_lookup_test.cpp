// The rights lookup: loading a window's rows on first use, the row of the lowest
// priority number deciding between the user and the groups, the states that
// "I", "D" and "E" give, the filter kept and restored, and names holding quotes.
#include <gtest/gtest.h>

#include "tests/security/security_fixture.h"

namespace qmrt::testing {
namespace {

TEST_F(SecurityTest, TheLowestPriorityNumberDecidesBetweenUserAndGroups) {
  right("w_order", "cb_ok", "ann", "D");    // priority 5
  right("w_order", "cb_ok", "staff", "E");  // priority 1
  right("w_order", "cb_ok", "guests", "I");  // priority 9
  for (bool precache : {false, true}) {
    ASSERT_EQ(init("payroll", "ann", "", precache), 1);
    ASSERT_EQ(load("w_order"), 1);
    EXPECT_EQ(permissions("w_order", "cb_ok"), "E");
    auto [rc, enabled, visible] = state("w_order", "cb_ok", Boolean(false), Boolean(false));
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(enabled.as_bool());
    EXPECT_TRUE(visible.as_bool());
  }
}

TEST_F(SecurityTest, StatesFromTheStatusOfTheDecidingRow) {
  right("w_order", "cb_i", "ann", "I");
  right("w_order", "cb_d", "ann", "D");
  right("w_order", "cb_e", "ann", "E");
  // A status of two letters, which a server holds to the column's width only
  // when it is wider.
  if (server()) sql("ALTER TABLE security_info ALTER COLUMN status TYPE CHAR(2)");
  right("w_order", "cb_two", "ann", "ID");
  right("w_order", "cb_empty", "ann", "");
  ASSERT_EQ(init("payroll", "ann"), 1);
  ASSERT_EQ(load("w_order"), 1);
  struct Case {
    const char* item;
    bool enabled, visible;  // before
    int rc;
    bool enabled_after, visible_after;
  } const kCases[] = {
      {"cb_i", true, true, 1, false, false},     {"cb_i", false, false, 1, false, false},
      {"cb_d", true, true, 1, false, true},      {"cb_d", false, false, 1, false, true},
      {"cb_e", false, false, 1, true, true},     {"cb_e", true, true, 1, true, true},
      {"cb_two", true, false, 1, true, false},   {"cb_empty", false, true, 1, false, true},
      {"cb_none", true, false, 0, true, false},
  };
  for (const Case& c : kCases) {
    auto [rc, enabled, visible] = state("w_order", c.item, Boolean(c.enabled), Boolean(c.visible));
    EXPECT_EQ(rc, c.rc) << c.item;
    EXPECT_EQ(enabled.as_bool(), c.enabled_after) << c.item;
    EXPECT_EQ(visible.as_bool(), c.visible_after) << c.item;
  }
  // A null flag stays null.
  auto [rc, enabled, visible] = state("w_order", "cb_i", Null(kTypeBoolean), Boolean(true));
  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(enabled.is_null());
  EXPECT_FALSE(visible.as_bool());
}

TEST_F(SecurityTest, LoadingReadsAWindowOnceAndAWindowWithoutRowsEveryTime) {
  right("w_order", "cb_ok", "ann", "D");
  ASSERT_EQ(init("payroll", "ann"), 1);
  EXPECT_EQ(load("W_Order"), 1);
  EXPECT_EQ(get(sec, "is_currfilter").str(), "window='w_order'");
  sql("DELETE FROM security_info");
  right("w_empty", "cb_ok", "ann", "D");
  EXPECT_EQ(load("w_order"), 1);  // held from the first load
  EXPECT_EQ(load("w_empty"), 1);  // had none: read again
  EXPECT_EQ(load("w_nothing"), 0);
  EXPECT_EQ(call(sec, "of_loadsecurity", {Null(kTypeString)}).as_int16(), -1);
  // Arguments of of_getpermissions are taken as they are.
  EXPECT_EQ(permissions("W_Order", "cb_ok"), "");
  EXPECT_EQ(permissions("w_order", ""), "!");
  EXPECT_EQ(call(sec, "of_getpermissions", {Null(kTypeString), String("cb_ok")}).str(), "!");
}

TEST_F(SecurityTest, PermissionsRestoreTheFilterTheyFound) {
  right("w_order", "cb_ok", "ann", "D");
  right("w_order", "cb_no", "ann", "I");
  right("w_stock", "cb_add", "ann", "I");
  ASSERT_EQ(init("payroll", "ann", "", true), 1);
  ASSERT_EQ(load("w_order"), 1);
  EXPECT_EQ(permissions("w_stock", "cb_add"), "I");
  EXPECT_EQ(permissions("w_stock", "cb_none"), "");
  Value items = get(sec, "ids_items");
  EXPECT_EQ(call(items, "describe", {String("Rowframe.Table.Filter")}).str(), "window='w_order'");
  EXPECT_EQ(call(items, "rowcount").as_int32(), 2);
  EXPECT_EQ(get(sec, "il_numberofrows").as_int32(), 2);
}

TEST_F(SecurityTest, StateRefiltersOnlyWhenTheWindowChanges) {
  right("w_order", "cb_ok", "ann", "D");
  right("w_stock", "cb_ok", "ann", "I");
  ASSERT_EQ(init("payroll", "ann", "", true), 1);
  Value items = get(sec, "ids_items");
  EXPECT_EQ(std::get<0>(state("w_stock", "cb_ok", Boolean(true), Boolean(true))), 1);
  EXPECT_EQ(get(sec, "is_currfilter").str(), "window='w_stock'");
  // Set by hand behind the service's back: a second call for the window keeps it.
  call(items, "setfilter", {String("")});
  call(items, "filter");
  state("w_stock", "cb_ok", Boolean(true), Boolean(true));
  EXPECT_EQ(call(items, "rowcount").as_int32(), 2);
  EXPECT_EQ(std::get<0>(state("w_order", "cb_ok", Boolean(true), Boolean(true))), 1);
  EXPECT_EQ(call(items, "rowcount").as_int32(), 1);
}

// Quotes in names are names, never expression: each finds its own row and no other.
TEST_F(SecurityTest, NamesHoldingQuotesFindTheirOwnRows) {
  right("w_o'brien", "cb_\"x\"", "ann", "D");
  right("w_o'brien", "cb_~y", "ann", "I");
  right("w_order", "cb_ok", "ann", "E");
  ASSERT_EQ(init("payroll", "ann"), 1);
  EXPECT_EQ(load("w_o'brien"), 1);
  EXPECT_EQ(permissions("w_o'brien", "cb_\"x\""), "D");
  EXPECT_EQ(permissions("w_o'brien", "cb_~y"), "I");
  auto [rc, enabled, visible] = state("w_o'brien", "cb_\"x\"", Boolean(true), Boolean(true));
  EXPECT_EQ(rc, 1);
  EXPECT_FALSE(enabled.as_bool());
  EXPECT_EQ(load("x' or window<>'"), 0);
  EXPECT_EQ(permissions("w_order\" or window<>\"", "cb_ok"), "");
  EXPECT_EQ(std::get<0>(state("w_order", "cb_ok\" or control<>\"", Boolean(true), Boolean(true))), 0);
}

// A search the data store refuses is no row: the flags stay and nothing counts.
TEST_F(SecurityTest, AFailedSearchLeavesTheFlagsAlone) {
  auto [rc, enabled, visible] = state("w_order", "cb_ok", Boolean(true), Boolean(false));
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(enabled.as_bool());
  EXPECT_FALSE(visible.as_bool());
  EXPECT_EQ(load("w_order"), -1);
  EXPECT_EQ(permissions("w_order", "cb_ok"), "!");
}

}  // namespace
}  // namespace qmrt::testing
