#include "qel/file/filesrv_unix.h"

#include <cstdint>
#include <optional>

#include "host/runtime/class.h"
#include "host/runtime/datetime.h"
#include "host/runtime/object.h"

namespace qel::file {

using namespace qmrt;  // NOLINT

namespace {

// The length the emulation libraries take for their security record.
constexpr uint32_t kSecurityAttributesLength = 7;

bool is_true(const Value& v) { return !v.is_null() && v.as_bool(); }

// A null of a record field's own type (a character or a string, by class).
Value null_of_field(const Value& record, std::string_view field) {
  Object* o = record.object();
  int32_t at = o ? o->cls->variable_position(field) : -1;
  if (at < 0) return Null(kTypeString);
  return Value::null_of(o->cls->variables[static_cast<size_t>(at)].type);
}

}  // namespace

void unix_constructor(Script& s) {
  [[maybe_unused]] Value ancestorreturnvalue = s.enter_ancestor(19);
  s.set("is_separator", String("/"));
  s.set("is_allfiles", String("*"));
}

void unix_createdirectory(Script& s) {
  Value lstr_security = s.local("os_securityattributes");
  s.set(lstr_security, "ul_length", ULong(kSecurityAttributesLength));
  s.set(lstr_security, "ch_description", null_of_field(lstr_security, "ch_description"));  // the default
  s.set(lstr_security, "b_inherit", Boolean(false));
  Value ls_name = s.arg(1);
  Value ok = s.call(s.this_ref(), kUnixCalls.createdirectory, ref(ls_name), ref(lstr_security));
  s.answer(Integer(is_true(ok) ? 1 : -1));
}

void unix_convertfiledatetimetoqm(Script& s) {
  const Value self = s.this_ref();
  Value lstr_filetime = s.arg(1);
  Value lstr_localtime = s.local("os_filedatetime");
  if (!is_true(s.call(self, "filetimetolocalfiletime", ref(lstr_filetime), ref(lstr_localtime))))
    return s.answer(Integer(-1));
  Value lstr_systemtime = s.local("os_systemtime");
  if (!is_true(s.call(self, "filetimetosystemtime", ref(lstr_localtime), ref(lstr_systemtime))))
    return s.answer(Integer(-1));
  auto part = [&](const char* field) {
    return static_cast<int>(windows_field(lstr_systemtime, field).as_uint16());
  };
  // Straight from the numbers: no text in between that a locale could read
  // another way or that could lose the milliseconds. A broken-down time that
  // makes no date or time of the runtime (a year past 9999) is no answer: the
  // caller's values stay.
  std::optional<Date> date = date_from_parts(part("ui_wyear"), part("ui_wmonth"), part("ui_wday"));
  std::optional<Time> time = time_from_parts(part("ui_whour"), part("ui_wminute"), part("ui_wsecond"),
                                             int64_t{part("ui_wmilliseconds")} * 1000);
  if (!date || !time) return s.answer(Integer(-1));
  s.set_arg(2, DateValue(*date));
  s.set_arg(3, TimeValue(*time));
  s.answer(Integer(1));
}

void unix_convertqmdatetimetofile(Script& s) {
  const Value& ad_filedate = s.arg(1);
  const Value& at_filetime = s.arg(2);
  // Without a date or a time there is nothing to convert.
  if (ad_filedate.is_null() || at_filetime.is_null()) return s.answer(Integer(-1));
  const Value self = s.this_ref();
  Date d = ad_filedate.as_date();
  Time t = at_filetime.as_time();
  // The year as the date holds it (a year before 1601 is refused by the
  // system); the day of the week is left at 0.
  Value lstr_systemtime = s.local("os_systemtime");
  s.set(lstr_systemtime, "ui_wyear", UInt(static_cast<uint16_t>(d.year)));
  s.set(lstr_systemtime, "ui_wmonth", UInt(d.month));
  s.set(lstr_systemtime, "ui_wday", UInt(d.day));
  s.set(lstr_systemtime, "ui_whour", UInt(t.hour));
  s.set(lstr_systemtime, "ui_wminute", UInt(t.minute));
  s.set(lstr_systemtime, "ui_wsecond", UInt(t.second));
  s.set(lstr_systemtime, "ui_wmilliseconds", UInt(static_cast<uint16_t>(t.microsecond / 1000)));
  Value lstr_localtime = s.local("os_filedatetime");
  if (!is_true(s.call(self, "systemtimetofiletime", lstr_systemtime, ref(lstr_localtime))))
    return s.answer(Integer(-1));
  if (!is_true(s.call(self, "localfiletimetofiletime", ref(lstr_localtime), s.pass_arg(3))))
    return s.answer(Integer(-1));
  s.answer(Integer(1));
}

}  // namespace qel::file
