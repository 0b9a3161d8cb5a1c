// Bodies of the security service's larger functions, grouped by what they do:
// initialisation and the rights lookup (rights.cpp), Rowframe column rights
// (rowframe_columns.cpp), the walks over windows, control arrays and menus
// (apply.cpp), one control by its kind (control_status.cpp), the template scanner
// (scanner.cpp). The class table (security.cpp) enters them; each reads
// its arguments and the service's variables through the Script, like any body.
#pragma once

#include "host/runtime/array.h"
#include "host/runtime/script.h"
#include "host/runtime/text.h"

namespace qel::security {

using qmrt::Script;

// Values as the bodies test them: a whole-number answer (a null one counts as a
// failure), the script language's false and true (a null is neither), a name in
// lower case (a null stays null), an array's upper bound.
inline int64_t whole(const qmrt::Value& v) { return v.is_null() ? -1 : v.to_int64(); }
using qmrt::is_false;
using qmrt::is_true;
inline qmrt::Value lowered(const qmrt::Value& v) {
  return v.is_null() ? v : qmrt::String(qmrt::text::lower(v.str()));
}
// The upper bound of an array (0 for one that is empty or not there).
inline int64_t upper_bound(const qmrt::Value& array) {
  return array.is_array() ? array.array()->upper_bound() : 0;
}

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
void of_initscanprocess(Script& s);
void of_addobject(Script& s);
void of_findentry(Script& s);
void of_scanwindow(Script& s);
void of_scancontrolarray(Script& s);
void of_scanrowframe(Script& s);

// A control's item name within its container: its lower-case class name, behind
// the container's name and a dot when there is one (null for a null container).
qmrt::Value item_name(Script& s, const qmrt::Value& item, const qmrt::Value& container);

// The rights list's filter texts. A window filter keeps one window's rows; a
// control filter one item of one window. Names go in escaped; a null name makes
// the text null, as joining a null does in a script.
qmrt::Value window_filter(const qmrt::Value& window);
// SetFilter and Filter on the rights list, keeping is_currfilter in step: true
// when both were accepted.
bool apply_filter(Script& s, const qmrt::Value& ids_items, const qmrt::Value& filter);
qmrt::Value control_filter(const qmrt::Value& window, const qmrt::Value& control);

}  // namespace qel::security
