// The seed and the rounds of a randomized test: its own fixed ones, which CI
// runs, or those QEL_RANDOM_SEED and QEL_RANDOM_ROUNDS name, to run other
// seeds and longer.
#pragma once

#include <cstdlib>

namespace qmrt::testing {

struct RandomRun {
  unsigned seed;
  int rounds;
};

inline RandomRun random_run(unsigned seed, int rounds) {
  if (const char* s = std::getenv("QEL_RANDOM_SEED"); s && *s) seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  if (const char* r = std::getenv("QEL_RANDOM_ROUNDS"); r && *r) rounds = std::atoi(r);
  return {seed, rounds};
}

}  // namespace qmrt::testing
