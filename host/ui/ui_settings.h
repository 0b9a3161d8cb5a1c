// Host settings of the headless display, registered with the host-settings
// registry (host/runtime/host_settings.h), so tests and qelrun scripts set them
// by name:
//
//   "message_boxes": [2, {"id": "qel_lv_datasource_confirmdeletesingle", "answer": 1}]
//   "windows": {"w_logon": {behaviour}, ...}                 (host/ui/window_engine.h)
//   "open_windows": [{window description}, ...]              (host/ui/ui_tree.h)
//   "foreign_windows": [{"class": "FNWND380", "title": "Other", "handle": 70000}]
//   "border_width": 2
//   "print_dialog": {"result": 1, "printer": "Laser", "fields": {"l_copies": 2}}
//   "first_window_handle": 65536
//   "application": {"displayname": "Orders", "ddetimeout": 20}
//
// A malformed value is refused with a message and changes nothing.
#pragma once

#include <nlohmann/json.hpp>

#include "host/runtime/runtime.h"

namespace qmrt {

// What the display recorded, as JSON: the message boxes asked, the journal, the
// window openings, the open windows and device contexts, halts, beeps, pointer,
// capture and print-dialog calls.
nlohmann::json ui_record(Runtime& rt);

}  // namespace qmrt
