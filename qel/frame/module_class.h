// One declarative table per class. A class of the module is written as its table
// followed by its bodies in slot order. The class's number is stated once; the
// rows sit inside QEL_CLASS, separated by commas:
//
//   QEL_CLASS(qel_n_cst_stack, 180, "n_cst_linkedlistbase", trigger_form, explicitly_created,
//       QEL_VARIABLES("protected long il_count = 0"),
//       QEL_FUNCTION(34, of_push, "public function integer of_push(n_cst_linkedlistnode anv_node)"),
//       QEL_FUNCTION(35, of_pop, "public function integer of_pop(ref n_cst_linkedlistnode anv_node)"))
//
//   static void of_push(Script& s) {
//     if (s.any_null()) return s.answer_null();  // a null of the declared result type
//     s.answer(s.call(s.this_ref(), "of_addhead", s.arg(1)));
//   }
//
// Rows: QEL_VARIABLES("decl", ...) (instance variables, in order), QEL_FUNCTION
// and QEL_EVENT (SLOT, BODY, "declaration"; constructor and destructor events
// take slots 19 and 20), QEL_EXTERNAL(SLOT, "declaration ... library \"X\""),
// QEL_DECLARED_EVENT(SLOT, "event ...") (declared, no script: a hook for the
// application), QEL_INNER_STRUCTURE(name, "field", ...). A shared table is a macro expanding to
// comma-separated rows (see qel/platform/platform_unix_table.h).
//
// Every function row names its slot: qel::slot::<class>::<body> (generated into
// qel/slots.h from the tables by frame/slot_constants.py, and checked against its
// row when the row compiles). Overloads are told apart by their bodies' names
// (of_find, of_find_from). Call another class's function at a named slot with
//   s.call_slot(obj, qel::slot::qel_n_cst_nodecomparebase::of_compare_nodes, a, b)
// or by name with s.call(obj, "of_compare", a, b); never by a bare number. The
// special slots and kinds are qmrt::kSlotCreate, kSlotDestroy, kSlotConstructor,
// kSlotDestructor, kEntryKindGlobalFunction, kEntryKindClass.
//
// From the table come the exported entries (getVtableInfo_qel_n_cst_stack,
// __fn_180_32770_0, _1, _34, _35), the registration descriptor (slot table and
// class list), and the declarations the runtime, class inspection, call by name
// and qelrun read. The macros are used at file scope, outside any namespace.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "host/runtime/array.h"
#include "host/runtime/enums.h"
#include "host/runtime/external.h"
#include "host/runtime/host_class.h"
#include "host/runtime/runtime.h"
#include "host/runtime/script.h"
#include "host/runtime/text.h"
#include "qel/slots.h"  // generated from the class tables: qel::slot::<class>::<body>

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
              bool self_instantiating);
  ModuleClass(const ModuleClass&) = delete;
  ModuleClass& operator=(const ModuleClass&) = delete;

  // Table rows, in source order.
  bool add_script(uint16_t slot, const char* declaration, qmrt::Entry entry);
  bool add_external(uint16_t slot, const char* declaration, qmrt::Entry entry);
  // An event the class declares without a script: triggering it does nothing.
  bool add_declaration(uint16_t slot, const char* declaration);
  bool set_lifecycle(qmrt::Entry create, qmrt::Entry destroy);
  bool add_variables(std::initializer_list<const char*> variables);
  bool add_inner_structure(const char* name, std::initializer_list<const char*> fields);

  // The registration entry's algorithm.
  int register_class(qmrt::Context* c, uintptr_t class_value, const qmrt::ClassDescriptor** descriptor);
  // An entry's way in: finds the class through the index cell and runs the body.
  int enter(qmrt::Context* c, int argc, uint16_t slot, BodyFn body);
  int enter_external(qmrt::Context* c, int argc, uint16_t slot);

  const qmrt::ClassDecl& declarations() {
    finalize();
    return decl_;
  }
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

// --- the table macros ----------------------------------------------------------
// Each row expands to a tuple (KIND, ...); QEL_CLASS walks the rows twice, once
// for what lives at file scope (the body's declaration, the exported entry, the
// check of the slot's named constant) and once for the registration, which runs
// as one static initialiser in row order.
#define QEL_FUNCTION(SLOT, BODY, DECLARATION) (qel_script, SLOT, BODY, DECLARATION)
#define QEL_EVENT QEL_FUNCTION
#define QEL_EXTERNAL(SLOT, DECLARATION) (qel_external, SLOT, DECLARATION)
// An event declared without a script (a hook for the application's descendant).
#define QEL_DECLARED_EVENT(SLOT, DECLARATION) (qel_declared, SLOT, DECLARATION)
#define QEL_VARIABLES(...) (qel_variables, __VA_ARGS__)
#define QEL_INNER_STRUCTURE(NAME, ...) (qel_inner, NAME, __VA_ARGS__)

