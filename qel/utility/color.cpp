// Names for colour values. RGB values are 0x00BBGGRR; a value whose high byte is
// not 0 is a code the runtime resolves to a colour of the running system (or to
// transparency), and its low bytes are part of the code.
#include "qel/frame/module_class.h"

QEL_CLASS(qel_n_cst_color, 113, "n_base", trigger_form, self_instantiating,
          QEL_VARIABLES("public constant long buttonface = 78682240",
                        "public constant long window_background = 1087434968",
                        "public constant long window_text = 33554592",
                        "public constant long application_workspace = 268435456",
                        "public constant long transparent = 553648127", "public constant long black = 0",
                        "public constant long white = 16777215", "public constant long light_gray = 12632256",
                        "public constant long dark_gray = 8421504", "public constant long red = 255",
                        "public constant long dark_red = 128", "public constant long green = 65280",
                        "public constant long dark_green = 32768", "public constant long blue = 16711680",
                        "public constant long dark_blue = 8388608", "public constant long magenta = 16711935",
                        "public constant long dark_magenta = 8388736", "public constant long cyan = 16776960",
                        "public constant long dark_cyan = 8421376", "public constant long yellow = 65535",
                        "public constant long brown = 32896"))
