/*
 * Answers the questions that the directory listing would otherwise put to the file service and the
 * numerical service, and checks whether the listing may skip those calls. mask_test does the name
 * and plain-file parts of of_includefile and hands back the two longs whose bitwise and decides
 * the rest; bitwise_and and bit_of_long give those services' results. local_file_time turns a tick
 * count into a local date and time. listing_is_direct is the gate: only when it answers true may a
 * caller use the other functions in place of the slot calls.
 */
#include "qel/file/direct_listing.h"

#include <ctime>
#include <initializer_list>
#include <string_view>

#include "host/runtime/class.h"
#include "host/runtime/object.h"
#include "qel/slots.h"

namespace qel::file {

using namespace qmrt;  // NOLINT

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerMs = 10'000;
constexpr int64_t kMsPerDay = 86'400'000;
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;
// The largest tick count that fits a signed 64-bit integer; a larger combined word would turn
// negative in the casts below.
constexpr uint64_t kMaxTicks = 0x7FFFFFFFFFFFFFFFull;

// The slot of a function the class declares or inherits under one name only.
bool only_slot(const Class* cls, std::string_view name, uint16_t& slot) {
  // A null list (nothing by that name) and a name with two or more slots both give false, which
  // makes listing_is_direct refuse the direct steps.
  const std::vector<uint16_t>* slots = cls->slots_named(name);
  if (!slots || slots->size() != 1) return false;
  slot = slots->front();
  return true;
}

}  // namespace

MaskTest mask_test(const Value& as_filename, const Value& al_attribmask, const Value& aul_fileattrib) {
  MaskTest t;
  // A "." entry is never taken: decided holds false, so of_includefile answers false without any
  // and.
  if (!as_filename.is_null() && as_filename.str() == ".") {
    t.decided = false;
    return t;
  }
  // Without the exclusive bit every plain read-write file is listed as well; the
  // drives bit belongs to the listing, not to the entry.
  bool plain_files = true;
  Value mask = al_attribmask;
  // Each high bit is removed at most once, exclusive first. Example: a mask of 49152 loses 32768
  // here (leaving 16384, plain files off) and then 16384 below, leaving 0.
  if (!mask.is_null() && mask.to_int64() >= 32768) {
    mask = Long(wrap32(mask.to_int64() - 32768));
    plain_files = false;
  }
  if (!mask.is_null() && mask.to_int64() >= 16384) mask = Long(wrap32(mask.to_int64() - 16384));
  // The plain-file rule applies only without the exclusive bit; these attribute words are then
  // taken at once.
  if (plain_files && !aul_fileattrib.is_null()) {
    switch (aul_fileattrib.to_int64()) {
      case 0:
      case 1:
      case 32:
      case 33:
      case 128:
      case 2048:
      case 2049:
      case 2080:
      case 2081:
      case 2176:
        t.decided = true;
        return t;
      default:
        break;
    }
  }
  // A null stays a null long, so bitwise_and answers null and the entry is not taken.
  t.word = aul_fileattrib.is_null() ? Null(kTypeLong) : Long(wrap32(aul_fileattrib.to_int64()));
  t.mask = mask.is_null() ? Null(kTypeLong) : Long(wrap32(mask.to_int64()));
  return t;
}

Value bitwise_and(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) return Null(kTypeLong);
  int32_t v1 = a.as_int32(), v2 = b.as_int32();
  // A negative operand counts as no bits. Example: -1 and 7 gives 0, so the entry is not taken.
  uint32_t b1 = v1 < 0 ? 0 : static_cast<uint32_t>(v1), b2 = v2 < 0 ? 0 : static_cast<uint32_t>(v2);
  return Long(static_cast<int32_t>(b1 & b2));
}

Value bit_of_long(const Value& al_decimal, uint16_t bit) {
  if (al_decimal.is_null()) return Null(kTypeBoolean);
  int32_t value = al_decimal.as_int32();
  // Bits are numbered from 1. Example: value 5, bit 3 gives (5 >> 2) & 1 = 1, true.
  if (bit < 1 || bit > 31 || value < 0) return Boolean(false);
  return Boolean(((static_cast<uint32_t>(value) >> (bit - 1)) & 1u) != 0);
}

std::optional<LocalFileTime> local_file_time(uint32_t low, uint32_t high) {
  // To local file time: the offset in force at the instant, in whole seconds.
  uint64_t ticks = (uint64_t{high} << 32) | low;
  // Tick counts that do not fit a signed 64-bit value give nothing.
  if (ticks > kMaxTicks) return std::nullopt;
  // Whole seconds since 1970, used only to look up the offset in force; the ticks themselves keep
  // their fraction.
  time_t at = static_cast<time_t>(static_cast<int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970);
  tm local{};
  if (!localtime_r(&at, &local)) return std::nullopt;
  int64_t offset = local.tm_gmtoff * kTicksPerSecond;
  int64_t shifted = 0;
  // An overflowing sum, or a local time before 1601, gives nothing.
  if (__builtin_add_overflow(static_cast<int64_t>(ticks), offset, &shifted) || shifted < 0) return std::nullopt;
  // Broken down, to the millisecond.
  int64_t ms = shifted / kTicksPerMs;
  // Example: ms_of_day 3,723,004 gives 1 hour, 2 minutes, 3 seconds and 4,000 microseconds.
  int64_t ms_of_day = ms % kMsPerDay;
  // Computed once, on the first call.
  static const int64_t kDay1601 = day_number(Date{1601, 1, 1});
  auto date = date_from_day_number(kDay1601 + ms / kMsPerDay);
  auto time = time_from_parts(static_cast<int>(ms_of_day / 3'600'000), static_cast<int>(ms_of_day / 60'000 % 60),
                              static_cast<int>(ms_of_day / 1000 % 60), ms_of_day % 1000 * 1000);
  if (!date || !time) return std::nullopt;
  return LocalFileTime{*date, *time};
}

bool listing_is_direct(Script& s) {
  Runtime& rt = s.runtime();
  const Object* object = s.this_ref().object();
  const Class* self = object ? object->cls : nullptr;
  const Class* own = s.script_class();
  // The include test must be the library's own body for this object's class.
  if (!library_answers(self, rt.find_class("qel_n_cst_filesrv"), qel::slot::qel_n_cst_filesrv::of_includefile))
    return false;
  for (const char* name : {"of_convertfiledatetimetoqm", "filetimetolocalfiletime", "filetimetosystemtime"}) {
    uint16_t slot = 0;
    // Each conversion name must resolve to exactly one slot of the script's class, and that slot
    // must be the library's own body.
    if (!only_slot(own, name, slot) || !library_answers(self, own, slot)) return false;
  }
  // The numerical service that the listing and the mask test make.
  const Class* numerical = rt.find_class("n_cst_numerical");
  const Class* library = rt.find_class("qel_n_cst_numerical");
  return library_answers(numerical, library, qel::slot::qel_n_cst_numerical::of_getbit) &&
         library_answers(numerical, library, qel::slot::qel_n_cst_numerical::of_bitwiseand);
}

}  // namespace qel::file
