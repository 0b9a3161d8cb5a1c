// A runtime for the file services: the operating-system stand-in works in a
// temporary directory of its own (drive C: is that directory, a fixed disk, and
// the current directory), and a minimal application object holding the
// environment object stands in the global gnv_app, as the application manager
// will.
#pragma once

#include <string>
#include <vector>

#include "host/os/win32_records.h"
#include "host/runtime/array.h"
#include "tests/os/os_fixture.h"
#include "tests/support/application.h"

namespace qmrt::testing {

inline constexpr const char* kServices[] = {"n_cst_filesrv", "n_cst_filesrvwin32", "n_cst_filesrvunicode"};
inline constexpr const char* kWindowsServices[] = {"n_cst_filesrvwin32", "n_cst_filesrvunicode"};

class FileTest : public OsTest {
 protected:
  void SetUp() override {
    OsTest::SetUp();
    settings().set_drive('C', root(), os::kDriveFixed);
  }

  // The application object in gnv_app, its ienv_object filled by the runtime
  // with an environment of this operating-system type and character set.
  Value install_application(int16_t os_type, int16_t charset) {
    return qmrt::testing::install_application(rt(), os_type, charset);
  }

  // A class declared at run time over `ancestor`, its scripts written in C++:
  // an application's descendant of a service, overriding some of its functions.
  Class* declare(const std::string& name, const std::string& ancestor, std::vector<DeclaredScript> scripts) {
    DeclaredClass d;
    d.name = name;
    d.ancestor = ancestor;
    d.scripts = std::move(scripts);
    return rt().declare_class(d);
  }

  // The type word of a class by name (for typed null references).
  uint16_t type_of(std::string_view cls) { return rt().find_class(cls)->type_word(); }

  static Value strings(std::vector<std::string> items) {
    Array a(kTypeString);
    for (auto& s : items) a.push_back(String(s));
    return ArrayValue(std::move(a));
  }
  static std::vector<std::string> texts_of(const Value& array) {
    std::vector<std::string> r;
    for (const Value& e : array.array()->items()) r.emplace_back(e.str());
    return r;
  }
};

}  // namespace qmrt::testing
