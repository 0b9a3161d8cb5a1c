// The logical unit of work: saves windows, tabs, user objects, Rowframe controls,
// data stores and library objects over one or more transactions as one unit, in a
// fixed order of passes (accept text, pending updates, validation, update
// preparation, pre-update, begin, update, commit or rollback, database error,
// post-update), with one result code per failed pass. Every pass and hook is
// reached through the function table, so a descendant's override takes part.
#include <string>

#include "host/runtime/array.h"
#include "host/runtime/enums.h"
#include "qel/data/luw_walk.h"
#include "qel/frame/assign_record.h"
#include "qel/frame/module_class.h"

// Slots 19 to 49 are reached by name through s.call on this_ref, so an override in a descendant
// replaces any pass. ipo_pendingupdates is a shared scratch list: of_updatespending appends to it,
// and of_updatespending_list empties it before and after each use. is_typetoprocess is kept
// lowercased so it can be matched against the lowercase names from of_gettype.
QEL_CLASS(
    qel_n_cst_luw, 51, "n_base", trigger_form, explicitly_created,
    QEL_VARIABLES("public constant string all_objects = \"\"", "public boolean ib_assist = false",
                  "protected boolean ib_alwaysvalidate = false", "protected boolean ib_accepttext = true",
                  "protected boolean ib_resetflag = false", "protected string is_instancename",
                  "protected quillobject ipo_requestor", "protected quillobject ipo_updaterequestor",
                  "protected quillobject ipo_pendingupdates[]", "protected n_cst_metaclass inv_metaclass",
                  "protected n_cst_dberrorattrib inv_dberrorattrib",
                  "protected string is_typetoprocess = \"\""),
    QEL_EVENT(19, constructor, "event long constructor()"),
    QEL_FUNCTION(22, of_gettypetoprocess, "public function string of_gettypetoprocess()"),
    QEL_FUNCTION(23, of_getupdaterequestor,
                 "public function integer of_getupdaterequestor(ref quillobject apo_requestor)"),
    QEL_FUNCTION(24, of_isalwaysvalidate, "public function boolean of_isalwaysvalidate()"),
    QEL_FUNCTION(25, of_postupdate, "public function integer of_postupdate(quillobject apo_control[])"),
    QEL_FUNCTION(26, of_preupdate, "public function integer of_preupdate()"),
    QEL_FUNCTION(27, of_save_one_one,
                 "public function integer of_save(quillobject apo_control, n_tr atr_control)"),
    QEL_FUNCTION(28, of_save_one_many,
                 "public function integer of_save(quillobject apo_control, n_tr atr_control[])"),
    QEL_FUNCTION(29, of_save_many_one,
                 "public function integer of_save(quillobject apo_control[], n_tr atr_control)"),
    QEL_FUNCTION(30, of_save,
                 "public function integer of_save(quillobject apo_control[], n_tr atr_control[])"),
    QEL_FUNCTION(31, of_setalwaysvalidate, "public function integer of_setalwaysvalidate(boolean ab_switch)"),
    QEL_FUNCTION(32, of_setrequestor, "public function integer of_setrequestor(quillobject apo_requestor)"),
    QEL_FUNCTION(33, of_settypetoprocess, "public function integer of_settypetoprocess(string as_types)"),
    QEL_FUNCTION(34, of_setupdaterequestor,
                 "public function integer of_setupdaterequestor(quillobject apo_updaterequestor)"),
    QEL_FUNCTION(35, of_updateprep, "public function integer of_updateprep(quillobject apo_control[])"),
    QEL_FUNCTION(36, of_updatespending,
                 "public function integer of_updatespending(quillobject apo_control[])"),
    QEL_FUNCTION(37, of_validation, "public function integer of_validation(quillobject apo_control[])"),
    QEL_FUNCTION(38, of_update,
                 "public function integer of_update(quillobject apo_control[], boolean ab_accepttext, "
                 "boolean ab_resetflag)"),
    QEL_FUNCTION(39, of_getclassnames, "public function string of_getclassnames(quillobject apo_control[])"),
    QEL_FUNCTION(40, of_assist, "public function integer of_assist(string as_msg)"),
    QEL_FUNCTION(41, of_isselfupdatingobject,
                 "public function boolean of_isselfupdatingobject(quillobject apo_control)"),
    QEL_FUNCTION(42, of_setdberrormsg,
                 "public function integer of_setdberrormsg(n_cst_dberrorattrib anv_dberrorattrib)"),
    QEL_FUNCTION(43, of_dberror, "public function integer of_dberror(n_cst_dberrorattrib anv_dberrorattrib)"),
    QEL_FUNCTION(44, of_endtranerror,
                 "public function integer of_endtranerror(n_tr atr_performed[], n_tr atr_secondary[], "
                 "integer ai_secondaryrc[], integer ai_saverc)"),
    QEL_FUNCTION(45, of_updatespending_list,
                 "public function integer of_updatespending(quillobject apo_control[], "
                 "ref quillobject apo_controlpending[])"),
    QEL_FUNCTION(46, of_begintran, "public function integer of_begintran(n_tr atr_control[])"),
    QEL_FUNCTION(47, of_endtran, "public function integer of_endtran(n_tr atr_control[], integer ai_saverc)"),
    QEL_FUNCTION(48, of_accepttext,
                 "public function integer of_accepttext(quillobject apo_control[], boolean ab_focusonerror)"),
    QEL_FUNCTION(49, of_gettype, "public function string of_gettype(quillobject apo_control)"))

