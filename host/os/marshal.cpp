/*
 * Copies records between the runtime's structure values and native records, and checks that a
 * module's structure declarations match the records it marshals. Fields wraps one structure
 * object, finds a field by position or name, and clears its ok flag on any miss, failed conversion
 * or write it may not make. load and store walk Record<R>::kFields in order and pick the read or
 * write for each member by its C++ type, recursing into nested records. Both first hold the
 * structure's declared fields against that list, so a mismatched declaration fails before any
 * field is copied. A table of the marshalled records answers lookups by name, and a check
 * registered with the runtime during static initialization reports any structure declared
 * otherwise.
 */
#include "host/os/marshal.h"

#include <algorithm>
#include <tuple>
#include <type_traits>

#include "host/os/marshalled_records.h"
#include "host/runtime/array.h"
#include "host/runtime/class.h"
#include "host/runtime/runtime.h"

namespace qmrt::os {
namespace {

int64_t number_of(const Value& v) {
  // Null and arrays read as 0, as does any type not handled below; a boolean reads 1 or 0.
  if (v.is_null() || v.is_array()) return 0;
  if (v.type() == kTypeBoolean) return v.as_bool() ? 1 : 0;
  if (v.type() == kTypeChar) return v.as_char();
  if (v.is_enum()) return v.enum_value();
  if (v.is_numeric()) return v.to_int64();
  return 0;
}

// The 16-bit and 32-bit types wrap to their width; for example 70000 stored as uint becomes 4464
// (70000 - 65536). Other types go through convert, which may answer nothing, and callers treat
// that as failure.
std::optional<Value> number_as(int64_t v, uint16_t type) {
  switch (type) {
    case kTypeBoolean:
      return Boolean(v != 0);
    case kTypeAny:
      return LongLong(v);
    case kTypeInteger:
      return Integer(wrap16(v));
    case kTypeUint:
      return UInt(static_cast<uint16_t>(v));
    case kTypeLong:
      return Long(wrap32(v));
    case kTypeUlong:
      return ULong(static_cast<uint32_t>(v));
    case kTypeChar:
      return Char(static_cast<unsigned char>(v));
    default:
      return convert(LongLong(v), type);
  }
}

template <class Ch>
void to_native(const std::optional<std::string>& text, Ch* out, size_t n) {
  // The whole buffer is set to NUL first, so a null text leaves an empty string. At most n - 1
  // encoded units are copied, keeping the final NUL: with n 14 and a 20-unit text, 13 units are
  // copied.
  std::fill_n(out, n, Ch{});
  if (!text) return;
  auto s = Encoding<Ch>::encode(*text);
  std::copy_n(s.data(), std::min(s.size(), n - 1), out);
}

template <class Ch>
std::string from_native(const Ch* in, size_t n) {
  // Stops at the first NUL or at n, so a buffer with no NUL still ends at its bound.
  size_t len = 0;
  while (len < n && in[len] != Ch{}) ++len;
  return Encoding<Ch>::decode(std::basic_string_view<Ch>(in, len));
}

std::string declared_type(const TypeDecl& t) {
  // Spells a type as the record lists compare it: "char[260]" for a bounded array, "char[]" for an
  // unbounded one, the bare name otherwise.
  if (!t.is_array) return t.name;
  return t.name + (t.bounded ? "[" + std::to_string(t.upper) + "]" : "[]");
}

bool same_type(const TypeDecl& t, std::string_view want) {
  return t.is_array ? declared_type(t) == want : t.name == want;
}

// Whether the n fields `at(0)`..`at(n - 1)` (VarDecl pointers, in declared
// order) are those of Record<R>, of their types; the first difference in `why`.
// Marshalling asks this on every call, so nothing is built unless they differ.
template <class R, class At>
bool matches(size_t count, At at, std::string* why) {
  // The number of fields Record<R> lists, taken from its tuple.
  constexpr size_t n = std::tuple_size_v<std::remove_const_t<decltype(Record<R>::kFields)>>;
  std::string difference;
  size_t i = 0;
  auto one = [&](const auto& f) {
    // After the first difference, each later field only advances i, so `why` names the earliest
    // one.
    if (difference.empty()) {
      const std::string_view record = Record<R>::kName;
      auto expected = [&] { return std::string(f.type) + " " + std::string(f.name); };
      if (i >= count) {
        difference = std::string(record) + " lacks field " + std::to_string(i + 1) + ", " + expected();
      } else {
        const VarDecl& v = *at(i);
        // A field matches by name and by either listed type; ch_description, for example, may be
        // declared as string or as char.
        if (v.name != f.name ||
            (!same_type(v.type, f.type) && (f.other_type.empty() || !same_type(v.type, f.other_type))))
          difference = std::string(record) + " field " + std::to_string(i + 1) + " is " +
                       declared_type(v.type) + " " + v.name + ", not " + expected();
      }
    }
    ++i;
  };
  std::apply([&](const auto&... f) { (one(f), ...); }, Record<R>::kFields);
  // Reached only when every listed field matched: extra declared fields show up here as a count
  // difference.
  if (difference.empty() && count != n)
    difference =
        std::string(Record<R>::kName) + " has " + std::to_string(count) + " fields, not " + std::to_string(n);
  if (why) *why = difference;
  return difference.empty();
}

template <class R>
bool matches_list(const std::vector<const VarDecl*>& vars, std::string* why) {
  return matches<R>(
      vars.size(), [&](size_t i) { return vars[i]; }, why);
}

// Whether the structure a record value is of declares Record<R>.
template <class R>
bool declares(const Class* c) {
  // A null class never matches, and no reason text is built.
  return c && matches<R>(
                  c->variables.size(), [&](size_t i) { return c->variables[i].decl; }, nullptr);
}

template <class M>
void read(Fields& f, size_t i, M& m);
template <class M>
void write(Fields& f, size_t i, const M& m);

template <class R>
bool load_fields(Fields f, R& r) {
  // The declaration is checked before anything is read, so a mismatch returns false with r
  // untouched.
  if (!f.ok() || !declares<R>(f.structure())) return false;
  size_t i = 0;
  // The comma fold runs left to right, so i++ gives each member the position of its field in the
  // list.
  std::apply([&](const auto&... field) { (read(f, i++, r.*field.member), ...); }, Record<R>::kFields);
  // A missing field or a failed nested record during the reads has cleared ok.
  return f.ok();
}

template <class R>
bool store_fields(Fields f, const R& r) {
  if (!f.ok() || !declares<R>(f.structure())) return false;
  size_t i = 0;
  std::apply([&](const auto&... field) { (write(f, i++, r.*field.member), ...); }, Record<R>::kFields);
  return f.ok();
}

template <class M>
void read(Fields& f, size_t i, M& m) {
  // bool is tested before the integral case because bool is integral too.
  if constexpr (std::is_same_v<M, bool>) {
    m = f.number(i) != 0;
  } else if constexpr (std::is_integral_v<M>) {
    m = static_cast<M>(f.number(i));
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    m = f.text(i);
  } else if constexpr (std::is_array_v<M>) {
    to_native(f.text(i), m, std::extent_v<M>);
  } else if (!load_fields(f.record(i), m)) {
    f.fail();
  }
}

template <class M>
void write(Fields& f, size_t i, const M& m) {
  if constexpr (std::is_same_v<M, bool>) {
    f.set_bool(i, m);
  } else if constexpr (std::is_integral_v<M>) {
    f.set_number(i, m);
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    // A null text leaves the field as it was.
    if (m) f.set_text(i, *m);
  } else if constexpr (std::is_array_v<M>) {
    f.set_text(i, from_native(m, std::extent_v<M>));
  } else if (!store_fields(f.record(i), m)) {
    f.fail();
  }
}

}  // namespace

Fields::Fields(Object* o, bool writable) {
  // Only a structure object with a class gives an ok Fields; otherwise object_ stays null and
  // every access fails.
  if (o && is_structure(o) && o->cls) {
    object_ = o;
    writable_ = writable;
    ok_ = true;
  }
}

Fields::Fields(const Value& record) : Fields(record.is_array() ? nullptr : record.object(), false) {}

Fields::Fields(Value& record) : Fields(record.is_array() ? nullptr : record.object_for_write(), true) {}

Value* Fields::field_to_write(FieldKey f, const Class::Variable** var) {
  // A write through a read-only Fields fails rather than change the object.
  if (!writable_) {
    ok_ = false;
    return nullptr;
  }
  return field(f, var);
}

Value* Fields::field(FieldKey f, const Class::Variable** var) {
  if (!object_) {
    ok_ = false;
    return nullptr;
  }
  size_t pos = f.position;
  // SIZE_MAX marks a key given by name; an unknown name also maps to SIZE_MAX and fails the bound
  // check below.
  if (pos == SIZE_MAX) {
    int32_t named = object_->cls->variable_position(f.name);
    pos = named < 0 ? SIZE_MAX : static_cast<size_t>(named);
  }
  // Both the object's values and the class's variables must reach pos.
  if (pos >= object_->vars.size() || pos >= object_->cls->variables.size()) {
    ok_ = false;
    return nullptr;
  }
  if (var) *var = &object_->cls->variables[pos];
  return &object_->vars[pos];
}

int64_t Fields::number(FieldKey name) {
  Value* v = field(name);
  return v ? number_of(*v) : 0;
}

std::optional<std::string> Fields::text(FieldKey name) {
  Value* v = field(name);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_array()) {
    std::string s;
    for (const Value& e : v->array()->items()) {
      // A char array is read up to its first null element or NUL char.
      if (e.is_null() || e.as_char() == 0) break;
      s += static_cast<char>(e.as_char());
    }
    return s;
  }
  if (v->type() == kTypeString) return std::string(v->str());
  if (v->type() == kTypeChar)
    return v->as_char() ? std::string(1, static_cast<char>(v->as_char())) : std::string();
  return std::nullopt;
}

