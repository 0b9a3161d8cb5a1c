// Splitting a path into its pieces, and deleting a directory tree depth first,
// for the file service: both work through the service's own separator, listing,
// existence query and removal, so the running variant answers.
#pragma once

#include <optional>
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

}  // namespace qel::file
