// The doubly linked list the keyed list, the stack and the queue derive from.
// It keeps the first and the last node of a chain, links nodes in at the head,
// at the tail or after a node, unlinks them, hands them out in order, counts and
// destroys them, and holds the compare object its descendants order by. It reads
// and writes links only through the nodes' own functions, and its delegations go
// through its own slots, so overrides on either side take part.
//
// The list owns the nodes linked into it and its compare object; a node taken
// out goes back to the caller.
#include "qel/frame/module_class.h"
#include "qel/frame/node_chain.h"

QEL_CLASS(qel_n_cst_linkedlistbase, 39, "n_base", trigger_form, explicitly_created,
          QEL_VARIABLES("protected n_cst_linkedlistnode inv_nil", "protected n_cst_linkedlistnode inv_head",
                        "protected n_cst_linkedlistnode inv_tail",
                        "protected n_cst_linkedlistnodecompare inv_compare"),
          QEL_FUNCTION(22, of_get, "public function long of_get(ref n_cst_linkedlistnode anv_list[])"),
          QEL_FUNCTION(23, of_count, "public function long of_count()"),
          QEL_FUNCTION(24, of_destroy, "public function long of_destroy()"),
          QEL_FUNCTION(25, of_removehead,
                       "protected function integer of_removehead(ref n_cst_linkedlistnode anv_headnode)"),
          QEL_FUNCTION(26, of_removetail,
                       "protected function integer of_removetail(ref n_cst_linkedlistnode anv_tailnode)"),
          QEL_FUNCTION(27, of_addhead,
                       "protected function integer of_addhead(n_cst_linkedlistnode anv_newheadnode)"),
          QEL_FUNCTION(28, of_addtail,
                       "protected function integer of_addtail(n_cst_linkedlistnode anv_newtailnode)"),
          QEL_FUNCTION(29, of_add,
                       "protected function integer of_add(n_cst_linkedlistnode anv_newnode, "
                       "n_cst_linkedlistnode anv_insertafternode)"),
          QEL_FUNCTION(30, of_remove,
                       "protected function integer of_remove(ref n_cst_linkedlistnode anv_removenode)"),
          QEL_FUNCTION(31, of_iscompareobjectassigned,
                       "public function boolean of_iscompareobjectassigned()"),
          QEL_FUNCTION(32, of_isempty, "public function boolean of_isempty()"),
          QEL_FUNCTION(33, of_setcompare,
                       "public function integer of_setcompare(n_cst_linkedlistnodecompare anv_compare)"),
          QEL_EVENT(20, destructor, "event long destructor()"))

namespace {

using namespace qel::script;  // NOLINT
using qel::NodeChains;

// A script's comparison of a number with a constant: a null is not satisfied.
bool is(const Value& v, int64_t n) { return !v.is_null() && v.to_int64() == n; }

// A node that sits in a chain already: it has a valid link, or it is the head or
// the tail of a list (this one, or the list that last linked it, when that list
// still holds it as its head or tail: the only node of a list has no links).
// Linking such a node again would overwrite its links and corrupt both chains.
bool already_linked(Script& s, const Value& node) {
  Value lnv_link;
  s.call(node, "of_getnext", ref(lnv_link));
  if (is_valid(lnv_link)) return true;
  s.call(node, "of_getprev", ref(lnv_link));
  if (is_valid(lnv_link)) return true;
  if (Script::same(node, s.var("inv_head")) || Script::same(node, s.var("inv_tail"))) return true;
  const Value* owner = NodeChains::of(s.runtime()).owner(node);
  if (!owner || !is_valid(*owner) || owner->object() == s.self()) return false;
  return Script::same(node, s.get(*owner, "inv_head")) || Script::same(node, s.get(*owner, "inv_tail"));
}

// Whether a node is linked into this list's chain. Head and tail are known by
// identity; a node this list linked itself is known to the membership record;
// anything else is looked for along the chain, so that nodes a descendant linked
// its own way are found too.
bool in_this_list(Script& s, const Value& node) {
  if (Script::same(node, s.var("inv_head")) || Script::same(node, s.var("inv_tail"))) return true;
  const Value* owner = NodeChains::of(s.runtime()).owner(node);
  if (owner && owner->object() == s.self()) return true;
  Value lnv_node = s.var("inv_head");
  while (is_valid(lnv_node)) {
    if (Script::same(lnv_node, node)) return true;
    s.call(lnv_node, "of_getnext", ref(lnv_node));
  }
  return false;
}

// Takes a node out of the chain: both its links hold no node afterwards.
void detach(Script& s, const Value& node) {
  s.call(node, "of_setnext", s.var("inv_nil"));
  s.call(node, "of_setprev", s.var("inv_nil"));
}

}  // namespace

