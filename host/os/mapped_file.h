// Opening the file that a mapped path names so that what is read or written is
// the file the rules allow, even while another process renames files and links
// in and out of the path. A name is opened once and what was opened is checked,
// never the name before the open. On the Windows side a drive is the folder
// that its root's path names when the call is made (the path may be a link an
// administrator set, followed then), and nothing of it is kept between calls.
// Every name is resolved by the kernel in one call that makes sure it stays on
// the drive: its whole path with no link followed, or, where a link lies on
// the way, beneath the root opened for the call (openat2). Where the kernel
// will not (an absolute link, which may lead back onto the drive, or a kernel
// without openat2) the folder is opened by its path and must lie below the
// root, its parents walked by descriptor, not by name. A caller that works within the folder gets it
// opened and checked, and the name is opened in it without following a link;
// a link there is followed only when the file it led to is found again, by
// descriptor, in a folder below the root. The Unix side follows links wherever
// they lead, as its paths do.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "host/os/os_service.h"
#include "host/os/path_map.h"

namespace qmrt::os {

struct MappedFile {
  // The folder that holds the name, opened and checked; none on the Unix side,
  // where `name` is the whole path.
  Descriptor folder;
  std::string name;
  // Where the opened file lies when the name is a link to it: the folder of
  // what the link leads to (checked as `folder` is) and the file's name there.
  Descriptor target_folder;
  std::string target_name;
  bool through_link = false;

  Descriptor fd;  // the file; -1 when nothing was opened
  struct stat status {};
  bool created = false;  // this open made the file
  bool missing = false;  // no file was there, and one may be made at `folder` and `name`

  int at() const { return folder.get() >= 0 ? folder.get() : AT_FDCWD; }
  // The folder and name of the file itself (a link's target, or the name).
  int file_at() const;
  const std::string& file_name() const { return through_link ? target_name : name; }
};

// Opens the folder that holds the path's last component and checks it, filling
// `folder` and `name`. Answers 0 or an errno (EACCES: the folder lies off the
// drive; EISDIR: the path names the drive's root).
int open_mapped_folder(const MappedPath& m, PathStyle style, MappedFile& out);

// As open_mapped_folder, on both sides: the Unix side opens its folder by name
// (following links, as its paths do) and `name` is the last component, so that
// a caller can work within the folder from then on (separators at the path's
// end name the last component itself; the file system's root leaves `name`
// empty).
int open_mapped_parent(const MappedPath& m, PathStyle style, MappedFile& out);

// Opens what a path names for its status alone (O_PATH), a file of any shape:
// the drive's root itself; else the name, and for a link the link itself, or
// with `follow` what it leads to, while that lies on the drive (as open_mapped
// follows it). Only `fd` and `status` are filled. Answers 0 or an errno as
// open_mapped does.
int open_mapped_entry(const MappedPath& m, PathStyle style, bool follow, MappedFile& out);

// Opens the file a path names with open(2)'s `flags`: an access mode, or O_PATH
// for a file of any shape whose status alone is wanted (every other access
// keeps a regular file only, and never waits on a pipe); O_APPEND; O_CREAT
// makes the file where there is no name at all (never through a link) and sets
// `created`. O_TRUNC is not taken: a caller cuts the file once it has checked
// it; O_NOFOLLOW follows no link at all (with O_PATH the link itself is
// opened). Answers 0 or an errno: ENOENT when there is no such file (`missing`
// then tells that one may be made at `folder` and `name`: not where a link
// leads nowhere, nor in a folder that is not there), ELOOP for a link not
// followed, EACCES when what was opened lies off the drive, EISDIR for a
// folder, ENXIO for a pipe or a device.
int open_mapped(const MappedPath& m, PathStyle style, int flags, mode_t mode, MappedFile& out);

// As open_mapped, for a caller that works on the descriptor alone (no O_CREAT):
// `folder` and `name` are not to be used.
int open_mapped_file(const MappedPath& m, PathStyle style, int flags, MappedFile& out);

// The status of what open_mapped_file opens with O_PATH (a link followed as it
// follows one), without keeping a descriptor. Answers 0 or an errno.
int look_mapped(const MappedPath& m, PathStyle style, struct stat& st);

// True when the name, looked up now, leads to the file whose status is
// `opened` (an appender that waited for a lock checks that it did not wait on
// a file removed, renamed or replaced meanwhile); `named`, when given,
// receives what the name leads to.
bool still_named(const MappedPath& m, PathStyle style, const struct stat& opened,
                 struct stat* named = nullptr);

}  // namespace qmrt::os
