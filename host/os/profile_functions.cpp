// The runtime's profile and registry functions, as scripts call them:
//   profilestring(file, section, key, default) -> string: the key's value, trimmed and without one pair of
//   matching quotes (" or ') around it; the default when missing
//   profileint(file, section, key, integer default) -> integer: the value's leading whole number (its
//   digits taken modulo 2^32, at any length), or the default when it starts with none
//   setprofilestring(file, section, key, value) -> integer 1, or -1 registryget(key, valuename {,
//   valuetype}, ref value) -> integer 1 found (value set), -1 registryset(key, valuename {, valuetype},
//   value) -> integer 1, -1 registrydelete(key, valuename) -> integer 1, -1 ("" as the value name deletes the
//   key) registrykeys(key, ref string subkeys[]) -> integer 1, -1 registryvalues(key, ref string
//   valuenames[]) -> integer 1, -1
// INI files follow the grammar of ini_grammar.h; parsed files are cached and
// read again when they change; a write replaces the file whole and atomically.
#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <utility>

#include "host/os/atomic_file.h"
#include "host/os/ini_grammar.h"
#include "host/os/profile_engine.h"
#include "host/os/registry_store.h"
#include "host/runtime/array.h"
#include "host/runtime/system_functions.h"

namespace qmrt::os {
namespace {

struct ProfileService : Service {
  explicit ProfileService(Runtime& rt) : registry(os_settings(rt)) {}
  ProfileCache cache;
  RegistryStore registry;
};

ProfileService& profiles(SysCall& c) { return c.runtime().service<ProfileService>(); }

// The file of a profile, opened once and checked as opened: the Unix side
// reads through a link as it stands; the Windows side only while what the link
// leads to stays on its drive, and every write goes to the link's target.
// `for_write` also finds the place of a file that is not there yet. Answers
// false when the profile may not be read or written there; `key` receives the
// name that the cache keeps the file's document by. A read whose file is as
// the cache last read it (`cached`) is answered from there without an open.
bool open_profile(SysCall& c, std::string_view name, bool for_write, MappedFile& out, std::string& key,
                  const IniDocument** cached = nullptr) {
  OsService& os = os_service(c.runtime());
  MappedPath m;
  if (!map_runtime_path(os, name, m) || m.is_root) return false;
  key = m.posix;
  PathStyle style = os.settings.windows_paths() ? PathStyle::kWindows : PathStyle::kPosix;
  if (for_write) {
    int e = open_for_replacement(m, style, false, out);
    return e == 0 || (e == ENOENT && out.missing);
  }
  struct stat st {};
  if (cached && look_mapped(m, style, st) == 0 && (*cached = profiles(c).cache.find(key, st)))
    return true;
  return open_mapped_file(m, style, O_RDONLY, out) == 0;
}

std::string_view line_end(SysCall& c) {
  switch (os_settings(c.runtime()).environment().os_type.value_or(-1)) {
    case 0:
    case 1:
      return "\r\n";
    case 2:
      return "\r";
    default:
      return "\n";
  }
}

std::optional<std::string_view> profile_value(SysCall& c) {
  if (c.arg(1).is_null() || c.arg(2).is_null() || c.arg(3).is_null()) return std::nullopt;
  MappedFile file;
  std::string key;
  const IniDocument* doc = nullptr;
  if (open_profile(c, c.arg(1).str(), false, file, key, &doc) && !doc)
    doc = profiles(c).cache.load(key, file.fd.get(), file.status);
  auto value = doc ? doc->get(c.arg(2).str(), c.arg(3).str()) : std::nullopt;
  // A value written in quotes reads without them, as the platform reads it;
  // writes store the text as given.
  if (value && value->size() >= 2 && value->front() == value->back() &&
      (value->front() == '"' || value->front() == '\''))
    value = value->substr(1, value->size() - 2);
  return value;
}

// The leading whole number of a profile value as the platform's profile reader
// takes it: a sign, then every digit, kept modulo 2^32 however many there are.
std::optional<int32_t> leading_profile_number(std::string_view s) {
  s = ini::trim(s);
  bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  uint32_t v = 0;
  size_t digits = 0;
  for (; digits < s.size() && s[digits] >= '0' && s[digits] <= '9'; ++digits)
    v = v * 10u + static_cast<uint32_t>(s[digits] - '0');
  if (digits == 0) return std::nullopt;
  return static_cast<int32_t>(negative ? 0u - v : v);
}

std::optional<int64_t> leading_number(std::string_view s) {
  s = ini::trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc()) return std::nullopt;
  return v;
}

// A registry value into the variable that receives it, in that variable's type.
std::optional<Value> registry_value(const std::string& text, uint16_t type) {
  if (type == kTypeString || type == kTypeAny) return String(text);
  auto n = leading_number(text);
  if (!n) return std::nullopt;
  return convert(LongLong(*n), type);
}

std::optional<std::string> registry_text(const Value& v) {
  if (v.is_null() || v.is_array()) return std::nullopt;
  if (v.type() == kTypeString) return std::string(v.str());
  if (v.is_numeric() || v.is_enum()) return std::to_string(v.is_enum() ? v.enum_value() : v.to_int64());
  return std::nullopt;
}

Value string_array(const std::vector<std::string>& items) {
  Array a(kTypeString);
  for (const auto& s : items) a.push_back(String(s));
  return ArrayValue(std::move(a));
}

}  // namespace