namespace {
using namespace qel::script;  // NOLINT
using namespace qel::luw;     // NOLINT

// A null array counts as empty. Every 1-based loop over it then runs zero times.
int64_t upper_bound(const Value& array) { return array.is_null() ? 0 : array.array()->upper_bound(); }

// A step of the service's own answered exactly this. A null never counts: only a
// known success lets the save go on.
bool answered(const Value& v, int64_t code) { return !v.is_null() && v.to_int64() == code; }
// A null counts as below, so a step that answers null stops the save just as a negative answer
// would. For example, of_accepttext answering null gives -1.
bool known_below(const Value& v, int64_t code) { return v.is_null() || v.to_int64() < code; }

// A one-element array of the declared element type holding `v`.
Value one_element(Script& s, const char* type, const Value& v) {
  // Script arrays are 1-based, so the single value goes in at index 1.
  Value a = s.new_array(type);
  s.store_element(a, 1, v);
  return a;
}

// Transactions as the class-name list takes them.
Value as_objects(Script& s, const Value& transactions) {
  // Copies each element into a quillobject array so that trace_list, which is given control lists
  // elsewhere, can take the transactions too.
  Value a = s.new_array("quillobject");
  for (int64_t i = 1, n = upper_bound(transactions); i <= n; ++i)
    s.store_element(a, i, s.element(transactions, i));
  return a;
}

// Every element a valid object: a transaction that is missing part-way must not
// be found after the ones before it began or ended.
bool all_valid(Script& s, const Value& transactions) {
  // A null or empty array has no elements to fail, so it passes. of_begintran and of_endtran check
  // for null themselves first.
  for (int64_t i = 1, n = upper_bound(transactions); i <= n; ++i)
    if (!is_valid(s.element(transactions, i))) return false;
  return true;
}

// More lenient than answered: a null or any answer of zero or more is a success. For example,
// of_begin answering 0 passes and -1 fails.
bool succeeded(const Value& rc) { return rc.is_null() || rc.to_int64() >= 0; }

// What a transaction's last statement left for its caller to read.
struct SqlReason {
  // The three fields are read together and written back together, so a failed commit or rollback
  // keeps its own reason.
  Value code, dbcode, text;
};
// These are in the same order as the SqlReason members, which reason_of and put_back both rely on.
constexpr const char* kReasonFields[] = {"sqlcode", "sqldbcode", "sqlerrtext"};

// Captures the reason before of_endtran issues further rollbacks on the same transaction.
SqlReason reason_of(Script& s, const Value& tr) {
  return {s.get(tr, kReasonFields[0]), s.get(tr, kReasonFields[1]), s.get(tr, kReasonFields[2])};
}

// Restores the captured reason after those rollbacks have run.
void put_back(Script& s, Value tr, const SqlReason& r) {
  s.set(tr, kReasonFields[0], r.code);
  s.set(tr, kReasonFields[1], r.dbcode);
  s.set(tr, kReasonFields[2], r.text);
}

std::string name_text(const Value& v) { return std::string(v.str()); }

// Every message goes through the service's own of_messagebox by name, so a descendant can change
// how messages are shown. The button and default arguments are the same for every message.
Value message(Script& s, const char* id, const char* title, const std::string& text, int16_t icon) {
  return s.call(s.this_ref(), "of_messagebox", String(id), String(title), String(text),
                EnumValue(enum_icon(), icon), EnumValue(enum_button(), 0), Integer(1));
}
// The icon for database and transaction errors.
constexpr int16_t kStopSign = 1;
// The icon for a data store that fails accept-text.
constexpr int16_t kExclamation = 2;

// After a failed post-update the data is committed: the plain objects' flags are
// cleared all the same, so a later save does not send the same rows again.
void reset_committed(Script& s, const Value& pending) {
  // An empty argument list, so only an of_PostUpdate taking no arguments is looked for.
  Value none = type_list(s, {});
  for (int64_t i = 1, n = upper_bound(pending); i <= n; ++i) {
    Value element = s.element(pending, i);
    // Only valid elements of a plain kind have flags this function clears.
    if (!is_valid(element) || !is_plain_kind(kind_of(s, element))) continue;
    // A non-empty type filter limits the reset to listed types, where pos answers 0 when the name
    // is absent. For example, with "rowframe", a data store (of_gettype "datastore") is skipped.
    const Value& types = s.var("is_typetoprocess");
    if (!types.is_null() && !types.str().empty() &&
        s.sys("pos", types, s.call(s.this_ref(), "of_gettype", element)).to_int64() == 0)
      continue;
    // An element that defines of_PostUpdate is left alone, and its flags are not cleared here.
    if (defines(s, element, "of_PostUpdate", none)) continue;
    s.call(element, "resetupdate");
  }
}

// Validation and update preparation: a library object's own function by name,
// else the event of that name on a plain Rowframe control or data store, whose
// whole-number answer below zero fails the pass (no script, or any other answer,
// passes).
void asking_pass(Script& s, const char* trace_text, const char* looked_for, const char* function,
                 const char* event) {
  const Value& apo_control = s.arg(1);
  trace_list(s, trace_text, apo_control);
  Pass pass;
  pass.looked_for = looked_for;
  pass.arg_types = type_list(s, {});
  // A nested control list is handled by calling the service's own function for this pass, so an
  // override applies at every level.
  pass.nested = [&](const Value& controls) { return s.call(s.this_ref(), function, controls); };
  pass.visit = [&](const Value& element, int16_t kind, bool defined) {
    // A library object that defines the function fails only when its answer, read as an integer,
    // is below zero.
    if (defined)
      return !below_zero(read_integer(s, s.call_by_name(element, ScriptKind::kFunction, function, nullptr)));
    if (is_plain_kind(kind)) {
      Value la_rc = s.call_by_name(element, ScriptKind::kEvent, event, nullptr);
      // An answer that is not a whole number, or an event with no script, lets the element pass.
      return !(is_whole_answer(la_rc) && below_zero(la_rc));
    }
    return true;
  };
  // The pass answers 1 when walk succeeds and -1 otherwise. of_save treats any answer below 0 as
  // failure.
  s.answer(Integer(walk(s, apo_control, pass) ? 1 : -1));
}

}  // namespace

