// The file service of Windows with the ANSI character set: directories,
// renaming, listings, attributes, file times, names and sizes, drive types and
// disk space through the ANSI entry points of KERNEL32 (paths with backslashes
// and drive letters). The current directory
// comes through the global function getcurrentdirectorya that the hosting
// application declares; the class's own declaration of that name is not called.
#include "qel/file/filesrv_records.h"
#include "qel/file/filesrv_windows.h"
#include "qel/file/filesrv_windows_table.h"
#include "qel/frame/module_class.h"

using namespace qel::script;  // NOLINT

QEL_CLASS(
    qel_n_cst_filesrvwin32, 81, "n_cst_filesrv", trigger_form, explicitly_created, QEL_FILESRV_RECORDS(),
    QEL_EXTERNAL(
        72,
        "function ulong getdrivetypea(string drive) library \"KERNEL32.DLL\" alias for \"GetDriveTypeA\""),
    QEL_EXTERNAL(
        73,
        "function boolean createdirectorya(ref string directoryname, ref os_securityattributes secattr) "
        "library \"KERNEL32.DLL\" alias for \"CreateDirectoryA\""),
    QEL_EXTERNAL(74,
                 "function boolean removedirectorya(ref string directoryname) library \"KERNEL32.DLL\" "
                 "alias for \"RemoveDirectoryA\""),
    QEL_EXTERNAL(
        75,
        "function ulong getcurrentdirectorya(ulong textlen, ref string dirtext) library \"KERNEL32.DLL\" "
        "alias for \"GetCurrentDirectoryA\""),
    QEL_EXTERNAL(76,
                 "function boolean setcurrentdirectorya(ref string directoryname) library \"KERNEL32.DLL\" "
                 "alias for \"SetCurrentDirectoryA\""),
    QEL_EXTERNAL(77,
                 "function ulong getfileattributesa(ref string filename) library \"KERNEL32.DLL\" "
                 "alias for \"GetFileAttributesA\""),
    QEL_EXTERNAL(
        78,
        "function boolean setfileattributesa(ref string filename, ulong attrib) library \"KERNEL32.DLL\" "
        "alias for \"SetFileAttributesA\""),
    QEL_EXTERNAL(
        79,
        "function boolean movefilea(ref string oldfile, ref string newfile) library \"KERNEL32.DLL\" "
        "alias for \"MoveFileA\""),
    QEL_EXTERNAL(80,
                 "function long findfirstfilea(ref string filename, ref os_finddata findfiledata) "
                 "library \"KERNEL32.DLL\" alias for \"FindFirstFileA\""),
    QEL_EXTERNAL(
        81,
        "function boolean findnextfilea(long handle, ref os_finddata findfiledata) library \"KERNEL32.DLL\" "
        "alias for \"FindNextFileA\""),
    QEL_EXTERNAL(82,
                 "function boolean findclose(long handle) library \"KERNEL32.DLL\" alias for \"FindClose\""),
    QEL_EXTERNAL(
        83,
        "function boolean getdiskfreespacea(string drive, ref long sectpercluster, ref long bytespersect, "
        "ref long freeclusters, ref long totalclusters) library \"KERNEL32.DLL\" "
        "alias for \"GetDiskFreeSpaceA\""),
    QEL_FILESRV_WINDOWS_SHARED_ROWS())

QEL_FILESRV_WINDOWS_BODIES(qel::file::kAnsiCalls)
