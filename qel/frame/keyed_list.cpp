// The general-purpose list: nodes with a key and a data value, optionally kept in
// ascending key order, optionally refusing a key that is already present. It
// guards the base's head and tail insertions so that neither the order nor the
// uniqueness of keys can be broken through them, and reaches the base's link
// operations past its own overrides where it has already made its tests.
//
// Keys are compared only through the compare object's node comparison; when the
// list needs one and none is assigned it creates its own, which it then owns like
// one handed over.
#include "qel/frame/module_class.h"
#include "qel/frame/node_chain.h"

QEL_CLASS(
    qel_n_cst_list, 37, "n_cst_linkedlistbase", trigger_form, explicitly_created,
    QEL_VARIABLES("protected boolean ib_duplicatesallowed = true", "protected boolean ib_sorted = false"),
    QEL_FUNCTION(34, of_setduplicatesallowed,
                 "public function integer of_setduplicatesallowed(boolean ab_switch)"),
    QEL_FUNCTION(35, of_isduplicatesallowed, "public function boolean of_isduplicatesallowed()"),
    QEL_FUNCTION(36, of_setsorted, "public function integer of_setsorted(boolean ab_switch)"),
    QEL_FUNCTION(37, of_issorted, "public function boolean of_issorted()"),
    QEL_FUNCTION(38, of_find,
                 "public function integer of_find(ref n_cst_linkedlistnode anv_returningnode, "
                 "n_cst_linkedlistnode anv_keynode)"),
    QEL_FUNCTION(39, of_find_from,
                 "public function integer of_find(ref n_cst_linkedlistnode anv_returningnode, "
                 "n_cst_linkedlistnode anv_keynode, n_cst_linkedlistnode anv_startnode)"),
    QEL_FUNCTION(26, of_removetail,
                 "public function integer of_removetail(ref n_cst_linkedlistnode anv_tailnode)"),
    QEL_FUNCTION(25, of_removehead,
                 "public function integer of_removehead(ref n_cst_linkedlistnode anv_headnode)"),
    QEL_FUNCTION(30, of_remove, "public function integer of_remove(ref n_cst_linkedlistnode anv_removenode)"),
    QEL_FUNCTION(27, of_addhead, "public function integer of_addhead(n_cst_linkedlistnode anv_newheadnode)"),
    QEL_FUNCTION(28, of_addtail, "public function integer of_addtail(n_cst_linkedlistnode anv_newtailnode)"),
    QEL_FUNCTION(40, of_isinlist, "public function boolean of_isinlist(n_cst_linkedlistnode anv_node)"),
    QEL_FUNCTION(41, of_add, "public function integer of_add(n_cst_linkedlistnode anv_newnode)"))

namespace {

using namespace qel::script;  // NOLINT

// Results of the node comparison (the compare class's constants).
constexpr int kEqual = 0;
constexpr int kLessThan = 1;
constexpr int kGreaterThan = 2;

bool is(const Value& v, int64_t n) { return !v.is_null() && v.to_int64() == n; }

// The compare object, made the list's own default one when none is assigned.
Value compare_object(Script& s) {
  if (!is_valid(s.var("inv_compare"))) s.set("inv_compare", s.create("n_cst_linkedlistnodecompare"));
  return s.var("inv_compare");
}

Value compare(Script& s, const Value& compare_object, const Value& node1, const Value& node2) {
  return s.call_slot(compare_object, qel::slot::qel_n_cst_nodecomparebase::of_compare_nodes, node1, node2);
}

// Sets one of the two switches; they change only while the list is empty.
void set_switch(Script& s, std::string_view name) {
  const Value& ab_switch = s.arg(1);
  if (ab_switch.is_null()) return s.answer(Integer(-1));
  const Value& current = s.var(name);
  if (!current.is_null() && ab_switch.as_bool() == current.as_bool()) return s.answer(Integer(1));
  if (is_true(s.call(s.this_ref(), "of_isempty"))) {
    s.set(name, ab_switch);
    return s.answer(Integer(1));
  }
  s.answer(Integer(-1));
}

// The head and tail insertions, guarded: a sorted list takes nodes only through
// of_add, and a list without duplicates refuses a key it holds.
void add_at_end(Script& s, std::string_view ancestor_operation) {
  Value anv_node = s.arg(1);
  if (is_true(s.var("ib_sorted"))) return s.answer(Integer(-1));
  if (is_false(s.var("ib_duplicatesallowed")) && is_true(s.call(s.this_ref(), "of_isinlist", anv_node)))
    return s.answer(Integer(-1));
  s.answer(s.call_ancestor(ancestor_operation, anv_node));
}

}  // namespace

static void of_setduplicatesallowed(Script& s) { set_switch(s, "ib_duplicatesallowed"); }

static void of_isduplicatesallowed(Script& s) { s.answer(s.var("ib_duplicatesallowed")); }

static void of_setsorted(Script& s) { set_switch(s, "ib_sorted"); }

static void of_issorted(Script& s) { s.answer(s.var("ib_sorted")); }

static void of_find(Script& s) {
  // A start node that was never assigned: the search begins at the head.
  Value lnv_start = s.no_object("n_cst_linkedlistnode");
  s.answer(s.call(s.this_ref(), "of_find", s.pass_arg(1), s.arg(2), lnv_start));
}

