// Declaring a class of the stand-in platform (the extension layer, windows, data
// stores) from its table: declarations in the script language's syntax and C++
// bodies.
//
//   QMRT_HOST_CLASS(n_base) {
//     return HostClassBuilder("n_base", "nonvisualobject")
//         .function(21, "public function integer of_messagebox(string as_id, ...)", of_messagebox)
//         .build();
//   }
#pragma once

#include <string>

#include "host/runtime/runtime.h"
#include "host/runtime/script.h"

namespace qmrt {

class HostClassBuilder {
 public:
  HostClassBuilder(std::string name, std::string ancestor);
  // Trigger form unless told otherwise; kNone leaves create and destroy to the ancestor.
  HostClassBuilder& form(CreateForm f);
  HostClassBuilder& self_instantiating(bool on = true);
  HostClassBuilder& structure();
  HostClassBuilder& variable(const std::string& declaration);
  // A function or event at a slot; no body declares it without a script.
  HostClassBuilder& script(uint16_t slot, const std::string& declaration, Body body = nullptr);
  HostClassBuilder& native(NativeFactory f);
  // Create and destroy bodies of the class's own (in place of the form's).
  HostClassBuilder& lifecycle(Body create, Body destroy);
  HostClass build();

 private:
  HostClass hc_;
};

// The create and destroy bodies of the two forms.
void create_trigger_form(Script& s);
void destroy_trigger_form(Script& s);
void create_ancestor_form(Script& s);
void destroy_ancestor_form(Script& s);

#define QMRT_HOST_CLASS(name)                                                           \
  static ::qmrt::HostClass qmrt_host_class_##name();                                    \
  [[maybe_unused]] static const bool qmrt_host_registered_##name = [] {                 \
    ::qmrt::register_host_class(#name, &qmrt_host_class_##name);                        \
    return true;                                                                        \
  }();                                                                                  \
  static ::qmrt::HostClass qmrt_host_class_##name()

}  // namespace qmrt
