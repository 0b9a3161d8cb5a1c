#include "qel/frame/node_chain.h"

#include "host/runtime/object.h"

namespace qel {

using namespace qmrt;  // NOLINT

void ChainMembership::linked(const Value& node, const Value& list) {
  if (Object* n = node.object()) owner_[n->serial] = list;
}

void ChainMembership::unlinked(const Value& node, const Value& list) {
  Object* n = node.object();
  if (!n) return;
  auto it = owner_.find(n->serial);
  if (it != owner_.end() && it->second.object() == list.object()) owner_.erase(it);
}

const Value* ChainMembership::owner(const Value& node) const {
  Object* n = node.object();
  if (!n) return nullptr;
  auto it = owner_.find(n->serial);
  return it == owner_.end() ? nullptr : &it->second;
}

}  // namespace qel
