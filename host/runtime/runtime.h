// The stand-in runtime: loads the module, registers and finds classes, creates
// and destroys objects, runs calls by slot and by name, keeps the globals, the
// runtime-error policy, the trace and the host settings.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/runtime/array.h"
#include "host/runtime/call_name.h"
#include "host/runtime/class.h"
#include "host/runtime/context.h"
#include "host/runtime/object.h"
#include "host/runtime/value.h"

namespace qmrt {

// What the module's registration entries hand back: the slot table, the class
// list, and the class's declarations (the table the class was written from).
#pragma pack(push, 1)
struct SlotPair {
  uint16_t slot;
  Entry entry;
};
struct ClassListEntry {
  uint16_t class_ref;
  uint32_t count;
  uint32_t first;
  uint32_t end;
  uint32_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(SlotPair) == 2 + sizeof(void*));
static_assert(sizeof(ClassListEntry) == 18);

struct ClassDescriptor {
  const SlotPair* slot_table;
  const ClassListEntry* class_list;
  const ClassDecl* declarations;  // read by this runtime in place of a separate class library
};

using RegistrationEntry = int (*)(Context*, uintptr_t class_value, const ClassDescriptor** descriptor);

// Registration operations the module's entries call.
void registration_begin(Context* c);
int32_t registration_new_index(Context* c);
void registration_record(Context* c, std::vector<Class*>* table, int32_t index, const uintptr_t* class_value,
                         int reserved);
int registration_end(Context* c);

struct TraceEntry {
  int level;
  std::string text;
  int64_t value;
};

// The answer to a runtime error: stop (0) or go on.
enum class ErrorAnswer { kStop, kGoOn };

struct SystemFunctionEntry;

// Per-runtime state of a host subsystem (drive table, message-box answers, data
// engine...), made on first use.
struct Service {
  virtual ~Service() = default;
};

// A class declared at run time by an application, a test or a qelrun scenario.
struct DeclaredScript {
  std::string declaration;  // "function integer of_compare(any a, any b)", "event ue_x()"
  Body body;                // nullptr: declared but unscripted (events)
};
struct DeclaredClass {
  std::string name;
  std::string ancestor;
  std::vector<std::string> variables;  // variable declarations
  std::vector<DeclaredScript> scripts;
  bool self_instantiating = false;
};

// A class of the stand-in platform (the extension layer, windows, data stores).
struct HostClass {
  ClassDecl decl;
  std::unordered_map<uint16_t, Body> bodies;  // by slot; create and destroy too when given
  NativeFactory native_factory;
};
// Host classes register themselves at load (see host_class.h); the table is
// built when a runtime first needs the class.
void register_host_class(std::string_view name, std::function<HostClass()> make);
bool is_host_class_name(std::string_view name);
// Every host class's name, lower-case.
std::vector<std::string> host_class_names();

// Whether the body that answers `slot` on objects of class `target` is
// `library`'s own or one that `library` inherits: no class below it (an
// application's descendant, the extension layer's) overrides the slot. Shortcuts
// that skip calls ask it (or Runtime::only_own_body_answers, its form for the
// running body's own class) before they answer in the library's place.
bool library_answers(const Class* target, const Class* library, uint16_t slot);

// What the platform's entry points ask of a structure the runtime registers:
// an empty answer, or how it differs from the record they marshal under its
// name ("os_systemtime field 1 is uint ui_year, not uint ui_wyear"). A class
// whose own or inner structure differs is not registered, and the difference is
// noted as an internal error: a renamed field is caught when the class is
// loaded, not by the first call that passes the record.
using StructureCheck = std::string (*)(const ClassDecl& structure);
void register_structure_check(StructureCheck check);

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Context& context() { return ctx_; }
  // The runtime whose script is running on this thread (the last one made).
  static Runtime* current();

  // --- module ---
  // Loads the module (default: $QEL_MODULE, else libqel.so beside the program,
  // else in ../lib as installed).
  bool load_module(const std::string& path = "");
  static std::string default_module_path();
  // Where the module is looked for without $QEL_MODULE, in order: beside the
  // program, then the library folder of an installed tree.
  static std::vector<std::string> default_module_places();
  // Why the last load_module failed, in the loader's words ("" after a load).
  const std::string& module_error() const { return module_error_; }
  void* module_handle() const { return module_; }
  // Names of every class, global function and structure the module registers.
  std::vector<std::string> module_class_names() const;

