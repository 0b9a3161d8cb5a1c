// The runtime's loaded classes: a class's declarations (its table), its ancestor,
// the flattened slot table that calls by slot use (an override answers at its
// ancestor's slot), and its instance variables by position.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/runtime/declaration.h"
#include "host/runtime/value.h"

namespace qmrt {

struct Context;
class Runtime;
class Script;
struct Object;

// The slots every class has: create and destroy (the object's lifecycle), and
// the constructor and destructor events (a global function's body sits at the
// constructor's slot).
inline constexpr uint16_t kSlotCreate = 0;
inline constexpr uint16_t kSlotDestroy = 1;
inline constexpr uint16_t kSlotConstructor = 19;
inline constexpr uint16_t kSlotDestructor = 20;
// The kind an entry carries in its name and its class list: a global function's
// or a class's.
inline constexpr uint16_t kEntryKindGlobalFunction = 32769;
inline constexpr uint16_t kEntryKindClass = 32770;

// An exported entry of the module: (context, argument count) -> 1 completed, 0 failed.
using Entry = int (*)(Context*, int);
// A script body written in C++ (host classes and classes declared at run time).
using Body = std::function<void(Script&)>;
// Native state of a host class's objects, made when an object is created.
using NativeFactory = std::function<std::unique_ptr<struct NativeState>(Object&)>;

// Lets maps keyed by std::string be searched with a string_view, without a copy.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class T>
using NameMap = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

class Class {
 public:
  struct Slot {
    const ScriptDecl* decl = nullptr;  // nullptr for create and destroy
    Class* owner = nullptr;            // the class whose table holds the script
    Entry entry = nullptr;             // a module entry, or
    Body body;                         // a C++ body run inside the runtime's frame
    void* external_cell = nullptr;     // external functions: the resolved entry point
    bool implemented() const { return entry || body; }
  };
  struct Variable {
    const VarDecl* decl = nullptr;
    Class* owner = nullptr;
    uint16_t type = kTypeAny;  // resolved type code (element type for arrays)
    Value initial;             // the value an object starts with
  };

  std::string name;
  ClassKind kind = ClassKind::kClass;
  Class* ancestor = nullptr;
  uint16_t type_number = 0;  // the class's type word is kTypeObjectBase + type_number
  int32_t index = -1;        // row in the context's class table (module classes)
  bool from_module = false;
  bool self_instantiating = false;
  CreateForm form = CreateForm::kTrigger;
  std::shared_ptr<const ClassDecl> decl;
  NativeFactory native_factory;  // host classes with native state

  // Own slots (this class's table); dispatch() gives the flattened view.
  std::unordered_map<uint16_t, Slot> own_slots;
  std::vector<Variable> variables;  // all, by position, ancestors' first
  NameMap<int32_t> variable_positions;

  uint16_t type_word() const { return static_cast<uint16_t>(kTypeObjectBase + type_number); }
  bool is_structure() const { return kind == ClassKind::kStructure; }
  // True when this class is `other` or descends from it.
  bool is_a(const Class* other) const;
  // The implementation that a call by slot reaches from this class upward.
  const Slot* dispatch(uint16_t slot) const { return slot < dispatch_.size() ? dispatch_[slot] : nullptr; }
  // The declaration visible at a slot from this class upward (implemented or not).
  const ScriptDecl* declaration(uint16_t slot) const {
    return slot < declarations_.size() ? declarations_[slot] : nullptr;
  }
  // Every slot visible from this class, most derived declaration first per slot.
  std::vector<std::pair<uint16_t, const ScriptDecl*>> all_declarations() const;
  uint16_t last_slot() const;
  int32_t variable_position(std::string_view name) const;  // -1 when absent
  // Slots of every visible script of that (lower-case) name, for overload choice.
  const std::vector<uint16_t>* slots_named(std::string_view name) const;

  // Called by the runtime once the class's slots are in place.
  void rebuild_dispatch();
  // Moves on whenever any class's slots are (re)built: what was bound against
  // the classes before is stale.
  static uint64_t generation() { return generation_.load(std::memory_order_relaxed); }

 private:
  static std::atomic<uint64_t> generation_;
  std::vector<const Slot*> dispatch_;  // by slot, flattened with the ancestors'
  std::vector<const ScriptDecl*> declarations_;
  NameMap<std::vector<uint16_t>> by_name_;
};

}  // namespace qmrt
