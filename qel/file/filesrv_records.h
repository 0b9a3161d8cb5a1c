// The records that the file services over the Win32-named entry points declare
// inside themselves for their operating-system calls, each laid out as the
// system's own record. The Windows services and two of the Unix ones describe
// the security record with a string; the Solaris one with a single character.
#pragma once

#define QEL_FILESRV_RECORDS() QEL_FILESRV_RECORDS_DESCRIBED("string ch_description")

#define QEL_FILESRV_RECORDS_DESCRIBED(DESCRIPTION)                                                         \
  QEL_INNER_STRUCTURE(os_filedatetime, "ulong ul_lowdatetime", "ulong ul_highdatetime"),                   \
      QEL_INNER_STRUCTURE(os_systemtime, "uint ui_wyear", "uint ui_wmonth", "uint ui_wdayofweek",          \
                          "uint ui_wday", "uint ui_whour", "uint ui_wminute", "uint ui_wsecond",           \
                          "uint ui_wmilliseconds"),                                                        \
      QEL_INNER_STRUCTURE(os_securityattributes, "ulong ul_length", DESCRIPTION, "boolean b_inherit"),     \
      QEL_INNER_STRUCTURE(os_finddata, "ulong ul_fileattributes", "os_filedatetime str_creationtime",      \
                          "os_filedatetime str_lastaccesstime", "os_filedatetime str_lastwritetime",       \
                          "ulong ul_filesizehigh", "ulong ul_filesizelow", "ulong ul_reserved0",           \
                          "ulong ul_reserved1", "char ch_filename[260]", "char ch_alternatefilename[14]"), \
      QEL_INNER_STRUCTURE(os_fileopeninfo, "char c_length", "char c_fixed_disk", "uint ui_dos_error",      \
                          "uint ui_na1", "uint ui_na2", "char c_pathname[128]")
