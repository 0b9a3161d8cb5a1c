/*
 * When QEL_RANDOM_SEED or QEL_RANDOM_ROUNDS is set and not empty, it replaces the given seed or
 * rounds.
 */
#include "tests/support/random_run.h"

#include <cstdlib>

namespace qmrt::testing {

RandomRun random_run(uint32_t seed, int rounds) {
  if (const char* s = std::getenv("QEL_RANDOM_SEED"); s && *s)
    seed = static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
  if (const char* r = std::getenv("QEL_RANDOM_ROUNDS"); r && *r) rounds = std::atoi(r);
  return {seed, rounds};
}

}  // namespace qmrt::testing
