/*
 * Builds a class's runtime description from table rows added by static initializers, then serves
 * the exported entry points. The add_ methods parse declarations into decl_ and queue script rows;
 * finalize turns those, once, into the slot table and class list the descriptor points at.
 * register_class finalizes, hands the descriptor to the runtime and records the class index, which
 * enter and enter_external later use to find the loaded class before running a body or an external
 * call.
 */
#include "qel/frame/module_class.h"

#include <cstdio>
#include <cstdlib>

namespace qel {

using namespace qmrt;  // NOLINT

namespace {
// Every declaration parse failure in the add_ methods ends here, so a table that loads holds only
// declarations that parsed.
[[noreturn]] void bad_table(const std::string& what) {
  // A malformed table is a fault of the module itself, found at load.
  std::fprintf(stderr, "qel: bad class table: %s\n", what.c_str());
  std::abort();
}
}  // namespace

ModuleClass::ModuleClass(const char* name, int32_t number, const char* ancestor, ClassKind kind,
                         CreateForm form, bool self_instantiating) {
  decl_.name = name;
  decl_.number = number;
  // The ancestor is stored lower-case; the class name is kept as given.
  decl_.ancestor = to_lower_ascii(ancestor);
  decl_.kind = kind;
  decl_.form = form;
  decl_.self_instantiating = self_instantiating;
}

bool ModuleClass::add_variables(std::initializer_list<const char*> variables) {
  try {
    for (const char* v : variables) decl_.variables.push_back(parse_variable_declaration(v));
  } catch (const DeclarationError& e) {
    bad_table(decl_.name + ": " + e.message);
  }
  return true;
}

bool ModuleClass::add_script(uint16_t slot, const char* declaration, Entry entry) {
  // The declaration is parsed first, so a bad one aborts before its row is queued.
  add_declaration(slot, declaration);
  rows_.push_back({slot, entry});
  return true;
}

bool ModuleClass::add_declaration(uint16_t slot, const char* declaration) {
  try {
    ScriptDecl d = parse_script_declaration(declaration);
    d.slot = slot;
    decl_.scripts.push_back(std::move(d));
  } catch (const DeclarationError& e) {
    bad_table(decl_.name + ": " + e.message);
  }
  return true;
}

bool ModuleClass::add_external(uint16_t slot, const char* declaration, Entry entry) {
  add_script(slot, declaration, entry);
  // Checks the declaration add_script just appended, which is always the back of decl_.scripts.
  if (!decl_.scripts.back().is_external()) bad_table(decl_.name + ": external function without a library");
  return true;
}

bool ModuleClass::set_lifecycle(Entry create, Entry destroy) {
  create_ = create;
  destroy_ = destroy;
  return true;
}

bool ModuleClass::add_inner_structure(const char* name, std::initializer_list<const char*> fields) {
  ClassDecl s;
  s.name = to_lower_ascii(name);
  s.kind = ClassKind::kStructure;
  s.form = CreateForm::kNone;
  try {
    for (const char* f : fields) s.variables.push_back(parse_variable_declaration(f));
  } catch (const DeclarationError& e) {
    bad_table(decl_.name + "." + name + ": " + e.message);
  }
  fill_references(s);
  // The name is recorded so finalize can find the structure's position among the class's
  // references.
  decl_.inner_structures.push_back(s.name);
  decl_.nested.push_back(std::move(s));
  return true;
}

void ModuleClass::finalize() {
  // register_class and declarations() both call this; rows added after the first call never reach
  // the slot table.
  if (finalized_) return;
  finalized_ = true;
  fill_references(decl_);
  // Pair 0 is always (slot 0, no entry); then the externals and scripts in source
  // order, then create and destroy, then the constructor and destructor scripts.
  slot_table_.push_back({0, nullptr});
  for (const Row& r : rows_)
    if (r.slot != kSlotConstructor && r.slot != kSlotDestructor) slot_table_.push_back({r.slot, r.entry});
  if (decl_.kind == ClassKind::kClass) {
    slot_table_.push_back({kSlotCreate, create_});
    slot_table_.push_back({kSlotDestroy, destroy_});
  }
  for (const Row& r : rows_)
    if (r.slot == kSlotConstructor || r.slot == kSlotDestructor) slot_table_.push_back({r.slot, r.entry});
  // Pairs after the leading placeholder: a class with two functions and no constructor gets
  // placeholder, two functions, create, destroy, so n is 4.
  auto n = static_cast<uint32_t>(slot_table_.size() - 1);
  uint16_t self_ref = decl_.kind == ClassKind::kClass ? kEntryKindClass : kEntryKindGlobalFunction;
  class_list_.push_back({self_ref, n, 1, n + 1, 0});
  for (const auto& inner : decl_.inner_structures) {
    uint16_t pos = 0;
    for (size_t i = 0; i < decl_.references.size(); ++i)
      if (decl_.references[i] == inner) pos = static_cast<uint16_t>(i);
    class_list_.push_back({static_cast<uint16_t>(0x8000 + pos), 0, n + 1, n + 1, 0});
  }
  // An all-zero row closes the class list.
  class_list_.push_back({0, 0, 0, 0, 0});
  // The descriptor points into these vectors, which the finalized_ guard keeps from changing
  // afterwards.
  descriptor_ = {slot_table_.data(), class_list_.data(), &decl_};
}

int ModuleClass::register_class(Context* c, uintptr_t class_value, const ClassDescriptor** descriptor) {
  finalize();
  registration_begin(c);
  *descriptor = &descriptor_;
  // The index is allocated on first registration only; later registrations reuse it.
  if (index_ == -1) index_ = registration_new_index(c);
  registration_record(c, &c->class_table, index_, &class_value, 0);
  return registration_end(c);
}

Class* ModuleClass::loaded(Context* c) {
  // The context's cache of loaded classes first, then the runtime's loader.
  if (index_ >= 0 && static_cast<size_t>(index_) < c->class_table.size())
    if (Class* cls = c->class_table[static_cast<size_t>(index_)]) return cls;
  return c->runtime->find_class(decl_.name);
}

int ModuleClass::enter(Context* c, int argc, uint16_t slot, BodyFn body) {
  Class* cls = loaded(c);
  // The entry is this class's own row, so the declaration visible at its slot is
  // the row's (create and destroy have none).
  const ScriptDecl* d = cls && slot > kSlotDestroy ? cls->declaration(slot) : nullptr;
  return run_script(c, argc, cls, d, body);
}

int ModuleClass::enter_external(Context* c, int argc, uint16_t slot) {
  // Count one call level, make the class current, let the runtime call the entry
  // point, and restore.
  Class* cls = loaded(c);
  ++c->depth;
  Class* saved = c->current_class;
  c->current_class = cls;
  void** cell = nullptr;
  if (cls)
    if (auto it = cls->own_slots.find(slot); it != cls->own_slots.end()) cell = &it->second.external_cell;
  int rc = call_external(c, cls, slot, c->args, argc, cell);
  c->current_class = saved;
  --c->depth;
  // Any nonzero result from the call collapses to 1.
  return rc != 0 ? 1 : 0;
}

}  // namespace qel
