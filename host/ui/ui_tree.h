// Windows, controls and menus built from nested JSON, for tests and qelrun
// scenarios:
//
//   {"class": "w_order", "title": "Orders", "width": 800, "height": 600,
//    "menu": {"name": "m_main", "items": [{"name": "m_file", "text": "&File",
//             "items": [{"name": "m_open", "text": "&Open"}]}]},
//    "controls": [
//      {"name": "cb_ok", "class": "commandbutton", "text": "OK", "tag": "microhelp=Save"},
//      {"name": "uo_addr", "class": "u_address", "ancestor": "userobject", "border": true,
//       "borderstyle": "stylelowered!", "controls": [{"name": "sle_street", "class": "singlelineedit"}]},
//      {"name": "tab_1", "class": "tab", "controls": [{"name": "tabpage_1", "class": "userobject"}]},
//      {"name": "lv_1", "class": "u_lvs", "columns": [{"label": "Name", "width": 100}],
//       "items": [{"label": "Ann", "data": "qel_lvi_key=1;", "selected": true}]},
//      {"name": "rte_1", "class": "u_rte", "text": "find me", "selection": [1, 4]},
//      {"name": "rf_1", "class": "u_rf", "dataobject": "d_orders", "titlebar": false,
//       "currentrow": 2, "currentcolumn": "amount", "firstrowonpage": 1, "pointerx": 120}]}
//
// A class the runtime does not know is declared on the spot, deriving from
// "ancestor" (a window's default ancestor is "window"). Every other key sets the
// instance variable of that name (title, text, tag, enabled, visible, x, y,
// width, height, border, borderstyle, facename, textsize, ...). Window keys of the
// display itself: "os_class" (the platform's window class name FindWindow
// compares; "FNWND380" for a frame, "FNWNS380" otherwise), "workspacewidth" and
// "workspaceheight". List views take "items" (labels or objects with label, data,
// picture, state, overlay, x, y, selected, focused, cut, drop), "columns" (label,
// alignment, width) and "pictures" ({"small": [..], "large": [..], "state": [..]});
// rich-text controls take "text" and "selection" ([start, length], 1-based);
// Rowframe controls take "dataobject" or "definition", "filter", "sort",
// "currentrow", "currentcolumn", "firstrowonpage", "pointerx", "hscrollsplit",
// "hscrollposition" and "hscrollposition2" (host/ui/rowframe_model.h).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "host/runtime/runtime.h"

namespace qmrt {

// Builds a window and opens it: it joins the open windows that FindWindow sees
// and the global variable named after its class. nullptr with a message in
// `error` when the description is wrong (nothing is left behind then).
Object* build_window(Runtime& rt, const nlohmann::json& desc, std::string* error);
// Gives an existing graphic object the properties, controls, menu and items of a
// description (its "class" and "name" keys are not read).
bool fill_object(Runtime& rt, Object* o, const nlohmann::json& desc, std::string* error);
// Marks a window open: registered with the window system and stored in the
// global variable named after its class.
void mark_window_open(Runtime& rt, Object* window);

}  // namespace qmrt
