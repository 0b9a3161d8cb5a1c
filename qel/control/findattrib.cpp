// The find request that the find and replace windows share with the find
// service: what to find and replace with, the search options, and which of them
// the window shows and lets the user change.
#include "qel/frame/module_class.h"

QEL_CLASS(qel_n_cst_findattrib, 80, "n_cst_baseattrib", trigger_form, self_instantiating,
          QEL_VARIABLES("public quillobject ipo_requestor", "public string is_find = \"\"",
                        "public string is_replacewith = \"\"", "public boolean ib_wholewordvisible = true",
                        "public boolean ib_wholewordenabled = true", "public boolean ib_wholeword = false",
                        "public boolean ib_matchcasevisible = true",
                        "public boolean ib_matchcaseenabled = true", "public boolean ib_matchcase = false",
                        "public boolean ib_directionvisible = true",
                        "public boolean ib_directionenabled = true", "public string is_direction = \"\"",
                        "public boolean ib_lookvisible = true", "public boolean ib_lookenabled = true",
                        "public integer ii_lookindex = 0", "public string is_lookdata[]",
                        "public string is_lookdisplay[]"))
