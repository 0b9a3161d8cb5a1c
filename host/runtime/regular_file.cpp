#include "host/runtime/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qmrt {

int open_regular(const char* path, int flags, mode_t mode, struct stat* st) {
  return open_regular_at(AT_FDCWD, path, flags, mode, st);
}

int open_regular_at(int dir_fd, const char* path, int flags, mode_t mode, struct stat* st) {
  int fd = openat(dir_fd, path, flags | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  struct stat own {};
  struct stat& s = st ? *st : own;
  int err = 0;
  if (fstat(fd, &s) != 0)
    err = errno;
  else if (!S_ISREG(s.st_mode))
    err = S_ISDIR(s.st_mode) ? EISDIR : ENXIO;
  // The status flags are those of the open, which need not be asked for
  // again (signal-driven I/O is one that an open never sets).
  else if (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags & ~(O_NONBLOCK | O_ASYNC)) != 0)
    err = errno;
  if (err) {
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

bool read_regular_file(const std::string& path, std::string& out) {
  int fd = open_regular(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool read = read_descriptor(fd, out);
  close(fd);
  return read;
}

bool read_descriptor(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace qmrt
