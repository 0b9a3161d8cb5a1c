// The selection service: shows rows of a Rowframe object in the modal window
// w_selection and hands back values of the rows the user chose. Two main forms
// of of_open (rows retrieved through a transaction, or rows from data objects)
// and eight short forms that fill in empty lists, unassigned arguments and the
// default title.
//
// The answer is read only from a selection record that the window handed back:
// the message object's record is emptied before the window opens, so a window
// that was cancelled, failed to open or handed back something else answers 0
// and leaves the caller's values as they were.
#include <cstdint>

#include "qel/frame/handed_back.h"
#include "qel/frame/module_class.h"

#define QEL_OPEN_HEAD "public function integer of_open(string as_dataobject, ref any aa_returnval[]"

QEL_CLASS(qel_n_cst_selection, 172, "n_base", trigger_form, explicitly_created,
          QEL_VARIABLES("protected string is_defaulttitle = \"Open\""),
          QEL_FUNCTION(22, of_open_transaction,
                       QEL_OPEN_HEAD
                       ", ref n_tr atr_object, string as_colreturn[], any aa_argument[20], string as_title)"),
          QEL_FUNCTION(23, of_open_2, QEL_OPEN_HEAD ")"),
          QEL_FUNCTION(24, of_open_3, QEL_OPEN_HEAD ", ref n_tr atr_object)"),
          QEL_FUNCTION(25, of_open_4, QEL_OPEN_HEAD ", ref n_tr atr_object, string as_colreturn[])"),
          QEL_FUNCTION(26, of_open_5,
                       QEL_OPEN_HEAD ", ref n_tr atr_object, string as_colreturn[], any aa_argument[20])"),
          QEL_FUNCTION(27, of_open_6, QEL_OPEN_HEAD ", string as_colreturn[])"),
          QEL_FUNCTION(28, of_open_7, QEL_OPEN_HEAD ", string as_colreturn[], string as_title)"),
          QEL_FUNCTION(29, of_open_8, QEL_OPEN_HEAD ", quillobject apo_object[])"),
          QEL_FUNCTION(30, of_open_9, QEL_OPEN_HEAD ", quillobject apo_object[], string as_colreturn[])"),
          QEL_FUNCTION(31, of_open_data,
                       QEL_OPEN_HEAD ", quillobject apo_object[], string as_colreturn[], string as_title)"))

namespace {

using namespace qel::script;  // NOLINT

namespace slot = qel::slot::qel_n_cst_selection;

Value no_columns(Script& s) { return s.new_array("string"); }
Value unassigned_arguments() { return ArrayValue(Array::bounded(kTypeAny, 20, Value())); }
Value null_transaction(Script& s) { return Null(s.runtime().find_class("n_tr")->type_word()); }
Value default_title(Script& s) { return s.var("is_defaulttitle"); }

// Opens the window with the filled record and copies the values it hands back
// into the caller's array (argument 2); answers their upper bound.
void open_and_answer(Script& s, const Value& lnv_selectionattrib) {
  qel::clear_handed_back(s);
  s.sys("openwithparm", String("w_selection"), lnv_selectionattrib);
  Value back = qel::handed_back(s, "n_cst_selectionattrib");
  if (!is_valid(back)) return s.answer(Integer(0));
  Value ia_returnval = s.get(back, "ia_returnval");
  int64_t li_rc = ia_returnval.is_array() ? ia_returnval.array()->upper_bound() : 0;
  s.set_arg(2, ia_returnval.is_array() ? ia_returnval : s.new_array("any"));
  s.answer(Integer(wrap16(li_rc)));
}

// A short form: the transaction main form with the given values.
void transaction_form(Script& s, Value atr_object, Value as_colreturn, Value aa_argument, Value as_title) {
  s.answer(s.call_slot(s.this_ref(), slot::of_open_transaction, s.arg(1), s.pass_arg(2),
                       std::move(atr_object), std::move(as_colreturn), std::move(aa_argument),
                       std::move(as_title)));
}

void data_form(Script& s, Value as_colreturn, Value as_title) {
  s.answer(s.call_slot(s.this_ref(), slot::of_open_data, s.arg(1), s.pass_arg(2), s.arg(3),
                       std::move(as_colreturn), std::move(as_title)));
}

}  // namespace

static void of_open_transaction(Script& s) {
  Value lnv_selectionattrib = s.local("n_cst_selectionattrib");
  s.set(lnv_selectionattrib, "is_dataobject", s.arg(1));
  s.set(lnv_selectionattrib, "itr_object", s.arg(3));
  s.set(lnv_selectionattrib, "is_columnreturn", s.arg(4));
  s.set(lnv_selectionattrib, "ia_argument", s.arg(5));
  s.set(lnv_selectionattrib, "is_title", s.arg(6));
  open_and_answer(s, lnv_selectionattrib);
}

static void of_open_2(Script& s) {
  Value ltr_none = null_transaction(s);
  transaction_form(s, Value::reference_to(ltr_none), no_columns(s), unassigned_arguments(), default_title(s));
}

static void of_open_3(Script& s) {
  transaction_form(s, s.pass_arg(3), no_columns(s), unassigned_arguments(), default_title(s));
}

static void of_open_4(Script& s) {
  transaction_form(s, s.pass_arg(3), s.arg(4), unassigned_arguments(), default_title(s));
}

static void of_open_5(Script& s) { transaction_form(s, s.pass_arg(3), s.arg(4), s.arg(5), default_title(s)); }

static void of_open_6(Script& s) {
  Value ltr_none = null_transaction(s);
  transaction_form(s, Value::reference_to(ltr_none), s.arg(3), unassigned_arguments(), default_title(s));
}

static void of_open_7(Script& s) {
  Value ltr_none = null_transaction(s);
  transaction_form(s, Value::reference_to(ltr_none), s.arg(3), unassigned_arguments(), s.arg(4));
}

static void of_open_8(Script& s) { data_form(s, no_columns(s), default_title(s)); }

static void of_open_9(Script& s) { data_form(s, s.arg(4), default_title(s)); }

static void of_open_data(Script& s) {
  Value lnv_selectionattrib = s.local("n_cst_selectionattrib");
  s.set(lnv_selectionattrib, "is_dataobject", s.arg(1));
  s.set(lnv_selectionattrib, "ipo_data", s.arg(3));
  s.set(lnv_selectionattrib, "is_columnreturn", s.arg(4));
  s.set(lnv_selectionattrib, "is_title", s.arg(5));
  open_and_answer(s, lnv_selectionattrib);
}
