/*
 * Turns a call by name into its slot, kept only where the library class answers.
 */
#include "qel/frame/library_answers.h"

#include <vector>

namespace qel {

using namespace qmrt;  // NOLINT

int32_t library_slot(Runtime& rt, Class* target, std::string_view library, std::string_view name,
                     ScriptKind kind, std::initializer_list<Value> args) {
  if (!target) return -1;
  // Copied into a vector because resolve_slot takes a pointer and a count.
  std::vector<Value> like(args);
  int32_t slot = rt.resolve_slot(target, name, like.data(), static_cast<int>(like.size()), kind);
  // A negative slot short-circuits, so library_answers sees only a resolved slot.
  return slot >= 0 && library_answers(target, rt.find_class(library), static_cast<uint16_t>(slot)) ? slot
                                                                                                   : -1;
}

}  // namespace qel
