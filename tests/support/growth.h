// Telling work whose time grows linearly with its items from work whose time
// grows with their square, in a test that shares the machine: CTest runs tests
// side by side (two at a time on CI's two cores), so a run may wait for the
// processor, or find the caches full of another program's data, for a while.
#pragma once

#include <functional>

namespace qmrt::testing {

// The processor time this thread has taken, in seconds: the time it waits
// while other programs run is not counted.
double thread_seconds();

// How many times as long `large` takes as `small`, each a callable that runs
// the work once and answers the processor time its timed part took (two
// readings of thread_seconds). They run in turn, in rounds of a few runs of
// each, so that a busy spell of the machine falls on both sizes, and each
// counts by its fastest run. The first run of a size after the other pays for
// the memory the allocator gave back meanwhile (its page faults are this
// thread's time too), which the runs after it in the same round do not.
double times_as_long(const std::function<double()>& small, const std::function<double()>& large, int rounds = 4);

}  // namespace qmrt::testing
