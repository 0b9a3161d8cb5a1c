// One element of a doubly linked chain: a key and a data value of any type and
// links to the previous and the next node. A node neither owns its neighbours
// nor knows which list holds it; the lists keep the links consistent.
#include "qel/frame/module_class.h"
#include "qel/frame/node_chain.h"

QEL_CLASS(qel_n_cst_nodebase, 43, "n_base", trigger_form, explicitly_created,
          QEL_VARIABLES("protected n_cst_nodebase inv_prev", "protected n_cst_nodebase inv_next",
                        "protected any ia_key", "protected any ia_data"),
          QEL_FUNCTION(22, of_getdata, "public function integer of_getdata(ref any aa_data)"),
          QEL_FUNCTION(23, of_getkey, "public function integer of_getkey(ref any aa_key)"),
          QEL_FUNCTION(24, of_setdata, "public function integer of_setdata(any aa_data)"),
          QEL_FUNCTION(25, of_setkey, "public function integer of_setkey(any aa_key)"),
          QEL_FUNCTION(26, of_setprev, "public function integer of_setprev(n_cst_nodebase anv_node)"),
          QEL_FUNCTION(27, of_setnext, "public function integer of_setnext(n_cst_nodebase anv_node)"),
          QEL_FUNCTION(28, of_getnext, "public function integer of_getnext(ref n_cst_nodebase anv_node)"),
          QEL_FUNCTION(29, of_getprev, "public function integer of_getprev(ref n_cst_nodebase anv_node)"),
          QEL_FUNCTION(30, of_copyto, "public function integer of_copyto(ref n_cst_nodebase anv_copy)"))

namespace {

using namespace qel::script;  // NOLINT

// A link getter: the neighbour when it is a valid node, else no node and -1.
void get_link(Script& s, std::string_view link) {
  const Value& lnv_link = s.var(link);
  if (!is_valid(lnv_link)) {
    s.set_arg(1, s.no_object("n_cst_nodebase"));  // lnv_nil
    return s.answer(Integer(-1));
  }
  s.set_arg(1, lnv_link);
  s.answer(Integer(1));
}

// A key or a link of a node a list holds changed from outside the list's own
// operations: the list's key order has to be checked again.
void changed(Script& s) { qel::NodeChains::of(s.runtime()).changed(s.self()); }

}  // namespace

static void of_getdata(Script& s) {
  s.set_arg(1, s.var("ia_data"));
  s.answer(Integer(1));
}

static void of_getkey(Script& s) {
  s.set_arg(1, s.var("ia_key"));
  s.answer(Integer(1));
}

static void of_setdata(Script& s) {
  s.set("ia_data", s.arg(1));
  s.answer(Integer(1));
}

static void of_setkey(Script& s) {
  s.set("ia_key", s.arg(1));
  changed(s);
  s.answer(Integer(1));
}

static void of_setprev(Script& s) {
  s.set("inv_prev", s.arg(1));
  changed(s);
  s.answer(Integer(1));
}

static void of_setnext(Script& s) {
  s.set("inv_next", s.arg(1));
  changed(s);
  s.answer(Integer(1));
}

static void of_getnext(Script& s) { get_link(s, "inv_next"); }

static void of_getprev(Script& s) { get_link(s, "inv_prev"); }

static void of_copyto(Script& s) {
  Value anv_copy = s.arg(1);
  if (!is_valid(anv_copy)) return s.answer(Integer(-1));
  // Through the copy's own setters, so a descendant's override sees each value.
  s.call(anv_copy, "of_setkey", s.var("ia_key"));
  s.call(anv_copy, "of_setdata", s.var("ia_data"));
  s.call(anv_copy, "of_setnext", s.var("inv_next"));
  s.call(anv_copy, "of_setprev", s.var("inv_prev"));
  s.answer(Integer(1));
}
