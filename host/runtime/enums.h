// The runtime's enumerated types (icon, button, ostypes, ...). A value of one
// travels as a 16-bit code with the type word kTypeEnumBase + the enumeration's
// number. Host layers add their own with register_enum at load.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qmrt {

struct EnumType {
  std::string name;  // lower case: "icon"
  uint16_t number = 0;
  std::vector<std::pair<std::string, int16_t>> values;  // "information!" -> 0

  uint16_t type_word() const { return static_cast<uint16_t>(0x4000 + number); }
  // The value's name ("information!"), or "" when the code has none.
  std::string_view name_of(int16_t code) const;
  // The code of a value name, with or without the "!", any case.
  bool code_of(std::string_view name, int16_t& code) const;
};

// Registers an enumeration (numbers are given in order of registration) and
// answers its type word.
uint16_t register_enum(std::string name, std::vector<std::pair<std::string, int16_t>> values);
const EnumType* find_enum(std::string_view name);
const EnumType* find_enum(uint16_t type_word);
// Finds the enumeration and code of a value name such as "stopsign!".
bool find_enum_value(std::string_view value_name, uint16_t& type_word, int16_t& code);
// Every enumeration registered so far, in the order of registration.
std::vector<const EnumType*> registered_enums();

// Type words of the enumerations every layer uses.
uint16_t enum_icon();
uint16_t enum_button();
uint16_t enum_ostypes();
uint16_t enum_windowstate();
uint16_t enum_toolbaralignment();
uint16_t enum_sqlpreviewtype();
uint16_t enum_rfitemstatus();
uint16_t enum_scriptkind();

}  // namespace qmrt
