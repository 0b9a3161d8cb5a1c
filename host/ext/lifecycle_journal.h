// The record of the extension-layer objects whose lives a test watches (the
// communication object, the debug and transaction-registration services): one
// line per creation ("create uo_qmcomm") and destruction ("destroy n_cst_debug"),
// in order. qmrt_lifecycle() answers it to scenarios.
#pragma once

#include <string>
#include <vector>

#include "host/runtime/runtime.h"

namespace qmrt {

class LifecycleJournal : public Service {
 public:
  explicit LifecycleJournal(Runtime&) {}
  void note(std::string line) { lines_.push_back(std::move(line)); }
  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
};

}  // namespace qmrt
