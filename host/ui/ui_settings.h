// Host settings of the headless display, as JSON (tests, and qelrun scripts
// through the system function qmrt_uisettings):
//
//   {"message_box_answers": [2, {"id": "qel_lv_datasource_confirmdeletesingle", "answer": 1}],
//    "windows": {"w_logon": {behaviour}, ...},            (host/ui/window_engine.h)
//    "foreign_windows": [{"class": "FNWND380", "title": "Other", "handle": 70000}],
//    "border_width": 2,
//    "print_dialog": {"result": 1, "printer": "Laser", "fields": {"l_copies": 2}},
//    "next_handle": 65536,
//    "application": {"displayname": "Orders", "ddetimeout": 20}}
//
// Every key is optional; an unknown key or a malformed value is refused with a
// message, and nothing of a refused key is applied.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "host/runtime/runtime.h"

namespace qmrt {

bool apply_ui_settings(Runtime& rt, const nlohmann::json& settings, std::string* error);
// What the display recorded, as JSON: the message boxes asked, the journal, the
// window openings, the open windows and device contexts, beeps, pointer, capture
// and print-dialog calls.
nlohmann::json ui_record(Runtime& rt);

}  // namespace qmrt