#define QEL_CLASS(NAME, NUMBER, ANCESTOR, FORM, INSTANTIATION, ...)                                         \
  static ::qel::ModuleClass qel_class_##NUMBER(#NAME, NUMBER, ANCESTOR, ::qel::ClassKind::kClass,           \
                                               ::qel::FORM, ::qel::INSTANTIATION);                          \
  QEL_EXPORT int getVtableInfo_##NAME(::qmrt::Context* c, uintptr_t v, const ::qmrt::ClassDescriptor** d) { \
    return qel_class_##NUMBER.register_class(c, v, d);                                                      \
  }                                                                                                         \
  QEL_EXPORT int __fn_##NUMBER##_32770_0(::qmrt::Context* c, int n) {                                       \
    return qel_class_##NUMBER.enter(                                                                        \
        c, n, ::qmrt::kSlotCreate,                                                                          \
        ::qel::FORM == ::qel::trigger_form ? &::qmrt::create_trigger_form : &::qmrt::create_ancestor_form); \
  }                                                                                                         \
  QEL_EXPORT int __fn_##NUMBER##_32770_1(::qmrt::Context* c, int n) {                                       \
    return qel_class_##NUMBER.enter(c, n, ::qmrt::kSlotDestroy,                                             \
                                    ::qel::FORM == ::qel::trigger_form ? &::qmrt::destroy_trigger_form      \
                                                                       : &::qmrt::destroy_ancestor_form);   \
  }                                                                                                         \
  QEL_PP_FOR_EACH(QEL_ROW_DEFINE, (NAME, NUMBER), __VA_ARGS__)                                              \
  [[maybe_unused]] static const bool qel_table_##NUMBER =                                                   \
      (QEL_PP_FOR_EACH(QEL_ROW_REGISTER, (NAME, NUMBER), __VA_ARGS__)                                       \
           qel_class_##NUMBER.set_lifecycle(&__fn_##NUMBER##_32770_0, &__fn_##NUMBER##_32770_1));

// A global function: one entry, at slot 19; its entry carries the kind of a
// global function (32769) where a class's carry 32770.
#define QEL_GLOBAL_FUNCTION(NAME, NUMBER, BODY, DECLARATION)                                                \
  static ::qel::ModuleClass qel_class_##NUMBER(#NAME, NUMBER, "", ::qel::ClassKind::kGlobalFunction,        \
                                               ::qel::CreateForm::kNone, false);                            \
  QEL_EXPORT int getVtableInfo_##NAME(::qmrt::Context* c, uintptr_t v, const ::qmrt::ClassDescriptor** d) { \
    return qel_class_##NUMBER.register_class(c, v, d);                                                      \
  }                                                                                                         \
  static void BODY(::qmrt::Script&);                                                                        \
  QEL_EXPORT int __fn_##NUMBER##_32769_19(::qmrt::Context* c, int n) {                                      \
    return qel_class_##NUMBER.enter(c, n, ::qmrt::kSlotConstructor, &BODY);                                 \
  }                                                                                                         \
  [[maybe_unused]] static const bool qel_slot_##NUMBER##_19 =                                               \
      qel_class_##NUMBER.add_script(::qmrt::kSlotConstructor, DECLARATION, &__fn_##NUMBER##_32769_19);

// A global structure: registers, but has no entries and no number.
#define QEL_STRUCTURE(NAME, ...)                                                                            \
  static ::qel::ModuleClass qel_structure_##NAME(#NAME, 0, "", ::qel::ClassKind::kStructure,                \
                                                 ::qel::CreateForm::kNone, false);                          \
  [[maybe_unused]] static const bool qel_structure_fields_##NAME =                                          \
      qel_structure_##NAME.add_variables({__VA_ARGS__});                                                    \
  QEL_EXPORT int getVtableInfo_##NAME(::qmrt::Context* c, uintptr_t v, const ::qmrt::ClassDescriptor** d) { \
    return qel_structure_##NAME.register_class(c, v, d);                                                    \
  }

