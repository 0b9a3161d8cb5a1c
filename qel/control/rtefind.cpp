// The find and replace service: finds and replaces text in one rich-text or
// Rowframe control through the control's own search, and opens the find and
// replace windows with its find record. It remembers the settings of the last
// request: a request with the same settings after a successful search goes on
// with FindNext, any other starts afresh with Find.
//
// Replacing compares the selection with the search text as the request's match
// case says (an exact comparison would never see the matches that a search
// without regard to case selects, so replace-all replaced nothing). Replace-all
// makes at most one pass more than the control holds characters: no search that
// stops at the text's end finds more matches, and a control whose search wraps
// past the end would otherwise find the replacement again for ever.
#include "host/ui/ui_enums.h"
#include "qel/frame/assign_record.h"
#include "qel/frame/module_class.h"

QEL_CLASS(qel_n_cst_rtefind, 162, "n_base", trigger_form, explicitly_created,
          QEL_VARIABLES("protected boolean ib_ongoingfind = false", "protected u_rf irf_requestor",
                        "protected u_rte irte_requestor", "protected n_cst_findattrib inv_findattrib"),
          QEL_EVENT(22, qel_findnext, "event integer qel_findnext(n_cst_findattrib anv_findattrib)"),
          QEL_EVENT(23, qel_replace, "event integer qel_replace(n_cst_findattrib anv_findattrib)"),
          QEL_EVENT(24, qel_replaceall, "event integer qel_replaceall(n_cst_findattrib anv_findattrib)"),
          QEL_EVENT(25, qel_finddlg, "event qel_finddlg()"),
          QEL_EVENT(26, qel_replacedlg, "event qel_replacedlg()"),
          QEL_FUNCTION(27, of_setrequestor_rf, "public function integer of_setrequestor(u_rf arf_requestor)"),
          QEL_FUNCTION(28, of_setrequestor_rte,
                       "public function integer of_setrequestor(u_rte arte_requestor)"),
          QEL_FUNCTION(29, of_compareattrib,
                       "protected function boolean of_compareattrib(n_cst_findattrib anv_findattrib)"),
          QEL_FUNCTION(30, of_isongoingfind,
                       "protected function boolean of_isongoingfind(n_cst_findattrib anv_findattrib)"),
          QEL_FUNCTION(31, of_initialize,
                       "public function integer of_initialize(n_cst_findattrib anv_findattrib)"))

namespace {

using namespace qel::script;  // NOLINT
namespace slot = qel::slot::qel_n_cst_rtefind;

// The pointer the service shows while replace-all runs (the platform's hourglass).
constexpr int16_t kBusyPointer = 8;

// The control served, chosen afresh each time: the rich-text control while it is
// valid, otherwise the Rowframe control.
Value control(Script& s) {
  const Value& rte = s.var("irte_requestor");
  return is_valid(rte) ? rte : s.var("irf_requestor");
}

// The search events refuse to work without a control, and without a request.
bool refused(Script& s) {
  if (!is_valid(s.var("irte_requestor")) && !is_valid(s.var("irf_requestor"))) return true;
  return !is_valid(s.arg(1));
}

// The search under way goes on only when the request's settings are those held;
// then the request becomes the held record.
void take_request(Script& s) {
  if (is_true(s.var("ib_ongoingfind")))
    s.set("ib_ongoingfind", s.call_slot(s.this_ref(), slot::of_isongoingfind, s.arg(1)));
  qel::assign_record(s.arg(1), s.var("inv_findattrib"));
}

Value negation(const Value& b) { return b.is_null() ? Null(kTypeBoolean) : Boolean(!b.as_bool()); }

// FindNext while the search is under way, otherwise a new Find with the held
// settings; the search is under way afterwards when it found a match.
Value search(Script& s) {
  Value inv_findattrib = s.var("inv_findattrib");
  Value is_direction = s.get(inv_findattrib, "is_direction");
  bool lb_forward = is_direction.is_null() || text::lower(is_direction.str()) != "up";
  Value li_rc;
  if (is_true(s.var("ib_ongoingfind")))
    li_rc = s.call(control(s), "findnext");
  else
    li_rc = s.call(control(s), "find", s.get(inv_findattrib, "is_find"), Boolean(lb_forward),
                   negation(s.get(inv_findattrib, "ib_matchcase")), s.get(inv_findattrib, "ib_wholeword"),
                   Boolean(true));
  s.set("ib_ongoingfind", Boolean(!li_rc.is_null() && li_rc.to_int64() > 0));
  return li_rc;
}

// Whether the selection is the search text, with or without regard to case as
// the held record says.
bool selection_matches(Script& s, const Value& ls_selected) {
  Value inv_findattrib = s.var("inv_findattrib");
  Value is_find = s.get(inv_findattrib, "is_find");
  if (ls_selected.is_null() || is_find.is_null()) return false;
  if (is_false(s.get(inv_findattrib, "ib_matchcase")))
    return text::lower(ls_selected.str()) == text::lower(is_find.str());
  return ls_selected.str() == is_find.str();
}

// Closes the find or replace window when its global holds an open one.
void close_if_open(Script& s, std::string_view window) {
  if (Value* w = s.global(window); w && is_valid(*w)) s.sys("close", *w);
}

void open_dialog(Script& s, const char* window) {
  close_if_open(s, "w_replace");
  close_if_open(s, "w_find");
  Value inv_findattrib = s.var("inv_findattrib");
  s.set(inv_findattrib, "ipo_requestor", s.this_ref());
  s.set(inv_findattrib, "ib_lookenabled", Boolean(false));
  s.set(inv_findattrib, "ib_lookvisible", Boolean(false));
  s.sys("openwithparm", String(window), inv_findattrib);
}

// The one requestor of a kind: refused while the other kind's control is valid.
void set_requestor(Script& s, std::string_view other, std::string_view own) {
  if (is_valid(s.var(other)) || !is_valid(s.arg(1))) return s.answer(Integer(-1));
  s.set(own, s.arg(1));
  s.answer(Integer(1));
}

}  // namespace

