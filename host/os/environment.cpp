// The runtime's environment object and the small system functions beside it:
//   getenvironment(ref environment env) -> integer 1 (env holds an environment object), -1
//   setnull(ref any variable) -> integer 1: the variable is null (it keeps its type)
// The environment reports the host settings: a Unix type (sol2) by default on
// Linux, the kernel's version, the ANSI character set.
#include "host/os/os_service.h"
#include "host/runtime/enums.h"
#include "host/runtime/host_class.h"
#include "host/runtime/system_functions.h"

namespace qmrt::os {
namespace {

uint16_t enum_charset() {
  static uint16_t t =
      register_enum("charset", {{"charsetansi!", 0}, {"charsetunicode!", 1}, {"charsetdbcs!", 2}});
  return t;
}

[[maybe_unused]] const bool charset_registered = (enum_charset(), true);

void set_var(Object* o, std::string_view name, Value v) {
  int32_t pos = o->cls->variable_position(name);
  if (pos >= 0) o->vars[static_cast<size_t>(pos)] = std::move(v);
}

}  // namespace

QMRT_HOST_CLASS(environment) {
  enum_ostypes();  // the enumerations exist before the variables name them
  enum_charset();
  return HostClassBuilder("environment", "nonvisualobject")
      .variable("public ostypes ostype")
      .variable("public integer osmajorrevision")
      .variable("public integer osminorrevision")
      .variable("public integer osfixesrevision")
      .variable("public charset charset")
      .variable("public boolean win16")
      .build();
}

QMRT_SYSTEM_FUNCTION(getenvironment, 1, 1) {
  c.answer(Integer(-1));
  Runtime& rt = c.runtime();
  const EnvironmentFigures& e = os_settings(rt).environment();
  if (!e.available) return true;
  Value env = c.arg(1);
  if (!is_valid(env)) {
    Class* cls = rt.find_class("environment");
    Object* o = cls ? rt.create_object(cls) : nullptr;
    if (!o) return true;
    env = ObjectValue(o, cls->type_word());
  }
  Object* o = env.object_for_write();
  set_var(o, "ostype", e.os_type ? EnumValue(enum_ostypes(), *e.os_type) : Null(enum_ostypes()));
  auto revision = [](std::optional<int16_t> r) { return r ? Integer(*r) : Null(kTypeInteger); };
  set_var(o, "osmajorrevision", revision(e.major_revision));
  set_var(o, "osminorrevision", revision(e.minor_revision));
  set_var(o, "osfixesrevision", revision(e.fixes_revision));
  set_var(o, "charset", EnumValue(enum_charset(), e.charset));
  set_var(o, "win16", Boolean(e.win16));
  c.set_arg(1, std::move(env));
  c.answer(Integer(1));
  return true;
}

QMRT_SYSTEM_FUNCTION(setnull, 1, 1) {
  const Value& v = c.arg(1);
  c.set_arg(1, Null(v.is_array() ? kTypeAny : v.type()));
  c.answer(Integer(1));
  return true;
}

}  // namespace qmrt::os
