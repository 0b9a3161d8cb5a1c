// Attributes, moves, OpenFile handles and file times.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/os/atomic_file.h"
#include "host/os/kernel.h"
#include "host/runtime/regular_file.h"

namespace qmrt::os {
namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

bool read_only(const struct stat& st) { return !S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR); }

// Tick values that leave a time unchanged: none, all zero, or all ones.
bool leaves_unchanged(const FileTime* t) { return !t || t->empty() || t->ticks() == ~0ull; }

// Copies a file to a new name on another file system (the target must not
// exist), with its mode, times and kept attributes. Answers 0 or an errno; a
// failed copy leaves no target behind.
int copy_file(const std::string& from, const std::string& to, const struct stat& st) {
  Descriptor in(open_regular(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) return errno;
  Descriptor out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (out.get() < 0) return errno;
  int err = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    if ((err = write_all(out.get(), std::string_view(buf, static_cast<size_t>(n)))) != 0) break;
  }
  if (!err) {
    for (const char* name : {"user.qmrt.attributes", "user.qmrt.creation"}) {
      char v[32];
      ssize_t n = fgetxattr(in.get(), name, v, sizeof v);
      if (n > 0) fsetxattr(out.get(), name, v, static_cast<size_t>(n), 0);
    }
    timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out.get(), times);
    fchmod(out.get(), st.st_mode & 07777);
    if (fsync(out.get()) != 0) err = errno;
  }
  if (err) unlink(to.c_str());
  return err;
}

int copy_link(const std::string& from, const std::string& to) {
  char target[PATH_MAX];
  ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
  if (n < 0) return errno;
  target[n] = '\0';
  return symlink(target, to.c_str()) == 0 ? 0 : errno;
}

void copy_path_name(OpenInfo& info, const std::string& path) {
  std::memset(info.path_name, 0, sizeof info.path_name);
  std::memcpy(info.path_name, path.data(), std::min(path.size(), sizeof info.path_name - 1));
}

}  // namespace

uint32_t Kernel::get_file_attributes(Text path) {
  MappedPath m;
  if (!map(path, false, m)) return kInvalidAttributes;
  struct stat st {};
  int rc = m.is_root ? stat(m.posix.c_str(), &st) : lstat(m.posix.c_str(), &st);
  if (rc != 0) {
    set_last_error(win32_error(errno));
    return kInvalidAttributes;
  }
  if (m.trailing_separator && !S_ISDIR(st.st_mode)) {
    set_last_error(kErrorInvalidName);
    return kInvalidAttributes;
  }
  return attribute_word(st, os_.attributes.stored_bits(m.posix, st), style_, m.last);
}

bool Kernel::set_file_attributes(Text path, uint32_t attributes) {
  MappedPath m;
  if (!map(path, false, m)) return false;
  struct stat st {};
  int rc = m.is_root ? stat(m.posix.c_str(), &st) : lstat(m.posix.c_str(), &st);
  if (rc != 0) {
    set_last_error(win32_error(errno));
    return false;
  }
  // Normal (128) alone, like 0, clears everything; bits that are no attribute
  // of a file's own (directory, reparse point, ...) are ignored.
  uint32_t want = attributes == kAttrNormal ? 0 : attributes;
  bool make_read_only = (want & kAttrReadOnly) != 0;
  bool change_mode = make_read_only != read_only(st);
  if (change_mode && S_ISLNK(st.st_mode)) {  // a link has no permission bits of its own
    set_last_error(kErrorAccessDenied);
    return false;
  }
  mode_t mode = make_read_only ? (st.st_mode & ~kWriteBits) : (st.st_mode | S_IWUSR);
  auto apply_mode = [&] {
    if (!change_mode || chmod(m.posix.c_str(), mode & 07777) == 0) return true;
    set_last_error(win32_error(errno));
    return false;
  };
  auto apply_bits = [&] {
    int e = os_.attributes.set_stored_bits(m.posix, st, want);
    if (e == 0) return true;
    set_last_error(win32_error(e));
    return false;
  };
  // The kept bits are written while the file is still writable.
  if (make_read_only) return apply_bits() && apply_mode();
  return apply_mode() && apply_bits();
}

bool Kernel::move_file(Text from, Text to) {
  MappedPath src, dst;
  if (!map(from, false, src) || !map(to, false, dst)) return false;
  if (src.is_root || dst.is_root) {
    set_last_error(kErrorAccessDenied);
    return false;
  }
  struct stat st {
  }, existing{};
  if (lstat(src.posix.c_str(), &st) != 0) {
    set_last_error(win32_error(errno));
    return false;
  }
  // Never overwrite, a directory no more than a file.
  if (lstat(dst.posix.c_str(), &existing) == 0) {
    set_last_error(kErrorAlreadyExists);
    return false;
  }
  if (S_ISDIR(st.st_mode) && path_under(dst.posix, src.posix)) {
    set_last_error(kErrorInvalidParameter);  // into itself
    return false;
  }
  if (renameat2(AT_FDCWD, src.posix.c_str(), AT_FDCWD, dst.posix.c_str(), RENAME_NOREPLACE) == 0) return true;
  int e = errno;
  if (e == EINVAL || e == ENOSYS) {
    // A file system without the no-replace flag: the test above stands in.
    if (rename(src.posix.c_str(), dst.posix.c_str()) == 0) return true;
    e = errno;
  }
  if (e == EXDEV) {
    // Across file systems a file is copied and then deleted; a directory is not
    // moved, as on the platform.
    if (S_ISDIR(st.st_mode)) {
      set_last_error(kErrorNotSameDevice);
      return false;
    }
    int c = S_ISLNK(st.st_mode) ? copy_link(src.posix, dst.posix) : copy_file(src.posix, dst.posix, st);
    if (c == 0 && unlink(src.posix.c_str()) == 0) return true;
    if (c == 0) {  // the copy stands but the original cannot go: undo the copy
      c = errno;
      unlink(dst.posix.c_str());
    }
    set_last_error(win32_error(c));
    return false;
  }
  set_last_error(e == EEXIST ? kErrorAlreadyExists : win32_error(e));
  return false;
}

