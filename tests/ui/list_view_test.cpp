// The headless list view: items, cells, searches, pictures and columns; sorting
// by text and through a comparison that may answer inconsistently; and u_lvs
// with the services it forwards to and the refill it does for the data source.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>

#include "host/runtime/array.h"
#include "host/ui/list_view_model.h"
#include "host/ui/ui_enums.h"
#include "host/ui/ui_object.h"
#include "host/ui/ui_tree.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/random_budget.h"

namespace qmrt::testing {
namespace {

// Builds a ListItem from a label and its four state flags; every flag not given stays false, so
// item("x") is an item in no state.
ListItem item(std::string label, bool selected = false, bool focused = false, bool cut = false,
              bool drop = false) {
  ListItem it;
  it.label = std::move(label);
  it.selected = selected;
  it.focused = focused;
  it.cut = cut;
  it.drop = drop;
  return it;
}

// Collects every label in model order, walking the 1-based indices from 1 through total_items();
// it dereferences item(i) without a check, so it needs every index in that range to hold an item.
std::vector<std::string> labels(const ListViewModel& m) {
  std::vector<std::string> r;
  for (int32_t i = 1; i <= m.total_items(); ++i) r.push_back(m.item(i)->label);
  return r;
}

TEST(ListViewModelTest, ItemsAndReportCells) {
  ListViewModel m;
  // Index 0 is outside the 1-based range, so nothing is inserted and the model stays empty.
  EXPECT_EQ(m.insert_item(0, item("x")), -1);
  EXPECT_EQ(m.add_item(item("b\tB")), 1);
  // Inserting at 1 puts the new item first and moves "b\tB" to index 2; the call returns the index
  // the item got.
  EXPECT_EQ(m.insert_item(1, item("a\tA\tAA")), 1);
  EXPECT_EQ(m.insert_item(99, item("c")), 3);  // past the end: appended
  EXPECT_EQ(labels(m), (std::vector<std::string>{"a\tA\tAA", "b\tB", "c"}));
  // Filled in beforehand so the later checks show whether cell_text wrote it.
  std::string text = "unchanged";
  // Cells are the tab-separated fields of the label, counted from 1: field 3 of "a\tA\tAA" is
  // "AA".
  EXPECT_TRUE(m.cell_text(1, 3, text));
  EXPECT_EQ(text, "AA");
  // A column beyond the label's fields still succeeds and gives an empty string ("c" has one
  // field).
  EXPECT_TRUE(m.cell_text(3, 2, text));
  EXPECT_EQ(text, "");
  // Only items 1 to 3 exist, so item 4 has no cells and the call fails.
  EXPECT_FALSE(m.cell_text(4, 1, text));
  // Writing column 3 of a one-field label adds an empty field 2 between, which gives "c\t\tC3".
  EXPECT_EQ(m.set_cell_text(3, 3, "C3"), 1);
  EXPECT_EQ(m.item(3)->label, "c\t\tC3");
  // Index 0 and index 4 (one past the three items) are both rejected with -1; deleting item 2 then
  // leaves two items.
  EXPECT_EQ(m.delete_item(0), -1);
  EXPECT_EQ(m.delete_item(4), -1);
  EXPECT_EQ(m.delete_item(2), 1);
  EXPECT_EQ(m.total_items(), 2);
  // One item has the focus at a time.
  m.set_item(1, item("a", false, true));
  // Focusing item 2 takes the focus from item 1, which set_item had just focused.
  m.set_item(2, item("c", false, true));
  EXPECT_FALSE(m.item(1)->focused);
}

TEST(ListViewModelTest, FindItemWalksTheDirectionForEveryRequiredState) {
  ListViewModel m;
  m.add_item(item("1", true));
  m.add_item(item("2", false, false, true));
  m.add_item(item("3", true, true));
  m.add_item(item("4", false, false, false, true));
  m.add_item(item("5", true, false, true));
  // One find_item call: the starting index, the direction, the four required states and the index
  // expected back, or -1.
  struct Case {
    int64_t start;
    int16_t direction;
    bool focused, selected, cut, drop;
    int32_t expected;
  };
  // Items 1, 3 and 5 are selected, so a rightward search for selected items from 0 finds 1 and
  // from 1 finds 3; the start itself is never a match. Down from the last item finds nothing,
  // while Up from a start of 9, past the end, still reaches item 5.
  const Case kCases[] = {
      {0, kDirectionRight, false, true, false, false, 1},
      {1, kDirectionRight, false, true, false, false, 3},
      {3, kDirectionAll, false, true, false, false, 5},
      {5, kDirectionDown, false, true, false, false, -1},
      {5, kDirectionUp, false, true, false, false, 3},
      {3, kDirectionLeft, false, true, false, false, 1},
      {0, kDirectionRight, false, true, true, false, 5},  // selected and cut
      {0, kDirectionRight, true, false, false, false, 3},
      {0, kDirectionRight, false, false, false, true, 4},
      {2, kDirectionRight, false, false, false, false, 3},  // no criterion: the next item
      {0, kDirectionUp, false, false, false, false, -1},
      {-1, kDirectionRight, false, false, false, false, -1},
      {9, kDirectionUp, false, true, false, false, 5},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(m.find_item(c.start, c.direction, c.focused, c.selected, c.cut, c.drop), c.expected)
        << "start " << c.start << " direction " << c.direction;
  // Items 1, 3 and 5 are selected; selected_index gives the first of them.
  EXPECT_EQ(m.total_selected(), 3);
  EXPECT_EQ(m.selected_index(), 1);
  // Searching from 3 for label "1", which lies before the start, succeeds only when the last flag
  // is true.
  EXPECT_EQ(m.find_label(0, "3", false, false), 3);
  EXPECT_EQ(m.find_label(3, "1", false, true), 1);
  EXPECT_EQ(m.find_label(3, "1", false, false), -1);
}

TEST(ListViewModelTest, PicturesAndColumns) {
  ListViewModel m;
  // Each new name gets the next 1-based index, and adding a name a second time returns its first
  // index rather than adding it again.
  EXPECT_EQ(m.add_picture(PictureList::kLarge, "a.bmp"), 1);
  EXPECT_EQ(m.add_picture(PictureList::kLarge, "b.bmp"), 2);
  EXPECT_EQ(m.add_picture(PictureList::kLarge, "a.bmp"), 1);  // already there
  EXPECT_EQ(m.add_picture(PictureList::kLarge, ""), 3);       // an empty name like any other
  EXPECT_EQ(m.add_picture(PictureList::kSmall, "b.bmp"), 1);  // each list numbers its own
  // add_column appends and returns the new 1-based position.
  EXPECT_EQ(m.add_column({"Name", 0, 100}), 1);
  EXPECT_EQ(m.add_column({"City", 1, 50}), 2);
  // Inserting "Id" at 1 moves "Name" to 2 and "City" to 3.
  EXPECT_EQ(m.insert_column(1, {"Id", 0, 10}), 1);
  EXPECT_EQ(m.column(2)->label, "Name");
  // Only three columns exist, so position 4 is rejected.
  EXPECT_EQ(m.set_column(4, {"x", 0, 0}), -1);
  // Removing "Id" brings "Name" back to position 1 and leaves two columns, which is why deleting
  // column 3 then fails.
  EXPECT_EQ(m.delete_column(1), 1);
  EXPECT_EQ(m.column(1)->label, "Name");
  EXPECT_EQ(m.delete_column(3), -1);
  // Removes all columns at once and answers 1.
  EXPECT_EQ(m.delete_columns(), 1);
  EXPECT_EQ(m.total_columns(), 0);
}

TEST(ListViewModelTest, SortingByTextIsStableAndCaseBlind) {
  ListViewModel m;
  for (const char* l : {"b\t2", "A\t1", "a\t3", "c\t0"}) m.add_item(item(l));
  // Column 1 ascending: "A" and "a" compare as equal, so they keep their inserted order, "A\t1"
  // before "a\t3".
  EXPECT_EQ(m.sort_by_text(1, false), 1);
  EXPECT_EQ(labels(m), (std::vector<std::string>{"A\t1", "a\t3", "b\t2", "c\t0"}));
  // The true flag sorts column 2 descending: 3, 2, 1, 0.
  EXPECT_EQ(m.sort_by_text(2, true), 1);
  EXPECT_EQ(labels(m), (std::vector<std::string>{"a\t3", "b\t2", "A\t1", "c\t0"}));
}

TEST(ListViewModelTest, AnInconsistentComparisonStillGivesAPermutation) {
  // The rounds are how many times each comparison sorts a fresh list.
  // QEL_RANDOM_SEED and QEL_RANDOM_ROUNDS run it with another seed, or longer.
  const auto budget = qmrt::testing::random_budget(7, 1);
  SCOPED_TRACE("seed " + std::to_string(budget.seed));
  std::mt19937 random(budget.seed);
  // Shared by every round and case through the reference capture, so the "depends on the call"
  // answers keep alternating across lists.
  int calls = 0;
  struct Case {
    const char* name;
    std::function<int64_t(int32_t, int32_t)> compare;
  };
  // Each comparison breaks the rules of an ordering in some way: it answers the same for both
  // orders of a pair, answers at random, answers in a cycle, answers the extreme values of
  // int64_t, or flips its answer between calls.
  const Case kCases[] = {
      {"always after", [](int32_t, int32_t) { return int64_t{1}; }},
      {"always before", [](int32_t, int32_t) { return int64_t{-1}; }},
      {"coin flips", [&](int32_t, int32_t) { return static_cast<int64_t>(random() % 3) - 1; }},
      {"a cycle",
       [](int32_t a, int32_t b) { return static_cast<int64_t>(((a - b) % 3 + 3) % 3 == 1 ? 1 : -1); }},
      {"huge answers", [](int32_t a, int32_t b) { return a > b ? INT64_MAX : INT64_MIN; }},
      {"depends on the call", [&](int32_t, int32_t) { return static_cast<int64_t>(++calls % 2); }},
  };
  // Every case in every round sorts a fresh list of 37 distinct labels.
  for (int round = 0; round < budget.rounds; ++round)
    for (const Case& c : kCases) {
      ListViewModel m;
      std::vector<std::string> all;
      for (int i = 0; i < 37; ++i) {
        all.push_back("item" + std::to_string(i));
        m.add_item(item(all.back()));
      }
      // The sort still reports success whatever the comparison answers.
      EXPECT_EQ(m.sort_by(c.compare), 1) << c.name;
      // Sorting both label lists before comparing them ignores the order the model produced and
      // checks only that no item was lost or repeated.
      auto got = labels(m);
      std::sort(got.begin(), got.end());
      std::sort(all.begin(), all.end());
      EXPECT_EQ(got, all) << c.name;
    }
}

// ---- through the runtime ----------------------------------------------------------

class ListViewTest : public RuntimeTest {
 protected:
  // Builds a window from the JSON description and returns the first entry of its "control" array;
  // if the build fails it records the error and returns an empty Value.
  Value list(const char* desc) {
    std::string error;
    Object* w = build_window(rt(), nlohmann::json::parse(desc), &error);
    EXPECT_NE(w, nullptr) << error;
    if (!w) return Value();
    return variable(w, "control")->array()->items().at(0);
  }
  // Reads the labels straight from the model behind the list view object.
  std::vector<std::string> labels_of(const Value& lv) { return labels(ui_of(lv.object())->list()); }
};

TEST_F(ListViewTest, ItemsTravelAsListViewItemStructures) {
  // An item is given either as an object with its fields or as a bare string that is only its
  // label.
  Value lv = list(R"({"class": "w_list", "controls": [{"name": "lv_1", "class": "u_lvs",
      "items": [{"label": "Ann\tParis", "data": "qel_lvi_key=7;", "picture": 2, "selected": true}, "Bob"]}]})");
  Class* lvi = rt().find_class("listviewitem");
  Value it = rt().new_structure(lvi);
  // getitem with a reference to a listviewitem fills the structure from item 1 and answers 1.
  EXPECT_EQ(call(lv, "getitem", {Integer(1), Value::reference_to(it)}).to_int64(), 1);
  EXPECT_EQ(string_variable(it.object(), "label"), "Ann\tParis");
  EXPECT_EQ(variable(it.object(), "data")->str(), "qel_lvi_key=7;");
  EXPECT_EQ(whole_variable(it.object(), "pictureindex"), 2);
  EXPECT_TRUE(boolean_variable(it.object(), "selected"));
  Value cell = String("");
  // The three-argument form reads a single cell: column 2 of "Ann\tParis".
  EXPECT_EQ(call(lv, "getitem", {Integer(1), Integer(2), Value::reference_to(cell)}).to_int64(), 1);
  EXPECT_EQ(cell.str(), "Paris");
  // There are only two items, so item 3 answers -1.
  EXPECT_EQ(call(lv, "getitem", {Integer(3), Value::reference_to(it)}).to_int64(), -1);
  // Into a structure that holds another item's values: none of them stays.
  EXPECT_EQ(call(lv, "getitem", {Integer(2), Value::reference_to(it)}).to_int64(), 1);
  EXPECT_EQ(string_variable(it.object(), "label"), "Bob");
  // Bob has no data, picture or selection, so the fields Ann's values left in the structure go
  // back to null, 0 and false.
  EXPECT_TRUE(variable(it.object(), "data")->is_null());
  EXPECT_EQ(whole_variable(it.object(), "pictureindex"), 0);
  EXPECT_FALSE(boolean_variable(it.object(), "selected"));
  // SetItem replaces every field, and the item it focuses is the only one focused.
  ListViewModel& m = ui_of(lv.object())->list();
  m.set_item(1, item("Ann\tParis", true, true));
  // The structure still holds Bob's unselected state; only its focus flag and label are changed
  // before the write.
  set_variable(it.object(), "hasfocus", Boolean(true));
  set_variable(it.object(), "label", String("Bo"));
  // Item 2 takes every field from the structure: it becomes focused and stays unselected, and item
  // 1 loses its focus but keeps its selection.
  EXPECT_EQ(call(lv, "setitem", {Integer(2), it}).to_int64(), 1);
  EXPECT_EQ(labels(m), (std::vector<std::string>{"Ann\tParis", "Bo"}));
  EXPECT_TRUE(m.item(2)->focused && !m.item(1)->focused && m.item(1)->selected && !m.item(2)->selected);
  EXPECT_TRUE(m.item(2)->data.is_null());
  // setitem rejects an index past the two items.
  EXPECT_EQ(call(lv, "setitem", {Integer(3), it}).to_int64(), -1);
  // Reloads the structure from Ann, so it now carries her selected flag.
  EXPECT_EQ(call(lv, "getitem", {Integer(1), Value::reference_to(it)}).to_int64(), 1);