// The instance name starts as the cpu value, a dot and the service's class name. of_setrequestor
// later replaces the first part with the requestor's class name.
static void constructor(Script& s) {
  std::string name = std::to_string(s.sys("cpu").to_int64());
  name += ".";
  name += s.call(s.this_ref(), "classname").str();
  s.set("is_instancename", String(name));
}

static void of_gettypetoprocess(Script& s) { s.answer(s.var("is_typetoprocess")); }

// Writes to the by-ref argument in both cases. When no valid update requestor is held, it writes a
// null quillobject and answers 0; otherwise it writes the held object and answers 1.
static void of_getupdaterequestor(Script& s) {
  const Value& held = s.var("ipo_updaterequestor");
  if (!is_valid(held)) {
    s.set_arg(1, s.no_object("quillobject"));
    return s.answer(Integer(0));
  }
  s.set_arg(1, held);
  s.answer(Integer(1));
}

static void of_isalwaysvalidate(Script& s) { s.answer(s.var("ib_alwaysvalidate")); }

// This pass runs after the commit. A library object runs its own of_postupdate. A plain control or
// data store has its update flags cleared with resetupdate, and an answer below zero fails the
// pass.
static void of_postupdate(Script& s) {
  const Value& apo_control = s.arg(1);
  trace_list(s, ".of_PostUpdate(", apo_control);
  Pass pass;
  pass.looked_for = "of_PostUpdate";
  pass.arg_types = type_list(s, {});
  pass.nested = [&](const Value& controls) { return s.call(s.this_ref(), "of_postupdate", controls); };
  pass.visit = [&](const Value& element, int16_t kind, bool defined) {
    if (defined)
      return !below_zero(
          read_integer(s, s.call_by_name(element, ScriptKind::kFunction, "of_postupdate", nullptr)));
    if (is_plain_kind(kind)) return !below_zero(s.call(element, "resetupdate"));
    return true;
  };
  s.answer(Integer(walk(s, apo_control, pass) ? 1 : -1));
}

// The default hook accepts. of_save needs exactly 1 here to continue.
static void of_preupdate(Script& s) { s.answer(Integer(1)); }

// Each single-object overload wraps its arguments in one-element arrays and hands them to the
// array-and-array of_save.
static void of_save_one_one(Script& s) {
  s.answer(s.call(s.this_ref(), "of_save", one_element(s, "quillobject", s.arg(1)),
                  one_element(s, "n_tr", s.arg(2))));
}

// Wraps only the control, and passes the transaction array through as given.
static void of_save_one_many(Script& s) {
  s.answer(s.call(s.this_ref(), "of_save", one_element(s, "quillobject", s.arg(1)), s.arg(2)));
}

