// The one reading of a folder that the directory search and the tree removal
// share: every entry the file system gives, and its end told from a failure.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace qmrt::os {

// Reads the folder open (for reading) as `fd` from where its reading stands to
// its end, handing `each` every entry's name. 0 once the file system answers
// that no entry is left; else the errno of the first reading that failed,
// which ends the reading (a file system may fail every one alike). An entry
// given with inode number 0 is a name like any other: some FUSE file systems
// give real files so. The buffer lies on the heap: a caller inlined into a
// walk would otherwise cost every level of it that much stack.
template <class Each>
int read_folder(int fd, Each each) {
  constexpr size_t kBufferSize = 32768;
  // new[] aligns for any fundamental type, dirent64's fields included.
  std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  for (;;) {
    ssize_t n = getdents64(fd, buffer.get(), kBufferSize);
    if (n == 0) return 0;
    if (n < 0) return errno;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer.get() + at);
      at += e->d_reclen;
      each(std::string_view(e->d_name));
    }
  }
}

}  // namespace qmrt::os