Fields Fields::record(FieldKey name) {
  // The field itself, never a copy: a copied structure is another instance.
  Value* v = field(name);
  // The nested Fields inherits writability; a null, missing or array field gives a failed inner
  // view and marks this one failed.
  Fields inner(!v || v->is_array() ? nullptr : writable_ ? v->object_for_write() : v->object(), writable_);
  if (!inner.ok()) ok_ = false;
  return inner;
}

void Fields::set_number(FieldKey name, int64_t v) {
  const Class::Variable* var = nullptr;
  Value* f = field_to_write(name, &var);
  if (!f) return;
  // An array field cannot hold a number; when conversion fails, the field keeps its old value.
  auto stored = var->decl->type.is_array ? std::nullopt : number_as(v, var->type);
  if (!stored) {
    ok_ = false;
    return;
  }
  *f = std::move(*stored);
}

void Fields::set_bool(FieldKey name, bool v) { set_number(name, v ? 1 : 0); }

void Fields::set_text(FieldKey name, std::string_view text) {
  const Class::Variable* var = nullptr;
  Value* f = field_to_write(name, &var);
  if (!f) return;
  if (f->is_array()) {
    if (f->array()->element_type() != kTypeChar) {
      ok_ = false;
      return;
    }
    Array* a = f->array_for_write();
    // The text is cut at any embedded NUL.
    std::string_view s = text.substr(0, text.find('\0'));
    if (a->is_bounded()) {
      auto bound = static_cast<size_t>(a->upper_bound());
      // utf8_prefix keeps at most bound - 1 bytes, leaving room for the NUL; a bound of 0 keeps
      // nothing.
      s = bound ? utf8_prefix(s, bound - 1) : std::string_view();
      auto& items = a->items();
      for (size_t i = 0; i < s.size(); ++i) items[i] = Char(static_cast<unsigned char>(s[i]));
      // The rest is NUL: what the array held before ends at its own NUL (or
      // null), and nothing past that is ever written.
      for (size_t i = s.size(); i < bound; ++i) {
        // Example: an array holding "hello" with bound 14 is set to "hi". Positions 2..5 become
        // NUL, and the loop stops at 5, the old end, so positions 6..13 are never written.
        bool was_end = items[i].is_null() || items[i].as_char() == 0;
        items[i] = Char(0);
        if (was_end && i > s.size()) break;
      }
    } else {
      // An unbounded array is rebuilt as the text plus one NUL.
      a->items().clear();
      for (char c : s) a->push_back(Char(static_cast<unsigned char>(c)));
      a->push_back(Char(0));
    }
    return;
  }
  // A string or any field takes the text; a char field takes its first byte, or 0 when empty; any
  // other type fails.
  if (var->type == kTypeString || var->type == kTypeAny)
    *f = String(text);
  else if (var->type == kTypeChar)
    *f = Char(text.empty() ? 0 : static_cast<unsigned char>(text[0]));
  else
    ok_ = false;
}

