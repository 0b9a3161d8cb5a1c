// Named Rowframe definitions: what setting a store's DataObject looks up.
//
// Two sources, searched in this order:
//  - the application's: definition files `<name>.json` in the folders a host adds
//    (DefinitionRegistry::add_folder) and texts it adds by name (add_text);
//  - the module's: the library's own definitions, which the module hands over as
//    text when it is loaded (register_module_definition, process-wide).
// Names are looked up without regard to case. A definition is parsed once and
// shared by every store that takes it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/store/definition.h"
#include "host/runtime/runtime.h"

namespace qmrt::data {

// Called by the module at load, once per definition it carries.
void register_module_definition(std::string_view name, std::string_view text);
// Names of the module's definitions registered so far (sorted).
std::vector<std::string> module_definition_names();

class DefinitionRegistry : public Service {
 public:
  explicit DefinitionRegistry(Runtime&) {}

  void add_folder(std::string folder);
  void add_text(std::string_view name, std::string text);

  // The definition of that name, or nullptr with a message in `error` (no
  // definition of that name, or one whose text does not parse).
  std::shared_ptr<const Definition> find(std::string_view name, std::string* error = nullptr);

 private:
  std::vector<std::string> folders_;
  std::map<std::string, std::string> texts_;
  std::map<std::string, std::shared_ptr<const Definition>> parsed_;
};

}  // namespace qmrt::data
