// The keyed list: switches, sorted and duplicate-free insertion, search by key,
// the default compare object, and an application's ordering reached through
// the list.
#include <gtest/gtest.h>

#include "tests/frame/list_fixture.h"

namespace qmrt::testing {
namespace {

// Adds two helpers to ListTest: a list built with chosen switches and keys, and a wrapper around
// of_find.
class KeyedListTest : public ListTest {
 protected:
  // The switches are set before any node is added because they change only while the list is
  // empty. The defaults, unsorted with duplicates allowed, match a new list.
  Value keyed(const std::vector<int32_t>& ks, bool sorted = false, bool duplicates = true) {
    Value l = create("n_cst_list");
    EXPECT_EQ(rc(l, "of_setsorted", {Boolean(sorted)}), 1);
    EXPECT_EQ(rc(l, "of_setduplicatesallowed", {Boolean(duplicates)}), 1);
    for (int32_t k : ks) EXPECT_EQ(rc(l, "of_add", {node(k)}), 1) << k;
    return l;
  }
  // of_find: the answer, and the node found in `found`.
  int64_t find(const Value& l, const Value& key_node, Value& found, const Value* start = nullptr) {
    std::vector<Value> args{Value::reference_to(found), key_node};
    if (start) args.push_back(*start);
    return rc(l, "of_find", std::move(args));
  }
};

TEST_F(KeyedListTest, NewListAllowsDuplicatesAndIsUnsorted) {
  Value l = create("n_cst_list");
  EXPECT_TRUE(get(l, "ib_duplicatesallowed").as_bool());
  EXPECT_FALSE(get(l, "ib_sorted").as_bool());
  EXPECT_TRUE(call(l, "of_isduplicatesallowed").as_bool());
  EXPECT_FALSE(call(l, "of_issorted").as_bool());
  EXPECT_FALSE(call(l, "of_iscompareobjectassigned").as_bool());
  // The list's own variables follow the four of the base, after the base object's one.
  EXPECT_EQ(l.object()->cls->variable_position("inv_compare"), 4);
  EXPECT_EQ(l.object()->cls->variable_position("ib_duplicatesallowed"), 5);
  EXPECT_EQ(l.object()->cls->variable_position("ib_sorted"), 6);
}

// Each switch is set on a fresh list that holds the listed keys, then the status and the query are
// checked. For example, turning sorted on with one node answers -1 and leaves it off, while
// turning it off on a two-node list answers 1 because it is already off. A null value answers -1
// and changes nothing.
TEST_F(KeyedListTest, SwitchesChangeOnlyWhileEmpty) {
  struct Case {
    const char* name;
    const char* setter;
    const char* query;
    std::vector<int32_t> holding;
    Value value;
    int expected;
    bool after;
  };
  const Case kCases[] = {
      {"sorted on, empty", "of_setsorted", "of_issorted", {}, Boolean(true), 1, true},
      {"sorted on, one node", "of_setsorted", "of_issorted", {4}, Boolean(true), -1, false},
      {"sorted off, as it is", "of_setsorted", "of_issorted", {4, 5}, Boolean(false), 1, false},
      {"sorted null", "of_setsorted", "of_issorted", {}, Null(kTypeBoolean), -1, false},
      {"duplicates off, empty",
       "of_setduplicatesallowed",
       "of_isduplicatesallowed",
       {},
       Boolean(false),
       1,
       false},
      {"duplicates off, one node",
       "of_setduplicatesallowed",
       "of_isduplicatesallowed",
       {4},
       Boolean(false),
       -1,
       true},
      {"duplicates null, empty",
       "of_setduplicatesallowed",
       "of_isduplicatesallowed",
       {},
       Null(kTypeBoolean),
       -1,
       true},
      {"duplicates null, one node",
       "of_setduplicatesallowed",
       "of_isduplicatesallowed",
       {4},
       Null(kTypeBoolean),
       -1,
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Value l = create("n_cst_list");
    for (int32_t k : c.holding) EXPECT_EQ(rc(l, "of_add", {node(k)}), 1);
    EXPECT_EQ(rc(l, c.setter, {c.value}), c.expected);
    EXPECT_EQ(call(l, c.query).as_bool(), c.after);
  }
}

// In a sorted list of_add places each node by key, so adding 5, 3, 8, 5, 1 walks as 1, 3, 5, 5, 8.
// An unsorted list keeps the order of adding.
TEST_F(KeyedListTest, InsertionOrder) {
  struct Case {
    const char* name;
    bool sorted;
    std::vector<int32_t> added;
    std::vector<int64_t> walk;
  };
  const Case kCases[] = {
      {"sorted", true, {5, 3, 8, 5, 1}, {1, 3, 5, 5, 8}},
      {"sorted, equal key to the tail", true, {1, 5, 5}, {1, 5, 5}},
      {"sorted, equal key to the only node", true, {4, 4}, {4, 4}},
      {"sorted, falling run", true, {9, 7, 5, 3}, {3, 5, 7, 9}},
      {"sorted, equal to the head", true, {2, 6, 2, 2}, {2, 2, 2, 6}},
      {"unsorted appends", false, {3, 1, 2}, {3, 1, 2}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Value l = keyed(c.added, c.sorted);
    EXPECT_EQ(keys(l), c.walk);
    expect_whole_chain(l);
  }
}

// The two 5s in a walk of 1, 3, 5, 5, 8 sit at indexes 2 and 3, in the order they were added.
TEST_F(KeyedListTest, EqualKeysKeepTheOrderTheyWereAddedIn) {
  Value l = keyed({}, true);
  std::vector<Value> added;
  for (int32_t k : {5, 3, 8, 5, 1}) {
    added.push_back(node(k));
    EXPECT_EQ(rc(l, "of_add", {added.back()}), 1);
  }
  std::vector<Value> walk = nodes(l);
  ASSERT_EQ(walk.size(), 5u);
  EXPECT_EQ(walk[2].object(), added[0].object());  // the 5 added first comes first
  EXPECT_EQ(walk[3].object(), added[3].object());
  // The 5 added last is the new tail when nothing greater follows.
  Value five = node(5);
  // In a list of 1 and 5, another 5 goes after the existing one, and since nothing greater follows
  // it becomes inv_tail.
  Value tail_list = keyed({1, 5}, true);
  EXPECT_EQ(rc(tail_list, "of_add", {five}), 1);
  EXPECT_EQ(get(tail_list, "inv_tail").object(), five.object());
}

// With duplicates off, every add form refuses a key already present with -1 and takes a new key
// with 1, leaving three nodes.
TEST_F(KeyedListTest, DuplicatesRefusedThroughEveryAdd) {
  for (const char* add : {"of_add", "of_addhead", "of_addtail"}) {
    SCOPED_TRACE(add);
    Value l = keyed({7, 3}, false, false);
    EXPECT_EQ(rc(l, add, {node(7)}), -1);
    EXPECT_EQ(rc(l, add, {node(4)}), 1);
    EXPECT_EQ(rc(l, "of_count"), 3);
  }
  // Allowed: the same key goes in.
  Value l = keyed({7}, false, true);
  EXPECT_EQ(rc(l, "of_add", {node(7)}), 1);
}

// A sorted list answers -1 to of_addhead and of_addtail, and its keys stay as they were.
TEST_F(KeyedListTest, SortedListTakesNodesOnlyThroughAdd) {
  Value l = keyed({5}, true);
  EXPECT_EQ(rc(l, "of_addhead", {node(1)}), -1);
  EXPECT_EQ(rc(l, "of_addtail", {node(9)}), -1);
  EXPECT_EQ(keys(l), std::vector<int64_t>{5});
}

// A list of long keys refuses a string key and an integer key with -1, leaving 1, 5 unchanged.
TEST_F(KeyedListTest, SortedListRefusesKeysItCannotCompare) {
  Value l = keyed({1, 5}, true);
  EXPECT_EQ(rc(l, "of_add", {node(String("3"))}), -1);
  EXPECT_EQ(rc(l, "of_add", {node(Integer(3))}), -1);  // an integer is not a long
  EXPECT_EQ(keys(l), (std::vector<int64_t>{1, 5}));
}

// On an empty list of_find answers 0, and found ends up invalid even though it held a node before
// the call. A null key node answers -1 and also leaves found invalid.
TEST_F(KeyedListTest, FindRefusalsLeaveNoNode) {
  Value empty = keyed({});
  Value found = node(1);
  EXPECT_EQ(find(empty, node(1), found), 0);
  EXPECT_FALSE(is_valid(found));
  Value l = keyed({1, 2});
  found = get(l, "inv_head");
  // The head's type is used to build a null reference of the node type.
  uint16_t node_type = found.type();
  EXPECT_EQ(find(l, ObjectValue(nullptr, node_type), found), -1);
  EXPECT_FALSE(is_valid(found));
}

// A search from a start node begins after it. Starting from the first of three 7s finds the
// second, and starting from the last finds nothing and answers 0.
TEST_F(KeyedListTest, FindFromAStartNodeFindsTheNextEqualKey) {
  Value l = keyed({7, 7, 7});
  std::vector<Value> sevens = nodes(l);
  Value key_node = node(7), found;
  EXPECT_EQ(find(l, key_node, found), 1);
  EXPECT_EQ(found.object(), sevens[0].object());
  EXPECT_EQ(find(l, key_node, found, &sevens[0]), 1);
  EXPECT_EQ(found.object(), sevens[1].object());
  EXPECT_EQ(find(l, key_node, found, &sevens[2]), 0);
  EXPECT_FALSE(is_valid(found));
}

// The recording compare stores each key it is handed as its second argument. Finding 2 in 1, 3, 5
// compares against 1 and then 3 and stops there, so 5 is never compared.
TEST_F(KeyedListTest, SortedSearchStopsAtTheFirstGreaterKey) {
  std::vector<int64_t> compared;
  Class* c = declare("t_recording_compare", "n_cst_linkedlistnodecompare",
                     {{"function integer of_compare(any aa_value1, any aa_value2)", [&](Script& s) {
                         compared.push_back(s.arg(2).to_int64());
                         s.answer(s.call_ancestor("of_compare", s.arg(1), s.arg(2)));
                       }}});
  Value l = create("n_cst_list");
  EXPECT_EQ(rc(l, "of_setcompare", {object_of(c)}), 1);
  EXPECT_EQ(rc(l, "of_setsorted", {Boolean(true)}), 1);
  for (int32_t k : {1, 3, 5}) EXPECT_EQ(rc(l, "of_add", {node(k)}), 1);
  // Cleared so that only the comparisons made by the search are counted, not those made while
  // adding.
  compared.clear();
  Value found;
  EXPECT_EQ(find(l, node(2), found), 0);
  EXPECT_EQ(compared, (std::vector<int64_t>{1, 3}));
}

TEST_F(KeyedListTest, IsInListAsksForAnEqualKey) {
  Value l = keyed({4, 9});
  EXPECT_TRUE(call(l, "of_isinlist", {node(9)}).as_bool());
  EXPECT_FALSE(call(l, "of_isinlist", {node(5)}).as_bool());
  EXPECT_FALSE(call(l, "of_isinlist", {ObjectValue(nullptr, get(l, "inv_head").type())}).as_bool());
}

// The default compare object is created only when of_find first needs it. Once it exists,
// of_setcompare answers -2. Destroying the list also destroys the compare object and the node that
// was found.
TEST_F(KeyedListTest, DefaultCompareObjectIsCreatedOnDemandAndOwned) {
  Value l = keyed({2, 1});  // unsorted: nothing compared yet
  EXPECT_FALSE(call(l, "of_iscompareobjectassigned").as_bool());
  Value found;
  EXPECT_EQ(find(l, node(1), found), 1);
  Value cmp = get(l, "inv_compare");
  ASSERT_TRUE(is_valid(cmp));
  EXPECT_EQ(cmp.object()->cls->name, "n_cst_linkedlistnodecompare");
  EXPECT_EQ(rc(l, "of_setcompare", {create("n_cst_linkedlistnodecompare")}), -2);
  rt().destroy_object(l.object());
  EXPECT_FALSE(is_valid(cmp));
  EXPECT_FALSE(is_valid(found));
}

// The override swaps the arguments before handing them to the ancestor, which reverses the order:
// 5, 3, 8, 5, 1 walk as 8, 5, 5, 3, 1.
TEST_F(KeyedListTest, ApplicationOrderingIsReachedThroughTheList) {
  // Descending order from an override of the value form, assigned to the list.
  Class* desc = declare("t_descending", "n_cst_linkedlistnodecompare",
                        {{"function integer of_compare(any aa_value1, any aa_value2)",
                          [](Script& s) { s.answer(s.call_ancestor("of_compare", s.arg(2), s.arg(1))); }}});
  Value l = create("n_cst_list");
  EXPECT_EQ(rc(l, "of_setcompare", {object_of(desc)}), 1);
  EXPECT_EQ(rc(l, "of_setsorted", {Boolean(true)}), 1);
  for (int32_t k : {5, 3, 8, 5, 1}) EXPECT_EQ(rc(l, "of_add", {node(k)}), 1);
  EXPECT_EQ(keys(l), (std::vector<int64_t>{8, 5, 5, 3, 1}));
  Value found;
  EXPECT_EQ(find(l, node(3), found), 1);
  EXPECT_EQ(key(found).as_int32(), 3);
}

TEST_F(KeyedListTest, ApplicationKeyGetterIsReachedThroughTheList) {
  // Nodes whose of_getkey answers the stored key negated sort in reverse.
  Class* negated = declare("t_negated_node", "n_cst_linkedlistnode",
                           {{"function integer of_getkey(ref any aa_key)", [](Script& s) {
                               // The ancestor writes the stored key into k through the ref
                               // argument. The override then hands back its negation, so 2, 9, 4
                               // are ordered as -9, -4, -2.
                               Value k;
                               s.call_ancestor("of_getkey", ref(k));
                               s.set_arg(1, Long(-k.as_int32()));
                               s.answer(Integer(1));
                             }}});
  Value l = keyed({}, true);
  for (int32_t k : {2, 9, 4}) EXPECT_EQ(rc(l, "of_add", {node(Long(k), negated->name)}), 1);
  EXPECT_EQ(keys(l), (std::vector<int64_t>{-9, -4, -2}));
}

// The overrides answer -9, but of_add still links every node in both modes and overrides_ran stays
// 0.
TEST_F(KeyedListTest, AddReachesTheBaseOperationsPastOverrides) {
  // A descendant that overrides of_addhead and of_addtail: of_add still links
  // through the base's own versions.
  int overrides_ran = 0;
  auto refuse = [&](Script& s) {
    ++overrides_ran;
    s.answer(Integer(-9));
  };
  Class* c = declare("t_guarded_list", "n_cst_list",
                     {{"function integer of_addhead(n_cst_linkedlistnode anv_newheadnode)", refuse},
                      {"function integer of_addtail(n_cst_linkedlistnode anv_newtailnode)", refuse}});
  for (bool sorted : {false, true}) {
    SCOPED_TRACE(sorted ? "sorted" : "unsorted");
    Value l = object_of(c);
    EXPECT_EQ(rc(l, "of_setsorted", {Boolean(sorted)}), 1);
    for (int32_t k : {5, 1, 9, 3}) EXPECT_EQ(rc(l, "of_add", {node(k)}), 1) << k;
    std::vector<int64_t> expected =
        sorted ? std::vector<int64_t>{1, 3, 5, 9} : std::vector<int64_t>{5, 1, 9, 3};
    EXPECT_EQ(keys(l), expected);
  }
  EXPECT_EQ(overrides_ran, 0);
}

// of_remove answers -1 for a node from another list and leaves that list whole. For its own middle
// node it answers 1, leaving 1 and 3.
TEST_F(KeyedListTest, RemoveRefusesANodeOfAnotherList) {
  Value mine = keyed({1, 2, 3}), other = keyed({7, 8, 9});
  Value eight = nodes(other)[1];
  EXPECT_EQ(rc_ref(mine, "of_remove", eight), -1);
  EXPECT_EQ(keys(other), (std::vector<int64_t>{7, 8, 9}));
  Value two = nodes(mine)[1];
  EXPECT_EQ(rc_ref(mine, "of_remove", two), 1);
  EXPECT_EQ(keys(mine), (std::vector<int64_t>{1, 3}));
}

}  // namespace
}  // namespace qmrt::testing
