// Calling the entry points as the module does: a class declares them as
// external functions, its records are structures, and the runtime marshals the
// argument list.
#pragma once

#include <string>
#include <vector>

#include "host/runtime/array.h"
#include "host/runtime/external.h"
#include "host/runtime/host_class.h"
#include "tests/os/os_fixture.h"

namespace qmrt::testing {

class ExternalTest : public OsTest {
 protected:
  void SetUp() override {
    OsTest::SetUp();
    // A record's fields of record type hold records once their class is known.
    for (const char* s : {"os_filedatetime", "os_systemtime", "os_securityattributes", "os_finddata",
                          "os_fileopeninfo", "os_memorystatus", "os_size"})
      ASSERT_NE(rt().find_class(s), nullptr) << s;
  }

  // A class of the given external declarations.
  Class* declare(const std::string& name, const std::vector<std::string>& declarations) {
    DeclaredClass d;
    d.name = name;
    d.ancestor = "nonvisualobject";
    for (const auto& decl : declarations) d.scripts.push_back({decl, nullptr});
    return rt().declare_class(d);
  }

  // Calls an external function of `cls`; `ok` receives whether the call could be made.
  Value call_ext(Class* cls, std::string_view name, std::vector<Value> args, bool* ok = nullptr) {
    int32_t slot = rt().resolve_slot(cls, name, args.data(), static_cast<int>(args.size()));
    EXPECT_GE(slot, 0) << name;
    if (slot < 0) return Value();
    auto& s = cls->own_slots[static_cast<uint16_t>(slot)];
    Context& c = rt().context();
    int rc = call_external(&c, cls, static_cast<uint16_t>(slot), args.data(), static_cast<int>(args.size()),
                           &s.external_cell);
    if (ok)
      *ok = rc != 0;
    else
      EXPECT_NE(rc, 0) << "the call of " << name << " could not be made";
    return c.return_value;
  }

  Value record(std::string_view cls) { return rt().new_structure(rt().find_class(cls)); }
  static Value& field(const Value& rec, std::string_view name) {
    Object* o = rec.object();
    return o->vars[static_cast<size_t>(o->cls->variable_position(name))];
  }
  static std::string chars(const Value& array) {
    std::string s;
    for (const Value& e : array.array()->items()) {
      if (e.is_null() || e.as_char() == 0) break;
      s += static_cast<char>(e.as_char());
    }
    return s;
  }
};

}  // namespace qmrt::testing