static void of_get(Script& s) {
  int32_t ll_cnt = 0;
  // Elements past the count keep what they held: the caller reads the result,
  // not the array's size.
  Value anv_list = s.arg(1);
  Value lnv_current = s.var("inv_head");
  while (is_valid(lnv_current)) {
    ll_cnt = wrap32(int64_t{ll_cnt} + 1);
    s.store_element(anv_list, ll_cnt, lnv_current);
    Value li_rc = s.call(lnv_current, "of_getnext", ref(lnv_current));
    if (is(li_rc, -1)) break;
  }
  if (ll_cnt > 0) s.set_arg(1, std::move(anv_list));
  s.answer(Long(ll_cnt));
}

static void of_count(Script& s) {
  int32_t li_cnt = 0;
  if (!is_valid(s.var("inv_head"))) return s.answer(Long(0));
  Value lnv_node = s.var("inv_head");
  while (is_valid(lnv_node)) {
    li_cnt = wrap32(int64_t{li_cnt} + 1);
    // Past the tail the node's -1 leaves no node here, which ends the walk.
    s.call(lnv_node, "of_getnext", ref(lnv_node));
  }
  s.answer(Long(li_cnt));
}

static void of_destroy(Script& s) {
  int32_t li_cnt = 0;
  if (!is_valid(s.var("inv_tail"))) return s.answer(Long(0));
  // From the tail backwards, taking each node's previous link before it is unlinked.
  Value lnv_node = s.var("inv_tail");
  Value lnv_prev;
  while (is_valid(lnv_node)) {
    s.call(lnv_node, "of_getprev", ref(lnv_prev));
    Value rc = s.call(s.this_ref(), "of_remove", ref(lnv_node));
    if (!rc.is_null() && rc.to_int64() < 1) return s.answer(Long(-1));
    if (is_valid(lnv_node)) s.destroy(lnv_node);
    li_cnt = wrap32(int64_t{li_cnt} + 1);
    lnv_node = lnv_prev;
  }
  s.answer(Long(li_cnt));
}

static void of_removehead(Script& s) {
  s.set_arg(1, s.var("inv_nil"));
  if (!is_valid(s.var("inv_head"))) return s.answer(Integer(-1));
  s.set_arg(1, s.var("inv_head"));
  s.answer(s.call(s.this_ref(), "of_remove", s.pass_arg(1)));
}

static void of_removetail(Script& s) {
  s.set_arg(1, s.var("inv_nil"));
  if (!is_valid(s.var("inv_tail"))) return s.answer(Integer(-1));
  s.set_arg(1, s.var("inv_tail"));
  s.answer(s.call(s.this_ref(), "of_remove", s.pass_arg(1)));
}

static void of_addhead(Script& s) {
  Value anv_newheadnode = s.arg(1);
  if (!is_valid(anv_newheadnode)) return s.answer(Integer(-1));
  if (already_linked(s, anv_newheadnode)) return s.answer(Integer(-1));
  NodeChains::Linking linking(s);
  Value inv_head = s.var("inv_head");
  if (!is_valid(inv_head)) {
    detach(s, anv_newheadnode);
    s.set("inv_head", anv_newheadnode);
    s.set("inv_tail", anv_newheadnode);
  } else {
    s.call(anv_newheadnode, "of_setnext", inv_head);
    s.call(anv_newheadnode, "of_setprev", s.var("inv_nil"));
    s.call(inv_head, "of_setprev", anv_newheadnode);
    s.set("inv_head", anv_newheadnode);
  }
  linking.at_head(anv_newheadnode);
  s.answer(Integer(1));
}

static void of_addtail(Script& s) {
  Value anv_newtailnode = s.arg(1);
  if (!is_valid(anv_newtailnode)) return s.answer(Integer(-1));
  if (already_linked(s, anv_newtailnode)) return s.answer(Integer(-1));
  // An empty list is told by its head, not its tail.
  if (!is_valid(s.var("inv_head"))) return s.answer(s.call(s.this_ref(), "of_addhead", anv_newtailnode));
  NodeChains::Linking linking(s);
  Value inv_tail = s.var("inv_tail");
  s.call(anv_newtailnode, "of_setprev", inv_tail);
  s.call(anv_newtailnode, "of_setnext", s.var("inv_nil"));
  s.call(inv_tail, "of_setnext", anv_newtailnode);
  s.set("inv_tail", anv_newtailnode);
  linking.at_tail(anv_newtailnode);
  s.answer(Integer(1));
}

