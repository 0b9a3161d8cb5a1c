// Value: the owning form of a value record. A Value holds exactly one
// ValueRecord (so an array of Values is an array of records the runtime can hand
// to an entry) and releases what the record points to when it ends. A copy of a
// text, decimal, blob or date-time is one more holder of the same unchanging
// storage (shared_storage.h); of an object or a structure, one more holder of the
// same instance (a structure is copied on its first write, see object_for_write);
// of an array, one more holder of the same Array, which a holder makes its own
// before it writes (array_for_write).
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/datetime.h"
#include "host/runtime/decimal.h"
#include "host/runtime/shared_storage.h"
#include "host/runtime/type_facts.h"
#include "host/runtime/types.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qmrt {

struct Object;
class Array;

class Value {
 public:
  Value() noexcept { put(0, kFlagNull, kTypeAny); }  // a null any
  ~Value() {
    if (owns_storage(rec_)) release();
  }
  Value(const Value& other) {
    store(rec_, without_local(load(other.rec_)));
    if (rec_.value == 0) return;
    if ((rec_.flags & (kFlagByRef | kFlagArray)) || (rec_.type & kTypeObjectBase))
      copy_storage(other);
    else if (is_heap_held_type(rec_.type))
      shared_hold(rec_.value);
  }
  Value& operator=(const Value& other);
  Value(Value&& other) noexcept {
    store(rec_, load(other.rec_));
    other.put(0, kFlagNull, kTypeAny);
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      if (owns_storage(rec_)) release();
      store(rec_, load(other.rec_));
      other.put(0, kFlagNull, kTypeAny);
    }
    return *this;
  }

  // A null of the given type (for objects: kTypeObjectBase + the class's type
  // number); the one spelling of a typed null.
  friend Value Null(uint16_t type);
  // A by-reference record pointing at `target` (kind 0). The target must outlive it.
  static Value reference_to(Value& target);
  // A by-reference record for an instance variable (kind 1) or one of its elements (kind 2).
  // `object` is an object; a field of a structure is named through the record
  // that holds the structure (below).
  static Value reference_to_variable(Object* object, int32_t position, int32_t index = 0);
  // The same for a field of the structure `holder` holds: the structure is made
  // the holder's own first, and stays unshared while the reference lives, so a
  // write through the reference reaches the holder and nothing else.
  static Value reference_to_variable(Value& holder, int32_t position, int32_t index = 0);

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
  int16_t as_int16() const { return static_cast<int16_t>(static_cast<uint16_t>(rec_.value)); }
  uint16_t as_uint16() const { return static_cast<uint16_t>(rec_.value); }
  int32_t as_int32() const { return static_cast<int32_t>(static_cast<uint32_t>(rec_.value)); }
  uint32_t as_uint32() const { return static_cast<uint32_t>(rec_.value); }
  int64_t as_int64() const { return static_cast<int64_t>(rec_.value); }
  float as_float() const { return std::bit_cast<float>(static_cast<uint32_t>(rec_.value)); }
  double as_double() const { return std::bit_cast<double>(static_cast<uint64_t>(rec_.value)); }
  bool as_bool() const { return (rec_.value & 0xFFFF) != 0; }
  unsigned char as_char() const { return static_cast<unsigned char>(rec_.value); }
  Decimal as_decimal() const;
  Date as_date() const;
  Time as_time() const;
  DateTime as_datetime() const;
  std::string_view str() const;   // string (or "" for null)
  const char* c_str() const;      // runtime string (nullptr for null)
  std::string_view blob() const;  // blob bytes
  int16_t enum_value() const { return as_int16(); }
  // nullptr for null or no object. For reading a structure's fields, and for an
  // object (a reference): a structure's fields are written only through
  // object_for_write.
  Object* object() const {
    if (!is_object_type() || is_by_ref() || is_null()) return nullptr;
    return reinterpret_cast<Object*>(rec_.value);
  }
  // The object or structure to write into. A structure that other records
  // share is first replaced in this record by a clone of its own (copy-on-write),
  // so no other holder sees the write. A pointer it answers stays this record's
  // only while the record is not copied: write, then copy.
  Object* object_for_write();
  // The array of an array value, for reading (nullptr when the value is no array).
  const Array* array() const { return is_array() ? reinterpret_cast<const Array*>(rec_.value) : nullptr; }
  // The array for a change through this value: when other records share it, this
  // one first takes a copy of its own, so they keep what they had. Any element
  // pointer taken from it is good only until this value is next copied or
  // changed: a copy shares the array again, and a write through an old element
  // pointer would then reach both holders.
  Array* array_for_write() {
    if (!is_array()) return nullptr;
    if (shared_holders(rec_.value) > 1) unshare_array();
    return reinterpret_cast<Array*>(rec_.value);
  }
  // A date-time that this record alone holds takes `v` in its own box, and no
  // new box is made: true; false, with nothing changed, for anything else (a
  // box that other records share among them).
  bool assign_datetime_unshared(const DateTime& v);
  // the reference record of a by-ref value
  RefRecord* ref() const { return is_by_ref() ? reinterpret_cast<RefRecord*>(rec_.value) : nullptr; }

  // Any numeric type widened: integers exactly, decimals and floats as double.
  double to_double() const;
  // Any numeric type as a whole number (floats and decimals cut toward zero).
  int64_t to_int64() const;

  // Sets or clears the null flag, keeping type and value.
  void set_null(bool null);
  // Marks the record as a local of the running script (flag 0x0100).
  void mark_local() { rec_.flags |= kFlagLocal; }

  // Builders used by the free functions below.
  static Value inline16(uint16_t type, uint16_t bits) { return Value(bits, kStorage16, type); }
  static Value inline32(uint16_t type, uint32_t bits) { return Value(bits, kStorage32, type); }
  // A 64-bit scalar filling the value word.
  static Value word(uint16_t type, uint64_t bits) { return Value(bits, kStorage64, type); }
  static Value string(std::string_view s);
  // A record over storage already made in the type's form (a text from
  // str_new/str_concat, an object holder, an Array); the record takes it over.
  static Value pointer(uint16_t type, uintptr_t p, uint16_t extra_flags = 0);

 private:
  Value(uintptr_t value, uint16_t flags, uint16_t type) noexcept { put(value, flags, type); }
  // Whether the record points at storage it holds (texts, pointer-held scalars,
  // objects, arrays, reference records), which a copy holds too or duplicates
  // and release lets go of.
  static bool owns_storage(const ValueRecord& r) {
    if (r.value == 0) return false;
    if (r.flags & (kFlagByRef | kFlagArray)) return true;
    if (r.type & kTypeObjectBase) return true;
    return is_heap_held_type(r.type);
  }
  // Lets go of the owned storage; the record is then a null any. Out of line, so
  // that the records that own nothing (every scalar) take no more than the test.
  void release() noexcept;
  // A copy's own hold on an object, array or reference record (a text or box is
  // held by the copy constructor itself: one more holder).
  void copy_storage(const Value& other);
  // Replaces a shared array with a copy that only this record holds.
  void unshare_array();

  // A record is written and copied whole, as one 16-byte unit. A copy that reads
  // a record just written field by field cannot take its bytes from the pending
  // stores and waits for them to reach the cache; on the call path, where every
  // argument and result is built and then moved several times, that wait cost
  // more than the moves themselves.
