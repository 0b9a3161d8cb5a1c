// The runtime's value record and the codes it carries.
//
// Every value that crosses between the module and the runtime travels as a
// ValueRecord: arguments, results, instance variables, locals, globals and array
// elements. On this 64-bit host the value field is pointer-sized; the flag and
// type words keep their 16-bit widths.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmrt {

// Type codes.
inline constexpr uint16_t kTypeNone = 0;  // no result (subroutines, create, destroy)
inline constexpr uint16_t kTypeInteger = 1;
inline constexpr uint16_t kTypeLong = 2;
inline constexpr uint16_t kTypeReal = 3;
inline constexpr uint16_t kTypeDouble = 4;
inline constexpr uint16_t kTypeDecimal = 5;
inline constexpr uint16_t kTypeString = 6;
inline constexpr uint16_t kTypeBoolean = 7;
inline constexpr uint16_t kTypeAny = 8;
inline constexpr uint16_t kTypeUint = 9;
inline constexpr uint16_t kTypeUlong = 10;
inline constexpr uint16_t kTypeBlob = 11;
inline constexpr uint16_t kTypeDate = 12;
inline constexpr uint16_t kTypeTime = 13;
inline constexpr uint16_t kTypeDateTime = 14;
inline constexpr uint16_t kTypeChar = 18;
inline constexpr uint16_t kTypeLongLong = 20;
// 0x4000 + n: a value of the runtime's enumeration number n (16-bit inline).
inline constexpr uint16_t kTypeEnumBase = 0x4000;
// 0x8000 + n: an object or structure of the class whose type number is n.
inline constexpr uint16_t kTypeObjectBase = 0x8000;

inline constexpr bool is_enum_type(uint16_t t) { return (t & 0xC000) == kTypeEnumBase; }
inline constexpr bool is_object_type(uint16_t t) { return (t & kTypeObjectBase) != 0; }

// Flag word.
inline constexpr uint16_t kFlagNull = 0x0001;
inline constexpr uint16_t kFlagOwnsReference = 0x0004;  // holds an object/structure reference of its own
inline constexpr uint16_t kFlagByRef = 0x0080;          // value points to a RefRecord
inline constexpr uint16_t kFlagLocal = 0x0100;
inline constexpr uint16_t kFlagArray = 0x2000;  // value is an Array*, type is the element type
inline constexpr uint16_t kStorageMask = 0x1C00;
inline constexpr uint16_t kStorage16 = 0x0400;   // 16-bit scalar inline
inline constexpr uint16_t kStorage32 = 0x1C00;   // 32-bit scalar inline
inline constexpr uint16_t kStoragePtr = 0x0C00;  // pointer to the value
// A 64-bit scalar filling the value word (double, longlong, date, time): the
// word is pointer-sized on this host, so these need no storage of their own.
inline constexpr uint16_t kStorage64 = 0x0800;

struct ValueRecord {
  uintptr_t value;
  uint16_t flags;
  uint16_t type;
};
static_assert(offsetof(ValueRecord, flags) == sizeof(uintptr_t));
static_assert(offsetof(ValueRecord, type) == sizeof(uintptr_t) + 2);

struct Object;

// What a by-reference argument points to.
struct RefRecord {
  int32_t kind;         // 0 a value record, 1 an instance variable, 2 an element or field of one
  ValueRecord* target;  // kind 0
  Object* object;       // kinds 1 and 2 (held while the record lives)
  int32_t position;     // kinds 1 and 2
  int32_t index;        // kind 2: 1-based element of an array variable
};

// Statuses of calls by slot and by name.
inline constexpr int32_t kStatusUnscriptedEvent = static_cast<int32_t>(0x80040C41u);
inline constexpr int32_t kStatusFailed = -1;        // the callee answered 0
inline constexpr int32_t kStatusNoSuchScript = -2;  // no function at that slot or name
inline constexpr int32_t kStatusNullTarget = -3;    // target null or no object

// Runtime error numbers that the module raises itself.
inline constexpr int kErrDivideByZero = 20501;
inline constexpr int kErrNullObject = 20502;
inline constexpr int kErrArrayBounds = 20503;
inline constexpr int kErrNullIndex = 20508;
inline constexpr int kErrOverflow = 20525;

}  // namespace qmrt
