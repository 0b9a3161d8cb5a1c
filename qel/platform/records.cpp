// The records that carry the print dialog's and the page-setup dialog's
// settings between an application, the platform service and the dialogs: values
// without functions, copied on assignment. A fresh record holds false, 0, "" and
// empty lists.
#include "qel/frame/module_class.h"

QEL_STRUCTURE(s_paperattrib,
              "public integer i_val",
              "public string s_type")

QEL_STRUCTURE(s_printdlgattrib,
              "public boolean b_allpages",
              "public boolean b_pagenums",
              "public boolean b_selection",
              "public boolean b_disablepagenums",
              "public boolean b_disableselection",
              "public boolean b_collate",
              "public long l_copies",
              "public boolean b_printtofile",
              "public boolean b_disableprinttofile",
              "public boolean b_hideprinttofile",
              "public long l_frompage",
              "public long l_topage",
              "public long l_minpage",
              "public long l_maxpage",
              "public string s_printer")

QEL_STRUCTURE(s_pagesetupattrib,
              "public boolean b_disablemargins",
              "public boolean b_disableorientation",
              "public boolean b_disablepaper",
              "public integer i_minmarginleft",
              "public integer i_minmarginright",
              "public integer i_minmargintop",
              "public integer i_minmarginbottom",
              "public integer i_marginleft",
              "public integer i_marginright",
              "public integer i_margintop",
              "public integer i_marginbottom",
              "public integer i_papersize",
              "public integer i_papersource",
              "public boolean b_portraitorientation",
              "public s_paperattrib str_papersize[]",
              "public s_paperattrib str_papersource[]",
              "public integer i_units",
              "public boolean b_actiontaken")