#if defined(__SSE2__)
  using Whole = __m128i;
  static Whole load(const ValueRecord& r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&r)); }
  static void store(ValueRecord& r, Whole w) { _mm_storeu_si128(reinterpret_cast<__m128i*>(&r), w); }
  static Whole whole(uintptr_t value, uint16_t flags, uint16_t type) {
    return _mm_set_epi64x(static_cast<long long>(flags | uint64_t{type} << 16),
                          static_cast<long long>(value));
  }
  static Whole without_local(Whole w) {
    return _mm_and_si128(w, _mm_set_epi64x(~static_cast<long long>(kFlagLocal), -1));
  }
#else
  using Whole = ValueRecord;
  static Whole load(const ValueRecord& r) { return r; }
  static void store(ValueRecord& r, Whole w) { r = w; }
  static Whole whole(uintptr_t value, uint16_t flags, uint16_t type) { return {value, flags, type}; }
  static Whole without_local(Whole w) {
    w.flags &= static_cast<uint16_t>(~kFlagLocal);
    return w;
  }
#endif
  void put(uintptr_t value, uint16_t flags, uint16_t type) { store(rec_, whole(value, flags, type)); }

  ValueRecord rec_;
};
static_assert(sizeof(Value) == sizeof(ValueRecord), "a Value is exactly one value record");

inline Value Integer(int16_t v) { return Value::inline16(kTypeInteger, static_cast<uint16_t>(v)); }
inline Value Long(int32_t v) { return Value::inline32(kTypeLong, static_cast<uint32_t>(v)); }
inline Value Real(float v) { return Value::inline32(kTypeReal, std::bit_cast<uint32_t>(v)); }
inline Value Double(double v) { return Value::word(kTypeDouble, std::bit_cast<uint64_t>(v)); }
Value DecimalValue(const Decimal& v);
Value String(std::string_view v);
inline Value Boolean(bool v) { return Value::inline16(kTypeBoolean, v ? 1 : 0); }
inline Value UInt(uint16_t v) { return Value::inline16(kTypeUint, v); }
inline Value ULong(uint32_t v) { return Value::inline32(kTypeUlong, v); }
inline Value LongLong(int64_t v) { return Value::word(kTypeLongLong, static_cast<uint64_t>(v)); }
inline Value Char(unsigned char v) { return Value::inline16(kTypeChar, v); }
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
// A double stored into a real: the nearest float. A finite double beyond the
// largest real by less than half a step of it (as the largest real's shortest
// text, 3.4028235e+38, reads) is that largest real; one further out is no
// real (nullopt), never an infinity. NaN and the infinities stay what they are.
std::optional<float> real_of_double(double d);

// Converts a value to a declared type the way an assignment does: numbers widen,
// narrow with wrap-around, drop fractions toward zero; char and string convert
// both ways; an any target takes the value as it is; a null stays null of the
// new type. nullopt when the types do not convert (a string into a long, say).
std::optional<Value> convert(const Value& v, uint16_t target_type);
// Whether convert would succeed, without building the converted value.
bool convertible(const Value& v, uint16_t target_type);
// The same conversion applied to `v` itself: a value that already has the type
// (or goes into an any, or is an array) stays as it is, with no copy of its text.
// Leaves `v` unchanged and answers false when the types do not convert. Every
// store into a variable asks, and nearly every value already has its type: that
// test is inline, the conversion itself is not.
bool convert_in_place_to_other(Value& v, uint16_t target_type);
inline bool convert_in_place(Value& v, uint16_t target_type) {
  if (target_type == kTypeAny || v.is_array() || v.type() == target_type) return true;
  return convert_in_place_to_other(v, target_type);
}

}  // namespace qmrt
