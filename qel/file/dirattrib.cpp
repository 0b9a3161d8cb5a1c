// One entry of a directory listing: its names, times, size and attribute flags.
// A plain record of public fields; the listing fills it, the recursive delete
// walks it and the directory sort reorders it.
#include "qel/frame/module_class.h"

QEL_CLASS(qel_n_cst_dirattrib, 83, "n_cst_baseattrib", trigger_form, self_instantiating,
          QEL_VARIABLES("public string is_filename", "public date id_lastwritedate",
                        "public time it_lastwritetime", "public double idb_filesize",
                        "public boolean ib_readonly", "public boolean ib_hidden", "public boolean ib_system",
                        "public boolean ib_subdirectory", "public boolean ib_archive",
                        "public boolean ib_drive", "public string is_altfilename",
                        "public date id_creationdate", "public time it_creationtime",
                        "public date id_lastaccessdate"))
