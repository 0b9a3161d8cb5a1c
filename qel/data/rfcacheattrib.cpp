// One entry of the data-store cache: its id ("" for a free slot), the cache's
// own data store, how it is filled and from what. The transaction, controls and
// data objects are the caller's; the data store is the cache's.
#include "qel/frame/module_class.h"

QEL_CLASS(qel_n_cst_rfcacheattrib, 109, "n_cst_baseattrib", trigger_form, self_instantiating,
          "public string s_id",
          "public n_ds ds_obj",
          "public n_tr tr_obj",
          "public any a_args[]",
          "public string s_method",
          "public string s_filename",
          "public rowframe rf_originalcontrol",
          "public datastore ds_originalcontrol",
          "public quillobject po_originaldata[]",
          "public string s_originaldataobject")
