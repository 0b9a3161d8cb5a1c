// One statement's clauses as the SQL service cuts and joins them: the verb and
// the texts that follow its keywords, without the keywords.
#include "qel/frame/module_class.h"

QEL_CLASS(qel_n_cst_sqlattrib, 179, "n_cst_baseattrib", trigger_form, self_instantiating,
          "public string s_verb = \"\"",
          "public string s_tables = \"\"",
          "public string s_columns = \"\"",
          "public string s_values = \"\"",
          "public string s_where = \"\"",
          "public string s_order = \"\"",
          "public string s_group = \"\"",
          "public string s_having = \"\"")
