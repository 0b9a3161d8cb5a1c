// The rows and bodies the two Windows file services (ANSI and Unicode) have in
// common, one macro each: their classes differ only in the entry points they
// declare for directories, attributes, listings and drives, and in the set of
// calls their bodies go through. The rows go last inside QEL_CLASS; the bodies
// follow at file scope with the service's call set.
#pragma once

#include "qel/file/filesrv_windows.h"
#include "qel/frame/module_class.h"

// The entry points both services declare alike (slots 84 to 92), the
// constructor, the overrides of the base's operations and the two conversions
// of file times.
#define QEL_FILESRV_WINDOWS_SHARED_ROWS()                                                                    \
  QEL_EXTERNAL(84, "function long getlasterror() library \"KERNEL32.DLL\" alias for \"GetLastError\""),      \
      QEL_EXTERNAL(                                                                                          \
          85,                                                                                                \
          "function long openfile(ref string filename, ref os_fileopeninfo of_struct, ulong action) "        \
          "library \"KERNEL32.DLL\" alias for \"OpenFile\""),                                                \
      QEL_EXTERNAL(86,                                                                                       \
                   "function boolean closehandle(long file_hand) library \"KERNEL32.DLL\" alias for "        \
                   "\"CloseHandle\""),                                                                       \
      QEL_EXTERNAL(87,                                                                                       \
                   "function boolean getfiletime(long hfile, ref os_filedatetime lpcreationtime, "           \
                   "ref os_filedatetime lplastaccesstime, ref os_filedatetime lplastwritetime) library "     \
                   "\"KERNEL32.DLL\" "                                                                       \
                   "alias for \"GetFileTime\""),                                                             \
      QEL_EXTERNAL(                                                                                          \
          88,                                                                                                \
          "function boolean filetimetosystemtime(ref os_filedatetime lpfiletime, ref os_systemtime "         \
          "lpsystemtime) "                                                                                   \
          "library \"KERNEL32.DLL\" alias for \"FileTimeToSystemTime\""),                                    \
      QEL_EXTERNAL(89,                                                                                       \
                   "function boolean filetimetolocalfiletime(ref os_filedatetime lpfiletime, "               \
                   "ref os_filedatetime lplocalfiletime) library \"KERNEL32.DLL\" alias for "                \
                   "\"FileTimeToLocalFileTime\""),                                                           \
      QEL_EXTERNAL(                                                                                          \
          90,                                                                                                \
          "function boolean setfiletime(long hfile, os_filedatetime lpcreationtime, "                        \
          "os_filedatetime lplastaccesstime, os_filedatetime lplastwritetime) library \"KERNEL32.DLL\" "     \
          "alias for \"SetFileTime\""),                                                                      \
      QEL_EXTERNAL(91,                                                                                       \
                   "function boolean systemtimetofiletime(os_systemtime lpsystemtime, ref os_filedatetime "  \
                   "lpfiletime) "                                                                            \
                   "library \"KERNEL32.DLL\" alias for \"SystemTimeToFileTime\""),                           \
      QEL_EXTERNAL(                                                                                          \
          92,                                                                                                \
          "function boolean localfiletimetofiletime(ref os_filedatetime lplocalfiletime, "                   \
          "ref os_filedatetime lpfiletime) library \"KERNEL32.DLL\" alias for \"LocalFileTimeToFileTime\""), \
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
      QEL_FUNCTION(                                                                                          \
          39, of_dirlist,                                                                                    \
          "public function long of_dirlist(string as_filespec, long al_filetype, ref n_cst_dirattrib "       \
          "anv_dirlist[])"),                                                                                 \
      QEL_FUNCTION(                                                                                          \
          40, of_setfileattributes,                                                                          \
          "public function integer of_setfileattributes(string as_filename, boolean ab_readonly, boolean "   \
          "ab_hidden, boolean ab_system, boolean ab_archive)"),                                              \
      QEL_FUNCTION(                                                                                          \
          41, of_getfileattributes,                                                                          \
          "public function integer of_getfileattributes(string as_filename, ref boolean ab_readonly, "       \
          "ref boolean ab_hidden, ref boolean ab_system, ref boolean ab_subdirectory, ref boolean "          \
          "ab_archive)"),                                                                                    \
      QEL_FUNCTION(46, of_getlongfilename,                                                                   \
                   "public function string of_getlongfilename(string as_altfilename)"),                      \
      QEL_FUNCTION(47, of_getaltfilename,                                                                    \
                   "public function string of_getaltfilename(string as_longfilename)"),                      \
      QEL_FUNCTION(48, of_getfilesize, "public function double of_getfilesize(string as_filename)"),         \
      QEL_FUNCTION(                                                                                          \
          51, of_getlastwritedatetime,                                                                       \
          "public function integer of_getlastwritedatetime(string as_filename, ref date ad_date, ref "       \
          "time at_time)"),                                                                                  \
      QEL_FUNCTION(                                                                                          \
          52, of_getcreationdatetime,                                                                        \
          "public function integer of_getcreationdatetime(string as_filename, ref date ad_date, ref "        \
          "time at_time)"),                                                                                  \
      QEL_FUNCTION(57, of_getlastaccessdate,                                                                 \
                   "public function integer of_getlastaccessdate(string as_filename, ref date ad_date)"),    \
      QEL_FUNCTION(58, of_setlastwritedatetime,                                                              \
                   "public function integer of_setlastwritedatetime(string as_filename, date ad_date, time " \
                   "at_time)"),                                                                              \
      QEL_FUNCTION(                                                                                          \
          59, of_setcreationdatetime,                                                                        \
          "public function integer of_setcreationdatetime(string as_filename, date ad_filedate, time "       \
          "at_filetime)"),                                                                                   \
      QEL_FUNCTION(60, of_setlastaccessdate,                                                                 \
                   "public function integer of_setlastaccessdate(string as_filename, date ad_date)"),        \
      QEL_FUNCTION(69, of_getdrivetype, "public function integer of_getdrivetype(string as_drive)"),         \
      QEL_FUNCTION(                                                                                          \
          70, of_getdiskspace,                                                                               \
          "public function integer of_getdiskspace(string as_drive, ref long al_totalspace, ref long "       \
          "al_freespace)"),                                                                                  \
      QEL_FUNCTION(                                                                                          \
          93, of_convertfiledatetimetoqm,                                                                    \
          "protected function integer of_convertfiledatetimetoqm(os_filedatetime astr_filetime, ref date "   \
          "ad_filedate, ref time at_filetime)"),                                                             \
      QEL_FUNCTION(                                                                                          \
          94, of_convertqmdatetimetofile,                                                                    \
          "protected function integer of_convertqmdatetimetofile(date ad_filedate, time at_filetime, ref "   \
          "os_filedatetime astr_filetime)")