static void of_add(Script& s) {
  Value anv_newnode = s.arg(1);
  Value anv_insertafternode = s.arg(2);
  if (!is_valid(anv_insertafternode)) return s.answer(Integer(-1));
  if (!is_valid(anv_newnode)) return s.answer(Integer(-1));
  // Never into an empty list.
  if (!is_valid(s.var("inv_head"))) return s.answer(Integer(-1));
  if (!is_valid(s.var("inv_tail"))) return s.answer(Integer(-1));
  if (already_linked(s, anv_newnode)) return s.answer(Integer(-1));
  if (Script::same(anv_insertafternode, s.var("inv_tail")))
    return s.answer(s.call(s.this_ref(), "of_addtail", anv_newnode));
  // A node of another chain would get the new node linked into that chain.
  if (!in_this_list(s, anv_insertafternode)) return s.answer(Integer(-1));
  Value lnv_nextnode;
  s.call(anv_insertafternode, "of_getnext", ref(lnv_nextnode));
  if (!is_valid(lnv_nextnode)) return s.answer(Integer(-1));
  NodeChains::Linking linking(s);
  s.call(anv_insertafternode, "of_setnext", anv_newnode);
  s.call(anv_newnode, "of_setprev", anv_insertafternode);
  s.call(anv_newnode, "of_setnext", lnv_nextnode);
  s.call(lnv_nextnode, "of_setprev", anv_newnode);
  linking.after(anv_newnode, anv_insertafternode);
  s.answer(Integer(1));
}

static void of_remove(Script& s) {
  // Taken by reference so callers can pass their own variables on; never assigned.
  Value anv_removenode = s.arg(1);
  if (!is_valid(anv_removenode)) return s.answer(Integer(-1));
  Value inv_head = s.var("inv_head");
  Value inv_tail = s.var("inv_tail");
  // One node. Two references that hold no node are the same here, so an empty
  // list refuses every node at this step.
  if (!inv_tail.is_null() && !inv_head.is_null() && Script::same(inv_tail, inv_head)) {
    if (!Script::same(anv_removenode, inv_head)) return s.answer(Integer(-1));
    NodeChains::Linking linking(s);
    detach(s, anv_removenode);
    s.set("inv_head", s.var("inv_nil"));
    s.set("inv_tail", s.var("inv_nil"));
    linking.removed(anv_removenode);
    return s.answer(Integer(1));
  }
  Value lnv_previous, lnv_next;
  if (Script::same(anv_removenode, inv_head)) {
    s.call(anv_removenode, "of_getnext", ref(lnv_next));
    if (!is_valid(lnv_next)) return s.answer(Integer(-1));
    NodeChains::Linking linking(s);
    detach(s, anv_removenode);
    s.set("inv_head", lnv_next);
    s.call(s.var("inv_head"), "of_setprev", s.var("inv_nil"));
    linking.removed(anv_removenode);
    return s.answer(Integer(1));
  }
  if (Script::same(anv_removenode, inv_tail)) {
    s.call(anv_removenode, "of_getprev", ref(lnv_previous));
    if (!is_valid(lnv_previous)) return s.answer(Integer(-1));
    NodeChains::Linking linking(s);
    detach(s, anv_removenode);
    s.set("inv_tail", lnv_previous);
    s.call(s.var("inv_tail"), "of_setnext", s.var("inv_nil"));
    linking.removed(anv_removenode);
    return s.answer(Integer(1));
  }
  // A node inside another list's chain would be cut out of that chain.
  if (!in_this_list(s, anv_removenode)) return s.answer(Integer(-1));
  s.call(anv_removenode, "of_getprev", ref(lnv_previous));
  if (!is_valid(lnv_previous)) return s.answer(Integer(-1));
  s.call(anv_removenode, "of_getnext", ref(lnv_next));
  if (!is_valid(lnv_next)) return s.answer(Integer(-1));
  NodeChains::Linking linking(s);
  s.call(lnv_previous, "of_setnext", lnv_next);
  s.call(lnv_next, "of_setprev", lnv_previous);
  detach(s, anv_removenode);
  linking.removed(anv_removenode);
  s.answer(Integer(1));
}

static void of_iscompareobjectassigned(Script& s) {
  const Value& inv_compare = s.var("inv_compare");
  if (inv_compare.is_null()) return s.answer_null();
  s.answer(Boolean(is_valid(inv_compare)));
}

static void of_isempty(Script& s) { s.answer(Boolean(!is_valid(s.var("inv_head")))); }

static void of_setcompare(Script& s) {
  Value anv_compare = s.arg(1);
  if (!is_valid(anv_compare)) return s.answer(Integer(-1));
  // Once assigned, a compare object stays for the list's life.
  if (is_true(s.call(s.this_ref(), "of_iscompareobjectassigned"))) return s.answer(Integer(-2));
  s.set("inv_compare", anv_compare);
  s.answer(Integer(1));
}

static void destructor(Script& s) {
  NodeChains::of(s.runtime()).forget(s.self());
  // The compare object goes first, whoever created it; then every node still linked.
  if (is_valid(s.var("inv_compare"))) s.destroy(s.var("inv_compare"));
  s.call(s.this_ref(), "of_destroy");
}
