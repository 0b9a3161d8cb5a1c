// The platform service for the Solaris runtime: the Windows variant's answers
// through the runtime's Win32 emulation libraries (libkernel43.so, libuser43.so,
// libgdi43.so), the sound played without asking for devices first, and the
// print window w_print in place of a print-dialog function. QEL_PrintDlg and
// SetCapture are declared but never called; ReleaseCapture is reached under the
// library name USER32.DLL.
#include "qel/platform/platform_unix_table.h"

QEL_CLASS(
    qel_n_cst_platformsol2, 157, "n_cst_platform", ancestor_form, explicitly_created,
    QEL_PLATFORM_UNIX_ENTRY_POINTS(".so"),
    QEL_EXTERNAL(
        55,
        "function long QEL_PrintDlg(ulong hwnd, ref s_printdlgattrib printstruct) library \"qelcom32.dll\""),
    QEL_EXTERNAL(56, "function ulong SetCapture(ulong hwnd) library \"USER32.DLL\""),
    QEL_EXTERNAL(57, "function ulong ReleaseCapture() library \"USER32.DLL\""), QEL_PLATFORM_UNIX_SCRIPTS(),
    QEL_FUNCTION(39, of_releasecapture, "public function long of_releasecapture()"))

QEL_PLATFORM_UNIX_BODIES()
QEL_PLATFORM_BODY(of_releasecapture, kUnix)
