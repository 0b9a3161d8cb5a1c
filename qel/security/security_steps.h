// Bodies of the security service's larger functions, grouped by what they do:
// initialisation and the rights lookup (rights.cpp), Rowframe column rights
// (rowframe_columns.cpp). The class table (security.cpp) enters them; each reads
// its arguments and the service's variables through the Script, like any body.
#pragma once

#include "host/runtime/script.h"

namespace qel::security {

using qmrt::Script;

void of_initsecurity(Script& s);
void of_loadsecurity(Script& s);
void of_getpermissions(Script& s);
void of_setstate(Script& s);
void of_setsecurity_rowframe(Script& s);
void of_setrowframecolumns(Script& s);

// The rights list's filter texts. A window filter keeps one window's rows; a
// control filter one item of one window. Names go in escaped; a null name makes
// the text null, as joining a null does in a script.
qmrt::Value window_filter(const qmrt::Value& window);
qmrt::Value control_filter(const qmrt::Value& window, const qmrt::Value& control);

}  // namespace qel::security
