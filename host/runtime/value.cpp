/*
 * Does the out-of-line work of Value: letting go of and copying what a record's value field points
 * at, building records of each kind, typed reads, and the conversions an assignment applies. owned
 * sorts a record by its flags and type, and both release and copy_storage switch on that answer.
 * Texts, decimal, blob and date-time boxes, and arrays live in shared blocks with a holder count,
 * and only the last holder frees one. Objects are held through object_hold and object_release, and
 * each copy gets its own reference record. A structure is copy-on-write, but one that a reference
 * names is cloned when copied. Dates and times are packed into the value word and need no box.
 * convert and convertible must keep the same rules.
 */
#include "host/runtime/value.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "host/runtime/array.h"
#include "host/runtime/object.h"
#include "host/runtime/text.h"

namespace qmrt {
namespace {

// What a record's value field holds: a reference record, an array or an object
// by its flags and type, otherwise as the type's facts say.
enum class Owned { kFacts, kObject, kArray, kRef };

// The by-ref test comes first because a reference record carries its target's type, which may be
// an object type. The array test comes before the object test because an array's type is its
// element type.
Owned owned(const ValueRecord& r) {
  if (r.flags & kFlagByRef) return Owned::kRef;
  if (r.flags & kFlagArray) return Owned::kArray;
  if (is_object_type(r.type)) return Owned::kObject;
  return Owned::kFacts;
}

// Calls f with a null pointer of the C++ type that a heap-held basic type's box
// holds (not called for texts and values in the word).
template <class F>
void with_box_type(Held h, F&& f) {
  // Only the three boxed kinds have a destructor to run. A text is freed by shared_free alone, and
  // the other kinds own no heap block.
  switch (h) {
    case Held::kDecimal:
      return f(static_cast<Decimal*>(nullptr));
    case Held::kBlob:
      return f(static_cast<std::string*>(nullptr));
    case Held::kDateTime:
      return f(static_cast<DateTime*>(nullptr));
    case Held::kNothing:
    case Held::kInline16:
    case Held::kInline32:
    case Held::kWord:
    case Held::kText:
      return;
  }
}

// Dates and times in the value word. Every field keeps its full width, so any
// Date or Time reads back exactly; a date's fields are kept as the distance from
// the initial date, so an empty word (a fresh null) reads as 1900-01-01 and a
// time's as midnight, as a null read always has.
uintptr_t date_word(const Date& d) {
  // Each field is stored as its distance from kDefaultDate: the year in bits 0..31, the month in
  // 32..39 and the day in 40..47. A date five years, two months and three days past the initial
  // one is stored as 5 | 2<<32 | 3<<40. A zero word therefore decodes to kDefaultDate.
  return (static_cast<uint32_t>(d.year) - static_cast<uint32_t>(kDefaultDate.year)) |
         uint64_t{static_cast<uint8_t>(d.month - kDefaultDate.month)} << 32 |
         uint64_t{static_cast<uint8_t>(d.day - kDefaultDate.day)} << 40;
}
// The uint32 addition undoes the subtraction modulo 2^32, so a year before the initial one
// round-trips exactly.
Date word_date(uintptr_t w) {
  return Date{static_cast<int32_t>(static_cast<uint32_t>(w) + static_cast<uint32_t>(kDefaultDate.year)),
              static_cast<uint8_t>((w >> 32) + kDefaultDate.month),
              static_cast<uint8_t>((w >> 40) + kDefaultDate.day)};
}
uintptr_t time_word(const Time& t) {
  // The hour is stored in bits 0..7, the minute in 8..15, the second in 16..23 and the microsecond
  // in 32..63. For example, 13:05:30 and 250 microseconds gives 13 | 5<<8 | 30<<16 | 250<<32.
  return t.hour | uint64_t{t.minute} << 8 | uint64_t{t.second} << 16 | uint64_t{t.microsecond} << 32;
}
Time word_time(uintptr_t w) {
  return Time{static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
              static_cast<uint32_t>(w >> 32)};
}
static_assert(sizeof(uintptr_t) == 8, "doubles, longlongs, dates and times fill the value word");

// A reference record is boxed alone, each copy its own.
template <class T>
uintptr_t box(T&& v) {
  // Only reference records are boxed this way. release deletes them with delete, not shared_free.
  return reinterpret_cast<uintptr_t>(new std::decay_t<T>(std::forward<T>(v)));
}
// A decimal, blob, date-time or array in a box of one holder that copies of the
// record share (shared_storage.h): the header, then the value, in one block. A
// temporary is moved in, not copied (a blob's bytes are made once).
template <class T>
uintptr_t share(T&& v) {
  using U = std::decay_t<T>;
  // The value is built right after a SharedHead, so its alignment must not exceed the header's
  // size.
  static_assert(alignof(U) <= sizeof(SharedHead), "the value after the header stays aligned");
  uintptr_t p = shared_alloc(sizeof(U), sizeof(U));
  try {
    // If the constructor throws, the block is freed before the exception goes on, so nothing
    // leaks.
    new (reinterpret_cast<void*>(p)) U(std::forward<T>(v));
  } catch (...) {
    shared_free(p);
    throw;
  }
  return p;
}
template <class T>
const T& unbox(uintptr_t p) {
  return *reinterpret_cast<const T*>(p);
}

}  // namespace

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copying into tmp first means that a copy that throws (a clone, or a new reference record)
    // leaves *this untouched. Only then does the noexcept move replace the old contents.
    Value tmp(other);
    *this = std::move(tmp);
  }
  return *this;
}

