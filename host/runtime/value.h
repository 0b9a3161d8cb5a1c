// Value: the owning form of a value record. A Value holds exactly one
// ValueRecord (so an array of Values is an array of records the runtime can hand
// to an entry) and releases what the record points to when it ends. Copies are
// deep for strings, pointer-held values (decimals, blobs, date-times), arrays and structures; for an object
// the copy is one more holder of the same object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/datetime.h"
#include "host/runtime/decimal.h"
#include "host/runtime/type_facts.h"
#include "host/runtime/types.h"

namespace qmrt {

struct Object;
class Array;

class Value {
 public:
  Value() noexcept : rec_{0, kFlagNull, kTypeAny} {}  // a null any
  ~Value() {
    if (owns_storage(rec_)) release();
  }
  Value(const Value& other) : rec_(other.rec_) {
    rec_.flags &= static_cast<uint16_t>(~kFlagLocal);
    if (owns_storage(other.rec_)) copy_storage(other);
  }
  Value& operator=(const Value& other);
  Value(Value&& other) noexcept : rec_(other.rec_) { other.rec_ = {0, kFlagNull, kTypeAny}; }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      if (owns_storage(rec_)) release();
      rec_ = other.rec_;
      other.rec_ = {0, kFlagNull, kTypeAny};
    }
    return *this;
  }

  // A null of the given type (for objects: kTypeObjectBase + the class's type
  // number); the one spelling of a typed null.
  friend Value Null(uint16_t type);
  // A by-reference record pointing at `target` (kind 0). The target must outlive it.
  static Value reference_to(Value& target);
  // A by-reference record for an instance variable (kind 1) or one of its elements (kind 2).
  static Value reference_to_variable(Object* object, int32_t position, int32_t index = 0);

  uint16_t type() const { return rec_.type; }
  uint16_t flags() const { return rec_.flags; }
  bool is_null() const { return (rec_.flags & kFlagNull) != 0; }
  bool is_array() const { return (rec_.flags & kFlagArray) != 0; }
  bool is_by_ref() const { return (rec_.flags & kFlagByRef) != 0; }
  bool is_object_type() const { return !is_array() && qmrt::is_object_type(rec_.type); }
  bool is_enum() const { return !is_array() && is_enum_type(rec_.type); }
  bool is_numeric() const { return !is_array() && !is_by_ref() && is_numeric_type(rec_.type); }
  ValueRecord& record() { return rec_; }
  const ValueRecord& record() const { return rec_; }

  // Typed reads. They read the stored value of the record's own type; a null
  // reads as 0, "" or the type's initial value.
  int16_t as_int16() const;
  uint16_t as_uint16() const;
  int32_t as_int32() const;
  uint32_t as_uint32() const;
  int64_t as_int64() const;
  float as_float() const;
  double as_double() const;
  bool as_bool() const;
  unsigned char as_char() const;
  Decimal as_decimal() const;
  Date as_date() const;
  Time as_time() const;
  DateTime as_datetime() const;
  std::string_view str() const;   // string (or "" for null)
  const char* c_str() const;      // runtime string (nullptr for null)
  std::string_view blob() const;  // blob bytes
  int16_t enum_value() const { return as_int16(); }
  Object* object() const;  // nullptr for null or no object
  Array* array() const;    // the array of an array value
  RefRecord* ref() const;  // the reference record of a by-ref value

  // Any numeric type widened: integers exactly, decimals and floats as double.
  double to_double() const;
  // Any numeric type as a whole number (floats and decimals cut toward zero).
  int64_t to_int64() const;

  // Sets or clears the null flag, keeping type and value.
  void set_null(bool null);
  // Marks the record as a local of the running script (flag 0x0100).
  void mark_local() { rec_.flags |= kFlagLocal; }

  // Builders used by the free functions below.
  static Value inline16(uint16_t type, uint16_t bits);
  static Value inline32(uint16_t type, uint32_t bits);
  static Value word(uint16_t type, uint64_t bits);  // a 64-bit scalar filling the value word
  static Value string(std::string_view s);
  static Value pointer(uint16_t type, uintptr_t p, uint16_t extra_flags = 0);

 private:
  // Whether the record points at storage of its own (text, pointer-held scalars,
  // objects, arrays, reference records) that copies duplicate and release frees.
  static bool owns_storage(const ValueRecord& r) {
    if (r.value == 0) return false;
    if (r.flags & (kFlagByRef | kFlagArray)) return true;
    if (r.type & kTypeObjectBase) return true;
    return is_heap_held_type(r.type);
  }
  void release() noexcept;
  void copy_storage(const Value& other);
  ValueRecord rec_;
};
static_assert(sizeof(Value) == sizeof(ValueRecord), "a Value is exactly one value record");

Value Integer(int16_t v);
Value Long(int32_t v);
Value Real(float v);
Value Double(double v);
Value DecimalValue(const Decimal& v);
Value String(std::string_view v);
Value Boolean(bool v);
Value UInt(uint16_t v);
Value ULong(uint32_t v);
Value LongLong(int64_t v);
Value Char(unsigned char v);
Value BlobValue(std::string_view bytes);
// Takes the bytes over without copying them (a large read is held once).
Value BlobValue(std::string&& bytes);
Value BlobValue(const char* bytes);
Value DateValue(const Date& v);
Value TimeValue(const Time& v);
Value DateTimeValue(const DateTime& v);
Value EnumValue(uint16_t enum_type, int16_t v);
// An object reference (nullptr gives "no object": not null, not valid).
Value ObjectValue(Object* o, uint16_t type);
Value ArrayValue(Array array);
Value Null(uint16_t type);
// A condition as a script reads it: a null is not satisfied.
inline bool is_true(const Value& v) { return !v.is_null() && v.as_bool(); }
inline bool is_false(const Value& v) { return !v.is_null() && !v.as_bool(); }

// Wrapping stores, as the script language stores into 16- and 32-bit variables.
inline int16_t wrap16(int64_t v) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v)));
}
inline int32_t wrap32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
// A double stored into a whole-number variable: the fraction goes toward zero;
// values outside 64 bits saturate instead of being undefined.
int64_t truncate_double(double d);

// Converts a value to a declared type the way an assignment does: numbers widen,
// narrow with wrap-around, drop fractions toward zero; char and string convert
// both ways; an any target takes the value as it is; a null stays null of the
// new type. nullopt when the types do not convert (a string into a long, say).
std::optional<Value> convert(const Value& v, uint16_t target_type);
// Whether convert would succeed, without building the converted value.
bool convertible(const Value& v, uint16_t target_type);
// The same conversion applied to `v` itself: a value that already has the type
// (or goes into an any, or is an array) stays as it is, with no copy of its text.
// Leaves `v` unchanged and answers false when the types do not convert.
bool convert_in_place(Value& v, uint16_t target_type);

}  // namespace qmrt
