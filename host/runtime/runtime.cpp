/*
 * Keeps the classes, objects, globals and call bindings of one script runtime. A class comes from
 * a host maker, from the module's registration entry once load_module has opened the module, or
 * from declare_class at run time. Each goes through build_class, which gives it a process-wide
 * type number and a dispatch table. Objects are made and ended through create_object and
 * destroy_object, which run the create and destroy slots and keep the live set that the destructor
 * empties. Calls choose among overloads by scoring how each argument fits, and cache the choice in
 * a row per class and call site. The constructor makes the runtime current, and the destructor
 * restores the one before it.
 */
#include "host/runtime/runtime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "host/runtime/array.h"
#include "host/runtime/enums.h"
#include "host/runtime/literal.h"
#include "host/runtime/module_symbols.h"
#include "host/runtime/process_signals.h"
#include "host/runtime/enter_callee.h"

// The library folder as seen from the program folder of an installed tree (the build sets it).
#ifndef QMRT_MODULE_FROM_BIN
#define QMRT_MODULE_FROM_BIN "../lib"
#endif

namespace qmrt {
namespace {

// The newest runtime still alive. Each constructor saves the one it replaces in previous_current_,
// and the destructor puts that one back.
Runtime* g_current = nullptr;

// Class indexes are handed out once per process: the module keeps the first one
// it is given for as long as it stays loaded, whichever runtime asked.
std::atomic<int32_t> g_next_index{0};

// Made on first use and shared by type_number_for and class_name_for_type_number, which both read
// and grow the same list.
std::mutex& type_mutex() {
  static std::mutex m;
  return m;
}
// Type number n names the class at position n, in lower case. Position 0 holds the empty name, so
// 0 is never a class's number, and a number that names nothing gives the empty string.
std::vector<std::string>& type_names() {
  static std::vector<std::string> names{""};
  return names;
}

// Maps a lower-case class name to the maker of its host class. Registering a name again replaces
// its maker, and the map's order makes host_class_names come out sorted.
std::map<std::string, std::function<HostClass()>>& host_makers() {
  static std::map<std::string, std::function<HostClass()>> makers;
  return makers;
}

// "n_cst_x" gives "qel_n_cst_x", the name under which the module exports the base of an
// extension-layer class.
std::string module_prefixed(const std::string& name) { return "qel_" + name; }

}  // namespace

// Searches from position 1 and appends a name not found there, so a name keeps its number for the
// life of the process and for every runtime. The first name asked for gets 1, and "W_Main" and
// "w_main" get the same number.
uint16_t type_number_for(std::string_view class_name) {
  std::string n = to_lower_ascii(class_name);
  std::lock_guard<std::mutex> lock(type_mutex());
  auto& names = type_names();
  for (size_t i = 1; i < names.size(); ++i)
    if (names[i] == n) return static_cast<uint16_t>(i);
  names.push_back(n);
  return static_cast<uint16_t>(names.size() - 1);
}

std::string class_name_for_type_number(uint16_t n) {
  std::lock_guard<std::mutex> lock(type_mutex());
  auto& names = type_names();
  return n < names.size() ? names[n] : std::string();
}

void register_host_class(std::string_view name, std::function<HostClass()> make) {
  host_makers()[to_lower_ascii(name)] = std::move(make);
}

bool is_host_class_name(std::string_view name) { return host_makers().count(to_lower_ascii(name)) != 0; }

std::vector<std::string> host_class_names() {
  std::vector<std::string> names;
  for (const auto& [name, make] : host_makers()) names.push_back(name);
  return names;
}

// --- registration operations -------------------------------------------------

void registration_begin(Context*) {}

// Process-wide and counting up from 0, so no two runtimes hand the module the same index.
int32_t registration_new_index(Context*) { return g_next_index.fetch_add(1); }

// Called by the module while its registration entry runs. The class value is read through the
// pointer and taken as a Class address; load_module_class passes the address of the class it is
// building. That address is stored at row `index`, and the table grows with null rows to reach it.
// A negative index, or a missing table or value, records nothing.
void registration_record(Context*, std::vector<Class*>* table, int32_t index, const uintptr_t* class_value,
                         int) {
  if (index < 0 || !table || !class_value) return;
  if (table->size() <= static_cast<size_t>(index)) table->resize(static_cast<size_t>(index) + 1, nullptr);
  (*table)[static_cast<size_t>(index)] = reinterpret_cast<Class*>(*class_value);
}

// Always reports success; registration_begin above does nothing.
int registration_end(Context*) { return 1; }

// --- runtime -----------------------------------------------------------------

Runtime::Runtime() {
  // Held first here and released last in the destructor, so SIGXFSZ stays ignored for as long as
  // any runtime exists.
  hold_process_signals();
  ctx_.runtime = this;
  previous_current_ = g_current;
  g_current = this;
  // Every application has its message and error objects.
  if (Class* m = find_class("n_msg"))
    declare_global("message", ObjectValue(create_object(m), m->type_word()));
  // A class that cannot be found leaves its global undeclared.
  if (Class* e = find_class("n_err")) declare_global("error", ObjectValue(create_object(e), e->type_word()));
}

Runtime::~Runtime() {
  // From here on create_object answers null, so no destructor script below can add to live_.
  shutting_down_ = true;
  // Objects still alive at the end are destroyed, newest first, so their
  // destructors run and nothing leaks. Destroying one may destroy others, which
  // are then skipped; nothing new is created while shutting down.
  while (!live_.empty()) {
    // A snapshot is taken because destroying an object changes live_. Serials count up as objects
    // are made, so objects with serials 3, 7 and 5 are destroyed in the order 7, 5, 3.
    std::vector<Object*> newest_first(live_.begin(), live_.end());
    std::sort(newest_first.begin(), newest_first.end(),
              [](const Object* a, const Object* b) { return a->serial > b->serial; });
    for (Object* o : newest_first)
      if (live_.count(o)) destroy_object(o);
  }
  // Globals and hooks are cleared only after every object is gone, while this runtime is still
  // current.
  globals_.clear();
  return_hooks_.clear();
  ctx_.return_hooks = false;
  seen_services_ = {};
  services_.clear();
  ctx_.return_value = Value();
  ctx_.last_result = Value();
  g_current = previous_current_;
  // Closed only once no object or value is left whose slots could run code from the module.
  if (module_) dlclose(module_);
  release_process_signals();
}

Runtime* Runtime::current() { return g_current; }

// With no script call running (depth 0), f runs at once. Otherwise it waits with the present
// depth, and ctx_.return_hooks stays raised until run_return_hooks empties the list.
void Runtime::when_call_returns(std::function<void()> f) {
  if (ctx_.depth == 0) return f();
  return_hooks_.emplace_back(ctx_.depth, std::move(f));
  ctx_.return_hooks = true;
}

// A hook queued at depth 3 runs here once the depth is 2 or less; hooks queued at the present
// depth or a shallower one stay. The scan restarts at 0 after each hook, since a hook may add or
// remove others. A hook that throws is noted as an internal error, because this function may not
// throw.
void Runtime::run_return_hooks() noexcept {
  // What waits for a call deeper than the one now running: its call returned.
  // A hook that calls a script (and so returns here again) finds the list
  // without itself, and what it adds runs in turn.
  for (size_t i = 0; i < return_hooks_.size();) {
    if (return_hooks_[i].first <= ctx_.depth) {
      ++i;
      continue;
    }
    std::function<void()> f = std::move(return_hooks_[i].second);
    return_hooks_.erase(return_hooks_.begin() + static_cast<std::ptrdiff_t>(i));
    try {
      f();
    } catch (...) {
      note_internal_error("a hook at the return of a call failed");
    }
    i = 0;
  }
  ctx_.return_hooks = !return_hooks_.empty();
}

// readlink writes no NUL, so only its n bytes are used. For a/bin/prog the places are
// a/bin/libqel.so, then a/lib/libqel.so with the default relative folder. When the program's path
// cannot be read, only the bare name is left, for dlopen's own search.
std::vector<std::string> Runtime::default_module_places() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {"libqel.so"};
  const std::filesystem::path dir =
      std::filesystem::path(std::string(buf, static_cast<size_t>(n))).parent_path();
  // Installed, the program is in bin/ and the module in the library folder beside it.
  return {(dir / "libqel.so").string(),
          (dir / QMRT_MODULE_FROM_BIN / "libqel.so").lexically_normal().string()};
}

