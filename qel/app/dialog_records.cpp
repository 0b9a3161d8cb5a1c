// The records the application manager fills for its three dialogs: the about
// box, the splash window and the logon window (which hands its record back
// with the result and the id entered).
#include "qel/frame/module_class.h"

QEL_CLASS(qel_n_cst_aboutattrib, 119, "n_cst_baseattrib", trigger_form, self_instantiating,
          "public string is_application",
          "public string is_logo",
          "public string is_version",
          "public string is_copyright")

QEL_CLASS(qel_n_cst_splashattrib, 121, "n_cst_baseattrib", trigger_form, self_instantiating,
          "public integer ii_secondsvisible = 0",
          "public string is_application",
          "public string is_logo",
          "public string is_version",
          "public string is_copyright")

// ii_logonattempts and is_password are the window's; the manager neither sets
// nor reads them.
QEL_CLASS(qel_n_cst_logonattrib, 48, "n_cst_baseattrib", trigger_form, self_instantiating,
          "public integer ii_rc = -99",
          "public integer ii_logonattempts = 1",
          "public string is_userid",
          "public string is_password",
          "public string is_logo",
          "public string is_appname",
          "public quillobject ipo_source = null")
