// The file service of Windows with the Unicode character set: the ANSI
// service's steps through the wide entry points of KERNEL32, its own
// getcurrentdirectoryw among them.
#include "qel/file/filesrv_records.h"
#include "qel/file/filesrv_windows.h"
#include "qel/file/filesrv_windows_table.h"
#include "qel/frame/module_class.h"

using namespace qel::script;  // NOLINT

// Declares the Unicode file service class under n_cst_filesrv and binds its script-visible
// external functions, in slots 72 through 83, to the W entry points of KERNEL32.DLL. The slot
// numbers and parameter lists match the ANSI class slot for slot, so the two differ only in their
// aliases. FindClose has no wide form and is declared the same way in both. The shared Windows
// rows complete the table, and the shared Windows bodies are built with kWideCalls where the ANSI
// class passes kAnsiCalls.
QEL_CLASS(
    qel_n_cst_filesrvunicode, 93, "n_cst_filesrv", trigger_form, explicitly_created, QEL_FILESRV_RECORDS(),
    QEL_EXTERNAL(
        72,
        "function ulong getdrivetypew(string drive) library \"KERNEL32.DLL\" alias for \"GetDriveTypeW\""),
    QEL_EXTERNAL(
        73,
        "function boolean createdirectoryw(ref string directoryname, ref os_securityattributes secattr) "
        "library \"KERNEL32.DLL\" alias for \"CreateDirectoryW\""),
    QEL_EXTERNAL(74,
                 "function boolean removedirectoryw(ref string directoryname) library \"KERNEL32.DLL\" "
                 "alias for \"RemoveDirectoryW\""),
    QEL_EXTERNAL(
        75,
        "function ulong getcurrentdirectoryw(ulong textlen, ref string dirtext) library \"KERNEL32.DLL\" "
        "alias for \"GetCurrentDirectoryW\""),
    QEL_EXTERNAL(76,
                 "function boolean setcurrentdirectoryw(ref string directoryname) library \"KERNEL32.DLL\" "
                 "alias for \"SetCurrentDirectoryW\""),
    QEL_EXTERNAL(77,
                 "function ulong getfileattributesw(ref string filename) library \"KERNEL32.DLL\" "
                 "alias for \"GetFileAttributesW\""),
    QEL_EXTERNAL(
        78,
        "function boolean setfileattributesw(ref string filename, ulong attrib) library \"KERNEL32.DLL\" "
        "alias for \"SetFileAttributesW\""),
    QEL_EXTERNAL(
        79,
        "function boolean movefilew(ref string oldfile, ref string newfile) library \"KERNEL32.DLL\" "
        "alias for \"MoveFileW\""),
    QEL_EXTERNAL(80,
                 "function long findfirstfilew(ref string filename, ref os_finddata findfiledata) "
                 "library \"KERNEL32.DLL\" alias for \"FindFirstFileW\""),
    QEL_EXTERNAL(
        81,
        "function boolean findnextfilew(long handle, ref os_finddata findfiledata) library \"KERNEL32.DLL\" "
        "alias for \"FindNextFileW\""),
    QEL_EXTERNAL(82,
                 "function boolean findclose(long handle) library \"KERNEL32.DLL\" alias for \"FindClose\""),
    QEL_EXTERNAL(
        83,
        "function boolean getdiskfreespacew(string drive, ref long sectpercluster, ref long bytespersect, "
        "ref long freeclusters, ref long totalclusters) library \"KERNEL32.DLL\" "
        "alias for \"GetDiskFreeSpaceW\""),
    QEL_FILESRV_WINDOWS_SHARED_ROWS())

QEL_FILESRV_WINDOWS_BODIES(qel::file::kWideCalls)
