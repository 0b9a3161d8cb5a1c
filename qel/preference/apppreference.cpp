// The preference service: saves the application's and the user's preferences
// when the application closes and restores them when it opens. Each side lives
// under a registry key (one text value per preference, directly under the key)
// or in a section of an INI file ("AppPref", "AppUserPref"); a key wins over a
// file. Which preferences a side holds is in apppreference_keys.cpp.
//
// A save writes the service's own values in place and removes only what the
// service owns and no longer writes, so values that other code keeps in the
// same key or section survive, and a failed write never leaves the side
// emptied.
#include "qel/preference/apppreference.h"
#include "qel/preference/stored_value.h"

#include <string>
#include <utility>

#include "qel/frame/module_class.h"

using namespace qel::script;  // NOLINT
namespace slot = qel::slot::qel_n_cst_apppreference;

QEL_CLASS(qel_n_cst_apppreference, 114, "n_base", trigger_form, explicitly_created,
    QEL_VARIABLES("protected boolean ib_restoreapp = false",
                  "protected boolean ib_restoreuser = false",
                  "protected string is_appinifile",
                  "protected string is_userinifile",
                  "protected string is_appkey",
                  "protected string is_userkey",
                  "protected string is_appprefsection = \"AppPref\"",
                  "protected string is_userprefsection = \"AppUserPref\"",
                  "protected n_cst_appmanager inv_appmanager"),
    QEL_EVENT(19, constructor, "event long constructor()"),
    QEL_EVENT(22, qel_open, "event integer qel_open(string as_commandline)"),
    QEL_EVENT(23, qel_close, "event integer qel_close()"),
    QEL_FUNCTION(24, of_save_ini,
             "public function integer of_save(boolean ab_processapp, string as_inifile, string as_inisection)"),
    QEL_FUNCTION(25, of_save_registry, "public function integer of_save(boolean ab_processapp, string as_regkey)"),
    QEL_FUNCTION(26, of_save_common,
             "protected function integer of_save(boolean ab_useregistry, boolean ab_processapp, string as_keyorini, "
             "string as_inisection)"),
    QEL_FUNCTION(27, of_restore_value,
             "protected function integer of_restore(boolean ab_useregistry, string as_keyorini, string "
             "as_inisection, string as_subkey, ref string as_value, string as_default)"),
    QEL_FUNCTION(28, of_save_value,
             "protected function integer of_save(boolean ab_useregistry, string as_keyorini, string as_inisection, "
             "string as_subkey, string as_value)"),
    QEL_FUNCTION(29, of_restore_common,
             "protected function integer of_restore(boolean ab_useregistry, boolean ab_processapp, string "
             "as_keyorini, string as_inisection)"),
    QEL_FUNCTION(30, of_restore_ini,
             "public function integer of_restore(boolean ab_processapp, string as_inifile, string as_inisection)"),
    QEL_FUNCTION(31, of_restore_registry,
             "public function integer of_restore(boolean ab_processapp, string as_regkey)"),
    QEL_FUNCTION(32, of_setrequestor, "public function integer of_setrequestor(n_cst_appmanager anv_requestor)"),
    QEL_FUNCTION(33, of_setuserinifile, "public function integer of_setuserinifile(string as_userinifile)"),
    QEL_FUNCTION(34, of_setappinifile, "public function integer of_setappinifile(string as_appinifile)"),
    QEL_FUNCTION(35, of_setappkey, "public function integer of_setappkey(string as_appkey)"),
    QEL_FUNCTION(36, of_setuserkey, "public function integer of_setuserkey(string as_userkey)"),
    QEL_FUNCTION(37, of_setrestoreapp, "public function integer of_setrestoreapp(boolean ab_switch)"),
    QEL_FUNCTION(38, of_setrestoreuser, "public function integer of_setrestoreuser(boolean ab_switch)"),
    QEL_FUNCTION(39, of_isrestoreapp, "public function boolean of_isrestoreapp()"),
    QEL_FUNCTION(40, of_isrestoreuser, "public function boolean of_isrestoreuser()"),
    QEL_FUNCTION(41, of_restoreuser,
             "protected function integer of_restoreuser(boolean ab_useregistry, string as_keyorini, string "
             "as_inisection)"),
    QEL_FUNCTION(42, of_restoreapp,
             "protected function integer of_restoreapp(boolean ab_useregistry, string as_keyorini, string "
             "as_inisection)"),
    QEL_FUNCTION(43, of_saveapp,
             "protected function integer of_saveapp(boolean ab_useregistry, string as_keyorini, string "
             "as_inisection)"),
    QEL_FUNCTION(44, of_saveuser,
             "protected function integer of_saveuser(boolean ab_useregistry, string as_keyorini, string "
             "as_inisection)"),
    QEL_FUNCTION(45, of_save_named,
             "public function integer of_save(string as_subkey, string as_value, boolean ab_processapp)"),
    QEL_FUNCTION(46, of_restore_named,
             "public function integer of_restore(string as_subkey, ref string as_value, string as_default, "
             "boolean ab_processapp)"))

