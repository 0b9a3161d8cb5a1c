// The platform service for the Solaris runtime: the Windows variant's answers
// through the runtime's Win32 emulation libraries (libkernel43.so, libuser43.so,
// libgdi43.so), the sound played without asking for devices first, and the
// print window w_print in place of a print-dialog function. QEL_PrintDlg and
// SetCapture are declared but never called; ReleaseCapture is reached under the
// library name USER32.DLL.
#include "qel/frame/module_class.h"
#include "qel/platform/platform_steps.h"

QEL_CLASS(qel_n_cst_platformsol2, 157, "n_cst_platform", ancestor_form, explicitly_created)
QEL_INNER_STRUCTURE(157, os_memorystatus, "ulong ul_length", "ulong ul_memoryload", "ulong ul_totalphys",
                    "ulong ul_availphys", "ulong ul_totalpagefile", "ulong ul_availpagefile",
                    "ulong ul_totalvirtual", "ulong ul_availvirtual")
QEL_INNER_STRUCTURE(157, os_size, "long l_cx", "long l_cy")
QEL_EXTERNAL(157, 41,
             "function boolean sndPlaySoundA(string soundname, ulong flags) library \"libkernel43.so\"")
QEL_EXTERNAL(157, 42,
             "subroutine GlobalMemoryStatus(ref os_memorystatus memorystatus) library \"libkernel43.so\"")
QEL_EXTERNAL(157, 43, "function ulong GetModuleHandleA(string modname) library \"libkernel43.so\"")
QEL_EXTERNAL(157, 44,
             "function ulong GetWindowTextA(ulong handle, ref string wintext, ulong length) "
             "library \"libuser43.so\"")
QEL_EXTERNAL(
    157, 45,
    "function ulong GetWindowsDirectoryA(ref string dirtext, ulong textlen) library \"libkernel43.so\"")
QEL_EXTERNAL(
    157, 46,
    "function ulong GetSystemDirectoryA(ref string dirtext, ulong textlen) library \"libkernel43.so\"")
QEL_EXTERNAL(157, 47,
             "function ulong FindWindowA(ref string lpclassname, ref string lpwindowname) "
             "library \"libuser43.so\"")
QEL_EXTERNAL(157, 48,
             "function boolean GetUserNameA(ref string lpbuffer, ref ulong nsize) library \"libkernel43.so\"")
QEL_EXTERNAL(
    157, 49,
    "function boolean GetComputerNameA(ref string lpbuffer, ref ulong nsize) library \"libkernel43.so\"")
QEL_EXTERNAL(157, 50,
             "function boolean SystemParametersInfoA(uint wacton, uint wparam, ref integer pvparam, "
             "uint fupdateprofile) library \"libuser43.so\"")
QEL_EXTERNAL(157, 51, "function ulong GetDC(ulong hwnd) library \"libgdi43.so\"")
QEL_EXTERNAL(157, 52, "function long ReleaseDC(ulong hwnd, ulong hdcr) library \"libgdi43.so\"")
QEL_EXTERNAL(
    157, 53,
    "function boolean GetTextExtentPoint32A(ulong hdcr, string lpstring, long ncount, ref os_size size) "
    "library \"libgdi43.so\"")
QEL_EXTERNAL(157, 54, "function ulong SelectObject(ulong hdc, ulong hwnd) library \"libgdi43.so\"")
QEL_EXTERNAL(
    157, 55,
    "function long QEL_PrintDlg(ulong hwnd, ref s_printdlgattrib printstruct) library \"qelcom32.dll\"")
QEL_EXTERNAL(157, 56, "function ulong SetCapture(ulong hwnd) library \"USER32.DLL\"")
QEL_EXTERNAL(157, 57, "function ulong ReleaseCapture() library \"USER32.DLL\"")
QEL_EVENT(157, 19, constructor, "event long constructor()")
QEL_FUNCTION(157, 22, of_findwindow, "public function uint of_findwindow(string as_window_name)")
QEL_FUNCTION(157, 23, of_getactivewindowborder, "public function integer of_getactivewindowborder()")
QEL_FUNCTION(157, 24, of_getcomputername, "public function string of_getcomputername()")
QEL_FUNCTION(157, 25, of_getfreememory, "public function long of_getfreememory()")
QEL_FUNCTION(157, 27, of_getphysicalmemory, "public function long of_getphysicalmemory()")
QEL_FUNCTION(157, 28, of_getsystemdirectory, "public function string of_getsystemdirectory()")
QEL_FUNCTION(157, 29, of_gettextsize,
             "public function integer of_gettextsize(ref window aw_obj, string as_text, string as_fontface, "
             "integer ai_fontsize, boolean ab_bold, boolean ab_italic, boolean ab_underline, "
             "ref integer ai_height, ref integer ai_width)")
QEL_FUNCTION(157, 30, of_getuserid, "public function string of_getuserid()")
QEL_FUNCTION(157, 31, of_getwindowsdirectory, "public function string of_getwindowsdirectory()")
QEL_FUNCTION(157, 32, of_getwindowtext, "public function string of_getwindowtext(uint ai_handle)")
QEL_FUNCTION(157, 35, of_playsound, "public function integer of_playsound(string as_file)")
QEL_FUNCTION(157, 37, of_printdlg,
             "public function long of_printdlg(ref s_printdlgattrib astr_printdlg, window aw_obj)")
QEL_FUNCTION(157, 39, of_releasecapture, "public function long of_releasecapture()")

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
QEL_PLATFORM_BODY(of_releasecapture, kUnix)
