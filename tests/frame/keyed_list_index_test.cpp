// A sorted keyed list answers its walks from an index of its keys where nothing
// could observe the walk. Every answer must be the walk's: the same random
// operations run in a runtime with the index and in one without it
// (QEL_KEY_INDEX=off), including the changes the index has to notice (keys and
// links changed from outside, nodes destroyed while linked, nodes and compare
// objects with scripts of their own, keys of other types).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/runtime/array.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/random_budget.h"

namespace qmrt::testing {
namespace {

// One runtime's side of the comparison: a sorted list and every node made for it.
class Side {
 public:
  explicit Side(Runtime& rt) : rt_(rt) {
    DeclaredClass odd;  // a node class of the application's, with its own key getter
    odd.name = "t_odd_node";
    odd.ancestor = "n_cst_linkedlistnode";
    odd.scripts = {{"function integer of_getkey(ref any aa_key)",
                    [](Script& s) { s.answer(s.call_ancestor("of_getkey", s.pass_arg(1))); }}};
    rt_.declare_class(odd);
    DeclaredClass cmp;  // and an ordering of its own that agrees with the default
    cmp.name = "t_own_compare";
    cmp.ancestor = "n_cst_linkedlistnodecompare";
    cmp.scripts = {{"function integer of_compare(any aa_value1, any aa_value2)",
                    [](Script& s) { s.answer(s.call_ancestor("of_compare", s.arg(1), s.arg(2))); }}};
    rt_.declare_class(cmp);
    node_type_ = rt_.find_class("n_cst_linkedlistnode")->type_word();
  }

  Value create(std::string_view cls) {
    Class* c = rt_.find_class(cls);
    return ObjectValue(rt_.create_object(c), c->type_word());
  }
  // The outcome of a call, as text: the status, the result, and the node a
  // by-reference argument came back with.
  std::string call(const Value& target, std::string_view fn, std::vector<Value> args, Value* out = nullptr) {
    int st =
        rt_.call_name(target.object(), ScriptKind::kFunction, fn, args.data(), static_cast<int>(args.size()));
    if (st < 0) return "failed";
    const Value& r = rt_.context().last_result;
    std::string text = r.is_null() ? "null" : std::to_string(r.to_int64());
    if (out) text += " " + name(*out);
    return text;
  }
  std::string name(const Value& node) const {
    if (node.is_null()) return "null";
    if (!is_valid(node)) return "none";
    for (size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].object() == node.object()) return "#" + std::to_string(i);
    return "other";
  }
  Value node(const Value& key, bool odd = false) {
    Value n = create(odd ? "t_odd_node" : "n_cst_linkedlistnode");
    call(n, "of_setkey", {key});
    return n;
  }
  Value node_var() const { return ObjectValue(nullptr, node_type_); }
  // The chain as of_get hands it out.
  std::string chain() {
    Value arr = ArrayValue(Array(node_type_));
    std::string text = call(list, "of_get", {Value::reference_to(arr)}) + ":";
    for (int64_t i = 1; i <= arr.array()->upper_bound(); ++i) text += " " + name(*arr.array()->get(i));
    return text;
  }

  Runtime& rt_;
  Value list;
  std::vector<Value> nodes;

 private:
  uint16_t node_type_ = 0;
};

class KeyedListIndexTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    with_index_ = std::make_unique<Side>(rt());
    with_index_->node(Long(0));  // this runtime's lists start with the index
    setenv("QEL_KEY_INDEX", "off", 1);
    plain_ = std::make_unique<Runtime>();
    ASSERT_TRUE(plain_->load_module());
    without_ = std::make_unique<Side>(*plain_);
    without_->node(Long(0));  // and these without it
    unsetenv("QEL_KEY_INDEX");
  }
  void TearDown() override {
    without_.reset();
    plain_.reset();
    with_index_.reset();
    RuntimeTest::TearDown();
  }
  // Runs one step on both sides; false once they disagree.
  bool both(const std::string& step, const std::function<std::string(Side&)>& op) {
    std::string a = op(*with_index_), b = op(*without_);
    EXPECT_EQ(a, b) << step;
    std::string ca = with_index_->chain(), cb = without_->chain();
    EXPECT_EQ(ca, cb) << "chain after " << step;
    return a == b && ca == cb;
  }

  std::unique_ptr<Side> with_index_;
  std::unique_ptr<Runtime> plain_;
  std::unique_ptr<Side> without_;
};

