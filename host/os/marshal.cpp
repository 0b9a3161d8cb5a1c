#include "host/os/marshal.h"

#include <algorithm>

#include "host/runtime/array.h"
#include "host/runtime/class.h"

namespace qmrt::os {
namespace {

int64_t number_of(const Value& v) {
  if (v.is_null() || v.is_array()) return 0;
  if (v.type() == kTypeBoolean) return v.as_bool() ? 1 : 0;
  if (v.type() == kTypeChar) return v.as_char();
  if (v.is_enum()) return v.enum_value();
  if (v.is_numeric()) return v.to_int64();
  return 0;
}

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
  std::fill_n(out, n, Ch{});
  if (!text) return;
  auto s = Encoding<Ch>::encode(*text);
  std::copy_n(s.data(), std::min(s.size(), n - 1), out);
}

template <class Ch>
std::string from_native(const Ch* in, size_t n) {
  size_t len = 0;
  while (len < n && in[len] != Ch{}) ++len;
  return Encoding<Ch>::decode(std::basic_string_view<Ch>(in, len));
}

}  // namespace

Fields::Fields(const Value& record) {
  Object* o = record.is_array() ? nullptr : record.object();
  if (o && is_structure(o) && o->cls) {
    object_ = o;
    ok_ = true;
  }
}

Value* Fields::field(std::string_view name, const Class::Variable** var) {
  if (!object_) {
    ok_ = false;
    return nullptr;
  }
  int32_t pos = object_->cls->variable_position(name);
  if (pos < 0 || static_cast<size_t>(pos) >= object_->vars.size() ||
      static_cast<size_t>(pos) >= object_->cls->variables.size()) {
    ok_ = false;
    return nullptr;
  }
  if (var) *var = &object_->cls->variables[static_cast<size_t>(pos)];
  return &object_->vars[static_cast<size_t>(pos)];
}

int64_t Fields::number(std::string_view name) {
  Value* v = field(name);
  return v ? number_of(*v) : 0;
}