int32_t Kernel::open_file(Text path, OpenInfo& info, uint32_t style) {
  info = OpenInfo{};
  info.length = kOpenInfoSize;
  MappedPath m;
  auto fail = [&](uint32_t e) {
    set_last_error(e);
    info.error = static_cast<uint16_t>(e);
    return kHFileError;
  };
  if (!map(path, false, m)) return fail(last_error());
  std::string full = m.windows;
  if (style_ == PathStyle::kPosix && !full.empty() && full.front() != '/') {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf)) full = std::string(buf) + "/" + full;
  }
  copy_path_name(info, full);
  info.fixed_disk =
      (style_ == PathStyle::kWindows ? drive_type_of(m.drive) : kDriveFixed) == kDriveFixed ? 1 : 0;
  if (style & kOfParse) return 0;

  struct stat st {};
  bool exists = lstat(m.posix.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return fail(win32_error(errno));
  if (exists && S_ISLNK(st.st_mode)) {
    // Opened through the link only when what it names stays on the drive.
    char real[PATH_MAX];
    char root[PATH_MAX];
    if (!realpath(m.posix.c_str(), real)) return fail(win32_error(errno));
    if (style_ == PathStyle::kWindows && (!realpath(m.root.c_str(), root) || !path_under(real, root)))
      return fail(kErrorAccessDenied);
    if (stat(m.posix.c_str(), &st) != 0) return fail(win32_error(errno));
  }
  if (exists && S_ISDIR(st.st_mode)) return fail(kErrorAccessDenied);
  if (style & kOfExist) return exists ? 1 : fail(kErrorFileNotFound);
  if (style & kOfDelete) {
    if (!exists) return fail(kErrorFileNotFound);
    if (read_only(st)) return fail(kErrorAccessDenied);
    if (unlink(m.posix.c_str()) != 0) return fail(win32_error(errno));
    return 1;
  }
  uint32_t access = style & 3;
  if (access == 3) return fail(kErrorInvalidParameter);
  bool create = (style & kOfCreate) != 0;
  bool writes = access != kOfRead || create;
  if (!exists && !create) return fail(kErrorFileNotFound);
  // Read-only is the owner's write bit, whoever runs the process.
  if (exists && writes && read_only(st)) return fail(kErrorAccessDenied);
  int flags = O_CLOEXEC | (access == kOfRead    ? (create ? O_RDWR : O_RDONLY)
                           : access == kOfWrite ? O_WRONLY
                                                : O_RDWR);
  if (create) flags |= O_CREAT | O_TRUNC;
  int fd = open_regular(m.posix.c_str(), flags, 0666);
  if (fd < 0) return fail(win32_error(errno));
  int32_t h = os_.files.add(KernelFile{Descriptor(fd), writes, m.posix});
  if (h < 0) return fail(kErrorTooManyOpenFiles);
  return h;
}

bool Kernel::close_handle(int32_t handle) {
  if (os_.files.remove(handle)) return true;
  set_last_error(kErrorInvalidHandle);
  return false;
}

bool Kernel::get_file_time(int32_t handle, FileTime* creation, FileTime* last_access, FileTime* last_write) {
  KernelFile* f = os_.files.find(handle);
  struct stat st {};
  if (!f || fstat(f->fd.get(), &st) != 0) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  if (creation) *creation = FileTime::of(os_.attributes.creation(f->fd.get(), st));
  if (last_access) *last_access = FileTime::of(ticks_of(st.st_atim));
  if (last_write) *last_write = FileTime::of(ticks_of(st.st_mtim));
  return true;
}

bool Kernel::set_file_time(int32_t handle, const FileTime* creation, const FileTime* last_access,
                           const FileTime* last_write) {
  KernelFile* f = os_.files.find(handle);
  struct stat st {};
  if (!f || fstat(f->fd.get(), &st) != 0) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  if (!f->writable) {
    set_last_error(kErrorAccessDenied);
    return false;
  }
  for (const FileTime* t : {creation, last_access, last_write}) {
    if (!leaves_unchanged(t) && t->ticks() >= 0x8000000000000000ull) {
      set_last_error(kErrorInvalidParameter);
      return false;
    }
  }
  if (!leaves_unchanged(last_access) || !leaves_unchanged(last_write)) {
    timespec times[2];
    times[0] = leaves_unchanged(last_access) ? timespec{0, UTIME_OMIT} : timespec_of(last_access->ticks());
    times[1] = leaves_unchanged(last_write) ? timespec{0, UTIME_OMIT} : timespec_of(last_write->ticks());
    if (futimens(f->fd.get(), times) != 0) {
      set_last_error(win32_error(errno));
      return false;
    }
  }
  if (!leaves_unchanged(creation)) {
    if (int e = os_.attributes.set_creation(f->fd.get(), st, creation->ticks()); e != 0) {
      set_last_error(win32_error(e));
      return false;
    }
  }
  return true;
}

}  // namespace qmrt::os
