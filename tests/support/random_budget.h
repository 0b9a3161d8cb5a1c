// The seed and the rounds of a randomized test: its own (those CI runs, within
// its budget), unless QEL_RANDOM_SEED or QEL_RANDOM_ROUNDS name others.
#pragma once

#include <cstdlib>

namespace qmrt::testing {

struct RandomBudget {
  unsigned seed;
  int rounds;
};

inline RandomBudget random_budget(unsigned seed, int rounds) {
  if (const char* s = std::getenv("QEL_RANDOM_SEED"); s && *s)
    seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  if (const char* r = std::getenv("QEL_RANDOM_ROUNDS"); r && *r) rounds = std::atoi(r);
  return {seed, rounds};
}

}  // namespace qmrt::testing
