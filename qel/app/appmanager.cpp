// The application manager: the application's central object. It keeps the
// application-wide settings, creates the shared communication and transaction
// objects, owns the seven optional services that its switches turn on and off,
// runs the application's open, close, system-error and exit events and opens
// the about, splash and logon dialogs. The application holds one manager (of its
// own descendant) in gnv_app.
#include "qel/frame/handed_back.h"
#include "qel/frame/module_class.h"

using namespace qel::script;  // NOLINT

QEL_CLASS(
    qel_n_cst_appmanager, 4, "n_base", ancestor_form, explicitly_created,
    QEL_VARIABLES("public application iapp_object", "public environment ienv_object",
                  "public n_cst_trregistration inv_trregistration = null",
                  "public n_cst_rfcache inv_rfcache = null", "public n_cst_debug inv_debug = null",
                  "public n_cst_error inv_error = null", "public n_cst_security inv_security = null",
                  "public n_cst_apppreference inv_apppref = null", "public n_cst_mru inv_mru = null",
                  "protected boolean ib_microhelp", "protected string is_appinifile",
                  "protected string is_userinifile", "protected string is_appkey",
                  "protected string is_userkey", "protected string is_helpfile",
                  "protected string is_version", "protected string is_logo", "protected string is_userid",
                  "protected string is_copyright", "protected w_frame iw_frame = null"),
    QEL_EVENT(19, constructor, "event constructor()"), QEL_EVENT(20, destructor, "event destructor()"),
    QEL_EVENT(22, qel_open, "event qel_open(string as_commandline)"),
    QEL_EVENT(23, qel_close, "event qel_close()"), QEL_EVENT(24, qel_systemerror, "event qel_systemerror()"),
    QEL_DECLARED_EVENT(25, "event qel_idle()"),
    QEL_EVENT(26, qel_preabout, "event qel_preabout(ref n_cst_aboutattrib anv_aboutattrib)"),
    QEL_DECLARED_EVENT(27,
                       "event connectprivilege qel_connectionbegin(string as_userid, string as_password, "
                       "string as_connectstring)"),
    QEL_DECLARED_EVENT(28, "event qel_connectionend()"),
    QEL_EVENT(29, qel_presplash, "event qel_presplash(ref n_cst_splashattrib anv_splashattrib)"),
    QEL_EVENT(30, qel_exit, "event qel_exit()"),
    QEL_EVENT(31, qel_prelogondlg, "event qel_prelogondlg(ref n_cst_logonattrib anv_logonattrib)"),
    QEL_EVENT(32, qel_logon, "event integer qel_logon(string as_userid, string as_password)"),
    QEL_FUNCTION(33, of_getuserid, "public function string of_getuserid()"),
    QEL_FUNCTION(34, of_isregistryavailable, "public function boolean of_isregistryavailable()"),
    QEL_FUNCTION(35, of_getcopyright, "public function string of_getcopyright()"),
    QEL_FUNCTION(36, of_getversion, "public function string of_getversion()"),
    QEL_FUNCTION(37, of_getappinifile, "public function string of_getappinifile()"),
    QEL_FUNCTION(38, of_gethelpfile, "public function string of_gethelpfile()"),
    QEL_FUNCTION(39, of_getuserinifile, "public function string of_getuserinifile()"),
    QEL_FUNCTION(40, of_getlogo, "public function string of_getlogo()"),
    QEL_FUNCTION(41, of_setmicrohelp, "public function integer of_setmicrohelp(boolean ab_microhelp)"),
    QEL_FUNCTION(42, of_getmicrohelp, "public function boolean of_getmicrohelp()"),
    QEL_FUNCTION(43, of_about, "public function integer of_about()"),
    QEL_FUNCTION(44, of_splash, "public function integer of_splash(integer ai_secondsvisible)"),
    QEL_FUNCTION(45, of_setcopyright, "public function integer of_setcopyright(string as_copyright)"),
    QEL_FUNCTION(46, of_setappinifile, "public function integer of_setappinifile(string as_appinifile)"),
    QEL_FUNCTION(47, of_setversion, "public function integer of_setversion(string as_version)"),
    QEL_FUNCTION(48, of_setuserinifile, "public function integer of_setuserinifile(string as_userinifile)"),
    QEL_FUNCTION(49, of_setuserid, "public function integer of_setuserid(string as_userid)"),
    QEL_FUNCTION(50, of_setlogo, "public function integer of_setlogo(string as_logo)"),
    QEL_FUNCTION(51, of_sethelpfile, "public function integer of_sethelpfile(string as_helpfile)"),
    QEL_FUNCTION(52, of_setappkey, "public function integer of_setappkey(string as_appkey)"),
    QEL_FUNCTION(53, of_setuserkey, "public function integer of_setuserkey(string as_userkey)"),
    QEL_FUNCTION(54, of_getappkey, "public function string of_getappkey()"),
    QEL_FUNCTION(55, of_getuserkey, "public function string of_getuserkey()"),
    QEL_FUNCTION(56, of_getframe, "public function w_frame of_getframe()"),
    QEL_FUNCTION(57, of_logondlg, "public function integer of_logondlg()"),
    QEL_FUNCTION(58, of_setdebug, "public function integer of_setdebug(boolean ab_switch)"),
    QEL_FUNCTION(59, of_setrfcache, "public function integer of_setrfcache(boolean ab_switch)"),
    QEL_FUNCTION(60, of_seterror, "public function integer of_seterror(boolean ab_switch)"),
    QEL_FUNCTION(61, of_setframe, "public function integer of_setframe(w_frame aw_frame)"),
    QEL_FUNCTION(62, of_settrregistration, "public function integer of_settrregistration(boolean ab_switch)"),
    QEL_FUNCTION(63, of_setsecurity, "public function integer of_setsecurity(boolean ab_switch)"),
    QEL_FUNCTION(64, of_setapppreference, "public function integer of_setapppreference(boolean ab_switch)"),
    QEL_FUNCTION(65, of_setmru, "public function integer of_setmru(boolean ab_switch)"))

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

