// The direct listing that the directory benchmarks measure the file services
// against: readdir, and per entry what the stand-in's directory search reads
// (statx with the birth time, without following a link; the list of extended
// attributes and, when the stored attribute word is there, its value) and one
// local-time conversion.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace qmrt::bench {

struct PlainEntry {
  std::string name;
  int group;  // 0 a subdirectory, 1 a file
  double size;
  uint32_t stored;  // the stored attribute word, 0 without one
  tm write;
};

inline void plain_listing(const std::string& dir, std::vector<PlainEntry>& entries) {
  static constexpr char kStored[] = "user.qmrt.attributes";
  entries.clear();
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == ".") continue;
    std::string path = dir + "/" + name;
    struct statx sx {};
    statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx);
    uint32_t stored = 0;
    char names[512];
    ssize_t n = llistxattr(path.c_str(), names, sizeof names);
    if (n > 0 && memmem(names, static_cast<size_t>(n), kStored, sizeof kStored) != nullptr) {
      char value[32] = {};
      if (lgetxattr(path.c_str(), kStored, value, sizeof value - 1) > 0) stored = static_cast<uint32_t>(atol(value));
    }
    bool directory = S_ISDIR(sx.stx_mode);
    PlainEntry p{directory ? "[" + name + "]" : name, directory ? 0 : 1, static_cast<double>(sx.stx_size), stored,
                 {}};
    time_t write = static_cast<time_t>(sx.stx_mtime.tv_sec);
    localtime_r(&write, &p.write);
    entries.push_back(std::move(p));
  }
  closedir(d);
}

}  // namespace qmrt::bench
