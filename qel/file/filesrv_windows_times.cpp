// The Windows file services' readers of a file's names, size and times and the
// setters of its times. Readers search for the file and take what they need
// from the search record; setters convert the new local date and time to a
// file time, open the file and hand the system the new time beside the two
// that stay. Dates and times cross between the system's broken-down time and
// the runtime's values field by field, milliseconds included.
#include <algorithm>
#include <cstdint>
#include <string>

#include "host/runtime/array.h"
#include "host/runtime/datetime.h"
#include "qel/file/filesrv_windows.h"

namespace qel::file {

using namespace qmrt;  // NOLINT

namespace {

// OpenFile: open for reading and writing; the record's length as the system's
// record has it.
constexpr uint32_t kReadWrite = 2;
constexpr unsigned char kOpenInfoLength = 142;
constexpr size_t kOpenInfoPath = 128;

// The path field of the open-file record: the name cut to the field with room
// for its ending NUL, never in the middle of a character of more than one byte.
void fill_path(const Value& info, std::string_view name) {
  Object* o = info.object();
  int32_t at = o ? o->cls->variable_position("c_pathname") : -1;
  Array* chars = at < 0 ? nullptr : o->vars[static_cast<size_t>(at)].array_for_write();
  if (!chars) return;
  size_t room = std::min(chars->items().size(), kOpenInfoPath);
  if (room == 0) return;
  size_t n = std::min(name.size(), room - 1);
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  auto& items = chars->items();
  for (size_t i = 0; i < room; ++i) items[i] = Char(i < n ? static_cast<unsigned char>(name[i]) : 0);
}

// One of the time readers: the time of the search record that `filetime`
// names, as the service's conversion gives it.
void read_time(Script& s, const WindowsCalls& os, const char* filetime, bool with_time) {
  Value lstr_finddata;
  if (!windows_find_first(s, os, s.arg(1), lstr_finddata)) return s.answer(Integer(-1));
  // The last-access reader gives the date alone: the time goes to a local.
  Value lt_time = with_time ? s.pass_arg(3) : TimeValue(kDefaultTime);
  Value at_time = with_time ? lt_time : Value::reference_to(lt_time);
  s.answer(s.call(s.this_ref(), "of_convertfiledatetimetoqm", windows_field(lstr_finddata, filetime),
                  s.pass_arg(2), at_time));
}

enum class Which { kLastWrite, kCreation, kLastAccess };

// The three setters: the new time in its place, the last-access time the search
// found where it is not the one set, the empty file time (kept as it is) for
// the rest.
void set_time(Script& s, const WindowsCalls& os, Which which) {
  const Value self = s.this_ref();
  Value lstr_lastaccess = s.local("os_filedatetime");
  if (which != Which::kLastAccess) {
    Value lstr_finddata;
    if (!windows_find_first(s, os, s.arg(1), lstr_finddata)) return s.answer(Integer(-1));
    lstr_lastaccess = windows_field(lstr_finddata, "str_lastaccesstime");
  }
  Value lstr_new = s.local("os_filedatetime");
  Value lt_time = which == Which::kLastAccess ? TimeValue(kDefaultTime) : s.arg(3);
  Value rc = s.call(self, "of_convertqmdatetimetofile", s.arg(2), lt_time, ref(lstr_new));
  if (rc.is_null() || rc.to_int64() < 0) return s.answer(Integer(-1));

  Value lstr_info = s.local("os_fileopeninfo");
  s.set(lstr_info, "c_fixed_disk", Char(0));
  if (!s.arg(1).is_null()) fill_path(lstr_info, s.arg(1).str());
  s.set(lstr_info, "c_length", Char(kOpenInfoLength));
  Value ls_name = s.arg(1);
  Value ll_handle = s.call(self, "openfile", ref(ls_name), ref(lstr_info), ULong(kReadWrite));
  if (ll_handle.is_null() || ll_handle.to_int64() < 1) return s.answer(Integer(-1));

  Value lstr_empty = s.local("os_filedatetime");
  Value ok;
  switch (which) {
    case Which::kLastWrite:
      ok = s.call(self, "setfiletime", ll_handle, lstr_empty, lstr_lastaccess, lstr_new);
      break;
    case Which::kCreation:
      ok = s.call(self, "setfiletime", ll_handle, lstr_new, lstr_lastaccess, lstr_empty);
      break;
    case Which::kLastAccess:
      ok = s.call(self, "setfiletime", ll_handle, lstr_empty, lstr_new, lstr_empty);
      break;
  }
  s.call(self, "closehandle", ll_handle);
  s.answer(Integer(is_true(ok) ? 1 : -1));
}

// A two-digit year read as the years around 2000: below 50 in this century,
// below 100 in the last one.
int32_t windowed_year(int32_t year) {
  if (year < 50) return year + 2000;
  if (year < 100) return year + 1900;
  return year;
}

}  // namespace

void windows_getlongfilename(Script& s, const WindowsCalls& os) {
  Value lstr_finddata;
  if (!windows_find_first(s, os, s.arg(1), lstr_finddata)) return s.answer(String(""));
  s.answer(String(windows_chars(lstr_finddata, "ch_filename")));
}

void windows_getaltfilename(Script& s, const WindowsCalls& os) {
  Value lstr_finddata;
  if (!windows_find_first(s, os, s.arg(1), lstr_finddata)) return s.answer(String(""));
  s.answer(String(windows_chars(lstr_finddata, "ch_alternatefilename")));
}

void windows_getfilesize(Script& s, const WindowsCalls& os) {
  Value lstr_finddata;
  if (!windows_find_first(s, os, s.arg(1), lstr_finddata)) return s.answer(Double(-1.0));
  uint64_t high = windows_field(lstr_finddata, "ul_filesizehigh").as_uint32();
  uint64_t low = windows_field(lstr_finddata, "ul_filesizelow").as_uint32();
  s.answer(Double(static_cast<double>((high << 32) | low)));
}

void windows_getlastwritedatetime(Script& s, const WindowsCalls& os) {
  read_time(s, os, "str_lastwritetime", true);
}
void windows_getcreationdatetime(Script& s, const WindowsCalls& os) {
  read_time(s, os, "str_creationtime", true);
}
void windows_getlastaccessdate(Script& s, const WindowsCalls& os) {
  read_time(s, os, "str_lastaccesstime", false);
}

void windows_setlastwritedatetime(Script& s, const WindowsCalls& os) { set_time(s, os, Which::kLastWrite); }
void windows_setcreationdatetime(Script& s, const WindowsCalls& os) { set_time(s, os, Which::kCreation); }
void windows_setlastaccessdate(Script& s, const WindowsCalls& os) { set_time(s, os, Which::kLastAccess); }

void windows_convertfiledatetimetoqm(Script& s) {
  const Value self = s.this_ref();
  Value lstr_filetime = s.arg(1);
  Value lstr_local = s.local("os_filedatetime");
  if (!is_true(s.call(self, "filetimetolocalfiletime", ref(lstr_filetime), ref(lstr_local))))
    return s.answer(Integer(-1));
  Value lstr_system = s.local("os_systemtime");
  if (!is_true(s.call(self, "filetimetosystemtime", ref(lstr_local), ref(lstr_system))))
    return s.answer(Integer(-1));
  auto part = [&](const char* field) {
    return static_cast<int>(windows_field(lstr_system, field).as_uint16());
  };
  // Straight from the numbers. A broken-down time that makes no date or time of
  // the runtime (a year past 9999) is no answer rather than 1900-01-01 reported
  // as the file's date: the caller's values stay.
  auto date = date_from_parts(part("ui_wyear"), part("ui_wmonth"), part("ui_wday"));
  auto time = time_from_parts(part("ui_whour"), part("ui_wminute"), part("ui_wsecond"),
                              int64_t{part("ui_wmilliseconds")} * 1000);
  if (!date || !time) return s.answer(Integer(-1));
  s.set_arg(2, DateValue(*date));
  s.set_arg(3, TimeValue(*time));
  s.answer(Integer(1));
}

void windows_convertqmdatetimetofile(Script& s) { convert_qmdatetime_to_file(s, true); }

void convert_qmdatetime_to_file(Script& s, bool two_digit_years) {
  const Value& ad_filedate = s.arg(1);
  const Value& at_filetime = s.arg(2);
  // Without a date or a time there is nothing to convert.
  if (ad_filedate.is_null() || at_filetime.is_null()) return s.answer(Integer(-1));
  const Value self = s.this_ref();
  Date d = ad_filedate.as_date();
  Time t = at_filetime.as_time();
  Value lstr_system = s.local("os_systemtime");
  // The Windows services read a two-digit year as the years around 2000; the
  // Unix ones take the year as the date holds it. A year before 1601 is refused
  // by the system either way; the day of the week is left at 0.
  s.set(lstr_system, "ui_wyear",
        UInt(static_cast<uint16_t>(two_digit_years ? windowed_year(d.year) : d.year)));
  s.set(lstr_system, "ui_wmonth", UInt(d.month));
  s.set(lstr_system, "ui_wday", UInt(d.day));
  s.set(lstr_system, "ui_whour", UInt(t.hour));
  s.set(lstr_system, "ui_wminute", UInt(t.minute));
  s.set(lstr_system, "ui_wsecond", UInt(t.second));
  s.set(lstr_system, "ui_wmilliseconds", UInt(static_cast<uint16_t>(t.microsecond / 1000)));
  Value lstr_local = s.local("os_filedatetime");
  if (!is_true(s.call(self, "systemtimetofiletime", lstr_system, ref(lstr_local))))
    return s.answer(Integer(-1));
  if (!is_true(s.call(self, "localfiletimetofiletime", ref(lstr_local), s.pass_arg(3))))
    return s.answer(Integer(-1));
  s.answer(Integer(1));
}

}  // namespace qel::file
