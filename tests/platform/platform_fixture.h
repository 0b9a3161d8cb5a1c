// A runtime with the module loaded and what the platform tests need around it:
// host settings, windows, records, the log of external calls, and the five
// variants with the libraries each one reaches.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/runtime/external.h"
#include "host/runtime/host_settings.h"
#include "host/runtime/system_functions.h"
#include "host/ui/ui_tree.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {

// A platform variant and the libraries its calls go to.
struct Variant {
  const char* cls;  // the extension-layer class the factory creates
  int number;       // the module class's number
  bool windows;
  bool wide;              // W entry points
  const char* kernel;     // memory, directories, computer name
  const char* user;       // windows, texts, system parameters
  const char* gdi;        // fonts and text extents
  const char* dc;         // GetDC and ReleaseDC
  const char* names;      // GetUserName
  const char* sound;      // sndPlaySound
  bool releases_capture;  // overrides of_releasecapture
};

inline const Variant kVariants[] = {
    {"n_cst_platformwin32", 159, true, false, "KERNEL32.DLL", "USER32.DLL", "GDI32.DLL", "USER32.DLL",
     "ADVAPI32.DLL", "WINMM.DLL", true},
    {"n_cst_platformunicode", 158, true, true, "KERNEL32.DLL", "USER32.DLL", "GDI32.DLL", "USER32.DLL",
     "ADVAPI32.DLL", "WINMM.DLL", false},
    {"n_cst_platformsol2", 157, false, false, "libkernel43.so", "libuser43.so", "libgdi43.so", "libgdi43.so",
     "libkernel43.so", "libkernel43.so", true},
    {"n_cst_platformhpux", 156, false, false, "libkernel43.sl", "libuser43.sl", "libgdi43.sl", "libgdi43.sl",
     "libkernel43.sl", "libkernel43.sl", false},
    {"n_cst_platformaix", 150, false, false, "libkernel43.so", "libuser43.so", "libgdi43.so", "libgdi43.so",
     "libkernel43.so", "libkernel43.so", false},
};

// "library!EntryPoint" of an entry point with an ANSI and a wide form.
inline std::string reached(const Variant& v, const char* library, const std::string& entry) {
  return std::string(library) + "!" + entry + (v.wide ? "W" : "A");
}
inline std::string reached_plain(const char* library, const std::string& entry) {
  return std::string(library) + "!" + entry;
}

class PlatformTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    external_calls();  // recorded from the start, for calls() to read
  }
  void settings(const nlohmann::json& s) {
    std::string error = apply_host_settings(rt(), s);
    ASSERT_TRUE(error.empty()) << error;
  }
  // The external calls made since the last look, as "library!EntryPoint".
  std::vector<std::string> calls() {
    std::vector<std::string> r;
    auto& log = external_calls();
    for (const ExternalCall& c : log)
      r.push_back(c.library + "!" + c.entry_point + (c.made ? "" : " (missing)"));
    log.clear();
    return r;
  }
  Value window(const nlohmann::json& desc) {
    std::string error;
    Object* w = build_window(rt(), desc, &error);
    EXPECT_NE(w, nullptr) << error;
    return w ? ObjectValue(w, w->cls->type_word()) : Value();
  }
  Value record(const char* structure) { return rt().new_structure(rt().find_class(structure)); }
  static const Value& field(const Value& rec, std::string_view name) {
    Object* o = rec.object();
    return o->vars[static_cast<size_t>(o->cls->variable_position(name))];
  }
  static void set_field(Value& rec, std::string_view name, Value v) {
    Object* o = rec.object();
    o->vars[static_cast<size_t>(o->cls->variable_position(name))] = std::move(v);
  }
};

}  // namespace qmrt::testing