// The bodies of the rows above, each through the service's calls `CALLS`.
#define QEL_FILESRV_WINDOWS_BODIES(CALLS)                                                               \
  static void constructor(Script& s) { qel::file::windows_constructor(s); }                             \
  static void of_createdirectory(Script& s) { qel::file::windows_createdirectory(s, CALLS); }           \
  static void of_getcurrentdirectory(Script& s) { qel::file::windows_getcurrentdirectory(s, CALLS); }   \
  static void of_directoryexists(Script& s) { qel::file::windows_directoryexists(s, CALLS); }           \
  static void of_changedirectory(Script& s) { qel::file::windows_changedirectory(s, CALLS); }           \
  static void of_removedirectory(Script& s) { qel::file::windows_removedirectory(s, CALLS); }           \
  static void of_filerename(Script& s) { qel::file::windows_filerename(s, CALLS); }                     \
  static void of_dirlist(Script& s) { qel::file::windows_dirlist(s, CALLS); }                           \
  static void of_setfileattributes(Script& s) { qel::file::windows_setfileattributes(s, CALLS); }       \
  static void of_getfileattributes(Script& s) { qel::file::windows_getfileattributes(s, CALLS); }       \
  static void of_getlongfilename(Script& s) { qel::file::windows_getlongfilename(s, CALLS); }           \
  static void of_getaltfilename(Script& s) { qel::file::windows_getaltfilename(s, CALLS); }             \
  static void of_getfilesize(Script& s) { qel::file::windows_getfilesize(s, CALLS); }                   \
  static void of_getlastwritedatetime(Script& s) { qel::file::windows_getlastwritedatetime(s, CALLS); } \
  static void of_getcreationdatetime(Script& s) { qel::file::windows_getcreationdatetime(s, CALLS); }   \
  static void of_getlastaccessdate(Script& s) { qel::file::windows_getlastaccessdate(s, CALLS); }       \
  static void of_setlastwritedatetime(Script& s) { qel::file::windows_setlastwritedatetime(s, CALLS); } \
  static void of_setcreationdatetime(Script& s) { qel::file::windows_setcreationdatetime(s, CALLS); }   \
  static void of_setlastaccessdate(Script& s) { qel::file::windows_setlastaccessdate(s, CALLS); }       \
  static void of_getdrivetype(Script& s) { qel::file::windows_getdrivetype(s, CALLS); }                 \
  static void of_getdiskspace(Script& s) { qel::file::windows_getdiskspace(s, CALLS); }                 \
  static void of_convertfiledatetimetoqm(Script& s) { qel::file::windows_convertfiledatetimetoqm(s); }  \
  static void of_convertqmdatetimetofile(Script& s) { qel::file::windows_convertqmdatetimetofile(s); }
