// The record of one database error: filled outside the module and handed to the
// logical unit of work, which shows its message text after a failed save.
#include "qel/frame/module_class.h"

QEL_CLASS(qel_n_cst_dberrorattrib, 55, "n_cst_baseattrib", trigger_form, self_instantiating,
          "public long il_sqldbcode",
          "public long il_row",
          "public rfbuffer irfb_buffer",
          "public string is_sqlsyntax",
          "public string is_sqlerrtext",
          "public string is_errormsg",
          "public quillobject ipo_inerror")
