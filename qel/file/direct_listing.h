// The directory listing's direct steps. Per entry the listing asks the service
// whether the entry is taken (of_includefile, which asks the numerical service
// for a bitwise and), converts three file times (of_convertfiledatetimetoqm,
// through two declared system calls each) and reads five attribute bits
// (of_getbit). Where nothing but the library's own bodies answers those slots,
// no one can observe the single calls, and the listing does the same arithmetic
// here, filling the records by position; with an override anywhere among them,
// every call goes through its slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/runtime/class.h"
#include "host/runtime/datetime.h"
#include "host/runtime/object.h"
#include "host/runtime/script.h"
#include "qel/frame/library_answers.h"
#include "qel/frame/variable_positions.h"

namespace qel::file {

// of_includefile's reading of a listing mask: the answer when the name or the
// plain-file rule decides it, else the two longs whose bitwise and decides it
// (the entry is taken when the and is above zero).
struct MaskTest {
  std::optional<bool> decided;
  qmrt::Value word;  // long
  qmrt::Value mask;  // long
};
MaskTest mask_test(const qmrt::Value& as_filename, const qmrt::Value& al_attribmask,
                   const qmrt::Value& aul_fileattrib);
// The numerical service's bitwise and, as its own body computes it (null with a
// null operand; a negative operand has no bits).
qmrt::Value bitwise_and(const qmrt::Value& a, const qmrt::Value& b);
// The numerical service's of_getbit of a long, as its own body computes it.
qmrt::Value bit_of_long(const qmrt::Value& al_decimal, uint16_t bit);

// A file time (100-ns ticks since 1601, UTC) as the local date and time that the
// declared conversions give (to local file time, then broken down); nothing
// when they would fail or the result is no date or time of the runtime.
struct LocalFileTime {
  qmrt::Date date;
  qmrt::Time time;
};
std::optional<LocalFileTime> local_file_time(uint32_t low, uint32_t high);

using qel::Positions;

// Whether the listing of this object may take the direct steps.
bool listing_is_direct(qmrt::Script& s);

}  // namespace qel::file