template <class R>
bool load(const Value& record, R& r) {
  // Fields over a const Value is read-only.
  return load_fields(Fields(record), r);
}

template <class R>
bool store(Value& record, const R& r) {
  // A mutable Value selects the writable constructor, which uses object_for_write.
  return store_fields(Fields(record), r);
}

// Instantiated for each record the header names; any other R would not link.
template bool load(const Value&, FileTime&);
template bool load(const Value&, SystemTime&);
template bool load(const Value&, SecurityAttributes&);
template bool load(const Value&, FindData<char>&);
template bool load(const Value&, FindData<char16_t>&);
template bool load(const Value&, OpenInfo&);
template bool load(const Value&, MemoryStatus&);
template bool load(const Value&, Size&);
template bool store(Value&, const FileTime&);
template bool store(Value&, const SystemTime&);
template bool store(Value&, const FindData<char>&);
template bool store(Value&, const FindData<char16_t>&);
template bool store(Value&, const OpenInfo&);
template bool store(Value&, const MemoryStatus&);
template bool store(Value&, const Size&);

namespace {

template <class R>
std::vector<std::string> declarations() {
  std::vector<std::string> r;
  auto one = [&](const auto& f) {
    std::string_view type = f.type;
    // Moves the bound after the name, so "char[260]" with ch_filename gives "char
    // ch_filename[260]".
    size_t bound = type.find('[');
    r.push_back(std::string(type.substr(0, bound)) + " " + std::string(f.name) +
                std::string(bound == std::string_view::npos ? std::string_view() : type.substr(bound)));
  };
  std::apply([&](const auto&... f) { (one(f), ...); }, Record<R>::kFields);
  return r;
}

// Function pointers let one constexpr table hold records of different types.
struct Marshalled {
  std::string_view name;
  bool (*matches)(const std::vector<const VarDecl*>&, std::string*);
  std::vector<std::string> (*declarations)();
};

template <class R>
constexpr Marshalled marshalled() {
  return {Record<R>::kName, &matches_list<R>, &declarations<R>};
}

// FindData<char16_t> has the same name and field list as FindData<char>, so one entry covers both.
constexpr Marshalled kMarshalled[] = {
    marshalled<FileTime>(),       marshalled<SystemTime>(), marshalled<SecurityAttributes>(),
    marshalled<FindData<char>>(), marshalled<OpenInfo>(),   marshalled<MemoryStatus>(),
    marshalled<Size>(),
};

}  // namespace