// A non-empty QEL_MODULE wins. Otherwise the first place that exists is taken, and when none
// exists, the first place anyway, so the failure load_module reports names that place.
std::string Runtime::default_module_path() {
  if (const char* env = std::getenv("QEL_MODULE"); env && *env) return env;
  const std::vector<std::string> places = default_module_places();
  for (const auto& place : places)
    if (access(place.c_str(), F_OK) == 0) return place;
  return places.front();
}

// An empty path takes the default. RTLD_NOW resolves every symbol here, so a missing one fails the
// load rather than a later call. RTLD_LOCAL keeps the module's symbols out of the lookup for other
// libraries. module_error_ is empty only after a successful load.
bool Runtime::load_module(const std::string& path) {
  module_path_ = path.empty() ? default_module_path() : path;
  module_ = dlopen(module_path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  const char* why = module_ ? nullptr : dlerror();
  module_error_ = why ? why : module_ ? "" : "the loader gives no reason";
  // Any shared library loads; only the module exports DllMain. Another one (the
  // runtime's own, say) would register no class, and every call would fail
  // as if the module lacked it.
  if (module_ && !dlsym(module_, "DllMain")) {
    dlclose(module_);
    module_ = nullptr;
    module_error_ = "the file is not the module: it exports no DllMain";
  }
  return module_ != nullptr;
}

// The names come from the file at module_path_, which is set even when the load failed, not from
// the loaded handle. Each class name is what follows getVtableInfo_ in an exported symbol, and the
// list is sorted.
std::vector<std::string> Runtime::module_class_names() const {
  std::vector<std::string> names;
  if (module_path_.empty()) return names;
  const std::string prefix = "getVtableInfo_";
  for (const auto& sym : exported_symbols(module_path_))
    if (sym.rfind(prefix, 0) == 0) names.push_back(sym.substr(prefix.size()));
  std::sort(names.begin(), names.end());
  return names;
}

// Looks first at classes already built, then host makers, then the module's own classes, and last
// the extension layer, so a host class hides a module class of the same name. Every way that
// builds a class stores it in classes_, so the next lookup of that name ends at the first step.
Class* Runtime::find_class(std::string_view name_in) {
  // A name is a text, which holds no NUL: one that does names no class (the
  // module's symbols would otherwise be looked up by the text before it).
  if (name_in.empty() || name_in.find('\0') != std::string_view::npos) return nullptr;
  std::string name = to_lower_ascii(name_in);
  if (auto it = classes_.find(name); it != classes_.end()) return it->second.get();
  if (Class* c = load_host_class(name)) return c;
  if (Class* c = load_module_class(name)) return c;
  // The extension layer: n_cst_X derives from the module's qel_n_cst_X with
  // nothing of its own.
  if (module_ && name.rfind("qel_", 0) != 0 &&
      dlsym(module_, ("getVtableInfo_" + module_prefixed(name)).c_str())) {
    // The qel_ test above keeps a prefixed name from being prefixed again. The base is found, and
    // built if need be, through this same lookup: n_cst_x derives from qel_n_cst_x.
    Class* base = find_class(module_prefixed(name));
    // Only an ordinary class can be derived from; a base that is a structure or a global function
    // gives no class.
    if (!base || base->kind != ClassKind::kClass) return nullptr;
    auto decl = std::make_shared<ClassDecl>();
    decl->name = name;
    decl->ancestor = base->name;
    decl->self_instantiating = base->self_instantiating;
    fill_references(*decl);
    return build_class(decl, base);
  }
  return nullptr;
}

// Finds only classes built by this runtime, whose type words build_class enters.
Class* Runtime::class_by_type(uint16_t type_word) const {
  auto it = by_type_.find(type_word);
  return it == by_type_.end() ? nullptr : it->second;
}

std::vector<Class*> Runtime::loaded_classes() const {
  std::vector<Class*> r;
  for (const auto& [n, c] : classes_) r.push_back(c.get());
  return r;
}

// The maker runs on each attempt. Nothing is stored when the structure check or the ancestor
// fails, so a later lookup tries again.
Class* Runtime::load_host_class(const std::string& name) {
  auto found = host_makers().find(name);
  if (found == host_makers().end()) return nullptr;
  {
    HostClass hc = found->second();
    auto decl = std::make_shared<ClassDecl>(std::move(hc.decl));
    // The registered lower-case name wins over any name the maker's declaration carries.
    decl->name = name;
    if (decl->references.empty()) fill_references(*decl);
    if (!structures_as_marshalled(*decl)) return nullptr;
    Class* ancestor = nullptr;
    if (!decl->ancestor.empty()) {
      ancestor = find_class(decl->ancestor);
      if (!ancestor) return nullptr;
    }
    Class* cls = build_class(decl, ancestor);
    // The maker's bodies fill their slots after build_class, which set only declarations and
    // owners, so dispatch is rebuilt again below.
    for (auto& [slot, body] : hc.bodies) {
      auto& s = cls->own_slots[slot];
      s.owner = cls;
      s.body = body;
    }
    // A host class with no factory of its own takes its ancestor's, so native state carries over
    // to descendants.
    cls->native_factory = hc.native_factory;
    if (!cls->native_factory && ancestor) cls->native_factory = ancestor->native_factory;
    cls->rebuild_dispatch();
    return cls;
  }
  return nullptr;
}

namespace {
StructureCheck g_structure_check = nullptr;
}  // namespace

void register_structure_check(StructureCheck check) { g_structure_check = check; }

// With no check registered, every class passes. An empty answer from the check passes, and any
// other answer is noted as the reason the class is refused. The class's own declaration is checked
// when it is a structure, and so is each nested declaration; the first one that differs stops the
// check.
bool Runtime::structures_as_marshalled(const ClassDecl& decl) {
  if (!g_structure_check) return true;
  auto differs = [&](const ClassDecl& structure) {
    std::string why = g_structure_check(structure);
    if (why.empty()) return false;
    note_internal_error("class " + decl.name + " not registered: " + why);
    return true;
  };
  if (decl.kind == ClassKind::kStructure && differs(decl)) return false;
  for (const ClassDecl& inner : decl.nested)
    if (differs(inner)) return false;
  return true;
}

// The Class is made before the registration entry runs, because the module records this address in
// its class table while the entry runs, and the row that holds it gives the class its index. The
// holder goes into classes_ before build_class, which reuses an existing holder, so the address
// the module keeps stays this class's.
Class* Runtime::load_module_class(const std::string& name) {
  if (!module_) return nullptr;
  auto entry = reinterpret_cast<RegistrationEntry>(dlsym(module_, ("getVtableInfo_" + name).c_str()));
  if (!entry) return nullptr;
  // The class value the runtime gives is the address of the class it is building.
  auto holder = std::make_unique<Class>();
  Class* cls = holder.get();
  const ClassDescriptor* desc = nullptr;
  int rc = entry(&ctx_, reinterpret_cast<uintptr_t>(cls), &desc);
  // A class that is not registered after all is freed on return: no row of the
  // module's class table may keep pointing at it.
  auto not_registered = [&]() -> Class* {
    for (Class*& row : ctx_.class_table)
      if (row == cls) row = nullptr;
    return nullptr;
  };
  if (rc == 0 || !desc || !desc->declarations) return not_registered();
  // The declarations belong to the module. The no-op deleter leaves them to it, so they last only
  // while the module stays loaded.
  auto decl = std::shared_ptr<const ClassDecl>(desc->declarations, [](const ClassDecl*) {});
  if (!structures_as_marshalled(*decl)) return not_registered();
  Class* ancestor = nullptr;
  if (!decl->ancestor.empty()) {
    ancestor = find_class(decl->ancestor);
    if (!ancestor) return not_registered();
  }
  for (size_t i = 0; i < ctx_.class_table.size(); ++i)
    if (ctx_.class_table[i] == cls) cls->index = static_cast<int32_t>(i);
  classes_[name] = std::move(holder);
  // Structures declared inside the class become classes of their own.
  for (const ClassDecl& inner : decl->nested)
    if (!classes_.count(inner.name)) build_class(std::shared_ptr<const ClassDecl>(decl, &inner), nullptr);
  Class* built = build_class(decl, ancestor);
  built->from_module = true;
  // The class's own pairs, as the first class-list entry gives them.
  const ClassListEntry self = desc->class_list[0];
  for (uint32_t i = self.first; i < self.end; ++i) {
    const SlotPair& p = desc->slot_table[i];
    auto& s = built->own_slots[p.slot];
    s.owner = built;
    s.entry = p.entry;
  }
  built->rebuild_dispatch();
  return built;
}

// Reuses the Class a name already has, so building again keeps its address. Slots point at the
// ScriptDecls inside decl, which the class keeps alive, and self_instantiating is inherited from
// the ancestor.
Class* Runtime::build_class(std::shared_ptr<const ClassDecl> decl, Class* ancestor) {
  std::string name = to_lower_ascii(decl->name);
  auto& holder = classes_[name];
  if (!holder) holder = std::make_unique<Class>();
  Class* cls = holder.get();
  cls->name = name;
  cls->decl = decl;
  cls->kind = decl->kind;
  cls->ancestor = ancestor;
  cls->form = decl->form;
  cls->self_instantiating = decl->self_instantiating || (ancestor && ancestor->self_instantiating);
  cls->type_number = type_number_for(name);
  by_type_[cls->type_word()] = cls;
  for (const auto& s : decl->scripts) {
    auto& slot = cls->own_slots[s.slot];
    slot.decl = &s;
    slot.owner = cls;
  }
  add_variables(cls);
  cls->rebuild_dispatch();
  return cls;
}

// Positions continue after the ancestor's: with two inherited variables, an own variable "x" gets
// position 2. Own names are entered first and emplace leaves them in place, so an own variable
// hides an ancestor's of the same name from lookups by name, while both keep their places in
// variables.
void Runtime::add_variables(Class* cls) {
  if (cls->ancestor) cls->variables = cls->ancestor->variables;
  for (const auto& v : cls->decl->variables) {
    Class::Variable var;
    var.decl = &v;
    var.owner = cls;
    var.type = type_code(v.type);
    var.initial = initial_value(v.type, v.initial);
    cls->variable_positions[v.name] = static_cast<int32_t>(cls->variables.size());
    cls->variables.push_back(std::move(var));
  }
  if (cls->ancestor)
    for (const auto& [n, p] : cls->ancestor->variable_positions) cls->variable_positions.emplace(n, p);
}

// The answer is stored in t.resolved as it is returned. A name that is neither a basic type nor an
// enumeration becomes an object type, and takes a type number whether or not such a class is ever
// loaded.
uint16_t Runtime::resolve_type_code(const TypeDecl& t) {
  if (uint16_t b = basic_type_from_name(t.name)) return t.resolved = b;
  if (const EnumType* e = find_enum(t.name)) return t.resolved = e->type_word();
  return t.resolved = static_cast<uint16_t>(kTypeObjectBase + type_number_for(t.name));
}

// The reverse of resolve_type_code. An enumeration or object number that names nothing gives the
// empty string.
std::string Runtime::type_name(uint16_t code) const {
  if (auto b = basic_type_name(code); !b.empty()) return std::string(b);
  if (is_enum_type(code)) {
    const EnumType* e = find_enum(code);
    return e ? e->name : std::string();
  }
  if (is_object_type(code)) return class_name_for_type_number(static_cast<uint16_t>(code - kTypeObjectBase));
  return {};
}

// Without an initial text, a variable starts at its type's default: "" for strings, false for
// booleans, 1900-01-01 for dates and date-times, midnight for times, the literal 0 for other types
// that read it, else an empty blob for blobs or a null of the type. An array's initial text fills
// positions 1, 2 and on, in list order.
Value Runtime::initial_value(const TypeDecl& t, const std::string& initial_text) {
  uint16_t code = type_code(t);
  Value element;
  if (is_object_type(code)) {
    // Structures are values: a variable or field of a structure type holds its
    // own instance from the start (nested structures are loaded before the
    // structures and classes that use them).
    auto it = classes_.find(t.name);
    element = it != classes_.end() && it->second->is_structure() ? new_structure(it->second.get())
                                                                 : ObjectValue(nullptr, code);
  } else if (code == kTypeAny)
    element = Null(kTypeAny);
  else if (auto v = parse_literal(code == kTypeString     ? "\"\""
                                  : code == kTypeBoolean  ? "false"
                                  : code == kTypeDate     ? "1900-01-01"
                                  : code == kTypeTime     ? "00:00:00"
                                  : code == kTypeDateTime ? "1900-01-01 00:00:00"
                                                          : "0",
                                  code))
    element = *v;
  else if (code == kTypeBlob)
    element = BlobValue("");
  else
    element = Null(code);
  if (t.is_array) {
    Array a = t.bounded ? Array::bounded(code, t.upper, element) : Array(code);
    if (!initial_text.empty()) {
      auto items = split_array_literal(initial_text);
      if (!items) throw DeclarationError{"bad array value: " + initial_text};
      for (size_t i = 0; i < items->size(); ++i) {
        auto v = parse_literal((*items)[i], code);
        if (!v) throw DeclarationError{"bad array element: " + (*items)[i]};
        // A null slot is refused as too many elements for the array.
        Value* slot = a.slot_for_store(static_cast<int64_t>(i) + 1, element);
        if (!slot) throw DeclarationError{"too many array elements: " + initial_text};
        *slot = std::move(*v);
      }
    }
    return ArrayValue(std::move(a));
  }
  if (initial_text.empty()) return element;
  auto v = parse_literal(initial_text, code);
  if (!v)
    throw DeclarationError{"bad initial value for " + t.name +
                           " (no literal of the type, or out of its range): " + initial_text};
  return *v;
}

// For an unbounded declaration, the items are copied into an unbounded array of the same element
// type. For a bounded one, a default array of the declared bound takes the first items that fit,
// each converted unless the element type is an object type. A 5-item array fitted to 3 keeps items
// 1 to 3, and a 2-item one leaves item 3 at its default.
void Runtime::refit_array(const TypeDecl& t, Value& v) {
  const Array& from = *v.array();
  if (!t.bounded) {
    Array unbounded(from.element_type());
    unbounded.items() = from.items();
    v = ArrayValue(std::move(unbounded));
    return;
  }
  Value fitted = initial_value(t, "");
  Array* to = fitted.array_for_write();
  const uint16_t et = to->element_type();
  const size_t n = std::min(from.items().size(), to->items().size());
  for (size_t i = 0; i < n; ++i) {
    Value e = from.items()[i];
    if (!is_object_type(et)) convert_in_place(e, et);
    to->items()[i] = std::move(e);
  }
  v = std::move(fitted);
}

// Reshapes v only when place holds a bounded array and v is an array. A declaration with the held
// array's element type and bound is made, and v is fitted to it.
void Runtime::fit_to_bound_held(const Value& place, Value& v) {
  const Array* held = place.array();
  if (!held || !held->is_bounded() || !v.is_array()) return;
  TypeDecl t;
  t.resolved = held->element_type();
  t.name = type_name(t.resolved);
  t.is_array = t.bounded = true;
  t.upper = static_cast<int32_t>(held->upper_bound());
  fit_to_declared(t, v);
}

// --- objects -----------------------------------------------------------------

void Runtime::init_object(Object* o) {
  o->vars.reserve(o->cls->variables.size());
  for (const auto& v : o->cls->variables) o->vars.push_back(v.initial);
}

// Each non-array object variable whose class is self-instantiating gets an instance of its own.
// The instance's position is kept so that destroy_object ends it too. The object's own class is
// skipped, since creating it would recurse without end. A failed creation leaves the variable at
// its initial value.
void Runtime::create_auto_instances(Object* o) {
  for (size_t i = 0; i < o->cls->variables.size(); ++i) {
    const auto& var = o->cls->variables[i];
    if (!is_object_type(var.type) || var.decl->type.is_array) continue;
    Class* vc = find_class(class_name_for_type_number(static_cast<uint16_t>(var.type - kTypeObjectBase)));
    if (!vc || !vc->self_instantiating || vc == o->cls) continue;
    Object* inner = create_object(vc);
    if (!inner) continue;
    o->vars[i] = ObjectValue(inner, var.type);
    o->auto_instances.push_back(static_cast<int32_t>(i));
  }
}

Object* Runtime::create_object(std::string_view class_name) {
  Class* c = find_class(class_name);
  return c ? create_object(c) : nullptr;
}

// Only an ordinary class can be created, and nothing is created during shutdown. Variables, native
// state and auto instances exist before the create slot runs. The hold keeps the object in memory
// if that script destroys it. A negative status or a destroyed object gives null, and the object
// is destroyed if it is still alive.
Object* Runtime::create_object(Class* cls) {
  if (!cls || cls->kind != ClassKind::kClass || shutting_down_) return nullptr;
  auto* o = new Object;
  o->cls = cls;
  o->runtime = this;
  o->serial = next_serial_++;
  init_object(o);
  if (cls->native_factory) o->native = cls->native_factory(*o);
  live_.insert(o);
  object_hold(o);  // held while it is being created
  create_auto_instances(o);
  int status = call_slot(o, nullptr, kSlotCreate, nullptr, 0);
  bool ok = status >= 0 && o->alive();
  if (!ok && o->alive()) destroy_object(o);
  Object* result = ok ? o : nullptr;
  object_release(o);
  return result;
}

// A structure is not entered in live_, and gets no native state, auto instances or create call.
// The hold taken here is the one the returned value owns, marked by kFlagOwnsReference.
Value Runtime::new_structure(Class* cls) {
  auto* o = new Object;
  o->cls = cls;
  o->structure = true;
  o->runtime = this;
  o->serial = next_serial_++;
  init_object(o);
  object_hold(o);
  Value v = Value::pointer(cls->type_word(), reinterpret_cast<uintptr_t>(o), kFlagOwnsReference);
  return v;
}

// native is reset before the variables are released. The variables are moved out first, so the
// object already holds none while their releases run.
void Runtime::free_object_state(Object* o) {
  std::vector<Value> vars;
  vars.swap(o->vars);  // releasing may reach back into the runtime; do it last
  o->native.reset();
  o->auto_instances.clear();
  vars.clear();
}

// Refused for an invalid object or one already being destroyed, which stops re-entry from its own
// destroy script. The destroy slot runs before the auto instances end. The object leaves live_ and
// loses its state whatever the script answered; the answer only tells whether the script's status
// was not negative.
bool Runtime::destroy_object(Object* o) {
  if (!is_valid(o) || o->state == Object::State::kDestroying) return false;
  object_hold(o);
  o->state = Object::State::kDestroying;
  int status = call_slot(o, nullptr, kSlotDestroy, nullptr, 0);
  // Self-instantiated objects end with the object that holds them.
  for (int32_t pos : o->auto_instances) {
    Object* inner = o->vars[static_cast<size_t>(pos)].object();
    if (is_valid(inner)) destroy_object(inner);
  }
  o->state = Object::State::kDestroyed;
  ++destroyed_;
  live_.erase(o);
  free_object_state(o);
  object_release(o);
  return status >= 0;
}

// --- calls -------------------------------------------------------------------

namespace {

// How well a value fits a declared argument: higher is better, -1 does not fit.
int fit(Runtime& rt, const Value& arg, const ArgDecl& a, const Class* passed_as) {
  // Scores are 400 for the exact type and 399 less the steps up to a wanted ancestor class
  // (counted up to 99). They are 200 for an any argument or an object type with no class, and 100
  // for a null reference, a null any or a convertible value; anything else is -1. A by-reference
  // argument of a basic type fits only its exact type or any. A class two steps below the wanted
  // one scores 397.
  uint16_t want = rt.type_code(a.type);
  // A by-reference argument fits by what it refers to.
  const Value* resolved = arg.is_by_ref() ? resolve_reference(arg) : &arg;
  if (!resolved) return -1;
  const Value& v = *resolved;
  if (a.type.is_array != v.is_array()) return -1;
  uint16_t have = passed_as ? passed_as->type_word() : v.type();
  if (want == kTypeAny) return 200;
  if (have == want) return 400;
  if (is_object_type(want)) {
    if (!is_object_type(have)) return -1;
    Class* wc = rt.class_by_type(want);
    if (!wc) wc = rt.find_class(rt.type_name(want));
    const Class* hc = passed_as;
    if (!hc) hc = v.object() && v.object()->cls ? v.object()->cls : rt.class_by_type(have);
    if (!wc) return 200;  // a generic object type
    // A descendant fits its nearer ancestors better: a window argument chooses
    // the overload declared for windows over the one for any graphic object.
    if (hc && hc->is_a(wc)) {
      int distance = 0;
      for (const Class* c = hc; c && c != wc && distance < 99; c = c->ancestor) ++distance;
      return 399 - distance;
    }
    if (!v.object()) return 100;  // a null reference passes for any class
    return -1;
  }
  if (a.by_ref) return -1;
  if (have == kTypeAny && v.is_null()) return 100;
  return convertible(v, want) ? 100 : -1;
}

}  // namespace

[[gnu::noinline]] void arrive_as(Runtime& rt, const ArgDecl& a, Value& v) { rt.fit_to_declared(a.type, v); }

// Tries the name as written, then in lower case. A first pass counts the scripts with this
// argument count (and kind, when given): with none the answer is -1, and with one it is that
// script. Otherwise the fits are summed per script, a -1 drops the script, and the highest sum
// wins, the earlier slot on a tie. An integer argument scores 400 against f(integer) and at most
// 100 against f(string).
int32_t Runtime::resolve_slot(Class* cls, std::string_view name_in, const Value* args, int argc,
                              std::optional<ScriptKind> kind, int* candidates, const Class* const* passed_as) {
  if (!cls) return -1;
  const std::vector<uint16_t>* slots = cls->slots_named(name_in);
  if (!slots) slots = cls->slots_named(to_lower_ascii(name_in));
  if (!slots) return -1;
  int32_t best = -1;
  int best_score = -1;
  int matching = 0;
  for (uint16_t slot : *slots) {
    const ScriptDecl* d = cls->declaration(slot);
    if (static_cast<int>(d->args.size()) != argc || (kind && d->kind != *kind)) continue;
    ++matching;
    if (best < 0) best = slot;
  }
  if (candidates) *candidates = matching;
  // One script of that name and count: no need to weigh the arguments.
  if (matching <= 1) return best;
  best = -1;
  for (uint16_t slot : *slots) {
    const ScriptDecl* d = cls->declaration(slot);
    if (static_cast<int>(d->args.size()) != argc || (kind && d->kind != *kind)) continue;
    int score = 0;
    for (int i = 0; i < argc && score >= 0; ++i) {
      int f = fit(*this, args[i], d->args[static_cast<size_t>(i)], passed_as ? passed_as[i] : nullptr);
      score = f < 0 ? -1 : score + f;
    }
    if (score > best_score) {
      best_score = score;
      best = slot;
    }
  }
  return best;
}

// A name longer than the row's text is not cached, and gives null. The row at the site's index is
// overwritten whatever it held. It keeps the class, site, shape and class generation to compare
// later, and its answer fields start empty.
Runtime::BoundName* Runtime::bind_row(const Class* cls, CallSite site) {
  std::string_view name = site.name();
  if (name.size() > sizeof BoundName::text) return nullptr;
  BoundName& row = bound_[bound_index(cls, site)];
  row.site = site.address();
  row.cls = cls;
  row.shape = site.shape();
  row.generation = Class::generation();
  row.arg_types = 0;
  row.body = nullptr;
  row.decl = nullptr;
  std::memcpy(row.text, name.data(), name.size());
  return &row;
}

namespace {

// What a choice among overloads reads of the arguments, in one word: each one's
// type, array mark and null mark (fit and convertible read nothing else of a
// basic value). 0 when the choice may read more: an object's class, what a
// by-reference record names, whether a floating value fits a decimal, or more
// arguments than the word holds.
uint64_t overload_key(const Value* args, int argc) {
  // Takes 18 bits per argument: the type in the low 16 bits, then the array mark and the null
  // mark. At most three arguments fit, since four need 72 bits and give 0. One non-null, non-array
  // argument of type t gives just t.
  constexpr int kBits = 18;
  if (!args || argc < 1 || argc * kBits > 64) return 0;
  uint64_t key = 0;
  for (int i = 0; i < argc; ++i) {
    const Value& v = args[i];
    uint16_t t = v.type();
    if (v.is_by_ref() || (is_object_type(t) && !v.is_array()) || t == kTypeReal || t == kTypeDouble) return 0;
    key |= (uint64_t{t} | uint64_t{v.is_array()} << 16 | uint64_t{v.is_null()} << 17) << (i * kBits);
  }
  return key;  // never 0: no argument has type 0
}

}  // namespace

// A row whose stored key equals the arguments' key answers without weighing them; a key of 0 never
// matches. Otherwise the choice is made anew and stored. The key is stored only when several
// scripts compete, so a row with a single candidate keeps its slot as the answer instead. A name
// too long for a row is resolved on every call.
Runtime::BoundCall Runtime::bind_call(Class* cls, CallSite site, const Value* args) {
  BoundCall call;
  if (!cls) return call;
  // Reached on a bound row only when the site has several overloads.
  auto* row = const_cast<BoundName*>(bound_hit(cls, site));
  const uint64_t key = overload_key(args, site.argc());
  if (row && key && row->arg_types == key) return {row->chosen, row->body, row->decl};
  if (!row) row = bind_row(cls, site);
  int several = 0;
  call.slot = resolve_slot(cls, site.name(), args, site.argc(), site.kind(), &several);
  if (call.slot >= 0) {
    call.body = cls->dispatch(static_cast<uint16_t>(call.slot));
    call.decl = cls->declaration(static_cast<uint16_t>(call.slot));
  }
  if (row) {
    row->answer = several > 1 ? kSeveral : call.slot;
    row->chosen = call.slot;
    row->arg_types = several > 1 ? key : 0;
    row->body = call.body;
    row->decl = call.decl;
  }
  return call;
}

// Caches a variable's position in a row of its own, under a site with argument count -1. The
// answer is -1 when the class has no such variable, and that is cached too.
int32_t Runtime::bind_variable(const Class* cls, CallName name) {
  if (!cls) return -1;
  const CallSite site(name, -1, ScriptKind::kFunction);
  int32_t pos = cls->variable_position(name.text());
  if (BoundName* row = bind_row(cls, site)) row->answer = pos;
  return pos;
}

// True when the implementation the target dispatches for the slot was given by library or one of
// its ancestors. A slot with nothing implemented answers false.
bool library_answers(const Class* target, const Class* library, uint16_t slot) {
  if (!target || !library) return false;
  const Class::Slot* at = target->dispatch(slot);
  if (!at || !at->implemented()) return false;
  for (const Class* c = library; c; c = c->ancestor)
    if (at->owner == c) return true;
  return false;
}

// Stricter than library_answers: the slot's owner in the target's dispatch must be own itself, not
// one of its ancestors.
bool Runtime::only_own_body_answers(const Object* target, const Class* own, uint16_t slot) const {
  if (!target || !target->cls || !own) return false;
  const Class::Slot* s = target->cls->dispatch(slot);
  return s && s->owner == own;
}

// from picks whose dispatch answers, such as an ancestor's version of the slot instead of the
// target's own. An invalid target gives kStatusNullTarget without any call.
int Runtime::call_slot(Object* target, Class* from, uint16_t slot, Value* args, int argc) {
  if (!is_valid(target)) return kStatusNullTarget;
  Class* cls = from ? from : target->cls;
  return enter_callee(target, {slot, cls->dispatch(slot), cls->declaration(slot)}, args, argc);
}

// A global function's body sits in its constructor slot. The arguments are fitted to the
// declaration before the frame is set up. Module code runs through its entry and a body through
// run_script, and false from either gives kStatusFailed.
int Runtime::call_global(Class* function, Value* args, int argc) {
  const Class::Slot* s = function && function->kind == ClassKind::kGlobalFunction
                             ? function->dispatch(kSlotConstructor)
                             : nullptr;
  if (!s) {
    ctx_.last_result = Value();
    return kStatusNoSuchScript;
  }
  const ScriptDecl* d = function->declaration(kSlotConstructor);
  arrive_as_declared(*this, d, args, argc);
  CallFrame frame(ctx_, nullptr, args, argc);
  return (s->entry ? s->entry(&ctx_, argc) : run_script(&ctx_, argc, function, d, s->body)) ? 0
                                                                                            : kStatusFailed;
}

// A missing script clears the last result. It answers kStatusUnscriptedEvent for an event and
// kStatusNoSuchScript for anything else.
int Runtime::call_name(Object* target, ScriptKind kind, std::string_view name, Value* args, int argc) {
  if (!is_valid(target)) return kStatusNullTarget;
  BoundCall call = bound_call(target->cls, CallSite(name, argc, kind), args);
  if (call.slot < 0) {
    ctx_.last_result = Value();
    return kind == ScriptKind::kEvent ? kStatusUnscriptedEvent : kStatusNoSuchScript;
  }
  return enter_callee(target, call, args, argc);
}

// --- classes declared at run time --------------------------------------------

Class* Runtime::declare_class(const DeclaredClass& declared) {
  if (declared.name.find('\0') != std::string::npos)
    throw DeclarationError{"a class name holds no NUL character"};
  // The ancestor must be found, and loaded if need be, before anything is declared.
  Class* ancestor = find_class(declared.ancestor);
  if (!ancestor) throw DeclarationError{"unknown ancestor class " + declared.ancestor};
  auto decl = std::make_shared<ClassDecl>();
  decl->name = to_lower_ascii(declared.name);
  decl->ancestor = ancestor->name;
  decl->self_instantiating = declared.self_instantiating;
  for (const auto& v : declared.variables) decl->variables.push_back(parse_variable_declaration(v));
  // New scripts take slots past both the ancestor's last slot and kSlotDestructor. With an
  // ancestor whose last slot is 12 and a destructor slot below it, two new scripts take 13 and 14.
  uint16_t next = static_cast<uint16_t>(std::max<int>(ancestor->last_slot(), kSlotDestructor) + 1);
  std::vector<Body> bodies;
  for (const auto& s : declared.scripts) {
    ScriptDecl d = parse_script_declaration(s.declaration);
    if (d.name == "constructor")
      d.slot = kSlotConstructor;
    else if (d.name == "destructor")
      d.slot = kSlotDestructor;
    else {
      // An override keeps the slot of the ancestor's script of the same name and
      // argument types; anything else takes the next free slot.
      d.slot = 0;
      // A match needs the same name, kind and argument count, and for each argument the same type,
      // by-reference mark and array mark. When several ancestor declarations match, the last one
      // gives the slot.
      for (const auto& [slot, ad] : ancestor->all_declarations()) {
        if (ad->name != d.name || ad->args.size() != d.args.size() || ad->kind != d.kind) continue;
        bool same = true;
        for (size_t i = 0; i < d.args.size() && same; ++i)
          same = type_code(ad->args[i].type) == type_code(d.args[i].type) &&
                 ad->args[i].by_ref == d.args[i].by_ref &&
                 ad->args[i].type.is_array == d.args[i].type.is_array;
        if (same) d.slot = slot;
      }
      if (d.slot == 0) d.slot = next++;
    }
    // A script given no body is declared but left unscripted.
    if (!s.body) d.scripted = false;
    decl->scripts.push_back(std::move(d));
    bodies.push_back(s.body);
  }
  fill_references(*decl);
  if (auto it = classes_.find(decl->name); it != classes_.end())
    throw DeclarationError{"class " + decl->name + " exists already"};
  Class* cls = nullptr;
  try {
    cls = build_class(decl, ancestor);
  } catch (...) {
    // A bad initial value: leave no half-built class behind.
    by_type_.erase(static_cast<uint16_t>(kTypeObjectBase + type_number_for(decl->name)));
    classes_.erase(decl->name);
    throw;
  }
  // A declared class inherits its ancestor's native factory. It takes the given bodies after
  // build_class, and then its dispatch is rebuilt.
  cls->native_factory = ancestor->native_factory;
  for (size_t i = 0; i < decl->scripts.size(); ++i) {
    if (!bodies[i]) continue;
    auto& slot = cls->own_slots[decl->scripts[i].slot];
    slot.body = bodies[i];
  }
  cls->rebuild_dispatch();
  return cls;
}

// --- globals, errors, trace --------------------------------------------------

Value* Runtime::global(std::string_view name) {
  // Every declaration, lookup and removal passes the name through to_lower_ascii, so all of them
  // see the same key. A missing global gives null.
  auto it = globals_.find(to_lower_ascii(name));
  return it == globals_.end() ? nullptr : &it->second;
}

std::vector<std::string> Runtime::global_names() const {
  std::vector<std::string> r;
  for (const auto& [name, unused] : globals_) r.push_back(name);
  return r;
}

// Replaces the value of any global already declared under the same name.
void Runtime::declare_global(std::string_view name, Value initial) {
  globals_[to_lower_ascii(name)] = std::move(initial);
}

void Runtime::undeclare_global(std::string_view name) { globals_.erase(to_lower_ascii(name)); }

// Each raised number is recorded. A handler answers it when one is set; otherwise the fixed policy
// does.
ErrorAnswer Runtime::raise(int number) {
  raised_.push_back(number);
  return error_handler_ ? error_handler_(number) : error_policy_;
}

void Runtime::trace(int level, std::string text, int64_t value) {
  trace_.push_back({level, std::move(text), value});
}

}  // namespace qmrt
