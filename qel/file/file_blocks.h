// Whole-file transfers move their data in blocks of at most 32,765 bytes (or
// characters of a text): the most that one stream-mode read of the runtime
// delivers.
#pragma once

#include <cstdint>

namespace qel::file {

inline constexpr int64_t kBlockSize = 32765;

// The number of blocks of a length: 1 up to one block (zero and negative
// lengths too), else the ceiling of n / 32,765. Counted in 64 bits, so that no
// length a file system can hold wraps the count (a 16-bit count would wrap from
// 1,073,610,756 bytes on).
constexpr int64_t block_count(int64_t n) {
  if (n <= kBlockSize) return 1;
  return n / kBlockSize + (n % kBlockSize != 0 ? 1 : 0);
}

}  // namespace qel::file
