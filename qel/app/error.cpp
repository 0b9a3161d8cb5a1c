// The error message service: shows predefined and ad-hoc messages and, by their
// severity, appends them to a log file and mails them. This file holds the class
// table, its settings (getters and setters) and its destructor; the message road
// lives beside it (error_source.cpp, error_message.cpp, error_dispatch.cpp).
//
// The application manager creates the one service of an application (as
// n_cst_error) and hands it the user id; it starts from the initial values below.
#include "qel/frame/module_class.h"

using namespace qel::script;  // NOLINT

QEL_CLASS(qel_n_cst_error, 24, "n_base", trigger_form, explicitly_created,
          "public constant integer default = 0",
          "public constant integer qelwindow = 1",
          "public constant integer tab_delimited = 1",
          "public constant integer newline_delimited = 2",
          "protected constant string database = \"database\"",
          "protected constant string file = \"file\"",
          "protected constant string ics_database = \"database\"",
          "protected constant string ics_file = \"file\"",
          "protected string is_msgsrc = \"\"",
          "protected string is_msgfile",
          "protected n_tr itr_msgdb = null",
          "protected string is_logfile = \"errorlog.txt\"",
          "protected integer ii_logseverity = 32000",
          "protected integer ii_logfilestyle = 1",
          "protected mailsession ims_mses = null",
          "protected integer ii_notifyseverity = 32000",
          "protected string is_notifywho[]",
          "protected string is_notifyaddress[]",
          "protected string is_notifypretitle = \"Mail Notification - \"",
          "protected string is_user",
          "protected boolean ib_beep",
          "protected boolean ib_unattended",
          "protected integer ii_timeout",
          "protected integer ii_style = 0",
          "protected n_cst_errorattrib inv_errorpass",
          "protected n_ds ids_messages = null",
          "protected n_cst_filesrv inv_filesrv = null",
          "protected n_cst_string inv_string",
          "protected n_cst_conversion inv_conversion")
QEL_EVENT(24, 20, destructor, "event destructor()")
QEL_FUNCTION(24, 22, of_gettimeout, "public function integer of_gettimeout()")
QEL_FUNCTION(24, 23, of_getnotifywho_names, "public function integer of_getnotifywho(ref string as_users[])")
QEL_FUNCTION(24, 24, of_setnotifyseverity,
             "public function integer of_setnotifyseverity(integer ai_severity)")
QEL_FUNCTION(24, 25, of_setnotifywho_names, "public function integer of_setnotifywho(string as_who[])")
QEL_FUNCTION(24, 38, of_setlogseverity, "public function integer of_setlogseverity(integer ai_severity)")
QEL_FUNCTION(24, 39, of_getlogseverity, "public function integer of_getlogseverity()")
QEL_FUNCTION(24, 40, of_getnotifyseverity, "public function integer of_getnotifyseverity()")
QEL_FUNCTION(24, 41, of_setlogfile, "public function integer of_setlogfile(string as_filename)")
QEL_FUNCTION(24, 44, of_getlogfile, "public function string of_getlogfile()")
QEL_FUNCTION(24, 45, of_getunattended, "public function boolean of_getunattended()")
QEL_FUNCTION(24, 47, of_settimeout, "public function integer of_settimeout(integer ai_seconds)")
QEL_FUNCTION(24, 49, of_setnotifyconnection,
             "public function integer of_setnotifyconnection(mailsession ams_mses)")
QEL_FUNCTION(24, 50, of_getnotifyconnection,
             "public function integer of_getnotifyconnection(ref mailsession ams_mses)")
QEL_FUNCTION(24, 55, of_setstyle, "public function integer of_setstyle(integer ai_style)")
QEL_FUNCTION(24, 56, of_setbeep, "public function integer of_setbeep(boolean ab_beep)")
QEL_FUNCTION(24, 57, of_getstyle, "public function integer of_getstyle()")
QEL_FUNCTION(24, 58, of_getbeep, "public function boolean of_getbeep()")
QEL_FUNCTION(24, 59, of_setunattended, "public function integer of_setunattended(boolean ab_unattended)")
QEL_FUNCTION(24, 60, of_setuser, "public function integer of_setuser(string as_user)")
QEL_FUNCTION(24, 61, of_getuser, "public function string of_getuser()")
QEL_FUNCTION(24, 62, of_getnotifywho,
             "public function integer of_getnotifywho(ref string as_users[], ref string as_address[])")
QEL_FUNCTION(24, 63, of_setnotifywho,
             "public function integer of_setnotifywho(string as_who[], string as_address[])")
QEL_FUNCTION(24, 64, of_setlogfilestyle, "public function integer of_setlogfilestyle(integer ai_style)")
QEL_FUNCTION(24, 65, of_getlogfilestyle, "public function integer of_getlogfilestyle()")
QEL_FUNCTION(24, 66, of_setnotifypretitle, "public function integer of_setnotifypretitle(string as_pretitle)")
QEL_FUNCTION(24, 67, of_getnotifypretitle, "public function string of_getnotifypretitle()")

