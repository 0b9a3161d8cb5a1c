// Orders two values, or the keys of two nodes: equal 0, lessthan 1,
// greaterthan 2, and -1 when the two cannot be compared (a null, or values of
// different types). The class adds no order of its own: once both values are of
// one type, the typed values' own less-than and equality decide.
#include "host/runtime/operations.h"
#include "qel/frame/module_class.h"

QEL_CLASS(
    qel_n_cst_nodecomparebase, 47, "n_base", trigger_form, explicitly_created,
    QEL_VARIABLES("public constant integer equal = 0", "public constant integer lessthan = 1",
                  "public constant integer greaterthan = 2"),
    QEL_FUNCTION(22, of_compare_values, "public function integer of_compare(any aa_value1, any aa_value2)"),
    QEL_FUNCTION(23, of_compare_nodes,
                 "public function integer of_compare(n_cst_nodebase anv_node1, n_cst_nodebase anv_node2)"))

namespace {
using namespace qel::script;  // NOLINT
}  // namespace

static void of_compare_values(Script& s) {
  const Value& aa_value1 = s.arg(1);
  const Value& aa_value2 = s.arg(2);
  if (aa_value1.is_null()) return s.answer(Integer(-1));
  if (aa_value2.is_null()) return s.answer(Integer(-1));
  // Values of different types never compare, whatever they hold: an integer 5
  // and a long 5 answer -1.
  Value ls_keytype1 = s.sys("classname", aa_value1);
  Value ls_keytype2 = s.sys("classname", aa_value2);
  if (!ls_keytype1.is_null() && !ls_keytype2.is_null() && ls_keytype1.str() != ls_keytype2.str())
    return s.answer(Integer(-1));
  if (ls_keytype1.is_null() || ls_keytype1.str().empty()) return s.answer(Integer(-1));
  if (ls_keytype2.is_null() || ls_keytype2.str().empty()) return s.answer(Integer(-1));
  // A pair the typed values cannot order (two booleans, two object references)
  // fails the function, as the script's comparison would.
  std::optional<bool> less = any_less(aa_value1, aa_value2);
  if (!less) s.fail();
  if (*less) return s.answer(Integer(1));  // lessthan
  std::optional<bool> equal = any_equal(aa_value1, aa_value2);
  if (!equal) s.fail();
  if (*equal) return s.answer(Integer(0));  // equal
  s.answer(Integer(2));                     // greaterthan
}

static void of_compare_nodes(Script& s) {
  Value anv_node1 = s.arg(1);
  Value anv_node2 = s.arg(2);
  if (!is_valid(anv_node1)) return s.answer(Integer(-1));
  if (!is_valid(anv_node2)) return s.answer(Integer(-1));
  Value la_key1, la_key2;
  s.call(anv_node1, "of_getkey", ref(la_key1));
  s.call(anv_node2, "of_getkey", ref(la_key2));
  // The value form through its own slot, so a descendant's ordering applies; the
  // slot is named because keys that are themselves nodes would otherwise pick
  // this form again.
  s.answer(
      s.call_slot(s.this_ref(), qel::slot::qel_n_cst_nodecomparebase::of_compare_values, la_key1, la_key2));
}
