// The security service: the rights that the security tables grant a user and
// the user's groups, kept in a data store and applied to windows, menus,
// controls and Rowframe columns; and the scanner that records an application's
// windows as template rows. The table below is the class; the bodies of its
// larger functions live beside it in this folder (security_steps.h).
#include "qel/frame/module_class.h"
#include "qel/security/security_steps.h"

using namespace qel::script;  // NOLINT

// The class table: each variable line declares a script variable with its starting value, and each
// event and function line binds a slot number and a script signature to the static body of the
// same name below. The constants I, E and D are the status codes the rights rows carry, which
// of_setrowframecolumns tests. The three of_setsecurity entries are told apart by their argument
// type (rowframe, graphicobject, window), and the paired of_initsecurity and of_setcontrolstatus
// entries by their argument count.
QEL_CLASS(qel_n_cst_security, 139, "n_base", ancestor_form, explicitly_created,
    QEL_VARIABLES("public constant string invisible = \"I\"",
                  "public constant string enable = \"E\"",
                  "public constant string disable = \"D\"",
                  "public constant string notset = \"\"",
                  "protected n_ds ids_items",
                  "protected n_ds ids_apps",
                  "protected n_ds ids_groups",
                  "protected long il_numberofrows = 0",
                  "protected string is_app",
                  "protected string is_userid",
                  "protected string is_defaultgroup",
                  "protected integer ii_numgroups = 0",
                  "protected string is_disabledborder = \"0\"",
                  "protected boolean ib_initsecurity = false",
                  "protected n_tr itr_trans",
                  "protected boolean ib_precache = false",
                  "protected string is_currfilter",
                  "protected boolean ib_initscanning = false",
                  "protected integer ii_libcnt = 0",
                  "protected string is_keyword = \"microhelp\"",
                  "protected string is_separator = \";\"",
                  "protected string is_liblist[]",
                  "protected n_ds ids_updates",
                  "protected n_ds ids_info",
                  "protected n_cst_string inv_string",
                  "protected string is_enabledborder = \"1\"",
                  "protected boolean ib_scanfailed = false"),
    QEL_INNER_STRUCTURE(str_menu, "menu mnu", "boolean override"),
    QEL_EVENT(19, constructor, "event long constructor()"),
    QEL_EVENT(20, destructor, "event long destructor()"),
    QEL_FUNCTION(22, of_setmenustatus,
             "public function integer of_setmenustatus(ref menu am_item, string as_window, boolean ab_override)"),
    QEL_FUNCTION(23, of_setmenu, "public function integer of_setmenu(string as_objname, menu am_menu)"),
    QEL_FUNCTION(24, of_initsecurity_4,
             "public function integer of_initsecurity(n_tr atr_trans, string as_appname, string as_userid, "
             "string as_defaultgroup)"),
    QEL_FUNCTION(25, of_loadsecurity, "public function integer of_loadsecurity(string as_object)"),
    QEL_FUNCTION(26, of_setsecurity_rowframe, "public function boolean of_setsecurity(rowframe arf_obj)"),
    QEL_FUNCTION(27, of_setrowframecolumns, "public function integer of_setrowframecolumns(rowframe arf_obj)"),
    QEL_FUNCTION(28, of_findentry, "public function boolean of_findentry(string as_win, string as_object)"),
    QEL_FUNCTION(29, of_gettag, "public function string of_gettag(string as_tag)"),
    QEL_FUNCTION(30, of_scanrowframe,
             "public function integer of_scanrowframe(string as_win_name, rowframe arf_scan, string as_object)"),
    QEL_FUNCTION(31, of_initscanprocess,
             "public function integer of_initscanprocess(n_tr a_trans, string as_app, string as_lib_list[])"),
    QEL_FUNCTION(32, of_scanwindow, "public function integer of_scanwindow(window aw_win)"),
    QEL_FUNCTION(33, of_scancontrolarray,
             "public function integer of_scancontrolarray(string as_win_name, windowobject ao_objects[], "
             "string as_object_name)"),
    QEL_FUNCTION(34, of_initsecurity,
             "public function integer of_initsecurity(n_tr atr_trans, string as_appname, string as_userid, "
             "string as_defaultgroup, boolean ab_precache)"),
    QEL_FUNCTION(35, of_getpermissions,
             "public function string of_getpermissions(string as_object, string as_control)"),
    QEL_FUNCTION(36, of_setsecurity_graphic, "public function boolean of_setsecurity(graphicobject ago_obj)"),
    QEL_FUNCTION(37, of_setsecurity_window, "public function boolean of_setsecurity(window aw_obj)"),
    QEL_FUNCTION(38, of_setcontrolarray,
             "public function integer of_setcontrolarray(string as_window, graphicobject ao_objects[], "
             "string as_objectname)"),
    QEL_FUNCTION(39, of_setstate,
             "public function integer of_setstate(string as_win, string as_itemname, ref boolean ab_enabled, "
             "ref boolean ab_visible)"),
    QEL_FUNCTION(40, of_addobject,
             "public function integer of_addobject(string as_app, string as_winname, string as_object, "
             "string as_objecttype, string as_desc)"),
    QEL_FUNCTION(41, of_setcontrolstatus_3,
             "public function integer of_setcontrolstatus(graphicobject ago_item, string as_window, "
             "string as_object)"),
    QEL_FUNCTION(42, of_setcontrolstatus,
             "public function integer of_setcontrolstatus(graphicobject ago_item, string as_window, "
             "string as_object, string as_itemname)"),
    QEL_FUNCTION(43, of_gettype, "public function string of_gettype(windowobject a_object, ref string as_desc)"))

