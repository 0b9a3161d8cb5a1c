// Feeds arbitrary text to the display's JSON readers: as a window description
// and as host settings. Whatever is refused must leave no object behind, and a
// window that was built must go again with everything it made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "host/runtime/host_settings.h"
#include "host/runtime/runtime.h"
#include "host/ui/ui_settings.h"
#include "host/ui/ui_tree.h"
#include "host/ui/window_system.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto desc = nlohmann::json::parse(data, data + size, nullptr, false);
  if (desc.is_discarded()) return 0;
  qmrt::Runtime rt;
  const size_t before = rt.live_object_count();
  std::string error;
  if (qmrt::Object* w = qmrt::build_window(rt, desc, &error)) {
    check(rt.service<qmrt::WindowSystem>().open_windows().size() == 1);
    rt.destroy_object(w);
    check(rt.service<qmrt::WindowSystem>().open_windows().empty());
  } else {
    check(!error.empty());
  }
  check(rt.live_object_count() == before);
  (void)qmrt::apply_host_settings(rt, desc);
  (void)qmrt::ui_record(rt).dump();
  return 0;
}
