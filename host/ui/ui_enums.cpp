/*
 * Registers the display's enumerations with the runtime and maps built-in class names to their
 * TypeOf kind codes. Each enum_ function registers its enumeration once, through a function-local
 * static that keeps the id register_enum returned, and answers that id on every later call. The
 * object enumeration, built_in_kind and object_kind_code all read the same kind table, so a kind
 * added there is both a TypeOf value and a built-in kind. kRegistered calls all six functions
 * while this file's statics are initialized.
 */
#include "host/ui/ui_enums.h"

#include <string>
#include <utility>
#include <vector>

#include "host/runtime/class.h"
#include "host/runtime/enums.h"

namespace qmrt {
namespace {

// Kind codes as the platform's TypeOf answers them.
const std::vector<std::pair<std::string, int16_t>>& kinds() {
  // The names are all distinct, so a lookup by name finds at most one entry and the order of the
  // entries does not change its result.
  static const std::vector<std::pair<std::string, int16_t>> k{{"checkbox", 4},
                                                              {"commandbutton", 7},
                                                              {"datastore", 17},
                                                              {"rowframe", 18},
                                                              {"dropdownlistbox", 22},
                                                              {"dropdownpicturelistbox", 23},
                                                              {"editmask", 27},
                                                              {"graph", 35},
                                                              {"groupbox", 39},
                                                              {"hprogressbar", 40},
                                                              {"hscrollbar", 41},
                                                              {"htrackbar", 42},
                                                              {"line", 46},
                                                              {"listbox", 47},
                                                              {"listview", 48},
                                                              {"mdiclient", 54},
                                                              {"menu", 55},
                                                              {"multilineedit", 58},
                                                              {"nonvisualobject", 59},
                                                              {"olecontrol", 60},
                                                              {"olecustomcontrol", 61},
                                                              {"omcontrol", 66},
                                                              {"oval", 73},
                                                              {"picture", 75},
                                                              {"picturebutton", 76},
                                                              {"picturehyperlink", 77},
                                                              {"picturelistbox", 78},
                                                              {"radiobutton", 86},
                                                              {"rectangle", 87},
                                                              {"richtextedit", 91},
                                                              {"roundrectangle", 92},
                                                              {"singlelineedit", 96},
                                                              {"statichyperlink", 99},
                                                              {"statictext", 100},
                                                              {"tab", 103},
                                                              {"transaction", 124},
                                                              {"treeview", 126},
                                                              {"userobject", 129},
                                                              {"vprogressbar", 132},
                                                              {"vscrollbar", 133},
                                                              {"vtrackbar", 134},
                                                              {"window", 135}};
  return k;
}

}  // namespace

uint16_t enum_object() {
  // Builds the object enumeration from the kind table, adding "!" to each name, so "window"
  // becomes the value "window!" with code 135. The lambda runs only on the first call.
  static uint16_t t = [] {
    std::vector<std::pair<std::string, int16_t>> values;
    for (const auto& [name, code] : kinds()) values.emplace_back(name + "!", code);
    return register_enum("object", std::move(values));
  }();
  return t;
}

uint16_t enum_borderstyle() {
  // Registered on the first call only; later calls return the same id without registering again.
  static uint16_t t = register_enum(
      "borderstyle", {{"styleshadowbox!", 1}, {"stylebox!", 2}, {"stylelowered!", 5}, {"styleraised!", 6}});
  return t;
}

uint16_t enum_alignment() {
  static uint16_t t =
      register_enum("alignment", {{"left!", 0}, {"right!", 1}, {"center!", 2}, {"justify!", 3}});
  return t;
}

uint16_t enum_direction() {
  static uint16_t t = register_enum("direction", {{"directionall!", 0},
                                                  {"directionup!", 1},
                                                  {"directiondown!", 2},
                                                  {"directionright!", 3},
                                                  {"directionleft!", 4}});
  return t;
}

uint16_t enum_grsorttype() {
  static uint16_t t = register_enum(
      "grsorttype", {{"unsorted!", 0}, {"ascending!", 1}, {"descending!", 2}, {"userdefinedsort!", 3}});
  return t;
}

uint16_t enum_pointer() {
  // setpointer answers its previous pointer as a value of this enumeration, and ui_record turns
  // the journal's pointer code back into one of these names.
  static uint16_t t = register_enum("pointer", {{"arrow!", 0},
                                                {"cross!", 1},
                                                {"beam!", 2},
                                                {"sizens!", 3},
                                                {"sizenesw!", 4},
                                                {"sizewe!", 5},
                                                {"sizenwse!", 6},
                                                {"uparrow!", 7},
                                                {"hourglass!", 8},
                                                {"size!", 9},
                                                {"icon!", 10},
                                                {"help!", 11}});
  return t;
}

std::string built_in_kind(const Class* cls) {
  // Walks from the class up through its ancestors and stops at the first whose name is in the kind
  // table. For example, a class w_order whose ancestor is window answers "window". A null class,
  // or a chain with no built-in kind, answers "".
  for (; cls; cls = cls->ancestor)
    if (object_kind_code(cls->name) >= 0) return cls->name;
  return {};
}

int16_t object_kind_code(std::string_view class_name) {
  // A linear search of the kind table; any name not in it, the empty name included, gives -1.
  for (const auto& [name, code] : kinds())
    if (name == class_name) return code;
  return -1;
}

namespace {
// Runs all six registrations when this file's statics are initialized, so the enumerations are
// known before any code calls the functions. Nothing reads the flag itself.
[[maybe_unused]] const bool kRegistered = [] {
  enum_object();
  enum_borderstyle();
  enum_alignment();
  enum_direction();
  enum_grsorttype();
  enum_pointer();
  return true;
}();
}  // namespace

}  // namespace qmrt
