// The class table of a Unix file service and its bodies, one macro each, so
// that the three classes (Solaris, HP-UX, AIX) are one implementation that
// differs only in its number, its library and its records. The table's rows go
// inside QEL_CLASS after the records; the bodies follow at file scope (see
// filesrvsol2.cpp).
#pragma once

#include "qel/file/filesrv_unix.h"
#include "qel/frame/module_class.h"

// The declarations of a Unix service, in slot order after its ancestor's: the
// 21 entry points of `LIBRARY` (slots 72 to 92), the constructor, the overrides
// of the base's operations and the two conversions of file times (93, 94).
#define QEL_FILESRV_UNIX_TABLE(LIBRARY)                                                                      \
  QEL_EXTERNAL(                                                                                              \
      72, "function ulong getdrivetypea(string drive) library \"" LIBRARY "\" alias for \"GetDriveTypeA\""), \
      QEL_EXTERNAL(                                                                                          \
          73,                                                                                                \
          "function boolean createdirectorya(ref string directoryname, ref os_securityattributes secattr) "  \
          "library \"" LIBRARY "\" alias for \"CreateDirectoryA\""),                                         \
      QEL_EXTERNAL(74, "function boolean removedirectorya(ref string directoryname) library \"" LIBRARY      \
                       "\" alias for \"RemoveDirectoryA\""),                                                 \
      QEL_EXTERNAL(                                                                                          \
          75, "function ulong getcurrentdirectorya(ulong textlen, ref string dirtext) library \"" LIBRARY    \
              "\" alias for \"GetCurrentDirectoryA\""),                                                      \
      QEL_EXTERNAL(76, "function boolean setcurrentdirectorya(ref string directoryname) library \"" LIBRARY  \
                       "\" alias for \"SetCurrentDirectoryA\""),                                             \
      QEL_EXTERNAL(77, "function ulong getfileattributesa(ref string filename) library \"" LIBRARY           \
                       "\" alias for \"GetFileAttributesA\""),                                               \
      QEL_EXTERNAL(                                                                                          \
          78, "function boolean setfileattributesa(ref string filename, ulong attrib) library \"" LIBRARY    \
              "\" alias for \"SetFileAttributesA\""),                                                        \
      QEL_EXTERNAL(79,                                                                                       \
                   "function boolean movefilea(ref string oldfile, ref string newfile) library \"" LIBRARY   \
                   "\" alias for \"MoveFileA\""),                                                            \
      QEL_EXTERNAL(80,                                                                                       \
                   "function long findfirstfilea(ref string filename, ref os_finddata findfiledata) "        \
                   "library \"" LIBRARY "\" alias for \"FindFirstFileA\""),                                  \
      QEL_EXTERNAL(                                                                                          \
          81, "function boolean findnextfilea(long handle, ref os_finddata findfiledata) library \"" LIBRARY \
              "\" alias for \"FindNextFileA\""),                                                             \
      QEL_EXTERNAL(                                                                                          \
          82, "function boolean findclose(long handle) library \"" LIBRARY "\" alias for \"FindClose\""),    \
      QEL_EXTERNAL(                                                                                          \
          83,                                                                                                \
          "function boolean getdiskfreespacea(string drive, ref long sectpercluster, "                       \
          "ref long bytespersect, ref long freeclusters, ref long totalclusters) library \"" LIBRARY         \
          "\" alias for \"GetDiskFreeSpaceA\""),                                                             \
      QEL_EXTERNAL(84, "function long getlasterror() library \"" LIBRARY "\" alias for \"GetLastError\""),   \
      QEL_EXTERNAL(                                                                                          \
          85,                                                                                                \
          "function long openfile(ref string filename, ref os_fileopeninfo of_struct, ulong action) "        \
          "library \"" LIBRARY "\" alias for \"OpenFile\""),                                                 \
      QEL_EXTERNAL(86, "function boolean closehandle(long file_hand) library \"" LIBRARY                     \
                       "\" alias for \"CloseHandle\""),                                                      \
      QEL_EXTERNAL(                                                                                          \
          87,                                                                                                \
          "function boolean getfiletime(long hfile, ref os_filedatetime lpcreationtime, "                    \
          "ref os_filedatetime lplastaccesstime, ref os_filedatetime lplastwritetime) library \"" LIBRARY    \
          "\" alias for \"GetFileTime\""),                                                                   \
      QEL_EXTERNAL(88,                                                                                       \
                   "function boolean filetimetosystemtime(ref os_filedatetime lpfiletime, "                  \
                   "ref os_systemtime lpsystemtime) library \"" LIBRARY                                      \
                   "\" alias for \"FileTimeToSystemTime\""),                                                 \
      QEL_EXTERNAL(89,                                                                                       \
                   "function boolean filetimetolocalfiletime(ref os_filedatetime lpfiletime, "               \
                   "ref os_filedatetime lplocalfiletime) library \"" LIBRARY                                 \
                   "\" alias for \"FileTimeToLocalFileTime\""),                                              \
      QEL_EXTERNAL(90,                                                                                       \
                   "function boolean setfiletime(long hfile, os_filedatetime lpcreationtime, "               \
                   "os_filedatetime lplastaccesstime, os_filedatetime lplastwritetime) library \"" LIBRARY   \
                   "\" alias for \"SetFileTime\""),                                                          \
      QEL_EXTERNAL(91,                                                                                       \
                   "function boolean systemtimetofiletime(os_systemtime lpsystemtime, "                      \
                   "ref os_filedatetime lpfiletime) library \"" LIBRARY                                      \
                   "\" alias for \"SystemTimeToFileTime\""),                                                 \
      QEL_EXTERNAL(92,                                                                                       \
                   "function boolean localfiletimetofiletime(ref os_filedatetime lplocalfiletime, "          \
                   "ref os_filedatetime lpfiletime) library \"" LIBRARY                                      \
                   "\" alias for \"LocalFileTimeToFileTime\""),                                              \
      QEL_EVENT(19, constructor, "event long constructor()"),                                                \
      QEL_FUNCTION(24, of_createdirectory,                                                                   \
                   "public function integer of_createdirectory(string as_directoryname)"),                   \
      QEL_FUNCTION(25, of_getcurrentdirectory, "public function string of_getcurrentdirectory()"),           \
      QEL_FUNCTION(26, of_directoryexists,                                                                   \
                   "public function boolean of_directoryexists(string as_directoryname)"),                   \
      QEL_FUNCTION(27, of_changedirectory,                                                                   \
                   "public function integer of_changedirectory(string as_newdirectory)"),                    \
      QEL_FUNCTION(28, of_removedirectory,                                                                   \
                   "public function integer of_removedirectory(string as_directoryname)"),                   \
      QEL_FUNCTION(38, of_filerename,                                                                        \
                   "public function integer of_filerename(string as_sourcefile, string as_targetfile)"),     \
      QEL_FUNCTION(39, of_dirlist,                                                                           \
                   "public function long of_dirlist(string as_filespec, long al_filetype, "                  \
                   "ref n_cst_dirattrib anv_dirlist[])"),                                                    \
      QEL_FUNCTION(40, of_setfileattributes,                                                                 \
                   "public function integer of_setfileattributes(string as_filename, boolean ab_readonly, "  \
                   "boolean ab_hidden, boolean ab_system, boolean ab_archive)"),                             \
      QEL_FUNCTION(                                                                                          \
          41, of_getfileattributes,                                                                          \
          "public function integer of_getfileattributes(string as_filename, ref boolean ab_readonly, "       \
          "ref boolean ab_hidden, ref boolean ab_system, ref boolean ab_subdirectory, "                      \
          "ref boolean ab_archive)"),                                                                        \
      QEL_FUNCTION(46, of_getlongfilename,                                                                   \
                   "public function string of_getlongfilename(string as_altfilename)"),                      \
      QEL_FUNCTION(47, of_getaltfilename,                                                                    \
                   "public function string of_getaltfilename(string as_longfilename)"),                      \
      QEL_FUNCTION(48, of_getfilesize, "public function double of_getfilesize(string as_filename)"),         \
      QEL_FUNCTION(51, of_getlastwritedatetime,                                                              \
                   "public function integer of_getlastwritedatetime(string as_filename, ref date ad_date, "  \
                   "ref time at_time)"),                                                                     \
      QEL_FUNCTION(52, of_getcreationdatetime,                                                               \
                   "public function integer of_getcreationdatetime(string as_filename, ref date ad_date, "   \
                   "ref time at_time)"),                                                                     \
      QEL_FUNCTION(57, of_getlastaccessdate,                                                                 \
                   "public function integer of_getlastaccessdate(string as_filename, ref date ad_date)"),    \
      QEL_FUNCTION(58, of_setlastwritedatetime,                                                              \
                   "public function integer of_setlastwritedatetime(string as_filename, date ad_date, "      \
                   "time at_time)"),                                                                         \
      QEL_FUNCTION(59, of_setcreationdatetime,                                                               \
                   "public function integer of_setcreationdatetime(string as_filename, date ad_date, "       \
                   "time at_time)"),                                                                         \
      QEL_FUNCTION(60, of_setlastaccessdate,                                                                 \
                   "public function integer of_setlastaccessdate(string as_filename, date ad_date)"),        \
      QEL_FUNCTION(69, of_getdrivetype, "public function integer of_getdrivetype(string as_drive)"),         \
      QEL_FUNCTION(70, of_getdiskspace,                                                                      \
                   "public function integer of_getdiskspace(string as_drive, ref long al_totalspace, "       \
                   "ref long al_freespace)"),                                                                \
      QEL_FUNCTION(93, of_convertfiledatetimetoqm,                                                           \
                   "protected function integer of_convertfiledatetimetoqm(os_filedatetime astr_filetime, "   \
                   "ref date ad_filedate, ref time at_filetime)"),                                           \
      QEL_FUNCTION(                                                                                          \
          94, of_convertqmdatetimetofile,                                                                    \
          "protected function integer of_convertqmdatetimetofile(date ad_filedate, time at_filetime, "       \
          "ref os_filedatetime astr_filetime)")

