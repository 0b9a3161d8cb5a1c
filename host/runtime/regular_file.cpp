#include "host/runtime/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qmrt {

int open_regular(const char* path, int flags, mode_t mode, struct stat* st) {
  return open_regular_at(AT_FDCWD, path, flags, mode, st);
}

int open_regular_at(int dir_fd, const char* path, int flags, mode_t mode, struct stat* st) {
  return keep_regular(openat(dir_fd, path, flags | O_NONBLOCK, mode), st);
}

int keep_regular(int fd, struct stat* st) {
  if (fd < 0) return -1;
  struct stat own {};
  struct stat& s = st ? *st : own;
  int err = 0;
  if (fstat(fd, &s) != 0)
    err = errno;
  else if (!S_ISREG(s.st_mode))
    err = S_ISDIR(s.st_mode) ? EISDIR : ENXIO;
  // Left without waiting, as opened: a regular file reads and writes alike
  // either way, and clearing it would cost every open a call.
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
  // Read into room for the size the file has now (and a byte more, for the
  // read that finds the end), made once. Grown as it was read, the text
  // doubled through a dozen blocks on the way to a large file's size, copying
  // itself at each, and whether those blocks came from the heap or were mapped
  // afresh and faulted in page by page hung on what the process had freed
  // before (the C library's moving mmap threshold). A file that grows meanwhile,
  // or reports no size (kernel files), is still read to its end.
  struct stat st {};
  size_t size = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  size_t at = out.size();
  out.resize(at + size + 1);
  for (;;) {
    if (at == out.size()) out.resize(at + at / 2 + 65536);
    ssize_t n = read(fd, out.data() + at, out.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.resize(at);
      return n == 0;
    }
    at += static_cast<size_t>(n);
  }
}

}  // namespace qmrt
