// The stack and the queue: push and pop, put and get, at empty, and what their
// destruction takes with it.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/frame/list_fixture.h"

namespace qmrt::testing {
namespace {

using StackQueueTest = ListTest;

// Puts nodes in and takes them out in the order of the steps: a positive key
// puts a node with that key in, 0 takes one out and notes its key, or -1 when
// the container answered -1.
struct Case {
  const char* name;
  const char* container;
  const char* put;
  const char* take;
  std::vector<int32_t> steps;
  std::vector<int64_t> taken;
};

// Example: "queue, interleaved" puts 1, gets 1, puts 2 and 3, then gets 2, leaving node 3 in the
// queue. A take from an empty container records -1.
TEST_F(StackQueueTest, OrderOfTakingOut) {
  const Case kCases[] = {
      {"stack", "n_cst_stack", "of_push", "of_pop", {1, 2, 3, 0, 0, 0, 0}, {3, 2, 1, -1}},
      {"queue", "n_cst_queue", "of_put", "of_get", {1, 2, 3, 0, 0, 0, 0}, {1, 2, 3, -1}},
      {"queue, interleaved", "n_cst_queue", "of_put", "of_get", {1, 0, 2, 3, 0}, {1, 2}},
      {"stack at empty", "n_cst_stack", "of_push", "of_pop", {0}, {-1}},
      {"queue at empty", "n_cst_queue", "of_put", "of_get", {0}, {-1}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Value container = create(c.container);
    std::vector<int64_t> taken;
    for (int32_t step : c.steps) {
      if (step > 0) {
        EXPECT_EQ(rc(container, c.put, {node(step)}), 1);
        continue;
      }
      // A fresh variable for each take, so a key read after a success comes from this take.
      Value out = node_var();
      int64_t r = rc_ref(container, c.take, out);
      // Records the taken node's key on success, otherwise the container's answer.
      taken.push_back(r == 1 ? key(out).to_int64() : r);
      if (r == 1) {
        // A node taken out no longer links to what stayed in the container.
        EXPECT_FALSE(is_valid(next(out)));
      }
    }
    EXPECT_EQ(taken, c.taken);
    // The links of whatever is left in the container are checked after the takes.
    expect_whole_chain(container);
  }
}

// After the one node is taken, a second take answers -1 and leaves out holding that same node, key
// 1 included.
TEST_F(StackQueueTest, EmptyContainerLeavesTheCallersVariable) {
  for (const auto& [cls, put, take] :
       {std::tuple{"n_cst_stack", "of_push", "of_pop"}, std::tuple{"n_cst_queue", "of_put", "of_get"}}) {
    SCOPED_TRACE(cls);
    Value container = create(cls);
    EXPECT_EQ(rc(container, put, {node(1)}), 1);
    Value out = node_var();
    EXPECT_EQ(rc_ref(container, take, out), 1);
    Value kept = out;
    EXPECT_EQ(rc_ref(container, take, out), -1);
    EXPECT_EQ(out.object(), kept.object());
    EXPECT_EQ(key(out).as_int32(), 1);
  }
}

// Both empty forms of a node are refused, one on each container.
TEST_F(StackQueueTest, PushAndPutRefuseNoNode) {
  uint16_t node_type = rt().find_class("n_cst_linkedlistnode")->type_word();
  EXPECT_EQ(rc(create("n_cst_stack"), "of_push", {ObjectValue(nullptr, node_type)}), -1);
  EXPECT_EQ(rc(create("n_cst_queue"), "of_put", {Null(node_type)}), -1);
}

// Pushes go in at the head, and of_addtail puts 9 at the tail, so pops give 2, 1, then 9 last.
TEST_F(StackQueueTest, NodeAddedAtTheTailOfAStackComesOutLast) {
  Value stack = create("n_cst_stack");
  EXPECT_EQ(rc(stack, "of_push", {node(1)}), 1);
  EXPECT_EQ(rc(stack, "of_addtail", {node(9)}), 1);
  EXPECT_EQ(rc(stack, "of_push", {node(2)}), 1);
  std::vector<int64_t> popped;
  Value out = node_var();
  while (rc_ref(stack, "of_pop", out) == 1) popped.push_back(key(out).to_int64());
  EXPECT_EQ(popped, (std::vector<int64_t>{2, 1, 9}));
}

// a was taken out before the queue was destroyed, so only b and c, still inside, are destroyed
// with it.
TEST_F(StackQueueTest, DestroyingAQueueDestroysTheNodesStillIn) {
  Value queue = create("n_cst_queue");
  Value a = node(1), b = node(2), c = node(3);
  for (const Value& n : {a, b, c}) EXPECT_EQ(rc(queue, "of_put", {n}), 1);
  Value out = node_var();
  EXPECT_EQ(rc_ref(queue, "of_get", out), 1);
  EXPECT_TRUE(rt().destroy_object(queue.object()));
  EXPECT_TRUE(is_valid(a));
  EXPECT_FALSE(is_valid(b));
  EXPECT_FALSE(is_valid(c));
}

// The same name of_get lists every key when given an array and takes one node when given a node
// variable. The listing removes nothing, so the next get still yields 4.
TEST_F(StackQueueTest, QueueTellsItsGetFromTheListingByTheArgument) {
  Value queue = create("n_cst_queue");
  for (int32_t k : {4, 5}) EXPECT_EQ(rc(queue, "of_put", {node(k)}), 1);
  EXPECT_EQ(keys(queue), (std::vector<int64_t>{4, 5}));  // of_get into an array
  Value out = node_var();
  EXPECT_EQ(rc_ref(queue, "of_get", out), 1);
  EXPECT_EQ(key(out).as_int32(), 4);
}

// of_push adds through the object's own of_addhead, so the subclass override runs once per push.
TEST_F(StackQueueTest, PushRunsTheObjectsOwnAddHead) {
  int ran = 0;
  Class* c = declare("t_counting_stack", "n_cst_stack",
                     {{"function integer of_addhead(n_cst_linkedlistnode anv_newheadnode)", [&](Script& s) {
                         ++ran;
                         s.answer(s.call_ancestor("of_addhead", s.arg(1)));
                       }}});
  Value stack = object_of(c);
  EXPECT_EQ(rc(stack, "of_push", {node(1)}), 1);
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace qmrt::testing
