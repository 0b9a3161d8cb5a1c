// What the lists know about the chains of nodes they build, beyond the nodes'
// own links. Per runtime:
//
// - Membership: the list each node was last linked into by a list's own link
//   operations. The lists confirm its answer against the list itself, so that a
//   node already sitting in a list (even as the only node of another list, where
//   it has no links to show for it) is refused instead of having its links
//   overwritten.
//
// - Key order of sorted lists: a sorted keyed list walks its chain from the head
//   to insert or find, asking the compare object about every node. Where no
//   class on that walk has a script of the application's (list, compare object,
//   nodes), nothing can observe the individual comparisons, and an index of the
//   chain by key gives the walk's answer directly. The index is kept exact by the
//   list's own link operations, which mirror every change into it, and by
//   notices from the node setters; anything it cannot account for (a key or link
//   changed from outside, an object destroyed, a node whose class has scripts of
//   its own) sets it aside until it has been checked against the chain again.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "host/runtime/runtime.h"
#include "host/runtime/script.h"
#include "host/runtime/value.h"

namespace qel {

class NodeChains : public qmrt::Service {
 public:
  // QEL_KEY_INDEX=off in the environment when a runtime first uses the lists
  // makes that runtime walk every time (to compare the two, or rule the index out).
  explicit NodeChains(qmrt::Runtime& rt);
  static NodeChains& of(qmrt::Runtime& rt) { return rt.service<NodeChains>(); }

  // The list the node was last linked into (nullptr when none is known).
  const qmrt::Value* owner(const qmrt::Value& node) const;

  // One of a list's own link operations, from just before its first link change
  // to its outcome. Link changes the operation makes are its own; an operation
  // that ends without stating its outcome (a failed call) leaves the list's index
  // to be checked again.
  class Linking {
   public:
    explicit Linking(qmrt::Script& s);
    ~Linking();
    Linking(const Linking&) = delete;
    Linking& operator=(const Linking&) = delete;
    void at_head(const qmrt::Value& node);
    void at_tail(const qmrt::Value& node);
    void after(const qmrt::Value& node, const qmrt::Value& after_node);
    void removed(const qmrt::Value& node);

   private:
    NodeChains& chains_;
    qmrt::Object* list_;
    uint64_t saved_busy_;
    bool done_ = false;
  };

  // A node's key or one of its links changed (the node's setters).
  void changed(qmrt::Object* node);
  // A list ends.
  void forget(qmrt::Object* list);

  // The walks of a sorted keyed list (the running script's object), answered from
  // the index when nothing could observe them; `usable` false means: walk.
  struct Hit {
    bool usable = false;
    qmrt::Object* node = nullptr;  // nullptr: no node
  };
  // The search from `from` on for a node whose key equals `key_node`'s: stops at
  // the first node whose key is not below it.
  Hit find(qmrt::Script& s, const qmrt::Value& compare, const qmrt::Value& key_node, const qmrt::Value& from);
  // The last node, from the head on, whose key is not above `new_node`'s key.
  Hit insertion_point(qmrt::Script& s, const qmrt::Value& compare, const qmrt::Value& new_node);

 private:
  struct Key {
    int64_t number = 0;
    std::string text;
    friend bool operator<(const Key& a, const Key& b) {
      return a.number != b.number ? a.number < b.number : a.text < b.text;
    }
    friend bool operator==(const Key& a, const Key& b) = default;
  };
  using Order = std::multimap<Key, qmrt::Object*>;
  struct KeyIndex {
    enum class State { kStale, kValid, kUnusable };
    State state = State::kStale;
    uint16_t key_type = 0;        // the one type of every key; 0 while empty
    uint64_t destroyed_seen = 0;  // the runtime's destroyed count when last checked
    uint64_t generation = 0;      // counts changes to the list
    uint64_t checked_generation = 0;
    Order order;  // the chain, head first; equal keys in chain order
    std::unordered_map<qmrt::Object*, Order::iterator> where;
    void clear();
  };
  struct NodeClass {
    bool plain = false;
    int32_t key = -1, next = -1, prev = -1;
  };

  static bool key_of(const qmrt::Value& v, Key& key, uint16_t& type);
  bool plain(const qmrt::Class* cls, const char* root);
  const NodeClass& node_class(const qmrt::Class* cls);
  bool node_key(qmrt::Object* node, Key& key, uint16_t& type);
  void touch(qmrt::Object* list);
  KeyIndex* usable(qmrt::Script& s, const qmrt::Value& compare, const qmrt::Value& node);
  void rebuild(qmrt::Object* list, KeyIndex& ix);
  // Mirrors a node linked at the head, at the tail, or after `after_node`.
  void mirror_insert(qmrt::Object* list, qmrt::Object* node, bool at_head, qmrt::Object* after_node);

  qmrt::Runtime& rt_;
  std::unordered_map<uint64_t, qmrt::Value> owner_;  // by the node's serial, which is never reused
  std::unordered_map<uint64_t, KeyIndex> indexes_;   // by the list's serial
  std::unordered_map<const qmrt::Class*, NodeClass> node_classes_;
  std::unordered_map<const qmrt::Class*, bool> plain_classes_;
  uint64_t busy_ = 0;  // the serial of the list whose link operation is running
  bool index_enabled_ = true;
};

}  // namespace qel
