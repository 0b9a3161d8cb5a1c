// The recent-file list: registration of ids, items added, refreshed, found,
// read back and removed, and the settings.
#include "tests/preference/mru_fixture.h"

namespace qmrt::testing {
namespace {

// Ids are trimmed and lowercased on registration: " W_Main " is stored as "w_main" in slot 1 and
// found in any case. Registering a known id again answers 0 when its count is unchanged and 1 when
// the count differs, and the new count goes into that same slot instead of a new one.
TEST_F(MruTest, RegistrationNormalisesIdsAndReusesFreeSlots) {
  EXPECT_EQ(as16(call(mru_, "of_register", {String(" W_Main "), Integer(3)})), 1);
  EXPECT_TRUE(call(mru_, "of_isregistered", {String("W_MAIN")}).as_bool());
  EXPECT_EQ(as16(call(mru_, "of_getregistered", {String("w_main")})), 1);
  EXPECT_EQ(as16(call(mru_, "of_register", {String("w_main"), Integer(3)})), 0);
  EXPECT_EQ(as16(call(mru_, "of_register", {String("w_main"), Integer(4)})), 1);
  Value reg = get(mru_, "inv_register");
  EXPECT_EQ(get(reg.array()->items()[0], "ii_itemcount").as_int16(), 4);
  EXPECT_EQ(get(reg.array()->items()[0], "is_id").str(), "w_main");

  // Refusals.
  EXPECT_EQ(as16(call(mru_, "of_register", {String("x"), Integer(0)})), -1);
  // An empty or a null id is refused with -1, as is a count of zero just above.
  EXPECT_EQ(as16(call(mru_, "of_register", {String(""), Integer(2)})), -1);
  EXPECT_EQ(as16(call(mru_, "of_register", {Null(kTypeString), Integer(2)})), -1);
  // An id of blanks alone would look like a free slot.
  EXPECT_EQ(as16(call(mru_, "of_register", {String("   "), Integer(2)})), -1);
  EXPECT_EQ(as16(call(mru_, "of_setitemcount", {Integer(0)})), -1);
  // An empty id answers -1 here, while an id that is not registered answers 0, as w_two does
  // below.
  EXPECT_EQ(as16(call(mru_, "of_getregistered", {String("")})), -1);
  EXPECT_FALSE(call(mru_, "of_isregistered", {Null(kTypeString)}).as_bool());
  EXPECT_EQ(as16(call(mru_, "of_unregister", {String("nobody"), Integer(1)})), -1);

  // The one-argument form takes the default count.
  EXPECT_EQ(as16(call(mru_, "of_register", {String("w_two")})), 1);
  EXPECT_EQ(as16(call(mru_, "of_register", {String("w_three")})), 1);
  reg = get(mru_, "inv_register");
  // Slot 2 holds w_two, registered without a count, so it carries the default of 5.
  EXPECT_EQ(get(reg.array()->items()[1], "ii_itemcount").as_int16(), 5);
  // A freed slot is taken again before the array grows.
  EXPECT_EQ(as16(call(mru_, "of_unregister", {String("W_TWO"), Null(kTypeInteger)})), 1);
  EXPECT_EQ(as16(call(mru_, "of_getregistered", {String("w_two")})), 0);
  // w_four takes the slot w_two left, so it answers slot 2 and the register array still ends at 3:
  // w_main, w_four, w_three.
  EXPECT_EQ(as16(call(mru_, "of_register", {String("w_four"), Integer(2)})), 1);
  EXPECT_EQ(as16(call(mru_, "of_getregistered", {String("w_four")})), 2);
  EXPECT_EQ(get(mru_, "inv_register").array()->upper_bound(), 3);
}

TEST_F(MruTest, ItemsGoOnTopAndAreRefreshedInPlace) {
  // The first item added gets recency value 1, and each add or refresh takes the next value; rows
  // are listed with the highest value on top.
  EXPECT_EQ(add("w_main", "a.txt", "k1"), 1);
  auto r = rows(mru_);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].identity, 1);
  EXPECT_EQ(add("w_main", "b.txt", "k2"), 1);
  // Same id, name and key as the first row, so that row is refreshed instead of duplicated: it
  // moves to the top with value 3 and takes the new help text.
  EXPECT_EQ(add("w_main", "a.txt", "k1", "new help"), 1);
  r = rows(mru_);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].name, "a.txt");
  EXPECT_EQ(r[0].identity, 3);
  EXPECT_EQ(r[0].mhelp, "new help");
  // Same name and id, another key: a row of its own; each refreshes its own.
  EXPECT_EQ(add("w_main", "a.txt", "k9"), 1);
  // k1 is refreshed back to the top, so the order becomes a.txt/k1, a.txt/k9, b.txt.
  EXPECT_EQ(add("w_main", "a.txt", "k1"), 1);
  EXPECT_EQ(names(mru_), (std::vector<std::string>{"a.txt", "a.txt", "b.txt"}));
  EXPECT_EQ(rows(mru_)[0].key, "k1");

  // The id is kept as every other operation looks for it.
  EXPECT_EQ(add(" W_Other ", "c.txt"), 1);
  EXPECT_EQ(rows(mru_)[0].id, "w_other");
  // This matches the row stored as w_other, so that row is refreshed and the count stays at 4.
  EXPECT_EQ(add("w_other", "c.txt"), 1);
  EXPECT_EQ(rows(mru_).size(), 4u);

  // Texts longer than their columns are kept whole.
  std::string long_name(120, 'n'), long_key(300, 'k');
  EXPECT_EQ(add("w_long", long_name, long_key), 1);
  EXPECT_EQ(rows(mru_)[0].name, long_name);
  EXPECT_EQ(rows(mru_)[0].key, long_key);
  call(mru_, "of_reset", {String("w_long")});

  // Refusals: null fields, an empty class name, name or id.
  Value bad = record("w_main", "x");
  set(bad, "is_menuitemmhelp", Null(kTypeString));
  EXPECT_EQ(as16(call(mru_, "of_additem", {bad})), -1);
  EXPECT_EQ(as16(call(mru_, "of_additem", {record("w_main", "x", "", "")})), -1);
  EXPECT_EQ(as16(call(mru_, "of_additem", {record("w_main", "")})), -1);
  EXPECT_EQ(as16(call(mru_, "of_additem", {record("  ", "x")})), -1);
  EXPECT_EQ(rows(mru_).size(), 4u);
  int status = -1;
  call(mru_, "of_additem", {Null(rt().find_class("n_cst_mruattrib")->type_word())}, &status);
  EXPECT_LT(status, 0);  // a null record is a null object reference
}

