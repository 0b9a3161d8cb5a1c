/*
 * Makes runtime strings as shared blocks whose header keeps the length, and holds the byte-level
 * text operations the system functions call: comparison, ASCII case, blank trimming, word
 * capitals, 1-based search and slicing, replacement, and single-byte to UTF-8 conversion. left,
 * right, mid and the trims answer views into their input, so that input must outlive the result;
 * case changes, word_cap and replace build a new std::string. Positions below 1 count as 1, and
 * counts past the text are cut to it.
 */
#include "host/runtime/text.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "host/runtime/shared_storage.h"

namespace qmrt {
namespace {
// A text is a SharedHead (its holders and length) followed by the characters
// and their NUL, in one block.
SharedHead* header_of(const char* s) { return shared_head(reinterpret_cast<uintptr_t>(s)); }
char* new_block(size_t length) {
  // Asks for one byte more than the length for the NUL and passes the length without it, which
  // str_len later reads from the header.
  auto* s = reinterpret_cast<char*>(shared_alloc(length + 1, length));
  s[length] = '\0';
  return s;
}
bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool is_alnum(unsigned char c) { return is_upper(c) || is_lower(c) || (c >= '0' && c <= '9'); }
}  // namespace

char* str_new(std::string_view text) {
  // Cutting at the first NUL keeps the stored length equal to what a C-string reader sees: "ab\0c"
  // is stored as "ab", length 2.
  text = text::until_nul(text);
  char* s = new_block(text.size());
  // The copy is skipped for empty text, whose data pointer may be null.
  if (!text.empty()) std::memcpy(s, text.data(), text.size());
  return s;
}

char* str_concat(std::string_view a, std::string_view b) {
  a = text::until_nul(a);
  b = text::until_nul(b);
  char* s = new_block(a.size() + b.size());
  if (!a.empty()) std::memcpy(s, a.data(), a.size());
  if (!b.empty()) std::memcpy(s + a.size(), b.data(), b.size());
  return s;
}

// A null pointer gives 0, so str_view(nullptr) is an empty view.
size_t str_len(const char* s) { return s ? header_of(s)->length : 0; }

namespace text {

int compare(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  // memcmp orders bytes as unsigned, so codes 128-255 sort after ASCII; with an equal common part
  // the shorter text comes first: "ab" before "abc".
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string upper(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (is_lower(static_cast<unsigned char>(c))) c = static_cast<char>(c - 32);
  return r;
}

std::string lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (is_upper(static_cast<unsigned char>(c))) c = static_cast<char>(c + 32);
  return r;
}

std::string_view left_trim(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

std::string_view right_trim(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

std::string_view trim(std::string_view s) { return right_trim(left_trim(s)); }

std::string word_cap(std::string_view s) {
  std::string r(s);
  bool in_word = false;
  for (auto& ch : r) {
    auto c = static_cast<unsigned char>(ch);
    if (is_alnum(c)) {
      // A word starts at the first letter or digit after anything else: "hELLO wORLD-2x" becomes
      // "Hello World-2x", since '2' opens its word and the 'x' after it stays lower case.
      if (!in_word && is_lower(c)) ch = static_cast<char>(c - 32);
      if (in_word && is_upper(c)) ch = static_cast<char>(c + 32);
      in_word = true;
    } else {
      in_word = false;
    }
  }
  return r;
}

int64_t pos(std::string_view s, std::string_view sought, int64_t start) {
  if (sought.empty()) return 0;
  if (start < 1) start = 1;
  // A start past the end answers 0 at once, so find is never given an offset beyond the text.
  if (start > static_cast<int64_t>(s.size())) return 0;
  auto p = s.find(sought, static_cast<size_t>(start - 1));
  // Converts the 0-based find back to 1-based: pos("banana", "an", 3) searches from index 2, finds
  // index 3 and answers 4.
  return p == std::string_view::npos ? 0 : static_cast<int64_t>(p) + 1;
}

std::string_view mid(std::string_view s, int64_t start, int64_t count) {
  if (start < 1) start = 1;
  // mid("abc", 4) gives "", and so does any count of 0.
  if (start > static_cast<int64_t>(s.size()) || count == 0) return {};
  auto rest = s.substr(static_cast<size_t>(start - 1));
  // A negative count or one reaching past the end gives all the rest: mid("abcdef", 2, 3) gives
  // "bcd", mid("abcdef", 2, 9) gives "bcdef".
  if (count < 0 || count >= static_cast<int64_t>(rest.size())) return rest;
  return rest.substr(0, static_cast<size_t>(count));
}

std::string_view left(std::string_view s, int64_t n) {
  if (n <= 0) return {};
  return n >= static_cast<int64_t>(s.size()) ? s : s.substr(0, static_cast<size_t>(n));
}

std::string_view right(std::string_view s, int64_t n) {
  if (n <= 0) return {};
  // right("abcdef", 2) takes the substring from index 4, "ef".
  return n >= static_cast<int64_t>(s.size()) ? s : s.substr(s.size() - static_cast<size_t>(n));
}

std::string replace(std::string_view s, int64_t start, int64_t n, std::string_view repl) {
  if (start < 1) start = 1;
  auto size = static_cast<int64_t>(s.size());
  // No more characters than the text has, so that start + n cannot overflow.
  if (n < 0) n = 0;
  if (n > size) n = size;
  // A start past the end appends, like the platform's replace.
  if (start > size + 1) start = size + 1;
  // replace("abcdef", 2, 3, "XY") keeps "a", puts "XY" in place of "bcd" and keeps "ef", giving
  // "aXYef"; replace("abc", 9, 1, "Z") clamps start to 4 and end to 3, giving "abcZ".
  int64_t end = start - 1 + n;
  if (end > size) end = size;
  std::string r;
  // The removed part only shortens the result, so this size is enough.
  r.reserve(s.size() + repl.size());
  r.append(s.substr(0, static_cast<size_t>(start - 1)));
  r.append(repl);
  r.append(s.substr(static_cast<size_t>(end)));
  return r;
}

std::string bytes_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Each byte of 128 or more becomes two bytes: 0xE9 gives 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::optional<std::string> utf8_to_bytes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < s.size() &&
               (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      // Consumes the continuation byte: 0xC3 0xA9 gives (3 << 6) | 0x29, that is 0xE9.
      out.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F)));
    } else {
      return std::nullopt;  // beyond U+00FF, or not UTF-8
    }
  }
  return out;
}

}  // namespace text
}  // namespace qmrt
