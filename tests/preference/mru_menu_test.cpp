// An id's recent items in a window's prepared menu slots: numbered texts, the
// item count, the separator, slots the id no longer fills hidden.
#include "host/ui/ui_tree.h"
#include "tests/preference/mru_fixture.h"

namespace qmrt::testing {
namespace {

class MruMenuTest : public MruTest {
 protected:
  // A window whose File menu holds `slots` recent-file slots and, when asked,
  // the separator; every slot starts hidden with the text "(empty)".
  Value window(int slots, bool separator, const std::string& cls) {
    nlohmann::json items = nlohmann::json::array();
    items.push_back({{"name", "m_open"}, {"text", "&Open"}});
    for (int n = 1; n <= slots; ++n)
      items.push_back({{"name", "M_QelMRU" + std::to_string(n)}, {"text", "(empty)"}, {"visible", false}});
    if (separator) items.push_back({{"name", "M_qelmrudash1"}, {"text", "-"}, {"visible", false}});
    nlohmann::json desc = {
        {"class", cls},
        {"menu", {{"name", "m_main"}, {"items", {{{"name", "m_file"}, {"text", "&File"}, {"items", items}}}}}}};
    std::string error;
    Object* w = build_window(rt(), desc, &error);
    EXPECT_NE(w, nullptr) << error;
    return ObjectValue(w, w->cls->type_word());
  }
  Value item(const Value& w, const std::string& name) {
    Value menu = get(w, "menuid");
    Value found = Null(menu.type());
    Value lnv_menu = create("n_cst_menu");
    call(lnv_menu, "of_getmenureference", {Value::reference_to(menu), String(name), Value::reference_to(found)});
    return found;
  }
  std::string text(const Value& w, int n) { return std::string(get(item(w, "M_QelMRU" + std::to_string(n)), "text").str()); }
  bool visible(const Value& w, const std::string& name) { return get(item(w, name), "visible").as_bool(); }
  bool slot_visible(const Value& w, int n) { return visible(w, "M_QelMRU" + std::to_string(n)); }
  int16_t restore(const std::string& id, const Value& w) {
    Value rc = call(mru_, "of_restore", {String(id), w});
    return rc.is_null() ? -999 : rc.as_int16();
  }
};

TEST_F(MruMenuTest, FillsTheSlotsMostRecentFirstAndHidesTheRest) {
  Value w = window(5, true, "w_one");
  call(mru_, "of_register", {String("w_main"), Integer(3)});
  for (const char* n : {"a", "b", "c", "d", "e"}) add("w_main", n);
  add("other", "x");
  EXPECT_EQ(restore(" W_Main", w), 1);
  EXPECT_EQ(text(w, 1), "&1  e");
  EXPECT_EQ(text(w, 2), "&2  d");
  EXPECT_EQ(text(w, 3), "&3  c");
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(slot_visible(w, n)) << n;
  EXPECT_FALSE(slot_visible(w, 4));
  EXPECT_EQ(text(w, 4), "(empty)");
  EXPECT_TRUE(visible(w, "M_qelmrudash1"));
  // The store shows every row again, most recent first.
  EXPECT_EQ(names(mru_), (std::vector<std::string>{"x", "e", "d", "c", "b", "a"}));
  // Unchanged rows: answered at once.
  EXPECT_EQ(restore("w_main", w), 1);
  EXPECT_EQ(text(w, 1), "&1  e");

  // Fewer rows now: the slots they no longer fill are hidden, on the quick
  // path too, and with no rows at all the separator goes as well.
  call(mru_, "of_reset", {String("w_main")});
  add("w_main", "a");
  add("w_main", "e");
  EXPECT_EQ(restore("w_main", w), 1);
  EXPECT_TRUE(slot_visible(w, 2));
  EXPECT_FALSE(slot_visible(w, 3));
  call(mru_, "of_reset", {String("w_main")});
  EXPECT_EQ(restore("w_main", w), 0);
  for (int n = 1; n <= 5; ++n) EXPECT_FALSE(slot_visible(w, n)) << n;
  EXPECT_FALSE(visible(w, "M_qelmrudash1"));
}

TEST_F(MruMenuTest, MissingSlotsAndSeparator) {
  call(mru_, "of_register", {String("w_main"), Integer(3)});
  for (const char* n : {"a", "b", "c"}) add("w_main", n);
  // Two slots for three items: -1, the separator stays hidden.
  Value two = window(2, true, "w_two");
  EXPECT_EQ(restore("w_main", two), -1);
  EXPECT_EQ(text(two, 2), "&2  b");
  EXPECT_FALSE(visible(two, "M_qelmrudash1"));
  // No separator item: the slots are still filled.
  Value bare = window(3, false, "w_bare");
  EXPECT_EQ(restore("w_main", bare), 1);
  EXPECT_EQ(text(bare, 3), "&3  a");
  // No slots at all, an unregistered id, a bad window.
  EXPECT_EQ(restore("w_main", window(0, true, "w_none")), -1);
  EXPECT_EQ(restore("nobody", bare), -1);
  EXPECT_EQ(restore("", bare), -1);
  EXPECT_EQ(restore("w_main", Null(bare.type())), -1);
  EXPECT_EQ(names(mru_), (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(MruMenuTest, SlotTenIsNamedWithTwoDigits) {
  Value w = window(10, true, "w_ten");
  call(mru_, "of_register", {String("w"), Integer(10)});
  for (int n = 1; n <= 10; ++n) add("w", "f" + std::to_string(n));
  EXPECT_EQ(restore("w", w), 1);
  EXPECT_EQ(text(w, 10), "&10  f1");
  EXPECT_EQ(text(w, 1), "&1  f10");
}

}  // namespace
}  // namespace qmrt::testing