// Wraps only the transaction, and passes the control array through as given.
static void of_save_many_one(Script& s) {
  s.answer(s.call(s.this_ref(), "of_save", s.arg(1), one_element(s, "n_tr", s.arg(2))));
}

// The save driver. Each step is the service's own function, and only its known
// success lets the save go on: a null answer stops the save with that step's
// code, as a failure would, so a save never answers 1 after a rollback.
static void of_save(Script& s) {
  const Value& apo_control = s.arg(1);
  const Value& atr_control = s.arg(2);
  // An empty or null control list answers 0 before any pass runs.
  if (upper_bound(apo_control) == 0) return s.answer(Integer(0));
  trace_list(s, ".of_Save(", apo_control);
  Value self = s.this_ref();

  if (known_below(s.call(self, "of_accepttext", apo_control, Boolean(true)), 0)) return s.answer(Integer(-1));

  Value lpo_pending = s.new_array("quillobject");
  // The two-argument call resolves to of_updatespending_list, which fills lpo_pending by reference
  // and answers the count.
  Value li_pending_rc = s.call(self, "of_updatespending", apo_control, ref(lpo_pending));
  if (known_below(li_pending_rc, 0)) return s.answer(Integer(-2));

  // With always-validate set, every control is validated. Otherwise only the pending ones are, and
  // only when some exist.
  const Value& always = s.var("ib_alwaysvalidate");
  if (!always.is_null() && always.as_bool()) {
    if (known_below(s.call(self, "of_validation", apo_control), 0)) return s.answer(Integer(-3));
  } else if (li_pending_rc.to_int64() > 0) {
    if (known_below(s.call(self, "of_validation", lpo_pending), 0)) return s.answer(Integer(-3));
  }
  // li_pending_rc cannot be null here, because a null already returned -2. Nothing pending answers
  // 0 without opening a transaction.
  if (li_pending_rc.to_int64() == 0) return s.answer(Integer(0));

  // These three steps need exactly 1. For example, of_updateprep answering 0 stops the save with
  // -9 before any transaction begins.
  if (!answered(s.call(self, "of_updateprep", lpo_pending), 1)) return s.answer(Integer(-9));
  if (!answered(s.call(self, "of_preupdate"), 1)) return s.answer(Integer(-4));
  if (!answered(s.call(self, "of_begintran", atr_control), 1)) return s.answer(Integer(-5));

  // The accept-text and reset-flag settings held by the service are passed to every control's
  // update.
  Value li_save_rc = s.call(self, "of_update", lpo_pending, s.var("ib_accepttext"), s.var("ib_resetflag"));
  // A null update result is treated as -1, so of_endtran rolls back instead of committing.
  if (li_save_rc.is_null()) li_save_rc = Integer(-1);
  // Transactions are always ended after a begin: of_endtran commits when the update result is
  // above 0 and rolls back otherwise.
  Value li_endtran_rc = s.call(self, "of_endtran", atr_control, li_save_rc);
  // A failed update shows the database error record held by the service.
  if (li_save_rc.to_int64() < 1) {
    Value record = s.var("inv_dberrorattrib");
    s.call(self, "of_dberror", record);
  }
  // The update result is checked before the end-transaction result, so a failed update gives -6
  // even when its rollback also failed.
  if (li_save_rc.to_int64() != 1) return s.answer(Integer(-6));
  if (!answered(li_endtran_rc, 1)) return s.answer(Integer(-7));

  // A failed post-update still answers -8, after the committed rows' flags are cleared.
  if (answered(s.call(self, "of_postupdate", lpo_pending), 1)) return s.answer(Integer(1));
  reset_committed(s, lpo_pending);
  s.answer(Integer(-8));
}

// A null switch is refused and leaves the setting unchanged.
static void of_setalwaysvalidate(Script& s) {
  if (s.arg(1).is_null()) return s.answer(Integer(-1));
  s.set("ib_alwaysvalidate", s.arg(1));
  s.answer(Integer(1));
}

// An invalid requestor is refused. Otherwise the instance name becomes the requestor's class name,
// a dot and the service's class name.
static void of_setrequestor(Script& s) {
  const Value& apo_requestor = s.arg(1);
  if (!is_valid(apo_requestor)) return s.answer(Integer(-1));
  s.set("ipo_requestor", apo_requestor);
  std::string name(s.call(apo_requestor, "classname").str());
  name += ".";
  name += s.call(s.this_ref(), "classname").str();
  s.set("is_instancename", String(name));
  s.answer(Integer(1));
}

// Stored lowercased so that pos in reset_committed compares it with of_gettype's lowercase names.
static void of_settypetoprocess(Script& s) {
  if (s.arg(1).is_null()) return s.answer(Integer(-1));
  s.set("is_typetoprocess", s.sys("lower", s.arg(1)));
  s.answer(Integer(1));
}

