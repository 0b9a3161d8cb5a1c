// One declarative table per class. A class of the module is written as its table
// followed by its bodies:
//
//   QEL_CLASS(qel_n_cst_stack, 180, "n_cst_linkedlistbase", trigger_form, explicitly_created)
//   QEL_FUNCTION(180, 34, of_push, "public function integer of_push(n_cst_linkedlistnode anv_node)")
//   QEL_FUNCTION(180, 35, of_pop, "public function integer of_pop(ref n_cst_linkedlistnode anv_node)")
//
//   static void of_push(Script& s) { ... }
//
// From that table come the exported entries (getVtableInfo_qel_n_cst_stack,
// __fn_180_32770_0, _1, _34, _35), the registration descriptor (slot table and
// class list), and the declarations the runtime, class inspection, call by name
// and qelrun read. Instance variables follow the class's ancestor in QEL_CLASS:
//
//   QEL_CLASS(qel_n_cst_returnattrib, 161, "n_cst_baseattrib", trigger_form, self_instantiating,
//             "public integer ii_rc = -99", "public string is_rs = \"\"")
//
// The macros are used at file scope, outside any namespace.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "host/runtime/array.h"
#include "host/runtime/enums.h"
#include "host/runtime/runtime.h"
#include "host/runtime/script.h"
#include "host/runtime/external.h"
#include "host/runtime/host_class.h"
#include "host/runtime/text.h"

namespace qel {

using qmrt::ClassKind;
using qmrt::CreateForm;

inline constexpr CreateForm trigger_form = CreateForm::kTrigger;
inline constexpr CreateForm ancestor_form = CreateForm::kAncestor;
inline constexpr bool self_instantiating = true;
inline constexpr bool explicitly_created = false;

using BodyFn = void (*)(qmrt::Script&);

class ModuleClass {
 public:
  ModuleClass(const char* name, int32_t number, const char* ancestor, ClassKind kind, CreateForm form,
              bool self_instantiating, std::initializer_list<const char*> variables);
  ModuleClass(const ModuleClass&) = delete;
  ModuleClass& operator=(const ModuleClass&) = delete;

  // Table rows, in source order.
  bool add_script(uint16_t slot, const char* declaration, qmrt::Entry entry);
  bool add_external(uint16_t slot, const char* declaration, qmrt::Entry entry);
  // An event the class declares without a script: triggering it does nothing.
  bool add_declaration(uint16_t slot, const char* declaration);
  bool set_lifecycle(qmrt::Entry create, qmrt::Entry destroy);
  bool add_inner_structure(const char* name, std::initializer_list<const char*> fields);

  // The registration entry's algorithm.
  int register_class(qmrt::Context* c, uintptr_t class_value, const qmrt::ClassDescriptor** descriptor);
  // An entry's way in: finds the class through the index cell and runs the body.
  int enter(qmrt::Context* c, int argc, uint16_t slot, BodyFn body);
  int enter_external(qmrt::Context* c, int argc, uint16_t slot);

  const qmrt::ClassDecl& declarations() { finalize(); return decl_; }
  int32_t index_cell() const { return index_; }

 private:
  void finalize();
  qmrt::Class* loaded(qmrt::Context* c);

  qmrt::ClassDecl decl_;
  struct Row {
    uint16_t slot;
    qmrt::Entry entry;
  };
  std::vector<Row> rows_;  // scripts and externals in source order
  qmrt::Entry create_ = nullptr;
  qmrt::Entry destroy_ = nullptr;
  std::vector<qmrt::SlotPair> slot_table_;
  std::vector<qmrt::ClassListEntry> class_list_;
  qmrt::ClassDescriptor descriptor_{};
  bool finalized_ = false;
  int32_t index_ = -1;  // the class index: -1 until the class first registers
};

}  // namespace qel

#define QEL_EXPORT extern "C" __attribute__((visibility("default")))

#define QEL_CLASS(NAME, NUMBER, ANCESTOR, FORM, INSTANTIATION, ...)                                          \
  static ::qel::ModuleClass qel_class_##NUMBER(#NAME, NUMBER, ANCESTOR, ::qel::ClassKind::kClass,            \
                                               ::qel::FORM, ::qel::INSTANTIATION, {__VA_ARGS__});            \
  QEL_EXPORT int getVtableInfo_##NAME(::qmrt::Context* c, uintptr_t v, const ::qmrt::ClassDescriptor** d) {  \
    return qel_class_##NUMBER.register_class(c, v, d);                                                      \
  }                                                                                                         \
  QEL_EXPORT int __fn_##NUMBER##_32770_0(::qmrt::Context* c, int n) {                                       \
    return qel_class_##NUMBER.enter(c, n, 0,                                                                \
                                    ::qel::FORM == ::qel::trigger_form ? &::qmrt::create_trigger_form       \
                                                                       : &::qmrt::create_ancestor_form);    \
  }                                                                                                         \
  QEL_EXPORT int __fn_##NUMBER##_32770_1(::qmrt::Context* c, int n) {                                       \
    return qel_class_##NUMBER.enter(c, n, 1,                                                                \
                                    ::qel::FORM == ::qel::trigger_form ? &::qmrt::destroy_trigger_form      \
                                                                       : &::qmrt::destroy_ancestor_form);   \
  }                                                                                                         \
  [[maybe_unused]] static const bool qel_lifecycle_##NUMBER =                                               \
      qel_class_##NUMBER.set_lifecycle(&__fn_##NUMBER##_32770_0, &__fn_##NUMBER##_32770_1);

