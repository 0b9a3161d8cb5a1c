#include "host/os/file_attributes.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace qmrt::os {
namespace {

constexpr const char* kAttributesName = "user.qmrt.attributes";
constexpr const char* kCreationName = "user.qmrt.creation";

bool unsupported(int e) { return e == ENOTSUP || e == EOPNOTSUPP || e == EPERM || e == EACCES || e == EROFS; }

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

// A descriptor opened for its status alone takes no attribute call of its
// own (EBADF): its file is reached through the name the kernel keeps for it.
ssize_t get_attribute(int fd, const char* name, char* buf, size_t size) {
  ssize_t n = fgetxattr(fd, name, buf, size);
  if (n < 0 && errno == EBADF) n = getxattr(descriptor_path(fd).c_str(), name, buf, size);
  return n;
}

int set_attribute(int fd, const char* name, const std::string& value) {
  int rc = fsetxattr(fd, name, value.data(), value.size(), 0);
  if (rc != 0 && errno == EBADF)
    rc = setxattr(descriptor_path(fd).c_str(), name, value.data(), value.size(), 0);
  return rc;
}

int remove_attribute(int fd, const char* name) {
  int rc = fremovexattr(fd, name);
  if (rc != 0 && errno == EBADF) rc = removexattr(descriptor_path(fd).c_str(), name);
  return rc;
}

std::optional<uint64_t> read_number(int fd, const char* name) {
  char buf[32];
  return parse_number(buf, get_attribute(fd, name, buf, sizeof buf));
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

uint32_t AttributeKeeper::stored_bits(int fd, const struct stat& st) const {
  if (const Kept* k = fallback(st)) return k->bits;
  if (use_fallback_only() || !holds_attributes(st)) return 0;
  auto v = read_number(fd, kAttributesName);
  return v ? static_cast<uint32_t>(*v) & kStoredAttributes : 0;
}

int AttributeKeeper::set_stored_bits(int fd, const struct stat& st, uint32_t bits) {
  bits &= kStoredAttributes;
  if (!use_fallback_only() && !fallback(st) && holds_attributes(st)) {
    int rc = bits == 0 ? remove_attribute(fd, kAttributesName)
                       : set_attribute(fd, kAttributesName, std::to_string(bits));
    if (rc == 0 || (bits == 0 && errno == ENODATA)) return 0;
    if (!unsupported(errno)) return errno;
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
    if (set_attribute(fd, kCreationName, std::to_string(ticks)) == 0) {
      if (auto it = fallback_.find({st.st_dev, st.st_ino}); it != fallback_.end())
        it->second.creation.reset();
      return 0;
    }
    if (!unsupported(errno)) return errno;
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
  // The folder as opened, then the name within it; the name is not followed.
  std::string path = descriptor_path(dir) + "/" + name;
  auto read = [&](const char* attribute) {
    char buf[32];
    return parse_number(buf, lgetxattr(path.c_str(), attribute, buf, sizeof buf));
  };
  char names[512];
  ssize_t n = llistxattr(path.c_str(), names, sizeof names);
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
    if (errno != ENOSYS && errno != EINVAL) return false;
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

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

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