// --- row expansion (internal) ----------------------------------------------------
#define QEL_ROW_DEFINE(CTX, ROW) QEL_ROW_APPLY(QEL_ROW_DEFINE_, QEL_PP_UNPACK CTX, QEL_PP_UNPACK ROW)
#define QEL_ROW_REGISTER(CTX, ROW) QEL_ROW_APPLY(QEL_ROW_REGISTER_, QEL_PP_UNPACK CTX, QEL_PP_UNPACK ROW)
#define QEL_ROW_APPLY(...) QEL_ROW_APPLY_(__VA_ARGS__)
#define QEL_ROW_APPLY_(PREFIX, NAME, NUMBER, KIND, ...) PREFIX##KIND(NAME, NUMBER, __VA_ARGS__)
#define QEL_PP_UNPACK(...) __VA_ARGS__

#define QEL_ROW_DEFINE_qel_script(NAME, NUMBER, SLOT, BODY, DECLARATION)                              \
  static_assert(::qel::slot::NAME::BODY == SLOT, "the named slot constant disagrees with the table"); \
  static void BODY(::qmrt::Script&);                                                                  \
  QEL_EXPORT int __fn_##NUMBER##_32770_##SLOT(::qmrt::Context* c, int n) {                            \
    return qel_class_##NUMBER.enter(c, n, SLOT, &BODY);                                               \
  }
#define QEL_ROW_REGISTER_qel_script(NAME, NUMBER, SLOT, BODY, DECLARATION) \
  qel_class_##NUMBER.add_script(SLOT, DECLARATION, &__fn_##NUMBER##_32770_##SLOT),

#define QEL_ROW_DEFINE_qel_external(NAME, NUMBER, SLOT, DECLARATION)       \
  QEL_EXPORT int __fn_##NUMBER##_32770_##SLOT(::qmrt::Context* c, int n) { \
    return qel_class_##NUMBER.enter_external(c, n, SLOT);                  \
  }
#define QEL_ROW_REGISTER_qel_external(NAME, NUMBER, SLOT, DECLARATION) \
  qel_class_##NUMBER.add_external(SLOT, DECLARATION, &__fn_##NUMBER##_32770_##SLOT),

#define QEL_ROW_DEFINE_qel_declared(NAME, NUMBER, SLOT, DECLARATION)
#define QEL_ROW_REGISTER_qel_declared(NAME, NUMBER, SLOT, DECLARATION) \
  qel_class_##NUMBER.add_declaration(SLOT, DECLARATION),

#define QEL_ROW_DEFINE_qel_variables(NAME, NUMBER, ...)
#define QEL_ROW_REGISTER_qel_variables(NAME, NUMBER, ...) qel_class_##NUMBER.add_variables({__VA_ARGS__}),

#define QEL_ROW_DEFINE_qel_inner(NAME, NUMBER, INNER, ...)
#define QEL_ROW_REGISTER_qel_inner(NAME, NUMBER, INNER, ...) \
  qel_class_##NUMBER.add_inner_structure(#INNER, {__VA_ARGS__}),

// Applies M(CTX, row) to each row (up to 256 rows).
#define QEL_PP_FOR_EACH(M, CTX, ...) __VA_OPT__(QEL_PP_EXPAND(QEL_PP_FOR_EACH_STEP(M, CTX, __VA_ARGS__)))
#define QEL_PP_FOR_EACH_STEP(M, CTX, ROW, ...) \
  M(CTX, ROW) __VA_OPT__(QEL_PP_FOR_EACH_AGAIN QEL_PP_PARENS(M, CTX, __VA_ARGS__))
#define QEL_PP_FOR_EACH_AGAIN() QEL_PP_FOR_EACH_STEP
#define QEL_PP_PARENS ()
#define QEL_PP_EXPAND(...) QEL_PP_EXPAND4(QEL_PP_EXPAND4(QEL_PP_EXPAND4(QEL_PP_EXPAND4(__VA_ARGS__))))
#define QEL_PP_EXPAND4(...) QEL_PP_EXPAND3(QEL_PP_EXPAND3(QEL_PP_EXPAND3(QEL_PP_EXPAND3(__VA_ARGS__))))
#define QEL_PP_EXPAND3(...) QEL_PP_EXPAND2(QEL_PP_EXPAND2(QEL_PP_EXPAND2(QEL_PP_EXPAND2(__VA_ARGS__))))
#define QEL_PP_EXPAND2(...) QEL_PP_EXPAND1(QEL_PP_EXPAND1(QEL_PP_EXPAND1(QEL_PP_EXPAND1(__VA_ARGS__))))
#define QEL_PP_EXPAND1(...) __VA_ARGS__

// Names a class body uses, so bodies read like the scripts they stand for.
namespace qel::script {
using namespace qmrt;  // NOLINT
}
