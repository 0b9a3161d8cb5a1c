// One value in an INI file or under a registry key, read and written as the
// preference and recent-file services do: an INI read passes the sentinel
// "$%^" as its default and takes it back as "not stored"; a registry read
// passes none and counts any answer but 1 as "not stored".
#pragma once

#include <cstdint>

#include "host/runtime/script.h"

namespace qel::preference {

// 1 with the value in `out`, or 0 with `fallback` in `out`. `where` is the INI
// file, or the registry key (then `section` plays no part).
int16_t read_stored(qmrt::Script& s, bool registry, const qmrt::Value& where, const qmrt::Value& section,
                    const qmrt::Value& name, qmrt::Value& out, const qmrt::Value& fallback);
// 1 when the runtime answered exactly 1, else -1.
int16_t write_stored(qmrt::Script& s, bool registry, const qmrt::Value& where, const qmrt::Value& section,
                     const qmrt::Value& name, const qmrt::Value& value);

}  // namespace qel::preference
