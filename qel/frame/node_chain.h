// Which list a node was linked into by a list's own link operations. The lists
// consult it, and confirm its answer against the list itself, so that a node
// already sitting in a list (even as the only node of another list, where it has
// no links to show for it) is refused instead of having its links overwritten.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "host/runtime/runtime.h"
#include "host/runtime/value.h"

namespace qel {

class ChainMembership : public qmrt::Service {
 public:
  explicit ChainMembership(qmrt::Runtime&) {}
  static ChainMembership& of(qmrt::Runtime& rt) { return rt.service<ChainMembership>(); }

  void linked(const qmrt::Value& node, const qmrt::Value& list);
  // Forgets the node's list when it is `list`.
  void unlinked(const qmrt::Value& node, const qmrt::Value& list);
  // The list the node was last linked into (no object when none is known).
  const qmrt::Value* owner(const qmrt::Value& node) const;

 private:
  std::unordered_map<uint64_t, qmrt::Value> owner_;  // by the node's serial, which is never reused
};

}  // namespace qel
