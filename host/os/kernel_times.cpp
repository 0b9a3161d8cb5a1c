// File times: broken down and back, universal and local. Local time is the
// runtime's time zone (a host setting, else the machine's), from the time-zone
// database, with the offset in force at each instant.
#include <chrono>
#include <ctime>
#include <vector>

#include "host/os/kernel.h"

namespace qmrt::os {
namespace {

constexpr int64_t kTicksPerMs = 10'000;
constexpr int64_t kMsPerDay = 86'400'000;
constexpr int64_t kDaysFrom1601To1970 = 134'774;
constexpr uint64_t kMaxTicks = 0x7FFFFFFFFFFFFFFFull;

// Seconds since 1970 of a tick count (rounded down).
int64_t unix_seconds(uint64_t ticks) {
  return static_cast<int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970;
}

// The local offset from UTC in seconds at an instant.
bool offset_at(int64_t seconds, int64_t& offset) {
  time_t t = static_cast<time_t>(seconds);
  tm local{};
  if (!localtime_r(&t, &local)) return false;
  offset = local.tm_gmtoff;
  return true;
}

}  // namespace

bool Kernel::file_time_to_system_time(const FileTime& ft, SystemTime& st) {
  uint64_t ticks = ft.ticks();
  if (ticks > kMaxTicks) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  int64_t ms = static_cast<int64_t>(ticks / kTicksPerMs);
  int64_t days = ms / kMsPerDay;
  int64_t ms_of_day = ms % kMsPerDay;
  const std::chrono::sys_days date{std::chrono::days{days - kDaysFrom1601To1970}};
  const std::chrono::year_month_day ymd{date};
  st.year = static_cast<uint16_t>(static_cast<int>(ymd.year()));
  st.month = static_cast<uint16_t>(static_cast<unsigned>(ymd.month()));
  st.day = static_cast<uint16_t>(static_cast<unsigned>(ymd.day()));
  st.day_of_week = static_cast<uint16_t>(std::chrono::weekday{date}.c_encoding());
  st.hour = static_cast<uint16_t>(ms_of_day / 3'600'000);
  st.minute = static_cast<uint16_t>(ms_of_day / 60'000 % 60);
  st.second = static_cast<uint16_t>(ms_of_day / 1000 % 60);
  st.milliseconds = static_cast<uint16_t>(ms_of_day % 1000);
  return true;
}

bool Kernel::system_time_to_file_time(const SystemTime& st, FileTime& ft) {
  // The day of the week is not looked at.
  // The calendar types keep a month and a day in a byte: the fields are bounded first.
  const std::chrono::year_month_day ymd{std::chrono::year{st.year}, std::chrono::month{st.month},
                                        std::chrono::day{st.day}};
  bool valid = st.year >= 1601 && st.year <= 30827 && st.month <= 12 && st.day <= 31 && ymd.ok() &&
               st.hour < 24 && st.minute < 60 && st.second < 60 && st.milliseconds < 1000;
  if (!valid) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  int64_t days = std::chrono::sys_days{ymd}.time_since_epoch().count() + kDaysFrom1601To1970;
  int64_t ms = days * kMsPerDay + ((st.hour * 60 + st.minute) * 60 + st.second) * 1000LL + st.milliseconds;
  ft = FileTime::of(static_cast<uint64_t>(ms) * kTicksPerMs);
  return true;
}

bool Kernel::file_time_to_local(const FileTime& utc, FileTime& local) {
  uint64_t ticks = utc.ticks();
  int64_t offset = 0;
  if (ticks > kMaxTicks || !offset_at(unix_seconds(ticks), offset)) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  int64_t result = static_cast<int64_t>(ticks) + offset * kTicksPerSecond;
  if (result < 0) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  local = FileTime::of(static_cast<uint64_t>(result));
  return true;
}

bool Kernel::local_to_file_time(const FileTime& local, FileTime& utc) {
  uint64_t ticks = local.ticks();
  if (ticks > kMaxTicks) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  // The instant whose local time this is: of the offsets in force around it,
  // the one that maps back to the same local time. Where the clock repeats an
  // hour the earlier instant wins; in an hour the clock skips, the offset from
  // before the change is used.
  int64_t l = unix_seconds(ticks);
  std::vector<int64_t> offsets;
  for (int64_t probe : {l - 86'400, l, l + 86'400}) {
    int64_t o;
    if (!offset_at(probe, o)) {
      set_last_error(kErrorInvalidParameter);
      return false;
    }
    offsets.push_back(o);
  }
  bool found = false;
  int64_t best = 0;
  for (int64_t o : offsets) {
    int64_t back;
    if (offset_at(l - o, back) && back == o && (!found || l - o < l - best)) {
      best = o;
      found = true;
    }
  }
  if (!found) best = offsets.front();
  int64_t result = static_cast<int64_t>(ticks) - best * kTicksPerSecond;
  if (result < 0) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  utc = FileTime::of(static_cast<uint64_t>(result));
  return true;
}

}  // namespace qmrt::os