// Runs only after owns_storage has answered true, so in the kFacts case the word is a text or a
// heap-held box, never zero or an inline scalar.
void Value::release() noexcept {
  uintptr_t p = rec_.value;
  switch (owned(rec_)) {
    case Owned::kFacts:  // a text or box, shared: the last holder frees it
      if (shared_drop(p)) {
        with_box_type(type_facts(rec_.type).held, [p](auto* type) {
          using T = std::remove_pointer_t<decltype(type)>;
          reinterpret_cast<T*>(p)->~T();
        });
        shared_free(p);
      }
      break;
    case Owned::kObject:
      object_release(reinterpret_cast<Object*>(p));
      break;
    case Owned::kArray:  // shared: the last holder frees it
      if (shared_drop(p)) {
        reinterpret_cast<Array*>(p)->~Array();
        shared_free(p);
      }
      break;
    case Owned::kRef: {
      auto* r = reinterpret_cast<RefRecord*>(p);
      if (r->kind != 0) {
        // The structure's reference count is lowered before release, because release may free the
        // object.
        if (is_structure(r->object)) --r->object->references;
        object_release(r->object);
      }
      delete r;
      break;
    }
  }
  // The record is left as a null any, so a later destructor or move finds nothing to release.
  put(0, kFlagNull, kTypeAny);
}

// The copy constructor has already copied the record's bytes, so rec_.value still names other's
// storage. This method replaces it with the copy's own hold.
void Value::copy_storage(const Value& o) {
  uintptr_t p = o.rec_.value;
  switch (owned(o.rec_)) {
    case Owned::kFacts:  // shared storage, held by the copy constructor
      break;
    case Owned::kObject: {
      auto* obj = reinterpret_cast<Object*>(p);
      // Shared, unless a reference names one of its fields (object.h).
      if (is_structure(obj) && obj->references > 0) obj = clone_structure(obj);
      object_hold(obj);
      rec_.value = reinterpret_cast<uintptr_t>(obj);
      break;
    }
    case Owned::kArray:  // one more holder; the first write makes a copy (array_for_write)
      shared_hold(p);
      break;
    case Owned::kRef: {
      // Each copy gets its own reference record. When it names an object, the copy also holds that
      // object and raises its reference count, so each of release's decrements is matched.
      auto* r = new RefRecord(unbox<RefRecord>(p));
      if (r->kind != 0) {
        object_hold(r->object);
        if (is_structure(r->object)) ++r->object->references;
      }
      rec_.value = reinterpret_cast<uintptr_t>(r);
      break;
    }
  }
}

void Value::unshare_array() {
  uintptr_t p = rec_.value;
  // Only array_for_write calls this, and only when the holder count is above 1.
  rec_.value = share(unbox<Array>(p));  // each element copied as any record copies
  shared_drop(p);                       // called only while others hold it: never the last
}

Value Null(uint16_t type) {
  Value v;
  // An object-type null also carries kStoragePtr. Its value is zero, so owns_storage still answers
  // false.
  v.put(0, qmrt::is_object_type(type) ? kFlagNull | kStoragePtr : kFlagNull, type);
  return v;
}

Value Value::reference_to(Value& target) {
  Value v;
  // Kind 0 stores a raw pointer to the target's record and holds nothing. The record takes the
  // target's type.
  auto* r = new RefRecord{0, &target.rec_, nullptr, 0, 0};
  v.put(reinterpret_cast<uintptr_t>(r), kFlagByRef, target.rec_.type);
  return v;
}