  set_variable(it.object(), "label", String("Cy"));
  set_variable(it.object(), "data", Long(42));
  // The inserted "Cy" copies Ann's selected flag from the structure, so two items are selected
  // after it: Cy at 1 and Ann at 2.
  EXPECT_EQ(call(lv, "insertitem", {Integer(1), it}).to_int64(), 1);
  EXPECT_EQ(call(lv, "totalitems").to_int64(), 3);
  EXPECT_EQ(ui_of(lv.object())->list().item(1)->data.to_int64(), 42);
  EXPECT_EQ(call(lv, "totalselected").to_int64(), 2);
  // The selected items are now at 1 and 2, so a rightward search from 1 finds 2.
  EXPECT_EQ(call(lv, "finditem",
                 {Integer(1), EnumValue(enum_direction(), kDirectionRight), Boolean(false), Boolean(true),
                  Boolean(false), Boolean(false)})
                .to_int64(),
            2);
  EXPECT_EQ(call(lv, "deleteitem", {Integer(4)}).to_int64(), -1);
  EXPECT_EQ(call(lv, "deleteitem", {Integer(1)}).to_int64(), 1);
  // Deleting "Cy" leaves two items, so "Dee" is appended as item 3.
  EXPECT_EQ(call(lv, "additem", {String("Dee"), Integer(0)}).to_int64(), 3);
  // A null index gives a null answer rather than a status.
  EXPECT_TRUE(call(lv, "deleteitem", {Null(kTypeInteger)}).is_null());
}

