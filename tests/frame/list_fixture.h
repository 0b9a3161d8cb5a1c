// What the node and list tests share: nodes with keys, reading a list's chain
// back, and classes declared at run time that stand for an application's
// overrides.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/runtime/array.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {

class ListTest : public RuntimeTest {
 protected:

  // A node of `cls` holding `key`.
  Value node(const Value& key, std::string_view cls = "n_cst_linkedlistnode") {
    Value n = create(cls);
    call(n, "of_setkey", {key});
    return n;
  }
  Value node(int32_t key) { return node(Long(key)); }
  Value key(const Value& n) {
    Value k;
    call(n, "of_getkey", {Value::reference_to(k)});
    return k;
  }
  // Answers of functions with an integer result; `status` as in call().
  int64_t rc(const Value& target, std::string_view fn, std::vector<Value> args = {}) {
    Value r = call(target, fn, std::move(args));
    EXPECT_FALSE(r.is_null()) << fn;
    return r.to_int64();
  }
  // A function with one by-reference node argument: its answer, and the node in `out`.
  int64_t rc_ref(const Value& target, std::string_view fn, Value& out) {
    return rc(target, fn, {Value::reference_to(out)});
  }
  Value next(const Value& n) {
    Value v;
    call(n, "of_getnext", {Value::reference_to(v)});
    return v;
  }
  Value prev(const Value& n) {
    Value v;
    call(n, "of_getprev", {Value::reference_to(v)});
    return v;
  }
  // A node variable that holds no node yet.
  Value node_var() { return ObjectValue(nullptr, rt().find_class("n_cst_linkedlistnode")->type_word()); }
  Value node_array() { return ArrayValue(Array(rt().find_class("n_cst_linkedlistnode")->type_word())); }

  // The list's nodes, read back through of_get.
  std::vector<Value> nodes(const Value& list) {
    Value arr = node_array();
    int64_t n = rc(list, "of_get", {Value::reference_to(arr)});
    std::vector<Value> r;
    for (int64_t i = 1; i <= n; ++i) r.push_back(*arr.array()->get(i));
    return r;
  }
  std::vector<int64_t> keys(const Value& list) {
    std::vector<int64_t> r;
    for (const Value& n : nodes(list)) r.push_back(key(n).to_int64());
    return r;
  }

  // The chain is whole: head and tail end it, every next link is answered by the
  // matching previous link, and of_count agrees with the walk.
  void expect_whole_chain(const Value& list) {
    Value head = get(list, "inv_head"), tail = get(list, "inv_tail");
    std::vector<Value> ns = nodes(list);
    EXPECT_EQ(rc(list, "of_count"), static_cast<int64_t>(ns.size()));
    if (ns.empty()) {
      EXPECT_FALSE(is_valid(head));
      EXPECT_FALSE(is_valid(tail));
      return;
    }
    EXPECT_EQ(ns.front().object(), head.object());
    EXPECT_EQ(ns.back().object(), tail.object());
    EXPECT_FALSE(is_valid(prev(ns.front())));
    EXPECT_FALSE(is_valid(next(ns.back())));
    for (size_t i = 0; i + 1 < ns.size(); ++i) EXPECT_EQ(prev(ns[i + 1]).object(), ns[i].object()) << i;
  }

  // A list of `cls` with nodes of the keys, added with `add`.
  Value list_of(std::string_view cls, const std::vector<int32_t>& ks, std::string_view add = "of_addtail") {
    Value l = create(cls);
    for (int32_t k : ks) EXPECT_EQ(rc(l, add, {node(k)}), 1) << k;
    return l;
  }
};

}  // namespace qmrt::testing
