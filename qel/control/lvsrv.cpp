// The list-view service base: the list view served (the requestor), the nouns
// of the delete questions, the delimiter that ends an item key, and the two
// searches from a start index. The data source and the sort service derive
// from it and keep its slots.
#include "qel/frame/module_class.h"

QEL_CLASS(qel_n_cst_lvsrv, 56, "n_base", trigger_form, explicitly_created,
          QEL_VARIABLES("protected string is_delimiter = \";\"", "protected string is_displayitem = \"this item\"",
                        "protected string is_displayunits = \"items\"", "protected u_lvs ilv_requestor"),
          QEL_FUNCTION(22, of_setrequestor, "public function integer of_setrequestor(u_lvs alv_requestor)"),
          QEL_FUNCTION(23, of_setdisplayitem, "public function integer of_setdisplayitem(string as_displayitem)"),
          QEL_FUNCTION(24, of_getdisplayitem, "public function string of_getdisplayitem()"),
          QEL_FUNCTION(25, of_getdisplayunits, "public function string of_getdisplayunits()"),
          QEL_FUNCTION(26, of_setdisplayunits,
                       "public function integer of_setdisplayunits(string as_displayunits)"),
          QEL_FUNCTION(27, of_findnext,
                       "public function integer of_findnext(integer ai_index, direction ad_direction)"),
          QEL_FUNCTION(28, of_findselected,
                       "public function integer of_findselected(integer ai_index, direction ad_direction)"),
          QEL_FUNCTION(29, of_getdelimiter, "public function string of_getdelimiter()"),
          QEL_FUNCTION(30, of_setdelimiter, "public function integer of_setdelimiter(string as_delimiter)"))

namespace {

using namespace qel::script;  // NOLINT

void set_noun(Script& s, std::string_view variable) {
  if (s.arg(1).is_null()) return s.answer(Integer(-1));
  s.set(variable, s.arg(1));
  s.answer(Integer(1));
}

// FindItem from the start index with only the selected criterion as given.
void find(Script& s, bool selected) {
  Value ilv_requestor = s.var("ilv_requestor");
  if (!is_valid(ilv_requestor)) return s.answer(Integer(-1));
  const Value& ai_index = s.arg(1);
  if (ai_index.is_null() || ai_index.to_int64() < 0) return s.answer(Integer(-1));
  s.answer(s.call(ilv_requestor, "finditem", ai_index, s.arg(2), Boolean(false), Boolean(selected),
                  Boolean(false), Boolean(false)));
}

}  // namespace

static void of_setrequestor(Script& s) {
  if (!is_valid(s.arg(1))) return s.answer(Integer(-1));
  s.set("ilv_requestor", s.arg(1));
  s.answer(Integer(1));
}

static void of_setdisplayitem(Script& s) { set_noun(s, "is_displayitem"); }
static void of_getdisplayitem(Script& s) { s.answer(s.var("is_displayitem")); }
static void of_getdisplayunits(Script& s) { s.answer(s.var("is_displayunits")); }
static void of_setdisplayunits(Script& s) { set_noun(s, "is_displayunits"); }
static void of_findnext(Script& s) { find(s, false); }
static void of_findselected(Script& s) { find(s, true); }
static void of_getdelimiter(Script& s) { s.answer(s.var("is_delimiter")); }

static void of_setdelimiter(Script& s) {
  const Value& as_delimiter = s.arg(1);
  if (as_delimiter.is_null() || as_delimiter.str().empty()) return s.answer(Integer(-1));
  s.set("is_delimiter", as_delimiter);
  s.answer(Integer(1));
}