// The bodies of the table above: the shared steps with the Unix calls.
#define QEL_FILESRV_UNIX_STEP(BODY, STEP) \
  static void BODY(Script& s) { ::qel::file::STEP(s, ::qel::file::kUnixCalls); }
// Defines a body that hands the script alone to a step that takes no call table, for steps with
// their own Unix behaviour or with nothing to choose between the platforms. The body is static, so
// each translation unit that expands it gets its own copy. The step is fully qualified, so it
// resolves wherever the macro expands. `Script` is not qualified, so it must already be visible at
// that scope, as it is for the bodies made by QEL_FILESRV_UNIX_STEP.
#define QEL_FILESRV_UNIX_OWN(BODY, STEP) \
  static void BODY(Script& s) { ::qel::file::STEP(s); }

// Expands to 23 function definitions with no commas between them, so it goes at file scope once
// per translation unit. Each body shares its name with a constructor or function row of the table;
// the 21 external rows have no body, since their code comes from the library. The four OWN bodies
// are the constructor ("/" and "*"), the directory creation (a security record of length 7 with a
// null of the description field's own type), and the two time conversions. Through kUnixCalls,
// of_getcurrentdirectory asks slot 75 rather than a global function, and of_getdiskspace gets its
// path unchanged rather than a drive root such as "C:\".
#define QEL_FILESRV_UNIX_BODIES                                                     \
  QEL_FILESRV_UNIX_OWN(constructor, unix_constructor)                               \
  QEL_FILESRV_UNIX_OWN(of_createdirectory, unix_createdirectory)                    \
  QEL_FILESRV_UNIX_STEP(of_getcurrentdirectory, windows_getcurrentdirectory)        \
  QEL_FILESRV_UNIX_STEP(of_directoryexists, windows_directoryexists)                \
  QEL_FILESRV_UNIX_STEP(of_changedirectory, windows_changedirectory)                \
  QEL_FILESRV_UNIX_STEP(of_removedirectory, windows_removedirectory)                \
  QEL_FILESRV_UNIX_STEP(of_filerename, windows_filerename)                          \
  QEL_FILESRV_UNIX_STEP(of_dirlist, windows_dirlist)                                \
  QEL_FILESRV_UNIX_STEP(of_setfileattributes, windows_setfileattributes)            \
  QEL_FILESRV_UNIX_STEP(of_getfileattributes, windows_getfileattributes)            \
  QEL_FILESRV_UNIX_STEP(of_getlongfilename, windows_getlongfilename)                \
  QEL_FILESRV_UNIX_STEP(of_getaltfilename, windows_getaltfilename)                  \
  QEL_FILESRV_UNIX_STEP(of_getfilesize, windows_getfilesize)                        \
  QEL_FILESRV_UNIX_STEP(of_getlastwritedatetime, windows_getlastwritedatetime)      \
  QEL_FILESRV_UNIX_STEP(of_getcreationdatetime, windows_getcreationdatetime)        \
  QEL_FILESRV_UNIX_STEP(of_getlastaccessdate, windows_getlastaccessdate)            \
  QEL_FILESRV_UNIX_STEP(of_setlastwritedatetime, windows_setlastwritedatetime)      \
  QEL_FILESRV_UNIX_STEP(of_setcreationdatetime, windows_setcreationdatetime)        \
  QEL_FILESRV_UNIX_STEP(of_setlastaccessdate, windows_setlastaccessdate)            \
  QEL_FILESRV_UNIX_STEP(of_getdrivetype, windows_getdrivetype)                      \
  QEL_FILESRV_UNIX_STEP(of_getdiskspace, windows_getdiskspace)                      \
  QEL_FILESRV_UNIX_OWN(of_convertfiledatetimetoqm, windows_convertfiledatetimetoqm) \
  QEL_FILESRV_UNIX_OWN(of_convertqmdatetimetofile, unix_convertqmdatetimetofile)
