// The class table the three Unix platform services share, so that Solaris,
// HP-UX and AIX are one implementation differing only in number, library suffix
// (".so", or ".sl" on HP-UX) and the rows Solaris adds. The row macros go inside
// QEL_CLASS, in this order: entry points (Solaris adds its print-dialog and
// capture declarations after them), scripts (Solaris adds of_releasecapture);
// the bodies follow the table at file scope.
#pragma once

#include "qel/frame/module_class.h"
#include "qel/platform/platform_steps.h"

// The inner records and the entry points of the emulation libraries, slots 41 to 54.
#define QEL_PLATFORM_UNIX_ENTRY_POINTS(SUFFIX)                                                               \
  QEL_INNER_STRUCTURE(os_memorystatus, "ulong ul_length", "ulong ul_memoryload", "ulong ul_totalphys",       \
                      "ulong ul_availphys", "ulong ul_totalpagefile", "ulong ul_availpagefile",              \
                      "ulong ul_totalvirtual", "ulong ul_availvirtual"),                                     \
      QEL_INNER_STRUCTURE(os_size, "long l_cx", "long l_cy"),                                                \
      QEL_EXTERNAL(                                                                                          \
          41, "function boolean sndPlaySoundA(string soundname, ulong flags) library \"libkernel43" SUFFIX   \
              "\""),                                                                                         \
      QEL_EXTERNAL(                                                                                          \
          42, "subroutine GlobalMemoryStatus(ref os_memorystatus memorystatus) library \"libkernel43" SUFFIX \
              "\""),                                                                                         \
      QEL_EXTERNAL(43, "function ulong GetModuleHandleA(string modname) library \"libkernel43" SUFFIX "\""), \
      QEL_EXTERNAL(44,                                                                                       \
                   "function ulong GetWindowTextA(ulong handle, ref string wintext, ulong length) "          \
                   "library \"libuser43" SUFFIX "\""),                                                       \
      QEL_EXTERNAL(45,                                                                                       \
                   "function ulong GetWindowsDirectoryA(ref string dirtext, ulong textlen) library "         \
                   "\"libkernel43" SUFFIX "\""),                                                             \
      QEL_EXTERNAL(46,                                                                                       \
                   "function ulong GetSystemDirectoryA(ref string dirtext, ulong textlen) library "          \
                   "\"libkernel43" SUFFIX "\""),                                                             \
      QEL_EXTERNAL(47,                                                                                       \
                   "function ulong FindWindowA(ref string lpclassname, ref string lpwindowname) "            \
                   "library \"libuser43" SUFFIX "\""),                                                       \
      QEL_EXTERNAL(                                                                                          \
          48,                                                                                                \
          "function boolean GetUserNameA(ref string lpbuffer, ref ulong nsize) library \"libkernel43" SUFFIX \
          "\""),                                                                                             \
      QEL_EXTERNAL(49,                                                                                       \
                   "function boolean GetComputerNameA(ref string lpbuffer, ref ulong nsize) library "        \
                   "\"libkernel43" SUFFIX "\""),                                                             \
      QEL_EXTERNAL(50,                                                                                       \
                   "function boolean SystemParametersInfoA(uint wacton, uint wparam, ref integer pvparam, "  \
                   "uint fupdateprofile) library \"libuser43" SUFFIX "\""),                                  \
      QEL_EXTERNAL(51, "function ulong GetDC(ulong hwnd) library \"libgdi43" SUFFIX "\""),                   \
      QEL_EXTERNAL(52, "function long ReleaseDC(ulong hwnd, ulong hdcr) library \"libgdi43" SUFFIX "\""),    \
      QEL_EXTERNAL(53,                                                                                       \
                   "function boolean GetTextExtentPoint32A(ulong hdcr, string lpstring, long ncount, ref "   \
                   "os_size size) "                                                                          \
                   "library \"libgdi43" SUFFIX "\""),                                                        \
      QEL_EXTERNAL(54, "function ulong SelectObject(ulong hdc, ulong hwnd) library \"libgdi43" SUFFIX "\"")

// The constructor that extends the ancestor's and the overrides.
#define QEL_PLATFORM_UNIX_SCRIPTS()                                                                        \
  QEL_EVENT(19, constructor, "event long constructor()"),                                                  \
      QEL_FUNCTION(22, of_findwindow, "public function uint of_findwindow(string as_window_name)"),        \
      QEL_FUNCTION(23, of_getactivewindowborder, "public function integer of_getactivewindowborder()"),    \
      QEL_FUNCTION(24, of_getcomputername, "public function string of_getcomputername()"),                 \
      QEL_FUNCTION(25, of_getfreememory, "public function long of_getfreememory()"),                       \
      QEL_FUNCTION(27, of_getphysicalmemory, "public function long of_getphysicalmemory()"),               \
      QEL_FUNCTION(28, of_getsystemdirectory, "public function string of_getsystemdirectory()"),           \
      QEL_FUNCTION(                                                                                        \
          29, of_gettextsize,                                                                              \
          "public function integer of_gettextsize(ref window aw_obj, string as_text, string as_fontface, " \
          "integer ai_fontsize, boolean ab_bold, boolean ab_italic, boolean ab_underline, "                \
          "ref integer ai_height, ref integer ai_width)"),                                                 \
      QEL_FUNCTION(30, of_getuserid, "public function string of_getuserid()"),                             \
      QEL_FUNCTION(31, of_getwindowsdirectory, "public function string of_getwindowsdirectory()"),         \
      QEL_FUNCTION(32, of_getwindowtext, "public function string of_getwindowtext(uint ai_handle)"),       \
      QEL_FUNCTION(35, of_playsound, "public function integer of_playsound(string as_file)"),              \
      QEL_FUNCTION(37, of_printdlg,                                                                        \
                   "public function long of_printdlg(ref s_printdlgattrib astr_printdlg, window aw_obj)")

// Expands to one static body for each script row of QEL_PLATFORM_UNIX_SCRIPTS, each calling the
// shared step of the same name with kUnix: the constructor sets "/" as the separator, of_playsound
// plays at once without counting wave devices, and of_printdlg opens w_print. The kUnix names
// (sndplaysounda, findwindowa and the rest) match, in lower case, the ANSI declarations of
// QEL_PLATFORM_UNIX_ENTRY_POINTS, and the steps also call getdc, releasedc, selectobject and
// globalmemorystatus by name. A script row added to the table needs a body defined beside this
// expansion, as Solaris does for of_releasecapture.
#define QEL_PLATFORM_UNIX_BODIES()                   \
  QEL_PLATFORM_BODY(constructor, kUnix)              \
  QEL_PLATFORM_BODY(of_findwindow, kUnix)            \
  QEL_PLATFORM_BODY(of_getactivewindowborder, kUnix) \
  QEL_PLATFORM_BODY(of_getcomputername, kUnix)       \
  QEL_PLATFORM_BODY(of_getfreememory, kUnix)         \
  QEL_PLATFORM_BODY(of_getphysicalmemory, kUnix)     \
  QEL_PLATFORM_BODY(of_getsystemdirectory, kUnix)    \
  QEL_PLATFORM_BODY(of_gettextsize, kUnix)           \
  QEL_PLATFORM_BODY(of_getuserid, kUnix)             \
  QEL_PLATFORM_BODY(of_getwindowsdirectory, kUnix)   \
  QEL_PLATFORM_BODY(of_getwindowtext, kUnix)         \
  QEL_PLATFORM_BODY(of_playsound, kUnix)             \
  QEL_PLATFORM_BODY(of_printdlg, kUnix)
