/*
 * Reads and writes one preference through the runtime's registry or profile-string calls, chosen
 * by the registry flag; each read reports whether a stored value was found, and each write reports
 * whether the runtime confirmed it.
 */
#include "qel/preference/stored_value.h"

#include <utility>

namespace qel::preference {

using namespace qmrt;  // NOLINT

namespace {
constexpr const char* kSentinel = "$%^";
// A null answer fails, so a read falls back and a write answers -1.
bool exactly_one(const Value& rc) { return !rc.is_null() && rc.to_int64() == 1; }
}  // namespace

int16_t read_stored(Script& s, bool registry, const Value& where, const Value& section, const Value& name,
                    Value& out, const Value& fallback) {
  if (registry) {
    Value value = String("");
    if (!exactly_one(s.sys("registryget", where, name, ref(value)))) {
      out = fallback;
      return 0;
    }
    out = std::move(value);
    return 1;
  }
  Value value = s.sys("profilestring", where, section, name, String(kSentinel));
  // A null answer is not the sentinel, so it is returned as stored, with 1.
  if (!value.is_null() && value.str() == kSentinel) {
    out = fallback;
    return 0;
  }
  out = std::move(value);
  return 1;
}

int16_t write_stored(Script& s, bool registry, const Value& where, const Value& section, const Value& name,
                     const Value& value) {
  Value rc = registry ? s.sys("registryset", where, name, value) : s.sys("setprofilestring", where, section, name, value);
  return exactly_one(rc) ? 1 : -1;
}

}  // namespace qel::preference
