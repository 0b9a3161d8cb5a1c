// Maps keyed by names that match without regard to ASCII case (column names):
// a lookup folds the name as it hashes and compares it, eight characters at a
// time, so asking costs no lower-cased copy of the name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qmrt {

namespace folded {

// Eight characters with A-Z made a-z, every other byte kept (bytes past 127 too).
inline uint64_t fold_word(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t low7 = w & 0x7F7F7F7F7F7F7F7Full;
  const uint64_t from_a = low7 + (0x80 - 'A') * kOnes;     // high bit: the byte is 'A' or more
  const uint64_t past_z = low7 + (0x80 - 'Z' - 1) * kOnes;  // high bit: the byte is past 'Z'
  const uint64_t upper = from_a & ~past_z & ~w & 0x8080808080808080ull;
  return w | (upper >> 2);
}

// A name of under eight characters as one word (its first four and last four
// when it has four or more: the length tells the words of two names apart).
inline uint64_t short_word(const char* p, size_t n) {
  if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    return head | uint64_t{tail} << 32;
  }
  uint64_t w = 0;
  for (size_t i = 0; i < n; ++i) w |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return w;
}

// The name's characters as words: whole words from the start, then its last
// eight (overlapping the one before); a name under eight characters is one word.
template <class F>
inline void each_word(std::string_view s, F&& f) {
  const char* p = s.data();
  const size_t n = s.size();
  if (n < 8) return f(short_word(p, n));
  uint64_t w;
  for (size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&w, p + i, 8);
    f(w);
  }
  std::memcpy(&w, p + n - 8, 8);
  f(w);
}

}  // namespace folded

struct FoldedHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const {
    uint64_t h = s.size() * 0x9E3779B97F4A7C15ull;
    folded::each_word(s, [&h](uint64_t w) { h = (h ^ folded::fold_word(w)) * 0xFF51AFD7ED558CCDull; });
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

struct FoldedEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    const size_t n = a.size();
    if (n < 8) return folded::fold_word(folded::short_word(p, n)) == folded::fold_word(folded::short_word(q, n));
    uint64_t x, y;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&x, p + i, 8);
      std::memcpy(&y, q + i, 8);
      if (folded::fold_word(x) != folded::fold_word(y)) return false;
    }
    std::memcpy(&x, p + n - 8, 8);
    std::memcpy(&y, q + n - 8, 8);
    return folded::fold_word(x) == folded::fold_word(y);
  }
};

template <class T>
using FoldedNameMap = std::unordered_map<std::string, T, FoldedHash, FoldedEqual>;

}  // namespace qmrt
