#include "qel/frame/node_chain.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "host/runtime/class.h"
#include "host/runtime/object.h"

namespace qel {

using namespace qmrt;  // NOLINT

namespace {

Object* valid_object(const Value& v) { return is_valid(v) ? v.object() : nullptr; }
Value reference(Object* o) { return ObjectValue(o, o->cls->type_word()); }

}  // namespace

NodeChains::NodeChains(Runtime& rt) : rt_(rt) {
  const char* setting = std::getenv("QEL_KEY_INDEX");
  index_enabled_ = !(setting && std::strcmp(setting, "off") == 0);
}

// --- membership ----------------------------------------------------------------

const Value* NodeChains::owner(const Value& node) const {
  Object* n = node.object();
  if (!n) return nullptr;
  auto it = owner_.find(n->serial);
  return it == owner_.end() ? nullptr : &it->second;
}

// --- a list's own link operations ------------------------------------------------

NodeChains::Linking::Linking(Script& s)
    : chains_(NodeChains::of(s.runtime())), list_(s.self()), saved_busy_(chains_.busy_) {
  chains_.busy_ = list_->serial;
}

NodeChains::Linking::~Linking() {
  chains_.busy_ = saved_busy_;
  if (!done_) chains_.touch(list_);
}

void NodeChains::Linking::at_head(const Value& node) {
  done_ = true;
  chains_.owner_[node.object()->serial] = reference(list_);
  chains_.mirror_insert(list_, node.object(), true, nullptr);
}

void NodeChains::Linking::at_tail(const Value& node) {
  done_ = true;
  chains_.owner_[node.object()->serial] = reference(list_);
  chains_.mirror_insert(list_, node.object(), false, nullptr);
}

void NodeChains::Linking::after(const Value& node, const Value& after_node) {
  done_ = true;
  chains_.owner_[node.object()->serial] = reference(list_);
  chains_.mirror_insert(list_, node.object(), false, after_node.object());
}

void NodeChains::Linking::removed(const Value& node) {
  done_ = true;
  Object* n = node.object();
  if (auto it = chains_.owner_.find(n->serial); it != chains_.owner_.end() && it->second.object() == list_)
    chains_.owner_.erase(it);
  auto ix = chains_.indexes_.find(list_->serial);
  if (ix == chains_.indexes_.end()) return;
  ++ix->second.generation;
  if (ix->second.state != KeyIndex::State::kValid) return;
  auto w = ix->second.where.find(n);
  if (w == ix->second.where.end()) return chains_.touch(list_);
  ix->second.order.erase(w->second);
  ix->second.where.erase(w);
  if (ix->second.order.empty()) ix->second.key_type = 0;
}

void NodeChains::mirror_insert(Object* list, Object* node, bool at_head, Object* after_node) {
  auto found = indexes_.find(list->serial);
  if (found == indexes_.end()) return;
  KeyIndex& ix = found->second;
  ++ix.generation;
  if (ix.state != KeyIndex::State::kValid) return;
  Key key;
  uint16_t type = 0;
  if (!node_key(node, key, type) || (ix.key_type && type != ix.key_type)) return touch(list);
  // Where the chain now has the node, and whether the keys still ascend there.
  Order::iterator before;  // the index position the node goes in front of
  if (after_node) {
    auto w = ix.where.find(after_node);
    if (w == ix.where.end() || key < w->second->first) return touch(list);
    before = std::next(w->second);
  } else {
    before = at_head ? ix.order.begin() : ix.order.end();
    if (!at_head && !ix.order.empty() && key < std::prev(before)->first) return touch(list);
  }
  if (before != ix.order.end() && before->first < key) return touch(list);
  ix.where[node] = ix.order.emplace_hint(before, key, node);
  ix.key_type = type;
}

// --- changes the lists cannot account for ------------------------------------------

void NodeChains::changed(Object* node) {
  auto it = owner_.find(node->serial);
  if (it == owner_.end()) return;
  Object* list = it->second.object();
  if (!list || list->serial == busy_) return;
  touch(list);
}

void NodeChains::touch(Object* list) {
  auto ix = indexes_.find(list->serial);
  if (ix == indexes_.end()) return;
  ++ix->second.generation;
  if (ix->second.state == KeyIndex::State::kValid) ix->second.state = KeyIndex::State::kStale;
}

void NodeChains::forget(Object* list) { indexes_.erase(list->serial); }

// --- key order ---------------------------------------------------------------------

void NodeChains::KeyIndex::clear() {
  order.clear();
  where.clear();
  key_type = 0;
}

// Keys the index orders exactly as the value comparison does: whole numbers by
// value and texts by their bytes, each compared only with keys of its own type.
bool NodeChains::key_of(const Value& v, Key& key, uint16_t& type) {
  if (v.is_null() || v.is_array() || v.is_by_ref()) return false;
  switch (v.type()) {
    case kTypeInteger:
    case kTypeLong:
    case kTypeUint:
    case kTypeUlong:
    case kTypeLongLong:
      key.number = v.to_int64();
      break;
    case kTypeString:
      key.text = std::string(v.str());
      break;
    default:
      return false;
  }
  type = v.type();
  return true;
}

// A class with no script of the application's between it and `root`: every
// class on the way is the module's, or declares no scripts.
bool NodeChains::plain(const Class* cls, const char* root) {
  auto cached = plain_classes_.find(cls);
  if (cached != plain_classes_.end()) return cached->second;
  bool result = false;
  for (const Class* c = cls; c; c = c->ancestor) {
    if (!c->from_module && c->decl && !c->decl->scripts.empty()) break;
    if (c->name == root) {
      result = true;
      break;
    }
  }
  return plain_classes_[cls] = result;
}

const NodeChains::NodeClass& NodeChains::node_class(const Class* cls) {
  auto cached = node_classes_.find(cls);
  if (cached != node_classes_.end()) return cached->second;
  NodeClass info;
  info.plain = plain(cls, "qel_n_cst_nodebase");
  if (info.plain) {
    info.key = cls->variable_position("ia_key");
    info.next = cls->variable_position("inv_next");
    info.prev = cls->variable_position("inv_prev");
    info.plain = info.key >= 0 && info.next >= 0 && info.prev >= 0;
  }
  return node_classes_[cls] = info;
}

bool NodeChains::node_key(Object* node, Key& key, uint16_t& type) {
  const NodeClass& info = node_class(node->cls);
  return info.plain && key_of(node->vars[static_cast<size_t>(info.key)], key, type);
}

NodeChains::KeyIndex* NodeChains::usable(Script& s, const Value& compare, const Value& node) {
  if (!index_enabled_) return nullptr;
  Object* list = s.self();
  if (!plain(list->cls, "qel_n_cst_list")) return nullptr;
  Object* cmp = valid_object(compare);
  if (!cmp || !plain(cmp->cls, "qel_n_cst_nodecomparebase")) return nullptr;
  Object* n = valid_object(node);
  if (!n || !node_class(n->cls).plain) return nullptr;
  KeyIndex& ix = indexes_[list->serial];
  uint64_t destroyed = rt_.destroyed_count();
  if (ix.state == KeyIndex::State::kValid && destroyed != ix.destroyed_seen) {
    // Something was destroyed: the index holds only if every node it has lives.
    for (const auto& [o, it] : ix.where)
      if (!o->alive()) {
        ix.state = KeyIndex::State::kStale;
        break;
      }
    ix.destroyed_seen = destroyed;
  }
  if (ix.state == KeyIndex::State::kUnusable &&
      (ix.generation != ix.checked_generation || destroyed != ix.destroyed_seen))
    ix.state = KeyIndex::State::kStale;
  if (ix.state == KeyIndex::State::kStale) rebuild(list, ix);
  return ix.state == KeyIndex::State::kValid ? &ix : nullptr;
}

// Checks the chain from the list's head and indexes it. It takes the chain only
// as the walks would see it and the link operations expect it: nodes without
// scripts of the application's, every key of one orderable type and ascending,
// both links agreeing, ending at the list's tail, and no node that another list
// holds.
void NodeChains::rebuild(Object* list, KeyIndex& ix) {
  ix.clear();
  ix.destroyed_seen = rt_.destroyed_count();
  ix.checked_generation = ix.generation;
  ix.state = KeyIndex::State::kUnusable;
  int32_t head_pos = list->cls->variable_position("inv_head");
  int32_t tail_pos = list->cls->variable_position("inv_tail");
  if (head_pos < 0 || tail_pos < 0) return;
  Object* tail = valid_object(list->vars[static_cast<size_t>(tail_pos)]);
  Object* node = valid_object(list->vars[static_cast<size_t>(head_pos)]);
  Object* previous = nullptr;
  size_t limit = rt_.live_object_count();
  std::vector<Object*> chain;
  while (node) {
    if (chain.size() >= limit) return ix.clear();  // a cycle
    const NodeClass& info = node_class(node->cls);
    if (!info.plain) return ix.clear();
    if (valid_object(node->vars[static_cast<size_t>(info.prev)]) != previous) return ix.clear();
    if (auto o = owner_.find(node->serial);
        o != owner_.end() && o->second.object() != list && is_valid(o->second))
      return ix.clear();
    Key key;
    uint16_t type = 0;
    if (!key_of(node->vars[static_cast<size_t>(info.key)], key, type)) return ix.clear();
    if (ix.key_type && (type != ix.key_type || key < std::prev(ix.order.end())->first)) return ix.clear();
    ix.key_type = type;
    ix.where[node] = ix.order.emplace_hint(ix.order.end(), std::move(key), node);
    chain.push_back(node);
    previous = node;
    node = valid_object(node->vars[static_cast<size_t>(info.next)]);
  }
  if (previous != tail) return ix.clear();
  Value holder = reference(list);
  for (Object* n : chain) owner_[n->serial] = holder;
  ix.state = KeyIndex::State::kValid;
}

NodeChains::Hit NodeChains::find(Script& s, const Value& compare, const Value& key_node, const Value& from) {
  KeyIndex* ix = usable(s, compare, key_node);
  Object* start = valid_object(from);
  if (!ix || !start) return {};
  auto w = ix->where.find(start);
  if (w == ix->where.end()) return {};  // a start outside this list: the walk follows that node's links
  Key key;
  uint16_t type = 0;
  // A key of another type compares with no node: the walk runs past the tail.
  if (!node_key(key_node.object(), key, type) || type != ix->key_type) return {true, nullptr};
  auto it = w->second;
  if (it->first < key) it = ix->order.lower_bound(key);
  if (it != ix->order.end() && it->first == key) return {true, it->second};
  return {true, nullptr};
}

NodeChains::Hit NodeChains::insertion_point(Script& s, const Value& compare, const Value& new_node) {
  KeyIndex* ix = usable(s, compare, new_node);
  if (!ix) return {};
  Key key;
  uint16_t type = 0;
  if (!node_key(new_node.object(), key, type) || type != ix->key_type) return {};
  auto it = ix->order.upper_bound(key);
  if (it == ix->order.begin()) return {};
  return {true, std::prev(it)->second};
}

}  // namespace qel
