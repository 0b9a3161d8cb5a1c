// How the runtime hands a declared external function's arguments to a native
// entry point and back, as the declaration says:
// - a string by value is a copy, NUL-ended, in the entry point's character width;
// - a string by reference is a mutable buffer of the string's current length
//   (plus its NUL), read back after the call up to its first NUL;
// - scalars of every width, by value or by reference (a 16-bit integer too);
// - a record by reference is copied into its native form field by field and
//   back after the call; a record declared by value is passed as a pointer to a
//   temporary copy and not read back;
// - a fixed char array in a record is read up to its first NUL and written
//   NUL-ended, never past its bound.
// The wide forms carry UTF-16 at the boundary; the runtime's texts stay UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/os/unicode.h"
#include "host/os/win32_records.h"
#include "host/runtime/class.h"
#include "host/runtime/declaration.h"
#include "host/runtime/object.h"
#include "host/runtime/system_functions.h"
#include "host/runtime/value.h"

namespace qmrt::os {

// A string argument as the entry point reads it.
template <class Ch>
class InText {
 public:
  explicit InText(const Value& v) : null_(v.is_null() || !is_text(v)) {
    if (!null_) text_ = Encoding<Ch>::encode(v.str());
  }
  const Ch* get() const { return null_ ? nullptr : text_.c_str(); }

 private:
  static bool is_text(const Value& v) { return v.type() == kTypeString && !v.is_array(); }
  bool null_;
  std::basic_string<Ch> text_;
};

// A by-reference string as the entry point writes it.
template <class Ch>
class OutBuffer {
 public:
  explicit OutBuffer(const Value& v) : null_(v.is_null() || v.type() != kTypeString) {
    if (null_) return;
    auto s = Encoding<Ch>::encode(v.str());
    buf_.assign(s.begin(), s.end());
    buf_.push_back(Ch{});
  }
  Ch* data() { return null_ ? nullptr : buf_.data(); }
  // Characters the buffer holds, its NUL included.
  uint32_t capacity() const { return static_cast<uint32_t>(buf_.size()); }
  // What the call left: the text up to the first NUL. A null buffer stays null.
  Value read_back() const {
    if (null_) return Null(kTypeString);
    size_t n = 0;
    while (n < buf_.size() && buf_[n] != Ch{}) ++n;
    return String(Encoding<Ch>::decode(std::basic_string_view<Ch>(buf_.data(), n)));
  }

 private:
  bool null_;
  std::vector<Ch> buf_;
};

// A field of a structure value: named, or at its declared position (0-based).
struct FieldKey {
  FieldKey(std::string_view n) : name(n) {}  // NOLINT(google-explicit-constructor)
  FieldKey(const char* n) : name(n) {}       // NOLINT(google-explicit-constructor)
  FieldKey(size_t p) : position(p) {}        // NOLINT(google-explicit-constructor)
  std::string_view name;
  size_t position = SIZE_MAX;
};

// The fields of a structure value, read and written by name or position. A
// field the structure lacks, or a value that is no structure, marks the
// marshalling failed. Fields over a const record only read: a write through
// them fails the marshalling; over a record of the caller's, a structure the
// record shares with others is made its own before anything is written.
class Fields {
 public:
  explicit Fields(const Value& record);
  explicit Fields(Value& record);
  bool ok() const { return ok_; }
  const Class* structure() const { return object_ ? object_->cls : nullptr; }

  int64_t number(FieldKey f);  // any numeric, char or boolean field; null reads 0
  uint32_t u32(FieldKey f) { return static_cast<uint32_t>(number(f)); }
  uint16_t u16(FieldKey f) { return static_cast<uint16_t>(number(f)); }
  std::optional<std::string> text(FieldKey f);  // a string field or a char array
  Fields record(FieldKey f);

  // Stored in the field's own type (wrapping to its width).
  void set_number(FieldKey f, int64_t v);
  void set_bool(FieldKey f, bool v);
  // A char array gets the text NUL-ended and cut to its bound (a UTF-8 sequence
  // is never cut in two); a string field gets the text.
  void set_text(FieldKey f, std::string_view text);

  void fail() { ok_ = false; }

 private:
  Fields(Object* o, bool writable);
  Value* field(FieldKey f, const Class::Variable** var = nullptr);
  Value* field_to_write(FieldKey f, const Class::Variable** var);
  Object* object_ = nullptr;
  bool writable_ = false;
  bool ok_ = false;
};

// The records of the entry points, copied in and out field by field in the
// order and types the module declares them (host/os/marshalled_records.h: one
// list per record, read by both directions). A structure declared otherwise (a
// field renamed, missing, moved or of another type) fails the marshalling.
// R is FileTime, SystemTime, SecurityAttributes, FindData<char>,
// FindData<char16_t>, OpenInfo, MemoryStatus or Size.
template <class R>
bool load(const Value& record, R& r);
template <class R>
bool store(Value& record, const R& r);

// Whether a structure declared with `fields` (in declared order) is the record
// the entry points marshal under the structure name `structure` ("os_systemtime");
// false with the first difference in `why`. Also true for a structure name no
// entry point marshals.
bool declared_as_marshalled(std::string_view structure, const std::vector<const VarDecl*>& fields,
                            std::string* why);
// The structure names of the records the entry points marshal.
std::vector<std::string_view> marshalled_structures();
// A marshalled record's fields as declarations ("uint ui_wyear", "char
// ch_filename[260]"), in order; empty for a structure no entry point marshals.
std::vector<std::string> marshalled_declarations(std::string_view structure);

// Scalars: the argument's number (null reads 0), and a store through a
// by-reference argument in the type of the variable it names.
int64_t number_arg(const SysCall& c, int n);
void set_number_arg(SysCall& c, int n, int64_t v);

}  // namespace qmrt::os
