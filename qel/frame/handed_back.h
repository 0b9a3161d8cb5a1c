// What a modal window hands back through the message object's quillobjectparm.
// A service that reads the answer clears it before it opens the window, so a
// window that hands back nothing (cancelled, failed to open) is never mistaken
// for one that answered with what an earlier window left there.
#pragma once

#include <string_view>

#include "host/runtime/script.h"

namespace qel {

// Empties the message object's quillobjectparm. A missing message object raises
// the null-object error (and does nothing when the runtime goes on).
void clear_handed_back(qmrt::Script& s);

// The record the window handed back when it is a valid object or structure of
// the class `class_name` (or derived from it); null when the window handed back
// nothing, a destroyed object or a record of another kind. A missing message
// object raises the null-object error (and gives null when the runtime goes on).
qmrt::Value handed_back(qmrt::Script& s, std::string_view class_name);

}  // namespace qel
