/*
 * Builds a class's flattened view: rebuild_dispatch copies the ancestor's slot and declaration
 * tables, lays this class's own slots over them and reindexes the names, and the lookups then only
 * index those tables. Because the ancestor's tables are copied, not followed, the ancestor must be
 * rebuilt first, and a later rebuild of it reaches this class only when this class is rebuilt too.
 */
#include "host/runtime/class.h"

#include <algorithm>

namespace qmrt {
std::atomic<uint64_t> Class::generation_{1};

// Starts at this class itself; a null other is never matched.
bool Class::is_a(const Class* other) const {
  for (const Class* c = this; c; c = c->ancestor)
    if (c == other) return true;
  return false;
}

std::vector<std::pair<uint16_t, const ScriptDecl*>> Class::all_declarations() const {
  std::vector<std::pair<uint16_t, const ScriptDecl*>> r;
  for (size_t i = 0; i < declarations_.size(); ++i)
    if (declarations_[i]) r.emplace_back(static_cast<uint16_t>(i), declarations_[i]);
  return r;
}

// Answers 0 both when nothing is declared and when slot 0 is the only declaration.
uint16_t Class::last_slot() const {
  uint16_t last = 0;
  for (size_t i = 0; i < declarations_.size(); ++i)
    if (declarations_[i]) last = static_cast<uint16_t>(i);
  return last;
}

int32_t Class::variable_position(std::string_view name) const {
  auto it = variable_positions.find(name);
  return it == variable_positions.end() ? -1 : it->second;
}

const std::vector<uint16_t>* Class::slots_named(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &it->second;
}

void Class::rebuild_dispatch() {
  // The count moves before the tables change, so a binding made earlier no longer matches
  // generation().
  generation_.fetch_add(1, std::memory_order_relaxed);
  if (ancestor) {
    dispatch_ = ancestor->dispatch_;
    declarations_ = ancestor->declarations_;
  } else {
    dispatch_.clear();
    declarations_.clear();
  }
  for (const auto& [slot, s] : own_slots) {
    if (slot >= dispatch_.size()) {
      dispatch_.resize(slot + 1u, nullptr);
      declarations_.resize(slot + 1u, nullptr);
    }
    // An own slot without a declaration, such as create or destroy, keeps the ancestor's
    // declaration there.
    if (s.decl) declarations_[slot] = s.decl;
    // A declared but unscripted event does not hide an ancestor's script.
    if (s.implemented()) dispatch_[slot] = &s;
  }
  by_name_.clear();
  // Slots are walked in ascending order, so each name's list runs from the lowest slot up,
  // inherited and own alike.
  for (size_t i = 0; i < declarations_.size(); ++i)
    if (declarations_[i]) by_name_[declarations_[i]->name].push_back(static_cast<uint16_t>(i));
}

}  // namespace qmrt
