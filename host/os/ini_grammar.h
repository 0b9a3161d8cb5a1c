// The INI grammar, one for the runtime's profile functions and the library's INI
// file service. Each rule looks at one line without its terminator.
//
// - The left-trimmed form of a line drops leading blanks and characters whose
//   codes lie outside 32..126.
// - A section header contains "[" and "]" (anywhere) and its left-trimmed form
//   begins with "["; its name is the text after that "[" up to the first "]",
//   taken exactly (blanks inside count; "[]" names the empty section).
// - Names of sections and keys match without regard to case.
// - A comment's left-trimmed form begins with ";".
// - A key line contains "="; its key is the text before the first "=" with
//   blanks and characters outside 32..126 removed at both ends. Inside a section
//   a line with "=" is a key line even when it looks like a header ("[x]=1").
#pragma once

#include <string>
#include <string_view>

namespace qmrt::os::ini {

std::string_view left_trim(std::string_view line);
std::string_view trim(std::string_view s);  // both ends, same characters as left_trim
bool is_header(std::string_view line);
std::string_view header_name(std::string_view line);  // of a header line
bool is_comment(std::string_view line);
bool has_equals(std::string_view line);
std::string_view key_name(std::string_view line);  // of a line with "="
// The value of a key line: the text after the first "=", blanks and tabs
// removed at both ends.
std::string_view key_value(std::string_view line);
bool same_name(std::string_view a, std::string_view b);
std::string lower(std::string_view s);
// The line that deleting `key` drops: its left-trimmed form begins with the key
// (case ignored, over the key's length) and the rest, left-trimmed again,
// begins with "=". So "Key = value" is an entry for key, "keyname=value" and
// ";key=value" are not.
bool is_entry_for(std::string_view line, std::string_view key);

}  // namespace qmrt::os::ini