TEST_F(MruTest, TheRecencyCounterDoesNotWrap) {
  set(mru_, "ii_currentmrucount", Long(32767));
  // The counter starts at 32767, the largest 16-bit signed value. The next two adds get 32768 and
  // 32769, so recency keeps rising and the newest row stays on top.
  EXPECT_EQ(add("w", "old"), 1);
  EXPECT_EQ(add("w", "new"), 1);
  auto r = rows(mru_);
  EXPECT_EQ(r[0].name, "new");
  EXPECT_EQ(r[0].identity, 32769);
  EXPECT_EQ(r[1].identity, 32768);
}

TEST_F(MruTest, FindsItemsByMenuText) {
  add("w", "a.txt");
  add("w", "it's.txt");
  add("w", "b.txt");
  add("w", "a.txt", "k2");
  struct Case {
    const char* text;
    int32_t start;
    int32_t row;
  };
  // Rows from the top are a.txt/k2 as 1, b.txt as 2, it's.txt as 3 and a.txt/k1 as 4. The "&N  "
  // prefix is dropped and the rest is matched by name, so "&3  a.txt" finds row 1. A start of 2
  // searches past row 2 and finds row 4. Text without the prefix finds nothing, and a start of -1
  // or an empty text answers -1.
  const Case kCases[] = {
      {"&3  a.txt", 0, 1},  {"&1  a.txt", 2, 4},  {"a.txt", 0, 0},  {"&9  missing", 0, 0},
      {"&2  it's.txt", 0, 3},  // an apostrophe stays inside the text
      {"&2  a.txt", -1, -1},  {"", 0, -1},
  };
  for (const auto& c : kCases) {
    Value found = call(mru_, "of_finditem", {String(c.text), Long(c.start)});
    // For cases that expect 0, any answer below 1 counts as not found, but the -1 cases must
    // answer exactly -1.
    EXPECT_EQ(found.to_int64() < 1 && c.row == 0 ? 0 : found.to_int64(), c.row) << c.text << " " << c.start;
  }
}