TEST_F(ListViewTest, UserDefinedSortAsksTheListsSortEvent) {
  // A list view whose comparison reads the item texts, as the sort service does,
  // and one that answers at random.
  DeclaredClass ordered;
  ordered.name = "t_orderedlist";
  ordered.ancestor = "listview";
  ordered.variables = {"public integer ii_calls"};
  // The event counts its calls in ii_calls, reads the cell of the column given as its third
  // argument for both items, and answers -1, 0 or 1 by plain string comparison.
  ordered.scripts = {{"event long sort(integer index1, integer index2, integer column)", [](Script& s) {
                        s.set("ii_calls", Integer(static_cast<int16_t>(s.var("ii_calls").as_int16() + 1)));
                        Value a = String(""), b = String("");
                        s.call(s.this_ref(), "getitem", s.arg(1), s.arg(3), ref(a));
                        s.call(s.this_ref(), "getitem", s.arg(2), s.arg(3), ref(b));
                        s.answer(Long(a.str() < b.str() ? -1 : a.str() > b.str() ? 1 : 0));
                      }}};
  rt().declare_class(ordered);
  // QEL_RANDOM_SEED and QEL_RANDOM_ROUNDS run it with another seed, or longer.
  const auto budget = qmrt::testing::random_budget(3, 20);
  SCOPED_TRACE("seed " + std::to_string(budget.seed));
  std::mt19937 random(budget.seed);
  DeclaredClass erratic;
  erratic.name = "t_erraticlist";
  erratic.ancestor = "listview";
  // Answers -2 to 2, drawn from the seeded generator that the whole test shares.
  erratic.scripts = {{"event long sort(integer index1, integer index2, integer column)",
                      [&](Script& s) { s.answer(Long(static_cast<int32_t>(random() % 5) - 2)); }}};
  rt().declare_class(erratic);

  const char* kItems = R"("items": ["x\t3", "y\t1", "z\t2", "w\t1"])";
  Value lv =
      list((std::string(R"({"class": "w_sorted", "controls": [{"name": "lv", "class": "t_orderedlist", )") +
            kItems + "}]}")
               .c_str());
  // Column 2 holds 3, 1, 2, 1; the two 1s keep their list order, so y comes before w.
  EXPECT_EQ(call(lv, "sort", {EnumValue(enum_grsorttype(), kUserDefinedSort), Integer(2)}).to_int64(), 1);
  EXPECT_EQ(labels_of(lv), (std::vector<std::string>{"y\t1", "w\t1", "z\t2", "x\t3"}));
  EXPECT_GT(get(lv, "ii_calls").to_int64(), 0);
  // A descending text sort on column 1 does not need the sort event, and it gives z, y, x, w.
  EXPECT_EQ(call(lv, "sort", {EnumValue(enum_grsorttype(), kDescending), Integer(1)}).to_int64(), 1);
  EXPECT_EQ(labels_of(lv), (std::vector<std::string>{"z\t2", "y\t1", "x\t3", "w\t1"}));

  Value wild =
      list((std::string(R"({"class": "w_wild", "controls": [{"name": "lv", "class": "t_erraticlist", )") +
            kItems + "}]}")
               .c_str());
  // Each round sorts the list left by the round before, then checks only that the same four items
  // are still there.
  for (int round = 0; round < budget.rounds; ++round) {
    EXPECT_EQ(call(wild, "sort", {EnumValue(enum_grsorttype(), kUserDefinedSort), Integer(1)}).to_int64(), 1);
    auto got = labels_of(wild);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"w\t1", "x\t3", "y\t1", "z\t2"}));
  }
}