  // --- classes ---
  // The class of that name (case-insensitive): loaded, registered from the module,
  // a host class, or an extension-layer class n_cst_X over the module's
  // qel_n_cst_X. nullptr when no class has the name.
  Class* find_class(std::string_view name);
  Class* class_by_type(uint16_t type_word) const;
  Class* declare_class(const DeclaredClass& declared);
  // Every class loaded so far.
  std::vector<Class*> loaded_classes() const;
  // Resolved type code of a declared type (basic, enumeration or class).
  uint16_t type_code(const TypeDecl& t) { return t.resolved ? t.resolved : resolve_type_code(t); }
  std::string type_name(uint16_t type_code) const;
  // The initial value of a variable of that declaration.
  Value initial_value(const TypeDecl& t, const std::string& initial_text);
  // Makes `v` what a place declared `t` (a variable, a field, an argument) holds
  // once assigned or passed it: converted to the declared type. An array takes
  // the place's bound: a place declared with a fixed bound keeps it (the value's
  // elements up to the bound, converted to the element type, and the type's
  // initial value in the rest); a place declared without one takes the elements
  // with no bound. An array already in the place's form stays shared, uncopied,
  // so an unbounded array passed on costs a test and no copy.
  void fit_to_declared(const TypeDecl& t, Value& v) {
    if (!t.is_array) {
      convert_in_place(v, type_code(t));
    } else if (const Array* a = v.array(); a && (t.bounded || a->is_bounded())) {
      if (!t.bounded || a->upper_bound() != t.upper || a->element_type() != type_code(t)) refit_array(t, v);
    }
  }
  // A value stored through a reference into `place`, a variable that holds a
  // bounded array: the variable keeps its bound, whatever the storing script or
  // function declares. Anything else is left as it is.
  void fit_to_bound_held(const Value& place, Value& v);

  // --- objects ---
  // Creates an object and runs its create; nullptr when the class is unknown or
  // abstract or create failed (a failed object is destroyed again).
  Object* create_object(Class* cls);
  Object* create_object(std::string_view class_name);
  // Runs destroy and frees the object's state; the object tests not valid after.
  // Answers false when destroy failed (the object is destroyed all the same).
  bool destroy_object(Object* o);
  size_t live_object_count() const { return live_.size(); }
  // How many objects have been destroyed so far: a cache of what objects hold can
  // tell from it whether one of them may have gone.
  uint64_t destroyed_count() const { return destroyed_; }
  // A structure instance (fields at their initial values).
  Value new_structure(Class* cls);

  // --- calls ---
  // By slot: from is nullptr, or the ancestor class whose version must run.
  int call_slot(Object* target, Class* from, uint16_t slot, Value* args, int argc);
  // By name: function (kind 1) or event (kind 0).
  int call_name(Object* target, ScriptKind kind, std::string_view name, Value* args, int argc);
  // A global function (its body at slot 19 of its class), on no object; its
  // result goes to the last-result record. kStatusNoSuchScript when `function`
  // is no global function with a body.
  int call_global(Class* function, Value* args, int argc);
  // Whether the body of `own` itself answers a call by slot on `target`: nothing
  // but that class's own body (no override in a descendant, an application's
  // included) sits at `slot` for the object's class.
  bool only_own_body_answers(const Object* target, const Class* own, uint16_t slot) const;
  // The slot a call of `name` with these arguments reaches in `cls`; -1 when none.
  // `candidates` learns how many scripts of that name and count there were.
  // `passed_as` (argc entries, or nullptr) gives for an object argument the class
  // it is passed as, an ancestor of its own, as a variable declared of that class
  // passes it; a null entry means the object's own class.
  int32_t resolve_slot(Class* cls, std::string_view name, const Value* args, int argc,
                       std::optional<ScriptKind> kind = std::nullopt, int* candidates = nullptr,
                       const Class* const* passed_as = nullptr);

