// The platform service for the AIX runtime: the Solaris variant's answers
// through the same emulation libraries (libkernel43.so, libuser43.so,
// libgdi43.so). It declares no print-dialog or mouse-capture functions, so
// releasing the capture is the base's.
#include "qel/frame/module_class.h"
#include "qel/platform/platform_steps.h"

QEL_CLASS(qel_n_cst_platformaix, 150, "n_cst_platform", ancestor_form, explicitly_created)
QEL_INNER_STRUCTURE(150, os_memorystatus, "ulong ul_length", "ulong ul_memoryload", "ulong ul_totalphys",
                    "ulong ul_availphys", "ulong ul_totalpagefile", "ulong ul_availpagefile",
                    "ulong ul_totalvirtual", "ulong ul_availvirtual")
QEL_INNER_STRUCTURE(150, os_size, "long l_cx", "long l_cy")
QEL_EXTERNAL(150, 41,
             "function boolean sndPlaySoundA(string soundname, ulong flags) library \"libkernel43.so\"")
QEL_EXTERNAL(150, 42,
             "subroutine GlobalMemoryStatus(ref os_memorystatus memorystatus) library \"libkernel43.so\"")
QEL_EXTERNAL(150, 43, "function ulong GetModuleHandleA(string modname) library \"libkernel43.so\"")
QEL_EXTERNAL(150, 44,
             "function ulong GetWindowTextA(ulong handle, ref string wintext, ulong length) "
             "library \"libuser43.so\"")
QEL_EXTERNAL(
    150, 45,
    "function ulong GetWindowsDirectoryA(ref string dirtext, ulong textlen) library \"libkernel43.so\"")
QEL_EXTERNAL(
    150, 46,
    "function ulong GetSystemDirectoryA(ref string dirtext, ulong textlen) library \"libkernel43.so\"")
QEL_EXTERNAL(150, 47,
             "function ulong FindWindowA(ref string lpclassname, ref string lpwindowname) "
             "library \"libuser43.so\"")
QEL_EXTERNAL(150, 48,
             "function boolean GetUserNameA(ref string lpbuffer, ref ulong nsize) library \"libkernel43.so\"")
QEL_EXTERNAL(
    150, 49,
    "function boolean GetComputerNameA(ref string lpbuffer, ref ulong nsize) library \"libkernel43.so\"")
QEL_EXTERNAL(150, 50,
             "function boolean SystemParametersInfoA(uint wacton, uint wparam, ref integer pvparam, "
             "uint fupdateprofile) library \"libuser43.so\"")
QEL_EXTERNAL(150, 51, "function ulong GetDC(ulong hwnd) library \"libgdi43.so\"")
QEL_EXTERNAL(150, 52, "function long ReleaseDC(ulong hwnd, ulong hdcr) library \"libgdi43.so\"")
QEL_EXTERNAL(
    150, 53,
    "function boolean GetTextExtentPoint32A(ulong hdcr, string lpstring, long ncount, ref os_size size) "
    "library \"libgdi43.so\"")
QEL_EXTERNAL(150, 54, "function ulong SelectObject(ulong hdc, ulong hwnd) library \"libgdi43.so\"")
QEL_EVENT(150, 19, constructor, "event long constructor()")
QEL_FUNCTION(150, 22, of_findwindow, "public function uint of_findwindow(string as_window_name)")
QEL_FUNCTION(150, 23, of_getactivewindowborder, "public function integer of_getactivewindowborder()")
QEL_FUNCTION(150, 24, of_getcomputername, "public function string of_getcomputername()")
QEL_FUNCTION(150, 25, of_getfreememory, "public function long of_getfreememory()")
QEL_FUNCTION(150, 27, of_getphysicalmemory, "public function long of_getphysicalmemory()")
QEL_FUNCTION(150, 28, of_getsystemdirectory, "public function string of_getsystemdirectory()")
QEL_FUNCTION(150, 29, of_gettextsize,
             "public function integer of_gettextsize(ref window aw_obj, string as_text, string as_fontface, "
             "integer ai_fontsize, boolean ab_bold, boolean ab_italic, boolean ab_underline, "
             "ref integer ai_height, ref integer ai_width)")
QEL_FUNCTION(150, 30, of_getuserid, "public function string of_getuserid()")
QEL_FUNCTION(150, 31, of_getwindowsdirectory, "public function string of_getwindowsdirectory()")
QEL_FUNCTION(150, 32, of_getwindowtext, "public function string of_getwindowtext(uint ai_handle)")
QEL_FUNCTION(150, 35, of_playsound, "public function integer of_playsound(string as_file)")
QEL_FUNCTION(150, 37, of_printdlg,
             "public function long of_printdlg(ref s_printdlgattrib astr_printdlg, window aw_obj)")

QEL_PLATFORM_BODY(constructor, kUnix)
QEL_PLATFORM_BODY(of_findwindow, kUnix)
QEL_PLATFORM_BODY(of_getactivewindowborder, kUnix)
QEL_PLATFORM_BODY(of_getcomputername, kUnix)
QEL_PLATFORM_BODY(of_getfreememory, kUnix)
QEL_PLATFORM_BODY(of_getphysicalmemory, kUnix)
QEL_PLATFORM_BODY(of_getsystemdirectory, kUnix)
QEL_PLATFORM_BODY(of_gettextsize, kUnix)
QEL_PLATFORM_BODY(of_getuserid, kUnix)
QEL_PLATFORM_BODY(of_getwindowsdirectory, kUnix)
QEL_PLATFORM_BODY(of_getwindowtext, kUnix)
QEL_PLATFORM_BODY(of_playsound, kUnix)
QEL_PLATFORM_BODY(of_printdlg, kUnix)
