// The records the entry points take, each as the module declares its structure:
// one list of fields per record, in declared order, each field's declared type
// and name beside the member of the native record it fills. Loading a record
// and storing it back both walk the same list (host/os/marshal.cpp), and a test
// holds every list against the module's own declarations, so a field the module
// renames, drops or moves is caught there, not only by a call at run time.
#pragma once

#include <string_view>
#include <tuple>

#include "host/os/win32_records.h"

namespace qmrt::os {

// One field: the member it fills, its declared type ("ulong", "char[260]", a
// structure's name) and name. A field the module declares in two types (a text
// as a string or as a char) names the second in `other_type`.
template <class R, class M>
struct RecordField {
  M R::*member;
  std::string_view type;
  std::string_view name;
  std::string_view other_type = {};
};

template <class R, class M>
constexpr RecordField<R, M> field(M R::*member, std::string_view type, std::string_view name,
                                  std::string_view other_type = {}) {
  return {member, type, name, other_type};
}

// Record<R>::kName is the structure's name, Record<R>::kFields its fields.
template <class R>
struct Record;

template <>
struct Record<FileTime> {
  static constexpr std::string_view kName = "os_filedatetime";
  static constexpr auto kFields = std::make_tuple(field(&FileTime::low, "ulong", "ul_lowdatetime"),
                                                  field(&FileTime::high, "ulong", "ul_highdatetime"));
};

template <>
struct Record<SystemTime> {
  static constexpr std::string_view kName = "os_systemtime";
  static constexpr auto kFields = std::make_tuple(
      field(&SystemTime::year, "uint", "ui_wyear"), field(&SystemTime::month, "uint", "ui_wmonth"),
      field(&SystemTime::day_of_week, "uint", "ui_wdayofweek"), field(&SystemTime::day, "uint", "ui_wday"),
      field(&SystemTime::hour, "uint", "ui_whour"), field(&SystemTime::minute, "uint", "ui_wminute"),
      field(&SystemTime::second, "uint", "ui_wsecond"),
      field(&SystemTime::milliseconds, "uint", "ui_wmilliseconds"));
};

template <>
struct Record<SecurityAttributes> {
  static constexpr std::string_view kName = "os_securityattributes";
  static constexpr auto kFields =
      std::make_tuple(field(&SecurityAttributes::length, "ulong", "ul_length"),
                      field(&SecurityAttributes::descriptor, "string", "ch_description", "char"),
                      field(&SecurityAttributes::inherit, "boolean", "b_inherit"));
};

template <class Ch>
struct Record<FindData<Ch>> {
  static constexpr std::string_view kName = "os_finddata";
  static constexpr auto kFields =
      std::make_tuple(field(&FindData<Ch>::attributes, "ulong", "ul_fileattributes"),
                      field(&FindData<Ch>::creation, "os_filedatetime", "str_creationtime"),
                      field(&FindData<Ch>::last_access, "os_filedatetime", "str_lastaccesstime"),
                      field(&FindData<Ch>::last_write, "os_filedatetime", "str_lastwritetime"),
                      field(&FindData<Ch>::size_high, "ulong", "ul_filesizehigh"),
                      field(&FindData<Ch>::size_low, "ulong", "ul_filesizelow"),
                      field(&FindData<Ch>::reserved0, "ulong", "ul_reserved0"),
                      field(&FindData<Ch>::reserved1, "ulong", "ul_reserved1"),
                      field(&FindData<Ch>::file_name, "char[260]", "ch_filename"),
                      field(&FindData<Ch>::alternate_file_name, "char[14]", "ch_alternatefilename"));
};

template <>
struct Record<OpenInfo> {
  static constexpr std::string_view kName = "os_fileopeninfo";
  static constexpr auto kFields = std::make_tuple(
      field(&OpenInfo::length, "char", "c_length"), field(&OpenInfo::fixed_disk, "char", "c_fixed_disk"),
      field(&OpenInfo::error, "uint", "ui_dos_error"), field(&OpenInfo::reserved1, "uint", "ui_na1"),
      field(&OpenInfo::reserved2, "uint", "ui_na2"), field(&OpenInfo::path_name, "char[128]", "c_pathname"));
};

template <>
struct Record<MemoryStatus> {
  static constexpr std::string_view kName = "os_memorystatus";
  static constexpr auto kFields =
      std::make_tuple(field(&MemoryStatus::length, "ulong", "ul_length"),
                      field(&MemoryStatus::memory_load, "ulong", "ul_memoryload"),
                      field(&MemoryStatus::total_phys, "ulong", "ul_totalphys"),
                      field(&MemoryStatus::avail_phys, "ulong", "ul_availphys"),
                      field(&MemoryStatus::total_page_file, "ulong", "ul_totalpagefile"),
                      field(&MemoryStatus::avail_page_file, "ulong", "ul_availpagefile"),
                      field(&MemoryStatus::total_virtual, "ulong", "ul_totalvirtual"),
                      field(&MemoryStatus::avail_virtual, "ulong", "ul_availvirtual"));
};

template <>
struct Record<Size> {
  static constexpr std::string_view kName = "os_size";
  static constexpr auto kFields =
      std::make_tuple(field(&Size::cx, "long", "l_cx"), field(&Size::cy, "long", "l_cy"));
};

}  // namespace qmrt::os