// Any value is stored, even an invalid one. of_getupdaterequestor and of_update check validity
// when they read it.
static void of_setupdaterequestor(Script& s) {
  s.set("ipo_updaterequestor", s.arg(1));
  s.answer(Integer(1));
}

static void of_updateprep(Script& s) {
  asking_pass(s, ".of_UpdatePrep(", "of_UpdatePrep", "of_updateprep", "ue_updateprep");
}

// Each pending element is appended to ipo_pendingupdates. Nested lists call this same function
// with one argument, so they add to the same list, and the answer counts every level.
static void of_updatespending(Script& s) {
  const Value& apo_control = s.arg(1);
  trace_list(s, ".of_UpdatesPending(", apo_control);
  Pass pass;
  pass.looked_for = "of_UpdatesPending";
  pass.arg_types = type_list(s, {});
  pass.nested = [&](const Value& controls) { return s.call(s.this_ref(), "of_updatespending", controls); };
  pass.visit = [&](const Value& element, int16_t kind, bool defined) {
    Value lb_updatespending = Boolean(false);
    bool lb_performedtest = false;
    if (defined) {
      Value la_rc = s.call_by_name(element, ScriptKind::kFunction, "of_updatespending", nullptr);
      // Only a whole-number answer counts as the element's own test. Below zero fails the walk,
      // and 1 or more marks the element as pending.
      if (is_whole_answer(la_rc)) {
        if (below_zero(la_rc)) return false;
        if (!la_rc.is_null() && la_rc.to_int64() >= 1) {
          lb_updatespending = Boolean(true);
          // A Rowframe control that reports updates is pending only when of_isroot answers a
          // single boolean. Any other answer fails the walk.
          if (kind == kRowframe) {
            la_rc = s.call_by_name(element, ScriptKind::kFunction, "of_isroot", nullptr);
            if (la_rc.is_array() || la_rc.type() != qmrt::kTypeBoolean) return false;
            lb_updatespending = la_rc;
          }
        }
        // An answer of 0 also counts as a test, so the update-table check below is skipped.
        lb_performedtest = true;
      }
    }
    // A plain kind with no test of its own is checked directly. Without an update table ("?" or
    // empty) it is never pending; otherwise it is pending when modified plus deleted rows add up
    // to at least 1.
    if (!lb_performedtest && is_plain_kind(kind)) {
      Value table = s.call(element, "describe", String("Rowframe.Table.UpdateTable"));
      if (table.is_null() || table.str() == "?" || table.str().empty()) {
        lb_updatespending = Boolean(false);
      } else {
        int64_t changed =
            s.call(element, "modifiedcount").to_int64() + s.call(element, "deletedcount").to_int64();
        lb_updatespending = Boolean(changed >= 1);
      }
    }
    if (!lb_updatespending.is_null() && lb_updatespending.as_bool()) {
      Value& list = s.var("ipo_pendingupdates");
      // The element goes in at the next index after the current upper bound, so the list only
      // grows until it is reset.
      s.store_element(list, upper_bound(list) + 1, element);
    }
    return true;
  };
  if (!walk(s, apo_control, pass)) return s.answer(Integer(-1));
  // The count is the held list's size, wrapped into the integer range.
  s.answer(Integer(wrap16(upper_bound(s.var("ipo_pendingupdates")))));
}

static void of_validation(Script& s) {
  asking_pass(s, ".of_Validation(", "of_Validation", "of_validation", "ue_validation");
}

static void of_update(Script& s) {
  const Value& apo_control = s.arg(1);
  trace_list(s, ".of_Update(", apo_control);
  // An empty list answers 0 without a pass.
  if (upper_bound(apo_control) == 0) return s.answer(Integer(0));
  Value ab_accepttext = s.arg(2);
  Value ab_resetflag = s.arg(3);
  Pass pass;
  pass.looked_for = "of_Update";
  // The signature an element's own of_Update must have to be called instead of the built-in
  // update. of_isselfupdatingobject checks the same signature.
  pass.arg_types = type_list(s, {"boolean", "boolean", "quillobject"});
  Value lpo_updaterequestor = s.var("ipo_updaterequestor");
  // With no valid update requestor held, the service passes itself to each element's of_update.
  if (!is_valid(lpo_updaterequestor)) lpo_updaterequestor = s.this_ref();
  pass.nested = [&](const Value& controls) {
    return s.call(s.this_ref(), "of_update", controls, ab_accepttext, ab_resetflag);
  };
  pass.visit = [&](const Value& element, int16_t kind, bool defined) {
    if (defined)
      return !below_zero(
          read_integer(s, s.call_by_name(element, ScriptKind::kFunction, "of_update", nullptr,
                                         ref(ab_accepttext), ref(ab_resetflag), ref(lpo_updaterequestor))));
    // A plain control or data store runs the built-in update with the two flags, and an answer
    // below zero fails the pass.
    if (is_plain_kind(kind)) return !below_zero(s.call(element, "update", ab_accepttext, ab_resetflag));
    return true;
  };
  s.answer(Integer(walk(s, apo_control, pass) ? 1 : -1));
}