TEST_F(ListViewTest, AComparisonThatChangesTheListLeavesItUnsorted) {
  DeclaredClass meddler;
  meddler.name = "t_meddlinglist";
  meddler.ancestor = "listview";
  // While more than two items remain, the comparison deletes the first item before it answers.
  meddler.scripts = {{"event long sort(integer index1, integer index2, integer column)", [](Script& s) {
                        if (s.call(s.this_ref(), "totalitems").to_int64() > 2)
                          s.call(s.this_ref(), "deleteitem", Integer(1));
                        s.answer(Long(1));
                      }}};
  rt().declare_class(meddler);
  Value lv = list(
      R"({"class": "w_m", "controls": [{"name": "lv", "class": "t_meddlinglist", "items": ["a", "b", "c"]}]})");
  // The sort reports -1 once the list changed under it; the deletion of "a" stays in place.
  EXPECT_EQ(call(lv, "sort", {EnumValue(enum_grsorttype(), kUserDefinedSort), Integer(1)}).to_int64(), -1);
  EXPECT_EQ(labels_of(lv), (std::vector<std::string>{"b", "c"}));
}

TEST_F(ListViewTest, ULvsForwardsToItsServicesAndRefillsForTheDataSource) {
  // Stand-ins for the services and the data store, recording what reaches them.
  std::vector<std::string> seen;
  // The sort service records each column click, and its qel_sort answers 1 whenever the first
  // index is the lower one.
  DeclaredClass sorter;
  sorter.name = "t_sortservice";
  sorter.ancestor = "n_base";
  sorter.scripts = {
      {"event long qel_columnclick(integer ai_column)",
       [&](Script& s) {
         seen.push_back("columnclick " + std::to_string(s.arg(1).to_int64()));
         s.answer(Long(1));
       }},
      {"event long qel_sort(integer ai_index1, integer ai_index2, integer ai_column)",
       [&](Script& s) { s.answer(Long(s.arg(1).to_int64() < s.arg(2).to_int64() ? 1 : -1)); }},  // reverses
  };
  rt().declare_class(sorter);
  // The data source labels each row "row N", builds its key from the row number, and records each
  // column-info request.
  DeclaredClass source;
  source.name = "t_datasource";
  source.ancestor = "n_base";
  source.scripts = {
      {"event integer qel_setitemattributes(quillobject ads, long al_row, ref listviewitem alvi_item)",
       [](Script& s) {
         s.set(s.arg_storage(3), "label", String("row " + std::to_string(s.arg(2).to_int64())));
         s.answer(Integer(1));
       }},
      {"function string of_encodekey(quillobject ads, long al_row)",
       [](Script& s) { s.answer(String("qel_lvi_key=" + std::to_string(s.arg(2).to_int64()) + ";")); }},
      {"function integer of_getcolumninfo(integer ai_column, ref quillobject anv_attrib)",
       [&](Script& s) {
         seen.push_back("columninfo " + std::to_string(s.arg(1).to_int64()));
         s.answer(Integer(1));
       }},
  };
  rt().declare_class(source);
  DeclaredClass store;
  store.name = "t_store";
  store.ancestor = "nonvisualobject";
  // The store always reports three rows, which is how many items qel_addall adds.
  store.scripts = {{"function long rowcount()", [](Script& s) { s.answer(Long(3)); }}};
  rt().declare_class(store);

  Value lv = list(R"({"class": "w_lvs", "controls": [{"name": "lv", "class": "u_lvs"}]})");
  Value window;
  // The reference comes back holding the window that contains the control.
  EXPECT_EQ(call(lv, "of_getparentwindow", {Value::reference_to(window)}).to_int64(), 1);
  EXPECT_EQ(window.object()->cls->name, "w_lvs");
  // Without services the events answer 0 and the functions -1.
  EXPECT_EQ(rt().call_name(lv.object(), ScriptKind::kEvent, "columnclick",
                           std::vector<Value>{Integer(1)}.data(), 1),
            0);
  EXPECT_EQ(rt().context().last_result.to_int64(), 0);
  Value attrib;
  EXPECT_EQ(call(lv, "of_getcolumninfo", {Integer(1), Value::reference_to(attrib)}).to_int64(), -1);

  // Both services are stored as object values typed by their declared classes, so the control's
  // events and functions reach them from now on.
  set_variable(
      lv.object(), "inv_sort",
      ObjectValue(rt().create_object("t_sortservice"), rt().find_class("t_sortservice")->type_word()));
  set_variable(lv.object(), "inv_datasource",
               ObjectValue(rt().create_object("t_datasource"), rt().find_class("t_datasource")->type_word()));
  Value ds = create("t_store");
  std::vector<Value> args{ds};
  // Fills the list from the store: for each row the data source sets the label and encodes the key
  // stored in the item's data.
  ASSERT_EQ(rt().call_name(lv.object(), ScriptKind::kEvent, "qel_addall", args.data(), 1), 0);
  EXPECT_EQ(rt().context().last_result.to_int64(), 3);
  EXPECT_EQ(labels_of(lv), (std::vector<std::string>{"row 1", "row 2", "row 3"}));
  EXPECT_EQ(ui_of(lv.object())->list().item(2)->data.str(), "qel_lvi_key=2;");

  std::vector<Value> click{Integer(2)};
  // The click reaches the sort service as qel_columnclick with the same column, and
  // of_getcolumninfo is passed on to the data source.
  rt().call_name(lv.object(), ScriptKind::kEvent, "columnclick", click.data(), 1);
  EXPECT_EQ(call(lv, "of_getcolumninfo", {Integer(2), Value::reference_to(attrib)}).to_int64(), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"columnclick 2", "columninfo 2"}));
  // The user-defined sort asks the sort service's qel_sort, whose answers put the higher index
  // first, so the three rows come out reversed.
  EXPECT_EQ(call(lv, "sort", {EnumValue(enum_grsorttype(), kUserDefinedSort), Integer(1)}).to_int64(), 1);
  EXPECT_EQ(labels_of(lv), (std::vector<std::string>{"row 3", "row 2", "row 1"}));
}

}  // namespace
}  // namespace qmrt::testing
