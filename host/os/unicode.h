// Text at the boundary of the wide (...W) entry points: the runtime keeps UTF-8
// inside, the entry points read and write UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace qmrt::os {

// A sequence that is not well-formed UTF-8 becomes U+FFFD (such a name cannot
// cross a wide entry point and come back unchanged).
std::u16string utf8_to_utf16(std::string_view s);
// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view s);
bool is_valid_utf8(std::string_view s);
// The longest prefix of `s` of at most `max_bytes` bytes that does not cut a
// UTF-8 sequence.
std::string_view utf8_prefix(std::string_view s, size_t max_bytes);
// Code point `cp` (at most U+10FFFF) in UTF-8 after `out`.
void append_utf8(std::string& out, char32_t cp);

// Character types of the two forms of an entry point.
template <class Ch>
struct Encoding;
template <>
struct Encoding<char> {
  // The ANSI forms pass the runtime's bytes unchanged.
  static std::string encode(std::string_view s) { return std::string(s); }
  static std::string decode(std::string_view s) { return std::string(s); }
};
template <>
struct Encoding<char16_t> {
  static std::u16string encode(std::string_view s) { return utf8_to_utf16(s); }
  static std::string decode(std::u16string_view s) { return utf16_to_utf8(s); }
};

}  // namespace qmrt::os