QMRT_SYSTEM_FUNCTION(profilestring, 4, 4) {
  auto v = profile_value(c);
  c.answer(v ? String(*v) : c.arg(4));
  return true;
}

QMRT_SYSTEM_FUNCTION(profileint, 4, 4) {
  auto v = profile_value(c);
  auto n = v ? leading_profile_number(*v) : std::nullopt;
  c.answer(n ? Integer(wrap16(*n)) : c.arg(4));
  return true;
}

QMRT_SYSTEM_FUNCTION(setprofilestring, 4, 4) {
  c.answer(Integer(-1));
  if (c.any_null()) return true;
  MappedFile file;
  std::string path;
  if (!open_profile(c, c.arg(1).str(), true, file, path)) return true;
  bool exists = file.fd.get() >= 0;
  if (exists && (!S_ISREG(file.status.st_mode) || !(file.status.st_mode & S_IWUSR))) return true;
  auto& cache = profiles(c).cache;
  IniDocument doc;
  if (exists) {
    const IniDocument* old = cache.load(path, file.fd.get(), file.status);
    if (!old) return true;
    doc = *old;
  }
  if (!doc.set(c.arg(2).str(), c.arg(3).str(), c.arg(4).str(), line_end(c))) return true;
  Replacement replacement;
  struct stat written {};
  int e = replacement.begin(file);
  if (e == 0) e = replacement.write(doc.bytes());
  if (e == 0) e = replacement.commit(&written);
  if (e != 0) {
    cache.forget(path);
    return true;
  }
  cache.stored(path, std::move(doc), written);
  c.answer(Integer(1));
  return true;
}

QMRT_SYSTEM_FUNCTION(registryget, 3, 4) {
  c.answer(Integer(-1));
  int target = c.argc();
  if (c.arg(1).is_null() || c.arg(2).is_null()) return true;
  auto text = profiles(c).registry.get(c.arg(1).str(), c.arg(2).str());
  if (!text) return true;
  auto v = registry_value(*text, c.arg(target).type());
  if (!v) return true;
  c.set_arg(target, std::move(*v));
  c.answer(Integer(1));
  return true;
}

QMRT_SYSTEM_FUNCTION(registryset, 3, 4) {
  c.answer(Integer(-1));
  auto text = registry_text(c.arg(c.argc()));
  if (c.arg(1).is_null() || c.arg(2).is_null() || !text) return true;
  c.answer(Integer(profiles(c).registry.set(c.arg(1).str(), c.arg(2).str(), *text) ? 1 : -1));
  return true;
}

QMRT_SYSTEM_FUNCTION(registrydelete, 2, 2) {
  c.answer(Integer(-1));
  if (c.any_null()) return true;
  auto& reg = profiles(c).registry;
  bool ok = c.arg(2).str().empty() ? reg.remove_key(c.arg(1).str())
                                   : reg.remove_value(c.arg(1).str(), c.arg(2).str());
  c.answer(Integer(ok ? 1 : -1));
  return true;
}

QMRT_SYSTEM_FUNCTION(registrykeys, 2, 2) {
  c.answer(Integer(-1));
  if (c.arg(1).is_null()) return true;
  auto keys = profiles(c).registry.subkeys(c.arg(1).str());
  if (!keys) return true;
  c.set_arg(2, string_array(*keys));
  c.answer(Integer(1));
  return true;
}

QMRT_SYSTEM_FUNCTION(registryvalues, 2, 2) {
  c.answer(Integer(-1));
  if (c.arg(1).is_null()) return true;
  auto names = profiles(c).registry.value_names(c.arg(1).str());
  if (!names) return true;
  c.set_arg(2, string_array(*names));
  c.answer(Integer(1));
  return true;
}

}  // namespace qmrt::os
