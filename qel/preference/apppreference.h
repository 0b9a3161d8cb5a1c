// The preference service's key tables (apppreference_keys.cpp). Its bodies call
// the overloaded save and restore functions at their slots
// (qel::slot::qel_n_cst_apppreference): the overloads share names and argument
// counts, so only the slot says which.
#pragma once

#include <cstdint>

#include "host/runtime/script.h"

namespace qel::preference {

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