std::optional<std::string> Fields::text(std::string_view name) {
  Value* v = field(name);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_array()) {
    std::string s;
    for (const Value& e : v->array()->items()) {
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

Fields Fields::record(std::string_view name) {
  // The field itself, never a copy: a copied structure is another instance.
  static const Value kNone;
  Value* v = field(name);
  Fields inner(v ? static_cast<const Value&>(*v) : kNone);
  if (!inner.ok()) ok_ = false;
  return inner;
}

void Fields::set_number(std::string_view name, int64_t v) {
  const Class::Variable* var = nullptr;
  Value* f = field(name, &var);
  if (!f) return;
  auto stored = var->decl->type.is_array ? std::nullopt : number_as(v, var->type);
  if (!stored) {
    ok_ = false;
    return;
  }
  *f = std::move(*stored);
}

void Fields::set_bool(std::string_view name, bool v) { set_number(name, v ? 1 : 0); }

void Fields::set_text(std::string_view name, std::string_view text) {
  const Class::Variable* var = nullptr;
  Value* f = field(name, &var);
  if (!f) return;
  if (f->is_array()) {
    Array* a = f->array();
    if (a->element_type() != kTypeChar) {
      ok_ = false;
      return;
    }
    std::string_view s = text.substr(0, text.find('\0'));
    if (a->is_bounded()) {
      auto bound = static_cast<size_t>(a->upper_bound());
      s = bound ? utf8_prefix(s, bound - 1) : std::string_view();
      auto& items = a->items();
      for (size_t i = 0; i < s.size(); ++i) items[i] = Char(static_cast<unsigned char>(s[i]));
      // The rest is NUL: what the array held before ends at its own NUL (or
      // null), and nothing past that is ever written.
      for (size_t i = s.size(); i < bound; ++i) {
        bool was_end = items[i].is_null() || items[i].as_char() == 0;
        items[i] = Char(0);
        if (was_end && i > s.size()) break;
      }
    } else {
      a->items().clear();
      for (char c : s) a->push_back(Char(static_cast<unsigned char>(c)));
      a->push_back(Char(0));
    }
    return;
  }
  if (var->type == kTypeString || var->type == kTypeAny)
    *f = String(text);
  else if (var->type == kTypeChar)
    *f = Char(text.empty() ? 0 : static_cast<unsigned char>(text[0]));
  else
    ok_ = false;
}

FileTime Fields::file_time(std::string_view name) {
  FileTime t;
  if (!load(record(name), t)) ok_ = false;
  return t;
}

void Fields::set_file_time(std::string_view name, const FileTime& t) {
  if (!store(record(name), t)) ok_ = false;
}

bool load(Fields f, FileTime& t) {
  t.low = f.u32("ul_lowdatetime");
  t.high = f.u32("ul_highdatetime");
  return f.ok();
}

bool store(Fields f, const FileTime& t) {
  f.set_number("ul_lowdatetime", t.low);
  f.set_number("ul_highdatetime", t.high);
  return f.ok();
}

bool load(Fields f, SystemTime& t) {
  t.year = f.u16("ui_wyear");
  t.month = f.u16("ui_wmonth");
  t.day_of_week = f.u16("ui_wdayofweek");
  t.day = f.u16("ui_wday");
  t.hour = f.u16("ui_whour");
  t.minute = f.u16("ui_wminute");
  t.second = f.u16("ui_wsecond");
  t.milliseconds = f.u16("ui_wmilliseconds");
  return f.ok();
}

bool store(Fields f, const SystemTime& t) {
  f.set_number("ui_wyear", t.year);
  f.set_number("ui_wmonth", t.month);
  f.set_number("ui_wdayofweek", t.day_of_week);
  f.set_number("ui_wday", t.day);
  f.set_number("ui_whour", t.hour);
  f.set_number("ui_wminute", t.minute);
  f.set_number("ui_wsecond", t.second);
  f.set_number("ui_wmilliseconds", t.milliseconds);
  return f.ok();
}

bool load(Fields f, SecurityAttributes& s) {
  s.length = f.u32("ul_length");
  s.descriptor = f.text("ch_description");
  s.inherit = f.number("b_inherit") != 0;
  return f.ok();
}

bool load(Fields f, OpenInfo& o) {
  o.length = static_cast<uint8_t>(f.number("c_length"));
  o.fixed_disk = static_cast<uint8_t>(f.number("c_fixed_disk"));
  o.error = f.u16("ui_dos_error");
  o.reserved1 = f.u16("ui_na1");
  o.reserved2 = f.u16("ui_na2");
  to_native(f.text("c_pathname"), o.path_name, kOfsPathLength);
  return f.ok();
}

bool store(Fields f, const OpenInfo& o) {
  f.set_number("c_length", o.length);
  f.set_number("c_fixed_disk", o.fixed_disk);
  f.set_number("ui_dos_error", o.error);
  f.set_number("ui_na1", o.reserved1);
  f.set_number("ui_na2", o.reserved2);
  f.set_text("c_pathname", from_native(o.path_name, kOfsPathLength));
  return f.ok();
}

bool load(Fields f, MemoryStatus& m) {
  m.length = f.u32("ul_length");
  m.memory_load = f.u32("ul_memoryload");
  m.total_phys = f.u32("ul_totalphys");
  m.avail_phys = f.u32("ul_availphys");
  m.total_page_file = f.u32("ul_totalpagefile");
  m.avail_page_file = f.u32("ul_availpagefile");
  m.total_virtual = f.u32("ul_totalvirtual");
  m.avail_virtual = f.u32("ul_availvirtual");
  return f.ok();
}

bool store(Fields f, const MemoryStatus& m) {
  f.set_number("ul_length", m.length);
  f.set_number("ul_memoryload", m.memory_load);
  f.set_number("ul_totalphys", m.total_phys);
  f.set_number("ul_availphys", m.avail_phys);
  f.set_number("ul_totalpagefile", m.total_page_file);
  f.set_number("ul_availpagefile", m.avail_page_file);
  f.set_number("ul_totalvirtual", m.total_virtual);
  f.set_number("ul_availvirtual", m.avail_virtual);
  return f.ok();
}

bool load(Fields f, Size& s) {
  s.cx = static_cast<int32_t>(f.number("l_cx"));
  s.cy = static_cast<int32_t>(f.number("l_cy"));
  return f.ok();
}

bool store(Fields f, const Size& s) {
  f.set_number("l_cx", s.cx);
  f.set_number("l_cy", s.cy);
  return f.ok();
}

template <class Ch>
bool load(Fields f, FindData<Ch>& d) {
  d.attributes = f.u32("ul_fileattributes");
  d.creation = f.file_time("str_creationtime");
  d.last_access = f.file_time("str_lastaccesstime");
  d.last_write = f.file_time("str_lastwritetime");
  d.size_high = f.u32("ul_filesizehigh");
  d.size_low = f.u32("ul_filesizelow");
  d.reserved0 = f.u32("ul_reserved0");
  d.reserved1 = f.u32("ul_reserved1");
  to_native(f.text("ch_filename"), d.file_name, kMaxPath);
  to_native(f.text("ch_alternatefilename"), d.alternate_file_name, kAltNameLength);
  return f.ok();
}

template <class Ch>
bool store(Fields f, const FindData<Ch>& d) {
  f.set_number("ul_fileattributes", d.attributes);
  f.set_file_time("str_creationtime", d.creation);
  f.set_file_time("str_lastaccesstime", d.last_access);
  f.set_file_time("str_lastwritetime", d.last_write);
  f.set_number("ul_filesizehigh", d.size_high);
  f.set_number("ul_filesizelow", d.size_low);
  f.set_number("ul_reserved0", d.reserved0);
  f.set_number("ul_reserved1", d.reserved1);
  f.set_text("ch_filename", from_native(d.file_name, kMaxPath));
  f.set_text("ch_alternatefilename", from_native(d.alternate_file_name, kAltNameLength));
  return f.ok();
}

template bool load<char>(Fields, FindData<char>&);
template bool load<char16_t>(Fields, FindData<char16_t>&);
template bool store<char>(Fields, const FindData<char>&);
template bool store<char16_t>(Fields, const FindData<char16_t>&);

int64_t number_arg(const SysCall& c, int n) { return number_of(c.arg(n)); }

void set_number_arg(SysCall& c, int n, int64_t v) {
  if (auto stored = number_as(v, c.arg(n).type())) c.set_arg(n, std::move(*stored));
}

}  // namespace qmrt::os
