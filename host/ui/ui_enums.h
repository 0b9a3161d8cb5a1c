// Enumerations of the headless display: the object kinds TypeOf answers, border
// styles, alignments, list-view search directions and sort types, and mouse
// pointers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qmrt {

uint16_t enum_object();
uint16_t enum_borderstyle();
uint16_t enum_alignment();
uint16_t enum_direction();
uint16_t enum_grsorttype();
uint16_t enum_pointer();

class Class;

// The built-in kind a class is of: the nearest class up its chain that is one of
// the runtime's own kinds ("commandbutton", "userobject", "window", "menu",
// "nonvisualobject"); "" when none is.
std::string built_in_kind(const Class* cls);

// The TypeOf code of a built-in class name ("commandbutton" 7, "window" 135,
// "menu" 55, ...); -1 when the name is no built-in kind.
int16_t object_kind_code(std::string_view class_name);

}  // namespace qmrt
