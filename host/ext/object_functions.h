// Bodies of the base object's functions that every object kind shares, the
// nonvisual objects here and the graphic objects of the headless display.
#pragma once

#include "host/runtime/script.h"

namespace qmrt {

// triggerevent(string name) -> integer: 1 when the event ran, -1 when the object
// has no such event or does not script it, null for a null name.
void object_triggerevent(Script& s);
// postevent(string name) -> boolean: runs the event at once (there is no message
// queue without a display).
void object_postevent(Script& s);
// typeof() -> object: the kind code of the object's nearest built-in class
// (window 135, commandbutton 7, datastore 17, nonvisualobject 59, ...).
void object_typeof(Script& s);

}  // namespace qmrt
