// The platform service for 32-bit Windows with single-byte strings: answers
// through the Windows system libraries and shows the print dialog of the
// runtime module qmvm80.dll.
#include "qel/frame/module_class.h"
#include "qel/platform/platform_steps.h"

// The Win32 table, class 159. The steps reach each external by its declared name, never by slot,
// so waveOutGetNumDevs at 42 shifting the later slots by one against the Unix table changes
// nothing for them; of_playsound calls it first because kWin32 has windows set. os_memorystatus
// holds eight ulongs, the 32 bytes that memory_query puts in ul_length before GlobalMemoryStatus
// fills ul_totalphys or ul_availphys. os_size receives l_cx and l_cy from GetTextExtentPoint32A
// for of_gettextsize. QEL_PrintDlg takes the window handle and the record whose s_printer
// print_dialog fills with 90 blanks.
QEL_CLASS(
    qel_n_cst_platformwin32, 159, "n_cst_platform", ancestor_form, explicitly_created,
    QEL_INNER_STRUCTURE(os_memorystatus, "ulong ul_length", "ulong ul_memoryload", "ulong ul_totalphys",
                        "ulong ul_availphys", "ulong ul_totalpagefile", "ulong ul_availpagefile",
                        "ulong ul_totalvirtual", "ulong ul_availvirtual"),
    QEL_INNER_STRUCTURE(os_size, "long l_cx", "long l_cy"),
    QEL_EXTERNAL(41, "function boolean sndPlaySoundA(string soundname, ulong flags) library \"WINMM.DLL\""),
    QEL_EXTERNAL(42, "function ulong waveOutGetNumDevs() library \"WINMM.DLL\""),
    QEL_EXTERNAL(43,
                 "subroutine GlobalMemoryStatus(ref os_memorystatus memorystatus) library \"KERNEL32.DLL\""),
    QEL_EXTERNAL(44, "function ulong GetModuleHandleA(string modname) library \"KERNEL32.DLL\""),
    QEL_EXTERNAL(45,
                 "function ulong GetWindowTextA(ulong handle, ref string wintext, ulong length) library "
                 "\"USER32.DLL\""),
    QEL_EXTERNAL(
        46,
        "function ulong GetWindowsDirectoryA(ref string dirtext, ulong textlen) library \"KERNEL32.DLL\""),
    QEL_EXTERNAL(
        47, "function ulong GetSystemDirectoryA(ref string dirtext, ulong textlen) library \"KERNEL32.DLL\""),
    QEL_EXTERNAL(
        48,
        "function ulong FindWindowA(ref string lpclassname, ref string lpwindowname) library \"USER32.DLL\""),
    QEL_EXTERNAL(
        49, "function boolean GetUserNameA(ref string lpbuffer, ref ulong nsize) library \"ADVAPI32.DLL\""),
    QEL_EXTERNAL(
        50,
        "function boolean GetComputerNameA(ref string lpbuffer, ref ulong nsize) library \"KERNEL32.DLL\""),
    QEL_EXTERNAL(51,
                 "function boolean SystemParametersInfoA(uint wacton, uint wparam, ref integer pvparam, "
                 "uint fupdateprofile) library \"USER32.DLL\""),
    QEL_EXTERNAL(52, "function ulong GetDC(ulong hwnd) library \"USER32.DLL\""),
    QEL_EXTERNAL(53, "function long ReleaseDC(ulong hwnd, ulong hdcr) library \"USER32.DLL\""),
    QEL_EXTERNAL(
        54,
        "function boolean GetTextExtentPoint32A(ulong hdcr, string lpstring, long ncount, ref os_size size) "
        "library \"GDI32.DLL\""),
    QEL_EXTERNAL(55, "function ulong SelectObject(ulong hdc, ulong hwnd) library \"GDI32.DLL\""),
    QEL_EXTERNAL(
        56,
        "function long QEL_PrintDlg(ulong hwnd, ref s_printdlgattrib printstruct) library \"qmvm80.dll\""),
    QEL_EXTERNAL(57, "function ulong SetCapture(ulong hwnd) library \"USER32.DLL\""),
    QEL_EXTERNAL(58, "function ulong ReleaseCapture() library \"USER32.DLL\""),
    QEL_EVENT(19, constructor, "event long constructor()"),
    QEL_FUNCTION(22, of_findwindow, "public function uint of_findwindow(string as_window_name)"),
    QEL_FUNCTION(23, of_getactivewindowborder, "public function integer of_getactivewindowborder()"),
    QEL_FUNCTION(24, of_getcomputername, "public function string of_getcomputername()"),
    QEL_FUNCTION(25, of_getfreememory, "public function long of_getfreememory()"),
    QEL_FUNCTION(27, of_getphysicalmemory, "public function long of_getphysicalmemory()"),
    QEL_FUNCTION(28, of_getsystemdirectory, "public function string of_getsystemdirectory()"),
    QEL_FUNCTION(
        29, of_gettextsize,
        "public function integer of_gettextsize(ref window aw_obj, string as_text, string as_fontface, "
        "integer ai_fontsize, boolean ab_bold, boolean ab_italic, boolean ab_underline, "
        "ref integer ai_height, ref integer ai_width)"),
    QEL_FUNCTION(30, of_getuserid, "public function string of_getuserid()"),
    QEL_FUNCTION(31, of_getwindowsdirectory, "public function string of_getwindowsdirectory()"),
    QEL_FUNCTION(32, of_getwindowtext, "public function string of_getwindowtext(uint ai_handle)"),
    QEL_FUNCTION(35, of_playsound, "public function integer of_playsound(string as_file)"),
    QEL_FUNCTION(37, of_printdlg,
                 "public function long of_printdlg(ref s_printdlgattrib astr_printdlg, window aw_obj)"),
    QEL_FUNCTION(39, of_releasecapture, "public function long of_releasecapture()"))

QEL_PLATFORM_BODY(constructor, kWin32)
QEL_PLATFORM_BODY(of_findwindow, kWin32)
QEL_PLATFORM_BODY(of_getactivewindowborder, kWin32)
QEL_PLATFORM_BODY(of_getcomputername, kWin32)
QEL_PLATFORM_BODY(of_getfreememory, kWin32)
QEL_PLATFORM_BODY(of_getphysicalmemory, kWin32)
QEL_PLATFORM_BODY(of_getsystemdirectory, kWin32)
QEL_PLATFORM_BODY(of_gettextsize, kWin32)
QEL_PLATFORM_BODY(of_getuserid, kWin32)
QEL_PLATFORM_BODY(of_getwindowsdirectory, kWin32)
QEL_PLATFORM_BODY(of_getwindowtext, kWin32)
QEL_PLATFORM_BODY(of_playsound, kWin32)
QEL_PLATFORM_BODY(of_printdlg, kWin32)
QEL_PLATFORM_BODY(of_releasecapture, kWin32)