namespace {

// The constructor's and destructor's answer: the message object's return value.
Value message_returnvalue(Script& s) {
  // With no message global, or one that is not valid, the answer is a long 0; otherwise it is the
  // message object's returnvalue as it stands.
  const Value* message = s.global("message");
  if (!message || !is_valid(*message)) return Long(0);
  return s.get(*message, "returnvalue");
}

}  // namespace

// The ancestor's constructor is not run first.
static void constructor(Script& s) {
  // Only these three stores are created here, and the destructor destroys the same three. The
  // scanner's ids_updates and ids_info are not created here; of_scanwindow checks both with
  // is_valid and answers -3 before it starts when either is not valid.
  s.set("ids_items", s.create("n_ds"));
  s.set("ids_apps", s.create("n_ds"));
  s.set("ids_groups", s.create("n_ds"));
  // The event answers what the message object holds, not anything the creation steps produced.
  s.answer(message_returnvalue(s));
}

// Each store is destroyed only while it is still valid, so one that is already gone is not
// destroyed a second time.
static void destructor(Script& s) {
  for (const char* store : {"ids_apps", "ids_groups", "ids_items"}) {
    Value held = s.var(store);
    if (is_valid(held)) s.destroy(held);
  }
  // As in the constructor, the answer comes from the message object.
  s.answer(message_returnvalue(s));
}

// These bodies pass the Script on unchanged to their namesakes in qel::security, which read the
// arguments and the service's variables through it.
static void of_setmenustatus(Script& s) { qel::security::of_setmenustatus(s); }
static void of_setmenu(Script& s) { qel::security::of_setmenu(s); }

// The four-argument of_initsecurity calls the five-argument one through the object with
// ab_precache false, so both forms share one body.
static void of_initsecurity_4(Script& s) {
  s.answer(s.call(s.this_ref(), "of_initsecurity", s.arg(1), s.arg(2), s.arg(3), s.arg(4), Boolean(false)));
}

static void of_loadsecurity(Script& s) { qel::security::of_loadsecurity(s); }
// Answers false for a Rowframe that is not valid, when ib_initsecurity is false, for an empty
// dataobject, or when of_loadsecurity answers below 1; otherwise it applies the column rights and
// answers true.
static void of_setsecurity_rowframe(Script& s) { qel::security::of_setsecurity_rowframe(s); }
// Sorts the rights list, applies each row through Modify, and answers the count of rows applied,
// or -1 after a message box when a Modify fails.
static void of_setrowframecolumns(Script& s) { qel::security::of_setrowframecolumns(s); }
// Besides looking the path up, a found stored row is claimed: it is discarded and replaced by an
// unmodified row of the same path.
static void of_findentry(Script& s) { qel::security::of_findentry(s); }
static void of_gettag(Script& s) { qel::security::of_gettag(s); }
static void of_scanrowframe(Script& s) { qel::security::of_scanrowframe(s); }
static void of_initscanprocess(Script& s) { qel::security::of_initscanprocess(s); }
static void of_scanwindow(Script& s) { qel::security::of_scanwindow(s); }
static void of_scancontrolarray(Script& s) { qel::security::of_scancontrolarray(s); }
static void of_initsecurity(Script& s) { qel::security::of_initsecurity(s); }
static void of_getpermissions(Script& s) { qel::security::of_getpermissions(s); }
static void of_setsecurity_graphic(Script& s) { qel::security::of_setsecurity_graphic(s); }
static void of_setsecurity_window(Script& s) { qel::security::of_setsecurity_window(s); }
static void of_setcontrolarray(Script& s) { qel::security::of_setcontrolarray(s); }
static void of_setstate(Script& s) { qel::security::of_setstate(s); }

static void of_addobject(Script& s) { qel::security::of_addobject(s); }

// The three-argument of_setcontrolstatus calls the four-argument one through the object with an
// empty item name, so both forms share one body.
static void of_setcontrolstatus_3(Script& s) {
  s.answer(s.call(s.this_ref(), "of_setcontrolstatus", s.arg(1), s.arg(2), s.arg(3), String("")));
}

static void of_setcontrolstatus(Script& s) { qel::security::of_setcontrolstatus(s); }
static void of_gettype(Script& s) { qel::security::of_gettype(s); }
