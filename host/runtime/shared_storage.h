// Storage that every copy of a value shares: a text's characters and the box of
// a decimal, a blob, a date-time or an array. A record's value word points at the data
// itself (for a text its first character, so the module and external calls read
// the word as a NUL-ended string, as they always have); a header just before the
// data counts the records holding it. Copying a record is one more holder, so an
// argument passed on, a result handed back or an element copied costs one count,
// never a copy of the text; the last holder's release frees the storage.
//
// Texts and the boxes of scalars are never written after they are made, so no
// holder can see another's change. An array is written only by a holder that
// holds it alone: Value::array_for_write first gives a holder that shares it a
// copy of its own (the elements copied as a copy of each record copies them). Nothing hands out a writable pointer into it: str(), c_str(),
// blob() and the typed reads give const views or copies. Every change to a value
// replaces the record's word with storage of its own: an assignment, a
// by-reference argument written back (through the reference, by assignment), an
// array element stored, a conversion in place, and an external call's string
// buffer, which marshalling fills in a buffer of its own and reads back into a
// new text. Code that ever wants to change such storage in place must first make
// its own copy unless it is the only holder.
//
// The count is plain, not atomic: a runtime's values live on the thread that runs
// its scripts (objects count their holders the same way), and nothing in the
// runtime hands a value to another thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace qmrt {

struct SharedHead {
  size_t holders;  // records holding the storage
  size_t length;   // a text's length without its NUL; a box's size
};
// 16 bytes keep the data after it aligned as the allocator aligns the block.
static_assert(sizeof(SharedHead) == 16);

// What a block of `bytes` is asked of the C library for. A large block is
// rounded up to a power of two or one and a half times one (at most a third of
// it unused; a std::string that doubles as it grows leaves up to half).
// A text built by repeated concatenation frees, at each step, a block a little
// smaller than the one it asks for next: asked to the byte, no freed block ever
// fits the next, so each comes from the top of the heap and the one before falls
// back into it, and the C library hands that top back to the system once it
// passes the trim threshold (128 KiB until something past its mmap threshold has
// been freed), only to fault it in again at the next step. Rounded, every step
// but the first of a size reuses the block the step before freed, whatever the
// process freed before.
inline size_t shared_block_size(size_t bytes) {
  constexpr size_t kLarge = size_t{64} << 10;
  if (bytes < kLarge) return bytes;
  size_t step = std::bit_floor(bytes) / 2;
  size_t rounded = (bytes + step - 1) & ~(step - 1);
  return rounded < bytes ? bytes : rounded;  // past the largest class: as asked
}

// A block of `bytes` after a header of one holder and the given length; answers
// where the data starts. Throws std::bad_alloc when no memory is left.
inline uintptr_t shared_alloc(size_t bytes, size_t length) {
  if (bytes > SIZE_MAX - sizeof(SharedHead)) throw std::bad_alloc();
  void* block = std::malloc(shared_block_size(sizeof(SharedHead) + bytes));
  if (!block) throw std::bad_alloc();
  return reinterpret_cast<uintptr_t>(new (block) SharedHead{1, length} + 1);
}
inline SharedHead* shared_head(uintptr_t data) { return reinterpret_cast<SharedHead*>(data) - 1; }
// Frees the block once its last holder is gone (a box's value destroyed first).
inline void shared_free(uintptr_t data) { std::free(shared_head(data)); }
inline void shared_hold(uintptr_t data) { ++shared_head(data)->holders; }
// Drops one holder; true when that was the last (the caller then frees).
inline bool shared_drop(uintptr_t data) { return --shared_head(data)->holders == 0; }
inline size_t shared_holders(uintptr_t data) { return shared_head(data)->holders; }

}  // namespace qmrt
