// Runtime strings: single-byte text (codes 0 to 255), NUL-ended, with the length
// kept in front of the characters so that length is O(1). A value record of type
// string points at the characters. A text is shared by the records holding it and
// never changes once made (shared_storage.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qmrt {

// A new runtime string holding `text` up to its first NUL (a NUL ends text), with
// one holder: a Value takes it over (Value::pointer) and releases it.
char* str_new(std::string_view text);
// A new runtime string holding `a` followed by `b` (each up to its first NUL),
// made in one allocation and one copy of each part.
char* str_concat(std::string_view a, std::string_view b);
size_t str_len(const char* s);
inline std::string_view str_view(const char* s) { return {s, str_len(s)}; }

// Text operations on single-byte text. Positions are 1-based where the script
// language uses them.
namespace text {

// 0 for equal texts, else the sign of their order (unsigned bytes, case-sensitive).
int compare(std::string_view a, std::string_view b);
std::string upper(std::string_view s);   // A-Z only
std::string lower(std::string_view s);   // a-z only
// The same for one character.
inline char upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
inline char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
std::string_view trim(std::string_view s);         // blanks (code 32) at both ends
std::string_view left_trim(std::string_view s);
std::string_view right_trim(std::string_view s);
// First letter of each word upper case, the rest lower case; words are runs of
// letters and digits.
std::string word_cap(std::string_view s);
// Position of `sought` at or after `start` (1-based); 0 when absent, when sought is
// empty, or when start lies past the end. A start below 1 counts as 1.
int64_t pos(std::string_view s, std::string_view sought, int64_t start = 1);
// Characters from start (1-based), at most `count` (all the rest when count < 0).
std::string_view mid(std::string_view s, int64_t start, int64_t count = -1);
std::string_view left(std::string_view s, int64_t n);
std::string_view right(std::string_view s, int64_t n);
// The n characters from start replaced by `repl` (inserted when n is 0).
std::string replace(std::string_view s, int64_t start, int64_t n, std::string_view repl);
// Runtime texts are single-byte; in JSON and other UTF-8 files each byte travels
// as the code point of the same number (U+0000..U+00FF), so every text survives
// the round trip.
std::string bytes_to_utf8(std::string_view bytes);
// The inverse; nullopt for a character past U+00FF or text that is not UTF-8.
std::optional<std::string> utf8_to_bytes(std::string_view utf8);
// Text up to the first NUL: what a runtime string made from these bytes holds.
inline std::string_view until_nul(std::string_view s) {
  auto p = s.find('\0');
  return p == std::string_view::npos ? s : s.substr(0, p);
}

}  // namespace text
}  // namespace qmrt
