// What the file services over the Win32-named entry points share: the two
// Windows services (the ANSI entry points, names ending in a, or the wide ones,
// ending in w) and the three Unix services (the ANSI names of the emulation
// libraries) run the same steps through declarations of their own.
#pragma once

#include <string>
#include <string_view>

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
  const char* findfirstfile;
  const char* findnextfile;
  const char* setfileattributes;
  // How the current directory is asked: the ANSI service through the global
  // function getcurrentdirectorya that the hosting application declares, the
  // Unicode one through its own getcurrentdirectoryw.
  bool current_directory_through_global;
  const char* getcurrentdirectory;
  // Whether the disk-space query gets the root of the argument's drive letter
  // (Windows) or the argument as it stands (Unix, where any path names a volume).
  bool disk_space_by_root;
  // Whether a single file's name is taken as it stands: "*" and "?" are
  // ordinary characters of Unix names, so such a name is never handed to the
  // directory search as a pattern (see windows_find_first).
  bool literal_names;
};

inline constexpr WindowsCalls kAnsiCalls = {"getdrivetypea",
                                            "createdirectorya",
                                            "removedirectorya",
                                            "setcurrentdirectorya",
                                            "getfileattributesa",
                                            "movefilea",
                                            "getdiskfreespacea",
                                            "findfirstfilea",
                                            "findnextfilea",
                                            "setfileattributesa",
                                            true,
                                            "getcurrentdirectorya",
                                            true,
                                            false};
inline constexpr WindowsCalls kWideCalls = {
    "getdrivetypew", "createdirectoryw",    "removedirectoryw", "setcurrentdirectoryw", "getfileattributesw",
    "movefilew",     "getdiskfreespacew",   "findfirstfilew",   "findnextfilew",        "setfileattributesw",
    false,           "getcurrentdirectoryw", true,               false};

void windows_constructor(qmrt::Script& s);
void windows_createdirectory(qmrt::Script& s, const WindowsCalls& os);
void windows_getcurrentdirectory(qmrt::Script& s, const WindowsCalls& os);
void windows_directoryexists(qmrt::Script& s, const WindowsCalls& os);
void windows_changedirectory(qmrt::Script& s, const WindowsCalls& os);
void windows_removedirectory(qmrt::Script& s, const WindowsCalls& os);
void windows_filerename(qmrt::Script& s, const WindowsCalls& os);
void windows_getdrivetype(qmrt::Script& s, const WindowsCalls& os);
void windows_getdiskspace(qmrt::Script& s, const WindowsCalls& os);

// The listing and the attributes of one file.
void windows_dirlist(qmrt::Script& s, const WindowsCalls& os);
void windows_getfileattributes(qmrt::Script& s, const WindowsCalls& os);
void windows_setfileattributes(qmrt::Script& s, const WindowsCalls& os);

// Names, size and times of one file, and the two conversions of times between
// the system's file times (universal) and the runtime's local date and time.
void windows_getlongfilename(qmrt::Script& s, const WindowsCalls& os);
void windows_getaltfilename(qmrt::Script& s, const WindowsCalls& os);
void windows_getfilesize(qmrt::Script& s, const WindowsCalls& os);
void windows_getlastwritedatetime(qmrt::Script& s, const WindowsCalls& os);
void windows_getcreationdatetime(qmrt::Script& s, const WindowsCalls& os);
void windows_getlastaccessdate(qmrt::Script& s, const WindowsCalls& os);
void windows_setlastwritedatetime(qmrt::Script& s, const WindowsCalls& os);
void windows_setcreationdatetime(qmrt::Script& s, const WindowsCalls& os);
void windows_setlastaccessdate(qmrt::Script& s, const WindowsCalls& os);
void windows_convertfiledatetimetoqm(qmrt::Script& s);
void windows_convertqmdatetimetofile(qmrt::Script& s);
// A date and a time to a file time through the object's own conversions; with
// `two_digit_years` a year below 100 is read as the years around 2000.
void convert_qmdatetime_to_file(qmrt::Script& s, bool two_digit_years);

// A directory search on one name into `finddata` (a new os_finddata): true
// when an entry was found; the search is closed again at once. With literal
// names, a name whose last part holds "*" or "?" is found by listing its
// directory and taking the entry of exactly that name.
bool windows_find_first(qmrt::Script& s, const WindowsCalls& os, const qmrt::Value& name,
                        qmrt::Value& finddata);
// A character field of a record as text, up to its first NUL.
std::string windows_chars(const qmrt::Value& record, std::string_view field);
// The text of a character-array field (or a string field), up to its NUL.
std::string chars_of(const qmrt::Value& chars);
// A field of a record, read in place.
const qmrt::Value& windows_field(const qmrt::Value& record, std::string_view field);

}  // namespace qel::file
