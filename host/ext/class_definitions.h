// The runtime's descriptions of classes, scripts and variables for inspection at
// run time: classdefinition, scriptdefinition and variabledefinition objects.
// The runtime owns them: one object per class, per script of a class and per
// variable, made on first request and kept until the runtime ends.
#pragma once

#include <map>
#include <string>
#include <tuple>

#include "host/runtime/runtime.h"

namespace qmrt {

class Definitions : public Service {
 public:
  explicit Definitions(Runtime& rt) : rt_(rt) {}
  // The classdefinition of a class; no object for nullptr.
  Value of_class(Class* cls);
  // The classdefinition of a class nested in another class's definition, as a
  // control's class is nested in its window's or user object's class: its name is
  // `name`, its ancestor the class `cls` it was declared with, its parent class the
  // definition `parent` (no object for a class nested in nothing).
  Value of_nested(Class* cls, const std::string& name, const Value& parent);
  // The scriptdefinition of the script visible at `slot` of `cls`.
  Value of_script(Class* cls, uint16_t slot);
  // A variabledefinition: an instance variable (owner class and position), an
  // argument or a local variable (owner class, slot, kind and index).
  Value of_variable(Class* cls, int32_t kind, int32_t slot, int32_t index, const std::string& name);

  // Type names as the script language spells them, for matching argument lists.
  static std::string canonical_type_name(std::string_view name);

 private:
  Value make(std::string_view class_name, struct DefinitionState state);
  Runtime& rt_;
  std::map<Class*, Value> classes_;
  std::map<std::tuple<Class*, std::string, Object*>, Value> nested_;
  std::map<std::pair<Class*, uint16_t>, Value> scripts_;
  std::map<std::tuple<Class*, int32_t, int32_t, int32_t>, Value> variables_;
};

}  // namespace qmrt
