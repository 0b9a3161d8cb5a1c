// Last in, first out, over the linked-list base: nodes go in and come out at
// the head. No key order, no duplicate test, no compare object.
#include "qel/frame/module_class.h"

QEL_CLASS(qel_n_cst_stack, 180, "n_cst_linkedlistbase", trigger_form, explicitly_created,
          QEL_FUNCTION(34, of_push, "public function integer of_push(n_cst_linkedlistnode anv_node)"),
          QEL_FUNCTION(35, of_pop, "public function integer of_pop(ref n_cst_linkedlistnode anv_node)"))

namespace {
using namespace qel::script;  // NOLINT
}  // namespace

static void of_push(Script& s) { s.answer(s.call(s.this_ref(), "of_addhead", s.arg(1))); }

static void of_pop(Script& s) {
  // Empty: the caller's variable keeps what it held.
  if (!is_valid(s.var("inv_head"))) return s.answer(Integer(-1));
  s.set_arg(1, s.var("inv_head"));
  // Unlinked, no longer destroyed with the stack, and left in the caller's variable.
  s.answer(s.call(s.this_ref(), "of_remove", s.pass_arg(1)));
}