constexpr int16_t kStopSign = 1;
constexpr int16_t kExclamation = 2;
constexpr int16_t kOk = 0;
constexpr int16_t kWindows = 0;
constexpr int16_t kWindowsNt = 1;

// A negative answer of the preference service is a configuration fault, shown
// while the debug service is on.
void preference_answer(Script& s, const Value& li_rc, const char* text) {
  if (li_rc.is_null() || li_rc.to_int64() >= 0 || !is_valid(s.var("inv_debug"))) return;
  s.call(s.this_ref(), "of_messagebox", String("qel_appmanager_appprefdebug"),
         String("Quillmortane Class Library"), String(text), EnumValue(enum_icon(), kExclamation),
         EnumValue(enum_button(), kOk), Integer(1));
}

std::string text_of(const Value& v) {
  if (v.is_null()) return "";
  if (v.type() == kTypeString) return std::string(v.str());
  return std::to_string(v.to_int64());
}

// The application's display name, "" without an application object.
Value display_name(Script& s) {
  const Value& app = s.var("iapp_object");
  return is_valid(app) ? s.get(app, "displayname") : String("");
}

// The manager's own copy of the dialogs' common texts into a record.
void fill_dialog_record(Script& s, Value& record) {
  s.set(record, "is_application", display_name(s));
  s.set(record, "is_logo", s.var("is_logo"));
  s.set(record, "is_version", s.var("is_version"));
  s.set(record, "is_copyright", s.var("is_copyright"));
}

std::string logon_key(Script& s) { return std::string(s.var("is_userkey").str()) + "\\logon"; }

bool registry_available(Script& s) { return s.call(s.this_ref(), "of_isregistryavailable").as_bool(); }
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

// Opening: the application's Rowframe message title, then the preference and
// recent-file services, when they are on.
static void qel_open(Script& s) {  // (string as_commandline)
  Value& app = s.var("iapp_object");
  if (is_valid(app)) s.set(app, "rfmessagetitle", s.get(app, "displayname"));
  if (is_valid(s.var("inv_apppref")))
    preference_answer(
        s, s.event(s.var("inv_apppref"), "qel_open", s.arg(1)),
        "The QEL Application Preferences service has been requested but the REQUIRED Application "
        "registry/INI File attributes have not been set.  Use of_SetAppKey/of_SetAppIniFile on the "
        "QEL Application Manager to set the attribute.");
  if (is_valid(s.var("inv_mru"))) s.event(s.var("inv_mru"), "qel_open", s.arg(1));
}

