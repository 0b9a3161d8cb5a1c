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

// True when `path` without its last name names a folder that lies at the root
// or below it and holds the folder open as `dir` under that name: for a folder
// closed to this process, which no walk leaves ("..", looked up within it, is
// refused), as openat2 needs no right on the folder itself either.
bool holder_below(const std::string& path, int dir, const struct stat& root) {
  Descriptor up(openat(dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (up.get() >= 0 || errno != EACCES) return false;
  std::string parent, last;
  split_last(path, parent, last);
  if (last.empty() || last == "." || last == "..") return false;
  Descriptor holder(open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat opened {};
  struct stat held {};
  return holder.get() >= 0 && fstat(dir, &opened) == 0 &&
         fstatat(holder.get(), last.c_str(), &held, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, opened) &&
         folder_below(holder.get(), root);
}

// `path` below `root` as a relative path ("." for the root itself); nothing
// when it does not lie below it.
std::optional<std::string> below(const std::string& path, const std::string& root) {
  if (!path_under(path, root)) return std::nullopt;
  size_t from = root == "/" ? 1 : root.size();
  while (from < path.size() && path[from] == '/') ++from;
  return from < path.size() ? path.substr(from) : std::string(".");
}

// True when no component of the relative path is "..": resolved with no link
// followed, it stays below where it starts.
bool stays_below(std::string_view rel) {
  for (size_t from = 0; from <= rel.size();) {
    size_t slash = rel.find('/', from);
    if (slash == std::string_view::npos) slash = rel.size();
    if (rel.substr(from, slash - from) == "..") return false;
    from = slash + 1;
  }
  return true;
}

// openat2(2) of `path` from `dir` with `flags` and `resolve`. -1 with errno
// set; a kernel without the call is remembered.
int open_resolved(int dir, const std::string& path, int flags, uint64_t resolve) {
  static std::atomic<bool> missing{false};
  if (missing.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC;
  how.resolve = resolve;
  long fd = syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) missing.store(true, std::memory_order_relaxed);
  return static_cast<int>(fd);
}

// An answer of open_on_drive that tells nothing about the name: the kernel
// would not resolve it below the root by itself (a link given as an absolute
// path, which may still lead back onto the drive; one that leaves it; a rename
// meanwhile; a kernel or a sandbox without the call), so the walk decides.
bool refused_beneath(int e) {
  return e == EXDEV || e == ELOOP || e == EAGAIN || e == ENOSYS || e == EPERM || e == EINVAL || e == E2BIG;
}

// The drive's root as its path names it when a call is made (a link that the
// path may be, as an administrator set it, is followed then): opened only when
// a road needs it, and closed with the call, so that nothing of a drive
// outlives the call that used it.
class CallRoot {
 public:
  explicit CallRoot(const std::string& path) : path_(path) {}

  // -1 with errno set when the root cannot be opened.
  int fd() {
    if (!opened_) {
      opened_ = true;
      fd_ = Descriptor(open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      error_ = errno;
    }
    if (fd_.get() < 0) errno = error_;
    return fd_.get();
  }
  // nullptr (errno set) when the root cannot be opened.
  const struct stat* status() {
    if (fd() < 0) return nullptr;
    if (!has_status_) {
      if (fstat(fd_.get(), &status_) != 0) return nullptr;
      has_status_ = true;
    }
    return &status_;
  }
  // The real path of the folder that was opened; nullptr (errno set) when it
  // cannot be had, EAGAIN when the root's path was pointed elsewhere meanwhile.
  const std::string* real() {
    if (!real_.empty()) return &real_;
    const struct stat* opened = status();
    char buf[PATH_MAX];
    if (!opened || !realpath(path_.c_str(), buf)) return nullptr;
    struct stat named {};
    if (stat(buf, &named) != 0 || !same_file(named, *opened)) {
      errno = EAGAIN;
      return nullptr;
    }
    real_ = buf;
    return &real_;
  }

 private:
  const std::string& path_;
  Descriptor fd_;
  bool opened_ = false;
  int error_ = 0;
  bool has_status_ = false;
  struct stat status_ {};
  std::string real_;
};

// `path`, which lies below the drive's root by its text (`rel` from the root),
// opened by the kernel in one call that makes sure it lies there: resolved
// with no link followed anywhere on it, the path leads where its text says,
// below the folder that the root's path names; on a link, beneath the root as
// opened. -1 with errno set (refused_beneath: the kernel would not decide).
int open_on_drive(CallRoot& root, const std::string& path, const std::string& rel, int flags) {
  if (stays_below(rel)) {
    int fd = open_resolved(AT_FDCWD, path, flags, RESOLVE_NO_SYMLINKS);
    if (fd >= 0 || errno != ELOOP) return fd;
  }
  if (root.fd() < 0) return -1;
  return open_resolved(root.fd(), rel, flags, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
}

// Opens the folder `path` and checks that it is the drive's root or lies below
// it: in one call where the path lies below the root by its text (`root_text`,
// the root's path as `path` is written from it), else (or where the kernel
// will not decide) by its path and a walk up from it. 0 or an errno.
int open_checked_folder(CallRoot& root, const std::string& root_text, const std::string& path,
                        Descriptor& out) {
  if (auto rel = below(path, root_text)) {
    out = Descriptor(open_on_drive(root, path, *rel, O_PATH | O_DIRECTORY));
    if (out.get() >= 0) return 0;
    if (!refused_beneath(errno)) return errno;
  }
  out = Descriptor(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (out.get() < 0) return errno;
  const struct stat* st = root.status();
  int e = !st ? errno : folder_below(out.get(), *st) || holder_below(path, out.get(), *st) ? 0 : EACCES;
  if (e != 0) out.reset();
  return e;
}

// The folder step.
int open_folder(const MappedPath& m, PathStyle style, MappedFile& out, CallRoot& root) {
  out = MappedFile{};
  if (style == PathStyle::kPosix) {
    out.name = m.posix;
    return 0;
  }
  if (m.is_root) return EISDIR;
  std::string parent;
  split_last(m.posix, parent, out.name);
  return open_checked_folder(root, m.root, parent, out.folder);
}

// The name is a link: it is followed once, and on the Windows side what was
// opened is then found again in a folder below the root, by its identity; on
// the Unix side its real path is kept for a replacement.
template <class Open>
int follow_link(const MappedPath& m, PathStyle style, CallRoot& root, Open open_at, MappedFile& out) {
  out.through_link = true;
  char real[PATH_MAX];
  const std::string* root_real = nullptr;
  const struct stat* root_status = nullptr;
  if (style == PathStyle::kWindows) {
    root_real = root.real();
    root_status = root.status();
    if (!root_real || !root_status) return errno;
    // A link that leads off the drive as it stands is not even opened (opening
    // a device may do something); the check that counts comes after the open.
    if (realpath(m.posix.c_str(), real) && !path_under(real, *root_real)) return EACCES;
  }
  int fd = open_at(out.at(), out.name.c_str(), 0);
  if (fd < 0) return errno;  // a link that leads nowhere is no place to make a file
  out.fd = Descriptor(fd);
  // The drive's root itself lies in no folder below the root.
  if (style == PathStyle::kWindows && same_file(out.status, *root_status)) return 0;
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
  int e = open_checked_folder(root, *root_real, parent, out.target_folder);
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

// open_mapped with the call's root.
int open_with_root(const MappedPath& m, PathStyle style, int flags, mode_t mode, MappedFile& out, CallRoot& root) {
  if (int e = open_folder(m, style, out, root)) return e;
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

}  // namespace

int MappedFile::file_at() const {
  if (!through_link) return at();
  return target_folder.get() >= 0 ? target_folder.get() : AT_FDCWD;
}

int open_mapped_folder(const MappedPath& m, PathStyle style, MappedFile& out) {
  CallRoot root(m.root);
  return open_folder(m, style, out, root);
}

int open_mapped_parent(const MappedPath& m, PathStyle style, MappedFile& out) {
  if (int e = open_mapped_folder(m, style, out)) return e;
  if (out.folder.get() >= 0) return 0;
  std::string path = m.posix, parent;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  split_last(path, parent, out.name);
  out.folder = Descriptor(open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return out.folder.get() >= 0 ? 0 : errno;
}

int open_mapped_entry(const MappedPath& m, PathStyle style, bool follow, MappedFile& out) {
  if (!m.is_root) return open_mapped_file(m, style, O_PATH | (follow ? 0 : O_NOFOLLOW), out);
  // The root is the drive's own, wherever the table puts it.
  out = MappedFile{};
  out.name = m.posix;
  out.fd = Descriptor(open(m.posix.c_str(), O_PATH | O_CLOEXEC));
  if (out.fd.get() >= 0 && fstat(out.fd.get(), &out.status) == 0) return 0;
  int e = errno;
  out.fd.reset();
  return e;
}

int open_mapped(const MappedPath& m, PathStyle style, int flags, mode_t mode, MappedFile& out) {
  CallRoot root(m.root);
  return open_with_root(m, style, flags, mode, out, root);
}

int open_mapped_file(const MappedPath& m, PathStyle style, int flags, MappedFile& out) {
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
  CallRoot root(m.root);
  if (auto rel = below(m.posix, m.root)) {
    int fd = open_on_drive(root, m.posix, *rel, nonblocking(flags));
    if (fd >= 0) {
      fd = keep_opened(fd, flags, out.status);
      if (fd < 0) return errno;
      out.fd = Descriptor(fd);
      return 0;
    }
    if (!refused_beneath(errno)) return errno;
  }
  // The kernel would not decide: the folder is opened and walked.
  return open_with_root(m, style, flags, 0, out, root);
}

int look_mapped(const MappedPath& m, PathStyle style, struct stat& st) {
  if (style == PathStyle::kPosix) return stat(m.posix.c_str(), &st) == 0 ? 0 : errno;
  MappedFile f;
  if (int e = open_mapped_file(m, style, O_PATH, f)) return e;
  st = f.status;
  return 0;
}

bool still_named(const MappedPath& m, PathStyle style, const struct stat& opened, struct stat* named) {
  struct stat now {};
  if (!named) named = &now;
  return look_mapped(m, style, *named) == 0 && same_file(*named, opened);
}

}  // namespace qmrt::os
