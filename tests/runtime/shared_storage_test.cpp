// The blocks that texts and boxes are kept in: large ones are asked for in two
// sizes per doubling, so that a block a little larger than one just freed fits
// it, and a text in a rounded block keeps every character and its NUL.
#include "host/runtime/shared_storage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>

#include "host/runtime/operations.h"
#include "host/runtime/value.h"

namespace qmrt::testing {
namespace {

TEST(SharedStorage, LargeBlocksComeInTwoSizesPerDoubling) {
  struct Case {
    size_t bytes;
    size_t at_most;  // the size asked of the C library, at most
  };
  const Case kCases[] = {
      {1, 1},
      {65535, 65535},               // small blocks as asked
      {65536, 65536},               // a class size stays as it is
      {65537, 65536 + 32768},       // half the power of two below at most
      {102417, 131072},             // a 100 KiB text and its header
      {(size_t{1} << 20) + 1, (size_t{1} << 20) + (size_t{1} << 19)},
      {SIZE_MAX - 64, SIZE_MAX - 64},  // past the largest class: as asked, never wrapped round
  };
  for (const auto& c : kCases) {
    size_t got = shared_block_size(c.bytes);
    EXPECT_GE(got, c.bytes) << c.bytes;
    EXPECT_LE(got, c.at_most) << c.bytes;
  }
  // The steps of a text built by concatenation share a block size, so each new
  // block fits the one the step before freed.
  EXPECT_EQ(shared_block_size(102417), shared_block_size(102417 + 100));
  // A header and data that would pass the end of memory are refused, not wrapped.
  EXPECT_THROW(shared_alloc(SIZE_MAX - 8, 0), std::bad_alloc);
}

TEST(SharedStorage, TextsInRoundedBlocksKeepEveryCharacter) {
  // Built across the sizes where blocks are rounded, in steps that fall on and
  // between the class sizes; the sanitizer checks every write stays in its block.
  std::string want;
  Value text = String("");
  for (size_t step = 0; want.size() < 300000; ++step) {
    std::string piece(8191 + step % 3, static_cast<char>('a' + step % 26));
    want += piece;
    text = concat(text, String(piece));
    ASSERT_EQ(text.str().size(), want.size());
  }
  EXPECT_EQ(text.str(), want);
  EXPECT_EQ(text.str().data()[want.size()], '\0');
}

}  // namespace
}  // namespace qmrt::testing