Value Value::reference_to_variable(Object* object, int32_t position, int32_t index) {
  Value v;
  object_hold(object);
  // A structure's raised count makes copy_storage clone the structure instead of sharing it for as
  // long as this record lives.
  if (is_structure(object)) ++object->references;
  // A zero index means the whole variable (kind 1); any other index names one element (kind 2).
  auto* r = new RefRecord{index ? 2 : 1, nullptr, object, position, index};
  uint16_t type = kTypeAny;
  // When the object is null or the position is out of range, the record's type is left as any.
  if (object && position >= 0 && static_cast<size_t>(position) < object->vars.size())
    type = object->vars[static_cast<size_t>(position)].type();
  v.put(reinterpret_cast<uintptr_t>(r), kFlagByRef, type);
  return v;
}

Value Value::reference_to_variable(Value& holder, int32_t position, int32_t index) {
  // object_for_write runs first, so the reference names the holder's own instance and not one
  // shared with other records.
  return reference_to_variable(holder.object_for_write(), position, index);
}

Object* Value::object_for_write() {
  Object* o = object();
  // Only a structure that structure_shared reports as shared is cloned. Null and unshared
  // instances are answered as they are.
  if (!o || !structure_shared(o)) return o;
  Object* own = clone_structure(o);
  // The clone is held before the old instance is released, so the record never points at something
  // it does not hold.
  object_hold(own);
  rec_.value = reinterpret_cast<uintptr_t>(own);
  object_release(o);
  return own;
}

Value Value::string(std::string_view s) {
  Value v;
  v.put(reinterpret_cast<uintptr_t>(str_new(s)), kStoragePtr, kTypeString);
  return v;
}

Value Value::pointer(uint16_t type, uintptr_t p, uint16_t extra_flags) {
  Value v;
  v.put(p, static_cast<uint16_t>(kStoragePtr | extra_flags), type);
  return v;
}

// A zero word (a fresh null) reads as decimal 0, and a date-time as kDefaultDateTime. Dates and
// times need no such test, because a zero word decodes to their defaults.
Decimal Value::as_decimal() const { return rec_.value ? unbox<Decimal>(rec_.value) : decimal_from_int(0); }
Date Value::as_date() const { return word_date(rec_.value); }
Time Value::as_time() const { return word_time(rec_.value); }
DateTime Value::as_datetime() const { return rec_.value ? unbox<DateTime>(rec_.value) : kDefaultDateTime; }

bool Value::assign_datetime_unshared(const DateTime& v) {
  // Requiring flags to equal exactly kStoragePtr rules out a null, local, array or by-ref record.
  // A holder count of 1 means no other record sees the change.
  if (rec_.type != kTypeDateTime || rec_.value == 0 || rec_.flags != kStoragePtr || shared_holders(rec_.value) != 1)
    return false;
  *reinterpret_cast<DateTime*>(rec_.value) = v;
  return true;
}

std::string_view Value::str() const {
  // Non-strings, arrays, references and a zero word all give an empty view.
  if (rec_.type != kTypeString || !rec_.value || is_array() || is_by_ref()) return {};
  return str_view(reinterpret_cast<const char*>(rec_.value));
}

const char* Value::c_str() const {
  // Unlike str, this tests the null flag, so a null string gives nullptr even if its word is set.
  if (rec_.type != kTypeString || is_null() || is_array() || is_by_ref()) return nullptr;
  return reinterpret_cast<const char*>(rec_.value);
}

std::string_view Value::blob() const {
  if (rec_.type != kTypeBlob || !rec_.value || is_array() || is_by_ref()) return {};
  return unbox<std::string>(rec_.value);
}

double Value::to_double() const {
  switch (rec_.type) {
    case kTypeInteger:
      return as_int16();
    case kTypeLong:
      return as_int32();
    case kTypeUint:
      return as_uint16();
    case kTypeUlong:
      return as_uint32();
    case kTypeLongLong:
      return static_cast<double>(as_int64());
    case kTypeReal:
      return as_float();
    case kTypeDouble:
      return as_double();
    case kTypeDecimal:
      return decimal_to_double(as_decimal());
    case kTypeBoolean:
      return as_bool() ? 1 : 0;
    case kTypeChar:
      return as_char();
    default:
      // Enums read as their 16-bit value. Every other non-numeric type (strings, dates, objects)
      // gives 0.
      return is_enum() ? as_int16() : 0.0;
  }
}

