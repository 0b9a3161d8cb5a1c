#include "host/os/file_attributes.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <limits.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>

#include "host/os/os_service.h"

namespace qmrt::os {
namespace {

constexpr const char* kAttributesName = "user.qmrt.attributes";
constexpr const char* kCreationName = "user.qmrt.creation";

// A file system that keeps no user attributes: the runtime's store keeps them.
// Any other refusal (a file its owner may not write, a read-only file system)
// is the caller's answer: what the store kept would be seen by this process
// alone, and outlive the file.
bool keeps_none(int e) { return e == ENOTSUP || e == EOPNOTSUPP; }

// What refused a change of a kept value (errno `e`): the kernel refuses the
// owner of a file that may not be written before the file system could say
// that it keeps none, which a read of the value (`read`, answering as the
// calls do) tells then.
template <class Read>
int refusal(const struct stat& st, int e, Read read) {
  if (owner_lacks_write(st, e) && read() < 0 && keeps_none(errno)) return errno;
  return e;
}

std::optional<uint64_t> parse_number(const char* buf, ssize_t n) {
  if (n <= 0) return std::nullopt;
  uint64_t v = 0;
  auto r = std::from_chars(buf, buf + n, v);
  if (r.ec != std::errc() || r.ptr != buf + n) return std::nullopt;
  return v;
}

// The kernel keeps user attributes on regular files and folders only (a link,
// a pipe or a device has none); the others' bits live in the runtime's store.
bool holds_attributes(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode); }

// The calls that take a folder and a name (the kernel's since 6.13), and the
// mode change that takes a descriptor opened for its status alone (fchmodat2),
// by their numbers where every such system gives them alike: the C library may
// not name them yet.
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || defined(__riscv)
constexpr long kSetXattrAt = 463;
constexpr long kGetXattrAt = 464;
constexpr long kListXattrAt = 465;
constexpr long kRemoveXattrAt = 466;
constexpr long kFchmodat2 = 452;
#else
constexpr long kSetXattrAt = -1;
constexpr long kGetXattrAt = -1;
constexpr long kListXattrAt = -1;
constexpr long kRemoveXattrAt = -1;
constexpr long kFchmodat2 = -1;
#endif

struct XattrArgs {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

// A call the kernel lacks answers ENOSYS, and is not made again.
template <class... Args>
long call_at(std::atomic<bool>& missing, long number, Args... args) {
  if (number < 0 || missing.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  long r = syscall(number, args...);
  if (r < 0 && errno == ENOSYS) missing.store(true, std::memory_order_relaxed);
  return r;
}

std::atomic<bool> no_xattr_at{false};
std::atomic<bool> no_fchmodat2{false};

// Answers of fchmodat2 that tell nothing about the file: the kernel lacks the
// call (or a container's filter refuses it, often with EPERM), or takes no
// descriptor opened for its status alone.
bool absent(int e) { return e == ENOSYS || e == EINVAL || e == EPERM || e == EBADF || e == EOPNOTSUPP; }

// /proc's name for a descriptor of this process: the file it was opened on,
// reached through it whatever the file's shape and permission bits, and never
// through a link; ENOENT where /proc is not there.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An entry within a folder, reached for its attributes and its mode, as such
// (a link is not followed), and only while it is the file that its status
// describes. Reads go through the calls that take the folder and the name
// where the kernel has them (Linux 6.13 on), else through a descriptor opened
// for reading. Changes go through a descriptor of the file: one opened for
// reading, or for writing (a file that may be written but not read), else the
// one opened for its status alone, through /proc; and through the calls that
// take the folder and the name only when none of these can be had.
class Entry {
 public:
  // `path_fd`, when given, is the entry opened for its status alone.
  Entry(int dir, const char* name, const struct stat& st, int path_fd = -1)
      : dir_(dir), name_(name), st_(st), path_fd_(path_fd) {}
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  ssize_t get(const char* attribute, char* buf, size_t size) {
    XattrArgs args{reinterpret_cast<uintptr_t>(buf), static_cast<uint32_t>(size), 0};
    long n = read_at(call_at(no_xattr_at, kGetXattrAt, dir_, name_, AT_SYMLINK_NOFOLLOW, attribute, &args,
                             sizeof args));
    if (n < 0 && errno == ENOSYS) n = readable() >= 0 ? fgetxattr(readable_.get(), attribute, buf, size) : -1;
    return n;
  }
  // The names of the entry's values, which anyone who reaches it may list (a
  // value's read takes the read right): by the folder and the name, else
  // through a descriptor of it: any (`any_descriptor`), or only one opened for
  // reading, for a caller who reads the values next (a file opened for
  // writing alone tells watchers it was written, and keeps it from running).
  ssize_t list(char* buf, size_t size, bool any_descriptor = true) {
    long n = read_at(call_at(no_xattr_at, kListXattrAt, dir_, name_, AT_SYMLINK_NOFOLLOW, buf, size));
    if (n >= 0 || errno != ENOSYS) return n;
    if (!any_descriptor) return readable() >= 0 ? flistxattr(readable_.get(), buf, size) : -1;
    return through([&](int fd) { return flistxattr(fd, buf, size); },
                   [&](const char* path) { return listxattr(path, buf, size); },
                   [] {
                     errno = ENOSYS;
                     return -1L;
                   });
  }
  int set(const char* attribute, const std::string& value) {
    XattrArgs args{reinterpret_cast<uintptr_t>(value.data()), static_cast<uint32_t>(value.size()), 0};
    return static_cast<int>(
        through([&](int fd) { return fsetxattr(fd, attribute, value.data(), value.size(), 0); },
                [&](const char* path) { return setxattr(path, attribute, value.data(), value.size(), 0); },
                [&] {
                  return call_at(no_xattr_at, kSetXattrAt, dir_, name_, AT_SYMLINK_NOFOLLOW, attribute, &args,
                                 sizeof args);
                }));
  }
  int remove(const char* attribute) {
    return static_cast<int>(
        through([&](int fd) { return fremovexattr(fd, attribute); },
                [&](const char* path) { return removexattr(path, attribute); },
                [&] { return call_at(no_xattr_at, kRemoveXattrAt, dir_, name_, AT_SYMLINK_NOFOLLOW, attribute); }));
  }
  // The permission bits: by the descriptor opened for the status alone, where
  // the kernel takes one (fchmodat2, Linux 6.6 on) or through /proc; else a
  // folder as "." within itself (its search right will do), a regular file
  // through a descriptor. A pipe, a socket or a device is never opened. 0 or
  // an errno.
  int change_mode(mode_t mode) {
    int fd = status_only();
    if (fd < 0) return errno;
    if (call_at(no_fchmodat2, kFchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0) return 0;
    if (!absent(errno)) return errno;
    if (chmod(descriptor_path(fd).c_str(), mode) == 0) return 0;
    if (errno != ENOENT) return errno;
    // (A folder keeps its search right: only write rights are changed.)
    if (S_ISDIR(st_.st_mode)) return fchmodat(fd, ".", mode, 0) == 0 ? 0 : errno;
    if (!S_ISREG(st_.st_mode)) return EACCES;
    int file = readable() >= 0 ? readable_.get() : opened(writable_, O_WRONLY);
    if (file < 0) return errno;
    if (fchmod(file, mode) != 0) return errno;
    // Only a descriptor of the file changes its mode here, so the next change
    // (the one that undoes this) needs one too: a mode under which none can be
    // opened is taken back at once, through this one.
    if (reopened()) return 0;
    fchmod(file, st_.st_mode & 07777);
    return EACCES;
  }

 private:
  // A call by name that a container's filter refuses (EPERM, where the call
  // reads and so could only answer ENODATA or EACCES) is not made again.
  static long read_at(long r) {
    if (r < 0 && errno == EPERM) {
      no_xattr_at.store(true, std::memory_order_relaxed);
      errno = ENOSYS;
    }
    return r;
  }

  // A call through each descriptor in turn (the one opened for its status
  // alone through /proc), then by the name; none once the name holds another
  // file (ENOENT). What the call answers, -1 with errno set where it fails.
  template <class OnFd, class OnPath, class ByName>
  long through(OnFd on_fd, OnPath on_path, ByName by_name) {
    if (readable() >= 0) return on_fd(readable_.get());
    if (errno == ENOENT) return -1;
    if (S_ISREG(st_.st_mode)) {
      if (opened(writable_, O_WRONLY) >= 0) return on_fd(writable_.get());
      if (errno == ENOENT) return -1;
    }
    if (status_only() < 0) return -1;
    if (long r = on_path(descriptor_path(status_only()).c_str()); r >= 0 || errno != ENOENT) return r;
    // A call that can be made no way answers ENOSYS.
    return by_name();
  }

  // The entry opened with `flags` (never waiting, and with no other effect:
  // only a regular file or a folder is opened), kept in `fd` while it is the
  // file the status describes; -1 with errno set (ENOENT when another file
  // took the name).
  int opened(Descriptor& fd, int flags) {
    if (fd.get() >= 0) return fd.get();
    if (!S_ISREG(st_.st_mode) && !S_ISDIR(st_.st_mode)) {
      errno = ENOTSUP;
      return -1;
    }
    flags |= O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (S_ISDIR(st_.st_mode) ? O_DIRECTORY : 0);
    fd = Descriptor(openat(dir_, name_, flags));
    return verified(fd);
  }
  int readable() { return opened(readable_, O_RDONLY); }
  // Whether the file can be opened anew, for reading or for writing, as it is
  // now.
  bool reopened() {
    for (int flags : {O_RDONLY, O_WRONLY}) {
      Descriptor again;
      if (opened(again, flags) >= 0) return true;
    }
    return false;
  }
  int status_only() {
    if (path_fd_ >= 0) return path_fd_;
    if (own_path_fd_.get() < 0) {
      own_path_fd_ = Descriptor(openat(dir_, name_, O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (verified(own_path_fd_) < 0) return -1;
    }
    return own_path_fd_.get();
  }
  int verified(Descriptor& fd) {
    struct stat st {};
    if (fd.get() >= 0 && (fstat(fd.get(), &st) != 0 || st.st_dev != st_.st_dev || st.st_ino != st_.st_ino)) {
      fd.reset();
      errno = ENOENT;
    }
    return fd.get();
  }

  int dir_;
  const char* name_;
  const struct stat& st_;
  int path_fd_;
  Descriptor readable_;
  Descriptor writable_;
  Descriptor own_path_fd_;
};

std::optional<uint64_t> read_number(int fd, const char* name) {
  char buf[32];
  return parse_number(buf, fgetxattr(fd, name, buf, sizeof buf));
}

std::optional<uint64_t> birth_time(int dirfd, const char* path, int flags) {
  struct statx sx {};
  if (statx(dirfd, path, flags, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) return std::nullopt;
  timespec ts{static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
  return ticks_of(ts);
}

}  // namespace

uint64_t ticks_of(const timespec& ts) {
  int64_t s = static_cast<int64_t>(ts.tv_sec) + kSecondsFrom1601To1970;
  if (s < 0) return 0;
  return static_cast<uint64_t>(s) * kTicksPerSecond + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

timespec timespec_of(uint64_t ticks) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970);
  ts.tv_nsec = static_cast<long>((ticks % kTicksPerSecond) * 100);
  return ts;
}

const AttributeKeeper::Kept* AttributeKeeper::fallback(const struct stat& st) const {
  auto it = fallback_.find({st.st_dev, st.st_ino});
  return it == fallback_.end() ? nullptr : &it->second;
}

std::optional<uint32_t> AttributeKeeper::readable_bits(int dir, const char* name,
                                                       const struct stat& st) const {
  if (const Kept* k = fallback(st)) return k->bits;
  if (use_fallback_only() || !holds_attributes(st)) return 0;
  Entry entry(dir, name, st);
  char buf[32];
  ssize_t n = entry.get(kAttributesName, buf, sizeof buf);
  if (n < 0 && (errno == EACCES || errno == EPERM)) return std::nullopt;
  auto v = parse_number(buf, n);
  return v ? static_cast<uint32_t>(*v) & kStoredAttributes : 0;
}

bool AttributeKeeper::holds_no_bits(int dir, const char* name, const struct stat& st) const {
  if (const Kept* k = fallback(st)) return k->bits == 0;
  if (use_fallback_only() || !holds_attributes(st)) return true;
  Entry entry(dir, name, st);
  ssize_t size = entry.list(nullptr, 0);
  if (size < 0) return keeps_none(errno);
  std::string names(static_cast<size_t>(size), '\0');
  ssize_t n = size == 0 ? 0 : entry.list(names.data(), names.size());
  if (n < 0) return false;
  names.resize(static_cast<size_t>(n));
  return names.find(std::string(kAttributesName) + '\0') == std::string::npos;
}

int AttributeKeeper::set_stored_bits(int dir, const char* name, const struct stat& st, uint32_t bits) {
  bits &= kStoredAttributes;
  if (!use_fallback_only() && !fallback(st) && holds_attributes(st)) {
    Entry entry(dir, name, st);
    int rc = bits == 0 ? entry.remove(kAttributesName) : entry.set(kAttributesName, std::to_string(bits));
    if (rc == 0 || (bits == 0 && errno == ENODATA)) return 0;
    int e = refusal(st, errno, [&] { return entry.get(kAttributesName, nullptr, 0); });
    if (!keeps_none(e)) return e;
  }
  fallback_[{st.st_dev, st.st_ino}].bits = bits;
  return 0;
}

std::optional<uint64_t> AttributeKeeper::stored_creation(int fd, const struct stat& st) const {
  if (const Kept* k = fallback(st); k && k->creation) return k->creation;
  if (use_fallback_only() || !holds_attributes(st)) return std::nullopt;
  return read_number(fd, kCreationName);
}

int AttributeKeeper::set_creation(int fd, const struct stat& st, uint64_t ticks) {
  if (!use_fallback_only() && holds_attributes(st)) {
    std::string value = std::to_string(ticks);
    if (fsetxattr(fd, kCreationName, value.data(), value.size(), 0) == 0) {
      if (auto it = fallback_.find({st.st_dev, st.st_ino}); it != fallback_.end())
        it->second.creation.reset();
      return 0;
    }
    int e = refusal(st, errno, [&] { return fgetxattr(fd, kCreationName, nullptr, 0); });
    if (!keeps_none(e)) return e;
  }
  fallback_[{st.st_dev, st.st_ino}].creation = ticks;
  return 0;
}

uint64_t AttributeKeeper::creation(int fd, const struct stat& st) const {
  if (auto kept = stored_creation(fd, st)) return *kept;
  if (auto born = birth_time(fd, "", AT_EMPTY_PATH)) return *born;
  return ticks_of(st.st_ctim);
}

AttributeKeeper::KeptValues AttributeKeeper::kept(int dir, const std::string& name,
                                                  const struct stat& st) const {
  KeptValues k;
  if (const Kept* f = fallback(st)) {
    k.bits = f->bits;
    k.creation = f->creation;
    if (f->creation || use_fallback_only()) return k;
  }
  if (use_fallback_only() || !holds_attributes(st)) return k;
  // The name within the folder as opened; the name is not followed.
  Entry entry(dir, name.c_str(), st);
  auto read = [&](const char* attribute) {
    char buf[32];
    return parse_number(buf, entry.get(attribute, buf, sizeof buf));
  };
  char names[512];
  ssize_t n = entry.list(names, sizeof names, false);
  if (n == 0 || (n < 0 && errno != ERANGE)) return k;
  std::string_view list(names, n > 0 ? static_cast<size_t>(n) : 0);
  auto listed = [&](std::string_view attribute) {
    return n < 0 || list.find(std::string(attribute) + '\0') != std::string_view::npos;
  };
  if (!fallback(st) && listed(kAttributesName)) {
    auto v = read(kAttributesName);
    k.bits = v ? static_cast<uint32_t>(*v) & kStoredAttributes : 0;
  }
  if (listed(kCreationName)) k.creation = read(kCreationName);
  return k;
}

bool stat_with_birth(int dir, const char* name, struct stat& st, std::optional<uint64_t>& birth) {
  struct statx sx {};
  if (statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    // A kernel without the call, or a filter that refuses it (with EPERM,
    // which statx never answers for a file).
    if (errno != ENOSYS && errno != EINVAL && errno != EPERM) return false;
    birth.reset();
    return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  st = {};
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_size = static_cast<off_t>(sx.stx_size);
  auto ts = [](const struct statx_timestamp& t) {
    return timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
  };
  st.st_atim = ts(sx.stx_atime);
  st.st_mtim = ts(sx.stx_mtime);
  st.st_ctim = ts(sx.stx_ctime);
  if (sx.stx_mask & STATX_BTIME)
    birth = ticks_of(ts(sx.stx_btime));
  else
    birth.reset();
  return true;
}

bool exact_mode(const struct stat& st, mode_t mode) {
  if (!(mode & S_ISGID) || getegid() == st.st_gid) return true;
  gid_t groups[NGROUPS_MAX];
  int n = getgroups(NGROUPS_MAX, groups);
  for (int i = 0; i < n; ++i)
    if (groups[i] == st.st_gid) return true;
  // Else only the capability to set it for any group keeps it.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_FSETID)].effective & CAP_TO_MASK(CAP_FSETID)) != 0;
}

bool owner_lacks_write(const struct stat& st, int e) {
  return (e == EACCES || e == EPERM) && holds_attributes(st) && geteuid() == st.st_uid && !(st.st_mode & S_IWUSR);
}

int change_mode(int dir, const char* name, int fd, const struct stat& st, mode_t mode) {
  if (!exact_mode(st, mode)) return EPERM;
  Entry entry(dir, name, st, fd);
  if (int e = entry.change_mode(mode)) return e;
  // The mode read back is the one asked for, or it is put back and the change
  // refused.
  struct stat now {};
  int r = fd >= 0 ? fstat(fd, &now) : fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW);
  if (r != 0 || (now.st_mode & 07777) == mode) return 0;
  entry.change_mode(st.st_mode & 07777);
  return EPERM;
}

uint32_t attribute_word(const struct stat& st, uint32_t stored, PathStyle style, std::string_view name) {
  uint32_t word = stored & kStoredAttributes;
  if (S_ISLNK(st.st_mode))
    word |= kAttrReparsePoint;
  else if (S_ISDIR(st.st_mode))
    word |= kAttrDirectory;
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) word |= kAttrReadOnly;
  if (style == PathStyle::kPosix && name.size() > 1 && name.front() == '.' && name != "..")
    word |= kAttrHidden;
  return word == 0 ? kAttrNormal : word;
}

}  // namespace qmrt::os