TEST_F(MruTest, GetItemCopiesARowAndRefusesRowsPastTheLast) {
  add("w", "a.txt", "key", "help");
  Value r = create("n_cst_mruattrib");
  set(r, "ii_itemcount", Integer(7));
  // The row's text fields are copied into the record, while ii_itemcount keeps the 7 set before
  // the call.
  EXPECT_EQ(as16(call(mru_, "of_getitem", {Long(1), Value::reference_to(r)})), 1);
  EXPECT_EQ(get(r, "is_id").str(), "w");
  EXPECT_EQ(get(r, "is_classname").str(), "w_doc");
  EXPECT_EQ(get(r, "is_menuitemname").str(), "a.txt");
  EXPECT_EQ(get(r, "is_menuitemkey").str(), "key");
  EXPECT_EQ(get(r, "is_menuitemmhelp").str(), "help");
  EXPECT_EQ(get(r, "ii_itemcount").as_int16(), 7);
  int status = -1;
  // Row 2 lies past the only row: the call itself completes (status 0) and answers -1, and row 0
  // is refused the same way.
  EXPECT_EQ(as16(call(mru_, "of_getitem", {Long(2), Value::reference_to(r)}, &status)), -1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(as16(call(mru_, "of_getitem", {Long(0), Value::reference_to(r)})), -1);
}

TEST_F(MruTest, ResetRemovesOneIdsRowsOrAll) {
  call(mru_, "of_register", {String("w_main")});
  add("w_main", "1");
  add("o'ther", "2");
  add("w_main", "3");
  add("o'ther", "4");
  add("w_main", "5");
  // The id is matched trimmed and in any case, and the answer is the number of rows removed: 3 for
  // w_main here, then 0 once none are left.
  EXPECT_EQ(as16(call(mru_, "of_reset", {String(" W_MAIN")})), 3);
  EXPECT_EQ(names(mru_), (std::vector<std::string>{"4", "2"}));
  EXPECT_EQ(as16(call(mru_, "of_reset", {String("w_main")})), 0);
  // The apostrophe in the id does not upset the match, and both o'ther rows go.
  EXPECT_EQ(as16(call(mru_, "of_reset", {String("O'THER")})), 2);
  add("w_main", "6");
  // Unregistering w_main also removes its remaining row "6", which leaves the list empty.
  EXPECT_EQ(as16(call(mru_, "of_unregister", {String("w_main"), Integer(99)})), 1);
  EXPECT_TRUE(rows(mru_).empty());
  add("x", "7");
  // With no id, every row is removed and the answer is 1.
  EXPECT_EQ(as16(call(mru_, "of_reset")), 1);
  EXPECT_TRUE(rows(mru_).empty());
}

TEST_F(MruTest, SettingsAndTheStorageTheyChoose) {
  EXPECT_EQ(as16(call(mru_, "of_setdelimiter", {String("")})), -1);
  EXPECT_EQ(get(mru_, "is_delimiter").str(), ";");
  EXPECT_EQ(as16(call(mru_, "of_setdelimiter", {String("|")})), 1);
  EXPECT_EQ(get(mru_, "is_delimiter").str(), "|");
  // Setting a user key, even an empty one, switches storage to the registry; setting an INI file
  // switches it back.
  EXPECT_EQ(as16(call(mru_, "of_setuserkey", {String("")})), 1);
  EXPECT_TRUE(get(mru_, "ib_useregistry").as_bool());
  EXPECT_EQ(as16(call(mru_, "of_setuserinifile", {String("u.ini")})), 1);
  EXPECT_FALSE(get(mru_, "ib_useregistry").as_bool());
  EXPECT_EQ(call(mru_, "of_getuserinifile").str(), "u.ini");
  EXPECT_EQ(as16(call(mru_, "of_setuserinifile", {Null(kTypeString)})), -1);
  EXPECT_EQ(as16(call(mru_, "of_setuseregistry", {Null(kTypeBoolean)})), -1);
  // Turning the registry on again leaves the user key as it was, here empty.
  EXPECT_EQ(as16(call(mru_, "of_setuseregistry", {Boolean(true)})), 1);
  EXPECT_EQ(call(mru_, "of_getuserkey").str(), "");
  EXPECT_EQ(as16(call(mru_, "of_setitemcount", {Integer(9)})), 1);
  EXPECT_EQ(get(mru_, "ii_mruitemcount").as_int16(), 9);
}

}  // namespace
}  // namespace qmrt::testing