static void of_find_from(Script& s) {
  // Every outcome but a find leaves the caller's variable holding no node.
  s.set_arg(1, s.no_object("n_cst_linkedlistnode"));
  Value anv_keynode = s.arg(2);
  Value anv_startnode = s.arg(3);
  if (!is_valid(anv_keynode)) return s.answer(Integer(-1));
  if (is_true(s.call(s.this_ref(), "of_isempty"))) return s.answer(Integer(0));
  // The start node itself is not examined, so passing the node found last finds
  // the next one with an equal key.
  Value lnv_current;
  if (is_valid(anv_startnode))
    s.call(anv_startnode, "of_getnext", ref(lnv_current));
  else
    lnv_current = s.var("inv_head");
  Value lnv_compare = compare_object(s);
  if (is_true(s.var("ib_sorted"))) {
    // The walk's answer from the key order, where nothing could observe the walk.
    auto hit = qel::NodeChains::of(s.runtime()).find(s, lnv_compare, anv_keynode, lnv_current);
    if (hit.usable && !hit.node) return s.answer(Integer(0));
    if (hit.usable) {
      s.set_arg(1, ObjectValue(hit.node, hit.node->cls->type_word()));
      return s.answer(Integer(1));
    }
  }
  while (is_valid(lnv_current)) {
    Value li_rc = compare(s, lnv_compare, anv_keynode, lnv_current);
    if (is(li_rc, kEqual)) {
      s.set_arg(1, lnv_current);
      return s.answer(Integer(1));
    }
    // In key order the key sorts before this node and so before every later one.
    if (is(li_rc, kLessThan) && is_true(s.var("ib_sorted"))) return s.answer(Integer(0));
    s.call(lnv_current, "of_getnext", ref(lnv_current));
  }
  s.answer(Integer(0));
}

static void of_removetail(Script& s) { s.answer(s.call_ancestor("of_removetail", s.pass_arg(1))); }

static void of_removehead(Script& s) { s.answer(s.call_ancestor("of_removehead", s.pass_arg(1))); }

static void of_remove(Script& s) { s.answer(s.call_ancestor("of_remove", s.pass_arg(1))); }

static void of_addhead(Script& s) { add_at_end(s, "of_addhead"); }

static void of_addtail(Script& s) { add_at_end(s, "of_addtail"); }

static void of_isinlist(Script& s) {
  Value anv_node = s.arg(1);
  if (!is_valid(anv_node)) return s.answer(Boolean(false));
  compare_object(s);
  Value lnv_found;
  s.answer(Boolean(is(s.call(s.this_ref(), "of_find", ref(lnv_found), anv_node), 1)));
}

static void of_add(Script& s) {
  Value anv_newnode = s.arg(1);
  if (!is_valid(anv_newnode)) return s.answer(Integer(-1));
  // Into an empty list at the head, with nothing to compare against.
  if (!is_valid(s.var("inv_head"))) return s.answer(s.call_ancestor("of_addhead", anv_newnode));
  if (is_false(s.var("ib_duplicatesallowed")) && is_true(s.call(s.this_ref(), "of_isinlist", anv_newnode)))
    return s.answer(Integer(-1));
  if (!is_true(s.var("ib_sorted"))) return s.answer(s.call_ancestor("of_addtail", anv_newnode));

  if (!is_valid(s.var("inv_tail"))) return s.answer(Integer(-1));
  Value lnv_compare = compare_object(s);
  // Rising and falling runs go in at either end without a walk.
  Value li_rc = compare(s, lnv_compare, anv_newnode, s.var("inv_head"));
  if (is(li_rc, -1)) return s.answer(Integer(-1));
  if (is(li_rc, kLessThan)) return s.answer(s.call_ancestor("of_addhead", anv_newnode));
  li_rc = compare(s, lnv_compare, anv_newnode, s.var("inv_tail"));
  if (is(li_rc, -1)) return s.answer(Integer(-1));
  if (is(li_rc, kGreaterThan)) return s.answer(s.call_ancestor("of_addtail", anv_newnode));

  // After every node whose key is lower or equal, before the first greater one:
  // equal keys keep the order in which they were added.
  Value lnv_insertafter = s.var("inv_head");
  Value lnv_candidate;
  // The walk's answer from the key order, where nothing could observe the walk.
  auto hit = qel::NodeChains::of(s.runtime()).insertion_point(s, lnv_compare, anv_newnode);
  if (hit.usable)
    lnv_insertafter = ObjectValue(hit.node, hit.node->cls->type_word());
  else
    s.call(lnv_insertafter, "of_getnext", ref(lnv_candidate));
  while (is_valid(lnv_candidate)) {
    li_rc = compare(s, lnv_compare, lnv_candidate, anv_newnode);
    if (is(li_rc, kEqual) || is(li_rc, kLessThan)) {
      lnv_insertafter = lnv_candidate;
      s.call(lnv_candidate, "of_getnext", ref(lnv_candidate));
    } else if (is(li_rc, kGreaterThan)) {
      break;
    } else {
      return s.answer(Integer(-1));
    }
  }
  if (Script::same(lnv_insertafter, s.var("inv_tail")))
    return s.answer(s.call_ancestor("of_addtail", anv_newnode));
  s.answer(s.call(s.this_ref(), "of_add", anv_newnode, lnv_insertafter));
}
