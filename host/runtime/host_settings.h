// Host settings: what a host (qelrun, a test) decides about the stand-in
// platform, before the module runs and while it runs: the runtime-error policy,
// the trace, the globals, the message-box answers, and whatever later layers add
// (drive table, registry file, database, windows). Each layer registers its own
// keys at load with QMRT_HOST_SETTING, so a host applies keys it does not know
// by name. A key says what it is: the shape of its value, what holds while it is
// not set, and one sentence; `qelrun help settings` prints them.
//
//   QMRT_HOST_SETTING(on_error, R"("stop" | "go")", R"("stop")",
//                     "The answer to a runtime error: ...") {
//     if (value == "stop") { rt.set_error_policy(ErrorAnswer::kStop); return ""; }
//     ...
//     return "expected \"stop\" or \"go\"";
//   }
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/declaration.h"
#include "host/runtime/value.h"

namespace qmrt {

class Runtime;

// Applies one setting's value: answers "" when applied, else what is wrong with
// the value (the runtime is then left as the setting found it).
using HostSettingHandler = std::string (*)(Runtime& rt, const nlohmann::json& value);

// What a key says of itself.
struct HostSettingInfo {
  std::string shape;          // the value's JSON shape: "true | false", "{LETTER: ROOT}"
  std::string default_value;  // what holds while the key is not set
  std::string description;    // one sentence
};

void register_host_setting(std::string_view name, HostSettingHandler handler, HostSettingInfo info);
// nullptr when no layer registers that key (keys are exact, lower case).
HostSettingHandler find_host_setting(std::string_view name);
const HostSettingInfo* host_setting_info(std::string_view name);
std::vector<std::string> host_setting_names();

// Applies every key of a settings object. Every key is checked before any is
// applied, so an unknown key changes nothing; a bad value stops at its key.
// Answers "" or what is wrong.
std::string apply_host_settings(Runtime& rt, const nlohmann::json& settings);

// The value of a variable declared apart from its name ("integer = 5", "n_msg",
// "string[] = {\"a\"}"), as the runtime holds it. A variable of a class that can
// be created holds a new object of it (a structure a new instance), unless the
// text gives it a value ("n_msg = null"). Throws DeclarationError.
Value declared_value(Runtime& rt, std::string_view name, std::string_view type_and_initial);

#define QMRT_HOST_SETTING(name, shape, default_value, description)                             \
  static std::string qmrt_setting_##name(::qmrt::Runtime& rt, const ::nlohmann::json& value);  \
  [[maybe_unused]] static const bool qmrt_setting_registered_##name = [] {                     \
    ::qmrt::register_host_setting(#name, &qmrt_setting_##name,                                 \
                                  ::qmrt::HostSettingInfo{shape, default_value, description}); \
    return true;                                                                               \
  }();                                                                                         \
  static std::string qmrt_setting_##name([[maybe_unused]] ::qmrt::Runtime& rt,                 \
                                         [[maybe_unused]] const ::nlohmann::json& value)

}  // namespace qmrt