static void qel_findnext(Script& s) {
  if (refused(s)) return s.answer(Integer(-1));
  take_request(s);
  s.answer(search(s));
}

static void qel_replace(Script& s) {
  if (refused(s)) return s.answer(Integer(-1));
  take_request(s);
  Value lpo_control = control(s);
  if (selection_matches(s, s.call(lpo_control, "selectedtext")))
    s.call(lpo_control, "replacetext", s.get(s.var("inv_findattrib"), "is_replacewith"));
  s.answer(search(s));
}

static void qel_replaceall(Script& s) {
  s.sys("setpointer", EnumValue(enum_pointer(), kBusyPointer));
  if (refused(s)) return s.answer(Integer(-1));
  Value lpo_control = control(s);
  Value ll_length = s.call(lpo_control, "textlength");
  const int64_t ll_maxpasses = (ll_length.is_null() ? 0 : ll_length.to_int64()) + 1;
  s.call(lpo_control, "setredraw", Boolean(false));
  int64_t li_count = 0;
  for (int64_t ll_pass = 1; ll_pass <= ll_maxpasses; ++ll_pass) {
    Value li_rc = s.event(s.this_ref(), "qel_replace", s.arg(1));
    if (li_rc.is_null()) continue;
    if (li_rc.to_int64() > 0) ++li_count;
    if (li_rc.to_int64() < 1) break;
  }
  s.call(lpo_control, "setredraw", Boolean(true));
  s.answer(Integer(wrap16(li_count)));
}

static void qel_finddlg(Script& s) { open_dialog(s, "w_find"); }

static void qel_replacedlg(Script& s) { open_dialog(s, "w_replace"); }

static void of_setrequestor_rf(Script& s) { set_requestor(s, "irte_requestor", "irf_requestor"); }

static void of_setrequestor_rte(Script& s) { set_requestor(s, "irf_requestor", "irte_requestor"); }

// The five settings that decide whether a search may go on; a null on either
// side counts as equal.
static void of_compareattrib(Script& s) {
  Value inv_findattrib = s.var("inv_findattrib");
  for (const char* field : {"is_find", "is_replacewith", "ib_wholeword", "ib_matchcase", "is_direction"})
    if (is_false(s.equal(s.get(s.arg(1), field), s.get(inv_findattrib, field))))
      return s.answer(Boolean(false));
  s.answer(Boolean(true));
}

static void of_isongoingfind(Script& s) {
  if (!is_valid(s.arg(1))) return s.answer(Boolean(true));
  Value lb_same = s.call_slot(s.this_ref(), slot::of_compareattrib, s.arg(1));
  s.answer(Boolean(lb_same.is_null() || lb_same.as_bool()));
}

static void of_initialize(Script& s) {
  if (!is_valid(s.arg(1))) return s.answer(Integer(-1));
  Value inv_findattrib = s.var("inv_findattrib");
  for (const char* field : {"is_find", "is_replacewith", "ib_wholewordvisible", "ib_wholewordenabled",
                            "ib_wholeword", "ib_matchcasevisible", "ib_matchcaseenabled", "ib_matchcase",
                            "ib_directionvisible", "ib_directionenabled", "is_direction"})
    s.set(inv_findattrib, field, s.get(s.arg(1), field));
  s.set(inv_findattrib, "ib_lookvisible", Boolean(false));
  s.set(inv_findattrib, "ib_lookenabled", Boolean(false));
  s.answer(Integer(1));
}
