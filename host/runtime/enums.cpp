/*
 * Keeps a registry of enumerated types shared by the whole process, each owning its value names
 * and codes. An enumeration's type word is 0x4000 plus its 1-based number in order of
 * registration, so a type word leads straight to its registry entry without a search. Registering
 * a name a second time, in any case, answers the first registration's type word and ignores the
 * new values. Value names are matched without regard to case and with any trailing "!" dropped.
 * The common enumerations are registered at static initialization, in a fixed order among
 * themselves.
 */
#include "host/runtime/enums.h"

#include <memory>

#include "host/runtime/declaration.h"

namespace qmrt {
namespace {

// A function-local static, so the registry exists before any static initializer in another file
// calls register_enum.
std::vector<std::unique_ptr<EnumType>>& registry() {
  static std::vector<std::unique_ptr<EnumType>> r;
  return r;
}

// Lower-cases and drops a single trailing '!': "StopSign!" and "stopsign" both give "stopsign".
std::string strip_bang(std::string_view name) {
  std::string n = to_lower_ascii(name);
  if (!n.empty() && n.back() == '!') n.pop_back();
  return n;
}

}  // namespace

// When two names share a code, the first one listed wins. The view points into `values`, which
// stays put because entries are heap-owned and never removed.
std::string_view EnumType::name_of(int16_t code) const {
  for (const auto& [n, c] : values)
    if (c == code) return n;
  return {};
}

// Both sides are stripped, so "STOPSIGN" matches "stopsign!". `code` is written only on a match.
bool EnumType::code_of(std::string_view name, int16_t& code) const {
  std::string want = strip_bang(name);
  for (const auto& [n, c] : values) {
    if (strip_bang(n) == want) {
      code = c;
      return true;
    }
  }
  return false;
}

// The first enumeration gets number 1 and type word 0x4001.
uint16_t register_enum(std::string name, std::vector<std::pair<std::string, int16_t>> values) {
  name = to_lower_ascii(name);
  if (const EnumType* e = find_enum(name)) return e->type_word();
  auto e = std::make_unique<EnumType>();
  e->name = std::move(name);
  e->number = static_cast<uint16_t>(registry().size() + 1);
  e->values = std::move(values);
  uint16_t t = e->type_word();
  registry().push_back(std::move(e));
  return t;
}

const EnumType* find_enum(std::string_view name) {
  std::string n = to_lower_ascii(name);
  for (const auto& e : registry())
    if (e->name == n) return e.get();
  return nullptr;
}

// The subtraction wraps for words below 0x4000 into numbers past the registry's size, and 0x4000
// itself gives 0; both answer nullptr. For example, 0x4003 gives index 2, the third enumeration
// registered.
const EnumType* find_enum(uint16_t type_word) {
  uint16_t n = static_cast<uint16_t>(type_word - 0x4000);
  if (n == 0 || n > registry().size()) return nullptr;
  return registry()[n - 1].get();
}

// The enumerations are searched in order of registration, so a name defined in two of them
// resolves to the earlier one. On a miss, neither output is written.
bool find_enum_value(std::string_view value_name, uint16_t& type_word, int16_t& code) {
  for (const auto& e : registry()) {
    if (e->code_of(value_name, code)) {
      type_word = e->type_word();
      return true;
    }
  }
  return false;
}

std::vector<const EnumType*> registered_enums() {
  std::vector<const EnumType*> r;
  for (const auto& e : registry()) r.push_back(e.get());
  return r;
}

// Registers on first call only. Later calls answer the cached type word.
uint16_t enum_icon() {
  static uint16_t t = register_enum(
      "icon", {{"information!", 0}, {"stopsign!", 1}, {"exclamation!", 2}, {"question!", 3}, {"none!", 4}});
  return t;
}
uint16_t enum_button() {
  static uint16_t t = register_enum("button", {{"ok!", 0}, {"okcancel!", 1}, {"retrycancel!", 2},
                                               {"abortretryignore!", 3}, {"yesno!", 4}, {"yesnocancel!", 5}});
  return t;
}
uint16_t enum_ostypes() {
  static uint16_t t = register_enum("ostypes", {{"windows!", 0}, {"windowsnt!", 1}, {"macintosh!", 2}, {"sol2!", 3},
                                                {"hpux!", 4}, {"aix!", 5}, {"osf1!", 6}});
  return t;
}
uint16_t enum_windowstate() {
  static uint16_t t = register_enum("windowstate", {{"normal!", 0}, {"minimized!", 1}, {"maximized!", 2}});
  return t;
}
uint16_t enum_toolbaralignment() {
  static uint16_t t = register_enum("toolbaralignment", {{"alignatleft!", 0}, {"alignattop!", 1}, {"alignatright!", 2},
                                                         {"alignatbottom!", 3}, {"floating!", 4}});
  return t;
}
uint16_t enum_sqlpreviewtype() {
  static uint16_t t = register_enum("sqlpreviewtype", {{"previewselect!", 1}, {"previewinsert!", 2},
                                                       {"previewdelete!", 3}, {"previewupdate!", 4}});
  return t;
}
uint16_t enum_rfitemstatus() {
  static uint16_t t = register_enum(
      "rfitemstatus", {{"notmodified!", 0}, {"datamodified!", 1}, {"new!", 2}, {"newmodified!", 3}});
  return t;
}
uint16_t enum_scriptkind() {
  static uint16_t t = register_enum("scriptkind", {{"scriptevent!", 0}, {"scriptfunction!", 1}});
  return t;
}

namespace {
// The common enumerations exist from load on, in a fixed order.
[[maybe_unused]] const bool kRegistered = [] {
  // Calling each one here fixes the relative order of their numbers at load.
  enum_icon(); enum_button(); enum_ostypes(); enum_windowstate(); enum_toolbaralignment();
  enum_sqlpreviewtype(); enum_rfitemstatus(); enum_scriptkind();
  return true;
}();
}  // namespace

}  // namespace qmrt
