// Emptying a directory tree so that no spelling and no link can reach outside
// it: the walk holds each directory open and names every entry relative to it
// (openat with O_NOFOLLOW|O_DIRECTORY, fstatat without following, unlinkat), so
// a link met anywhere below is removed as the link it is and never entered,
// even when it takes a directory's place while the walk runs.
//
// The runtime reaches it as the system function
//   qmrt_emptydirectory(name {, separator}) -> integer
// the name a Windows path through the drive table when the separator is the
// backslash, a POSIX path when it is the slash (without a separator, as the
// runtime's own file functions name files): 1 when everything
// below the directory is gone (the directory itself stays, for its owner to
// remove), 0 when the name is a symbolic link, which is then removed alone, and
// -1 when the name is refused (a root, a "." or ".." left in it, no directory)
// or an entry below cannot be deleted. A read-only file (no owner write bit)
// cannot be deleted, nor can the current directory be removed, as on the
// platform; the walk stops at the first entry it cannot delete, keeping that
// entry, every entry after it and every directory above it. Each directory is
// read whole before anything in it is deleted: one whose reading the file
// system cuts short stops the walk there with nothing of it deleted, unless
// its name no longer leads to it (removed meanwhile: it holds nothing). The
// walk costs the same small stack at every depth and holds a descriptor per
// level: a tree deeper than the process may open stops it at that level.
#pragma once

#include <functional>

namespace qmrt::os {

// Called between reading an entry's kind and opening it as a directory, with
// the directory that holds it and its name: tests swap a link in there.
using TreeWalkHook = std::function<void(int dir_fd, const char* name)>;
void set_tree_walk_hook(TreeWalkHook hook);

}  // namespace qmrt::os
