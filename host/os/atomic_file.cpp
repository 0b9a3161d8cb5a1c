#include "host/os/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "host/os/kernel.h"
#include "host/runtime/regular_file.h"

namespace qmrt::os {
namespace {

constexpr size_t kWritebackStep = 8u << 20;

WriteHook& write_hook() {
  static WriteHook hook;
  return hook;
}

std::optional<uint64_t>& room() {
  static std::optional<uint64_t> r;
  return r;
}

mode_t default_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void set_write_hook(WriteHook hook) { write_hook() = std::move(hook); }

void set_disk_room(std::optional<uint64_t> r) { room() = r; }
std::optional<uint64_t> disk_room() { return room(); }

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    size_t size = bytes.size();
    if (room()) {
      if (*room() == 0) return ENOSPC;
      size = static_cast<size_t>(std::min<uint64_t>(*room(), size));
    }
    ssize_t n = write_hook() ? write_hook()(fd, bytes.data(), size) : ::write(fd, bytes.data(), size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    if (room()) *room() -= static_cast<uint64_t>(n);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Replacement::Replacement(Replacement&& o) noexcept
    : fd_(std::move(o.fd_)),
      temp_(std::move(o.temp_)),
      target_(std::move(o.target_)),
      spoiled_(o.spoiled_),
      unflushed_(o.unflushed_) {
  o.temp_.clear();
}

Replacement& Replacement::operator=(Replacement&& o) noexcept {
  if (this != &o) {
    discard();
    fd_ = std::move(o.fd_);
    temp_ = std::move(o.temp_);
    target_ = std::move(o.target_);
    spoiled_ = o.spoiled_;
    unflushed_ = o.unflushed_;
    o.temp_.clear();
  }
  return *this;
}

int Replacement::begin(const std::string& target) {
  discard();
  struct stat st {};
  // The old file is read for its kept attributes when it may be; a file that
  // cannot be read still gives its owner and permission bits.
  Descriptor old(open_regular(target.c_str(), O_RDONLY | O_CLOEXEC, 0, &st));
  bool exists = old.get() >= 0 || (errno != ENOENT && stat(target.c_str(), &st) == 0);
  if (exists && !S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
  size_t slash = target.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string tmpl = (dir == "/" ? "" : dir) + "/." + base + ".qmrt-XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  fd_ = Descriptor(fd);
  temp_ = tmpl;
  target_ = target;
  spoiled_ = false;
  unflushed_ = 0;
  if (exists) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Another owner's file stays in our name; its permission bits still hold.
    }
    fchmod(fd, st.st_mode & 07777);
    for (const char* name : {"user.qmrt.attributes", "user.qmrt.creation"}) {
      char v[32];
      ssize_t n = old.get() >= 0 ? fgetxattr(old.get(), name, v, sizeof v) : -1;
      if (n > 0) fsetxattr(fd, name, v, static_cast<size_t>(n), 0);
    }
  } else {
    fchmod(fd, default_mode());
  }
  return 0;
}

int Replacement::write(std::string_view bytes) {
  if (fd_.get() < 0) return EBADF;
  int err = write_all(fd_.get(), bytes);
  if (err) {
    spoiled_ = true;
    return err;
  }
  unflushed_ += bytes.size();
  if (unflushed_ >= kWritebackStep) {
    // Only starts the device writing what is dirty; the commit's fsync still
    // waits for all of it (and reports any failure).
    sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    unflushed_ = 0;
  }
  return 0;
}

int Replacement::commit() {
  if (temp_.empty()) return EBADF;
  int err = spoiled_ ? EIO : 0;
  if (!err && fsync(fd_.get()) != 0) err = errno;
  fd_.reset();
  if (!err && rename(temp_.c_str(), target_.c_str()) != 0) err = errno;
  if (err) unlink(temp_.c_str());
  temp_.clear();
  return err;
}

void Replacement::discard() {
  fd_.reset();
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

int replace_file(const std::string& target, std::string_view bytes) {
  Replacement r;
  if (int e = r.begin(target)) return e;
  if (int e = r.write(bytes)) return e;
  return r.commit();
}

bool map_runtime_path(OsService& os, std::string_view name, MappedPath& out) {
  PathStyle style = os.settings.windows_paths() ? PathStyle::kWindows : PathStyle::kPosix;
  return Kernel(os, style).map(name, false, out);
}

std::string write_target(const MappedPath& m, PathStyle style, FoundFile* found) {
  struct stat st {};
  // A name that cannot be looked at without following it cannot be stat'ed either.
  bool there = lstat(m.posix.c_str(), &st) == 0;
  if (!there || !S_ISLNK(st.st_mode)) {
    if (found) *found = {there, st};
    return m.posix;
  }
  char real[PATH_MAX];
  if (!realpath(m.posix.c_str(), real)) return {};  // a dangling link is no file to write
  if (style == PathStyle::kWindows) {
    char root[PATH_MAX];
    if (!realpath(m.root.c_str(), root) || !path_under(real, root)) return {};
  }
  if (found) found->exists = stat(real, &found->status) == 0;
  return real;
}

}  // namespace qmrt::os