bool declared_as_marshalled(std::string_view structure, const std::vector<const VarDecl*>& fields,
                            std::string* why) {
  for (const auto& m : kMarshalled)
    if (m.name == structure) return m.matches(fields, why);
  // A name no entry point marshals passes, with an empty reason.
  if (why) why->clear();
  return true;
}

namespace {

// Asked by the runtime of every structure it registers.
std::string declared_otherwise(const ClassDecl& structure) {
  // Answers empty when the structure matches or is not marshalled, otherwise the first difference.
  for (const auto& m : kMarshalled) {
    if (m.name != structure.name) continue;
    std::vector<const VarDecl*> fields;
    for (const VarDecl& v : structure.variables) fields.push_back(&v);
    std::string why;
    return m.matches(fields, &why) ? std::string() : why;
  }
  return {};
}

// Runs during static initialization, registering the check before any structure is registered; the
// flag itself is unused.
[[maybe_unused]] const bool structure_check_registered = [] {
  register_structure_check(&declared_otherwise);
  return true;
}();

}  // namespace

std::vector<std::string> marshalled_declarations(std::string_view structure) {
  for (const auto& m : kMarshalled)
    if (m.name == structure) return m.declarations();
  return {};
}

std::vector<std::string_view> marshalled_structures() {
  std::vector<std::string_view> r;
  for (const auto& m : kMarshalled) r.push_back(m.name);
  return r;
}

int64_t number_arg(const SysCall& c, int n) { return number_of(c.arg(n)); }

void set_number_arg(SysCall& c, int n, int64_t v) {
  // The value is stored in the argument's current type; when conversion fails, the argument is
  // left unchanged.
  if (auto stored = number_as(v, c.arg(n).type())) c.set_arg(n, std::move(*stored));
}

}  // namespace qmrt::os
