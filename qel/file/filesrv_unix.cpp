#include "qel/file/filesrv_unix.h"

#include <cstdint>
#include <optional>

#include "host/runtime/class.h"
#include "host/runtime/datetime.h"
#include "host/runtime/object.h"

namespace qel::file {

using namespace qmrt;  // NOLINT

namespace {

// The length the emulation libraries take for their security record.
constexpr uint32_t kSecurityAttributesLength = 7;

// A null of a record field's own type (a character or a string, by class).
Value null_of_field(const Value& record, std::string_view field) {
  Object* o = record.object();
  int32_t at = o ? o->cls->variable_position(field) : -1;
  if (at < 0) return Null(kTypeString);
  return Null(o->cls->variables[static_cast<size_t>(at)].type);
}

}  // namespace

void unix_constructor(Script& s) {
  [[maybe_unused]] Value ancestorreturnvalue = s.enter_ancestor(19);
  s.set("is_separator", String("/"));
  s.set("is_allfiles", String("*"));
}

void unix_createdirectory(Script& s) {
  Value lstr_security = s.local("os_securityattributes");
  s.set(lstr_security, "ul_length", ULong(kSecurityAttributesLength));
  s.set(lstr_security, "ch_description", null_of_field(lstr_security, "ch_description"));  // the default
  s.set(lstr_security, "b_inherit", Boolean(false));
  Value ls_name = s.arg(1);
  Value ok = s.call(s.this_ref(), kUnixCalls.createdirectory, ref(ls_name), ref(lstr_security));
  s.answer(Integer(is_true(ok) ? 1 : -1));
}

void unix_convertqmdatetimetofile(Script& s) { convert_qmdatetime_to_file(s, false); }

}  // namespace qel::file