// Builds a comma-separated list for trace text. For example, a window w_main followed by a null
// element gives "w_main, NullReference". An empty list gives "!".
static void of_getclassnames(Script& s) {
  const Value& apo_control = s.arg(1);
  int64_t n = upper_bound(apo_control);
  if (n == 0) return s.answer(String("!"));
  std::string result;
  for (int64_t i = 1; i <= n; ++i) {
    Value element = s.element(apo_control, i);
    std::string entry;
    if (element.is_null()) {
      entry = "NullReference";
    } else if (!is_valid(element)) {
      entry = "NotValidReference";
    } else {
      entry = s.call(element, "classname").str();
      // A transaction is shown by its of_getname value when that is non-empty, and by its class
      // name otherwise.
      if (kind_of(s, element) == kTransaction) {
        Value name = s.call(element, "of_getname");
        if (!name.is_null() && !name.str().empty()) entry = name.str();
      }
    }
    if (!result.empty()) result += ", ";
    result += entry;
  }
  s.answer(String(result));
}

// The default answers 0 for any message.
static void of_assist(Script& s) { s.answer(Integer(0)); }

// An invalid control answers false. A valid one answers true only when it defines of_Update with
// the same three parameter types that of_update passes.
static void of_isselfupdatingobject(Script& s) {
  const Value& apo_control = s.arg(1);
  if (!is_valid(apo_control)) return s.answer(Boolean(false));
  s.answer(
      Boolean(defines(s, apo_control, "of_Update", type_list(s, {"boolean", "boolean", "quillobject"}))));
}

// A null or invalid record is refused with -1. Otherwise its fields are copied into
// inv_dberrorattrib rather than the record itself being held.
static void of_setdberrormsg(Script& s) {
  const Value& anv_dberrorattrib = s.arg(1);
  if (anv_dberrorattrib.is_null()) return s.answer(Integer(-1));
  if (!s.require_valid(anv_dberrorattrib)) return s.answer(Integer(-1));
  qel::assign_record(anv_dberrorattrib, s.var("inv_dberrorattrib"));
  trace(s, ".of_SetDBErrorMsg to=" + name_text(s.get(s.var("inv_dberrorattrib"), "is_errormsg")));
  s.answer(Integer(1));
}

// Shows the given record's message, then has of_setdberrormsg assign the held record from a local
// n_cst_dberrorattrib.
static void of_dberror(Script& s) {
  const Value& anv_dberrorattrib = s.arg(1);
  if (!is_valid(anv_dberrorattrib)) return s.answer(Integer(-1));
  message(s, "qel_luw_dberror", "Save", name_text(s.get(anv_dberrorattrib, "is_errormsg")), kStopSign);
  s.call(s.this_ref(), "of_setdberrormsg", s.local("n_cst_dberrorattrib"));
  trace(s, ".of_dberror() displayed the error.");
  s.answer(Integer(1));
}

// Any null argument, or an empty secondary list, answers -1 without a message.
static void of_endtranerror(Script& s) {
  const Value& atr_performed = s.arg(1);
  const Value& atr_secondary = s.arg(2);
  const Value& ai_secondaryrc = s.arg(3);
  const Value& ai_saverc = s.arg(4);
  if (atr_performed.is_null() || atr_secondary.is_null() || ai_secondaryrc.is_null() || ai_saverc.is_null())
    return s.answer(Integer(-1));
  int64_t li_maxperformed = upper_bound(atr_performed);
  int64_t li_maxsecondary = upper_bound(atr_secondary);
  if (li_maxsecondary < 1) return s.answer(Integer(-1));
  // Decides between commit and rollback wording by the same rule of_endtran uses: a save code
  // above 0 means commit.
  bool commit = ai_saverc.to_int64() > 0;
  // Each transaction is written as its class name followed by its of_getname value in parentheses.
  auto entry = [&](const Value& t) {
    return name_text(s.call(t, "classname")) + "(" + name_text(s.call(t, "of_getname")) + ")";
  };

  std::string msg = "A Database Transaction error has been encountered.\r\n\r\n";
  msg += commit ? "The LUW.of_EndTran() function was to execute Commits to all the transactions.\r\n"
                : "The LUW.of_EndTran() function was to execute Rollbacks to all the transactions.\r\n";
  msg += "The following details the problem.\r\n\r\n";
  // The first secondary transaction is the one whose commit or rollback failed, because of_endtran
  // puts it at index 1.
  msg += "The transaction statement that started the error - " + entry(s.element(atr_secondary, 1)) +
         (commit ? ".of_Commit()" : ".of_Rollback()") + "\r\n\r\n";
  if (li_maxperformed > 0)
    msg += commit ? "Prior to the error the following transactions were Committed:\r\n"
                  : "Prior to the error the following transactions were Rollback:\r\n";
  for (int64_t i = 1; i <= li_maxperformed; ++i)
    msg += (i > 1 ? ", \r\n" : "") + entry(s.element(atr_performed, i));
  if (li_maxperformed > 0) msg += "\r\n\r\n";
  msg += "After the error, the following were executed:\r\n";
  for (int64_t i = 1; i <= li_maxsecondary; ++i) {
    Value rc = s.element(ai_secondaryrc, i);
    msg += (i > 1 ? ", \r\n" : "") + entry(s.element(atr_secondary, i)) +
           ".of_RollBack() return code= " + (rc.is_null() ? std::string() : std::to_string(rc.to_int64()));
  }
  // One transaction in all: the caller has the code, and no message is shown.
  if (li_maxperformed + li_maxsecondary >= 2) message(s, "qel_luw_endtranerror", "Save", msg, kStopSign);
  // The full text is always traced, even when no message is shown.
  trace(s, ".of_EndTranError()  " + msg);
  s.answer(Integer(1));
}

