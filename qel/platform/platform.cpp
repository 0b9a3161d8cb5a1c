// The platform service's neutral base: the whole interface that every variant
// implements, a fixed failure answer to each operating-system question, and the
// four functions that no variant overrides (whether an application runs, the
// page-setup dialog, playing a sound with a beep on failure, and the window
// classes that of_findwindow tries). The factory f_setplatform makes this base
// when no variant matches the running system.
#include "qel/frame/module_class.h"
#include "qel/frame/handed_back.h"
#include "qel/platform/platform_steps.h"

using namespace qel::script;  // NOLINT

QEL_CLASS(qel_n_cst_platform, 123, "n_base", ancestor_form, explicitly_created,
          "protected string is_separator", "protected string is_classname[] = {\"FNWND380\", \"FNWNS380\"}")
QEL_FUNCTION(123, 22, of_findwindow, "public function uint of_findwindow(string as_window_name)")
QEL_FUNCTION(123, 23, of_getactivewindowborder, "public function integer of_getactivewindowborder()")
QEL_FUNCTION(123, 24, of_getcomputername, "public function string of_getcomputername()")
QEL_FUNCTION(123, 25, of_getfreememory, "public function long of_getfreememory()")
QEL_FUNCTION(123, 26, of_getfreeresources, "public function integer of_getfreeresources(integer ai_type)")
QEL_FUNCTION(123, 27, of_getphysicalmemory, "public function long of_getphysicalmemory()")
QEL_FUNCTION(123, 28, of_getsystemdirectory, "public function string of_getsystemdirectory()")
QEL_FUNCTION(123, 29, of_gettextsize,
             "public function integer of_gettextsize(ref window aw_obj, string as_text, string as_fontface, "
             "integer ai_fontsize, boolean ab_bold, boolean ab_italic, boolean ab_underline, "
             "ref integer ai_height, ref integer ai_width)")
QEL_FUNCTION(123, 30, of_getuserid, "public function string of_getuserid()")
QEL_FUNCTION(123, 31, of_getwindowsdirectory, "public function string of_getwindowsdirectory()")
QEL_FUNCTION(123, 32, of_getwindowtext, "public function string of_getwindowtext(uint ai_handle)")
QEL_FUNCTION(123, 33, of_isapprunning, "public function boolean of_isapprunning(string as_app_name)")
QEL_FUNCTION(123, 34, of_pagesetupdlg,
             "public function long of_pagesetupdlg(ref s_pagesetupattrib astr_pagesetup)")
QEL_FUNCTION(123, 35, of_playsound, "public function integer of_playsound(string as_file)")
QEL_FUNCTION(123, 36, of_playsound_beep,
             "public function integer of_playsound(string as_file, boolean ab_beeponfailure)")
QEL_FUNCTION(123, 37, of_printdlg,
             "public function long of_printdlg(ref s_printdlgattrib astr_printdlg, window aw_obj)")
QEL_FUNCTION(123, 38, of_setfindwindowclasses,
             "public function integer of_setfindwindowclasses(string as_classname[])")
QEL_FUNCTION(123, 39, of_releasecapture, "public function long of_releasecapture()")
QEL_FUNCTION(123, 40, of_setcapture, "public function long of_setcapture(ulong al_hwnd)")

// The questions the base cannot answer: each gives its failure value and
// writes nothing through its by-reference arguments.
static void of_findwindow(Script& s) { s.answer(UInt(0)); }
static void of_getactivewindowborder(Script& s) { s.answer(Integer(-1)); }
static void of_getcomputername(Script& s) { s.answer(String("")); }
static void of_getfreememory(Script& s) { s.answer(Long(-1)); }
static void of_getfreeresources(Script& s) { s.answer(Integer(-1)); }
static void of_getphysicalmemory(Script& s) { s.answer(Long(-1)); }
static void of_getsystemdirectory(Script& s) { s.answer(String("")); }
static void of_gettextsize(Script& s) { s.answer(Integer(-1)); }
static void of_getuserid(Script& s) { s.answer(String("")); }
static void of_getwindowsdirectory(Script& s) { s.answer(String("")); }
static void of_getwindowtext(Script& s) { s.answer(String("")); }

// No platform can tell: every variant answers null.
static void of_isapprunning(Script& s) { s.answer(Value::null_of(kTypeBoolean)); }

// Opens the page-setup window with the caller's record and takes back the
// record the window hands back when the user confirmed. The result is the
// opening result when the user confirmed, 0 when the dialog closed without
// action, and the negative opening result when the window did not open.
static void of_pagesetupdlg(Script& s) {  // (ref s_pagesetupattrib astr_pagesetup) -> long
  Value opened = s.sys("openwithparm", String("w_pagesetup"), s.arg(1));
  if (opened.is_null()) return s.answer(Value::null_of(kTypeLong));
  int32_t ll_rc = opened.as_int16();
  if (ll_rc > 0) {
    // A window that hands back no page-setup record (nothing, or a record of
    // another kind left by someone else) was cancelled: the caller's record
    // stays as it was.
    Value back = qel::handed_back(s, "s_pagesetupattrib");
    if (!is_valid(back)) return s.answer(Long(0));
    s.set_arg(1, back);
    Value taken = s.get(s.arg(1), "b_actiontaken");
    if (!taken.is_null() && !taken.as_bool()) ll_rc = 0;
  }
  s.answer(Long(ll_rc));
}

static void of_playsound(Script& s) { s.answer(Integer(-1)); }

// Plays through the one-argument form, so that a variant's override plays the
// sound, and beeps once when it failed and the caller asked for it.
static void of_playsound_beep(Script& s) {  // (string as_file, boolean ab_beeponfailure) -> integer
  Value li_rc = s.call(s.this_ref(), "of_playsound", s.arg(1));
  const Value& ab_beeponfailure = s.arg(2);
  if (!li_rc.is_null() && li_rc.as_int16() <= 0 && !ab_beeponfailure.is_null() && ab_beeponfailure.as_bool())
    s.sys("beep", Integer(1));
  s.answer(li_rc);
}

static void of_printdlg(Script& s) { s.answer(Long(-1)); }

// Replaces the window classes that of_findwindow tries, first to last. An empty
// list or an empty name is refused and the old list kept; null names pass.
static void of_setfindwindowclasses(Script& s) {  // (string as_classname[]) -> integer
  const Value& as_classname = s.arg(1);
  const Array* list = as_classname.is_array() ? as_classname.array() : nullptr;
  int64_t ll_upper = list ? list->upper_bound() : 0;
  if (ll_upper < 1) return s.answer(Integer(-1));
  for (const Value& name : list->items())
    if (!name.is_null() && name.str().empty()) return s.answer(Integer(-1));
  s.set("is_classname", as_classname);
  s.answer(Integer(1));
}

static void of_releasecapture(Script& s) { s.answer(Long(0)); }
static void of_setcapture(Script& s) { s.answer(Long(0)); }
