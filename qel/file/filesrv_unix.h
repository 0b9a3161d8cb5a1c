// The file services of the Unix runtimes (Solaris, HP-UX, AIX): one
// implementation behind three classes that differ only in the library their
// entry points come from and in how their security record describes itself.
// They reach the file system through the Win32-named entry points of the
// runtimes' emulation library, with POSIX paths, the separator "/" and the
// all-files pattern "*", and share the steps of the Windows services where the
// two agree (see filesrv_windows.h); what differs is here:
//   - a single file's name is taken literally ("*" and "?" are legal in Unix
//     names);
//   - the disk-space query gets the caller's path as it stands;
//   - the current directory comes from the class's own declaration;
//   - dates and times cross between the broken-down time and the runtime's
//     values field by field, with no two-digit-year window, and a broken-down
//     time that makes no date of the runtime is a failure.
#pragma once

#include "host/runtime/script.h"
#include "qel/file/filesrv_windows.h"

namespace qel::file {

inline constexpr WindowsCalls kUnixCalls = {
    .getdrivetype = "getdrivetypea",
    .createdirectory = "createdirectorya",
    .removedirectory = "removedirectorya",
    .setcurrentdirectory = "setcurrentdirectorya",
    .getfileattributes = "getfileattributesa",
    .movefile = "movefilea",
    .getdiskfreespace = "getdiskfreespacea",
    .findfirstfile = "findfirstfilea",
    .findnextfile = "findnextfilea",
    .setfileattributes = "setfileattributesa",
    .current_directory_through_global = false,
    .getcurrentdirectory = "getcurrentdirectorya",
    .disk_space_by_root = false,
    .literal_names = true,
};

void unix_constructor(qmrt::Script& s);
void unix_createdirectory(qmrt::Script& s);
void unix_convertqmdatetimetofile(qmrt::Script& s);

}  // namespace qel::file
