// What the runtime knows of each basic value type, in one table: how a record's
// value word holds it, whether it is a number, a whole number and of what range,
// and the names the script language spells it by. Values, operations, literals,
// the JSON converters and external-call marshalling read these facts here
// instead of keeping lists of their own, so a type's facts change in one place.
//
// Enumeration (0x4000 + n) and object (0x8000 + n) codes are no basic types:
// type_facts() answers the empty row for them (no name, nothing held, no number).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "host/runtime/types.h"

namespace qmrt {

// How a record's value word holds a value of a basic type.
enum class Held : uint8_t {
  kNothing,   // no value of its own: none, any, and codes that are no basic type
  kInline16,  // a 16-bit scalar in the word (integer, uint, boolean, char)
  kInline32,  // a 32-bit scalar in the word (long, ulong, real)
  kWord,      // a 64-bit scalar filling the word (double, longlong, date, time)
  kText,      // a pointer to a runtime string, shared by the records holding it
  // Pointers to a heap value that copies of the record share and the last
  // holder frees (a decimal is 16 bytes, a date-time 16: neither fits the word).
  kDecimal,
  kBlob,
  kDateTime,
};

struct TypeFacts {
  std::string_view name;  // as the script language spells it; empty for no basic type
  Held held = Held::kNothing;
  bool numeric = false;   // a number: arithmetic and numeric conversions take it
  bool whole = false;     // a whole number (integer, long, uint, ulong, longlong)
  bool floating = false;  // a binary floating-point number (real, double)
  uint8_t bytes = 0;      // a scalar's width in bytes (0 for texts, blobs and dates)
  int64_t min = 0;        // whole numbers: the smallest and largest value
  int64_t max = 0;
};

// Whether the record points at storage (shared_storage.h) that a copy holds too
// and the last holder's end frees.
constexpr bool heap_held(Held h) { return h >= Held::kText; }

// The storage form a record of that holding carries in its flags.
constexpr uint16_t storage_form(Held h) {
  switch (h) {
    case Held::kInline16:
      return kStorage16;
    case Held::kInline32:
      return kStorage32;
    case Held::kWord:
      return kStorage64;
    case Held::kNothing:
      return 0;
    default:
      return kStoragePtr;
  }
}

namespace type_facts_detail {

constexpr int kCodes = 32;  // basic type codes are below this

constexpr TypeFacts number(std::string_view name, Held held, uint8_t bytes, int64_t min, int64_t max) {
  return {name, held, true, true, false, bytes, min, max};
}

constexpr std::array<TypeFacts, kCodes> make() {
  using L = std::numeric_limits<int64_t>;
  std::array<TypeFacts, kCodes> t{};
  t[kTypeInteger] = number("integer", Held::kInline16, 2, INT16_MIN, INT16_MAX);
  t[kTypeLong] = number("long", Held::kInline32, 4, INT32_MIN, INT32_MAX);
  t[kTypeUint] = number("unsignedinteger", Held::kInline16, 2, 0, UINT16_MAX);
  t[kTypeUlong] = number("unsignedlong", Held::kInline32, 4, 0, UINT32_MAX);
  t[kTypeLongLong] = number("longlong", Held::kWord, 8, L::min(), L::max());
  t[kTypeReal] = {"real", Held::kInline32, true, false, true, 4};
  t[kTypeDouble] = {"double", Held::kWord, true, false, true, 8};
  t[kTypeDecimal] = {"decimal", Held::kDecimal, true, false, false, 16};
  t[kTypeString] = {"string", Held::kText};
  t[kTypeBoolean] = {"boolean", Held::kInline16, false, false, false, 2};
  t[kTypeAny] = {"any", Held::kNothing};
  t[kTypeBlob] = {"blob", Held::kBlob};
  t[kTypeDate] = {"date", Held::kWord};
  t[kTypeTime] = {"time", Held::kWord};
  t[kTypeDateTime] = {"datetime", Held::kDateTime};
  t[kTypeChar] = {"char", Held::kInline16, false, false, false, 1};
  return t;
}

// Other spellings the script language reads for a basic type.
struct Alias {
  std::string_view name;
  uint16_t code;
};
inline constexpr Alias kAliases[] = {
    {"int", kTypeInteger}, {"dec", kTypeDecimal},    {"uint", kTypeUint},
    {"ulong", kTypeUlong}, {"character", kTypeChar}, {"unsignedint", kTypeUint},
};

}  // namespace type_facts_detail

// The table itself, indexed by type code (codes 0..31).
inline constexpr std::array<TypeFacts, type_facts_detail::kCodes> kTypeFacts = type_facts_detail::make();

// The facts of a type code; the empty row for enumerations, objects and codes
// that name no basic type.
constexpr const TypeFacts& type_facts(uint16_t code) {
  return code < kTypeFacts.size() ? kTypeFacts[code] : kTypeFacts[kTypeNone];
}

constexpr bool is_numeric_type(uint16_t code) { return type_facts(code).numeric; }
constexpr bool is_whole_type(uint16_t code) { return type_facts(code).whole; }
constexpr bool is_floating_type(uint16_t code) { return type_facts(code).floating; }
// Whether a (non-array, non-reference) record of this basic type points at
// storage of its own. Objects are held too, but are no basic type. Asked by
// every record that goes, so it reads one bit of a word made from the table.
namespace type_facts_detail {
constexpr uint32_t heap_held_codes() {
  static_assert(kCodes <= 32, "one bit per code");
  uint32_t bits = 0;
  for (size_t c = 0; c < kTypeFacts.size(); ++c)
    if (heap_held(kTypeFacts[c].held)) bits |= uint32_t{1} << c;
  return bits;
}
}  // namespace type_facts_detail
inline constexpr uint32_t kHeapHeldCodes = type_facts_detail::heap_held_codes();
constexpr bool is_heap_held_type(uint16_t code) { return code < 32 && (kHeapHeldCodes >> code & 1) != 0; }

// Name of a type code as the script language spells it ("integer", "string",
// "boolean", ...); empty for no basic type. Object and enumeration types are
// named by the runtime, which knows the class and enumeration tables (runtime.h).
constexpr std::string_view basic_type_name(uint16_t code) { return type_facts(code).name; }

// The inverse, also reading the other spellings ("int", "uint", "dec", ...);
// kTypeNone when the name is not a basic type. Names are compared as given.
constexpr uint16_t basic_type_from_name(std::string_view name) {
  if (name.empty()) return kTypeNone;
  for (uint16_t c = 0; c < kTypeFacts.size(); ++c)
    if (kTypeFacts[c].name == name) return c;
  for (const auto& a : type_facts_detail::kAliases)
    if (a.name == name) return a.code;
  return kTypeNone;
}

static_assert(basic_type_from_name("unsignedinteger") == kTypeUint);
static_assert(basic_type_from_name("uint") == kTypeUint && basic_type_name(kTypeUint) == "unsignedinteger");
static_assert(!is_numeric_type(kTypeObjectBase + 1) && basic_type_name(kTypeEnumBase + 1).empty());

}  // namespace qmrt
