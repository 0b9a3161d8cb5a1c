// Declarations of classes, scripts and variables: what a class table states and
// what the runtime, class inspection, call by name and qelrun read. They are
// written in the script language's own declaration syntax and parsed here, so a
// class table reads like the class it stands for:
//
//   "public integer ii_rc = -99"
//   "protected n_cst_linkedlistnode inv_head"
//   "public constant long black = 0"
//   "integer ii_daysinmonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}"
//   "public function long of_get(ref n_cst_linkedlistnode anv_list[])"
//   "protected function integer of_addhead(n_cst_linkedlistnode anv_newheadnode)"
//   "event long destructor()"
//   "public subroutine of_setx(string as_x)"
//   "function ulong GetDriveTypeA(ref string as_root) library \"kernel32.dll\" alias for \"GetDriveTypeA;Ansi\""
//   "function long of_x(string as_a) locals(long ll_i)"   (local variables, for inspection)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmrt {

enum class Access : uint8_t { kPublic, kProtected, kPrivate };
enum class ScriptKind : uint8_t { kEvent = 0, kFunction = 1 };
enum class ClassKind : uint8_t { kClass, kGlobalFunction, kStructure };
enum class CreateForm : uint8_t { kTrigger, kAncestor, kNone };

struct TypeDecl {
  std::string name;     // as spelled, lower case: "integer", "n_cst_linkedlistnode", "icon"
  bool is_array = false;
  bool bounded = false;  // bounded arrays carry `upper`
  int32_t upper = 0;
  // The type code once a runtime has resolved the name (type codes are the same
  // in every runtime of the process), so calls need not look names up again.
  mutable uint16_t resolved = 0;
};

struct ArgDecl {
  std::string name;
  TypeDecl type;
  bool by_ref = false;
  bool read_only = false;
};

struct ScriptDecl {
  uint16_t slot = 0;
  std::string name;  // lower case
  ScriptKind kind = ScriptKind::kFunction;
  Access access = Access::kPublic;
  std::optional<TypeDecl> result;  // none for subroutines and events without a result
  std::vector<ArgDecl> args;
  bool scripted = true;            // false: declared (an event with no script) but not implemented
  std::string library;             // external functions: the library's file name
  std::string entry_point;         // external functions: the entry point's name
  std::vector<std::string> locals; // names of the script's local variables, for inspection
  bool is_external() const { return !library.empty(); }
};

struct VarDecl {
  std::string name;  // lower case
  TypeDecl type;
  Access access = Access::kPublic;
  bool constant = false;
  std::string initial;  // initial value as written ("-99", "\"\"", "{31, 28}", "information!"); empty: the type's
};

struct ClassDecl {
  std::string name;
  int32_t number = 0;  // the class's number in its module (0 for host classes)
  std::string ancestor;  // empty for a root class, a global function or a structure
  ClassKind kind = ClassKind::kClass;
  CreateForm form = CreateForm::kTrigger;
  bool self_instantiating = false;
  std::vector<VarDecl> variables;         // own variables (structure fields), in declaration order
  std::vector<ScriptDecl> scripts;        // own scripts in source order (externals, functions, events)
  std::vector<std::string> inner_structures;
  std::vector<ClassDecl> nested;          // declarations of the inner structures (kind kStructure)
  // The class's reference table: position 1 its ancestor, 2 itself (1 itself for a
  // global function or structure), then the types it names. Position 0 is unused.
  std::vector<std::string> references;
};

// Parsers; each throws DeclarationError with a message naming what is wrong.
struct DeclarationError {
  std::string message;
};
ScriptDecl parse_script_declaration(std::string_view text);
VarDecl parse_variable_declaration(std::string_view text);
// A variable whose name stands apart from the rest of its declaration, as hosts
// write them: ("ii_count", "protected integer = 3") reads as
// "protected integer ii_count = 3" (the whole text is what named_declaration answers).
VarDecl parse_variable_declaration(std::string_view name, std::string_view declaration_without_name);
std::string named_declaration(std::string_view name, std::string_view declaration_without_name);
TypeDecl parse_type(std::string_view text);  // "string", "long[]", "integer[12]"
std::string to_lower_ascii(std::string_view s);

// The script language's spelling of a declaration (for qelrun and inspection).
std::string describe(const ScriptDecl& s);
std::string describe(const TypeDecl& t);

// Builds the reference table of a class from its declarations.
void fill_references(ClassDecl& decl);

}  // namespace qmrt
