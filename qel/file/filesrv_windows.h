// What the two Windows file services share: the ANSI one and the Unicode one
// run the same steps through declarations of their own, the ANSI entry points
// (names ending in a) or the wide ones (ending in w).
#pragma once

#include "host/runtime/script.h"

namespace qel::file {

// The declarations a variant's operations call, by name.
struct WindowsCalls {
  const char* getdrivetype;
  const char* createdirectory;
  const char* removedirectory;
  const char* setcurrentdirectory;
  const char* getfileattributes;
  const char* movefile;
  const char* getdiskfreespace;
  // How the current directory is asked: the ANSI service through the global
  // function getcurrentdirectorya that the hosting application declares, the
  // Unicode one through its own getcurrentdirectoryw.
  bool current_directory_through_global;
  const char* getcurrentdirectory;
};

inline constexpr WindowsCalls kAnsiCalls = {
    "getdrivetypea",       "createdirectorya", "removedirectorya",  "setcurrentdirectorya",
    "getfileattributesa",  "movefilea",        "getdiskfreespacea", true,
    "getcurrentdirectorya"};
inline constexpr WindowsCalls kWideCalls = {
    "getdrivetypew",       "createdirectoryw", "removedirectoryw",  "setcurrentdirectoryw",
    "getfileattributesw",  "movefilew",        "getdiskfreespacew", false,
    "getcurrentdirectoryw"};

void windows_constructor(qmrt::Script& s);
void windows_createdirectory(qmrt::Script& s, const WindowsCalls& os);
void windows_getcurrentdirectory(qmrt::Script& s, const WindowsCalls& os);
void windows_directoryexists(qmrt::Script& s, const WindowsCalls& os);
void windows_changedirectory(qmrt::Script& s, const WindowsCalls& os);
void windows_removedirectory(qmrt::Script& s, const WindowsCalls& os);
void windows_filerename(qmrt::Script& s, const WindowsCalls& os);
void windows_getdrivetype(qmrt::Script& s, const WindowsCalls& os);
void windows_getdiskspace(qmrt::Script& s, const WindowsCalls& os);

}  // namespace qel::file
