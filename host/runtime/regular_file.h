// Files the runtime opens by name are regular files, or links to one. A pipe,
// a device or a folder in a file's place is refused with the caller's failure
// answer and never waited on: opening a pipe blocks until its other end opens,
// which may be never, so every open is made without waiting and keeps the
// descriptor only when it names a regular file.
#pragma once

#include <sys/stat.h>

#include <string>

namespace qmrt {

// open(2) with `flags` and `mode` for a regular file: the descriptor (opened
// with O_NONBLOCK, which a regular file's reads and writes do not heed), or -1
// with errno set (EISDIR for a folder, ENXIO for
// any other shape that is no regular file). `st`, when given, receives the
// file's status as opened.
int open_regular(const char* path, int flags, mode_t mode = 0, struct stat* st = nullptr);
// The same for `path` within the folder open as `dir_fd` (openat(2)).
int open_regular_at(int dir_fd, const char* path, int flags, mode_t mode = 0, struct stat* st = nullptr);

// The last step of those opens for a descriptor that an open of one's own made
// with O_NONBLOCK (-1 passes errno through): kept as open_regular keeps it,
// else closed.
int keep_regular(int fd, struct stat* st = nullptr);

// Reads a whole regular file into `out` (appending); false when it cannot be read.
bool read_regular_file(const std::string& path, std::string& out);
// Reads what is left of an open file into `out` (appending); false on an error.
bool read_descriptor(int fd, std::string& out);

}  // namespace qmrt
