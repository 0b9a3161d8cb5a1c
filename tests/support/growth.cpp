/*
 * Measures this thread's CPU time with clock_gettime and compares two workloads by their fastest
 * runs. Batches of three runs of each size alternate, so a slow spell of the shared machine falls
 * on both.
 */
#include "tests/support/growth.h"

#include <time.h>

#include <algorithm>
#include <limits>

namespace qmrt::testing {

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // Seconds and nanoseconds are summed as one double, so 2 s and 500000000 ns read as 2.5.
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double times_as_long(const std::function<double()>& small, const std::function<double()>& large, int rounds) {
  double fastest_small = std::numeric_limits<double>::infinity(), fastest_large = fastest_small;
  constexpr int kRunsInARow = 3;
  for (int round = 0; round < rounds; ++round) {
    for (int run = 0; run < kRunsInARow; ++run) fastest_small = std::min(fastest_small, small());
    for (int run = 0; run < kRunsInARow; ++run) fastest_large = std::min(fastest_large, large());
  }
  return fastest_large / fastest_small;
}

}  // namespace qmrt::testing