// The by-ref result and the held list both start empty. The result receives the held list only on
// a positive count, and the held list is then emptied so the next call starts fresh.
static void of_updatespending_list(Script& s) {
  s.set_arg(2, s.new_array("quillobject"));
  s.set("ipo_pendingupdates", s.new_array("quillobject"));
  Value li_rc = s.call(s.this_ref(), "of_updatespending", s.arg(1));
  if (!li_rc.is_null() && li_rc.to_int64() > 0) s.set_arg(2, s.var("ipo_pendingupdates"));
  s.set("ipo_pendingupdates", s.new_array("quillobject"));
  s.answer(li_rc);
}

// A null list, or any invalid transaction in it, answers -1 before any of_begin is called.
static void of_begintran(Script& s) {
  const Value& atr_control = s.arg(1);
  if (atr_control.is_null()) return s.answer(Integer(-1));
  trace_list(s, ".of_BeginTran(", as_objects(s, atr_control));
  if (!all_valid(s, atr_control)) {
    trace(s, ".of_BeginTran() failed with NullReference of_Begin()");
    return s.answer(Integer(-1));
  }
  int64_t n = upper_bound(atr_control);
  for (int64_t k = 1; k <= n; ++k) {
    Value failed = s.element(atr_control, k);
    // Transactions begin in order. On a failure, only the ones already begun are rolled back: with
    // three transactions where the second fails, the first is rolled back and the third is never
    // begun.
    if (succeeded(s.call(failed, "of_begin"))) continue;
    for (int64_t i = 1; i < k; ++i) s.call(s.element(atr_control, i), "of_rollback");
    // The failing transaction's name is looked up only when tracing is on.
    if (!tracing(s)) return s.answer(Integer(-1));
    std::string name = name_text(s.call(failed, "of_getname"));
    if (name.empty()) name = name_text(s.call(failed, "classname"));
    trace(s, ".of_BeginTran() failed with " + name + " of_Begin()");
    return s.answer(Integer(-1));
  }
  trace(s, ".of_BeginTran() successfully executed of_Begin()(s).");
  s.answer(Integer(1));
}

