// Bodies of the security service's larger functions, grouped by what they do:
// initialisation and the rights lookup (rights.cpp), Rowframe column rights
// (rowframe_columns.cpp), the walks over windows, control arrays and menus
// (apply.cpp), one control by its kind (control_status.cpp). The class table (security.cpp) enters them; each reads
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
void of_setsecurity_window(Script& s);
void of_setsecurity_graphic(Script& s);
void of_setcontrolarray(Script& s);
void of_setmenu(Script& s);
void of_setmenustatus(Script& s);
void of_setcontrolstatus(Script& s);
void of_gettype(Script& s);
void of_gettag(Script& s);

// A control's item name within its container: its lower-case class name, behind
// the container's name and a dot when there is one (null for a null container).
qmrt::Value item_name(Script& s, const qmrt::Value& item, const qmrt::Value& container);

// The rights list's filter texts. A window filter keeps one window's rows; a
// control filter one item of one window. Names go in escaped; a null name makes
// the text null, as joining a null does in a script.
qmrt::Value window_filter(const qmrt::Value& window);
qmrt::Value control_filter(const qmrt::Value& window, const qmrt::Value& control);

}  // namespace qel::security