static void qel_close(Script& s) {
  if (is_valid(s.var("inv_apppref")))
    preference_answer(
        s, s.event(s.var("inv_apppref"), "qel_close"),
        "The QEL Application Preferences service has been requested but the REQUIRED Application "
        "registry/INI File attributes have not been set.  Use of_SetAppKey/of_SetAppIniFile on the "
        "QEL Application Manager object to set the attribute.");
  if (is_valid(s.var("inv_mru"))) s.event(s.var("inv_mru"), "qel_close");
}

// The runtime's error object reported through the error service when it is
// on, else in a box; then the application ends. A field the runtime left null
// counts as "", so one missing field does not blank the whole report.
static void qel_systemerror(Script& s) {
  std::string ls_message;
  if (const Value* error = s.global("error"); error && s.require_valid(*error)) {
    const std::string crlf = "\r\n";
    ls_message = "Error Number " + text_of(s.get(*error, "number")) + "." + crlf +
                 "Error text = " + text_of(s.get(*error, "text")) + "." + crlf +
                 "Window/Menu/Object = " + text_of(s.get(*error, "windowmenu")) + "." + crlf +
                 "Error Object/Control = " + text_of(s.get(*error, "object")) + "." + crlf +
                 "Script = " + text_of(s.get(*error, "objectevent")) + "." + crlf +
                 "Line in Script = " + text_of(s.get(*error, "line")) + ".";
  }
  if (is_valid(s.var("inv_error"))) {
    Value ls_msgparm = s.new_array("string");
    s.store_element(ls_msgparm, 1, String(ls_message));
    s.call(s.var("inv_error"), "of_message", String("qel_systemerror"), ls_msgparm);
  } else {
    s.call(s.this_ref(), "of_messagebox", String("qel_systemerror"), String("System Error"),
           String(ls_message), EnumValue(enum_icon(), kStopSign), EnumValue(enum_button(), kOk), Integer(1));
  }
  s.event(s.this_ref(), "qel_exit");
}

static void qel_preabout(Script& s) {  // (ref n_cst_aboutattrib anv_aboutattrib)
  fill_dialog_record(s, s.arg_storage(1));
}

static void qel_presplash(Script& s) {  // (ref n_cst_splashattrib anv_splashattrib)
  fill_dialog_record(s, s.arg_storage(1));
}

// Closes the frame, or halts when there is none: nothing after a halt runs.
static void qel_exit(Script& s) {
  Value lw_activeframe = s.call(s.this_ref(), "of_getframe");
  if (!is_valid(lw_activeframe)) {
    s.sys("halt");
    return;
  }
  s.sys("close", lw_activeframe);
}

// Offers the id entered last time (registry or user INI file), else the
// operating system's user name.
static void qel_prelogondlg(Script& s) {  // (ref n_cst_logonattrib anv_logonattrib)
  Value ls_lastuserid = String("");
  if (registry_available(s)) {
    if (!s.var("is_userkey").str().empty())
      s.sys("registryget", String(logon_key(s)), String("userid"), ref(ls_lastuserid));
  } else if (!s.var("is_userinifile").str().empty()) {
    ls_lastuserid =
        s.sys("profilestring", s.var("is_userinifile"), String("logon"), String("userid"), String(""));
  }
  if (ls_lastuserid.is_null() || ls_lastuserid.str().empty()) {
    // Without a platform service (no application manager in gnv_app) there is
    // no user name to offer: "" rather than the null-object error.
    Value lnv_platform = s.no_object("n_cst_platform");
    s.global_function("f_setplatform", ref(lnv_platform), Boolean(true));
    ls_lastuserid = is_valid(lnv_platform) ? s.call(lnv_platform, "of_getuserid") : String("");
    s.global_function("f_setplatform", ref(lnv_platform), Boolean(false));
  }
  Value& record = s.arg_storage(1);
  s.set(record, "is_userid", ls_lastuserid);
  s.set(record, "ipo_source", s.this_ref());
  s.set(record, "is_appname", display_name(s));
  s.set(record, "is_logo", s.var("is_logo"));
}

