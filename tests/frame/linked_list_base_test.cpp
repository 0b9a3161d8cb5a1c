// The linked-list base: linking at head, tail and after a node, removal, of_get,
// of_count, of_destroy, the compare object and ownership; and the refusal of
// nodes that already sit in a chain or are not in this list.
#include <gtest/gtest.h>

#include "tests/frame/list_fixture.h"

namespace qmrt::testing {
namespace {

class LinkedListBaseTest : public ListTest {
 protected:
  Value list(const std::vector<int32_t>& ks) { return list_of("n_cst_linkedlistbase", ks); }
  Value no_node() { return ObjectValue(nullptr, rt().find_class("n_cst_linkedlistnode")->type_word()); }
};

TEST_F(LinkedListBaseTest, EmptyList) {
  Value l = list({});
  EXPECT_TRUE(call(l, "of_isempty").as_bool());
  EXPECT_EQ(rc(l, "of_count"), 0);
  Value arr = node_array();
  for (int i = 1; i <= 5; ++i) arr.array_for_write()->push_back(create("n_cst_linkedlistnode"));
  EXPECT_EQ(rc(l, "of_get", {Value::reference_to(arr)}), 0);
  EXPECT_EQ(arr.array()->upper_bound(), 5);
  EXPECT_EQ(rc(l, "of_destroy"), 0);
  for (const char* fn : {"of_removehead", "of_removetail"}) {
    Value out = node(1);
    EXPECT_EQ(rc_ref(l, fn, out), -1) << fn;
    EXPECT_FALSE(out.is_null()) << fn;
    EXPECT_FALSE(is_valid(out)) << fn;
  }
  Value free_node = node(1);
  EXPECT_EQ(rc(l, "of_add", {node(2), free_node}), -1);
  // Head and tail both hold no node, which counts as one node here: every
  // removal from an empty list is refused.
  EXPECT_EQ(rc_ref(l, "of_remove", free_node), -1);
  expect_whole_chain(l);
}

TEST_F(LinkedListBaseTest, AddHeadPutsTheNewNodeFirst) {
  Value l = list({});
  Value a = node(1), b = node(2);
  EXPECT_EQ(rc(l, "of_addhead", {a}), 1);
  EXPECT_EQ(get(l, "inv_head").object(), a.object());
  EXPECT_EQ(get(l, "inv_tail").object(), a.object());
  EXPECT_FALSE(is_valid(next(a)));
  EXPECT_FALSE(is_valid(prev(a)));
  EXPECT_EQ(rc(l, "of_addhead", {b}), 1);
  EXPECT_EQ(prev(a).object(), b.object());
  EXPECT_EQ(keys(l), (std::vector<int64_t>{2, 1}));
  EXPECT_FALSE(call(l, "of_isempty").as_bool());
  expect_whole_chain(l);
}

TEST_F(LinkedListBaseTest, AddOperationsRunTheObjectsOwnOverrides) {
  // of_addtail on an empty list answers the object's own of_addhead, and of_add
  // after the tail its own of_addtail.
  std::vector<std::string> ran;
  Class* c = declare("t_list", "n_cst_linkedlistbase",
                     {{"function integer of_addhead(n_cst_linkedlistnode anv_newheadnode)",
                       [&](Script& s) {
                         ran.push_back("addhead");
                         s.call_ancestor("of_addhead", s.arg(1));
                         s.answer(Integer(7));
                       }},
                      {"function integer of_addtail(n_cst_linkedlistnode anv_newtailnode)", [&](Script& s) {
                         ran.push_back("addtail");
                         s.answer(s.call_ancestor("of_addtail", s.arg(1)));
                       }}});
  Value l = object_of(c);
  Value a = node(1);
  EXPECT_EQ(rc(l, "of_addtail", {a}), 7);
  EXPECT_EQ(rc(l, "of_add", {node(2), a}), 1);
  EXPECT_EQ(ran, (std::vector<std::string>{"addtail", "addhead", "addtail"}));
  EXPECT_EQ(keys(l), (std::vector<int64_t>{1, 2}));
}

TEST_F(LinkedListBaseTest, AddAfterAMiddleNodeUpdatesAllFourLinks) {
  Value l = list({1, 3});
  Value one = get(l, "inv_head"), three = get(l, "inv_tail");
  Value two = node(2);
  EXPECT_EQ(rc(l, "of_add", {two, one}), 1);
  EXPECT_EQ(next(one).object(), two.object());
  EXPECT_EQ(prev(two).object(), one.object());
  EXPECT_EQ(next(two).object(), three.object());
  EXPECT_EQ(prev(three).object(), two.object());
  expect_whole_chain(l);
}

TEST_F(LinkedListBaseTest, AddRefusesNoNodeOnEitherSide) {
  Value l = list({1});
  Value head = get(l, "inv_head");
  EXPECT_EQ(rc(l, "of_add", {no_node(), head}), -1);
  EXPECT_EQ(rc(l, "of_add", {node(2), no_node()}), -1);
  EXPECT_EQ(rc(l, "of_addhead", {no_node()}), -1);
  EXPECT_EQ(rc(l, "of_addtail", {Null(head.type())}), -1);
  EXPECT_EQ(keys(l), std::vector<int64_t>{1});
}

TEST_F(LinkedListBaseTest, RemoveKeepsTheChainWhole) {
  struct Case {
    const char* name;
    std::vector<int32_t> before;
    size_t remove;  // index of the node removed
    std::vector<int64_t> after;
  };
  const Case kCases[] = {
      {"only node", {1}, 0, {}},
      {"head of two", {1, 2}, 0, {2}},
      {"tail of two", {1, 2}, 1, {1}},
      {"middle", {1, 2, 3}, 1, {1, 3}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Value l = list(c.before);
    Value victim = nodes(l)[c.remove];
    EXPECT_EQ(rc_ref(l, "of_remove", victim), 1);
    EXPECT_TRUE(is_valid(victim));  // handed back, not destroyed
    EXPECT_FALSE(is_valid(next(victim)));
    EXPECT_FALSE(is_valid(prev(victim)));
    EXPECT_EQ(keys(l), c.after);
    expect_whole_chain(l);
  }
}

TEST_F(LinkedListBaseTest, RemoveRefusesANodeThatWasNeverLinked) {
  for (const std::vector<int32_t>& ks : {std::vector<int32_t>{}, std::vector<int32_t>{1, 2, 3}}) {
    Value l = list(ks);
    Value stranger = node(2);
    EXPECT_EQ(rc_ref(l, "of_remove", stranger), -1);
    EXPECT_EQ(keys(l), std::vector<int64_t>(ks.begin(), ks.end()));
  }
}

TEST_F(LinkedListBaseTest, RemoveHeadAndTailHandTheNodeBack) {
  Value l = list({1, 2, 3});
  Value out;
  EXPECT_EQ(rc_ref(l, "of_removehead", out), 1);
  EXPECT_EQ(key(out).as_int32(), 1);
  EXPECT_FALSE(is_valid(next(out)));
  EXPECT_EQ(rc(l, "of_count"), 2);
  EXPECT_EQ(rc_ref(l, "of_removetail", out), 1);
  EXPECT_EQ(key(out).as_int32(), 3);
  EXPECT_EQ(keys(l), std::vector<int64_t>{2});
  expect_whole_chain(l);
}

TEST_F(LinkedListBaseTest, GetLeavesElementsPastTheCount) {
  Value l = list({1, 2});
  Value arr = node_array();
  std::vector<Value> before;
  for (int i = 1; i <= 5; ++i) {
    before.push_back(create("n_cst_linkedlistnode"));
    arr.array_for_write()->push_back(before.back());
  }
  // The array is read through the reference, after the call.
  EXPECT_EQ(rc(l, "of_get", {Value::reference_to(arr)}), 2);
  ASSERT_EQ(arr.array()->upper_bound(), 5);
  EXPECT_EQ(key(*arr.array()->get(1)).as_int32(), 1);
  EXPECT_EQ(key(*arr.array()->get(2)).as_int32(), 2);
  for (int i = 3; i <= 5; ++i)
    EXPECT_EQ(arr.array()->get(i)->object(), before[static_cast<size_t>(i - 1)].object());
}

TEST_F(LinkedListBaseTest, DestroyDestroysEveryNode) {
  Value l = list({1, 2, 3});
  std::vector<Value> ns = nodes(l);
  EXPECT_EQ(rc(l, "of_destroy"), 3);
  for (const Value& n : ns) EXPECT_FALSE(is_valid(n));
  EXPECT_TRUE(call(l, "of_isempty").as_bool());
  expect_whole_chain(l);
}

TEST_F(LinkedListBaseTest, CompareObjectIsAssignedOnce) {
  Value l = list({});
  EXPECT_FALSE(call(l, "of_iscompareobjectassigned").as_bool());
  uint16_t cmp_type = rt().find_class("n_cst_linkedlistnodecompare")->type_word();
  EXPECT_EQ(rc(l, "of_setcompare", {Null(cmp_type)}), -1);
  EXPECT_EQ(rc(l, "of_setcompare", {ObjectValue(nullptr, cmp_type)}), -1);
  Value first = create("n_cst_linkedlistnodecompare"), second = create("n_cst_linkedlistnodecompare");
  EXPECT_EQ(rc(l, "of_setcompare", {first}), 1);
  EXPECT_EQ(rc(l, "of_setcompare", {second}), -2);
  EXPECT_EQ(get(l, "inv_compare").object(), first.object());
  EXPECT_TRUE(call(l, "of_iscompareobjectassigned").as_bool());
}

TEST_F(LinkedListBaseTest, DestroyingTheListDestroysWhatItOwns) {
  Value l = list({1, 2, 3});
  Value cmp = create("n_cst_linkedlistnodecompare");
  EXPECT_EQ(rc(l, "of_setcompare", {cmp}), 1);
  Value taken;
  EXPECT_EQ(rc_ref(l, "of_removehead", taken), 1);
  std::vector<Value> linked = nodes(l);
  EXPECT_TRUE(rt().destroy_object(l.object()));
  EXPECT_FALSE(is_valid(cmp));
  for (const Value& n : linked) EXPECT_FALSE(is_valid(n));
  EXPECT_TRUE(is_valid(taken));
}

// A node that already sits in a chain is refused, whatever the add operation:
// linking it again would overwrite its links (of_addhead of B on A-B-C made a
// cycle, and of_count never ended).
TEST_F(LinkedListBaseTest, AddRefusesANodeThatIsAlreadyLinked) {
  struct Case {
    const char* name;
    bool other_list;              // the node sits in another list, else in this one
    std::vector<int32_t> holder;  // the keys of the list that holds it
    size_t which;                 // its index there
    const char* add;              // of_addhead, of_addtail, or of_add after this list's head
  };
  const Case kCases[] = {
      {"own middle node at the head", false, {1, 2, 3}, 1, "of_addhead"},
      {"own head at the tail", false, {1, 2, 3}, 0, "of_addtail"},
      {"own tail after the head", false, {1, 2, 3}, 2, "of_add"},
      {"own only node at the head", false, {1}, 0, "of_addhead"},
      {"own only node at the tail", false, {1}, 0, "of_addtail"},
      {"middle of another list", true, {7, 8, 9}, 1, "of_addtail"},
      {"head of another list", true, {7, 8, 9}, 0, "of_addhead"},
      {"tail of another list", true, {7, 8, 9}, 2, "of_add"},
      {"only node of another list", true, {7}, 0, "of_addtail"},
      {"only node of another list after the head", true, {7}, 0, "of_add"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Value mine = list(c.other_list ? std::vector<int32_t>{1, 2} : c.holder);
    Value holder = c.other_list ? list(c.holder) : mine;
    std::vector<int64_t> mine_before = keys(mine), holder_before = keys(holder);
    Value linked = nodes(holder)[c.which];
    std::vector<Value> args{linked};
    if (std::string_view(c.add) == "of_add") args.push_back(get(mine, "inv_head"));
    EXPECT_EQ(rc(mine, c.add, args), -1);
    EXPECT_EQ(keys(mine), mine_before);
    EXPECT_EQ(keys(holder), holder_before);
    expect_whole_chain(mine);
    expect_whole_chain(holder);
  }
}

TEST_F(LinkedListBaseTest, NodeTakenOutOfAListCanBeAddedToAnother) {
  Value from = list({7}), to = list({1});
  Value n;
  EXPECT_EQ(rc_ref(from, "of_removehead", n), 1);
  EXPECT_EQ(rc(to, "of_addtail", {n}), 1);
  EXPECT_EQ(keys(to), (std::vector<int64_t>{1, 7}));
  // And back again after a plain remove.
  EXPECT_EQ(rc_ref(to, "of_remove", n), 1);
  EXPECT_EQ(rc(from, "of_addhead", {n}), 1);
  expect_whole_chain(from);
  expect_whole_chain(to);
}

// A node inside another list's chain is not in this list: removing it, or
// adding after it, used to cut into that other chain and answer 1.
TEST_F(LinkedListBaseTest, NodeOfAnotherChainIsRefused) {
  Value mine = list({1, 2, 3}), other = list({7, 8, 9});
  Value eight = nodes(other)[1];
  EXPECT_EQ(rc_ref(mine, "of_remove", eight), -1);
  EXPECT_EQ(rc(mine, "of_add", {node(5), eight}), -1);
  EXPECT_EQ(keys(mine), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(keys(other), (std::vector<int64_t>{7, 8, 9}));
  expect_whole_chain(mine);
  expect_whole_chain(other);
}

TEST_F(LinkedListBaseTest, NodesADescendantLinkedItsOwnWayAreStillItsOwn) {
  // A descendant that links nodes without the base's operations: its middle
  // node is found along the chain and can be removed.
  Class* c = declare("t_own_linking", "n_cst_linkedlistbase",
                     {{"function integer of_link3(n_cst_linkedlistnode a, n_cst_linkedlistnode b, "
                       "n_cst_linkedlistnode c)",
                       [](Script& s) {
                         s.call(s.arg(1), "of_setnext", s.arg(2));
                         s.call(s.arg(2), "of_setprev", s.arg(1));
                         s.call(s.arg(2), "of_setnext", s.arg(3));
                         s.call(s.arg(3), "of_setprev", s.arg(2));
                         s.set("inv_head", s.arg(1));
                         s.set("inv_tail", s.arg(3));
                         s.answer(Integer(1));
                       }}});
  Value l = object_of(c);
  Value a = node(1), b = node(2), d = node(3);
  EXPECT_EQ(rc(l, "of_link3", {a, b, d}), 1);
  EXPECT_EQ(rc_ref(l, "of_remove", b), 1);
  EXPECT_EQ(keys(l), (std::vector<int64_t>{1, 3}));
  expect_whole_chain(l);
}

}  // namespace
}  // namespace qmrt::testing
