// Stands in for the application manager where a service reads the application's
// environment object through gnv_app (the platform and file factories): a class
// holding `ienv_object`, filled by the runtime's getenvironment with the
// operating-system type and character set the host is set to report.
#pragma once

#include <string_view>

#include "host/runtime/runtime.h"

namespace qmrt::testing {

// Sets the environment the host reports and fills `app`'s ienv_object from it.
void fill_environment(Runtime& rt, const Value& app, int16_t os_type, int16_t charset);
// A new object of a minimal application class (declared on first use), with its
// environment filled, installed as the global gnv_app.
Value install_application(Runtime& rt, int16_t os_type, int16_t charset,
                          std::string_view class_name = "t_application");

// Starts an application the way it starts itself, through its manager (the host
// setting "app_manager"): gnv_app holds a new manager of `class_name`, comm and
// pas_trans what its constructor made. Empty INI names keep the manager's own.
Value start_application(Runtime& rt, std::string_view class_name = "n_cst_tlvox2",
                        std::string_view userinifile = "", std::string_view appinifile = "");
// Ends it: destroys the manager gnv_app holds.
void end_application(Runtime& rt);

}  // namespace qmrt::testing