TEST_F(KeyedListIndexTest, RandomOperationsAnswerAsTheWalkDoes) {
  // QEL_RANDOM_SEED and QEL_RANDOM_ROUNDS run it with another seed, or longer.
  const auto budget = qmrt::testing::random_budget(1, 800);
  for (uint32_t variant = 0; variant < 4; ++variant) {
    const uint32_t seed = budget.seed + variant;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    bool duplicates = variant % 2 == 0;
    bool own_compare = variant == 3;  // an ordering of the application's: no index
    ASSERT_TRUE(both("new list", [&](Side& s) {
      s.list = s.create("n_cst_list");
      s.nodes.clear();
      std::string r = s.call(s.list, "of_setsorted", {Boolean(true)});
      r += s.call(s.list, "of_setduplicatesallowed", {Boolean(duplicates)});
      if (own_compare) r += s.call(s.list, "of_setcompare", {s.create("t_own_compare")});
      return r;
    }));
    for (int step = 0; step < budget.rounds; ++step) {
      int op = pick(1000), key = pick(30);
      int which = pick(1000);
      auto existing = [&](Side& s, int n) {
        return s.nodes.empty() ? s.node_var() : s.nodes[n % s.nodes.size()];
      };
      std::string label = "step " + std::to_string(step) + " op " + std::to_string(op);
      std::function<std::string(Side&)> f;
      if (op < 400) {  // a new node
        f = [&](Side& s) {
          s.nodes.push_back(s.node(Long(key)));
          return s.call(s.list, "of_add", {s.nodes.back()});
        };
      } else if (op < 405) {  // a key of another type
        f = [&](Side& s) {
          s.nodes.push_back(s.node(which % 2 ? Value(Integer(static_cast<int16_t>(key))) : String("k")));
          return s.call(s.list, "of_add", {s.nodes.back()});
        };
      } else if (op < 408) {  // a node with a script of the application's
        f = [&](Side& s) {
          s.nodes.push_back(s.node(Long(key), true));
          return s.call(s.list, "of_add", {s.nodes.back()});
        };
      } else if (op < 440) {  // a node made before: linked, taken out, or destroyed
        f = [&](Side& s) { return s.call(s.list, "of_add", {existing(s, which)}); };
      } else if (op < 620) {
        f = [&](Side& s) {
          Value found = s.node_var();
          return s.call(s.list, "of_find", {Value::reference_to(found), s.node(Long(key))}, &found);
        };
      } else if (op < 720) {  // from a start node
        f = [&](Side& s) {
          Value found = s.node_var();
          return s.call(s.list, "of_find",
                        {Value::reference_to(found), s.node(Long(key)), existing(s, which)}, &found);
        };
      } else if (op < 750) {
        f = [&](Side& s) { return s.call(s.list, "of_isinlist", {s.node(Long(key))}); };
      } else if (op < 830) {
        f = [&](Side& s) {
          Value n = existing(s, which);
          return s.call(s.list, "of_remove", {Value::reference_to(n)});
        };
      } else if (op < 870) {
        f = [&](Side& s) {
          Value n = s.node_var();
          return s.call(s.list, which % 2 ? "of_removehead" : "of_removetail", {Value::reference_to(n)}, &n);
        };
      } else if (op < 880) {  // after a given node, past the key order
        f = [&](Side& s) {
          s.nodes.push_back(s.node(Long(key)));
          return s.call(s.list, "of_add", {s.nodes.back(), existing(s, which)});
        };
      } else if (op < 890) {  // a key changed from outside
        f = [&](Side& s) { return s.call(existing(s, which), "of_setkey", {Long(key)}); };
      } else if (op < 895) {  // a node destroyed while it may be linked
        f = [&](Side& s) {
          Value n = existing(s, which);
          return std::string(is_valid(n) && s.rt_.destroy_object(n.object()) ? "destroyed" : "-");
        };
      } else if (op < 900) {  // a previous link cut from outside
        f = [&](Side& s) { return s.call(existing(s, which), "of_setprev", {s.node_var()}); };
      } else if (op < 980) {
        f = [&](Side& s) { return s.call(s.list, "of_count", {}); };
      } else {
        f = [&](Side& s) { return s.call(s.list, "of_destroy", {}); };
      }
      if (!both(label, f)) break;
    }
  }
}

// Link changes from outside that keep the chain free of cycles, each followed by
// searches and insertions across the whole key range.
TEST_F(KeyedListIndexTest, LinkChangesFromOutside) {
  struct Case {
    const char* name;
    std::function<std::string(Side&)> change;
  };
  const Case kCases[] = {
      {"next link skips a node", [](Side& s) { return s.call(s.nodes[2], "of_setnext", {s.nodes[4]}); }},
      {"next link cut", [](Side& s) { return s.call(s.nodes[3], "of_setnext", {s.node_var()}); }},
      {"previous link cut", [](Side& s) { return s.call(s.nodes[3], "of_setprev", {s.node_var()}); }},
      {"previous link moved, then the node removed",
       [](Side& s) {
         Value forty = s.nodes[4], found = s.node_var();
         std::string r = s.call(forty, "of_setprev", {s.nodes[1]});
         r += s.call(s.list, "of_find", {Value::reference_to(found), s.node(Long(70))}, &found);
         return r + s.call(s.list, "of_remove", {Value::reference_to(forty)});
       }},
      {"key copied over",
       [](Side& s) {
         Value target = s.nodes[1];
         return s.call(s.nodes[5], "of_copyto", {Value::reference_to(target)});
       }},
      {"key lowered", [](Side& s) { return s.call(s.nodes[4], "of_setkey", {Long(-5)}); }},
      {"node destroyed", [](Side& s) { return std::to_string(s.rt_.destroy_object(s.nodes[3].object())); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    both("list", [](Side& s) {
      s.list = s.create("n_cst_list");
      s.nodes.clear();
      std::string r = s.call(s.list, "of_setsorted", {Boolean(true)});
      for (int k = 0; k < 8; ++k) {
        s.nodes.push_back(s.node(Long(k * 10)));
        r += s.call(s.list, "of_add", {s.nodes.back()});
      }
      Value found = s.node_var();
      r += s.call(s.list, "of_find", {Value::reference_to(found), s.node(Long(30))},
                  &found);  // the index is in use
      return r;
    });
    both("change", c.change);
    for (int k = -10; k <= 80; k += 5) {
      std::string key = std::to_string(k);
      both("find " + key, [&](Side& s) {
        Value found = s.node_var();
        return s.call(s.list, "of_find", {Value::reference_to(found), s.node(Long(k))}, &found);
      });
      both("add " + key, [&](Side& s) {
        s.nodes.push_back(s.node(Long(k)));
        return s.call(s.list, "of_add", {s.nodes.back()});
      });
    }
  }
}

}  // namespace
}  // namespace qmrt::testing
