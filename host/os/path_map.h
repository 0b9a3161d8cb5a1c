// Paths of the two sides of the stand-in. The Windows side (KERNEL32 and the
// Windows runtime's own file functions) names files by drive letter and
// backslash; drive letters map to POSIX directories through the drive table and
// no path may leave its drive's root. The Unix side (the libkernel43 emulation
// libraries) takes POSIX paths as they are.
//
// Mapping is lexical: "." and ".." are resolved in the text (".." stops at the
// drive's root), separators are either slash, and a character that Windows
// forbids in names refuses the path. Whether a symbolic link inside the root
// leads out of it is a question for the file system: mapped_file.h opens a
// mapped name and checks what was opened.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/os/os_settings.h"

namespace qmrt::os {

enum class PathStyle { kWindows, kPosix };

struct MappedPath {
  std::string posix;     // where the file is
  std::string root;      // the root it may not leave ("/" on the Unix side)
  std::string windows;   // the normalised Windows form ("C:\dir\name"); the text as given on the Unix side
  char drive = 0;        // the drive letter, 0 on the Unix side
  bool is_root = false;  // names the root itself
  bool trailing_separator = false;  // written with a separator at its end
  std::string last;                 // the last component as written (the search pattern of a find)
};

// Maps a Windows path. `cwd` is the current directory in Windows form
// ("C:\dir"), or "" when the process's current directory lies on no drive (then
// relative and rooted paths cannot be mapped). Wildcards '*' and '?' are allowed
// in the last component only, and only when `allow_wildcards`. Answers 0, or the
// Win32 error code that refuses the path.
uint32_t map_windows_path(const std::map<char, Drive>& drives, std::string_view cwd, std::string_view path,
                          bool allow_wildcards, MappedPath& out);

// The Unix side: the path as given; only the last component is split off.
uint32_t map_posix_path(std::string_view path, MappedPath& out);

// The Windows form of a POSIX path through the drive with the longest root that
// holds it; "" when no drive holds it or a component cannot be a Windows name.
std::string windows_form(const std::map<char, Drive>& drives, std::string_view posix);

// A name the Windows side can show and use: not empty, no control character and
// none of \ / : * ? " < > |.
bool is_windows_name(std::string_view name);
bool has_wildcards(std::string_view s);

// Matches a name against a pattern of '*' (any run, also empty) and '?' (one
// character); a pattern ending in ".*" also matches the names that the rest of
// the pattern matches, so "*.*" matches names without a dot.
bool wildcard_match(std::string_view pattern, std::string_view name, bool ignore_case);

// True when `path` is `dir` or lies below it, comparing whole components.
bool path_under(std::string_view path, std::string_view dir);

}  // namespace qmrt::os
