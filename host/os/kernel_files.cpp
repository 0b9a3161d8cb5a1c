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
#include "host/os/mapped_file.h"
#include "host/runtime/regular_file.h"

namespace qmrt::os {
namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

bool read_only(const struct stat& st) { return !S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR); }

// Tick values that leave a time unchanged: none, all zero, or all ones.
bool leaves_unchanged(const FileTime* t) { return !t || t->empty() || t->ticks() == ~0ull; }

// Copies a file to a new name on another file system (the target must not
// exist), with its mode, times and kept attributes; each name lies in the
// folder open as its `_dir` (or is a whole path). Answers 0 or an errno; a
// failed copy leaves no target behind.
int copy_file(int from_dir, const char* from, int to_dir, const char* to, const struct stat& st) {
  Descriptor in(open_regular_at(from_dir, from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) return errno;
  Descriptor out(openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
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
  if (err) unlinkat(to_dir, to, 0);
  return err;
}

int copy_link(int from_dir, const char* from, int to_dir, const char* to) {
  char target[PATH_MAX];
  ssize_t n = readlinkat(from_dir, from, target, sizeof target - 1);
  if (n < 0) return errno;
  target[n] = '\0';
  return symlinkat(target, to_dir, to) == 0 ? 0 : errno;
}

void copy_path_name(OpenInfo& info, const std::string& path) {
  std::memset(info.path_name, 0, sizeof info.path_name);
  std::memcpy(info.path_name, path.data(), std::min(path.size(), sizeof info.path_name - 1));
}

}  // namespace

namespace {

// The entry a path names, as such (a link is not followed): the drive's root
// itself, else the name within its folder as opened and checked. `dir` and
// `name` reach it from then on; `st` is its status. Answers 0 or an errno.
struct NamedEntry {
  MappedFile opened;
  int dir = AT_FDCWD;
  const char* name = nullptr;
  struct stat st {};
};

int open_entry(const MappedPath& m, PathStyle style, NamedEntry& e) {
  int err = m.is_root ? open_mapped_entry(m, style, false, e.opened)
                      : open_mapped_folder(m, style, e.opened);
  if (err) return err;
  e.dir = m.is_root ? e.opened.fd.get() : e.opened.at();
  e.name = m.is_root ? "." : e.opened.name.c_str();
  return fstatat(e.dir, e.name, &e.st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

}  // namespace

uint32_t Kernel::get_file_attributes(Text path) {
  MappedPath m;
  if (!map_text(path, false, m)) return kInvalidAttributes;
  // The name itself (a link as such) within its folder as opened, and every
  // answer from there.
  NamedEntry entry;
  if (int e = open_entry(m, style_, entry)) {
    set_last_error(open_error(m, e));
    return kInvalidAttributes;
  }
  const struct stat& st = entry.st;
  if (m.trailing_separator && !S_ISDIR(st.st_mode)) {
    set_last_error(kErrorInvalidName);
    return kInvalidAttributes;
  }
  return attribute_word(st, os_.attributes.stored_bits(entry.dir, entry.name, st), style_, m.last);
}

bool Kernel::set_file_attributes(Text path, uint32_t attributes) {
  MappedPath m;
  if (!map(path, false, m)) return false;
  // The mode and the kept bits change on the file that was opened and looked
  // at, never on what a link renamed into its place meanwhile leads to.
  NamedEntry entry;
  Descriptor file;
  int e = open_entry(m, style_, entry);
  if (e == 0) {
    file = Descriptor(openat(entry.dir, entry.name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0 || fstat(file.get(), &entry.st) != 0) e = errno;
  }
  if (e != 0) {
    set_last_error(win32_error(e));
    return false;
  }
  const struct stat& st = entry.st;
  // Normal (128) alone, like 0, clears everything; bits that are no attribute
  // of a file's own (directory, reparse point, ...) are ignored.
  uint32_t want = attributes == kAttrNormal ? 0 : attributes;
  uint32_t bits = want & kStoredAttributes;
  bool make_read_only = (want & kAttrReadOnly) != 0;
  const mode_t was = st.st_mode & 07777;
  mode_t target = was;
  if (make_read_only != read_only(st)) {
    if (S_ISLNK(st.st_mode)) {  // a link has no permission bits of its own
      set_last_error(kErrorAccessDenied);
      return false;
    }
    target = make_read_only ? was & ~kWriteBits : was | S_IWUSR;
  }
  mode_t now = was;
  auto set_mode = [&](mode_t mode) {
    int e = mode == now ? 0 : os::change_mode(entry.dir, entry.name, file.get(), st, mode);
    if (e == 0) {
      now = mode;
      return true;
    }
    set_last_error(win32_error(e));
    return false;
  };
  // Kept bits that this process may not read (on a file or folder that it
  // may not read) would not read back: a change that sets any is refused.
  std::optional<uint32_t> had = os_.attributes.readable_bits(entry.dir, entry.name, st);
  if (!had && bits != 0) {
    set_last_error(kErrorAccessDenied);
    return false;
  }
  // Those it may not read it may still know to be none.
  if (!had && os_.attributes.holds_no_bits(entry.dir, entry.name, st)) had = 0;
  if (had && bits == *had) return set_mode(target);
  // 0 or the errno of the kept bits' change (where no way reaches them, access denied).
  auto write_bits = [&](uint32_t b) {
    int e = os_.attributes.set_stored_bits(entry.dir, entry.name, st, b);
    return e == ENOSYS ? EACCES : e;
  };
  // The change is whole or none: what went through is put back when the rest
  // fails.
  bool written = false;
  auto put_back = [&](uint32_t failure) {
    if (had && written) write_bits(*had);
    set_mode(was);
    set_last_error(failure);
    return false;
  };
  if (!had) {
    // Bits this process may not read are cleared as they are, where it may
    // write them and no change of the mode follows (what it never read could
    // not be put back, should that fail). Else their owner reads them while
    // its read right is on; anyone else is refused.
    if (target == was && (e = write_bits(0)) == 0) return true;
    if (geteuid() != st.st_uid) {
      set_last_error(target == was ? win32_error(e) : kErrorAccessDenied);
      return false;
    }
    if (!set_mode(was | S_IRUSR)) return false;
    had = os_.attributes.readable_bits(entry.dir, entry.name, st);
    if (!had) return put_back(kErrorAccessDenied);
    if (bits == *had) return set_mode(target) || put_back(last_error());
  }
  // A file made writable is so before the bits are written, one made
  // read-only after them. The owner of a file that stays read-only writes
  // them while it passes through writable: only the owner's own lack of the
  // write right calls for that, and only where the mode can be put back
  // exactly.
  mode_t pass = now | (target & S_IWUSR);
  if (!set_mode(pass)) return put_back(last_error());
  e = write_bits(bits);
  if (e != 0 && !(pass & S_IWUSR) && owner_lacks_write(st, e)) {
    if (!set_mode(pass | S_IWUSR)) return put_back(last_error());
    e = write_bits(bits);
  }
  if (e != 0) return put_back(win32_error(e));
  written = true;
  return set_mode(target) || put_back(last_error());
}

bool Kernel::move_file(Text from, Text to) {
  MappedPath src, dst;
  if (!map(from, false, src) || !map(to, false, dst)) return false;
  if (src.is_root || dst.is_root) {
    set_last_error(kErrorAccessDenied);
    return false;
  }
  // Both names are worked on within their folders as opened and checked, so
  // that a folder swapped for a link meanwhile cannot take the move elsewhere.
  MappedFile from_folder, to_folder;
  int e = open_mapped_folder(src, style_, from_folder);
  if (e == 0) e = open_mapped_folder(dst, style_, to_folder);
  if (e != 0) {
    set_last_error(win32_error(e));
    return false;
  }
  int from_at = from_folder.at(), to_at = to_folder.at();
  const char* from_name = from_folder.name.c_str();
  const char* to_name = to_folder.name.c_str();
  struct stat st {
  }, existing{};
  if (fstatat(from_at, from_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    set_last_error(win32_error(errno));
    return false;
  }
  // Never overwrite, a directory no more than a file.
  if (fstatat(to_at, to_name, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    set_last_error(kErrorAlreadyExists);
    return false;
  }
  if (S_ISDIR(st.st_mode) && path_under(dst.posix, src.posix)) {
    set_last_error(kErrorInvalidParameter);  // into itself
    return false;
  }
  if (renameat2(from_at, from_name, to_at, to_name, RENAME_NOREPLACE) == 0) return true;
  e = errno;
  if (e == EINVAL || e == ENOSYS) {
    // A file system without the no-replace flag: the test above stands in.
    if (renameat(from_at, from_name, to_at, to_name) == 0) return true;
    e = errno;
  }
  if (e == EXDEV) {
    // Across file systems a file is copied and then deleted; a directory is not
    // moved, as on the platform.
    if (S_ISDIR(st.st_mode)) {
      set_last_error(kErrorNotSameDevice);
      return false;
    }
    int c = S_ISLNK(st.st_mode) ? copy_link(from_at, from_name, to_at, to_name)
                                : copy_file(from_at, from_name, to_at, to_name, st);
    if (c == 0 && unlinkat(from_at, from_name, 0) == 0) return true;
    if (c == 0) {  // the copy stands but the original cannot go: undo the copy
      c = errno;
      unlinkat(to_at, to_name, 0);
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
  copy_path_name(info, style_ == PathStyle::kPosix ? posix_absolute(m.windows) : m.windows);
  info.fixed_disk =
      (style_ == PathStyle::kWindows ? drive_type_of(m.drive) : kDriveFixed) == kDriveFixed ? 1 : 0;
  if (style & kOfParse) return 0;

  // The name is opened once and what was opened is checked (a link only while
  // what it leads to stays on the drive); the status looked at is the opened
  // file's, and the descriptor handed out is that file.
  uint32_t access = style & 3;
  bool create = (style & kOfCreate) != 0;
  bool writes = access != kOfRead || create;
  bool look_only = (style & (kOfExist | kOfDelete)) != 0 || access == 3;
  int flags = look_only              ? O_PATH
              : access == kOfRead    ? (create ? O_RDWR | O_CREAT : O_RDONLY)
              : access == kOfWrite   ? O_WRONLY | (create ? O_CREAT : 0)
                                     : O_RDWR | (create ? O_CREAT : 0);
  MappedFile f;
  // A folder, a pipe or a read-only file that cannot be opened as asked is
  // refused as access denied, as the platform refuses it.
  int e = open_mapped(m, style_, flags, 0666, f);
  if (e == ENOENT && f.missing && access == 3 && !(style & (kOfExist | kOfDelete)))
    return fail(kErrorInvalidParameter);
  if (e != 0) return fail(win32_error(e));
  const struct stat& st = f.status;
  if (S_ISDIR(st.st_mode)) return fail(kErrorAccessDenied);
  if (style & kOfExist) return 1;
  if (style & kOfDelete) {
    if (read_only(st)) return fail(kErrorAccessDenied);
    // The name goes, within its folder as opened: a link, not what it leads to.
    if (unlinkat(f.at(), f.name.c_str(), 0) != 0) return fail(win32_error(errno));
    return 1;
  }
  if (access == 3) return fail(kErrorInvalidParameter);
  // Read-only is the owner's write bit, whoever runs the process.
  if (!f.created && writes && read_only(st)) return fail(kErrorAccessDenied);
  if (create && !f.created && ftruncate(f.fd.get(), 0) != 0) return fail(win32_error(errno));
  int32_t h = os_.files.add(KernelFile{std::move(f.fd), writes, m.posix});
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
  // Whole or none: the times first, then the creation time, which the owner
  // of a read-only file writes while it passes through writable (where its
  // mode can be put back exactly); the times are put back when it fails.
  bool times_set = false;
  if (!leaves_unchanged(last_access) || !leaves_unchanged(last_write)) {
    timespec times[2];
    times[0] = leaves_unchanged(last_access) ? timespec{0, UTIME_OMIT} : timespec_of(last_access->ticks());
    times[1] = leaves_unchanged(last_write) ? timespec{0, UTIME_OMIT} : timespec_of(last_write->ticks());
    if (futimens(f->fd.get(), times) != 0) {
      set_last_error(win32_error(errno));
      return false;
    }
    times_set = true;
  }
  if (leaves_unchanged(creation)) return true;
  int fd = f->fd.get();
  int e = os_.attributes.set_creation(fd, st, creation->ticks());
  if (e != 0 && owner_lacks_write(st, e) && exact_mode(st, (st.st_mode & 07777) | S_IWUSR)) {
    if (fchmod(fd, (st.st_mode & 07777) | S_IWUSR) == 0) {
      e = os_.attributes.set_creation(fd, st, creation->ticks());
      if (fchmod(fd, st.st_mode & 07777) != 0 && e == 0) e = errno;
    }
  }
  if (e == 0) return true;
  if (times_set) {
    timespec before[2] = {st.st_atim, st.st_mtim};
    futimens(fd, before);
  }
  set_last_error(win32_error(e));
  return false;
}

}  // namespace qmrt::os
