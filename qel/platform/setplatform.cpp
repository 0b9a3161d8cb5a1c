// The factory of the platform service: creates into the caller's variable the
// variant that matches the operating system and character set of the
// application's environment object (gnv_app.ienv_object), or destroys the
// service the variable holds. The caller owns the service.
#include "qel/frame/module_class.h"

using namespace qel::script;  // NOLINT

QEL_GLOBAL_FUNCTION(
    f_setplatform, 124, f_setplatform,
    "public function integer f_setplatform(ref n_cst_platform anv_platform, boolean ab_switch)")

namespace {

// Operating-system types as the environment reports them.
constexpr int16_t kWindows = 0;
constexpr int16_t kWindowsNt = 1;
constexpr int16_t kSol2 = 3;
constexpr int16_t kHpux = 4;
constexpr int16_t kAix = 5;
constexpr int16_t kCharsetUnicode = 1;

const char* platform_class(Script& s, const Value& env) {
  Value ostype = s.get(env, "ostype");
  if (ostype.is_null()) return "n_cst_platform";
  switch (ostype.as_int16()) {
    case kWindows:
    case kWindowsNt: {
      Value charset = s.get(env, "charset");
      return !charset.is_null() && charset.as_int16() == kCharsetUnicode ? "n_cst_platformunicode"
                                                                         : "n_cst_platformwin32";
    }
    case kSol2:
      return "n_cst_platformsol2";
    case kHpux:
      return "n_cst_platformhpux";
    case kAix:
      return "n_cst_platformaix";
    default:
      return "n_cst_platform";
  }
}

}  // namespace

static void f_setplatform(Script& s) {  // (ref n_cst_platform anv_platform, boolean ab_switch) -> integer
  const Value& ab_switch = s.arg(2);
  if (ab_switch.is_null()) return s.answer(Integer(-1));
  const Value* gnv_app = s.global("gnv_app");
  if (!gnv_app || !is_valid(*gnv_app)) return s.answer(Integer(-1));

  if (!ab_switch.as_bool()) {
    if (!is_valid(s.arg(1))) return s.answer(Integer(0));
    s.destroy(s.arg(1));
    return s.answer(Integer(1));
  }
  if (is_valid(s.arg(1))) return s.answer(Integer(0));
  Value env = s.get(*gnv_app, "ienv_object");
  // Without an environment object there is nothing to choose by: the null-object
  // error, and nothing is created.
  if (!s.require_valid(env)) return s.answer(Integer(-1));
  s.set_arg(1, s.create(platform_class(s, env)));
  s.answer(Integer(1));
}