namespace {

// A setting's setter: null is refused, and so is what `accepted` turns down.
void set_setting(Script& s, std::string_view variable, bool (*accepted)(const Value&) = nullptr) {
  const Value& value = s.arg(1);
  if (value.is_null() || (accepted && !accepted(value))) return s.answer(Integer(-1));
  s.set(variable, value);
  s.answer(Integer(1));
}

constexpr int16_t kWindows = 0;
constexpr int16_t kWindowsNt = 1;

}  // namespace

// The message transaction and the mail connection belong to the caller.
static void destructor(Script& s) {
  if (is_valid(s.var("ids_messages"))) s.destroy(s.var("ids_messages"));
  if (is_valid(s.var("inv_filesrv")))
    s.global_function("f_setfilesrv", ref(s.var("inv_filesrv")), Boolean(false));
}

static void of_gettimeout(Script& s) { s.answer(s.var("ii_timeout")); }

static void of_getnotifywho_names(Script& s) {  // (ref string as_users[]) -> integer
  Value ls_scratch = s.new_array("string");
  s.answer(s.call_slot(s.this_ref(), 62, s.pass_arg(1), ref(ls_scratch)));
}

static void of_setnotifyseverity(Script& s) { set_setting(s, "ii_notifyseverity"); }

static void of_setnotifywho_names(Script& s) {  // (string as_who[]) -> integer
  s.answer(s.call_slot(s.this_ref(), 63, s.arg(1), s.new_array("string")));
}

static void of_setlogseverity(Script& s) { set_setting(s, "ii_logseverity"); }
static void of_getlogseverity(Script& s) { s.answer(s.var("ii_logseverity")); }
static void of_getnotifyseverity(Script& s) { s.answer(s.var("ii_notifyseverity")); }
static void of_setlogfile(Script& s) { set_setting(s, "is_logfile"); }
static void of_getlogfile(Script& s) { s.answer(s.var("is_logfile")); }
static void of_getunattended(Script& s) { s.answer(s.var("ib_unattended")); }

static void of_settimeout(Script& s) {
  set_setting(s, "ii_timeout", [](const Value& v) { return v.as_int16() >= 0; });
}

// Mail notification is offered on Windows only; an environment without an
// operating-system type passes. The connection itself is not tested.
static void of_setnotifyconnection(Script& s) {  // (mailsession ams_mses) -> integer
  Value lenv_object = s.no_object("environment");
  s.sys("getenvironment", ref(lenv_object));
  if (!is_valid(lenv_object)) return s.answer(Integer(-1));
  Value ostype = s.get(lenv_object, "ostype");
  if (!ostype.is_null() && ostype.as_int16() != kWindows && ostype.as_int16() != kWindowsNt)
    return s.answer(Integer(-1));
  s.set("ims_mses", s.arg(1));
  s.answer(Integer(1));
}

static void of_getnotifyconnection(Script& s) {  // (ref mailsession ams_mses) -> integer
  s.set_arg(1, s.var("ims_mses"));
  s.answer(Integer(1));
}

static void of_setstyle(Script& s) {
  set_setting(s, "ii_style", [](const Value& v) { return v.as_int16() >= 0 && v.as_int16() <= 1; });
}
static void of_setbeep(Script& s) { set_setting(s, "ib_beep"); }
static void of_getstyle(Script& s) { s.answer(s.var("ii_style")); }
static void of_getbeep(Script& s) { s.answer(s.var("ib_beep")); }
static void of_setunattended(Script& s) { set_setting(s, "ib_unattended"); }

// A name of nothing but spaces is refused; an accepted one keeps its spaces.
static void of_setuser(Script& s) {
  set_setting(s, "is_user",
              [](const Value& v) { return v.str().find_first_not_of(' ') != std::string_view::npos; });
}

static void of_getuser(Script& s) { s.answer(s.var("is_user")); }

static void of_getnotifywho(Script& s) {  // (ref string as_users[], ref string as_address[]) -> integer
  s.set_arg(1, s.var("is_notifywho"));
  s.set_arg(2, s.var("is_notifyaddress"));
  const Value& users = s.arg(1);
  s.answer(Integer(static_cast<int16_t>(users.is_array() ? users.array()->upper_bound() : 0)));
}

// Names and addresses are parallel lists; their lengths are not compared here.
static void of_setnotifywho(Script& s) {  // (string as_who[], string as_address[]) -> integer
  s.set("is_notifywho", s.arg(1));
  s.set("is_notifyaddress", s.arg(2));
  s.answer(Integer(1));
}

static void of_setlogfilestyle(Script& s) {
  set_setting(s, "ii_logfilestyle", [](const Value& v) { return v.as_int16() == 1 || v.as_int16() == 2; });
}
static void of_getlogfilestyle(Script& s) { s.answer(s.var("ii_logfilestyle")); }
static void of_setnotifypretitle(Script& s) { set_setting(s, "is_notifypretitle"); }
static void of_getnotifypretitle(Script& s) { s.answer(s.var("is_notifypretitle")); }
