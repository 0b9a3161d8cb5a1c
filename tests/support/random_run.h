// The seed and the number of rounds of a randomized test: its own fixed ones,
// which CI runs, unless QEL_RANDOM_SEED and QEL_RANDOM_ROUNDS name others.
// A failure should print the seed and the round, so that it can become a row
// of a table of cases.
#pragma once

#include <cstdint>

namespace qmrt::testing {

struct RandomRun {
  uint32_t seed;
  int rounds;
};

RandomRun random_run(uint32_t seed, int rounds);

}  // namespace qmrt::testing