  // What a call from a body reaches: resolve_slot, bound once per call site and
  // receiver class, with the body that answers the slot from that class and the
  // declaration its arguments arrive as. A site is known by its name (a body's
  // literal by its address alone, see CallName); a class loaded or declared
  // later, or an override in a descendant, is another receiver class and binds
  // afresh. A name with several overloads of that argument count is chosen by
  // the arguments: the site keeps the last choice with the argument types it was
  // made for (overload_key), and weighs the arguments again only for others.
  struct BoundCall {
    int32_t slot = -1;  // -1: nothing of that name, count and kind
    const Class::Slot* body = nullptr;
    const ScriptDecl* decl = nullptr;
  };
  [[gnu::always_inline]] BoundCall bound_call(Class* cls, CallSite site, const Value* args) {
    const BoundName* row = bound_hit(cls, site);
    if (row && row->answer != kSeveral) return {row->answer, row->body, row->decl};
    return bind_call(cls, site, args);
  }
  // Runs a call on `target`, which the caller has found valid: by slot, or as
  // bound; inline for the runtime's own call paths (enter_callee.h).
  int enter_callee(Object* target, const BoundCall& call, Value* args, int argc);
  // The position of an instance variable, found once per class and name (a
  // body's literal known by its address, as a call's); -1 when absent.
  [[gnu::always_inline]] int32_t bound_variable(const Class* cls, CallName name) {
    if (cls)
      if (const BoundName* row = bound_hit(cls, CallSite(name, -1, ScriptKind::kFunction))) return row->answer;
    return bind_variable(cls, name);
  }
  // A built-in system function a body calls by name, found once per call site
  // (a body's literal known by its address, as a call's; any other name by its
  // text each time); nullptr when the runtime has no function of that name.
  const SystemFunctionEntry* system_function(CallName name);

  // --- globals ---
  // nullptr when the application does not declare that global.
  Value* global(std::string_view name);
  // The names of the globals declared, in lower case.
  std::vector<std::string> global_names() const;
  void declare_global(std::string_view name, Value initial);
  void undeclare_global(std::string_view name);

  // --- runtime errors and trace ---
  ErrorAnswer raise(int number);
  void set_error_policy(ErrorAnswer a) { error_policy_ = a; }
  void set_error_handler(std::function<ErrorAnswer(int)> h) { error_handler_ = std::move(h); }
  const std::vector<int>& raised_errors() const { return raised_; }
  void clear_raised_errors() { raised_.clear(); }
  void trace(int level, std::string text, int64_t value);
  const std::vector<TraceEntry>& trace_entries() const { return trace_; }
  void clear_trace() { trace_.clear(); }
  // Internal faults caught at an entry boundary (a body threw something other than a script failure).
  const std::vector<std::string>& internal_errors() const { return internal_errors_; }
  void note_internal_error(std::string what) { internal_errors_.push_back(std::move(what)); }

  // --- the application's calls ---
  // Runs `f` once, when the script call now running returns to its caller, on
  // every way out; at once when no script runs.
  void when_call_returns(std::function<void()> f);
  // Runs what waits for a call that has returned (the call bookkeeping's, at
  // each return while something waits).
  void run_return_hooks() noexcept;

  // --- host subsystems ---
  // A system function finds its service on every call: a service found before
  // is known again by the address of its type's record, a compare where the
  // map would hash the type's name. (The module and the runtime may each have a
  // record of one type; either finds the same service.)
  template <class T>
  T& service() {
    const std::type_info* type = &typeid(T);
    SeenService& seen = seen_services_[(reinterpret_cast<uintptr_t>(type) >> 3) % kSeenServices];
    if (seen.type == type) return static_cast<T&>(*seen.service);
    auto it = services_.find(std::type_index(*type));
    if (it == services_.end())
      it = services_.emplace(std::type_index(*type), std::make_unique<T>(*this)).first;
    seen = {type, it->second.get()};
    return static_cast<T&>(*it->second);
  }

 private:
  uint16_t resolve_type_code(const TypeDecl& t);
  void refit_array(const TypeDecl& t, Value& v);
  Class* load_module_class(const std::string& name);
  Class* load_host_class(const std::string& name);
  // The structure check (above) of a class's own and inner structures.
  bool structures_as_marshalled(const ClassDecl& decl);
  Class* build_class(std::shared_ptr<const ClassDecl> decl, Class* ancestor);
  void add_variables(Class* cls);
  void init_object(Object* o);
  void create_auto_instances(Object* o);
  void free_object_state(Object* o);

