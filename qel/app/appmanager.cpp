// The application manager: the application's central object. It keeps the
// application-wide settings, creates the shared communication and transaction
// objects, and owns the seven optional services that its switches turn on and
// off. The application holds one manager (of its own descendant) in gnv_app.
#include "qel/frame/module_class.h"

using namespace qel::script;  // NOLINT

QEL_CLASS(qel_n_cst_appmanager, 4, "n_base", ancestor_form, explicitly_created,
          "public application iapp_object",
          "public environment ienv_object",
          "public n_cst_trregistration inv_trregistration = null",
          "public n_cst_rfcache inv_rfcache = null",
          "public n_cst_debug inv_debug = null",
          "public n_cst_error inv_error = null",
          "public n_cst_security inv_security = null",
          "public n_cst_apppreference inv_apppref = null",
          "public n_cst_mru inv_mru = null",
          "protected boolean ib_microhelp",
          "protected string is_appinifile",
          "protected string is_userinifile",
          "protected string is_appkey",
          "protected string is_userkey",
          "protected string is_helpfile",
          "protected string is_version",
          "protected string is_logo",
          "protected string is_userid",
          "protected string is_copyright",
          "protected w_frame iw_frame = null")
QEL_EVENT(4, 19, constructor, "event constructor()")
QEL_EVENT(4, 20, destructor, "event destructor()")
QEL_DECLARED_EVENT(4, 25, "event qel_idle()")
QEL_DECLARED_EVENT(4, 27, "event connectprivilege qel_connectionbegin(string as_userid, string as_password, "
                          "string as_connectstring)")
QEL_DECLARED_EVENT(4, 28, "event qel_connectionend()")
QEL_FUNCTION(4, 33, of_getuserid, "public function string of_getuserid()")
QEL_FUNCTION(4, 35, of_getcopyright, "public function string of_getcopyright()")
QEL_FUNCTION(4, 36, of_getversion, "public function string of_getversion()")
QEL_FUNCTION(4, 37, of_getappinifile, "public function string of_getappinifile()")
QEL_FUNCTION(4, 38, of_gethelpfile, "public function string of_gethelpfile()")
QEL_FUNCTION(4, 39, of_getuserinifile, "public function string of_getuserinifile()")
QEL_FUNCTION(4, 40, of_getlogo, "public function string of_getlogo()")
QEL_FUNCTION(4, 41, of_setmicrohelp, "public function integer of_setmicrohelp(boolean ab_microhelp)")
QEL_FUNCTION(4, 42, of_getmicrohelp, "public function boolean of_getmicrohelp()")
QEL_FUNCTION(4, 45, of_setcopyright, "public function integer of_setcopyright(string as_copyright)")
QEL_FUNCTION(4, 46, of_setappinifile, "public function integer of_setappinifile(string as_appinifile)")
QEL_FUNCTION(4, 47, of_setversion, "public function integer of_setversion(string as_version)")
QEL_FUNCTION(4, 48, of_setuserinifile, "public function integer of_setuserinifile(string as_userinifile)")
QEL_FUNCTION(4, 49, of_setuserid, "public function integer of_setuserid(string as_userid)")
QEL_FUNCTION(4, 50, of_setlogo, "public function integer of_setlogo(string as_logo)")
QEL_FUNCTION(4, 51, of_sethelpfile, "public function integer of_sethelpfile(string as_helpfile)")
QEL_FUNCTION(4, 52, of_setappkey, "public function integer of_setappkey(string as_appkey)")
QEL_FUNCTION(4, 53, of_setuserkey, "public function integer of_setuserkey(string as_userkey)")
QEL_FUNCTION(4, 54, of_getappkey, "public function string of_getappkey()")
QEL_FUNCTION(4, 55, of_getuserkey, "public function string of_getuserkey()")
QEL_FUNCTION(4, 56, of_getframe, "public function w_frame of_getframe()")
QEL_FUNCTION(4, 58, of_setdebug, "public function integer of_setdebug(boolean ab_switch)")
QEL_FUNCTION(4, 59, of_setrfcache, "public function integer of_setrfcache(boolean ab_switch)")
QEL_FUNCTION(4, 60, of_seterror, "public function integer of_seterror(boolean ab_switch)")
QEL_FUNCTION(4, 61, of_setframe, "public function integer of_setframe(w_frame aw_frame)")
QEL_FUNCTION(4, 62, of_settrregistration, "public function integer of_settrregistration(boolean ab_switch)")
QEL_FUNCTION(4, 63, of_setsecurity, "public function integer of_setsecurity(boolean ab_switch)")
QEL_FUNCTION(4, 64, of_setapppreference, "public function integer of_setapppreference(boolean ab_switch)")
QEL_FUNCTION(4, 65, of_setmru, "public function integer of_setmru(boolean ab_switch)")

