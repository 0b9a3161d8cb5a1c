// The records of the list-view services: the data source's registration
// (lvsrvattrib), one report column (columnattrib), and two records that carry an
// item's index and text (itemattrib) or a name and its description
// (infoattrib) for applications; the library itself fills neither of the last two.
#include "qel/frame/module_class.h"

QEL_CLASS(qel_n_cst_itemattrib, 59, "n_cst_baseattrib", trigger_form, self_instantiating,
          QEL_VARIABLES("public integer ii_index = 0", "public string is_itemtext = \"\""))

QEL_CLASS(qel_n_cst_lvsrvattrib, 65, "n_cst_baseattrib", trigger_form, self_instantiating,
          QEL_VARIABLES("public string is_dataobject", "public string is_labelcolumn",
                        "public string is_picturecolumn", "public string is_statecolumn",
                        "public string is_overlaycolumn", "public string is_xposcolumn",
                        "public string is_yposcolumn", "public string is_method", "public string is_keycolumns[]",
                        "public n_ds ids_source", "public n_tr itr_obj"))

QEL_CLASS(qel_n_cst_columnattrib, 69, "n_cst_baseattrib", trigger_form, self_instantiating,
          QEL_VARIABLES("public string is_columns", "public string is_colformat", "public string is_coltype"))

QEL_CLASS(qel_n_cst_infoattrib, 79, "n_cst_baseattrib", trigger_form, self_instantiating,
          QEL_VARIABLES("public string is_name", "public string is_description"))