namespace {

using namespace qel::preference;  // NOLINT

// Set: neither null nor the empty text.
bool is_set(const Value& v) { return !v.is_null() && !v.str().empty(); }
bool blank(const Value& v) {
  if (v.is_null()) return true;
  for (char c : v.str())
    if (c != ' ') return false;
  return true;
}

// One side of the events: its key, else its file with its section; 0 when
// neither is set (nothing to do for that side).
Value process_side(Script& s, bool save, bool app) {
  const Value& key = s.var(app ? "is_appkey" : "is_userkey");
  const Value& file = s.var(app ? "is_appinifile" : "is_userinifile");
  if (is_set(key))
    return s.call_slot(s.this_ref(), save ? slot::of_save_registry : slot::of_restore_registry, Boolean(app),
                       key);
  if (is_set(file))
    return s.call_slot(s.this_ref(), save ? slot::of_save_ini : slot::of_restore_ini, Boolean(app), file,
                       s.var(app ? "is_appprefsection" : "is_userprefsection"));
  return Integer(0);
}

void process_sides(Script& s, bool save) {
  auto empty = [&](const char* name) {
    const Value& v = s.var(name);
    return !v.is_null() && v.str().empty();
  };
  if (empty("is_appkey") && empty("is_userkey") && empty("is_appinifile") && empty("is_userinifile"))
    return s.answer(Integer(-1));
  Value result = Integer(0);
  // A side switched on without a key or file is passed over; the other side
  // is still processed.
  if (is_true(s.var("ib_restoreapp"))) {
    result = process_side(s, save, true);
    if (!result.is_null() && result.to_int64() < 0) return s.answer(result);
  }
  if (is_true(s.var("ib_restoreuser"))) {
    const Value& key = s.var("is_userkey");
    const Value& file = s.var("is_userinifile");
    if (!is_set(key) && !is_set(file)) return s.answer(Integer(0));
    result = process_side(s, save, false);
  }
  s.answer(result);
}

// The checks the common save and restore share; answers true when they pass.
bool target_usable(Script& s) {
  const Value& ab_useregistry = s.arg(1);
  const Value& ab_processapp = s.arg(2);
  const Value& as_keyorini = s.arg(3);
  if (ab_useregistry.is_null() || ab_processapp.is_null() || !is_set(as_keyorini)) return false;
  if (ab_useregistry.as_bool()) return true;
  // An INI side is never created, and needs a section.
  if (!is_true(s.sys("fileexists", as_keyorini))) return false;
  return !blank(s.arg(4));
}

bool use_registry(const Value& v) { return is_true(v); }

// The storage forms (ab_processapp, as_inifile, as_inisection) and
// (ab_processapp, as_regkey): their checks, then the common save or restore.
void ini_form(Script& s, uint16_t common) {
  if (s.arg(1).is_null() || !is_set(s.arg(2)) || s.arg(3).is_null() || s.arg(3).str().empty())
    return s.answer(Integer(-1));
  s.answer(s.call_slot(s.this_ref(), common, Boolean(false), s.arg(1), s.arg(2), s.arg(3)));
}
void registry_form(Script& s, uint16_t common) {
  if (s.arg(1).is_null() || !is_set(s.arg(2))) return s.answer(Integer(-1));
  s.answer(s.call_slot(s.this_ref(), common, Boolean(true), s.arg(1), s.arg(2), String("")));
}

}  // namespace

static void constructor(Script&) {}

static void qel_open(Script& s) { process_sides(s, false); }
static void qel_close(Script& s) { process_sides(s, true); }

static void of_save_ini(Script& s) { ini_form(s, slot::of_save_common); }
static void of_save_registry(Script& s) { registry_form(s, slot::of_save_common); }