namespace {

// A setting's setter: a null argument is refused, anything else kept as given.
void set_setting(Script& s, std::string_view variable) {
  if (s.arg(1).is_null()) return s.answer(Integer(-1));
  s.set(variable, s.arg(1));
  s.answer(Integer(1));
}

// One switch: null -1; on creates the service (once) and hands it its settings,
// off destroys it; 1 when the switch acted, 0 when there was nothing to do.
// A service takes the manager's settings only here, when it is created.
void switch_service(Script& s, std::string_view reference, std::string_view class_name,
                    void (*hand_over)(Script&, const Value&) = nullptr) {
  const Value& ab_switch = s.arg(1);
  if (ab_switch.is_null()) return s.answer(Integer(-1));
  Value service = s.var(reference);
  if (ab_switch.as_bool()) {
    if (is_valid(service)) return s.answer(Integer(0));
    service = s.create(class_name);
    s.set(reference, service);
    if (hand_over) hand_over(s, service);
    return s.answer(Integer(1));
  }
  if (!is_valid(service)) return s.answer(Integer(0));
  s.destroy(service);
  s.answer(Integer(1));
}

Value own(Script& s, std::string_view getter) { return s.call(s.this_ref(), getter); }

void hand_error_settings(Script& s, const Value& service) {
  s.call(service, "of_setuser", own(s, "of_getuserid"));
}

void hand_preference_settings(Script& s, const Value& service) {
  s.call(service, "of_setrequestor", s.this_ref());
  s.call(service, "of_setappkey", own(s, "of_getappkey"));
  s.call(service, "of_setappinifile", own(s, "of_getappinifile"));
  s.call(service, "of_setuserkey", own(s, "of_getuserkey"));
  s.call(service, "of_setuserinifile", own(s, "of_getuserinifile"));
}

// The recent-file service keeps the last of the two as its store: the INI file.
void hand_mru_settings(Script& s, const Value& service) {
  s.call(service, "of_setuserkey", own(s, "of_getuserkey"));
  s.call(service, "of_setuserinifile", own(s, "of_getuserinifile"));
}

}  // namespace

// What comm and pas_trans held before is not destroyed: the application holds
// one manager, which owns the object in comm.
static void constructor(Script& s) {
  s.call(s.this_ref(), "of_setuserinifile", "kvuser.ini");
  s.call(s.this_ref(), "of_setappinifile", "kv2012KV2.ini");
  s.set("iapp_object", s.sys("getapplication"));
  if (Value* comm = s.global("comm")) *comm = s.create("uo_qmcomm");
  s.sys("getenvironment", ref(s.var("ienv_object")));
  if (Value* pas_trans = s.global("pas_trans")) *pas_trans = s.create("n_tr");
}

// The services go off in a fixed order (the preference service after the
// security service, before the recent-file service); pas_trans stays.
static void destructor(Script& s) {
  for (const char* off : {"of_settrregistration", "of_setrfcache", "of_setdebug", "of_seterror",
                          "of_setsecurity", "of_setapppreference", "of_setmru"})
    s.call(s.this_ref(), off, Boolean(false));
  if (Value* comm = s.global("comm"); comm && is_valid(*comm)) s.destroy(*comm);
}

static void of_getuserid(Script& s) { s.answer(s.var("is_userid")); }
static void of_getcopyright(Script& s) { s.answer(s.var("is_copyright")); }
static void of_getversion(Script& s) { s.answer(s.var("is_version")); }
static void of_getappinifile(Script& s) { s.answer(s.var("is_appinifile")); }
static void of_gethelpfile(Script& s) { s.answer(s.var("is_helpfile")); }
static void of_getuserinifile(Script& s) { s.answer(s.var("is_userinifile")); }
static void of_getlogo(Script& s) { s.answer(s.var("is_logo")); }
static void of_setmicrohelp(Script& s) { set_setting(s, "ib_microhelp"); }
static void of_getmicrohelp(Script& s) { s.answer(s.var("ib_microhelp")); }
static void of_setcopyright(Script& s) { set_setting(s, "is_copyright"); }
static void of_setappinifile(Script& s) { set_setting(s, "is_appinifile"); }
static void of_setversion(Script& s) { set_setting(s, "is_version"); }
static void of_setuserinifile(Script& s) { set_setting(s, "is_userinifile"); }
static void of_setuserid(Script& s) { set_setting(s, "is_userid"); }
static void of_setlogo(Script& s) { set_setting(s, "is_logo"); }
static void of_sethelpfile(Script& s) { set_setting(s, "is_helpfile"); }
static void of_setappkey(Script& s) { set_setting(s, "is_appkey"); }
static void of_setuserkey(Script& s) { set_setting(s, "is_userkey"); }
static void of_getappkey(Script& s) { s.answer(s.var("is_appkey")); }
static void of_getuserkey(Script& s) { s.answer(s.var("is_userkey")); }
static void of_getframe(Script& s) { s.answer(s.var("iw_frame")); }

static void of_setdebug(Script& s) { switch_service(s, "inv_debug", "n_cst_debug"); }
static void of_setrfcache(Script& s) { switch_service(s, "inv_rfcache", "n_cst_rfcache"); }
static void of_seterror(Script& s) { switch_service(s, "inv_error", "n_cst_error", hand_error_settings); }

// The one setter without a null test: a null or closed window is kept too.
static void of_setframe(Script& s) {
  s.set("iw_frame", s.arg(1));
  s.answer(Integer(1));
}

static void of_settrregistration(Script& s) {
  switch_service(s, "inv_trregistration", "n_cst_trregistration");
}
static void of_setsecurity(Script& s) { switch_service(s, "inv_security", "n_cst_security"); }
static void of_setapppreference(Script& s) {
  switch_service(s, "inv_apppref", "n_cst_apppreference", hand_preference_settings);
}
static void of_setmru(Script& s) { switch_service(s, "inv_mru", "n_cst_mru", hand_mru_settings); }
