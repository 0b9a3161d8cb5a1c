// Splitting a path into its pieces, and deleting a directory tree, for the file
// service: both read paths with the service's own separator; the delete asks
// the running variant whether the directory exists and removes it through the
// variant, while everything below it goes through the runtime's walk that
// never follows a link.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/runtime/script.h"

namespace qel::file {

// of_parsepath(string as_path, ref string as_drive, ref string as_dirpath,
//              ref string as_filename, ref string as_ext) -> integer
void parse_path(qmrt::Script& s);
// of_deltree(string as_directoryname) -> integer
void delete_tree(qmrt::Script& s);

// Whether a path names the root of a file system, a drive or a share (a
// directory whose parent is itself), reading "." and ".." in the text.
// `separator` is the service's; with the backslash, the slash separates too and
// a letter with a colon is a drive. nullopt when the answer depends on the
// current directory (".", "..", "a\..", a drive without a path).
std::optional<bool> root_by_text(std::string_view path, std::string_view separator);
// The same, a path relative to the current directory resolved against
// `current` (an absolute path; "" when it is not known, and then every path
// whose answer depends on it counts as a root).
bool names_a_root(std::string_view path, std::string_view separator, std::string_view current);

// Whether the name's meaning depends on the current directory beyond being
// relative to it (".", "..", "a/../..").
bool needs_current(std::string_view path, std::string_view separator);
// The name with "." and ".." worked out in its text and no separator at its end:
// what the name ends in is what it names. A name that climbs out of its start,
// or names the start itself, is resolved against `current` when that is known.
std::string resolved_name(std::string_view path, std::string_view separator, std::string_view current);

}  // namespace qel::file