static void of_save_common(Script& s) {
  if (!target_usable(s)) return s.answer(Integer(-1));
  bool app = s.arg(2).as_bool();
  Value rc = s.call(s.this_ref(), app ? "of_saveapp" : "of_saveuser", s.arg(1), s.arg(3), s.arg(4));
  // What the side owns and no longer writes goes; everything else stays.
  if (app) forget_unwritten_app_keys(s, s.arg(1).as_bool(), s.arg(3), s.arg(4));
  s.answer(rc);
}

static void of_restore_value(Script& s) {
  Value ls_value;
  int16_t rc = read_stored(s, use_registry(s.arg(1)), s.arg(2), s.arg(3), s.arg(4), ls_value, s.arg(6));
  s.set_arg(5, std::move(ls_value));
  s.answer(Integer(rc));
}

static void of_save_value(Script& s) {
  s.answer(Integer(write_stored(s, use_registry(s.arg(1)), s.arg(2), s.arg(3), s.arg(4), s.arg(5))));
}

static void of_restore_common(Script& s) {
  if (!target_usable(s)) return s.answer(Integer(-1));
  s.answer(s.call(s.this_ref(), s.arg(2).as_bool() ? "of_restoreapp" : "of_restoreuser", s.arg(1), s.arg(3),
                  s.arg(4)));
}

static void of_restore_ini(Script& s) { ini_form(s, slot::of_restore_common); }
static void of_restore_registry(Script& s) { registry_form(s, slot::of_restore_common); }

static void of_setrequestor(Script& s) {
  if (!is_valid(s.arg(1))) return s.answer(Integer(-1));
  s.set("inv_appmanager", s.arg(1));
  s.answer(Integer(1));
}

namespace {
void set_setting(Script& s, std::string_view variable) {
  if (s.arg(1).is_null()) return s.answer(Integer(-1));
  s.set(variable, s.arg(1));
  s.answer(Integer(1));
}
}  // namespace

static void of_setuserinifile(Script& s) { set_setting(s, "is_userinifile"); }
static void of_setappinifile(Script& s) { set_setting(s, "is_appinifile"); }
static void of_setappkey(Script& s) { set_setting(s, "is_appkey"); }
static void of_setuserkey(Script& s) { set_setting(s, "is_userkey"); }
static void of_setrestoreapp(Script& s) { set_setting(s, "ib_restoreapp"); }
static void of_setrestoreuser(Script& s) { set_setting(s, "ib_restoreuser"); }
static void of_isrestoreapp(Script& s) { s.answer(s.var("ib_restoreapp")); }
static void of_isrestoreuser(Script& s) { s.answer(s.var("ib_restoreuser")); }

static void of_restoreuser(Script& s) { restore_user(s); }
static void of_restoreapp(Script& s) { restore_app(s); }
static void of_saveapp(Script& s) { save_app(s); }
static void of_saveuser(Script& s) { save_user(s); }

namespace {

// The configured store of a side: the registry key, else the INI file with the
// side's section; false when neither is set.
bool side_store(Script& s, const Value& ab_processapp, Value& useregistry, Value& keyorini, Value& section) {
  bool app = is_true(ab_processapp);
  const Value& key = s.var(app ? "is_appkey" : "is_userkey");
  const Value& file = s.var(app ? "is_appinifile" : "is_userinifile");
  if (is_set(key)) {
    useregistry = Boolean(true);
    keyorini = key;
    section = String("");
    return true;
  }
  if (is_set(file)) {
    useregistry = Boolean(false);
    keyorini = file;
    section = s.var(app ? "is_appprefsection" : "is_userprefsection");
    return true;
  }
  return false;
}

}  // namespace

static void of_save_named(Script& s) {
  Value useregistry, keyorini, section;
  if (!side_store(s, s.arg(3), useregistry, keyorini, section)) return s.answer(Integer(-1));
  s.answer(
      s.call_slot(s.this_ref(), slot::of_save_value, useregistry, keyorini, section, s.arg(1), s.arg(2)));
}

static void of_restore_named(Script& s) {
  Value useregistry, keyorini, section;
  if (!side_store(s, s.arg(4), useregistry, keyorini, section)) {
    s.set_arg(2, s.arg(3));
    return s.answer(Integer(0));
  }
  s.answer(s.call_slot(s.this_ref(), slot::of_restore_value, useregistry, keyorini, section, s.arg(1),
                       s.pass_arg(2), s.arg(3)));
}