static void of_endtran(Script& s) {
  const Value& atr_control = s.arg(1);
  const Value& ai_saverc = s.arg(2);
  if (atr_control.is_null()) return s.answer(Integer(-1));
  trace_list(s, ".of_EndTran(", as_objects(s, atr_control),
             ", " + (ai_saverc.is_null() ? std::string() : std::to_string(ai_saverc.to_int64())));
  // A null or non-positive save code means rollback, so a failed update is never committed.
  bool commit = !ai_saverc.is_null() && ai_saverc.to_int64() > 0;
  int64_t n = upper_bound(atr_control);
  // A missing transaction: nothing is committed, and every one there is rolled
  // back, so the unit is neither half-committed nor left open.
  if (!all_valid(s, atr_control)) {
    for (int64_t i = 1; i <= n; ++i)
      if (Value t = s.element(atr_control, i); is_valid(t)) s.call(t, "of_rollback");
    trace(s, commit ? ".of_EndTran() failed of_Commit()(s)." : ".of_EndTran() failed of_RollBack()(s).");
    return s.answer(Integer(-1));
  }
  Value ltr_performed = s.new_array("n_tr");
  for (int64_t k = 1; k <= n; ++k) {
    Value t = s.element(atr_control, k);
    // Because the loop stops at the first failure, the performed list fills indices 1 to k-1 with
    // no gaps.
    if (succeeded(s.call(t, commit ? "of_commit" : "of_rollback"))) {
      s.store_element(ltr_performed, k, t);
      continue;
    }
    // Why the call failed stays on its transaction, where the caller reads it
    // (with one transaction no message shows it): the rollback issued on it
    // next would otherwise leave its own answer there.
    SqlReason reason = reason_of(s, t);
    Value ltr_secondary = s.new_array("n_tr");
    Value li_secondaryrc = s.new_array("integer");
    // The failed transaction and every one after it are rolled back and listed with their return
    // codes. With n=3 and k=2, the performed list is [t1] and the secondary list is [t2, t3].
    for (int64_t i = k, j = 1; i <= n; ++i, ++j) {
      Value later = s.element(atr_control, i);
      Value rc = s.call(later, "of_rollback");
      s.store_element(ltr_secondary, j, later);
      s.store_element(li_secondaryrc, j, rc);
    }
    // Restores the failed transaction's reason after the rollback that was just issued on it.
    put_back(s, t, reason);
    s.call(s.this_ref(), "of_endtranerror", ltr_performed, ltr_secondary, li_secondaryrc, ai_saverc);
    trace(s, commit ? ".of_EndTran() failed of_Commit()(s)." : ".of_EndTran() failed of_RollBack()(s).");
    return s.answer(Integer(-1));
  }
  trace(s, commit ? ".of_EndTran() successfully executed of_Commit()(s)."
                  : ".of_EndTran() successfully executed of_Rollback()(s).");
  s.answer(Integer(1));
}

// Each element accepts its pending edits. Library objects use their own of_accepttext with the
// focus flag.
static void of_accepttext(Script& s) {
  const Value& apo_control = s.arg(1);
  Value ab_focusonerror = s.arg(2);
  trace_list(s, ".of_AcceptText(", apo_control);
  Pass pass;
  pass.looked_for = "of_AcceptText";
  pass.arg_types = type_list(s, {"boolean"});
  pass.nested = [&](const Value& controls) {
    return s.call(s.this_ref(), "of_accepttext", controls, ab_focusonerror);
  };
  pass.visit = [&](const Value& element, int16_t kind, bool defined) {
    if (defined)
      return !below_zero(read_integer(
          s, s.call_by_name(element, ScriptKind::kFunction, "of_accepttext", nullptr, ab_focusonerror)));
    if (!is_plain_kind(kind)) return true;
    // An element with no rows in any buffer passes without calling accepttext.
    int64_t rows = s.call(element, "rowcount").to_int64() + s.call(element, "filteredcount").to_int64() +
                   s.call(element, "modifiedcount").to_int64() + s.call(element, "deletedcount").to_int64();
    if (rows <= 0 || !below_zero(s.call(element, "accepttext"))) return true;
    // A failing Rowframe control takes focus only when asked and shows no message. A failing data
    // store is reported with its column and row, then fails the pass.
    if (kind == kRowframe) {
      if (!ab_focusonerror.is_null() && ab_focusonerror.as_bool()) s.call(element, "setfocus");
      return false;
    }
    std::string text = "Failed AcceptText validation on datastore.  ";
    text += "Column " + name_text(s.call(element, "getcolumnname")) + " on row " +
            std::to_string(s.call(element, "getrow").to_int64()) + ".";
    message(s, "qel_luw_dsaccepttextfailed", "AcceptText", text, kExclamation);
    return false;
  };
  s.answer(Integer(walk(s, apo_control, pass) ? 1 : -1));
}

// Maps the kind code given by kind_of to a lowercase type name, which is what the type filter
// matches. An unlisted kind answers "!".
static void of_gettype(Script& s) {
  static const struct {
    int16_t code;
    const char* name;
  } kNames[] = {{18, "rowframe"},      {17, "datastore"},       {126, "treeview"},
                {48, "listview"},      {91, "richtextedit"},    {135, "window"},
                {129, "userobject"},   {59, "nonvisualobject"}, {4, "checkbox"},
                {7, "commandbutton"},  {22, "dropdownlistbox"}, {35, "graph"},
                {39, "groupbox"},      {41, "hscrollbar"},      {47, "listbox"},
                {58, "multilineedit"}, {66, "omcontrol"},       {75, "picture"},
                {86, "radiobutton"},   {96, "singlelineedit"},  {100, "statictext"},
                {103, "tab"},          {133, "vscrollbar"},     {46, "line"},
                {73, "oval"},          {87, "rectangle"},       {92, "roundrectangle"},
                {40, "hprogressbar"},  {42, "htrackbar"},       {132, "vprogressbar"},
                {134, "vtrackbar"},    {99, "statichyperlink"}, {77, "picturehyperlink"}};
  int16_t kind = kind_of(s, s.arg(1));
  for (const auto& n : kNames)
    if (n.code == kind) return s.answer(String(n.name));
  s.answer(String("!"));
}
