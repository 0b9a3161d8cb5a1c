// The preference service's key tables (apppreference_keys.cpp) and the slots of
// its overloaded save and restore functions, which its bodies call by number:
// the overloads share names and argument counts, so only the slot says which.
#pragma once

#include <cstdint>

#include "host/runtime/script.h"

namespace qel::preference {

inline constexpr uint16_t kSaveIni = 24;          // of_save(ab_processapp, as_inifile, as_inisection)
inline constexpr uint16_t kSaveRegistry = 25;     // of_save(ab_processapp, as_regkey)
inline constexpr uint16_t kSaveCommon = 26;       // of_save(ab_useregistry, ab_processapp, as_keyorini, as_inisection)
inline constexpr uint16_t kRestoreValue = 27;     // of_restore(ab_useregistry, as_keyorini, as_inisection, as_subkey, ref as_value, as_default)
inline constexpr uint16_t kSaveValue = 28;        // of_save(ab_useregistry, as_keyorini, as_inisection, as_subkey, as_value)
inline constexpr uint16_t kRestoreCommon = 29;    // of_restore(ab_useregistry, ab_processapp, as_keyorini, as_inisection)
inline constexpr uint16_t kRestoreIni = 30;       // of_restore(ab_processapp, as_inifile, as_inisection)
inline constexpr uint16_t kRestoreRegistry = 31;  // of_restore(ab_processapp, as_regkey)

// Bodies of of_restoreapp, of_restoreuser, of_saveapp and of_saveuser
// (boolean ab_useregistry, string as_keyorini, string as_inisection) -> integer.
void restore_app(qmrt::Script& s);
void restore_user(qmrt::Script& s);
void save_app(qmrt::Script& s);
void save_user(qmrt::Script& s);
// Removes from the application side what it owns and a save no longer writes.
void forget_unwritten_app_keys(qmrt::Script& s, bool useregistry, const qmrt::Value& keyorini,
                               const qmrt::Value& section);

}  // namespace qel::preference
