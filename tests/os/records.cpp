// The records of the entry points as the module declares them, for the tests
// (the module declares them as inner structures of its classes).
#include "host/runtime/host_class.h"

namespace qmrt {

QMRT_HOST_CLASS(os_filedatetime) {
  return HostClassBuilder("os_filedatetime", "")
      .structure()
      .variable("ulong ul_lowdatetime")
      .variable("ulong ul_highdatetime")
      .build();
}

QMRT_HOST_CLASS(os_systemtime) {
  return HostClassBuilder("os_systemtime", "")
      .structure()
      .variable("uint ui_wyear")
      .variable("uint ui_wmonth")
      .variable("uint ui_wdayofweek")
      .variable("uint ui_wday")
      .variable("uint ui_whour")
      .variable("uint ui_wminute")
      .variable("uint ui_wsecond")
      .variable("uint ui_wmilliseconds")
      .build();
}

QMRT_HOST_CLASS(os_securityattributes) {
  return HostClassBuilder("os_securityattributes", "")
      .structure()
      .variable("ulong ul_length")
      .variable("string ch_description")
      .variable("boolean b_inherit")
      .build();
}

QMRT_HOST_CLASS(os_finddata) {
  return HostClassBuilder("os_finddata", "")
      .structure()
      .variable("ulong ul_fileattributes")
      .variable("os_filedatetime str_creationtime")
      .variable("os_filedatetime str_lastaccesstime")
      .variable("os_filedatetime str_lastwritetime")
      .variable("ulong ul_filesizehigh")
      .variable("ulong ul_filesizelow")
      .variable("ulong ul_reserved0")
      .variable("ulong ul_reserved1")
      .variable("char ch_filename[260]")
      .variable("char ch_alternatefilename[14]")
      .build();
}

QMRT_HOST_CLASS(os_fileopeninfo) {
  return HostClassBuilder("os_fileopeninfo", "")
      .structure()
      .variable("char c_length")
      .variable("char c_fixed_disk")
      .variable("uint ui_dos_error")
      .variable("uint ui_na1")
      .variable("uint ui_na2")
      .variable("char c_pathname[128]")
      .build();
}

QMRT_HOST_CLASS(os_memorystatus) {
  return HostClassBuilder("os_memorystatus", "")
      .structure()
      .variable("ulong ul_length")
      .variable("ulong ul_memoryload")
      .variable("ulong ul_totalphys")
      .variable("ulong ul_availphys")
      .variable("ulong ul_totalpagefile")
      .variable("ulong ul_availpagefile")
      .variable("ulong ul_totalvirtual")
      .variable("ulong ul_availvirtual")
      .build();
}

QMRT_HOST_CLASS(os_size) {
  return HostClassBuilder("os_size", "").structure().variable("long l_cx").variable("long l_cy").build();
}

}  // namespace qmrt