// A function or event (constructor and destructor take slots 19 and 20).
#define QEL_FUNCTION(NUMBER, SLOT, BODY, DECLARATION)                                             \
  static void BODY(::qmrt::Script&);                                                              \
  QEL_EXPORT int __fn_##NUMBER##_32770_##SLOT(::qmrt::Context* c, int n) {                        \
    return qel_class_##NUMBER.enter(c, n, SLOT, &BODY);                                           \
  }                                                                                               \
  [[maybe_unused]] static const bool qel_slot_##NUMBER##_##SLOT =                                 \
      qel_class_##NUMBER.add_script(SLOT, DECLARATION, &__fn_##NUMBER##_32770_##SLOT);
#define QEL_EVENT QEL_FUNCTION

// An event declared without a script (a hook for the application's descendant).
#define QEL_DECLARED_EVENT(NUMBER, SLOT, DECLARATION)                                             \
  [[maybe_unused]] static const bool qel_slot_##NUMBER##_##SLOT =                                 \
      qel_class_##NUMBER.add_declaration(SLOT, DECLARATION);

// A function the class declares in an operating-system library.
#define QEL_EXTERNAL(NUMBER, SLOT, DECLARATION)                                                   \
  QEL_EXPORT int __fn_##NUMBER##_32770_##SLOT(::qmrt::Context* c, int n) {                        \
    return qel_class_##NUMBER.enter_external(c, n, SLOT);                                         \
  }                                                                                               \
  [[maybe_unused]] static const bool qel_slot_##NUMBER##_##SLOT =                                 \
      qel_class_##NUMBER.add_external(SLOT, DECLARATION, &__fn_##NUMBER##_32770_##SLOT);

// A structure declared inside a class (listed in its class list).
#define QEL_INNER_STRUCTURE(NUMBER, NAME, ...)                                                     \
  [[maybe_unused]] static const bool qel_inner_##NUMBER##_##NAME =                                \
      qel_class_##NUMBER.add_inner_structure(#NAME, {__VA_ARGS__});

// A global function: one entry, at slot 19; its entry carries the kind of a
// global function (32769) where a class's carry 32770.
#define QEL_GLOBAL_FUNCTION(NAME, NUMBER, BODY, DECLARATION)                                      \
  static ::qel::ModuleClass qel_class_##NUMBER(#NAME, NUMBER, "", ::qel::ClassKind::kGlobalFunction, \
                                               ::qel::CreateForm::kNone, false, {});              \
  QEL_EXPORT int getVtableInfo_##NAME(::qmrt::Context* c, uintptr_t v, const ::qmrt::ClassDescriptor** d) { \
    return qel_class_##NUMBER.register_class(c, v, d);                                            \
  }                                                                                               \
  static void BODY(::qmrt::Script&);                                                              \
  QEL_EXPORT int __fn_##NUMBER##_32769_19(::qmrt::Context* c, int n) {                            \
    return qel_class_##NUMBER.enter(c, n, 19, &BODY);                                             \
  }                                                                                               \
  [[maybe_unused]] static const bool qel_slot_##NUMBER##_19 =                                     \
      qel_class_##NUMBER.add_script(19, DECLARATION, &__fn_##NUMBER##_32769_19);

// A global structure: registers, but has no entries and no number.
#define QEL_STRUCTURE(NAME, ...)                                                                  \
  static ::qel::ModuleClass qel_structure_##NAME(#NAME, 0, "", ::qel::ClassKind::kStructure,      \
                                                 ::qel::CreateForm::kNone, false, {__VA_ARGS__}); \
  QEL_EXPORT int getVtableInfo_##NAME(::qmrt::Context* c, uintptr_t v, const ::qmrt::ClassDescriptor** d) { \
    return qel_structure_##NAME.register_class(c, v, d);                                          \
  }

// Names a class body uses, so bodies read like the scripts they stand for.
namespace qel::script {
using namespace qmrt;  // NOLINT
}
