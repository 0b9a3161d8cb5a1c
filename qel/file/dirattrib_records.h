// The directory-entry records of an array that an operation rebuilds (the
// listing, the directory sort). Each element of such an array holds a record of
// its own, as a value would: a record that nothing but the old array holds is
// taken again for a new element, filled afresh, and one left over when the
// array got shorter ends with it; a record that something else still holds is
// left to that holder, and the new element gets a record of its own.
#pragma once

#include <vector>

#include "host/runtime/script.h"

namespace qel::file {

class EntryRecords {
 public:
  // Notes the records of `array` that the array alone holds. Call it before the
  // array is replaced.
  EntryRecords(qmrt::Script& s, const qmrt::Value& array);
  EntryRecords(const EntryRecords&) = delete;
  EntryRecords& operator=(const EntryRecords&) = delete;

  // A record at its initial values, for the next element.
  qmrt::Value take();
  // Ends the records that no element took (the old array is gone by then).
  void end_unused();

 private:
  qmrt::Script& s_;
  qmrt::Class* record_class_;
  std::vector<qmrt::Value> spare_;
  size_t next_ = 0;
};

}  // namespace qel::file
