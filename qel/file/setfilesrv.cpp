// f_setfilesrv: switches a file service on (creates the variant that fits the
// running system into the caller's reference) or off (destroys it). The
// operating-system type and character set come from the application manager's
// environment object when the service is created; a service that exists is
// never replaced.
#include "qel/frame/module_class.h"

using namespace qel::script;  // NOLINT

QEL_GLOBAL_FUNCTION(f_setfilesrv, 77, f_setfilesrv,
                    "function integer f_setfilesrv(ref n_cst_filesrv anv_filesrv, boolean ab_switch)")

namespace {

// The extension-layer class for an operating-system type (0 windows, 1
// windowsnt, 3 sol2, 4 hpux, 5 aix) and character set (1 Unicode).
const char* variant_for(const Value& ostype, const Value& charset) {
  if (ostype.is_null()) return "n_cst_filesrv";
  switch (ostype.to_int64()) {
    case 0:
    case 1:
      return !charset.is_null() && charset.to_int64() == 1 ? "n_cst_filesrvunicode" : "n_cst_filesrvwin32";
    case 3:
      return "n_cst_filesrvsol2";
    case 4:
      return "n_cst_filesrvhpux";
    case 5:
      return "n_cst_filesrvaix";
    default:
      return "n_cst_filesrv";
  }
}

// A number of the environment's value (an enumeration or a plain number).
Value number_of(const Value& v) {
  if (v.is_null() || v.is_object_type() || v.is_array()) return Null(kTypeLong);
  if (v.is_enum()) return Long(v.enum_value());
  return v.is_numeric() ? Long(wrap32(v.to_int64())) : Null(kTypeLong);
}

}  // namespace

static void f_setfilesrv(Script& s) {
  const Value& ab_switch = s.arg(2);
  if (ab_switch.is_null()) return s.answer(Integer(-1));
  Value* gnv_app = s.global("gnv_app");
  if (!gnv_app || !is_valid(*gnv_app)) return s.answer(Integer(-1));
  const Value& anv_filesrv = s.arg(1);
  if (ab_switch.as_bool()) {
    if (is_valid(anv_filesrv)) return s.answer(Integer(0));
    Value lenv_object = s.get(*gnv_app, "ienv_object");
    Value ostype = number_of(s.get(lenv_object, "ostype"));
    Value charset = number_of(s.get(lenv_object, "charset"));
    s.set_arg(1, s.create(variant_for(ostype, charset)));
    return s.answer(Integer(1));
  }
  if (!is_valid(anv_filesrv)) return s.answer(Integer(0));
  s.destroy(anv_filesrv);
  s.answer(Integer(1));
}
