// The runtime's "who answers slot S" question, asked by shortcuts that skip
// calls: a shortcut is taken only where nothing but the library's own bodies
// would answer the calls it skips or makes in their place.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "host/runtime/class.h"
#include "host/runtime/runtime.h"
#include "host/runtime/value.h"

namespace qel {

using qmrt::library_answers;

// The runtime's question (library_answers) for a call by name: the slot that
// a call of `name` with arguments like `args` reaches on objects of `target`
// (the overload the arguments choose) when the class named `library` or an
// ancestor of it answers there; -1 when another body answers or there is none.
int32_t library_slot(qmrt::Runtime& rt, qmrt::Class* target, std::string_view library, std::string_view name,
                     qmrt::ScriptKind kind, std::initializer_list<qmrt::Value> args);

}  // namespace qel