int64_t truncate_double(double d) {
  if (std::isnan(d)) return 0;
  // 9.2233720368547758e18 is 2^63, and every double at or above it saturates. For example, 1e19
  // gives INT64_MAX. NaN gives 0, and -2.7 truncates to -2.
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

std::optional<float> real_of_double(double d) {
  // kBeyond lies halfway between the largest float and 2^128, the first double that would round to
  // infinity.
  constexpr double kBeyond = 0x1.ffffffp+127;  // halfway between the largest real and 2^128
  if (!std::isfinite(d)) return static_cast<float>(d);
  if (std::fabs(d) >= kBeyond) return std::nullopt;
  // Doubles between the largest float and kBeyond are clamped to the largest float, keeping their
  // sign.
  if (std::fabs(d) > std::numeric_limits<float>::max()) return std::copysign(std::numeric_limits<float>::max(), d);
  return static_cast<float>(d);
}

int64_t Value::to_int64() const {
  switch (rec_.type) {
    case kTypeInteger:
      return as_int16();
    case kTypeLong:
      return as_int32();
    case kTypeUint:
      return as_uint16();
    case kTypeUlong:
      return as_uint32();
    case kTypeLongLong:
      return as_int64();
    case kTypeReal:
      return truncate_double(as_float());
    case kTypeDouble:
      return truncate_double(as_double());
    case kTypeDecimal: {
      auto v = decimal_to_int64(as_decimal());
      // A decimal that fits in 64 bits converts exactly. One that does not goes through double and
      // saturates in truncate_double.
      return v ? *v : truncate_double(decimal_to_double(as_decimal()));
    }
    case kTypeBoolean:
      return as_bool() ? 1 : 0;
    case kTypeChar:
      return as_char();
    default:
      return is_enum() ? as_int16() : 0;
  }
}

void Value::set_null(bool null) {
  // Rewrites the whole record with only the null bit changed; the value word stays as it was.
  put(rec_.value, null ? rec_.flags | kFlagNull : rec_.flags & ~kFlagNull, rec_.type);
}

Value DecimalValue(const Decimal& v) { return Value::pointer(kTypeDecimal, share(v)); }
Value String(std::string_view v) { return Value::string(v); }
Value BlobValue(std::string_view bytes) { return Value::pointer(kTypeBlob, share(std::string(bytes))); }
// The string is moved into the shared box, so its bytes are never copied.
Value BlobValue(std::string&& bytes) { return Value::pointer(kTypeBlob, share(std::move(bytes))); }
Value BlobValue(const char* bytes) { return BlobValue(std::string_view(bytes)); }
Value DateValue(const Date& v) { return Value::word(kTypeDate, date_word(v)); }
Value TimeValue(const Time& v) { return Value::word(kTypeTime, time_word(v)); }
Value DateTimeValue(const DateTime& v) { return Value::pointer(kTypeDateTime, share(v)); }
Value EnumValue(uint16_t enum_type, int16_t v) {
  return Value::inline16(enum_type, static_cast<uint16_t>(v));
}

Value ObjectValue(Object* o, uint16_t type) {
  // A structure is cloned before it is held, so the new record never shares the caller's instance.
  // A null o gives a zero word without the null flag.
  if (o && is_structure(o)) o = clone_structure(o);
  object_hold(o);
  return Value::pointer(type, reinterpret_cast<uintptr_t>(o));
}

Value ArrayValue(Array array) {
  uint16_t t = array.element_type();
  // The record's type is the element type; kFlagArray marks the word as an Array.
  return Value::pointer(t, share(std::move(array)), kFlagArray);
}

namespace {

// The whole number a numeric value stores as, with the fraction dropped toward zero.
int64_t whole_of(const Value& v) { return v.to_int64(); }

}  // namespace

bool convert_in_place_to_other(Value& v, uint16_t target) {
  // v is reassigned only on success, so a failed conversion leaves it untouched.
  std::optional<Value> c = convert(v, target);
  if (!c) return false;
  v = std::move(*c);
  return true;
}

std::optional<Value> convert(const Value& v, uint16_t target) {
  // An array or an any target is answered as an unconverted copy.
  if (target == kTypeAny || v.is_array()) return v;
  if (v.type() == target) return v;
  bool null = v.is_null();
  auto result = [&](Value r) {
    // Every converted result keeps the source's null flag. A null long converts to a null integer
    // built from its stored bits.
    r.set_null(null);
    return std::optional<Value>(std::move(r));
  };
  if (is_object_type(target)) {
    // A non-object source converts only when it is null, and then becomes a typed null of the
    // target class.
    if (!v.is_object_type()) return null ? std::optional<Value>(Null(target)) : std::nullopt;
    return v;  // the object keeps its class; callers check the class where it matters
  }
  if (is_enum_type(target)) {
    // Whole numbers and enums wrap to 16 bits, so 70000 becomes 4464.
    if (v.is_enum() || is_whole_type(v.type())) return result(EnumValue(target, wrap16(whole_of(v))));
    return std::nullopt;
  }
  bool from_number = v.is_numeric() || v.is_enum();
  switch (target) {
    case kTypeInteger:
      // The number is wrapped to 16 bits: a long 40000 becomes -25536, and a double 2.9 becomes 2.
      if (from_number) return result(Integer(wrap16(whole_of(v))));
      break;
    case kTypeLong:
      if (from_number) return result(Long(wrap32(whole_of(v))));
      break;
    case kTypeUint:
      // The plain cast wraps, so -1 becomes 65535.
      if (from_number) return result(UInt(static_cast<uint16_t>(whole_of(v))));
      break;
    case kTypeUlong:
      if (from_number) return result(ULong(static_cast<uint32_t>(whole_of(v))));
      break;
    case kTypeLongLong:
      if (from_number) return result(LongLong(whole_of(v)));
      break;
    case kTypeReal:
      if (from_number) return result(Real(static_cast<float>(v.to_double())));
      break;
    case kTypeDouble:
      if (v.type() == kTypeDecimal) return result(Double(decimal_to_double(v.as_decimal())));
      if (from_number) return result(Double(v.to_double()));
      break;
    case kTypeDecimal:
      // Whole types convert exactly. Others go through a double, and a double that
      // decimal_from_double refuses makes the conversion fail.
      if (is_whole_type(v.type())) return result(DecimalValue(decimal_from_int(whole_of(v))));
      if (from_number) {
        auto d = decimal_from_double(v.to_double());
        if (d) return result(DecimalValue(*d));
        return std::nullopt;
      }
      break;
    case kTypeString:
      if (v.type() == kTypeChar) return result(String(std::string(1, static_cast<char>(v.as_char()))));
      if (v.type() == kTypeAny && null) return Null(kTypeString);
      break;
    case kTypeChar:
      if (v.type() == kTypeString) {
        auto s = v.str();
        // Only the first byte is kept; an empty string gives char 0.
        return result(Char(s.empty() ? 0 : static_cast<unsigned char>(s[0])));
      }
      if (from_number) return result(Char(static_cast<unsigned char>(whole_of(v))));
      break;
    case kTypeDate:
      if (v.type() == kTypeDateTime) return result(DateValue(v.as_datetime().date));
      break;
    case kTypeTime:
      if (v.type() == kTypeDateTime) return result(TimeValue(v.as_datetime().time));
      break;
    case kTypeDateTime:
      // The time part is kDefaultTime.
      if (v.type() == kTypeDate) return result(DateTimeValue(DateTime{v.as_date(), kDefaultTime}));
      break;
    default:
      break;
  }
  // A null any converts to a null of any type.
  if (v.type() == kTypeAny && null) return Null(target);
  // Any pair of types not handled above does not convert, for example a string into a long.
  return std::nullopt;
}

bool convertible(const Value& v, uint16_t target) {
  // The same rules as convert, answered without building the converted value.
  if (target == kTypeAny || v.is_array() || v.type() == target) return true;
  bool null = v.is_null();
  if (is_object_type(target)) return v.is_object_type() || null;
  if (is_enum_type(target)) return v.is_enum() || is_whole_type(v.type());
  bool from_number = v.is_numeric() || v.is_enum();
  switch (target) {
    case kTypeInteger:
    case kTypeLong:
    case kTypeUint:
    case kTypeUlong:
    case kTypeLongLong:
    case kTypeReal:
      if (from_number) return true;
      break;
    case kTypeDouble:
      if (v.type() == kTypeDecimal || from_number) return true;
      break;
    case kTypeDecimal:
      if (is_whole_type(v.type())) return true;
      // Only a decimal target from a non-whole number has to be attempted, because
      // decimal_from_double can refuse it.
      if (from_number) return decimal_from_double(v.to_double()).has_value();
      break;
    case kTypeString:
      if (v.type() == kTypeChar) return true;
      break;
    case kTypeChar:
      if (v.type() == kTypeString || from_number) return true;
      break;
    case kTypeDate:
    case kTypeTime:
      if (v.type() == kTypeDateTime) return true;
      break;
    case kTypeDateTime:
      if (v.type() == kTypeDate) return true;
      break;
    default:
      break;
  }
  // As in convert, a null any is convertible to every type.
  return v.type() == kTypeAny && null;
}

}  // namespace qmrt
