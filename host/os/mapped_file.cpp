#include "host/os/mapped_file.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "host/runtime/regular_file.h"

namespace qmrt::os {
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// No folder lies deeper than a path can be long.
constexpr int kMaxDepth = PATH_MAX / 2;

// True when the folder open as `dir` is the root or lies below it. The walk
// goes up through ".." from descriptor to descriptor, so no name on the way
// can be changed under it.
bool folder_below(int dir, const struct stat& root) {
  struct stat here {};
  if (fstat(dir, &here) != 0) return false;
  Descriptor held;
  int at = dir;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    if (same_file(here, root)) return true;
    Descriptor parent(openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (parent.get() < 0 || fstat(parent.get(), &above) != 0) return false;
    if (same_file(above, here)) return false;  // the top of the file system
    held = std::move(parent);
    at = held.get();
    here = above;
  }
  return false;
}

void split_last(const std::string& path, std::string& parent, std::string& last) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    parent = ".";
    last = path;
  } else {
    parent = slash == 0 ? "/" : path.substr(0, slash);
    last = path.substr(slash + 1);
  }
}

// Opens `parent` as a folder and checks it against the root. 0 or an errno.
int open_checked_folder(const std::string& parent, const struct stat& root, Descriptor& out) {
  out = Descriptor(open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (out.get() < 0) return errno;
  if (folder_below(out.get(), root)) return 0;
  out.reset();
  return EACCES;
}

// The drive's root on the Windows side: its real path and its status.
struct Root {
  std::string real;
  struct stat status {};
};

// The folder step.
int open_folder(const OsSettings& settings, const MappedPath& m, PathStyle style, MappedFile& out, Root& root) {
  out = MappedFile{};
  if (style == PathStyle::kPosix) {
    out.name = m.posix;
    return 0;
  }
  if (m.is_root) return EISDIR;
  auto real = settings.real_root(m.root);
  if (!real || stat(real->c_str(), &root.status) != 0) return ENOENT;
  root.real = *real;
  std::string parent;
  split_last(m.posix, parent, out.name);
  return open_checked_folder(parent, root.status, out.folder);
}

// The name is a link: it is followed once, and on the Windows side what was
// opened is then found again in a folder below the root, by its identity; on
// the Unix side its real path is kept for a replacement.
template <class Open>
int follow_link(const MappedPath& m, PathStyle style, const Root& root, Open open_at, MappedFile& out) {
  out.through_link = true;
  char real[PATH_MAX];
  // A link that leads off the drive as it stands is not even opened (opening a
  // device may do something); the check that counts comes after the open.
  if (style == PathStyle::kWindows && realpath(m.posix.c_str(), real) && !path_under(real, root.real))
    return EACCES;
  int fd = open_at(out.at(), out.name.c_str(), 0);
  if (fd < 0) return errno;  // a link that leads nowhere is no place to make a file
  out.fd = Descriptor(fd);
  // The drive's root itself lies in no folder below the root.
  if (style == PathStyle::kWindows && same_file(out.status, root.status)) return 0;
  if (!realpath(m.posix.c_str(), real)) {
    int e = errno;
    out.fd.reset();
    return style == PathStyle::kWindows ? EACCES : e;
  }
  if (style == PathStyle::kPosix) {
    out.target_name = real;
    return 0;
  }
  std::string parent;
  split_last(real, parent, out.target_name);
  struct stat there {};
  int e = open_checked_folder(parent, root.status, out.target_folder);
  if (e == 0 && (fstatat(out.target_folder.get(), out.target_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
                 !same_file(there, out.status)))
    e = EACCES;  // the link was changed after the open: what was opened is not known to be on the drive
  if (e != 0) {
    out.fd.reset();
    out.target_folder.reset();
    return e == ENOENT ? EACCES : e;
  }
  return 0;
}

}  // namespace

int MappedFile::file_at() const {
  if (!through_link) return at();
  return target_folder.get() >= 0 ? target_folder.get() : AT_FDCWD;
}

int open_mapped_folder(const OsSettings& settings, const MappedPath& m, PathStyle style, MappedFile& out) {
  Root root;
  return open_folder(settings, m, style, out, root);
}

int open_mapped_parent(const OsSettings& settings, const MappedPath& m, PathStyle style, MappedFile& out) {
  if (int e = open_mapped_folder(settings, m, style, out)) return e;
  if (out.folder.get() >= 0) return 0;
  std::string path = m.posix, parent;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  split_last(path, parent, out.name);
  out.folder = Descriptor(open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return out.folder.get() >= 0 ? 0 : errno;
}

int open_mapped_entry(const OsSettings& settings, const MappedPath& m, PathStyle style, bool follow,
                      MappedFile& out) {
  if (!m.is_root) return open_mapped(settings, m, style, O_PATH | (follow ? 0 : O_NOFOLLOW), 0, out);
  // The root is the drive's own, wherever the table puts it.
  out = MappedFile{};
  out.name = m.posix;
  out.fd = Descriptor(open(m.posix.c_str(), O_PATH | O_CLOEXEC));
  if (out.fd.get() >= 0 && fstat(out.fd.get(), &out.status) == 0) return 0;
  int e = errno;
  out.fd.reset();
  return e;
}

int open_mapped(const OsSettings& settings, const MappedPath& m, PathStyle style, int flags, mode_t mode,
                MappedFile& out) {
  Root root;
  if (int e = open_folder(settings, m, style, out, root)) return e;
  bool status_only = (flags & O_PATH) != 0;
  bool create = (flags & O_CREAT) != 0;
  bool follow = (flags & O_NOFOLLOW) == 0;
  int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW)) | O_CLOEXEC;
  auto open_at = [&](int dir, const char* name, int extra) {
    if (!status_only) return open_regular_at(dir, name, base | extra, mode, &out.status);
    int fd = openat(dir, name, base | extra);
    if (fd >= 0 && fstat(fd, &out.status) != 0) {
      int e = errno;
      close(fd);
      errno = e;
      return -1;
    }
    return fd;
  };
  // A file made by another between the look and the making is opened as it is.
  for (int looks = 0; looks < 3; ++looks) {
    int fd = open_at(out.at(), out.name.c_str(), O_NOFOLLOW);
    if (fd >= 0 && !(status_only && follow && S_ISLNK(out.status.st_mode))) {
      out.fd = Descriptor(fd);
      return 0;
    }
    if (fd >= 0) {
      close(fd);  // a status-only open of a link opens the link itself
    } else if (errno == ENOENT && create) {
      fd = open_regular_at(out.at(), out.name.c_str(), base | O_CREAT | O_EXCL | O_NOFOLLOW, mode, &out.status);
      if (fd >= 0) {
        out.fd = Descriptor(fd);
        out.created = true;
        return 0;
      }
      if (errno == EEXIST) continue;
      return errno;
    } else if (errno != ELOOP) {
      out.missing = errno == ENOENT;
      return errno;
    }
    if (!follow) return ELOOP;
    return follow_link(m, style, root, open_at, out);
  }
  return EAGAIN;
}

bool still_named(const MappedFile& f, const struct stat& opened) {
  struct stat named {};
  return opened.st_nlink > 0 &&
         fstatat(f.at(), f.name.c_str(), &named, f.through_link ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(named, opened);
}

}  // namespace qmrt::os
