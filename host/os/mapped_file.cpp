#include "host/os/mapped_file.h"

#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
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

// `path` below `root` as a relative path ("." for the root itself); nothing
// when it does not lie below it.
std::optional<std::string> below(const std::string& path, const std::string& root) {
  if (!path_under(path, root)) return std::nullopt;
  size_t from = root == "/" ? 1 : root.size();
  while (from < path.size() && path[from] == '/') ++from;
  return from < path.size() ? path.substr(from) : std::string(".");
}

// openat(2) of `path` beneath the folder open as `root`, resolved by the kernel
// so that nothing on the way (a "..", a link) leaves it and no link of /proc's
// kind is followed. -1 with errno set; a kernel without openat2 is remembered.
int open_beneath(int root, const std::string& path, int flags) {
  static std::atomic<bool> missing{false};
  if (missing.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) missing.store(true, std::memory_order_relaxed);
  return static_cast<int>(fd);
}

// An answer of open_beneath that tells nothing about the name: the kernel would
// not resolve it below the root by itself (a link given as an absolute path,
// which may still lead back onto the drive; one that leaves it; a rename
// meanwhile; a kernel or a sandbox without the call), so the walk decides.
bool refused_beneath(int e) {
  return e == EXDEV || e == ELOOP || e == EAGAIN || e == ENOSYS || e == EPERM || e == EINVAL || e == E2BIG;
}

// Opens the folder `path`, which the kernel is asked to find below the drive's
// root (`path_below`, when it lies there by its text), and checks it against
// the root. 0 or an errno.
int open_checked_folder(const DriveRoot& root, const std::optional<std::string>& path_below,
                        const std::string& path, Descriptor& out) {
  if (path_below) {
    out = Descriptor(open_beneath(root.fd, *path_below, O_PATH | O_DIRECTORY));
    if (out.get() >= 0) return 0;
    if (!refused_beneath(errno)) return errno;
  }
  out = Descriptor(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (out.get() < 0) return errno;
  if (folder_below(out.get(), root.status)) return 0;
  out.reset();
  return EACCES;
}

// Runs `step` with the drive's root of `m`; once more with the root opened
// afresh when it found nothing (or nothing it may reach) and the root is no
// longer the folder its path names.
template <class Step>
int with_root(const OsSettings& settings, const MappedPath& m, Step step) {
  for (int tries = 0;; ++tries) {
    const DriveRoot* root = settings.drive_root(m.root);
    if (!root) return ENOENT;
    int e = step(*root);
    bool not_found = e == ENOENT || e == ENOTDIR || e == EACCES;
    if (!not_found || tries > 0 || !settings.drive_root_moved(m.root, *root)) return e;
  }
}

// The folder step.
int open_folder(const OsSettings& settings, const MappedPath& m, PathStyle style, MappedFile& out,
                const DriveRoot*& root) {
  out = MappedFile{};
  if (style == PathStyle::kPosix) {
    out.name = m.posix;
    return 0;
  }
  if (m.is_root) return EISDIR;
  std::string parent, name;
  split_last(m.posix, parent, name);
  return with_root(settings, m, [&](const DriveRoot& r) {
    root = &r;
    out.name = name;
    return open_checked_folder(r, below(parent, m.root), parent, out.folder);
  });
}

// The name is a link: it is followed once, and on the Windows side what was
// opened is then found again in a folder below the root, by its identity; on
// the Unix side its real path is kept for a replacement.
template <class Open>
int follow_link(const MappedPath& m, PathStyle style, const DriveRoot* root, Open open_at, MappedFile& out) {
  out.through_link = true;
  char real[PATH_MAX];
  // A link that leads off the drive as it stands is not even opened (opening a
  // device may do something); the check that counts comes after the open.
  if (style == PathStyle::kWindows && realpath(m.posix.c_str(), real) && !path_under(real, root->real))
    return EACCES;
  int fd = open_at(out.at(), out.name.c_str(), 0);
  if (fd < 0) return errno;  // a link that leads nowhere is no place to make a file
  out.fd = Descriptor(fd);
  // The drive's root itself lies in no folder below the root.
  if (style == PathStyle::kWindows && same_file(out.status, root->status)) return 0;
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
  int e = open_checked_folder(*root, below(parent, root->real), parent, out.target_folder);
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

// The last step of an open of one's own with `flags`, and O_NONBLOCK where the
// file is not opened for its status alone: the descriptor is kept, and its
// status read, as open_mapped keeps one.
int keep_opened(int fd, int flags, struct stat& st) {
  if (!(flags & O_PATH)) return keep_regular(fd, &st);
  if (fd >= 0 && fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int nonblocking(int flags) { return flags & O_PATH ? flags : flags | O_NONBLOCK; }

}  // namespace

int MappedFile::file_at() const {
  if (!through_link) return at();
  return target_folder.get() >= 0 ? target_folder.get() : AT_FDCWD;
}

int open_mapped_folder(const OsSettings& settings, const MappedPath& m, PathStyle style, MappedFile& out) {
  const DriveRoot* root = nullptr;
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
  if (!m.is_root) return open_mapped_file(settings, m, style, O_PATH | (follow ? 0 : O_NOFOLLOW), out);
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
  const DriveRoot* root = nullptr;
  if (int e = open_folder(settings, m, style, out, root)) return e;
  bool status_only = (flags & O_PATH) != 0;
  bool create = (flags & O_CREAT) != 0;
  bool follow = (flags & O_NOFOLLOW) == 0;
  int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW)) | O_CLOEXEC;
  auto open_at = [&](int dir, const char* name, int extra) {
    return keep_opened(openat(dir, name, nonblocking(base | extra), mode), base | extra, out.status);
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

int open_mapped_file(const OsSettings& settings, const MappedPath& m, PathStyle style, int flags,
                     MappedFile& out) {
  flags &= ~(O_CREAT | O_EXCL | O_TRUNC);
  out = MappedFile{};
  if (style == PathStyle::kPosix) {
    out.name = m.posix;
    int fd = keep_opened(open(m.posix.c_str(), nonblocking(flags) | O_CLOEXEC), flags, out.status);
    if (fd < 0) return errno;
    out.fd = Descriptor(fd);
    return 0;
  }
  if (m.is_root) return EISDIR;
  bool refused = false;
  int e = with_root(settings, m, [&](const DriveRoot& root) {
    auto path = below(m.posix, m.root);
    int fd = path ? open_beneath(root.fd, *path, nonblocking(flags)) : -1;
    if (fd < 0) {
      refused = !path || refused_beneath(errno);
      return refused ? 0 : errno;
    }
    fd = keep_opened(fd, flags, out.status);
    if (fd < 0) return errno;
    out.fd = Descriptor(fd);
    return 0;
  });
  // The kernel would not decide: the folder is opened and walked.
  return refused ? open_mapped(settings, m, style, flags, 0, out) : e;
}

int look_mapped(const OsSettings& settings, const MappedPath& m, PathStyle style, struct stat& st) {
  if (style == PathStyle::kPosix) return stat(m.posix.c_str(), &st) == 0 ? 0 : errno;
  MappedFile f;
  if (int e = open_mapped_file(settings, m, style, O_PATH, f)) return e;
  st = f.status;
  return 0;
}

bool still_named(const MappedFile& f, const struct stat& opened) {
  struct stat named {};
  return opened.st_nlink > 0 &&
         fstatat(f.at(), f.name.c_str(), &named, f.through_link ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(named, opened);
}

}  // namespace qmrt::os