// The manager's own logon hook answers -1; the application's descendant scripts it.
static void qel_logon(Script& s) { s.answer(Integer(-1)); }

static void of_getuserid(Script& s) { s.answer(s.var("is_userid")); }

// The registry is there on Windows NT, and on Windows from version 4, never
// under a 16-bit runtime.
static void of_isregistryavailable(Script& s) {
  const Value& env = s.var("ienv_object");
  if (!s.require_valid(env)) return s.answer(Boolean(false));
  Value win16 = s.get(env, "win16");
  if (!win16.is_null() && win16.as_bool()) return s.answer(Boolean(false));
  Value ostype = s.get(env, "ostype");
  Value major = s.get(env, "osmajorrevision");
  if (ostype.is_null()) return s.answer(Boolean(false));
  if (ostype.as_int16() == kWindowsNt) return s.answer(Boolean(true));
  s.answer(Boolean(ostype.as_int16() == kWindows && !major.is_null() && major.as_int16() > 3));
}
static void of_getcopyright(Script& s) { s.answer(s.var("is_copyright")); }
static void of_getversion(Script& s) { s.answer(s.var("is_version")); }
static void of_getappinifile(Script& s) { s.answer(s.var("is_appinifile")); }
static void of_gethelpfile(Script& s) { s.answer(s.var("is_helpfile")); }
static void of_getuserinifile(Script& s) { s.answer(s.var("is_userinifile")); }
static void of_getlogo(Script& s) { s.answer(s.var("is_logo")); }
static void of_setmicrohelp(Script& s) { set_setting(s, "ib_microhelp"); }
static void of_getmicrohelp(Script& s) { s.answer(s.var("ib_microhelp")); }
static void of_about(Script& s) {
  Value lnv_aboutattrib = s.local("n_cst_aboutattrib");
  s.event(s.this_ref(), "qel_preabout", ref(lnv_aboutattrib));
  s.answer(s.sys("openwithparm", String("w_about"), lnv_aboutattrib));
}

static void of_splash(Script& s) {  // (integer ai_secondsvisible) -> integer
  Value lnv_splashattrib = s.local("n_cst_splashattrib");
  s.set(lnv_splashattrib, "ii_secondsvisible", s.arg(1).is_null() ? Integer(0) : s.arg(1));
  s.event(s.this_ref(), "qel_presplash", ref(lnv_splashattrib));
  s.answer(s.sys("openwithparm", String("w_splash"), lnv_splashattrib));
}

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

// The id entered is remembered for the next logon (registry or user INI file)
// whatever the window answered, but becomes the application's user only on a
// logon that succeeded. No key or file name, no write.
static void of_logondlg(Script& s) {
  Value lnv_logonattrib = s.local("n_cst_logonattrib");
  s.event(s.this_ref(), "qel_prelogondlg", ref(lnv_logonattrib));
  qel::clear_handed_back(s);
  Value li_rc = s.sys("openwithparm", String("w_logon"), lnv_logonattrib);
  if (li_rc.is_null() || li_rc.to_int64() < 0) return s.answer(Integer(-1));
  Value back = qel::handed_back(s, "n_cst_logonattrib");
  if (!is_valid(back)) return s.answer(Integer(-1));
  Value ls_userid = s.get(back, "is_userid");
  Value ii_rc = s.get(back, "ii_rc");
  if (!ls_userid.is_null() && !ls_userid.str().empty()) {
    if (registry_available(s)) {
      if (!s.var("is_userkey").str().empty())
        s.sys("registryset", String(logon_key(s)), String("userid"), ls_userid);
    } else if (!s.var("is_userinifile").str().empty()) {
      s.sys("setprofilestring", s.var("is_userinifile"), String("logon"), String("userid"), ls_userid);
    }
    if (!ii_rc.is_null() && ii_rc.as_int16() == 1) s.call(s.this_ref(), "of_setuserid", ls_userid);
  }
  s.answer(ii_rc);
}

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
