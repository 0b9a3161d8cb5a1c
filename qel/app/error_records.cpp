// The error service's records: the one that carries a message along its road
// (looked up, shown, handed to the message window and back, logged, mailed),
// and the description of one database error, which code outside the library
// fills and the logical unit of work shows.
#include "qel/frame/module_class.h"

// ii_rc: a consumer's return code, which nothing in the library sets or reads.
QEL_CLASS(qel_n_cst_errorattrib, 99, "n_cst_baseattrib", trigger_form, self_instantiating,
          "public integer ii_rc = -99",
          "public integer ii_buttonclicked = 0",
          "public string is_title",
          "public string is_text",
          "public icon ie_icon = information!",
          "public button ie_buttonstyle = ok!",
          "public integer ii_default = 0",
          "public integer ii_severity = 0",
          "public boolean ib_print = false",
          "public boolean ib_userinput = false",
          "public string is_usertext",
          "public integer ii_timeout = 0",
          "public datetime idt_date",
          "public string is_user")

QEL_CLASS(qel_n_cst_dberrorattrib, 55, "n_cst_baseattrib", trigger_form, self_instantiating,
          "public long il_sqldbcode",
          "public long il_row",
          "public rfbuffer irfb_buffer",
          "public string is_sqlsyntax",
          "public string is_sqlerrtext",
          "public string is_errormsg",
          "public quillobject ipo_inerror")
