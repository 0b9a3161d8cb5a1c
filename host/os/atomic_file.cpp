#include "host/os/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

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

// How long an append waits for a lock that another process holds.
constexpr auto kLockWait = std::chrono::seconds(5);

// Six characters that make a temporary name hard to guess.
std::string temp_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    static std::atomic<uint64_t> counter{0};
    uint64_t v = static_cast<uint64_t>(getpid()) * 1000003u + counter++ +
                 static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(v);
      v >>= 8;
    }
  }
  std::string r;
  for (unsigned char b : bytes) r += kChars[b % (sizeof kChars - 1)];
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

namespace {

// write_all's loop; `landed(n)` after each write that took n bytes.
template <class Landed>
int write_pieces(int fd, std::string_view bytes, Landed landed) {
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
    landed(static_cast<size_t>(n));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

int write_all(int fd, std::string_view bytes) {
  return write_pieces(fd, bytes, [](size_t) {});
}

Replacement::Replacement(Replacement&& o) noexcept
    : dir_(std::move(o.dir_)),
      fd_(std::move(o.fd_)),
      temp_(std::move(o.temp_)),
      target_(std::move(o.target_)),
      made_(std::move(o.made_)),
      spoiled_(o.spoiled_),
      unflushed_(o.unflushed_) {
  o.temp_.clear();
}

Replacement& Replacement::operator=(Replacement&& o) noexcept {
  if (this != &o) {
    discard();
    dir_ = std::move(o.dir_);
    fd_ = std::move(o.fd_);
    temp_ = std::move(o.temp_);
    target_ = std::move(o.target_);
    made_ = std::move(o.made_);
    spoiled_ = o.spoiled_;
    unflushed_ = o.unflushed_;
    o.temp_.clear();
  }
  return *this;
}

int Replacement::begin(MappedFile& target) {
  discard();
  const struct stat& st = target.status;
  bool exists = target.fd.get() >= 0 && !target.created;
  if (exists && !S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
  target_ = target.file_name();
  dir_ = target.through_link ? std::move(target.target_folder) : std::move(target.folder);
  if (target.created) made_ = std::move(target.fd);
  size_t slash = target_.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    std::string name = folder + "." + base + ".qmrt-" + temp_suffix();
    fd = openat(at(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) temp_ = name;
    else if (errno != EEXIST) break;
  }
  if (fd < 0) {
    int e = errno;
    discard();
    return e;
  }
  fd_ = Descriptor(fd);
  spoiled_ = false;
  unflushed_ = 0;
  if (exists) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Another owner's file stays in our name; its permission bits still hold.
    }
    fchmod(fd, st.st_mode & 07777);
    // The kept attributes come from the old file as it was opened (one that
    // could not be read gives none).
    for (const char* name : {"user.qmrt.attributes", "user.qmrt.creation"}) {
      char v[32];
      ssize_t n = fgetxattr(target.fd.get(), name, v, sizeof v);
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

int Replacement::commit(struct stat* st) {
  if (temp_.empty()) return EBADF;
  int err = spoiled_ ? EIO : 0;
  if (!err && fsync(fd_.get()) != 0) err = errno;
  if (!err && renameat(at(), temp_.c_str(), at(), target_.c_str()) != 0) err = errno;
  if (!err) {
    temp_.clear();  // it is the target now
    made_.reset();
    if (st && fstat(fd_.get(), st) != 0) err = errno;
    fd_.reset();
    dir_.reset();
    return err;
  }
  discard();
  return err;
}

void Replacement::discard() {
  fd_.reset();
  if (!temp_.empty()) unlinkat(at(), temp_.c_str(), 0);
  temp_.clear();
  remove_made();
  dir_.reset();
}

// The empty file that the target's open made goes again, while the name is
// still that file and nothing was put in it.
void Replacement::remove_made() {
  if (made_.get() < 0) return;
  struct stat named {}, made {};
  if (fstat(made_.get(), &made) == 0 && made.st_size == 0 &&
      fstatat(at(), target_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == made.st_dev &&
      named.st_ino == made.st_ino)
    unlinkat(at(), target_.c_str(), 0);
  made_.reset();
}

int open_for_replacement(const MappedPath& m, PathStyle style, bool make, MappedFile& out) {
  int e = open_mapped(m, style, O_RDONLY | (make ? O_CREAT : 0), 0666, out);
  // A file that may be written but not read still gives its status and place.
  if (e == EACCES) e = open_mapped(m, style, O_PATH, 0, out);
  return e;
}

int replace_file(const std::string& path, std::string_view bytes) {
  MappedFile target;
  target.name = path;
  target.fd = Descriptor(open_regular(path.c_str(), O_RDONLY | O_CLOEXEC, 0, &target.status));
  if (target.fd.get() < 0 && errno != ENOENT) {
    // What cannot be read is looked at for what it is: a file that cannot be
    // read still gives its owner and permission bits.
    target.fd = Descriptor(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (target.fd.get() < 0 || fstat(target.fd.get(), &target.status) != 0) return errno;
  }
  Replacement r;
  if (int e = r.begin(target)) return e;
  if (int e = r.write(bytes)) return e;
  return r.commit();
}

int AppendLock::take(int fd) {
  if (int e = take_only(fd)) return e;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int e = errno;
    release();
    return e;
  }
  looked(st);
  return 0;
}

int AppendLock::take_only(int fd) {
  release();
  // An open-file-description lock: it belongs to this descriptor, not to the
  // process, so it conflicts with this process's other handles as with other
  // processes, and with the record locks that mail readers take.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  auto deadline = std::chrono::steady_clock::now() + kLockWait;
  auto pause = std::chrono::microseconds(100);
  bool locked = true;
  while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    int e = errno;
    // A file system without locks has none for other writers to honour either.
    if (e == ENOLCK || e == EINVAL || e == ENOSYS) {
      locked = false;
      break;
    }
    if (e != EAGAIN && e != EACCES) return e;
    if (std::chrono::steady_clock::now() >= deadline) return EAGAIN;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
  fd_ = fd;
  locked_ = locked;
  return 0;
}

void AppendLock::looked(const struct stat& st) {
  status_ = st;
  written_ = last_piece_ = 0;
}

int AppendLock::append(std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  return write_pieces(fd_, bytes, [this](size_t n) {
    written_ += static_cast<off_t>(n);
    last_piece_ = static_cast<off_t>(n);
  });
}

int AppendLock::cut_back() {
  if (fd_ < 0) return EBADF;
  if (written_ == 0) return 0;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return errno;
  // An append leaves the offset at the end of what it wrote.
  off_t end = lseek(fd_, 0, SEEK_CUR);
  if (end < 0) return errno;
  // What this holder wrote is known to end the file only while the file ends
  // where its last write did: a file that ends elsewhere was cut or written by
  // a program that takes no lock (a rotation that empties it, then another's
  // entry), and every byte of it may be that program's.
  if (st.st_size != end) return 0;
  // This holder's writes run end to end from where the lock found the end,
  // unless another writer that takes no lock (or a cut) came between them:
  // then only the last is known to lie where it ends.
  off_t from = end == start() + written_ ? start() : end - last_piece_;
  return ftruncate(fd_, from) == 0 ? 0 : errno;
}

void AppendLock::release() {
  if (fd_ < 0) return;
  if (locked_) {
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    fcntl(fd_, F_OFD_SETLK, &lock);
  }
  fd_ = -1;
}

void AppendLock::forget() { fd_ = -1; }

int lock_named(const MappedPath& m, PathStyle style, MappedFile& file, AppendLock& lock,
               const std::function<int(MappedFile&)>& reopen) {
  for (int opens = 1;; ++opens) {
    if (int e = lock.take_only(file.fd.get())) return e;
    // What the name leads to under the lock is the file opened, and its status
    // there the file's under the lock.
    struct stat named {};
    if (still_named(m, style, file.status, &named)) {
      lock.looked(named);
      return 0;
    }
    lock.release();
    if (opens == 5) return EAGAIN;
    MappedFile again;
    if (int e = reopen(again)) return e;
    file = std::move(again);
  }
}

int open_for_append(const MappedPath& m, PathStyle style, int flags, mode_t mode, MappedFile& out,
                    AppendLock& lock) {
  auto open = [&](MappedFile& f) { return open_mapped(m, style, flags | O_APPEND, mode, f); };
  int e = open(out);
  if (e == 0) e = lock_named(m, style, out, lock, open);
  if (e != 0) out.fd.reset();
  return e;
}

bool map_runtime_path(OsService& os, std::string_view name, MappedPath& out) {
  PathStyle style = os.settings.windows_paths() ? PathStyle::kWindows : PathStyle::kPosix;
  return Kernel(os, style).map_text(name, false, out);
}

}  // namespace qmrt::os