  // Bound call sites and variable names: a direct-mapped table, each row
  // checked against the site's address and shape, its text (unless a literal
  // named it), the class and the class generation, so a stale or colliding row
  // only costs a fresh resolution. The row of a call keeps what the slot
  // resolved to in that class (valid for that generation).
  struct BoundName {
    const char* site = nullptr;
    const Class* cls = nullptr;
    uint64_t generation = 0;
    uint64_t shape = 0;   // CallSite::shape
    int32_t answer = -1;  // the slot or the variable's position
    // A site with several overloads (answer kSeveral): the slot chosen last, for
    // arguments of these types (0: none chosen yet); body and decl are its.
    int32_t chosen = -1;
    uint64_t arg_types = 0;
    const Class::Slot* body = nullptr;
    const ScriptDecl* decl = nullptr;
    char text[40];
  };
  static constexpr size_t kBoundNames = 1024;
  static constexpr int32_t kSeveral = -2;  // overloads of that count: chosen by the arguments
  static size_t bound_index(const Class* cls, CallSite call) {
    auto site = reinterpret_cast<uintptr_t>(call.address());
    auto c = reinterpret_cast<uintptr_t>(cls);
    return ((site >> 3) ^ (c >> 4) ^ (site >> 13) ^ static_cast<size_t>(call.argc() + 1) * 0x9E37u) %
           kBoundNames;
  }
  // The row bound for this site, class, count and kind; nullptr when it is not (yet) bound.
  // A literal's row is never taken for a name held elsewhere, nor the other way
  // round (the shape tells them apart), so only a literal skips the text.
  [[gnu::always_inline]] const BoundName* bound_hit(const Class* cls, CallSite site) const {
    const BoundName& row = bound_[bound_index(cls, site)];
    if (row.site == site.address() && row.cls == cls && row.shape == site.shape() &&
        row.generation == Class::generation() &&
        (site.literal() || same_name(row.text, site.address(), site.name().size())))
      return &row;
    return nullptr;
  }
  // The row a site binds into (overwriting what was there); nullptr for a name too long to keep.
  BoundName* bind_row(const Class* cls, CallSite site);
  BoundCall bind_call(Class* cls, CallSite site, const Value* args);
  int32_t bind_variable(const Class* cls, CallName name);
  // A name's bytes against a row's copy; names are short, so word compares
  // inline beat a call to memcmp.
  static bool same_name(const char* a, const char* b, size_t n) {
    auto word = [](const char* p) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      return w;
    };
    auto half = [](const char* p) {
      uint32_t w;
      std::memcpy(&w, p, 4);
      return w;
    };
    if (n >= 8) {
      for (size_t i = 0; i + 8 < n; i += 8)
        if (word(a + i) != word(b + i)) return false;
      return word(a + n - 8) == word(b + n - 8);
    }
    if (n >= 4) return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  std::unique_ptr<BoundName[]> bound_ = std::make_unique<BoundName[]>(kBoundNames);

  Context ctx_;
  void* module_ = nullptr;
  std::string module_path_;
  std::string module_error_;
  std::map<std::string, std::unique_ptr<Class>> classes_;  // by lower-case name
  std::unordered_map<uint16_t, Class*> by_type_;
  std::unordered_set<Object*> live_;
  uint64_t next_serial_ = 1;
  uint64_t destroyed_ = 0;
  std::map<std::string, Value> globals_;
  ErrorAnswer error_policy_ = ErrorAnswer::kStop;
  std::function<ErrorAnswer(int)> error_handler_;
  std::vector<int> raised_;
  std::vector<TraceEntry> trace_;
  std::vector<std::string> internal_errors_;
  std::unordered_map<std::type_index, std::unique_ptr<Service>> services_;
  struct SeenService {
    const std::type_info* type = nullptr;
    Service* service = nullptr;
  };
  static constexpr size_t kSeenServices = 16;
  std::array<SeenService, kSeenServices> seen_services_{};
  struct SeenSystemFunction {
    const char* site = nullptr;
    size_t length = 0;
    const SystemFunctionEntry* entry = nullptr;
  };
  static constexpr size_t kSeenSystemFunctions = 64;
  std::array<SeenSystemFunction, kSeenSystemFunctions> seen_system_functions_{};
  Runtime* previous_current_ = nullptr;
  bool shutting_down_ = false;
  // when_call_returns: what waits, with the depth of the call it waits for.
  std::vector<std::pair<int, std::function<void()>>> return_hooks_;
};

// Type numbers of classes are process-wide, so a type word means the same class
// in every runtime (tests make many runtimes in one process).
uint16_t type_number_for(std::string_view class_name);
std::string class_name_for_type_number(uint16_t n);

}  // namespace qmrt
