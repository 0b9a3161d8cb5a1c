// The operating-system stand-in's state in one runtime: its host settings, the
// last error, the tables of search and file handles (integers of 1 or more,
// closed with the runtime so none leaks), the fallback attribute store and the
// record of the sounds asked for.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/os/file_attributes.h"
#include "host/os/os_settings.h"
#include "host/os/path_map.h"
#include "host/os/win32_records.h"
#include "host/runtime/runtime.h"

namespace qmrt::os {

// Handles from 1 up; a freed number is given out again, lowest first.
template <class T>
class HandleTable {
 public:
  static constexpr int32_t kMaxHandles = 0x7FFF;
  // -1 when every handle is taken.
  int32_t add(T&& item) {
    int32_t h = 1;
    for (const auto& [k, v] : items_) {
      if (k != h) break;
      ++h;
    }
    if (h > kMaxHandles) return -1;
    items_.emplace(h, std::move(item));
    return h;
  }
  T* find(int32_t h) {
    auto it = items_.find(h);
    return it == items_.end() ? nullptr : &it->second;
  }
  bool remove(int32_t h) { return items_.erase(h) != 0; }
  size_t size() const { return items_.size(); }
  void clear() { items_.clear(); }

 private:
  std::map<int32_t, T> items_;
};

// An open POSIX descriptor that closes with its owner.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Descriptor& operator=(Descriptor&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over to be closed by the caller.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) close_now();
  }

 private:
  void close_now();
  int fd_ = -1;
};

// One directory entry as the search answers it.
struct FindEntry {
  uint32_t attributes = 0;
  FileTime creation;
  FileTime last_access;
  FileTime last_write;
  uint64_t size = 0;
  uint32_t reparse_tag = 0;
  std::string name;  // in UTF-8
  std::string alternate_name;
};

// A directory search: the names that match, read when the search starts.
// Each entry is looked at when the search comes to it (a few ahead, more as a
// listing goes on), within the searched folder opened again by its path (on
// the Windows side checked to lie on the drive) and found to be the folder
// that was listed; nothing of the folder is held between the calls. A
// relative pattern of the Unix side names its folder from the folder that
// was current when the search began, and is opened again from that folder:
// the current one while it is still that folder (its name may not be
// passable, may not fit in a path, or may lead elsewhere once a file system
// is mounted over it), else the one its name leads to, while that is it. When
// the path no longer leads to that folder, or the folder was removed, the
// search ends with an error, also after its last entry; as it does where the
// file system failed to read the folder to its end.
struct Search {
  // What tells the folder listed from another that took its path: its device
  // and inode, and, since a folder made anew may be given the inode of one
  // removed, a mark of that making (the generation its file handle holds,
  // else its birth; 0 where neither is known); and from itself once removed,
  // whether a link leads to it (where the file system counts them).
  struct Folder {
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t made = 0;
    bool linked = true;
    bool operator==(const Folder&) const = default;
  };
  MappedPath pattern;
  PathStyle style = PathStyle::kWindows;
  // For a relative pattern of the Unix side: the folder that was current when
  // the search began, and its name then ("" where it had none).
  bool relative = false;
  Folder base;
  std::string base_name;
  // The searched folder's name as the short names know it (an absolute path).
  std::string folder_name;
  Folder folder;
  uint32_t error = 0;  // what ends the search: an error, or no more files once it is through (0: not yet)
  // What ends it in place of no more files where the folder's reading failed
  // part way (0: read to its end).
  uint32_t cut = 0;
  std::vector<std::string> names;
  size_t next_name = 0;          // the first name not looked at yet
  std::vector<FindEntry> ahead;  // entries looked at and not answered yet
  size_t next_ahead = 0;
};

// A file opened through OpenFile.
struct KernelFile {
  Descriptor fd;
  bool writable = false;
  std::string path;
};

struct SoundCall {
  std::string name;
  uint32_t flags = 0;
  bool played = false;
};

class OsService : public Service {
 public:
  explicit OsService(Runtime&) : attributes(settings) {}

  OsSettings settings;
  AttributeKeeper attributes;
  uint32_t last_error = 0;
  HandleTable<Search> searches;
  HandleTable<KernelFile> files;
  std::vector<SoundCall> sounds;

  size_t open_handles() const { return searches.size() + files.size(); }
};

inline OsService& os_service(Runtime& rt) { return rt.service<OsService>(); }
inline OsSettings& os_settings(Runtime& rt) { return os_service(rt).settings; }

}  // namespace qmrt::os
